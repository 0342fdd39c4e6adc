// Named definitions: the owning list, candidate keys, foreign keys and the
// comma text of their column lists.
#include "engine/foundation/schema/named_defs.h"

#include "engine/foundation/text/char_case.h"
#include "engine/foundation/text/separated_list.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// The items of a ',' separated list without quote character.
std::vector<std::string> SplitCommaList(std::string_view list) {
  std::vector<std::string> items;
  int pos = 1;
  std::string item;
  while (NextListItemAnsi(list, ',', '\0', pos, item)) items.push_back(item);
  return items;
}

// Removes one "$" at most. The result is a view into the argument, so the argument's text must
// outlive it.
std::string_view WithoutDollar(std::string_view column) {
  if (!column.empty() && column.front() == '$') column.remove_prefix(1);
  return column;
}

// Turns "$Id" and "Name" into "Id,Name". Names are joined without quotes, so a name holding a
// comma cannot be told apart in the result; use the comma text functions where the list must be
// read back.
std::u16string JoinWithoutDollar(const std::vector<std::string>& columns) {
  std::string joined;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) joined += ',';
    joined += WithoutDollar(columns[i]);
  }
  return os::AnsiToWide(joined);
}

bool NeedsQuotes(std::string_view item) {
  for (char c : item) {
    // The cast matters where char is signed: umlauts would otherwise be negative and count as
    // control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',') return true;
  }
  return false;
}

}  // namespace

// ===== Comma text =====

std::string FormatCommaText(const std::vector<std::string>& items) {
  // A list with one empty item needs its own text, since plain empty text is what an empty list
  // gives. ParseCommaText reads the two quotes back as one empty item.
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ',';
    if (!NeedsQuotes(items[i])) {
      text += items[i];
      continue;
    }
    text += '"';
    for (char c : items[i]) {
      // A quote inside a quoted item is doubled, so A"B is written as "A""B" and the parser can
      // tell it from the closing quote.
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

// Reads the text in one pass, with each round of the main loop taking one item and the comma after
// it. For example, A, "B,C", D E gives the three items A, then B,C, then D E. Blanks before an
// item are skipped, and an empty text gives an empty list.
std::vector<std::string> ParseCommaText(std::string_view text) {
  std::vector<std::string> items;
  auto isSpace = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
  std::size_t pos = 0;
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  while (pos < text.size()) {
    std::string item;
    if (text[pos] == '"') {
      ++pos;
      // Collects the quoted part. If the closing quote is missing, the item runs to the end of the
      // text.
      while (pos < text.size()) {
        if (text[pos] == '"') {
          // The doubled quote must be tested before the closing one, or the item would end at its
          // first inner quote.
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            item += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        item += text[pos++];
      }
      // Anything between the closing quote and the separator belongs to it.
      while (pos < text.size() && text[pos] != ',') item += text[pos++];
      while (!item.empty() && isSpace(item.back())) item.pop_back();
    } else {
      // Blanks inside an item stay: a column name may hold one.
      std::size_t stop = text.find(',', pos);
      if (stop == text.npos) stop = text.size();
      std::size_t end = stop;
      while (end > pos && isSpace(text[end - 1])) --end;
      item.assign(text.substr(pos, end - pos));
      pos = stop;
    }
    items.push_back(std::move(item));
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      // A comma as the last character announces one more, empty item that the loop would not
      // reach: "A," gives "A" and an empty item, matching what FormatCommaText writes for that
      // list.
      if (pos == text.size()) items.emplace_back();
      while (pos < text.size() && isSpace(text[pos])) ++pos;
    }
  }
  return items;
}

// ===== TCvdNamedDefs =====

int TCvdNamedDefs::IndexOf(std::string_view name) const {
  // Ignores case and returns the first match, so of two definitions with the same name only the
  // earlier one is found. Empty slots in the list are skipped.
  std::string wanted = UpperCased(name);
  for (int i = 0; i < Count(); ++i) {
    TCvdNamedDef* def = Items(i);
    if (def != nullptr && UpperCased(def->Name()) == wanted) return i;
  }
  return -1;
}

// Removes at most one definition, the first that IndexOf finds; an unknown name changes nothing.
void TCvdNamedDefs::Remove(std::string_view name) {
  int index = IndexOf(name);
  if (index >= 0) Delete(index);
}

// ===== TCvdCandidateKeyDef =====

TCvdCandidateKeyDef::TCvdCandidateKeyDef(std::string name, std::string_view columnsText,
                                         bool primary)
    : TCvdNamedDef(std::move(name)), primary_(primary) {
  // Accepts a column as Id, $Id or ${Id} and stores the bare Id in each case: for ${Id} the "$"
  // goes first, then the "{", then the last character, which is taken to be the "}".
  for (const std::string& item : SplitCommaList(columnsText)) {
    std::string_view column = WithoutDollar(item);
    if (!column.empty() && column.front() == '{') {
      column.remove_prefix(1);
      // A lone "{" leaves an empty view at this point, and remove_suffix on an empty view is
      // undefined.
      if (!column.empty()) column.remove_suffix(1);
    }
    columns_.emplace_back(column);
  }
}

// Converts the text to 8-bit and leaves the parsing to the constructor, so both ways of creating a
// key follow the same rules.
std::unique_ptr<TCvdCandidateKeyDef> TCvdCandidateKeyDef::CreateW(std::string name,
                                                                  std::u16string_view columnsText,
                                                                  bool primary) {
  return std::make_unique<TCvdCandidateKeyDef>(std::move(name), os::WideToAnsi(columnsText),
                                               primary);
}

std::u16string TCvdCandidateKeyDef::ColumnNames() const { return JoinWithoutDollar(columns_); }

// Gives the braced form, such as ${Id},${Name}, which the constructor can read back into the same
// columns.
std::string TCvdCandidateKeyDef::ColumnReferences() const {
  std::string text;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) text += ',';
    text += "${" + columns_[i] + "}";
  }
  return text;
}

std::unique_ptr<TCvdNamedDef> TCvdCandidateKeyDef::Clone() const {
  // The columns are copied as a list: a round trip through their comma text
  // would keep the quotes of names with blanks or commas.
  auto copy = std::make_unique<TCvdCandidateKeyDef>(Name(), std::string_view(), primary_);
  copy->columns_ = columns_;
  return copy;
}

// ===== TCvdEngineForeignKeyDef =====

TCvdEngineForeignKeyDef::TCvdEngineForeignKeyDef(std::string name, std::string_view columns,
                                                 std::string referencedTable,
                                                 std::string_view referencedColumns,
                                                 std::uint8_t onUpdate, std::uint8_t onDelete)
    : TCvdNamedDef(std::move(name)),
      columns_(ParseCommaText(columns)),
      referencedTable_(std::move(referencedTable)),
      referencedColumns_(ParseCommaText(referencedColumns)),
      onUpdate_(onUpdate),
      onDelete_(onDelete) {}

// Takes plain names and stores them with a "$" in front, whereas the constructor stores its items
// as given. The constructor gets empty texts here, so both lists start out empty.
std::unique_ptr<TCvdEngineForeignKeyDef> TCvdEngineForeignKeyDef::CreateFromNames(
    std::string name, std::string_view columns, std::string referencedTable,
    std::string_view referencedColumns, std::uint8_t onUpdate, std::uint8_t onDelete) {
  auto def = std::make_unique<TCvdEngineForeignKeyDef>(std::move(name), std::string_view(),
                                                       std::move(referencedTable),
                                                       std::string_view(), onUpdate, onDelete);
  // The "$" is added after parsing because it belongs to the item, not to the text: "A B",C
  // becomes $A B and $C, while a "$" before the opening quote would stop the parser from seeing a
  // quoted item.
  for (const std::string& column : ParseCommaText(columns)) def->columns_.push_back("$" + column);
  for (const std::string& column : ParseCommaText(referencedColumns))
    def->referencedColumns_.push_back("$" + column);
  return def;
}

// Drops the "$" for display; the comma text functions below keep it, so their result can go back
// into the constructor.
std::u16string TCvdEngineForeignKeyDef::ColumnNames() const { return JoinWithoutDollar(columns_); }
std::u16string TCvdEngineForeignKeyDef::ReferencedColumnNames() const {
  return JoinWithoutDollar(referencedColumns_);
}
std::string TCvdEngineForeignKeyDef::ColumnsCommaText() const { return FormatCommaText(columns_); }
std::string TCvdEngineForeignKeyDef::ReferencedColumnsCommaText() const {
  return FormatCommaText(referencedColumns_);
}

// Starts with empty column lists and then copies the stored ones directly, so each item, with or
// without its "$", arrives unchanged without being formatted and parsed again.
std::unique_ptr<TCvdNamedDef> TCvdEngineForeignKeyDef::Clone() const {
  auto copy = std::make_unique<TCvdEngineForeignKeyDef>(
      Name(), std::string_view(), referencedTable_, std::string_view(), onUpdate_, onDelete_);
  copy->columns_ = columns_;
  copy->referencedColumns_ = referencedColumns_;
  return copy;
}

}  // namespace cvd
