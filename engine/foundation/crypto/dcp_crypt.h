// Base classes of the cipher and hash family: the abstract hash, the abstract
// cipher and their exceptions. Concrete algorithms live in dcp_md5.h,
// dcp_blowfish.h and dcp_rijndael.h; the chaining modes in dcp_block_ciphers.h.
//
// Objects are not thread-safe; one object serves one thread at a time. They
// own secret state and wipe it when burnt or destroyed, so they cannot be
// copied.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cvd {

class EDCP_hash : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EDCP_cipher : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EDCP_blockcipher : public EDCP_cipher {
 public:
  using EDCP_cipher::EDCP_cipher;
};

// The messages the family raises.
inline constexpr const char* kHashNotInitialized = "Hash not initialized";
inline constexpr const char* kCipherNotInitialized = "Cipher not initialized";
inline constexpr const char* kInvalidKeySize = "Invalid key size";

// ---------------------------------------------------------------------------
// Hash
//
// States: not initialised -> Init -> initialised (Update*) -> Final or Burn ->
// not initialised. Update and Final outside the initialised state raise
// EDCP_hash "Hash not initialized".
class TDCP_hash {
 public:
  TDCP_hash() = default;
  TDCP_hash(const TDCP_hash&) = delete;
  TDCP_hash& operator=(const TDCP_hash&) = delete;
  // Concrete hashes burn their own state in their destructors.
  virtual ~TDCP_hash() = default;

  int Id() const { return GetId(); }
  std::string Algorithm() const { return GetAlgorithm(); }
  // In bits.
  int HashSize() const { return GetHashSize(); }
  bool Initialized() const { return initialized_; }

  virtual int GetId() const { return -1; }
  virtual std::string GetAlgorithm() const { return {}; }
  virtual int GetHashSize() const { return -1; }
  // True when the algorithm reproduces its published test digests.
  virtual bool SelfTest() const { return false; }

  // Starts a digest (burning whatever was there).
  virtual void Init() = 0;
  // Writes HashSize / 8 bytes to digest and burns.
  virtual void Final(void* digest) = 0;
  virtual void Burn() { initialized_ = false; }
  virtual void Update(const void* buffer, uint32_t size) = 0;

  // Update with the bytes of an 8-bit string.
  void UpdateStr(std::string_view s);

 protected:
  bool initialized_ = false;
};

// ---------------------------------------------------------------------------
// Cipher
//
// States: not initialised -> Init -> initialised -> Burn -> not initialised.
// Init of an initialised cipher burns it first; a failed Init leaves it not
// initialised.
class TDCP_cipher {
 public:
  TDCP_cipher() = default;
  TDCP_cipher(const TDCP_cipher&) = delete;
  TDCP_cipher& operator=(const TDCP_cipher&) = delete;
  // Concrete ciphers burn their own state in their destructors.
  virtual ~TDCP_cipher() = default;

  int Id() const { return GetId(); }
  std::string Algorithm() const { return GetAlgorithm(); }
  // In bits.
  int MaxKeySize() const { return GetMaxKeySize(); }
  bool Initialized() const { return initialized_; }

  virtual int GetId() const { return -1; }
  virtual std::string GetAlgorithm() const { return {}; }
  virtual int GetMaxKeySize() const { return -1; }
  virtual bool SelfTest() const { return false; }

  // size is the key length in bits; initVector may be null. Raises EDCP_cipher
  // "Invalid key size" unless 0 < size <= MaxKeySize and size is a multiple of
  // 4. The base only checks and marks the cipher initialised.
  virtual void Init(const void* key, uint32_t size, const void* initVector);
  virtual void Burn() { initialized_ = false; }
  virtual void Reset() {}
  // indata and outdata may be the same buffer; outdata receives size bytes.
  virtual void Encrypt(const void* indata, void* outdata, uint32_t size);
  virtual void Decrypt(const void* indata, void* outdata, uint32_t size);
  // s encrypted with Encrypt, then Base64-encoded.
  virtual std::string EncryptString(std::string_view s);
  // s Base64-decoded, then decrypted with Decrypt.
  virtual std::string DecryptString(std::string_view s);

 protected:
  bool initialized_ = false;
};

}  // namespace cvd
