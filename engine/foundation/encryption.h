// The buffer cipher that table storage passes every transferred buffer
// through: Encrypt before writing, Decrypt after reading, in place, output as
// long as the input. Each call is independent of earlier calls.
#pragma once

#include <cstdint>

namespace cvd {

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

}  // namespace cvd
