// Blowfish: 64-bit blocks, keys of 8 to 448 bits in whole bytes, 16 rounds.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/crypto/dcp_block_ciphers.h"

namespace cvd {

class TDCP_blowfish final : public TDCP_blockcipher64 {
 public:
  TDCP_blowfish() = default;
  ~TDCP_blowfish() override;

  int GetId() const override { return 5; }
  std::string GetAlgorithm() const override { return "Blowfish"; }
  int GetMaxKeySize() const override { return 448; }
  bool SelfTest() const override;

  // Fills the key state with 0xFF bytes.
  void Burn() override;
  // A block is two big-endian 32-bit halves.
  void EncryptECB(const void* indata, void* outdata) override;
  void DecryptECB(const void* indata, void* outdata) override;

 protected:
  // Key sizes that are not whole bytes raise EDCP_cipher "Invalid key size".
  void InitKey(const void* key, uint32_t size) override;

 private:
  uint32_t F(uint32_t x) const;
  void EncryptHalves(uint32_t& left, uint32_t& right) const;
  void DecryptHalves(uint32_t& left, uint32_t& right) const;
  void TransformBlock(const void* indata, void* outdata,
                      void (TDCP_blowfish::*halves)(uint32_t&, uint32_t&) const);

  uint32_t pArray_[18] = {};
  uint32_t sBoxes_[4][256] = {};
};

}  // namespace cvd
