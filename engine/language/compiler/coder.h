// The base of the language's compiler (the session's coder seam is
// implemented by the compiler proper on top of it): its working state (source, scanner
// position, current token, the code being written), the token scanner, the
// emitters of byte-code elements, the bracket checkers, the three entry
// points of the module compiler, and what the compiler asks about the
// registered script classes.
//
// Token kinds (the Token field):
//   0     end of the source, also after ".."
//   2     name                       3  explicit name: $Name or {any text}
//   4     number, date or time       'A' string literal (its value)
//   0xFD  :=                         0x80..0x88, 0x7F, 0x8A comparisons
//   ','   , & and und                '\' \ or oder     '~' ~ not nicht
//   'H'   @                          other punctuation: the character
// '-' is an identifier character, so a-b is one name; a subtraction
// between names needs a blank before the minus.
//
// Thread-safety: one coder belongs to one session's thread; the class
// queries read the process-wide registry (Part of the object layer).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/variant.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/values/code_elements.h"

namespace cvd {

inline constexpr int kMaxPendingBrackets = 100;

class TCvdCoderBase : public TCvdCoder {
 public:
  TCvdCoderBase() = default;
  ~TCvdCoderBase() override = default;
  TCvdCoderBase(const TCvdCoderBase&) = delete;
  TCvdCoderBase& operator=(const TCvdCoderBase&) = delete;

  // Source and Position set, Code and UsedRelations emptied, the first
  // token read: 0 or NextToken's negative code.
  int16_t BeginSource(uint16_t primaryRelation, std::u16string source, int32_t position = 1);
  // 0, or a negative engine error code with ErrorArgument set.
  int16_t NextToken();
  // Whether the current token is that element: the tokens of operators and
  // punctuation are their code bytes.
  bool TokenIs(TCvdCodeKind kind) const noexcept { return Token == CodeByte(kind); }

  // One condition, expression or assignment from the current token to the
  // end of the source (or ".."); text left after it is error 45 at its
  // first token. Errors are reported through ReportError and answered
  // negative, and so is any exception from the compilers proper (through
  // CurrentFailure): none leaves these entry points.
  int16_t CompileCondition();
  int16_t CompileExpression();
  int16_t CompileAssignment();

  // From Position, on an opening character, to the position after its
  // closing one: 0; 41 with the missing closing character as ErrorArgument;
  // 60 for more than 100 pending closing characters.
  uint16_t CheckBrackets(std::string_view text, int32_t& position);
  uint16_t CheckBracketsW(std::u16string_view text, int32_t& position);

  // ---- emitters: append one element (or its operands) to Code ----
  static void EmitByte(std::string& code, uint8_t b);
  static void EmitKind(std::string& code, TCvdCodeKind kind) { EmitByte(code, CodeByte(kind)); }
  static void EmitByteWord(std::string& code, uint8_t b, uint16_t w);
  static void EmitSmallInt(std::string& code, uint16_t v);
  static void EmitInt64(std::string& code, int64_t v);
  static void EmitReal(std::string& code, double v);
  // The count and units only; -60 (nothing written) beyond 65535 units.
  static int16_t EmitWideString(std::string& code, std::u16string_view s);
  static void EmitRelationSet(std::string& code, const TCvdRelationSet& set);
  // Integer (shortest form), Real, Time, Date, DateTime; an empty value
  // writes nothing (0); -60 for a type no literal element holds.
  static int16_t EmitLiteral(std::string& code, const TCvdVariant& value);

  // ---- the registered script classes ----
  static TMelloType TypeFromName(std::string_view name);
  static int16_t ClassIdByName(std::string_view name);
  static int16_t ParentClassId(int32_t classId);
  static bool IsSubclassOf(int32_t classId, int32_t ancestor);
  static bool ClassExists(int32_t classId);
  // Members numbered over the class and its ancestors; by name or alias,
  // the match nearest the root wins; 0 when none.
  static int16_t MemberNumberByName(int32_t classId, std::string_view name);
  static bool MemberInfo(int32_t classId, int32_t number, TMemberAttributes& attributes);
  static bool IsValidMemberNumber(int32_t classId, int32_t number);
  // The first member of a ':' class by name or alias; 65535 when none.
  static uint16_t GlobalMemberIdByName(std::string_view name);
  static bool GlobalMemberInfo(int32_t id, TMemberAttributes& attributes);
  static bool IsValidGlobalMemberId(int32_t id);
  static int16_t UserAggregateClassId(std::string_view name);
  static bool BuiltinMemberInfo(uint8_t group, uint8_t code, TMemberAttributes& attributes);

  std::function<int32_t(std::u16string_view)> OnResolveAtName;
  std::u16string Source;
  int32_t Position = 1;
  uint8_t Token = 0;
  std::u16string TokenText;
  int32_t TokenStart = 1;
  std::u16string ErrorArgument;
  std::string Code;
  TCvdRelationSet UsedRelations{};
  uint16_t PrimaryRelation = 0;

 protected:
  // The compilers proper: 0 or a negative engine error code.
  virtual int16_t Condition() = 0;
  virtual int16_t Expression() = 0;
  virtual int16_t VariableRef() = 0;
  virtual void ReportError(int16_t code, std::u16string_view argument, int32_t position,
                           std::u16string_view source) = 0;

 private:
  int16_t Fail(int16_t code, std::u16string argument);
  int16_t Report(int16_t rc);
  // Runs Compile and reports its negative result or its exception.
  int16_t Answer(const std::function<int16_t()>& compile);
  // RC, or error 45 with the token the compile stopped at when it succeeded
  // before the end of the source.
  int16_t WholeSource(int16_t rc);
};

}  // namespace cvd
