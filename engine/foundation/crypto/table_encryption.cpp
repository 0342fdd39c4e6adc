// Table encryption: the fast scrambler, the block-cipher table ciphers, the
// key derivations from a password and the stored-password scrambler.
//
// The constants of the fast scrambler, of PasswordToFastKey and the mask of
// ScrambleString are this implementation's own: files written with them can
// only be read with them, so they never change.
#include "engine/foundation/crypto/table_encryption.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <bit>

#include "engine/foundation/crypto/dcp_blowfish.h"
#include "engine/foundation/crypto/dcp_md5.h"
#include "engine/foundation/crypto/dcp_rijndael.h"

namespace cvd {
namespace {

// ---------------------------------------------------------------------------
// Constants of this implementation (see the file comment)

// PasswordToFastKey: the running value starts at the seed; code units at even
// positions are added at bit 0, those at odd positions at bit 16, and the value
// is rotated left after each unit.
constexpr uint32_t kFastKeySeed = 0x6A09E667;
constexpr int kFastKeyOddUnitShift = 16;
constexpr int kFastKeyRotation = 7;

// FastScramble: each pass starts its state from the key's halves, swapped and
// XORed with the pass's masks, then steps it as a linear congruential
// generator into which every scrambled byte is fed back.
struct TScramblePass {
  uint16_t lowMask;
  uint16_t highMask;
  uint32_t increment;
  bool backwards;
};
constexpr TScramblePass kScramblePasses[3] = {
    {0x3C5A, 0x96E1, 0x2545F491, false},
    {0xA7C3, 0x1B6D, 0x9E3779B9, true},
    {0x5F0E, 0xD28B, 0x7F4A7C15, false},
};
constexpr uint32_t kScrambleMultiplier = 1664525;
constexpr uint32_t kScrambleFeedbackLanes = 0x01010101;

// ScrambleString.
constexpr unsigned char kScrambleStringMask = 0xA5;

// ---------------------------------------------------------------------------

// Bytes that held a secret, wiped when they go out of scope.
template <size_t N>
struct TWipedBytes {
  uint8_t bytes[N] = {};
  ~TWipedBytes() { OPENSSL_cleanse(bytes, N); }
};

void RunScramblePass(uint8_t* bytes, uint32_t size, uint32_t key, const TScramblePass& pass,
                     bool unscramble) {
  const uint32_t low = (key & 0xFFFF) ^ pass.lowMask;
  const uint32_t high = (key >> 16) ^ pass.highMask;
  uint32_t state = (low << 16) | high;
  for (uint32_t n = 0; n < size; ++n) {
    uint8_t& b = bytes[pass.backwards ? size - 1 - n : n];
    state = state * kScrambleMultiplier + pass.increment;
    const auto keyByte = static_cast<uint8_t>(state >> 24);
    // Both directions feed back the scrambled byte, so they walk the same
    // states.
    const uint8_t scrambled = unscramble ? b : static_cast<uint8_t>(b + keyByte);
    b = unscramble ? static_cast<uint8_t>(b - keyByte) : scrambled;
    // Into every byte lane, so that the very next key byte feels it.
    state += scrambled * kScrambleFeedbackLanes;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TCvdFastEncryption

TCvdFastEncryption::~TCvdFastEncryption() { OPENSSL_cleanse(&key_, sizeof key_); }

void TCvdFastEncryption::Encrypt(void* buffer, uint32_t size) {
  CvdCrypt::FastScramble(buffer, size, key_);
}

void TCvdFastEncryption::Decrypt(void* buffer, uint32_t size) {
  CvdCrypt::FastUnscramble(buffer, size, key_);
}

// ---------------------------------------------------------------------------
// Block-cipher table encryption

TCvdDCPEncryption::TCvdDCPEncryption(std::unique_ptr<TDCP_blockcipher> cipher,
                                     std::u16string_view password)
    : cipher_(std::move(cipher)) {
  TWipedBytes<16> digest;
  CvdCrypt::PasswordToDigest(password, digest.bytes);
  cipher_->SetCipherMode(TDCP_ciphermode::cmCBC);
  cipher_->Init(digest.bytes, 128, nullptr);
}

// The cipher wipes its key schedule and vectors as it goes.
TCvdDCPEncryption::~TCvdDCPEncryption() = default;

void TCvdDCPEncryption::Encrypt(void* buffer, uint32_t size) {
  cipher_->Reset();
  cipher_->Encrypt(buffer, buffer, size);
}

void TCvdDCPEncryption::Decrypt(void* buffer, uint32_t size) {
  cipher_->Reset();
  cipher_->Decrypt(buffer, buffer, size);
}

TCvdBlowfishEncryption::TCvdBlowfishEncryption(std::u16string_view password)
    : TCvdDCPEncryption(std::make_unique<TDCP_blowfish>(), password) {}

TCvdRijndaelEncryption::TCvdRijndaelEncryption(std::u16string_view password)
    : TCvdDCPEncryption(std::make_unique<TDCP_rijndael>(), password) {}

// ---------------------------------------------------------------------------
// CvdCrypt

namespace CvdCrypt {

void PasswordToDigest(std::u16string_view password, std::span<uint8_t, 16> digest) {
  TDCP_md5 hash;
  hash.Init();
  TWipedBytes<128> chunk;
  uint32_t filled = 0;
  for (const char16_t unit : password) {
    chunk.bytes[filled++] = static_cast<uint8_t>(unit & 0xFF);
    chunk.bytes[filled++] = static_cast<uint8_t>(unit >> 8);
    if (filled == sizeof chunk.bytes) {
      hash.Update(chunk.bytes, filled);
      filled = 0;
    }
  }
  hash.Update(chunk.bytes, filled);
  hash.Final(digest.data());
}

uint32_t PasswordToFastKey(std::u16string_view password) {
  uint32_t value = kFastKeySeed;
  for (size_t i = 0; i < password.size(); ++i) {
    value += uint32_t{password[i]} << (i % 2 == 0 ? 0 : kFastKeyOddUnitShift);
    value = std::rotl(value, kFastKeyRotation);
  }
  return value;
}

void FastScramble(void* buffer, uint32_t size, uint32_t key) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (const auto& pass : kScramblePasses) RunScramblePass(bytes, size, key, pass, false);
}

void FastUnscramble(void* buffer, uint32_t size, uint32_t key) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (int p = 2; p >= 0; --p) RunScramblePass(bytes, size, key, kScramblePasses[p], true);
}

void ScrambleString(std::string& s) {
  std::reverse(s.begin(), s.end());
  for (char& c : s) c = static_cast<char>(static_cast<unsigned char>(c) ^ kScrambleStringMask);
}

}  // namespace CvdCrypt
}  // namespace cvd
