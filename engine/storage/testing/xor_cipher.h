// A table cipher for the storage tests: every byte XOR a key that depends on
// nothing but the byte's place in its block, so it keeps lengths, carries no
// state from one call to the next, enciphers a block the same wherever it
// lies, and lets a test compute the stored bytes it expects.
#pragma once

#include <cstdint>

#include "engine/foundation/crypto/table_encryption.h"

namespace cvd::test {

class TXorCipher final : public TCvdEncryption {
 public:
  void Encrypt(void* buffer, uint32_t size) override { Apply(buffer, size); }
  void Decrypt(void* buffer, uint32_t size) override { Apply(buffer, size); }
  static uint8_t Key(uint32_t i) { return static_cast<uint8_t>(0xA5 + i * 31); }

 private:
  static void Apply(void* buffer, uint32_t size) {
    auto* p = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < size; ++i) p[i] ^= Key(i);
  }
};

}  // namespace cvd::test
