// Rijndael with a 128-bit block, i.e. AES with 128-, 192- or 256-bit keys.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>

#include "engine/foundation/crypto/dcp_block_ciphers.h"

namespace cvd {

class TDCP_rijndael final : public TDCP_blockcipher128 {
 public:
  TDCP_rijndael();
  ~TDCP_rijndael() override;

  int GetId() const override { return 9; }
  std::string GetAlgorithm() const override { return "Rijndael"; }
  int GetMaxKeySize() const override { return 256; }
  bool SelfTest() const override;

  // Zeroes the key state.
  void Burn() override;
  void EncryptECB(const void* indata, void* outdata) override;
  void DecryptECB(const void* indata, void* outdata) override;

 protected:
  // Key sizes other than 128, 192 and 256 bits raise EDCP_cipher
  // "Invalid key size".
  void InitKey(const void* key, uint32_t size) override;

 private:
  // libcrypto holds the round keys (and uses the processor's AES
  // instructions where there are any); the contexts live as long as the
  // object, so block operations allocate nothing.
  EVP_CIPHER_CTX* encryptContext_;
  EVP_CIPHER_CTX* decryptContext_;
};

}  // namespace cvd
