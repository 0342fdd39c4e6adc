// MD5 (RFC 1321): 128-bit digests.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>

#include "engine/foundation/crypto/dcp_crypt.h"

namespace cvd {

class TDCP_md5 final : public TDCP_hash {
 public:
  TDCP_md5();
  ~TDCP_md5() override;

  int GetId() const override { return 16; }
  std::string GetAlgorithm() const override { return "MD5"; }
  int GetHashSize() const override { return 128; }
  bool SelfTest() const override;

  void Init() override;
  // Writes 16 bytes.
  void Final(void* digest) override;
  void Burn() override;
  void Update(const void* buffer, uint32_t size) override;

 private:
  // libcrypto keeps the chaining words, bit count and block buffer.
  EVP_MD_CTX* context_;
};

}  // namespace cvd
