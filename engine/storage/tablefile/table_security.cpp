// A table's security: which cipher it gets from its security level and
// password, what the header keeps to recognise them again, and the checks
// that refuse a wrong password (error 38).
//
// Where the header keeps a password only to check it (temProtection, and the
// classic level, whose cipher key is only the number after its last ";"), it
// keeps a salted PBKDF2-HMAC-SHA256 verifier, never the password:
//   levels 1 to 4, the 10-byte security field:
//     OFFSET SIZE DESCRIPTION
//     0      2    salt
//     2      8    first 8 bytes derived from the compared password text
//   level 5, the security field (a u16 count of 24, then 24 UTF-16 units
//   holding these 48 bytes, little-endian; padded to 40 units):
//     0      16   salt
//     16     32   derived bytes of the password's UTF-16LE bytes
// Below level 4 the compared text is the password's first 10 characters
// upper-cased (a..z) - the format's rule, so those tables accept the
// password in any letter case.
//
// Blowfish and Rijndael (levels 4 and 5): the key comes from
// PBKDF2-HMAC-SHA256 over the password's UTF-16LE bytes under a random salt
// of the table's own (CvdCrypt::DeriveTableKey); a key block in clear keeps
// what a reader needs:
//     OFFSET SIZE DESCRIPTION
//     0      16   salt
//     16     4    iteration count (u32; above kMaxTableKeyIterations: damaged)
//     20     16   check: the derivation's last 16 bytes (wrong password: 38)
//   level 4: right after the security field; level 5: the first 36 bytes of
//   the body area (counted in the body length), the enciphered body after it.
//
// Check blocks: 40 random lowercase letters as UTF-16 units. Level 4 puts
// RecordSize and ColumnCount at kCheckRecordSizeAt and kCheckColumnCountAt and
// enciphers the 80 bytes; level 5 puts three marker characters at fixed
// places (uppercase, so no random letter can be taken for one).
//
// These choices are this implementation's own; tables written elsewhere at
// the protected levels do not open here.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/number_text.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/tablefile/data_file_format.h"
#include "platform/os/random.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr std::string_view kMarkerFast = "_en:cv_";
constexpr std::string_view kMarkerBlowfish = "_en:bf_";
constexpr std::string_view kMarkerRijndael = "_en:rj_";

constexpr int kFieldChars = 10;
constexpr size_t kMaxPasswordChars = 255;
constexpr size_t kShortSaltBytes = 2;
constexpr size_t kShortDigestBytes = kFieldChars - kShortSaltBytes;
constexpr size_t kLongSaltBytes = 16;
constexpr size_t kLongDigestBytes = 32;
constexpr size_t kLongVerifierUnits = (kLongSaltBytes + kLongDigestBytes) / 2;
constexpr int kLevel5FieldUnits = 40;

constexpr uint16_t kCheckChars = 40;
constexpr size_t kCheckBytes = 2 * kCheckChars;
constexpr size_t kCheckRecordSizeAt = 13;
constexpr size_t kCheckColumnCountAt = 29;
struct TCheckMark {
  size_t At;
  char16_t Char;
};
constexpr TCheckMark kLevel5Marks[3] = {{4, u'C'}, {21, u'V'}, {35, u'D'}};

// A text that held a password; wiped when it goes.
class TSecretText {
 public:
  TSecretText() = default;
  // Copies and wipes S: a moved short string would keep its characters.
  explicit TSecretText(std::string&& s) : s_(s) { OPENSSL_cleanse(s.data(), s.capacity() + 1); }
  // The whole buffer: Resize may have left characters beyond the end.
  ~TSecretText() { OPENSSL_cleanse(s_.data(), s_.capacity() + 1); }
  TSecretText(const TSecretText&) = delete;
  TSecretText& operator=(const TSecretText&) = delete;
  std::string& Text() noexcept { return s_; }

 private:
  std::string s_;
};

void AsciiUpper(std::string& s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void Derive(const void* secret, size_t secretSize, const uint8_t* salt, size_t saltSize,
            uint8_t* out, size_t outSize) {
  static const char kEmpty = 0;
  const char* pass = secretSize == 0 ? &kEmpty : static_cast<const char*>(secret);
  const auto iterations = static_cast<int>(DefaultKeyWorkFactors().Verifier);
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(secretSize), salt, static_cast<int>(saltSize),
                        iterations, EVP_sha256(), static_cast<int>(outSize), out) != 1) {
    RaiseEngineError(kErrWriteFailed, "Internal file creation error");
  }
}

std::string MakeShortVerifier(const std::string& text) {
  uint8_t bytes[kFieldChars];
  os::RandomBytes(bytes, kShortSaltBytes);
  Derive(text.data(), text.size(), bytes, kShortSaltBytes, bytes + kShortSaltBytes,
         kShortDigestBytes);
  return std::string(reinterpret_cast<const char*>(bytes), kFieldChars);
}

bool MatchesShortVerifier(const std::string& field, const std::string& text) {
  if (field.size() != static_cast<size_t>(kFieldChars)) return false;
  const auto* stored = reinterpret_cast<const uint8_t*>(field.data());
  uint8_t derived[kShortDigestBytes];
  Derive(text.data(), text.size(), stored, kShortSaltBytes, derived, kShortDigestBytes);
  return CRYPTO_memcmp(derived, stored + kShortSaltBytes, kShortDigestBytes) == 0;
}

std::string FirstChars(const std::string& s, size_t n) {
  return s.substr(0, std::min(n, s.size()));
}

bool IsBlockCipherLevel(TCvdEncryptionMethod method) {
  return method == TCvdEncryptionMethod::temBlowfish || method == TCvdEncryptionMethod::temRijndael;
}

std::u16string RandomLetters(size_t count) {
  std::u16string s(count, u'a');
  for (char16_t& c : s) c = static_cast<char16_t>(u'a' + os::RandomBelow(26));
  return s;
}

size_t LastSemicolon(std::string_view s) { return s.rfind(';'); }

}  // namespace

// ---- security field of levels 1 to 4 ----------------------------------------

std::string TCvdDataFile1::BuildSecurityField() const {
  TSecretText password(os::WideToAnsi(password_));
  if (password.Text().size() > kMaxPasswordChars) password.Text().resize(kMaxPasswordChars);
  switch (securityLevel_) {
    case TCvdEncryptionMethod::temDefault:
    case TCvdEncryptionMethod::temNone: return {};
    case TCvdEncryptionMethod::temProtection: {
      if (password.Text().empty()) return {};
      // Below level 4 a reader takes a password with ";" for a classic one
      // and would never open the table again.
      if (level_ < 4 && LastSemicolon(password.Text()) != std::string::npos) {
        RaiseEngineError(kErrBadPasswordForm, storage_->FileName());
      }
      if (level_ < 4) AsciiUpper(password.Text());
      TSecretText compared(FirstChars(password.Text(), kFieldChars));
      return MakeShortVerifier(compared.Text());
    }
    case TCvdEncryptionMethod::temClassic: {
      if (level_ >= 4) return std::string(kMarkerFast);
      const size_t p = LastSemicolon(password.Text());
      if (p == std::string::npos) RaiseEngineError(kErrBadPasswordForm, storage_->FileName());
      TSecretText compared(FirstChars(password.Text().substr(0, p), kFieldChars));
      AsciiUpper(compared.Text());
      return MakeShortVerifier(compared.Text());
    }
    case TCvdEncryptionMethod::temFastEncrypt: return std::string(kMarkerFast);
    case TCvdEncryptionMethod::temBlowfish: return std::string(kMarkerBlowfish);
    case TCvdEncryptionMethod::temRijndael: return std::string(kMarkerRijndael);
  }
  return {};
}

bool TCvdDataFile1::SelectCipherFromField(const std::string& field) {
  cipher_.reset();
  if (field.empty()) {
    securityLevel_ = TCvdEncryptionMethod::temNone;
    cipher_ = std::make_unique<TCvdNoEncryption>();
    return true;
  }
  if (field == kMarkerFast) {
    securityLevel_ = TCvdEncryptionMethod::temFastEncrypt;
    if (password_.empty()) return false;
    cipher_ = std::make_unique<TCvdFastEncryption>(CvdCrypt::PasswordToFastKey(password_));
    return true;
  }
  if (field == kMarkerBlowfish) {
    securityLevel_ = TCvdEncryptionMethod::temBlowfish;
    return MakeBlockCipher();
  }
  if (field == kMarkerRijndael) {
    securityLevel_ = TCvdEncryptionMethod::temRijndael;
    return MakeBlockCipher();
  }
  TSecretText password(os::WideToAnsi(password_));
  if (password.Text().size() > kMaxPasswordChars) password.Text().resize(kMaxPasswordChars);
  if (level_ >= 4) {
    securityLevel_ = TCvdEncryptionMethod::temProtection;
    TSecretText compared(FirstChars(password.Text(), kFieldChars));
    if (!MatchesShortVerifier(field, compared.Text())) return false;
    cipher_ = std::make_unique<TCvdNoEncryption>();
    return true;
  }
  const size_t p = LastSemicolon(password.Text());
  if (p == std::string::npos) {
    securityLevel_ = TCvdEncryptionMethod::temProtection;
    AsciiUpper(password.Text());
    TSecretText compared(FirstChars(password.Text(), kFieldChars));
    if (!MatchesShortVerifier(field, compared.Text())) return false;
    cipher_ = std::make_unique<TCvdNoEncryption>();
    return true;
  }
  securityLevel_ = TCvdEncryptionMethod::temClassic;
  TSecretText before(password.Text().substr(0, p));
  TSecretText compared(FirstChars(before.Text(), kFieldChars));
  AsciiUpper(compared.Text());
  if (!MatchesShortVerifier(field, compared.Text())) return false;
  int64_t key = 0;
  TSecretText keyText(password.Text().substr(p + 1));
  std::u16string wideKey = os::AnsiToWide(keyText.Text());
  const bool isNumber = TryStrToInt64(wideKey, key) == 0 && key >= INT32_MIN && key <= INT32_MAX;
  OPENSSL_cleanse(wideKey.data(), (wideKey.capacity() + 1) * sizeof(char16_t));
  if (!isNumber) return false;
  cipher_ = std::make_unique<TCvdFastEncryption>(static_cast<uint32_t>(static_cast<int32_t>(key)));
  return true;
}

// ---- level 5 ---------------------------------------------------------------------

// The classic level keys its cipher with the number after the last ";" only;
// the verifier makes the whole password count.
bool TCvdDataFile1::KeepsLevel5Verifier() const noexcept {
  return securityLevel_ == TCvdEncryptionMethod::temProtection ||
         securityLevel_ == TCvdEncryptionMethod::temClassic;
}

bool TCvdDataFile1::SelectCipherFromLevel() {
  cipher_.reset();
  if (securityLevel_ != TCvdEncryptionMethod::temNone && password_.empty()) return false;
  switch (securityLevel_) {
    case TCvdEncryptionMethod::temDefault:
    case TCvdEncryptionMethod::temNone:
    case TCvdEncryptionMethod::temProtection:
      cipher_ = std::make_unique<TCvdNoEncryption>();
      return true;
    case TCvdEncryptionMethod::temClassic: {
      const size_t p = password_.rfind(u';');
      if (p == std::u16string::npos) return false;
      cipher_ = std::make_unique<TCvdFastEncryption>(
          CvdCrypt::PasswordToFastKey(std::u16string_view(password_).substr(p + 1)));
      return true;
    }
    case TCvdEncryptionMethod::temFastEncrypt:
      cipher_ = std::make_unique<TCvdFastEncryption>(CvdCrypt::PasswordToFastKey(password_));
      return true;
    case TCvdEncryptionMethod::temBlowfish:
    case TCvdEncryptionMethod::temRijndael: return MakeBlockCipher();
  }
  return false;
}

// ---- key block of the block-cipher levels -------------------------------------------

bool TCvdDataFile1::UsesKeyBlock() const noexcept { return IsBlockCipherLevel(securityLevel_); }

bool TCvdDataFile1::IsBlockCipherField(const std::string& field) {
  return field == kMarkerBlowfish || field == kMarkerRijndael;
}

void TCvdDataFile1::NewKeyBlock() {
  keyBlock_ = TKeyBlock();
  os::RandomBytes(keyBlock_.Salt.data(), keyBlock_.Salt.size());
  keyBlock_.Iterations = DefaultKeyWorkFactors().TableKey;
  keyBlock_.Present = true;
  keyBlock_.Fresh = true;
}

void TCvdDataFile1::ReadKeyBlock(THeaderReader& reader) {
  keyBlock_ = TKeyBlock();
  reader.Bytes(keyBlock_.Salt.data(), static_cast<uint32_t>(keyBlock_.Salt.size()));
  keyBlock_.Iterations = reader.U32();
  reader.Bytes(keyBlock_.Check.data(), static_cast<uint32_t>(keyBlock_.Check.size()));
  if (keyBlock_.Iterations < 1 || keyBlock_.Iterations > kMaxTableKeyIterations) RaiseDamaged();
  keyBlock_.Present = true;
}

void TCvdDataFile1::WriteKeyBlock(THeaderWriter& writer) const {
  writer.Bytes(keyBlock_.Salt.data(), static_cast<uint32_t>(keyBlock_.Salt.size()));
  writer.U32(keyBlock_.Iterations);
  writer.Bytes(keyBlock_.Check.data(), static_cast<uint32_t>(keyBlock_.Check.size()));
}

bool TCvdDataFile1::MakeBlockCipher() {
  if (password_.empty() || !keyBlock_.Present) return false;
  TCvdTableKey key;
  CvdCrypt::DeriveTableKey(password_, keyBlock_.Salt, keyBlock_.Iterations, key);
  if (keyBlock_.Fresh) {
    keyBlock_.Check = key.Check;
    keyBlock_.Fresh = false;
  } else if (CRYPTO_memcmp(key.Check.data(), keyBlock_.Check.data(), key.Check.size()) != 0) {
    return false;
  }
  if (securityLevel_ == TCvdEncryptionMethod::temBlowfish) {
    cipher_ = std::make_unique<TCvdBlowfishEncryption>(key);
  } else {
    cipher_ = std::make_unique<TCvdRijndaelEncryption>(key);
  }
  return true;
}

void TCvdDataFile1::WriteLevel5Security(THeaderWriter& body) {
  std::u16string check = RandomLetters(kCheckChars);
  for (const auto& mark : kLevel5Marks) check[mark.At] = mark.Char;
  body.WideString16(check);

  std::u16string field;
  if (KeepsLevel5Verifier()) {
    uint8_t verifier[kLongSaltBytes + kLongDigestBytes];
    os::RandomBytes(verifier, kLongSaltBytes);
    Derive(password_.data(), password_.size() * 2, verifier, kLongSaltBytes,
           verifier + kLongSaltBytes, kLongDigestBytes);
    for (size_t i = 0; i < kLongVerifierUnits; ++i) {
      field.push_back(static_cast<char16_t>(ThvMemory::ReadSmallInt(verifier, 2 * i)));
    }
  }
  body.FixedWideString16(field, kLevel5FieldUnits);
}

bool TCvdDataFile1::VerifyLevel5Security(THeaderReader& body) {
  const std::u16string check = body.WideString16();
  if (check.size() != kCheckChars) return false;
  for (const auto& mark : kLevel5Marks) {
    if (check[mark.At] != mark.Char) return false;
  }
  const std::u16string field = body.FixedWideString16(kLevel5FieldUnits);
  if (!KeepsLevel5Verifier()) return true;
  if (field.size() != kLongVerifierUnits) return false;
  uint8_t stored[kLongSaltBytes + kLongDigestBytes];
  for (size_t i = 0; i < kLongVerifierUnits; ++i) ThvMemory::WriteSmallInt(stored, 2 * i, field[i]);
  uint8_t derived[kLongDigestBytes];
  Derive(password_.data(), password_.size() * 2, stored, kLongSaltBytes, derived, kLongDigestBytes);
  return CRYPTO_memcmp(derived, stored + kLongSaltBytes, kLongDigestBytes) == 0;
}

// ---- level-4 check block ------------------------------------------------------------

void TCvdDataFile1::WriteCheckBlock4(THeaderWriter& writer) {
  std::u16string check = RandomLetters(kCheckChars);
  check[kCheckRecordSizeAt] = static_cast<char16_t>(recordSize_);
  check[kCheckColumnCountAt] = static_cast<char16_t>(columns_.size());
  uint8_t bytes[kCheckBytes];
  for (size_t i = 0; i < kCheckChars; ++i) ThvMemory::WriteSmallInt(bytes, 2 * i, check[i]);
  cipher_->Encrypt(bytes, kCheckBytes);
  writer.U16(kCheckChars);
  writer.Bytes(bytes, kCheckBytes);
}

bool TCvdDataFile1::VerifyCheckBlock4(const uint8_t* block) {
  uint8_t bytes[kCheckBytes];
  std::memcpy(bytes, block + 2, kCheckBytes);
  cipher_->Decrypt(bytes, kCheckBytes);
  return ThvMemory::ReadSmallInt(bytes, 2 * kCheckRecordSizeAt) == recordSize_ &&
         ThvMemory::ReadSmallInt(bytes, 2 * kCheckColumnCountAt) == columns_.size();
}

// ---- plausibility of the first record -----------------------------------------------

bool TCvdDataFile1::VerifyFirstRecord() {
  if (recordCount_ == 0) return true;
  std::vector<uint8_t> record(recordSize_);
  if (ReadRecord(1, record.data()) < 0) return false;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const TColumnDefinition& column = columns_[i];
    const uint8_t* value = record.data() + columnOffsets_[i];
    switch (column.ColumnType) {
      case ctString:
        if (value[0] > column.Size) return false;
        break;
      case ctWideString:
        if (ThvMemory::ReadSmallInt(value, 0) > (column.Size + 1) / 2) return false;
        break;
      case ctEnum:
        if (value[0] > 15) return false;
        break;
      case ctTime:
        if (column.Length < 3) {
          if (static_cast<int16_t>(ThvMemory::ReadSmallInt(value, 0)) < 0) return false;
        } else if (ThvMemory::ReadInteger(value, 0) < 0) {
          return false;
        }
        break;
      case ctTimeStamp:
        if (ThvMemory::ReadInteger(value, 4) < 0) return false;
        break;
      case ctLink:
      case ctAutoInc:
        if (ThvMemory::ReadInteger(value, 0) < 0) return false;
        break;
      default: break;
    }
  }
  return true;
}

}  // namespace cvd
