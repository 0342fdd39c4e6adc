// Rijndael (AES) through libcrypto's ECB cipher, one block per call; the
// chaining modes are those of TDCP_blockcipher128.
#include "engine/foundation/crypto/dcp_rijndael.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

namespace cvd {
namespace {

// Enciphers and deciphers single 16-byte blocks with two libcrypto contexts, one per direction,
// loaded from the same key. InitKey picks the AES variant from the key's bit count and sets up
// both; EncryptECB and DecryptECB then check the initialised state and run one block through their
// own context. Burn resets the contexts but keeps them allocated for another key, and the
// destructor frees them.
constexpr uint32_t kBlockBytes = 16;

// FIPS-197 appendix C: plaintext 00112233..FF, key 000102..., one per key size.
struct TRijndaelVector {
  uint32_t keyBits;
  uint8_t cipher[16];
};
constexpr uint8_t kSelfTestPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
constexpr TRijndaelVector kSelfTestVectors[] = {
    {128,
     {0x69, 0xC4, 0xE0, 0xD8, 0x6A, 0x7B, 0x04, 0x30, 0xD8, 0xCD, 0xB7, 0x80, 0x70, 0xB4, 0xC5,
      0x5A}},
    {192,
     {0xDD, 0xA9, 0x7C, 0xA4, 0x86, 0x4C, 0xDF, 0xE0, 0x6E, 0xAF, 0x70, 0xA0, 0xEC, 0x0D, 0x71,
      0x91}},
    {256,
     {0x8E, 0xA2, 0xB7, 0xCA, 0x51, 0x67, 0x45, 0xBF, 0xEA, 0xFC, 0x49, 0x90, 0x4B, 0x49, 0x60,
      0x89}},
};

// Null marks a size AES lacks. 160, for example, is a multiple of 4 below 256 and so passes the
// check in TDCP_cipher::Init; InitKey turns the null into the error.
const EVP_CIPHER* EcbCipherFor(uint32_t keyBits) {
  switch (keyBits) {
    case 128: return EVP_aes_128_ecb();
    case 192: return EVP_aes_192_ecb();
    case 256: return EVP_aes_256_ecb();
    default: return nullptr;
  }
}

void InitContext(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, const void* key, bool encrypt) {
  // Padding has to be off: with it on, libcrypto holds back the last block when decrypting, so
  // RunBlock would get 0 bytes instead of 16.
  if (EVP_CipherInit_ex(context, cipher, nullptr, static_cast<const unsigned char*>(key), nullptr,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1)
    throw EDCP_cipher("AES key setup failed");
}

void RunBlock(EVP_CIPHER_CTX* context, const void* indata, void* outdata) {
  int produced = 0;
  // No final call follows, so the context stays keyed for the next block.
  if (EVP_CipherUpdate(context, static_cast<unsigned char*>(outdata), &produced,
                       static_cast<const unsigned char*>(indata), kBlockBytes) != 1 ||
      produced != static_cast<int>(kBlockBytes))
    throw EDCP_blockcipher("AES block operation failed");
}

}  // namespace

TDCP_rijndael::TDCP_rijndael()
    : encryptContext_(EVP_CIPHER_CTX_new()), decryptContext_(EVP_CIPHER_CTX_new()) {
  if (encryptContext_ == nullptr || decryptContext_ == nullptr) {
    // The destructor does not run when the constructor throws, so whichever context was allocated
    // is freed here; freeing null does nothing.
    EVP_CIPHER_CTX_free(encryptContext_);
    EVP_CIPHER_CTX_free(decryptContext_);
    throw std::bad_alloc();
  }
}

TDCP_rijndael::~TDCP_rijndael() {
  // Freeing a context cleanses its round keys.
  EVP_CIPHER_CTX_free(encryptContext_);
  EVP_CIPHER_CTX_free(decryptContext_);
}

bool TDCP_rijndael::SelfTest() const {
  uint8_t key[32];
  // One buffer of 00 to 1F serves all three sizes, as a 128-bit key reads just its first 16 bytes.
  for (uint32_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(i);
  for (const auto& v : kSelfTestVectors) {
    TDCP_rijndael cipher;
    cipher.Init(key, v.keyBits, nullptr);
    uint8_t block[16];
    cipher.EncryptECB(kSelfTestPlain, block);
    if (std::memcmp(block, v.cipher, 16) != 0) return false;
    // Decrypting in place also tests that input and output may be the same buffer.
    cipher.DecryptECB(block, block);
    if (std::memcmp(block, kSelfTestPlain, 16) != 0) return false;
  }
  return true;
}

void TDCP_rijndael::Burn() {
  EVP_CIPHER_CTX_reset(encryptContext_);
  EVP_CIPHER_CTX_reset(decryptContext_);
  TDCP_blockcipher128::Burn();
}

void TDCP_rijndael::InitKey(const void* key, uint32_t size) {
  const EVP_CIPHER* cipher = EcbCipherFor(size);
  if (cipher == nullptr) throw EDCP_cipher(kInvalidKeySize);
  InitContext(encryptContext_, cipher, key, true);
  InitContext(decryptContext_, cipher, key, false);
}

void TDCP_rijndael::EncryptECB(const void* indata, void* outdata) {
  CheckInitialized();
  RunBlock(encryptContext_, indata, outdata);
}

void TDCP_rijndael::DecryptECB(const void* indata, void* outdata) {
  CheckInitialized();
  RunBlock(decryptContext_, indata, outdata);
}

}  // namespace cvd
