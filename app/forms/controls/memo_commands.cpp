/*
 * Works on plain values alone: the enable rule takes a snapshot of the memo's state, the other
 * functions take strings or a flag, and none of them keeps anything between calls. The search and
 * the file name test share one case folding, which covers ASCII and Latin-1 letters only. The two
 * line conversions run in opposite directions, and each drops one line end at the end of the text,
 * so a final line end does not survive a round trip.
 */
#include "app/forms/controls/memo_commands.h"

#include <algorithm>

namespace cvd::controls {

// Separator rows carry Undo only as filler, so the caption has to be tested for "-" before the
// command is used. The size is fixed here and in the header; a row too few would leave an entry
// with a null caption.
const std::array<TMemoMenuItem, 19> kMemoMenu = {{
    {"Rückgängig", TMemoCommand::Undo, false},
    {"Ausschneiden", TMemoCommand::Cut, false},
    {"Kopieren", TMemoCommand::Copy, false},
    {"Einfügen", TMemoCommand::Paste, false},
    {"Löschen", TMemoCommand::Delete, false},
    {"Alles auswählen", TMemoCommand::SelectAll, false},
    {"-", TMemoCommand::Undo, false},
    {"Suchen", TMemoCommand::Find, false},
    {"Ersetzen", TMemoCommand::Replace, false},
    {"-", TMemoCommand::Undo, false},
    {"Fett", TMemoCommand::Bold, true},
    {"Kursiv", TMemoCommand::Italic, true},
    {"Unterstrichen", TMemoCommand::Underline, true},
    {"Schriftart...", TMemoCommand::Font, false},
    {"Aufzählung", TMemoCommand::Bullets, true},
    {"-", TMemoCommand::Undo, false},
    {"Text laden...", TMemoCommand::Load, false},
    {"Text speichern...", TMemoCommand::Save, false},
    {"Markierten Text speichern...", TMemoCommand::SaveSelection, false},
}};

// Cut and Copy need AllowExport like the save commands, because they too take text out of the
// memo.
bool MemoCommandEnabled(TMemoCommand command, const TMemoState& s) {
  switch (command) {
    case TMemoCommand::Undo:
    case TMemoCommand::SelectAll:
    case TMemoCommand::Find:
      return true;
    case TMemoCommand::Cut: return s.Editable && s.AllowExport;
    case TMemoCommand::Copy: return s.AllowExport && !s.TextEmpty;
    case TMemoCommand::Paste:
    case TMemoCommand::Delete:
    case TMemoCommand::Replace:
    case TMemoCommand::Load:
      return s.Editable;
    case TMemoCommand::Bold:
    case TMemoCommand::Italic:
    case TMemoCommand::Underline:
    case TMemoCommand::Bullets:
      return s.Formatting && s.Editable;
    // Refused in one case only: the memo is formatted and cannot be edited. A plain memo offers it
    // even while read-only.
    case TMemoCommand::Font: return !s.Formatting || s.Editable;
    case TMemoCommand::Save: return s.AllowExport && !s.TextEmpty;
    case TMemoCommand::SaveSelection: return s.AllowExport && !s.TextEmpty && !s.SelectionEmpty;
  }
  return false;
}

namespace {

// Both ranges lie 32 below their small letters, for example 0xC4 to 0xE4. Characters outside them
// come back unchanged and so match only themselves.
char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // Latin-1 capitals (not the multiplication sign).
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

// Above ASCII, everything from 0xC0 up to 0x1FFF counts as a letter except the multiplication and
// division signs, so an umlaut does not end a word.
bool IsWordChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' ||
         (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c < 0x2000);
}

// The caller must make sure that at + what.size() stays within the text; there is no check here.
bool EqualAt(std::u16string_view text, size_t at, std::u16string_view what, bool matchCase) {
  for (size_t i = 0; i < what.size(); ++i) {
    const char16_t a = text[at + i], b = what[i];
    if (matchCase ? a != b : Fold(a) != Fold(b)) return false;
  }
  return true;
}

}  // namespace

std::optional<size_t> FindInMemo(std::u16string_view text, size_t selStart, size_t selLength,
                                 std::u16string_view what, const TMemoFindOptions& options) {
  if (what.empty() || what.size() > text.size()) return std::nullopt;
  size_t from = std::min(selStart, text.size());
  // Steps past the current match so that repeated searches advance. In "abab" with the first "ab"
  // selected the search starts at 1 and finds 2; without this it would find 0 again.
  if (selLength == what.size() && from + selLength <= text.size() && EqualAt(text, from, what, false)) ++from;
  for (size_t at = from; at + what.size() <= text.size(); ++at) {
    if (!EqualAt(text, at, what, options.MatchCase)) continue;
    if (options.WholeWord) {
      const bool startsWord = at == 0 || !IsWordChar(text[at - 1]);
      const size_t end = at + what.size();
      // The end of the text is tested first, since text[end] does not exist there. With WholeWord,
      // "an" in "Wand an" is rejected at 1 because of the "W" before it and found at 5.
      const bool endsWord = end == text.size() || !IsWordChar(text[end]);
      if (!startsWord || !endsWord) continue;
    }
    return at;
  }
  return std::nullopt;
}

TMemoFileChoice MemoFileChoice(bool formatting) {
  if (formatting) return {"*.rtf", "rtf", "Rich Text (*.rtf)|*.rtf|Text (*.txt)|*.txt|Alle Dateien (*.*)|*.*"};
  return {"*.txt", "txt", "Text (*.txt)|*.txt|Alle Dateien (*.*)|*.*"};
}

bool SavesAsRtf(std::u16string_view fileName) {
  if (fileName.size() < 4) return false;
  const std::u16string_view ext = fileName.substr(fileName.size() - 4);
  return ext[0] == u'.' && Fold(ext[1]) == u'r' && Fold(ext[2]) == u't' && Fold(ext[3]) == u'f';
}

std::u16string ScriptTextOf(std::u16string_view editorText) {
  std::u16string out;
  out.reserve(editorText.size());
  for (char16_t c : editorText) {
    // U+2029 is the paragraph separator of Unicode and is treated like LF. "a", LF, "b", LF
    // becomes "a", CR LF, "b".
    if (c == u'\n' || c == u'\u2029') out += u"\r\n";
    else out += c;
  }
  // The last line's end is not part of the text.
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, u"\r\n") == 0) out.resize(out.size() - 2);
  return out;
}

std::u16string EditorTextOf(std::u16string_view scriptText) {
  std::u16string out;
  out.reserve(scriptText.size());
  for (size_t i = 0; i < scriptText.size(); ++i) {
    const char16_t c = scriptText[i];
    if (c == u'\r') {
      out += u'\n';
      // Skips the LF of a CR LF pair, which would otherwise end a second line.
      if (i + 1 < scriptText.size() && scriptText[i + 1] == u'\n') ++i;
    } else {
      out += c;
    }
  }
  // The last line's end is no empty line of its own.
  if (!out.empty() && out.back() == u'\n') out.pop_back();
  return out;
}

}  // namespace cvd::controls
