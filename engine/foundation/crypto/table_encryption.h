// The buffer cipher that table storage passes every transferred buffer
// through: Encrypt before writing, Decrypt after reading, in place, output as
// long as the input. Each call is independent of earlier calls.
//
// Also the key derivations from a table's password and the engine's string
// scrambler for stored password texts (namespace CvdCrypt).
//
// Thread-safety: an encryption object carries chaining state between the
// steps of one call; callers serialise the calls on one object (the table's
// storage does so under its own lock). Objects wipe their key material when
// they are destroyed.
#pragma once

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

class TCvdEncryption {
 public:
  virtual ~TCvdEncryption() = default;
  virtual void Encrypt(void* buffer, uint32_t size) = 0;
  virtual void Decrypt(void* buffer, uint32_t size) = 0;
};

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

// A block cipher in CBC mode keyed with the MD5 digest of the password; every
// buffer starts again from the initial vector (the encrypted zero block), and
// a tail shorter than a block is XORed with the encryption of the chaining
// value. Encrypt and Decrypt allocate nothing.
class TCvdDCPEncryption : public TCvdEncryption {
 public:
  ~TCvdDCPEncryption() override;
  TCvdDCPEncryption(const TCvdDCPEncryption&) = delete;
  TCvdDCPEncryption& operator=(const TCvdDCPEncryption&) = delete;

  void Encrypt(void* buffer, uint32_t size) override;
  void Decrypt(void* buffer, uint32_t size) override;

 protected:
  // Initialises cipher with the password's digest as a 128-bit key.
  TCvdDCPEncryption(std::unique_ptr<TDCP_blockcipher> cipher, std::u16string_view password);

 private:
  std::unique_ptr<TDCP_blockcipher> cipher_;
};

class TCvdBlowfishEncryption final : public TCvdDCPEncryption {
 public:
  explicit TCvdBlowfishEncryption(std::u16string_view password);
};

// AES-128.
class TCvdRijndaelEncryption final : public TCvdDCPEncryption {
 public:
  explicit TCvdRijndaelEncryption(std::u16string_view password);
};

namespace CvdCrypt {

// MD5 of the password's UTF-16 little-endian bytes (no terminator).
void PasswordToDigest(std::u16string_view password, std::span<uint8_t, 16> digest);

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
