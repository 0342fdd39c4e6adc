// The clipboard registry and its in-process default.
#include "engine/language/io/clipboard.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace cvd {
namespace {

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

TProcessClipboard& DefaultClipboard() {
  static TProcessClipboard clipboard;
  return clipboard;
}

std::atomic<TCvdClipboard*> registered{nullptr};

}  // namespace

TCvdClipboard& Clipboard() {
  TCvdClipboard* clipboard = registered.load();
  return clipboard ? *clipboard : DefaultClipboard();
}

void RegisterClipboard(TCvdClipboard* clipboard) { registered.store(clipboard); }

}  // namespace cvd
