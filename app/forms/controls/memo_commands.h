// The memo's logic without widgets: its context menu as a table with the
// rule that enables each command, the search its find and replace dialogs
// run, the file dialogs' choices and the script text's line form.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cvd::controls {

enum class TMemoCommand {
  Undo, Cut, Copy, Paste, Delete, SelectAll, Find, Replace,
  Bold, Italic, Underline, Font, Bullets, Load, Save, SaveSelection,
};

// What the enable rules look at.
struct TMemoState {
  bool Editable = true;     // no data source, or it edits itself, or it is editing
  bool AllowExport = true;
  bool Formatting = false;
  bool TextEmpty = true;
  bool SelectionEmpty = true;
};

struct TMemoMenuItem {
  const char* Caption;  // "-" for a separator
  TMemoCommand Command;
  bool Checkable;       // ticked from the selection's format
};

// The context menu, in its order.
extern const std::array<TMemoMenuItem, 19> kMemoMenu;

bool MemoCommandEnabled(TMemoCommand command, const TMemoState& state);

struct TMemoFindOptions {
  bool MatchCase = false;
  bool WholeWord = false;
};

// The next match of What in Text from the selection on (one character
// later when the selection already is What, regardless of case) to the end;
// its start, or nothing.
std::optional<size_t> FindInMemo(std::u16string_view text, size_t selStart, size_t selLength,
                                 std::u16string_view what, const TMemoFindOptions& options);

// The file dialog's choices for loading and saving.
struct TMemoFileChoice {
  const char* FileName;
  const char* DefaultExt;
  const char* Filter;
};
TMemoFileChoice MemoFileChoice(bool formatting);

// Whether a file of that name is saved formatted (".rtf" in any case).
bool SavesAsRtf(std::u16string_view fileName);

// Lines as the script sees them: joined by CR LF, no CR LF at the end.
// Editor text uses LF between paragraphs.
std::u16string ScriptTextOf(std::u16string_view editorText);
// A script's text for the editor: CR LF, CR and LF each end a line.
std::u16string EditorTextOf(std::u16string_view scriptText);

}  // namespace cvd::controls
