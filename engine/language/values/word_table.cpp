// The built-in word table: its rows, sorted once on first use, and the
// lookups by name, by identity and by group.
#include "engine/language/values/word_table.h"

#include <algorithm>
#include <array>

#include "engine/foundation/base/precondition.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/values/word_rows.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// FindResWord takes kResWordCount as its upper bound and ResWord checks against it, so a row added
// to the data without raising the constant must stop the build.
static_assert(std::size(kWordRows) == kResWordCount);

// The lambda runs once, on the first call, and the language makes that initialisation thread-safe.
// The vector is never changed afterwards, so references handed out by ResWord and ResWordText stay
// valid.
const std::vector<TCvdResWord>& Table() {
  static const std::vector<TCvdResWord> table = [] {
    std::vector<TCvdResWord> words;
    words.reserve(std::size(kWordRows));
    for (const TCvdWordRow& row : kWordRows) {
      words.push_back({os::Utf8ToAnsi(row.Name), row.Code, row.Group, row.Form, row.Kind,
                       os::Utf8ToAnsi(row.Parameters), row.Required, os::Utf8ToAnsi(row.Result),
                       os::Utf8ToAnsi(row.Help)});
    }
    // Sorting follows the conversion, so the order is that of the Windows-1252 names FindResWord
    // compares. Names that compare equal keep their order from the data file, which keeps the
    // numbering reproducible.
    std::stable_sort(words.begin(), words.end(), [](const TCvdResWord& a, const TCvdResWord& b) {
      return CompareShortText(a.Name, b.Name) < 0;
    });
    return words;
  }();
  return table;
}

// Indexed by column type code plus 1, because the codes start at -1: "NULL" (-1) sits at 0 and
// "Guid" (21) at 22.
constexpr std::array<std::string_view, 23> kColumnTypeNames = {
    "NULL",    "Char",    "string",    "SmallInt",   "Float",    "Byte",     "Boolean", "Date",
    "Memo",    "Enum",    "RecordId",  "Link",       "Blob",     "Relation", "Time",    "<Direct>",
    "<HLine>", "LongInt", "TimeStamp", "WideString", "WideMemo", "HugeInt",  "Guid"};

}  // namespace

const TCvdResWord& ResWord(int number) {
  Precondition(number >= 1 && number <= kResWordCount, "Invalid word number");
  return Table()[static_cast<size_t>(number - 1)];
}

// Both bounds are 1-based word numbers. The first probe is (1 + 297) / 2 = 149, the next 74 or
// 223, and a search ends after at most 9 comparisons. On a miss group and code keep the caller's
// values, while comparisons is still written.
bool FindResWord(std::string_view name, uint8_t& group, uint8_t& code, int* comparisons) {
  const auto& table = Table();
  int low = 1, high = kResWordCount, count = 0;
  bool found = false;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const int c = CompareShortText(name, table[static_cast<size_t>(middle - 1)].Name);
    ++count;
    if (c == 0) {
      group = table[static_cast<size_t>(middle - 1)].Group;
      code = table[static_cast<size_t>(middle - 1)].Code;
      found = true;
      break;
    }
    if (c < 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  if (comparisons) *comparisons = count;
  return found;
}

// Scans from the front because the table is ordered by name, not by identity; this also makes the
// first record win when several names share a group and code.
int IndexOfResWord(uint8_t code, uint8_t group) {
  const auto& table = Table();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].Code == code && table[i].Group == group) return static_cast<int>(i + 1);
  }
  return -1;
}

std::string ResWordName(uint8_t code, uint8_t group) {
  const int number = IndexOfResWord(code, group);
  // The -1 of a failed lookup must not reach ResWord, whose precondition demands at least 1.
  return number < 0 ? std::string() : ResWord(number).Name;
}

int ResWordCount() { return kResWordCount; }
const std::string& ResWordText(int number) { return ResWord(number).Name; }
int16_t ResWordKind(int number) { return ResWord(number).Kind; }
const std::string& ResWordHelp(int number) { return ResWord(number).Help; }

std::string ResWordSignature(int number) {
  const TCvdResWord& word = ResWord(number);
  if (word.Parameters.empty() && word.ResultType.empty()) {
    // Converted like the table's own texts, so that every signature returned is in Windows-1252.
    return os::Utf8ToAnsi("*Weder Parameter noch Rückgabewert*");
  }
  std::string text;
  if (!word.Parameters.empty()) text = "(" + word.Parameters + ")";
  // Appended rather than assigned, so either half may be missing: "a, b" with "Float" gives "(a,
  // b): Float", and a result type alone gives ": Float".
  if (!word.ResultType.empty()) text += ": " + word.ResultType;
  return text;
}

int CountSignatureParams(int number) {
  const std::string& parameters = ResWord(number).Parameters;
  if (parameters.empty()) return 0;
  // Separators lie between parameters, hence the 1 added: "a, b; c" has one comma and one
  // semicolon, which makes 3.
  return static_cast<int>(std::count(parameters.begin(), parameters.end(), ',') +
                          std::count(parameters.begin(), parameters.end(), ';') + 1);
}

// For the parameter text "a, b" a stored 1 answers 1, while a stored 0 answers 2, the full count.
int MinParamCount(int number) {
  const int16_t required = ResWord(number).RequiredParams;
  return required != 0 ? required : CountSignatureParams(number);
}

int ResWordCountOfGroup(uint8_t group) {
  const auto& table = Table();
  return static_cast<int>(std::count_if(
      table.begin(), table.end(), [group](const TCvdResWord& w) { return w.Group == group; }));
}

bool NthResWordOfGroup(uint8_t group, int n, int& number, uint16_t& form) {
  const auto& table = Table();
  for (size_t i = 0; i < table.size(); ++i) {
    // The group test comes first, so n counts down only on records of the group: with n = 2 the
    // second one brings it to 0. When nothing matches, number and form stay untouched.
    if (table[i].Group == group && --n == 0) {
      number = static_cast<int>(i + 1);
      form = table[i].Form;
      return true;
    }
  }
  return false;
}

TCvdResWords CopyResWords() { return Table(); }

std::string_view ColumnTypeName(int columnType) {
  if (columnType < -1 || columnType > 21) return {};
  return kColumnTypeNames[static_cast<size_t>(columnType + 1)];
}

}  // namespace cvd
