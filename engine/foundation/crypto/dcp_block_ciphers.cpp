// The chaining modes of the block ciphers, written once for any block length.
//
// Every mode works with at most one block of lookahead, so indata and outdata
// may be the same buffer: an input block is read (or saved) before its output
// is written.
#include "engine/foundation/crypto/dcp_block_ciphers.h"

#include <openssl/crypto.h>

#include <cstring>

#include "engine/foundation/crypto/dcp_base64.h"

namespace cvd {
namespace {

// out[i] = in[i] ^ pad[i]; out may be in.
inline void XorInto(const uint8_t* in, const uint8_t* pad, uint8_t* out, uint32_t count) {
  // Going byte by byte also lets out be the pad, which EncryptCBC uses to mix the input into CV.
  for (uint32_t i = 0; i < count; ++i) out[i] = in[i] ^ pad[i];
}

}  // namespace

// ---------------------------------------------------------------------------
// TDCP_blockcipher: mode dispatch and string operations

void TDCP_blockcipher::Encrypt(const void* indata, void* outdata, uint32_t size) {
  // There is no default case, so a mode added to the enum needs a case here and in Decrypt, or the
  // call would return without writing any output.
  switch (cipherMode_) {
    case TDCP_ciphermode::cmCBC: return EncryptCBC(indata, outdata, size);
    case TDCP_ciphermode::cmCFB8bit: return EncryptCFB8bit(indata, outdata, size);
    case TDCP_ciphermode::cmCFBblock: return EncryptCFBblock(indata, outdata, size);
    case TDCP_ciphermode::cmOFB: return EncryptOFB(indata, outdata, size);
    case TDCP_ciphermode::cmCTR: return EncryptCTR(indata, outdata, size);
  }
}

void TDCP_blockcipher::Decrypt(const void* indata, void* outdata, uint32_t size) {
  switch (cipherMode_) {
    case TDCP_ciphermode::cmCBC: return DecryptCBC(indata, outdata, size);
    case TDCP_ciphermode::cmCFB8bit: return DecryptCFB8bit(indata, outdata, size);
    case TDCP_ciphermode::cmCFBblock: return DecryptCFBblock(indata, outdata, size);
    case TDCP_ciphermode::cmOFB: return DecryptOFB(indata, outdata, size);
    case TDCP_ciphermode::cmCTR: return DecryptCTR(indata, outdata, size);
  }
}

// Nothing is reset here, so CV carries over from one string to the next. Decryption must start
// from the same CV and take the strings in the same order.
std::string TDCP_blockcipher::EncryptString(std::string_view s) {
  std::string enciphered(s.size(), '\0');
  EncryptCFB8bit(s.data(), enciphered.data(), static_cast<uint32_t>(s.size()));
  return Base64EncodeStr(enciphered);
}

std::string TDCP_blockcipher::DecryptString(std::string_view s) {
  // Malformed text raises here, before CV has moved, so the chaining state survives the failure.
  std::string result = Base64DecodeStr(s);
  DecryptCFB8bit(result.data(), result.data(), static_cast<uint32_t>(result.size()));
  return result;
}

// ---------------------------------------------------------------------------
// TDCP_blockcipherN: state

template <uint32_t B>
TDCP_blockcipherN<B>::~TDCP_blockcipherN() {
  // A plain memset on an object about to die may be optimised away; OPENSSL_cleanse is made to
  // stay.
  OPENSSL_cleanse(iv_, B);
  OPENSSL_cleanse(cv_, B);
}

template <uint32_t B>
void TDCP_blockcipherN<B>::CheckInitialized() const {
  if (!initialized_) throw EDCP_blockcipher(kCipherNotInitialized);
}

template <uint32_t B>
void TDCP_blockcipherN<B>::Init(const void* key, uint32_t size, const void* initVector) {
  // Must come first, because InitKey expects a size that has already been checked.
  TDCP_cipher::Init(key, size, initVector);
  try {
    InitKey(key, size);
    if (initVector == nullptr) {
      std::memset(iv_, 0, B);
      // Encrypts the zero block in place, which needs the key schedule loaded by InitKey above.
      EncryptECB(iv_, iv_);
    } else {
      std::memcpy(iv_, initVector, B);
    }
    Reset();
  } catch (...) {
    // A failure part way must not leave a half-loaded key in use. Burn is virtual, so a concrete
    // cipher's override runs as well.
    Burn();
    throw;
  }
}

template <uint32_t B>
void TDCP_blockcipherN<B>::Burn() {
  std::memset(iv_, 0xFF, B);
  std::memset(cv_, 0xFF, B);
  TDCP_blockcipher::Burn();
}

template <uint32_t B>
void TDCP_blockcipherN<B>::Reset() {
  CheckInitialized();
  std::memcpy(cv_, iv_, B);
}

template <uint32_t B>
void TDCP_blockcipherN<B>::SetIV(const void* value) {
  // Checked before the copy, since the check inside Reset would come only after IV had been
  // changed.
  CheckInitialized();
  std::memcpy(iv_, value, B);
  Reset();
}

template <uint32_t B>
void TDCP_blockcipherN<B>::GetIV(void* value) const {
  CheckInitialized();
  // This is the current CV, not the IV that was set: after whole blocks in CBC it is the last
  // enciphered block. Giving it to SetIV under the same key continues the chain from that point.
  std::memcpy(value, cv_, B);
}

// ---------------------------------------------------------------------------
// TDCP_blockcipherN: modes

template <uint32_t B>
template <class Step>
void TDCP_blockcipherN<B>::RunWholeBlocks(const void* indata, void* outdata, uint32_t size,
                                          Step step) {
  CheckInitialized();
  const auto* in = static_cast<const uint8_t*>(indata);
  auto* out = static_cast<uint8_t*>(outdata);
  // With 16-byte blocks and 40 bytes, full is 32: two steps run and 8 bytes are left for the tail.
  const uint32_t full = size - size % B;
  uint32_t i = 0;
  for (; i < full; i += B) step(in + i, out + i);
  if (i == size) return;
  // After a short tail CV holds this encryption and not enciphered data, in both directions alike.
  // A message split over several calls therefore matches a single call only if every part but the
  // last is a multiple of B.
  EncryptECB(cv_, cv_);
  XorInto(in + i, cv_, out + i, size - i);
}

// Both directions shift the enciphered byte into CV.
template <uint32_t B>
void TDCP_blockcipherN<B>::RunCFB8bit(const void* indata, void* outdata, uint32_t size,
                                      bool decrypt) {
  CheckInitialized();
  const auto* in = static_cast<const uint8_t*>(indata);
  auto* out = static_cast<uint8_t*>(outdata);
  for (uint32_t i = 0; i < size; ++i) {
    uint8_t pad[B];
    EncryptECB(cv_, pad);
    // Kept aside because out may be the same buffer, and decryption still needs the enciphered
    // byte after the write.
    const uint8_t inByte = in[i];
    out[i] = inByte ^ pad[0];
    // Drops the oldest byte and makes room for the newest; the ranges overlap, so memmove is
    // needed. Since the state moves on with each byte, data may be split between calls anywhere.
    std::memmove(cv_, cv_ + 1, B - 1);
    cv_[B - 1] = decrypt ? inByte : out[i];
  }
}

template <uint32_t B>
void TDCP_blockcipherN<B>::EncryptCBC(const void* indata, void* outdata, uint32_t size) {
  RunWholeBlocks(indata, outdata, size, [this](const uint8_t* in, uint8_t* out) {
    XorInto(in, cv_, cv_, B);
    EncryptECB(cv_, cv_);
    std::memcpy(out, cv_, B);
  });
}

template <uint32_t B>
void TDCP_blockcipherN<B>::DecryptCBC(const void* indata, void* outdata, uint32_t size) {
  RunWholeBlocks(indata, outdata, size, [this](const uint8_t* in, uint8_t* out) {
    uint8_t cipherBlock[B];
    uint8_t plain[B];
    // The enciphered block becomes the next CV, but writing out may already have overwritten it
    // when both buffers are one.
    std::memcpy(cipherBlock, in, B);
    DecryptECB(cipherBlock, plain);
    XorInto(plain, cv_, out, B);
    std::memcpy(cv_, cipherBlock, B);
  });
}

template <uint32_t B>
void TDCP_blockcipherN<B>::EncryptCFB8bit(const void* indata, void* outdata, uint32_t size) {
  RunCFB8bit(indata, outdata, size, false);
}

template <uint32_t B>
void TDCP_blockcipherN<B>::DecryptCFB8bit(const void* indata, void* outdata, uint32_t size) {
  RunCFB8bit(indata, outdata, size, true);
}

template <uint32_t B>
void TDCP_blockcipherN<B>::EncryptCFBblock(const void* indata, void* outdata, uint32_t size) {
  RunWholeBlocks(indata, outdata, size, [this](const uint8_t* in, uint8_t* out) {
    // Same parts as CBC, but the encryption comes before the XOR, so decryption can run on
    // EncryptECB too. DecryptCBC is the one mode that needs DecryptECB.
    EncryptECB(cv_, cv_);
    XorInto(in, cv_, cv_, B);
    std::memcpy(out, cv_, B);
  });
}

template <uint32_t B>
void TDCP_blockcipherN<B>::DecryptCFBblock(const void* indata, void* outdata, uint32_t size) {
  RunWholeBlocks(indata, outdata, size, [this](const uint8_t* in, uint8_t* out) {
    uint8_t pad[B];
    EncryptECB(cv_, pad);
    // CV takes the enciphered block before out is written, and the XOR then reads it from CV, so a
    // shared buffer does no harm.
    std::memcpy(cv_, in, B);
    XorInto(cv_, pad, out, B);
  });
}

template <uint32_t B>
void TDCP_blockcipherN<B>::EncryptOFB(const void* indata, void* outdata, uint32_t size) {
  CheckInitialized();
  const auto* in = static_cast<const uint8_t*>(indata);
  auto* out = static_cast<uint8_t*>(outdata);
  // Counting the blocks keeps the loop from wrapping near 4 GiB.
  for (uint32_t i = 0, left = size; left > 0; i += B) {
    const uint32_t count = left < B ? left : B;
    // The key stream depends on CV alone, never on the data. With 16-byte blocks, 20 bytes use one
    // full block and 4 bytes of a second; the other 12 are dropped, and the next call starts on a
    // new block.
    EncryptECB(cv_, cv_);
    XorInto(in + i, cv_, out + i, count);
    left -= count;
  }
}

template <uint32_t B>
void TDCP_blockcipherN<B>::DecryptOFB(const void* indata, void* outdata, uint32_t size) {
  // XOR with the same key stream undoes itself, provided CV starts at the same value.
  EncryptOFB(indata, outdata, size);
}

template <uint32_t B>
void TDCP_blockcipherN<B>::EncryptCTR(const void* indata, void* outdata, uint32_t size) {
  CheckInitialized();
  const auto* in = static_cast<const uint8_t*>(indata);
  auto* out = static_cast<uint8_t*>(outdata);
  for (uint32_t i = 0, left = size; left > 0; i += B) {
    const uint32_t count = left < B ? left : B;
    uint8_t pad[B];
    EncryptECB(cv_, pad);
    // Adds one from the last byte backwards and stops at the first byte that does not wrap: an
    // ending of 00 FF becomes 01 00, and all FF turns to all zero. The pad was made before this,
    // so the first block uses the starting CV itself.
    for (uint32_t j = B; j-- > 0;) {
      if (++cv_[j] != 0) break;
    }
    XorInto(in + i, pad, out + i, count);
    left -= count;
  }
}

template <uint32_t B>
void TDCP_blockcipherN<B>::DecryptCTR(const void* indata, void* outdata, uint32_t size) {
  EncryptCTR(indata, outdata, size);
}

// The member templates are defined only in this source file, so another block length needs its own
// line here to link.
template class TDCP_blockcipherN<8>;
template class TDCP_blockcipherN<16>;

}  // namespace cvd
