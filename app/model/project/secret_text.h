// Password texts in memory: a byte string that is wiped when it goes away,
// compared in constant time, and never printed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvd::shell {

// Overwrites the bytes so that the optimiser cannot drop the stores.
void WipeBytes(void* data, size_t size) noexcept;

class TSecretText {
 public:
  TSecretText() = default;
  explicit TSecretText(std::string_view text) : text_(text) {}
  TSecretText(const TSecretText& other) : text_(other.text_) {}
  TSecretText(TSecretText&& other) noexcept : text_(std::move(other.text_)) { other.Clear(); }
  TSecretText& operator=(const TSecretText& other);
  TSecretText& operator=(TSecretText&& other) noexcept;
  ~TSecretText() { Clear(); }

  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }
  size_t Size() const { return text_.size(); }
  void Clear() noexcept;

 private:
  std::string text_;
};

// Equal bytes and length; the time taken depends only on the lengths.
bool SameSecret(std::string_view a, std::string_view b) noexcept;
inline bool SameSecret(const TSecretText& a, const TSecretText& b) noexcept {
  return SameSecret(a.Text(), b.Text());
}

}  // namespace cvd::shell
