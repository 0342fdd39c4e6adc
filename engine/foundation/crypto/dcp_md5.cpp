// MD5 through libcrypto's digest; this class adds the hash family's states
// and errors.
#include "engine/foundation/crypto/dcp_md5.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

namespace cvd {
namespace {

// Two of RFC 1321's test messages with their digests.
struct TMd5Vector {
  const char* message;
  uint8_t digest[16];
};
constexpr TMd5Vector kSelfTestVectors[] = {
    {"abc",
     {0x90, 0x01, 0x50, 0x98, 0x3C, 0xD2, 0x4F, 0xB0, 0xD6, 0x96, 0x3F, 0x7D, 0x28, 0xE1, 0x7F,
      0x72}},
    {"abcdefghijklmnopqrstuvwxyz",
     {0xC3, 0xFC, 0xD3, 0xD7, 0x61, 0x92, 0xE4, 0x00, 0x7D, 0xFB, 0x49, 0x6C, 0xCA, 0x67, 0xE1,
      0x3B}},
};

}  // namespace

TDCP_md5::TDCP_md5() : context_(EVP_MD_CTX_new()) {
  // A throwing constructor never reaches the destructor, which therefore always has a real context
  // to free.
  if (context_ == nullptr) throw std::bad_alloc();
}

TDCP_md5::~TDCP_md5() {
  // Freeing the context cleanses the digest state.
  EVP_MD_CTX_free(context_);
}

// Runs Init, UpdateStr and Final on a fresh object per message, so the caller's own digest state
// is untouched; the first mismatch ends the test.
bool TDCP_md5::SelfTest() const {
  for (const auto& v : kSelfTestVectors) {
    TDCP_md5 hash;
    hash.Init();
    hash.UpdateStr(v.message);
    uint8_t digest[16];
    hash.Final(digest);
    if (std::memcmp(digest, v.digest, sizeof digest) != 0) return false;
  }
  return true;
}

void TDCP_md5::Init() {
  // Clears the flag first, so a failed digest setup leaves the object uninitialised and a later
  // Update throws.
  Burn();
  if (EVP_DigestInit_ex(context_, EVP_md5(), nullptr) != 1) throw EDCP_hash("MD5 is not available");
  initialized_ = true;
}

void TDCP_md5::Update(const void* buffer, uint32_t size) {
  if (!initialized_) throw EDCP_hash(kHashNotInitialized);
  if (EVP_DigestUpdate(context_, buffer, size) != 1) throw EDCP_hash("MD5 update failed");
}

void TDCP_md5::Final(void* digest) {
  if (!initialized_) throw EDCP_hash(kHashNotInitialized);
  unsigned int length = 0;
  const bool ok = EVP_DigestFinal_ex(context_, static_cast<unsigned char*>(digest), &length) == 1;
  // The result is held in ok so that the burn happens before any throw: a failed Final also ends
  // the digest, and Init is needed again. A good result has length 16, that is 128 / 8.
  Burn();
  if (!ok || length != 16) throw EDCP_hash("MD5 final failed");
}

void TDCP_md5::Burn() {
  // Reset clears the context but keeps it allocated, so Init can reuse it.
  EVP_MD_CTX_reset(context_);
  TDCP_hash::Burn();
}

}  // namespace cvd
