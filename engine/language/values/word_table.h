// The built-in word table: every operator, keyword and built-in routine of
// the language with its byte-code identity (group byte and code byte), its
// parameter text, result type and help text; and the names of the column
// types. Static data; nothing here keeps state.
//
// The 297 records are sorted by CompareShortText (case-insensitive, accents
// folded) and numbered 1..297 in that order. A group/code pair may carry
// several names; lookups by identity answer the first record in table order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvd {

// kind: 1 function without effects, 3 routine with effects or command,
// 2 operator, 0 not classified. Form: 2 primary name, 1 alias.
struct TCvdResWord {
  std::string Name;  // Windows-1252, at most 15 characters
  uint8_t Code = 0;
  uint8_t Group = 0;
  uint16_t Form = 0;
  int16_t Kind = 0;
  std::string Parameters;
  int16_t RequiredParams = 0;  // 0: every parameter of the text is required
  std::string ResultType;
  std::string Help;  // one German sentence (Windows-1252)
};
using TCvdResWords = std::vector<TCvdResWord>;

inline constexpr int kResWordCount = 297;

// Binary search by name (CompareShortText). Comparisons, when given,
// receives the number of name comparisons made.
bool FindResWord(std::string_view name, uint8_t& group, uint8_t& code, int* comparisons = nullptr);
// The number (1..297) of the first record with that identity, or -1.
int IndexOfResWord(uint8_t code, uint8_t group);
// The name of the first record with that identity; empty when none.
std::string ResWordName(uint8_t code, uint8_t group);
int ResWordCount();
// REQUIRES for the routines by Number: 1 <= Number <= 297.
const std::string& ResWordText(int number);
int16_t ResWordKind(int number);
const std::string& ResWordHelp(int number);
// "(" parameters ")", then ": " result type; "*Weder Parameter noch
// Rückgabewert*" when the word has neither.
std::string ResWordSignature(int number);
// 0 for an empty parameter text, else the count of ',' and ';' plus 1.
int CountSignatureParams(int number);
// The required count when it is not 0, else CountSignatureParams.
int MinParamCount(int number);
int ResWordCountOfGroup(uint8_t group);
// The N-th (1-based) record of the group in table order: its number and
// form; false when the group has fewer.
bool NthResWordOfGroup(uint8_t group, int n, int& number, uint16_t& form);
TCvdResWords CopyResWords();
// The record itself. REQUIRES: 1 <= Number <= 297.
const TCvdResWord& ResWord(int number);

// The names of the column type codes -1..21: "NULL", "Char", ... "Guid";
// empty outside.
std::string_view ColumnTypeName(int columnType);

}  // namespace cvd
