// Table encryption: the fast scrambler, the block-cipher table ciphers, the
// key derivations from a password and the stored-password scrambler.
//
// The constants of the fast scrambler, of PasswordToFastKey and the mask of
// ScrambleString are this implementation's own: files written with them can
// only be read with them, so they never change.
#include "engine/foundation/crypto/table_encryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/crypto/dcp_blowfish.h"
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

// Initial vectors: where the file kind goes in the block that is enciphered.
constexpr size_t kIvFileKindAt = 8;
constexpr uint32_t kIvKeyBits = 128;
constexpr uint32_t kRijndaelKeyBits = 256;
constexpr uint32_t kBlowfishKeyBits = 128;

std::atomic<uint32_t> gTableKeyIterations{TCvdKeyWorkFactors{}.TableKey};
std::atomic<uint32_t> gVerifierIterations{TCvdKeyWorkFactors{}.Verifier};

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
// Key material and work factors

TCvdTableKey::~TCvdTableKey() {
  OPENSSL_cleanse(CipherKey.data(), CipherKey.size());
  OPENSSL_cleanse(IvKey.data(), IvKey.size());
  OPENSSL_cleanse(Check.data(), Check.size());
}

TCvdKeyWorkFactors DefaultKeyWorkFactors() {
  return {gTableKeyIterations.load(std::memory_order_relaxed),
          gVerifierIterations.load(std::memory_order_relaxed)};
}

void SetDefaultKeyWorkFactors(const TCvdKeyWorkFactors& factors) {
  gTableKeyIterations.store(std::clamp<uint32_t>(factors.TableKey, 1, kMaxTableKeyIterations),
                            std::memory_order_relaxed);
  gVerifierIterations.store(std::max<uint32_t>(factors.Verifier, 1), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Block-cipher table encryption

TCvdDCPEncryption::TCvdDCPEncryption(std::unique_ptr<TDCP_blockcipher> cipher,
                                     std::unique_ptr<TDCP_blockcipher> ivCipher,
                                     const TCvdTableKey& key, uint32_t keyBits)
    : cipher_(std::move(cipher)), ivCipher_(std::move(ivCipher)) {
  cipher_->SetCipherMode(TDCP_ciphermode::cmCBC);
  cipher_->Init(key.CipherKey.data(), keyBits, nullptr);
  ivCipher_->Init(key.IvKey.data(), kIvKeyBits, nullptr);
}

// The ciphers wipe their key schedules and vectors as they go.
TCvdDCPEncryption::~TCvdDCPEncryption() = default;

void TCvdDCPEncryption::StartAt(TCvdCipherFile file, uint64_t offset) {
  TWipedBytes<16> block;
  for (size_t i = 0; i < 8; ++i) block.bytes[i] = static_cast<uint8_t>(offset >> (8 * i));
  const auto blockBytes = static_cast<size_t>(cipher_->BlockSize() / 8);
  // An 8-byte block has no room for the kind: it is folded into the top byte
  // of the offset, which no table file reaches.
  if (blockBytes > kIvFileKindAt) {
    block.bytes[kIvFileKindAt] = static_cast<uint8_t>(file);
  } else {
    block.bytes[7] ^= static_cast<uint8_t>(file);
  }
  ivCipher_->EncryptECB(block.bytes, block.bytes);
  cipher_->SetIV(block.bytes);
}

void TCvdDCPEncryption::Encrypt(void* buffer, uint32_t size) {
  EncryptAt(buffer, size, TCvdCipherFile::Header, 0);
}

void TCvdDCPEncryption::Decrypt(void* buffer, uint32_t size) {
  DecryptAt(buffer, size, TCvdCipherFile::Header, 0);
}

void TCvdDCPEncryption::EncryptAt(void* buffer, uint32_t size, TCvdCipherFile file,
                                  uint64_t offset) {
  StartAt(file, offset);
  cipher_->Encrypt(buffer, buffer, size);
}

void TCvdDCPEncryption::DecryptAt(void* buffer, uint32_t size, TCvdCipherFile file,
                                  uint64_t offset) {
  StartAt(file, offset);
  cipher_->Decrypt(buffer, buffer, size);
}

TCvdBlowfishEncryption::TCvdBlowfishEncryption(const TCvdTableKey& key)
    : TCvdDCPEncryption(std::make_unique<TDCP_blowfish>(), std::make_unique<TDCP_blowfish>(), key,
                        kBlowfishKeyBits) {}

TCvdRijndaelEncryption::TCvdRijndaelEncryption(const TCvdTableKey& key)
    : TCvdDCPEncryption(std::make_unique<TDCP_rijndael>(), std::make_unique<TDCP_rijndael>(), key,
                        kRijndaelKeyBits) {}

// ---------------------------------------------------------------------------
// CvdCrypt

namespace CvdCrypt {

void DeriveTableKey(std::u16string_view password, std::span<const uint8_t, 16> salt,
                    uint32_t iterations, TCvdTableKey& key) {
  // The password's bytes in a buffer that is wiped on every way out.
  struct TWipedText {
    std::vector<uint8_t> bytes;
    ~TWipedText() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } text;
  text.bytes.resize(2 * password.size() + 1);  // never empty: data() is never null
  for (size_t i = 0; i < password.size(); ++i) {
    text.bytes[2 * i] = static_cast<uint8_t>(password[i] & 0xFF);
    text.bytes[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
  }
  TWipedBytes<64> out;
  Precondition(iterations >= 1, "table key derivation without iterations");
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(text.bytes.data()),
                        static_cast<int>(2 * password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(sizeof out.bytes), out.bytes) != 1) {
    RaiseEngineError(kErrInternal, std::string_view("table key derivation failed"));
  }
  std::copy_n(out.bytes, 32, key.CipherKey.begin());
  std::copy_n(out.bytes + 32, 16, key.IvKey.begin());
  std::copy_n(out.bytes + 48, 16, key.Check.begin());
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
