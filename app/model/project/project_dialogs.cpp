/*
 * Checks and applies what was typed into the passwords dialog, and steps through the project's
 * source files looking for a text. CheckPasswords compares the doubled edits; ApplyPasswords
 * doesn't repeat that and reads just the first edit of each pair, so it relies on a check that has
 * passed. The search keeps its place between calls: LoadNextFile moves a cursor of family and
 * element to the next readable file and loads its text, Find scans that text, and FindNext joins
 * the two and turns the offset found into line and column.
 */
#include "app/model/project/project_dialogs.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>

#include "engine/foundation/text/char_case.h"

namespace cvd::shell {

namespace {

// The literal is split after \xFC because a hex escape swallows every hex digit that follows, and
// the "b" of "berein" is one.
const char* const kMismatchText = "Die Inhalte der rot gekennzeichneten Felder stimmen nicht \xFC" "berein.";
const char* const kKeyWithoutPasswordText =
    "Um ein Projekt mit einem Master-Schl\xFCssel versehen zu k\xF6nnen, muss auch ein Master-Passwort vergeben "
    "werden.";

TPasswordsCheck Failed(TPasswordLabels labels, const char* message) { return {false, labels, message}; }

bool IsWordChar(char c) {
  // isalnum is undefined for negative values, which a plain char above 0x7F can be.
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || u >= 0xC0;
}

// The engine's own case rule, so that "änderung" finds "Änderung" whatever
// locale the process runs in; the files are Windows-1252 text.
char Folded(char c) { return static_cast<char>(UpCaseChar(static_cast<unsigned char>(c))); }

}  // namespace

uint32_t MasterKeyOf(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be a number: "12a", " 12" and "+12" give 0, as does "4294967295", which is
  // above INT32_MAX. "-1" is accepted and becomes 0xFFFFFFFF.
  if (text.empty() || ec != std::errc() || ptr != end || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

TPasswordsCheck CheckPasswords(const TPasswordsInput& in) {
  if (in.MasterPassword1.Text() != in.MasterPassword2.Text())
    return Failed(TPasswordLabels::MasterPasswords, kMismatchText);
  if (in.MasterKey1 != in.MasterKey2) return Failed(TPasswordLabels::MasterKeys, kMismatchText);
  // Any text in the key edit counts here, even one that MasterKeyOf turns into 0.
  if (!in.MasterKey1.empty() && in.MasterPassword1.Empty())
    return Failed(TPasswordLabels::MasterPasswords, kKeyWithoutPasswordText);
  if (!in.MasterOnly && in.AdminPassword1.Text() != in.AdminPassword2.Text())
    return Failed(TPasswordLabels::AdminPasswords, kMismatchText);
  return {};
}

TPasswordsApplied ApplyPasswords(TLmxProject& project, const TPasswordsInput& in) {
  TPasswordsApplied applied;
  // In master-only use CheckPasswords skips the administrator edits, so they must not reach the
  // project either.
  if (!in.MasterOnly && !SameSecret(in.AdminPassword1, project.GetAdminPassword())) {
    project.SetAdminPassword(in.AdminPassword1.Text());
    applied.Messages.push_back(in.AdminPassword1.Empty()
                                   ? "Das Administrator-Passwort wurde aufgehoben."
                                   : "Das Projekt ist nun durch das Administrator-Passwort gesperrt.");
  }
  const uint32_t key = MasterKeyOf(in.MasterKey1);
  // Keys are compared as numbers, so "007" and "7" are no change. Password and key are set
  // together even if one of them stayed the same.
  if (!SameSecret(in.MasterPassword1, project.GetMasterPassword()) || key != project.MasterKey) {
    project.SetMasterPassword(in.MasterPassword1.Text(), key);
    applied.Messages.push_back(!in.MasterPassword1.Empty() || key != 0 ? "Das Master-Passwort wurde ge\xE4ndert."
                                                                       : "Das Master-Passwort wurde aufgehoben.");
  }
  return applied;
}

size_t TProjectSearch::Find(const std::string& text, size_t from) const {
  if (text.empty()) return std::string::npos;
  // Written as a sum because memo_.size() - text.size() would wrap around for a text longer than
  // the file.
  for (size_t at = from; at + text.size() <= memo_.size(); ++at) {
    bool same = true;
    for (size_t i = 0; same && i < text.size(); ++i)
      same = Options.CaseSensitive ? memo_[at + i] == text[i] : Folded(memo_[at + i]) == Folded(text[i]);
    if (!same) continue;
    if (Options.WholeWordsOnly) {
      const bool before = at > 0 && IsWordChar(memo_[at - 1]);
      const bool after = at + text.size() < memo_.size() && IsWordChar(memo_[at + text.size()]);
      // A rejected place doesn't end the scan: "end" in "append end" fails at 3, where "p" stands
      // before it, and is found at 7.
      if (before || after) continue;
    }
    return at;
  }
  return std::string::npos;
}

bool TProjectSearch::LoadNextFile() {
  const auto read = [this](const std::string& file, std::string& text) {
    if (ReadSource) return ReadSource(file, text);
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
  };
  while (table_ < static_cast<int>(project_.FamilyCount())) {
    const TLmxProjectFamily& family = *project_.GetFamily(table_);
    // The increment comes first, so element_ stays on the loaded file after the return and the
    // next call goes on behind it; -1 means before the first element.
    while (++element_ < static_cast<int>(family.ElementCount())) {
      const TLmxProjectElement* e = family.GetElement(element_);
      std::string file;
      if (Options.Modules && e->Kind() == kKindModule) file = e->FileName;
      else if (Options.Modules && e->Kind() == kKindForm)
        file = static_cast<const TLmxProjectForm*>(e)->Module().FileName;
      else if (Options.Jobs && e->Kind() == kKindJob) file = e->FileName;
      if (file.empty() || !FileExists(file)) continue;
      std::string text;
      if (!read(file, text)) continue;
      fileName_ = file;
      memo_ = std::move(text);
      hit_ = -1;
      return true;
    }
    ++table_;
    element_ = -1;
  }
  return false;
}

std::optional<TSearchHit> TProjectSearch::FindNext(const std::string& text) {
  if (Options.FromTheBeginning) {
    table_ = 0;
    element_ = -1;
    fileName_.clear();
    memo_.clear();
    hit_ = -1;
  }
  for (;;) {
    size_t at = std::string::npos;
    if (hit_ >= 0) {
      // On from the end of the last hit, where the caret stands.
      at = Find(text, static_cast<size_t>(hit_) + text.size());
    } else {
      if (!LoadNextFile()) {
        fileName_.clear();
        return std::nullopt;
      }
      at = Find(text, 0);
    }
    if (at == std::string::npos) {
      // Without a hit the next round loads another file; the loop ends with a hit or when
      // LoadNextFile runs out.
      hit_ = -1;
      continue;
    }
    hit_ = static_cast<long long>(at);
    TSearchHit hit{fileName_, 0, 0, static_cast<int>(text.size())};
    size_t lineStart = 0;
    for (size_t i = 0; i < at; ++i)
      if (memo_[i] == '\n') {
        ++hit.Line;
        lineStart = i + 1;
      }
    hit.Column = static_cast<int>(at - lineStart);
    if (OnOpenSourceFile) {
      if (ISourceEditor* editor = OnOpenSourceFile(fileName_)) {
        editor->SelectText(hit.Line, hit.Column, hit.Length);
        editor->BringToFront();
      }
    }
    Options.FromTheBeginning = false;
    return hit;
  }
}

}  // namespace cvd::shell
