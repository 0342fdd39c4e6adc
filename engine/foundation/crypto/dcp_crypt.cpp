// Base classes of the cipher and hash family.
#include "engine/foundation/crypto/dcp_crypt.h"

#include "engine/foundation/crypto/dcp_base64.h"

namespace cvd {

// Adapts strings to the virtual Update, Encrypt and Decrypt that derived classes supply, and holds
// the key-size check of Init. The base Encrypt and Decrypt do nothing, so without an override
// EncryptString would encode zero bytes.
void TDCP_hash::UpdateStr(std::string_view s) { Update(s.data(), static_cast<uint32_t>(s.size())); }

void TDCP_cipher::Init(const void*, uint32_t size, const void*) {
  if (initialized_) Burn();
  const auto maxKeySize = GetMaxKeySize();
  // The negative test must come before the cast: the base's -1 would turn into 4294967295 and
  // admit every size.
  if (size == 0 || size % 4 != 0 || maxKeySize < 0 || size > static_cast<uint32_t>(maxKeySize))
    throw EDCP_cipher(kInvalidKeySize);
  initialized_ = true;
}

void TDCP_cipher::Encrypt(const void*, void*, uint32_t) {}
void TDCP_cipher::Decrypt(const void*, void*, uint32_t) {}

std::string TDCP_cipher::EncryptString(std::string_view s) {
  std::string enciphered(s.size(), '\0');
  Encrypt(s.data(), enciphered.data(), static_cast<uint32_t>(s.size()));
  return Base64EncodeStr(enciphered);
}

std::string TDCP_cipher::DecryptString(std::string_view s) {
  std::string result = Base64DecodeStr(s);
  Decrypt(result.data(), result.data(), static_cast<uint32_t>(result.size()));
  return result;
}

}  // namespace cvd
