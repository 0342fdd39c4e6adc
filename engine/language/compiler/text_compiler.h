// The text compiler: one pass over the characters of a whole text (a
// calculated column, a condition, an index expression, a job line, a
// statement list) into CvdCode. Unlike the token compiler it parses no
// precedence: operators and brackets are copied as elements, each name is
// resolved where it stands, and only the argument lists of object members
// go to the token compiler. Grammar is checked no further than balanced
// brackets, known names and well-formed literals; a misplaced operator
// reaches the code and the interpreter reports it when the code runs.
//
// Name resolution depends on strict typing (the interpreter's flag):
// without it built-in words hide variables and procedures and columns come
// before tables; with it variables and procedures come first and tables
// before columns (see kResolveOrder in the source).
//
// The entry points are TCvdCoreCoder's (expression_compiler.h); this class
// is the state of one compile and of the texts nested in it (bracketed
// arguments, value lists).
//
// Not thread-safe: it runs on the session's thread with the session's coder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/variant.h"

namespace cvd {

class TCvdAdlColumnDef;
class TCvdCoreCoder;
class TCvdRelation;

// A variable definition of the form name=expression, as
// TCvdCoreCoder::ParseVariableDefinition fills it.
struct TCvdVariableDefinition {
  std::string Name;
  std::string Code;
  // After the name; on a compile error moved on by the error's position
  // within the expression.
  int32_t Position = 0;
  // The trial evaluation's type; 1 (Integer) when it gave no value.
  uint16_t ValueType = 0;
  // An existing variable of that name (looked up only while no mark is set).
  uint16_t VariableNo = 0;
  TCvdRelationSet Used{};
  // 0, 53 (too many variables), 54 ('=' missing) or the compile error.
  uint16_t CompileError = 0;
  // The trial evaluation's error; 161 with strict typing and no value.
  uint16_t EvaluationError = 0;
  TCvdVariant Value;
};

// Variables a session may hold at most: a definition of a new one beyond
// them is error 53.
inline constexpr uint16_t kMaxDefinedVariables = 8192;

class TCvdTextCompiler {
 public:
  // One compile of Text[Start, End) (1-based; End is one past the last
  // character) for the coder's session.
  TCvdTextCompiler(TCvdCoreCoder& coder, uint16_t classId, uint16_t primary,
                   const TCvdRelationSet& context, std::u16string_view text, int32_t end);

  // Compiles from Position; 0 or a negated engine error with the argument
  // in ErrorArgument. Position is left where compiling stopped.
  int16_t Run(int32_t& position);

  std::string Code;
  TCvdRelationSet Used{};
  std::u16string ErrorArgument;
  // The enumeration column whose labels the next name may be: relation 0
  // for none.
  uint16_t EnumRelation = 0;
  uint16_t EnumColumn = 0;

 private:
  enum : int16_t { kUnknown = 1 };
  using TResolver = int16_t (TCvdTextCompiler::*)();

  char16_t At(int32_t p) const noexcept;
  int16_t Fail(int code, std::u16string argument);
  void SkipBlanks(int32_t& p) const noexcept;
  int16_t Step();
  int16_t PrintWidth(char16_t c, bool& handled);
  int16_t DateLiteral(char16_t c);
  int16_t StringLiteral();
  int16_t OpeningBracket();
  int16_t SquareBracket();
  int16_t MemberAfterDot();
  int16_t ExplicitName();
  int16_t AtName();
  int16_t NumberLiteral();
  int16_t Name();
  int16_t ResolveName(bool explicitName);
  int16_t Nested(int32_t from, int32_t to, std::string& code, TCvdRelationSet& used);
  int16_t MatchingBracket(int32_t open, int32_t& afterClose);
  int16_t TokenArgumentList(int32_t open);
  int16_t WriteMember(int32_t classId, int16_t number, int32_t afterName);
  int16_t WriteOleMember(std::u16string_view name, int32_t afterName);
  int16_t ArgumentsAfter(int32_t afterName);

  // ---- resolvers: kUnknown to let the next one try, else 0 or an error ----
  int16_t ResolveNull();
  int16_t ResolveBoolean();
  int16_t ResolveCast();
  int16_t ResolveMember();
  int16_t ResolveOleMember();
  int16_t ResolveExternal();
  int16_t ResolveGlobalFunction();
  int16_t ResolvePlainWord();
  int16_t ResolveBracketedWord();
  int16_t ResolvePendingLabel();
  int16_t ResolveVariable();
  int16_t ResolveProcedure();
  int16_t ResolveUserAggregate();
  int16_t ResolveColumn();
  int16_t ResolveTable();
  int16_t ResolveAnyLabel();

  int16_t BracketedArgument(uint8_t group, uint8_t code);
  int16_t ExecMacro(int32_t from, int32_t to);
  int16_t Choice(const std::string& nested);
  int16_t NLoop(const std::string& nested);
  int16_t Aggregate(uint8_t code, uint8_t level, const std::string& nested,
                    const TCvdRelationSet& nestedUsed);
  void WriteColumn(uint8_t table, uint16_t column);
  int16_t JunctionEntry(TCvdRelation& owner, const TCvdAdlColumnDef& def, uint16_t& table,
                        uint16_t& column);
  bool InContext(uint16_t handle) const noexcept;

  TCvdCoreCoder& coder_;
  uint16_t classId_;
  uint16_t primary_;
  TCvdRelationSet context_;
  std::u16string_view text_;
  int32_t end_;
  int32_t position_ = 1;
  // Brackets from here on are checked when the scan reaches them.
  int32_t checkedUntil_ = 0;
  // A table named before a bracket is the primary relation up to the
  // matching ')'.
  int32_t primaryUntil_ = 0;
  uint16_t savedPrimary_ = 0;
  bool strict_ = false;
  // Texts nested in texts (bracketed arguments, value lists) so far.
  int depth_ = 0;
  // The name being resolved: its whole text, its part before the first dot,
  // and where each ends.
  std::u16string name_;
  std::u16string head_;
  int32_t nameEnd_ = 0;
  int32_t headEnd_ = 0;
  bool nameHasDot_ = false;
  bool enumWritten_ = false;
};

}  // namespace cvd
