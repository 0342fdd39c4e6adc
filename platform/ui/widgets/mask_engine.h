// The platform's edit masks, without Qt: parsing the mask text, typing and
// deleting in the edit text, and the text a masked field stores.
//
// Mask syntax (one character a position unless noted):
//   0 digit, required          9 digit, optional
//   # digit or sign, optional  L letter, required      l letter, optional
//   A letter or digit, req.    a letter or digit, opt.
//   C any character, required  c any character, optional
//   > upper case from here     < lower case from here  <> case as typed
//   \ the next character is a literal
//   ! optional positions left blank are filled from the right (text given
//     without literals is right-aligned)
//   : the locale's time separator   / the locale's date separator
//   anything else is a literal.
// Tail: ";S;B" after the mask (unescaped semicolons): S = 0 stores the text
// without the literals, anything else (or no tail) with them; B is the
// blank character shown in empty positions ('_' when absent).
//
// Edit text: one character per position; a literal position holds its
// literal, an input position the blank character or a character its kind
// accepts (already in the position's case). IsConsistent checks exactly
// this, and every operation here keeps it (the fuzz target edit_mask checks
// that promise on arbitrary masks and keystrokes).
//
// Characters are bytes of the system code page (Windows-1252): its accented
// letters are letters, and > and < change their case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvd::ui {

struct TMaskLocale {
  char DateSeparator = '.';
  char TimeSeparator = ':';
};

enum class TMaskCharKind : uint8_t { Literal, Digit, DigitOrSign, Letter, AlphaNumeric, Any };
enum class TMaskCase : uint8_t { AsTyped, Upper, Lower };

struct TMaskPosition {
  TMaskCharKind Kind = TMaskCharKind::Literal;
  bool Required = false;
  TMaskCase Case = TMaskCase::AsTyped;
  char Literal = 0;
};

// An edit text with its cursor (the position the next typed character goes).
struct TMaskEditState {
  std::string Text;
  size_t Cursor = 0;
};

class TMaskEngine {
 public:
  // Any text is a mask: characters without a meaning are literals.
  explicit TMaskEngine(std::string_view mask = {}, TMaskLocale locale = {});

  // No positions: the field is not masked and its text passes unchanged.
  bool Empty() const { return positions_.empty(); }
  size_t Length() const { return positions_.size(); }
  bool SaveLiterals() const { return save_literals_; }
  char Blank() const { return blank_; }
  const std::vector<TMaskPosition>& Positions() const { return positions_; }

  // The edit text of an empty field: literals and blanks.
  std::string EmptyEditText() const;
  // Whether position Pos takes Ch; Stored gets it in the position's case.
  // A space or the blank character is taken by no position (a space typed
  // into an optional position clears it, see Type).
  bool Accepts(size_t pos, char ch, char* stored) const;

  // Typing Ch at the cursor (overwriting): a literal typed where the cursor
  // stands on it steps over it; otherwise the next input position at or
  // after the cursor takes Ch, and the cursor moves past it and past the
  // literals that follow. Nothing (refused) when no position takes Ch.
  std::optional<TMaskEditState> Type(const TMaskEditState& edit, char ch) const;
  // Clears the input position before the cursor and moves the cursor there.
  TMaskEditState Backspace(const TMaskEditState& edit) const;
  // Clears the input positions of [Cursor, Cursor + Count).
  TMaskEditState Delete(const TMaskEditState& edit, size_t count) const;

  // The stored text: with or without the literals (SaveLiterals); empty
  // input positions are spaces.
  std::string Text(std::string_view edit) const;
  std::string TextWithLiterals(std::string_view edit) const;
  std::string TextWithoutLiterals(std::string_view edit) const;
  // The edit text of a stored text (the form SaveLiterals says it has);
  // without a mask, the text itself.
  std::string EditTextOf(std::string_view value) const;
  // Any text made into a consistent edit text: literals where they belong,
  // each input position the next character of Typed that it takes
  // (characters no position takes are dropped). A consistent edit text comes
  // back unchanged.
  std::string Conform(std::string_view typed) const;

  // All required positions filled.
  bool IsComplete(std::string_view edit) const { return FirstMissing(edit) < 0; }
  // The first required position left blank, or -1.
  int FirstMissing(std::string_view edit) const;
  // Any text is consistent without a mask.
  bool IsConsistent(std::string_view edit) const;

 private:
  std::optional<size_t> NextInput(size_t from) const;

  std::vector<TMaskPosition> positions_;
  bool save_literals_ = true;
  char blank_ = '_';
  bool fill_from_right_ = false;
};

// Windows-1252 letters and their case.
bool IsCp1252Letter(char ch);
char Cp1252Upper(char ch);
char Cp1252Lower(char ch);

}  // namespace cvd::ui
