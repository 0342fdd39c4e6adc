// The print statement: a byte string of items that a job's print line
// compiles to, executed onto a TCvdPrintOut. Values come from the engine
// language through TPrintEvaluator (expressions, columns, linked columns,
// the format suffix's numbers, the records of a sub-list), so that this
// layer stays below the interpreter that implements it.
//
// Item layout: the first byte of an item decides (kItem* below); a value
// item may be followed by a format suffix: a kind (':' by type, 'Y' left,
// 'Z' right, 'X' centred), the width (an integer argument), up to three
// optional numbers (decimals or line count, advance, return), a fill "."
// or "_", "F" for thousands separators, and "!" for duplicate suppression.
// "+" before an item joins its field to the text before it; "," does the
// same after appending ", ".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/printout/print_out.h"

namespace cvd::printout {

// Print types of a value (engine column type codes).
enum TPrintType : int {
  kPrintText = 1, kPrintFloat = 3, kPrintMemo = 7, kPrintPicture = 11, kPrintWide = 18,
  kPrintLargeInt = 20,
};

struct TPrintValue {
  int Type = kPrintWide;
  std::u16string Text;
  double Number = 0;       // kPrintFloat and kPrintLargeInt
  std::string Bytes;       // kPrintPicture: the blob, its first two bytes the picture type
  std::string FileName;    // a picture file (PictureFile) or a linked picture
  bool PictureFile = false;
  bool Empty = false;      // NULL or blank: the line counts as empty
  bool FromColumn = false;
  int DefaultDecimals = -1;
};

class TPrintEvaluator {
 public:
  virtual ~TPrintEvaluator() = default;
  // Evaluates the expression at Position (1-based) of Code and moves past
  // it: 0 or a positive engine error.
  virtual int Evaluate(std::string_view code, size_t& position, TPrintValue& value) = 0;
  // Column Column of table Table, current record of the statement's
  // context: 0, or 58 for a column that does not exist.
  virtual int ReadColumn(uint8_t table, uint16_t column, TPrintValue& value) = 0;
  // A chain of Count + 1 entries (table byte, column u16) from Chain.
  virtual int ReadLinkedColumn(std::string_view chain, TPrintValue& value) = 0;
  // True when the operand at Position (1-based: a column, a link path or a
  // bracketed group) is followed by an operator that continues its
  // expression, as in "a * 2": the item is then the whole expression.
  virtual bool OperandContinues(std::string_view code, size_t position) {
    (void)code;
    (void)position;
    return false;
  }
  // The width after a format kind: 0 or an error.
  virtual int ReadIntArgument(std::string_view code, size_t& position, int32_t& value) = 0;
  // An optional number: -1 when none stands at the position.
  virtual int32_t ReadOptionalNumber(std::string_view code, size_t& position) = 0;
  // Calls Each once per record linked to the statement's current record
  // through the relation set (32 bytes) and Filter (condition code, may be
  // empty); More tells whether a further record follows. 0 or an error.
  virtual int ForEachLinkedRecord(std::string_view relationSet, std::string_view filter,
                                  const std::function<void(bool more)>& each) {
    (void)relationSet;
    (void)filter;
    (void)each;
    return 0;
  }
};

// Item bytes that are not expressions.
inline constexpr uint8_t kItemLineBreak = 128;
inline constexpr uint8_t kItemBreakNotEmpty = 134;
inline constexpr uint8_t kItemCondition = 135;
inline constexpr uint8_t kItemColumn = 185;
inline constexpr uint8_t kItemSubList = 218;
inline constexpr uint8_t kItemLinkedColumn = 254;
inline constexpr uint8_t kItemConditionCode = 216;

// Runs one print statement: 0 or the error (also reported through the
// print output's error code for the statement's run). Nothing happens
// before the first page has started. Collect: the finished line goes to
// the print output's collector instead of the page.
int PrintStatement(TCvdPrintOut& out, TPrintEvaluator& evaluator, std::string_view code, bool collect = false);

// Splits Text at Width (device units, measured without style codes): Text
// keeps what goes on this line, Rest the remainder (never cut short).
// MoveWholeWord: a word that does not fit right of the left margin moves
// whole to the next line.
void SplitToWidth(TCvdPrintOut& out, std::u16string& text, std::u16string& rest, int32_t width,
                  bool moveWholeWord);

// Number text as the print output writes it: at most 11 decimals, ","
// before them, Thousands (0 for none) between groups of three.
std::u16string FormatPrintNumber(double value, int decimals, char16_t thousands);

}  // namespace cvd::printout
