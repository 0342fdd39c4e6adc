// The buffer cipher that table storage passes every transferred buffer
// through: Encrypt before writing, Decrypt after reading, in place, output as
// long as the input. Each call is independent of earlier calls.
//
// The block-cipher levels chain each buffer from an initial vector derived
// from the buffer's place (which file of the table, at which byte), so equal
// contents at different places encipher differently; their keys come from
// PBKDF2-HMAC-SHA256 over the password and the table's own random salt.
//
// Also the key derivations from a table's password, the work factors of the
// password-based derivations, and the engine's string scrambler for stored
// password texts (namespace CvdCrypt).
//
// Thread-safety: an encryption object carries chaining state between the
// steps of one call; callers serialise the calls on one object (the table's
// storage does so under its own lock). Objects wipe their key material when
// they are destroyed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace cvd {

class TDCP_blockcipher;

// A table's security level (one byte in stored headers).
enum class TCvdEncryptionMethod : uint8_t {
  temDefault = 0,
  temNone = 1,
  temProtection = 2,
  temClassic = 3,
  temFastEncrypt = 4,
  temBlowfish = 5,
  temRijndael = 6,
};

// Which file of a table a buffer belongs to; with the buffer's byte offset
// it names the buffer's place.
enum class TCvdCipherFile : uint8_t {
  Header = 0,
  Data = 1,
  Index = 2,
  Memo = 3,
  Blob = 4,
  Log = 5,
};

class TCvdEncryption {
 public:
  virtual ~TCvdEncryption() = default;
  // A buffer without a place (check blocks): the place (Header, 0).
  virtual void Encrypt(void* buffer, uint32_t size) = 0;
  virtual void Decrypt(void* buffer, uint32_t size) = 0;
  // The buffer at Offset of File. Writer and reader must name the same
  // place. Ciphers without an initial vector ignore the place.
  virtual void EncryptAt(void* buffer, uint32_t size, TCvdCipherFile, uint64_t) {
    Encrypt(buffer, size);
  }
  virtual void DecryptAt(void* buffer, uint32_t size, TCvdCipherFile, uint64_t) {
    Decrypt(buffer, size);
  }
};

// Key material of the Blowfish and Rijndael levels (see DeriveTableKey);
// wiped when it goes.
struct TCvdTableKey {
  static constexpr size_t kSaltBytes = 16;
  static constexpr size_t kCheckBytes = 16;
  std::array<uint8_t, 32> CipherKey{};       // Rijndael: all 256 bits; Blowfish: the first 128
  std::array<uint8_t, 16> IvKey{};           // keys the derivation of initial vectors
  std::array<uint8_t, kCheckBytes> Check{};  // kept in the header: recognises the password
  TCvdTableKey() = default;
  ~TCvdTableKey();
  TCvdTableKey(const TCvdTableKey&) = delete;
  TCvdTableKey& operator=(const TCvdTableKey&) = delete;
};

// Iteration counts of the password-based derivations. TableKey goes into the
// header of each new cipher-level table (a table keeps the count it was
// made with); Verifier is the count of the salted password verifiers, which
// have no room for it and so must not change once tables exist. Tests lower
// both (engine/storage/testing/low_work_factors.h).
struct TCvdKeyWorkFactors {
  uint32_t TableKey = 200000;
  uint32_t Verifier = 20000;
};
TCvdKeyWorkFactors DefaultKeyWorkFactors();
void SetDefaultKeyWorkFactors(const TCvdKeyWorkFactors& factors);
// A stored table-key count above this is damage, not a work factor: a file
// from elsewhere must not make an open run for long (about ten times the
// default, a second or so).
inline constexpr uint32_t kMaxTableKeyIterations = 1u << 21;

class TCvdNoEncryption final : public TCvdEncryption {
 public:
  void Encrypt(void*, uint32_t) override {}
  void Decrypt(void*, uint32_t) override {}
};

// The program's own scrambler under a 32-bit key: obfuscation, not
// encryption. Table storage calls it with sizes of 1 to 65535 bytes.
class TCvdFastEncryption final : public TCvdEncryption {
 public:
  explicit TCvdFastEncryption(uint32_t key) : key_(key) {}
  ~TCvdFastEncryption() override;
  TCvdFastEncryption(const TCvdFastEncryption&) = delete;
  TCvdFastEncryption& operator=(const TCvdFastEncryption&) = delete;

  void Encrypt(void* buffer, uint32_t size) override;
  void Decrypt(void* buffer, uint32_t size) override;

 private:
  uint32_t key_;
};

// A block cipher in CBC mode under the table key's cipher key. Each
// buffer starts from its own initial vector: the block {offset as a u64
// little-endian, the file kind as a byte, zeros} enciphered in ECB mode under
// the 128-bit IV key, cut to the block length. A tail shorter than a block is
// XORed with the encryption of the chaining value. Encrypt and Decrypt
// allocate nothing.
class TCvdDCPEncryption : public TCvdEncryption {
 public:
  ~TCvdDCPEncryption() override;
  TCvdDCPEncryption(const TCvdDCPEncryption&) = delete;
  TCvdDCPEncryption& operator=(const TCvdDCPEncryption&) = delete;

  void Encrypt(void* buffer, uint32_t size) override;
  void Decrypt(void* buffer, uint32_t size) override;
  void EncryptAt(void* buffer, uint32_t size, TCvdCipherFile file, uint64_t offset) override;
  void DecryptAt(void* buffer, uint32_t size, TCvdCipherFile file, uint64_t offset) override;

 protected:
  // Cipher and IvCipher: two instances of the same algorithm; the cipher
  // takes the first KeyBits of the cipher key.
  TCvdDCPEncryption(std::unique_ptr<TDCP_blockcipher> cipher,
                    std::unique_ptr<TDCP_blockcipher> ivCipher, const TCvdTableKey& key,
                    uint32_t keyBits);

 private:
  void StartAt(TCvdCipherFile file, uint64_t offset);

  std::unique_ptr<TDCP_blockcipher> cipher_;
  std::unique_ptr<TDCP_blockcipher> ivCipher_;
};

// Blowfish with a 128-bit key.
class TCvdBlowfishEncryption final : public TCvdDCPEncryption {
 public:
  explicit TCvdBlowfishEncryption(const TCvdTableKey& key);
};

// AES-256.
class TCvdRijndaelEncryption final : public TCvdDCPEncryption {
 public:
  explicit TCvdRijndaelEncryption(const TCvdTableKey& key);
};

namespace CvdCrypt {

// PBKDF2-HMAC-SHA256 of the password's UTF-16 little-endian bytes (no
// terminator) under Salt with Iterations rounds; its 64 output bytes are, in
// order, CipherKey, IvKey and Check. REQUIRES: Iterations >= 1.
void DeriveTableKey(std::u16string_view password, std::span<const uint8_t, 16> salt,
                    uint32_t iterations, TCvdTableKey& key);

// The key of TCvdFastEncryption for a password; the same password always
// gives the same key, an empty one gives the seed.
uint32_t PasswordToFastKey(std::u16string_view password);

// The two directions of the fast scrambler: FastUnscramble(FastScramble(b))
// is b for the same key and size. Every byte of the buffer is scrambled
// whatever its size; a size of 0 leaves it alone.
void FastScramble(void* buffer, uint32_t size, uint32_t key);
void FastUnscramble(void* buffer, uint32_t size, uint32_t key);

// Reverses s and XORs every character with a fixed mask; its own inverse.
// Hides stored password texts from a casual look, nothing more.
void ScrambleString(std::string& s);

}  // namespace CvdCrypt

}  // namespace cvd
