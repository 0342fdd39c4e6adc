// TMaskEngine: the mask parser, then the edit operations, then the text
// forms.
#include "platform/ui/widgets/mask_engine.h"

#include <algorithm>

namespace cvd::ui {

// ---------------------------------------------------------------------------
// Windows-1252 letters

bool IsCp1252Letter(char ch) {
  // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
  // numbers.
  const auto c = static_cast<uint8_t>(ch);
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  if (c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9A || c == 0x9C || c == 0x9E || c == 0x9F) return true;
  // 0xD7 and 0xF7 are the multiplication and division signs, the only non-letters from 0xC0 up.
  return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

char Cp1252Upper(char ch) {
  const auto c = static_cast<uint8_t>(ch);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  // Accented pairs lie 32 apart, as in ASCII: 0xE9 (é) becomes 0xC9 (É). The few letters below
  // 0xA0 lie 16 apart, and ÿ (0xFF) pairs with 0x9F.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char>(c - 32);
  if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<char>(c - 16);
  if (c == 0xFF) return static_cast<char>(0x9F);
  return ch;  // ß has no single upper-case letter in the code page
}

char Cp1252Lower(char ch) {
  const auto c = static_cast<uint8_t>(ch);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  // The range stops at 0xDE because 0xDF is ß, already lower case; adding 32 would turn it into ÿ.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char>(c + 32);
  if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<char>(c + 16);
  if (c == 0x9F) return static_cast<char>(0xFF);
  return ch;
}

namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// The mask body and its tail fields, split at unescaped semicolons.
std::vector<std::string_view> SplitFields(std::string_view mask) {
  // The fields are views into the mask, and there is at least one even for an empty mask, so the
  // constructor may read fields[0] and compute offsets from the data pointers.
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == '\\') {
      // Steps over the escaped character, so "\;" stays within its field.
      ++i;
    } else if (mask[i] == ';') {
      fields.push_back(mask.substr(start, i - start));
      start = i + 1;
    }
  }
  fields.push_back(mask.substr(start));
  return fields;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsing

TMaskEngine::TMaskEngine(std::string_view mask, TMaskLocale locale) {
  const std::vector<std::string_view> fields = SplitFields(mask);
  // The tail is the last two fields: a body with more semicolons keeps the
  // extra ones as literals, as the platform reads only the last two.
  std::string_view body = fields[0];
  if (fields.size() >= 3) {
    // Cuts the body just before the semicolon that opens the tail. For "00;00;0;_" the
    // next-to-last field starts at offset 6, so the body is the first 5 characters, "00;00", and
    // its semicolon becomes a literal.
    body = mask.substr(0, static_cast<size_t>(fields[fields.size() - 2].data() - mask.data()) - 1);
    // Only an exact "0" drops the literals from the stored text; an empty field keeps them.
    save_literals_ = !(fields[fields.size() - 2] == "0");
    if (!fields.back().empty()) blank_ = fields.back()[0];
  } else if (fields.size() == 2) {
    body = fields[0];
    save_literals_ = !(fields[1] == "0");
  }
  // The case in force is copied into each position as it is made, so a directive affects only what
  // follows it: ">LL<>l" gives two upper-case letters, then one as typed. Directives use continue,
  // which skips the push_back and so takes up no position.
  TMaskCase current = TMaskCase::AsTyped;
  for (size_t i = 0; i < body.size(); ++i) {
    const char ch = body[i];
    TMaskPosition pos;
    pos.Case = current;
    switch (ch) {
      case '\\':
        if (i + 1 >= body.size()) continue;  // a lone escape at the end escapes nothing
        pos.Literal = body[++i];
        break;
      case '>':
        current = TMaskCase::Upper;
        continue;
      case '<':
        if (i + 1 < body.size() && body[i + 1] == '>') {
          current = TMaskCase::AsTyped;
          ++i;
        } else {
          current = TMaskCase::Lower;
        }
        continue;
      case '!':
        fill_from_right_ = true;
        continue;
      case '0': pos.Kind = TMaskCharKind::Digit; pos.Required = true; break;
      case '9': pos.Kind = TMaskCharKind::Digit; break;
      case '#': pos.Kind = TMaskCharKind::DigitOrSign; break;
      case 'L': pos.Kind = TMaskCharKind::Letter; pos.Required = true; break;
      case 'l': pos.Kind = TMaskCharKind::Letter; break;
      case 'A': pos.Kind = TMaskCharKind::AlphaNumeric; pos.Required = true; break;
      case 'a': pos.Kind = TMaskCharKind::AlphaNumeric; break;
      case 'C': pos.Kind = TMaskCharKind::Any; pos.Required = true; break;
      case 'c': pos.Kind = TMaskCharKind::Any; break;
      case ':': pos.Literal = locale.TimeSeparator; break;
      case '/': pos.Literal = locale.DateSeparator; break;
      default: pos.Literal = ch; break;
    }
    positions_.push_back(pos);
  }
}

std::string TMaskEngine::EmptyEditText() const {
  std::string text;
  text.reserve(positions_.size());
  for (const TMaskPosition& pos : positions_) {
    text += pos.Kind == TMaskCharKind::Literal ? pos.Literal : blank_;
  }
  return text;
}

bool TMaskEngine::Accepts(size_t index, char ch, char* stored) const {
  // The blank marks an unfilled position and so can never be input. Space is refused here too;
  // Type and Conform give it its meaning of clearing an optional position before they ask.
  if (index >= positions_.size() || ch == blank_ || ch == ' ' || ch == '\0') return false;
  const TMaskPosition& pos = positions_[index];
  bool ok = false;
  switch (pos.Kind) {
    case TMaskCharKind::Literal: return false;
    case TMaskCharKind::Digit: ok = IsDigit(ch); break;
    case TMaskCharKind::DigitOrSign: ok = IsDigit(ch) || ch == '+' || ch == '-'; break;
    case TMaskCharKind::Letter: ok = IsCp1252Letter(ch); break;
    case TMaskCharKind::AlphaNumeric: ok = IsCp1252Letter(ch) || IsDigit(ch); break;
    case TMaskCharKind::Any: ok = true; break;
  }
  if (!ok) return false;
  char cased = ch;
  if (pos.Case == TMaskCase::Upper) cased = Cp1252Upper(ch);
  if (pos.Case == TMaskCase::Lower) cased = Cp1252Lower(ch);
  // A case change must not turn the character into the blank.
  if (cased == blank_) return false;
  if (stored != nullptr) *stored = cased;
  return true;
}

// ---------------------------------------------------------------------------
// Editing

std::optional<size_t> TMaskEngine::NextInput(size_t from) const {
  for (size_t i = from; i < positions_.size(); ++i) {
    if (positions_[i].Kind != TMaskCharKind::Literal) return i;
  }
  return std::nullopt;
}

// Returns nothing when the character is refused, leaving the caller's state as it was. The text
// must hold one character per position, because it is written by position index.
std::optional<TMaskEditState> TMaskEngine::Type(const TMaskEditState& edit, char ch) const {
  TMaskEditState next = edit;
  if (next.Cursor > positions_.size()) next.Cursor = positions_.size();
  // Typing the literal under the cursor only steps over it: in "12-__" at cursor 2, '-' moves to
  // 3. A digit there goes to the next input position instead, giving "12-3_" for 3.
  if (next.Cursor < positions_.size() && positions_[next.Cursor].Kind == TMaskCharKind::Literal &&
      positions_[next.Cursor].Literal == ch) {
    ++next.Cursor;
    return next;
  }
  const std::optional<size_t> target = NextInput(next.Cursor);
  if (!target) return std::nullopt;
  char stored = 0;
  if (ch == ' ' && !positions_[*target].Required) {
    stored = blank_;
  } else if (!Accepts(*target, ch, &stored)) {
    return std::nullopt;
  }
  next.Text[*target] = stored;
  // Literals after the filled position are passed at once, so the cursor rests on the next input
  // position, or at the end of the mask if none is left.
  next.Cursor = *target + 1;
  while (next.Cursor < positions_.size() && positions_[next.Cursor].Kind == TMaskCharKind::Literal) ++next.Cursor;
  return next;
}

TMaskEditState TMaskEngine::Backspace(const TMaskEditState& edit) const {
  TMaskEditState next = edit;
  size_t i = std::min(next.Cursor, positions_.size());
  // Walks left over literals to the nearest input position: in "12-34" from cursor 3 it blanks the
  // 2, giving "1_-34" and cursor 1. With no input position to the left the state comes back
  // unchanged.
  while (i > 0) {
    --i;
    if (positions_[i].Kind != TMaskCharKind::Literal) {
      next.Text[i] = blank_;
      next.Cursor = i;
      return next;
    }
  }
  return next;
}

TMaskEditState TMaskEngine::Delete(const TMaskEditState& edit, size_t count) const {
  TMaskEditState next = edit;
  // The count covers literals as well, matching a selection's length, though they are kept.
  // Nothing moves left to fill the gap, since each character belongs to its position.
  for (size_t i = next.Cursor; i < positions_.size() && i - next.Cursor < count; ++i) {
    if (positions_[i].Kind != TMaskCharKind::Literal) next.Text[i] = blank_;
  }
  return next;
}

// ---------------------------------------------------------------------------
// Text forms

std::string TMaskEngine::TextWithLiterals(std::string_view edit) const {
  std::string text;
  for (size_t i = 0; i < positions_.size() && i < edit.size(); ++i) {
    const bool input = positions_[i].Kind != TMaskCharKind::Literal;
    // Only input positions are translated, so a literal that happens to equal the blank is kept.
    // With blank '_', "12-_4" is stored as "12- 4", or as "12 4" without literals; the spaces hold
    // the places for EditTextOf.
    text += input && edit[i] == blank_ ? ' ' : edit[i];
  }
  return text;
}

std::string TMaskEngine::TextWithoutLiterals(std::string_view edit) const {
  std::string text;
  for (size_t i = 0; i < positions_.size() && i < edit.size(); ++i) {
    if (positions_[i].Kind == TMaskCharKind::Literal) continue;
    text += edit[i] == blank_ ? ' ' : edit[i];
  }
  return text;
}

std::string TMaskEngine::Text(std::string_view edit) const {
  if (Empty()) return std::string(edit);
  return save_literals_ ? TextWithLiterals(edit) : TextWithoutLiterals(edit);
}

std::string TMaskEngine::EditTextOf(std::string_view value) const {
  if (Empty()) return std::string(value);
  std::string edit = EmptyEditText();
  if (save_literals_) {
    size_t v = 0;
    for (size_t i = 0; i < positions_.size() && v < value.size(); ++i) {
      if (positions_[i].Kind == TMaskCharKind::Literal) {
        // A literal is consumed only if the value has it, so both "12-34" and "1234" fill the mask
        // "00-00".
        if (value[v] == positions_[i].Literal) ++v;
        continue;
      }
      char stored = 0;
      // A refused character still uses up its position, so later ones keep their places: "1x-34"
      // becomes "1_-34". Stored spaces turn back into blanks the same way.
      if (Accepts(i, value[v], &stored)) edit[i] = stored;
      ++v;
    }
    return edit;
  }
  std::vector<size_t> inputs;
  for (size_t i = 0; i < positions_.size(); ++i) {
    if (positions_[i].Kind != TMaskCharKind::Literal) inputs.push_back(i);
  }
  // Shorter than the positions: with '!' the value ends at the last one.
  const size_t skip = fill_from_right_ && value.size() < inputs.size() ? inputs.size() - value.size() : 0;
  // For the mask "!9999;0;_" the value "12" has skip 2 and gives "__12"; without '!' it gives
  // "12__". Characters beyond the last input position are dropped.
  for (size_t k = skip, v = 0; k < inputs.size() && v < value.size(); ++k, ++v) {
    char stored = 0;
    if (Accepts(inputs[k], value[v], &stored)) edit[inputs[k]] = stored;
  }
  return edit;
}

std::string TMaskEngine::Conform(std::string_view typed) const {
  // A text that already fits is returned untouched, which lets the validator leave the field
  // alone.
  if (Empty() || IsConsistent(typed)) return std::string(typed);
  std::string edit = EmptyEditText();
  size_t v = 0;
  for (size_t i = 0; i < positions_.size() && v < typed.size(); ++i) {
    if (positions_[i].Kind == TMaskCharKind::Literal) {
      if (typed[v] == positions_[i].Literal) ++v;
      continue;
    }
    // Unlike EditTextOf, this passes over refused characters until one fits: with "00-00;1;_",
    // "ab12" becomes "12-__". A blank, or a space at an optional position, ends the search and
    // leaves the position empty.
    while (v < typed.size()) {
      const char ch = typed[v++];
      if (ch == blank_ || (ch == ' ' && !positions_[i].Required)) break;  // left empty
      char stored = 0;
      if (Accepts(i, ch, &stored)) {
        edit[i] = stored;
        break;
      }
    }
  }
  return edit;
}

int TMaskEngine::FirstMissing(std::string_view edit) const {
  for (size_t i = 0; i < positions_.size(); ++i) {
    if (!positions_[i].Required) continue;
    // A text shorter than the mask counts as blank from its end on. The result is the index of the
    // first required position without input, or -1 if there is none.
    if (i >= edit.size() || edit[i] == blank_) return static_cast<int>(i);
  }
  return -1;
}

bool TMaskEngine::IsConsistent(std::string_view edit) const {
  if (Empty()) return true;  // an unmasked field takes any text
  if (edit.size() != positions_.size()) return false;
  for (size_t i = 0; i < positions_.size(); ++i) {
    const TMaskPosition& pos = positions_[i];
    if (pos.Kind == TMaskCharKind::Literal) {
      if (edit[i] != pos.Literal) return false;
      continue;
    }
    if (edit[i] == blank_) continue;
    char stored = 0;
    // Comparing with the stored form also rejects the wrong case: 'a' at an upper-case letter
    // position is accepted as 'A', so the text is not consistent and Conform rewrites it.
    if (!Accepts(i, edit[i], &stored) || stored != edit[i]) return false;
  }
  return true;
}

}  // namespace cvd::ui
