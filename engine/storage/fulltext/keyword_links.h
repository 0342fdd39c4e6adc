// Keyword links: a table made searchable by words without a full-text index
// file. A Relation column links each record of the source table T to
// records of a keyword table K through the column's relation table L; this
// unit builds and maintains those links from the words of chosen columns
// and searches them with a condition language of its own.
//
// Data:
//   K  column 1 the keyword (String or WideString); its AutoInc value is the
//      keyword id; column 2 counts the records linked to the keyword when it
//      is a SmallInt and K has at least three columns. The ID index has the
//      direct layout when its fields are column 1 over the whole column and
//      then the AutoInc value: such keys carry whole keyword records.
//   L  rows {source: T's AutoInc value, keyword id}, both Link columns. The
//      index of logical number 2 keys the links by keyword:
//        OFFSET SIZE DESCRIPTION (little-endian)
//        0      4    link number (L's record number outside the bulk mode)
//        4      4    keyword id
//        8      4    source: the source record's AutoInc value
//        12     2    the source's category (only with a category column)
//      The source part holds the AutoInc value in every mode, never a record
//      number, so the links stay right when T's records move after deletes;
//      the search maps it to T's record number through T's sys_Inr. It is
//      what L's own key builder makes of a row (a link reference part is the
//      link value), so L deletes, rebuilds and checks these keys itself;
//      only the category comes from T and is put in by the build.
//   Bulk mode (option 4): the links are written only as keys of that index
//      and L receives no records; when K's ID index has the direct layout
//      (and option 16 is clear) a rewritten K is likewise only keys of its
//      ID index.
//
// Column lists are compiled code of the language: entries separated by
// ",": byte 185, a table handle byte and a 16-bit column number; or byte
// 254, a step count n, (n + 1) x 3 bytes of link chain that the session's
// solver follows, then the reached table's handle byte and a 16-bit column.
//
// String values that begin with "#" name a text file whose lines are
// scanned instead, but only when the caller turns ReadFileValues on, and
// only for relative names inside the database directory: anyone with the
// insert right writes such values, and they must not make the engine read
// arbitrary files. Any other "#" value is scanned as plain text.
//
// Results: 0 or more, or a negated engine error code.
// Thread-safety: one thread at a time, under the session's lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/fulltext/fulltext_scanner.h"

namespace cvd {

class TCvdAccessor;
class TCvdBitArray;
class TCvdRelation;
class TCvdServices;

namespace CvdFullText {

// Build options (bits of a Word).
inline constexpr uint16_t kKeepKeywords = 1;
inline constexpr uint16_t kKnownKeywordsOnly = 2;
inline constexpr uint16_t kBulkMode = 4;
inline constexpr uint16_t kHtmlMode = 8;
inline constexpr uint16_t kRewriteKeywordsOnly = 16;

// Search codes of the engine API.
inline constexpr int32_t kNoKeywordAutoInc = -201;
inline constexpr int32_t kNotARelationTable = -202;
inline constexpr int32_t kMissingParenthesis = -203;
inline constexpr int32_t kTextAfterCondition = -204;

inline constexpr int kLinkTableSlots = 10;

struct TKeywordLinkSettings {
  // Compiled column lists; ExcludeCode may be empty.
  std::string_view ColumnCode;
  std::string_view ExcludeCode;
  std::string WordChars;
  // A SmallInt column of T whose value is each link's category; 0 none.
  uint16_t CategoryColumn = 0;
  // 0: no limit.
  int32_t MaxFrequency = 0;
  TCvdWordList StopWords;
  uint16_t Options = 0;
  // 0: 1,000,000.
  int32_t FlushBytes = 0;
  // Called as (done, total) when set.
  std::function<void(int32_t, int32_t)> Progress;
  // "#" values name text files inside the database directory (off: they
  // are plain text). No table option carries this yet; the caller decides.
  bool ReadFileValues = false;
};

// Rebuilds all links of Table (T) in Links (L) against Dictionary (K).
// Answers the number of link rows in L afterwards (0 in bulk mode and with
// option 16), -104 when a table lock cannot be taken (no lock stays), or
// the negated error of a column list, chain or append that failed: links
// of earlier flushes then stay in L and K is not rewritten.
int32_t BuildLinks(TCvdServices& session, TCvdRelation& table, TCvdRelation& links,
                   TCvdRelation& dictionary, const TKeywordLinkSettings& settings);

// The answer of CreateLinks: the build's result and the record counts of
// K and T afterwards.
struct TCreateLinksResult {
  int32_t Result = 0;
  int32_t KeywordCount = 0;
  int32_t RecordCount = 0;
};

// Finds the Relation column RelationColumnName of Table, compiles
// ColumnText with the session's compiler and runs BuildLinks with the
// column's relation table and keyword table (the session's relations under
// the column's link handles), no category column and no exclusions.
// Result: the build's answer, or -83 for a name that is no Relation column,
// -88 when a table behind the column is not open, or the compiler's error.
TCreateLinksResult CreateLinks(TCvdServices& session, TCvdRelation& table,
                               std::string_view relationColumnName, std::u16string_view columnText,
                               TKeywordLinkSettings settings);

// Adds the links of Accessor's current record (its words in the listed
// columns), adding keywords to Dictionary as needed (unless option 2).
// 0, -104 when a lock cannot be taken, or a negated error.
int16_t IndexRecord(TCvdAccessor& accessor, TCvdRelation& dictionary, TCvdRelation& links,
                    const TKeywordLinkSettings& settings);

// The keyword id of Word in K (looked up through K's ID index without
// regard to case): a found keyword's count is raised when K has the count
// column and option 2 is clear; a missing one is appended (count 1) unless
// option 2 is set, which answers 0. A negated error on failure.
int32_t FindOrAddKeyword(TCvdRelation& dictionary, std::u16string_view word, uint16_t options);

// Marks the records of Table that match Text in Result (bit record number
// - 1, within Result's size) and answers the number of marked bits. Link
// tables are process-wide handles (0 for none). Operators: three
// characters for AND, OR and NOT (empty: ",", "+", "-"). Codes: -201 K
// without AutoInc column, -202 a link table that is not an open relation
// table, -203 a missing ")", -204 text left after the condition, -104 a
// lock; Result is then incomplete.
int32_t SearchFullText(TCvdRelation& table, TCvdRelation& dictionary, std::u16string_view text,
                       TCvdBitArray& result, uint16_t categoryMask,
                       const std::array<uint16_t, kLinkTableSlots>& linkTables,
                       std::u16string_view operators, std::string_view wordChars);

// True when K's ID index has the direct layout.
bool IsDirectIdLayout(TCvdRelation& dictionary);

// ---- the search condition, on its own for tests and fuzzing ----

// One step of a parsed condition in postfix order.
struct TConditionStep {
  enum TKind : uint8_t { kWord, kAnd, kOr, kNot };
  TKind Kind = kWord;
  std::u16string Word;  // kWord: the word, possibly with "*" and "?"
};

// Parses Text by the grammar
//   expression = term { OR term }
//   term       = factor { (AND | NOT | AND NOT) factor }
//   factor     = "(" expression ")" | word
// skipping blanks and tabs between tokens. A word is a run of word
// characters (the UTF-16 set plus WordChars, without the operator
// characters) and "*" / "?"; an empty word matches nothing. 0, -203 or
// -204. Nesting deeper than 1000 parentheses answers -203.
int32_t ParseCondition(std::u16string_view text, std::u16string_view operators,
                       std::string_view wordChars, std::vector<TConditionStep>& steps);

// Word matches Pattern without regard to case: "*" any run, "?" one
// character.
bool MatchesPattern(std::u16string_view pattern, std::u16string_view word);

// A "#" value's file name as a path inside Directory, or empty when the
// name is refused (absolute, drive, UNC or ".." names, or empty).
// "RAMTEXT" (any case) stays as it is.
std::string ResolveFileValue(std::string_view directory, std::string_view name);

}  // namespace CvdFullText

}  // namespace cvd
