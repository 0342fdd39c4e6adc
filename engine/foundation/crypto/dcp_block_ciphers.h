// The abstract block cipher and its chaining modes, implemented once for
// 64-bit and once for 128-bit blocks. A concrete cipher adds only its key
// schedule (InitKey) and one-block EncryptECB/DecryptECB.
//
// Chaining state (B = block length in bytes):
//   IV  the initial vector, fixed by Init or SetIV;
//   CV  the chaining value; Reset sets CV := IV, every mode call continues
//       from CV and leaves it where the next call picks up.
// Invariants: while initialised, IV and CV are B bytes each and the key
// schedule is loaded; after Burn both vectors hold 0xFF and the cipher must be
// initialised again. No mode pads: the output always has the input's length.
// A final part shorter than a block is combined with an encryption of CV, in
// every mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/crypto/dcp_crypt.h"

namespace cvd {

enum class TDCP_ciphermode : uint8_t {
  cmCBC = 0,
  cmCFB8bit = 1,
  cmCFBblock = 2,
  cmOFB = 3,
  cmCTR = 4,
};

class TDCP_blockcipher : public TDCP_cipher {
 public:
  TDCP_ciphermode CipherMode() const { return cipherMode_; }
  void SetCipherMode(TDCP_ciphermode mode) { cipherMode_ = mode; }
  // In bits.
  int BlockSize() const { return GetBlockSize(); }

  // Dispatch to the mode operation of CipherMode.
  void Encrypt(const void* indata, void* outdata, uint32_t size) override;
  void Decrypt(const void* indata, void* outdata, uint32_t size) override;
  // Always 8-bit CFB, whatever CipherMode says.
  std::string EncryptString(std::string_view s) override;
  std::string DecryptString(std::string_view s) override;

  virtual int GetBlockSize() const { return -1; }
  // Sets IV (BlockSize / 8 bytes at value) and resets.
  virtual void SetIV(const void* value) = 0;
  // Copies the current chaining value CV.
  virtual void GetIV(void* value) const = 0;
  // One block; indata and outdata may be the same.
  virtual void EncryptECB(const void* indata, void* outdata) = 0;
  virtual void DecryptECB(const void* indata, void* outdata) = 0;

  // The modes; size in bytes; indata and outdata may be the same buffer.
  // All of them, SetIV, GetIV and Reset raise EDCP_blockcipher
  // "Cipher not initialized" before Init.
  virtual void EncryptCBC(const void* indata, void* outdata, uint32_t size) = 0;
  virtual void DecryptCBC(const void* indata, void* outdata, uint32_t size) = 0;
  virtual void EncryptCFB8bit(const void* indata, void* outdata, uint32_t size) = 0;
  virtual void DecryptCFB8bit(const void* indata, void* outdata, uint32_t size) = 0;
  virtual void EncryptCFBblock(const void* indata, void* outdata, uint32_t size) = 0;
  virtual void DecryptCFBblock(const void* indata, void* outdata, uint32_t size) = 0;
  virtual void EncryptOFB(const void* indata, void* outdata, uint32_t size) = 0;
  virtual void DecryptOFB(const void* indata, void* outdata, uint32_t size) = 0;
  // CV is a big-endian counter of B bytes.
  virtual void EncryptCTR(const void* indata, void* outdata, uint32_t size) = 0;
  virtual void DecryptCTR(const void* indata, void* outdata, uint32_t size) = 0;

 protected:
  // The key schedule; size in bits, already checked against MaxKeySize. A
  // concrete cipher raises EDCP_cipher "Invalid key size" for sizes it does
  // not support.
  virtual void InitKey(const void* key, uint32_t size) = 0;

 private:
  TDCP_ciphermode cipherMode_ = TDCP_ciphermode::cmCBC;
};

// The mode engine for blocks of BlockBytes bytes; TDCP_blockcipher64 and
// TDCP_blockcipher128 below are its two instances.
template <uint32_t BlockBytes>
class TDCP_blockcipherN : public TDCP_blockcipher {
 public:
  static constexpr uint32_t kBlockBytes = BlockBytes;

  ~TDCP_blockcipherN() override;

  int GetBlockSize() const override { return static_cast<int>(BlockBytes * 8); }

  // Runs the key schedule; without initVector, IV := EncryptECB(zero block).
  void Init(const void* key, uint32_t size, const void* initVector) override;
  void Burn() override;
  void Reset() override;
  void SetIV(const void* value) override;
  void GetIV(void* value) const override;

  void EncryptCBC(const void* indata, void* outdata, uint32_t size) override;
  void DecryptCBC(const void* indata, void* outdata, uint32_t size) override;
  void EncryptCFB8bit(const void* indata, void* outdata, uint32_t size) override;
  void DecryptCFB8bit(const void* indata, void* outdata, uint32_t size) override;
  void EncryptCFBblock(const void* indata, void* outdata, uint32_t size) override;
  void DecryptCFBblock(const void* indata, void* outdata, uint32_t size) override;
  void EncryptOFB(const void* indata, void* outdata, uint32_t size) override;
  void DecryptOFB(const void* indata, void* outdata, uint32_t size) override;
  void EncryptCTR(const void* indata, void* outdata, uint32_t size) override;
  void DecryptCTR(const void* indata, void* outdata, uint32_t size) override;

 protected:
  // Raises EDCP_blockcipher "Cipher not initialized" unless initialised.
  void CheckInitialized() const;

 private:
  // CBC and block CFB: Step(in, out) for every whole block, then the tail
  // as CV := E(CV), out = in XOR CV.
  template <class Step>
  void RunWholeBlocks(const void* indata, void* outdata, uint32_t size, Step step);
  void RunCFB8bit(const void* indata, void* outdata, uint32_t size, bool decrypt);

  uint8_t iv_[BlockBytes] = {};
  uint8_t cv_[BlockBytes] = {};
};

extern template class TDCP_blockcipherN<8>;
extern template class TDCP_blockcipherN<16>;

using TDCP_blockcipher64 = TDCP_blockcipherN<8>;
using TDCP_blockcipher128 = TDCP_blockcipherN<16>;

}  // namespace cvd
