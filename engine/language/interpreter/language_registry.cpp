/*
 * Guards the four replaceable hooks with one mutex, so a getter returns a hook entirely from
 * before or after a concurrent set, and picks the clipboard without locking.
 */
#include "engine/language/interpreter/language_registry.h"

#include <utility>

#include "engine/language/io/clipboard.h"

namespace cvd {

TCvdClipboard& TCvdLanguageRegistry::Clipboard() const noexcept {
  // Decided on each call, so setting nullptr brings the fallback back.
  return clipboard_ != nullptr ? *clipboard_ : ProcessClipboard();
}

void TCvdLanguageRegistry::SetPrintPositionHooks(TCvdPrintPositionHooks hooks) {
  const std::scoped_lock lock(hooksLock_);
  printHooks_ = std::move(hooks);
}

TCvdPrintPositionHooks TCvdLanguageRegistry::PrintPositionHooks() const {
  const std::scoped_lock lock(hooksLock_);
  // The copy is complete before the lock is released; callers run it unlocked, so a hook may call
  // these setters without deadlocking.
  return printHooks_;
}

void TCvdLanguageRegistry::SetMemoToHtmlHook(TCvdMemoToHtmlHook hook) {
  const std::scoped_lock lock(hooksLock_);
  memoToHtml_ = std::move(hook);
}

TCvdMemoToHtmlHook TCvdLanguageRegistry::MemoToHtmlHook() const {
  const std::scoped_lock lock(hooksLock_);
  return memoToHtml_;
}

void TCvdLanguageRegistry::SetAutomationFactory(ICvdAutomationFactory* factory) {
  const std::scoped_lock lock(hooksLock_);
  automation_ = factory;
}

ICvdAutomationFactory* TCvdLanguageRegistry::AutomationFactory() const {
  const std::scoped_lock lock(hooksLock_);
  // Only the pointer is copied: a replaced factory must outlive callers still using it.
  return automation_;
}

void TCvdLanguageRegistry::SetSoundPlayer(ICvdSoundPlayer* player) {
  const std::scoped_lock lock(hooksLock_);
  sound_ = player;
}

ICvdSoundPlayer* TCvdLanguageRegistry::SoundPlayer() const {
  const std::scoped_lock lock(hooksLock_);
  return sound_;
}

}  // namespace cvd
