/*
 * Overwrites password bytes before their memory is given up, and compares two texts without
 * stopping at the first difference. Both assignments wipe the target first, since the string's own
 * assignment could free the old buffer with its bytes intact.
 */
#include "app/model/project/secret_text.h"

#include <cstring>

namespace cvd::shell {

void WipeBytes(void* data, size_t size) noexcept {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

void TSecretText::Clear() noexcept {
  // The whole capacity: a shorter text may have left bytes of a longer one.
  if (text_.capacity() > 0) WipeBytes(text_.data(), text_.capacity());
  text_.clear();
}

TSecretText& TSecretText::operator=(const TSecretText& other) {
  // Assigning a text to itself would otherwise wipe it before the copy.
  if (this != &other) {
    Clear();
    text_ = other.text_;
  }
  return *this;
}

TSecretText& TSecretText::operator=(TSecretText&& other) noexcept {
  if (this != &other) {
    Clear();
    text_ = std::move(other.text_);
    // Moving a short string may copy its bytes and leave them in the source.
    other.Clear();
  }
  return *this;
}

bool SameSecret(std::string_view a, std::string_view b) noexcept {
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  // Shorter texts are padded with zeros below, so "a" and "a\0" differ only through this start
  // value.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace cvd::shell
