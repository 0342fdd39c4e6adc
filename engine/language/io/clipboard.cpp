// The in-process default clipboard.
#include "engine/language/io/clipboard.h"

#include <mutex>
#include <optional>

namespace cvd {
namespace {

// Keeps one text in memory under a mutex and copies it in and out. The optional tells a clipboard
// never filled, where reading fails, from one holding an empty text.
class TProcessClipboard final : public TCvdClipboard {
 public:
  bool getUnicodeText(std::u16string& text) override {
    std::scoped_lock lock(mutex_);
    if (!text_) return false;
    text = *text_;
    return true;
  }
  bool setUnicodeText(std::u16string_view text) override {
    std::scoped_lock lock(mutex_);
    text_.emplace(text);
    return true;
  }

 private:
  std::mutex mutex_;
  std::optional<std::u16string> text_;  // empty until something is put there
};

}  // namespace

TCvdClipboard& ProcessClipboard() {
  // Built on the first call; every caller shares this one instance.
  static TProcessClipboard clipboard;
  return clipboard;
}

}  // namespace cvd
