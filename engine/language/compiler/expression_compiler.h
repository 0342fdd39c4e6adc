// TCvdCoreCoder, the language's compiler of one session: the recursive
// descent over the coder base's tokens that writes CvdCode for one
// condition, expression or variable reference at a time (byte_code.h holds
// the element layout).
//
// Precedence, loosest first; every binary level is left-associative and
// written in source order (the interpreter applies the precedence when it
// reads the stream):
//   Condition   AndTerm { '\' skip AndTerm }
//   AndTerm     NotTerm { ',' skip NotTerm }
//   NotTerm     [ '~' ] ( '(' Condition ')' | Comparison )
//   Comparison  Expression [ op Expression | von Expression bis Expression
//                          | in '[' Expression { ',' Expression } ']' ]
//   Expression  Term { ('+' | '-') Term }
//   Term        Factor { ('*' | '/' | Mod | Div) Factor }
//   Factor      [ '+' | '-' ] primary { postfix }
// A condition that begins with '(' takes the bracket as enclosing a whole
// condition, so (a + b) > c stops after the ')', and the entry points
// answer the '>' as text not allowed (45): a compile reads its whole source.
//
// A name resolves in this order, the first that knows it winning: True/
// False/NULL, a member of the current object's class, a function of a
// global class, a built-in word, an aggregate, a variable, a module
// procedure, a table or column (whose error, 14, stands when none knows it).
//
// What the byte code cannot hold is error 60, never code that misreads:
// strings over 65,535 units, record-set arguments over 255 bytes, skipped
// operands over 65,535 bytes, Choice lists over 100 expressions, link paths
// over 15 steps, aggregate levels over 255, nesting beyond the compiler's
// depth limit or the thread's stack.
//
// Not thread-safe: one coder per session, used by the session's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/variant.h"
#include "engine/language/compiler/coder.h"
#include "engine/language/compiler/key_fields.h"
#include "engine/language/compiler/module_coder.h"
#include "engine/language/symbols/symbol_store.h"

namespace cvd {

class TCvdRelation;
class TCvdSessionContext;
class TCvdTextCompiler;
struct TCvdVariableDefinition;

// Evaluates code at compile time to learn the type of its value: mode 0,
// where routines with effects yield placeholder values of their result
// type. The session registers its interpreter here.
class TCvdTrialEvaluator {
 public:
  virtual ~TCvdTrialEvaluator() = default;
  // Code evaluated with a new object of ObjectClass (freed afterwards) as
  // the current object when ObjectClass names a class (1000 and above).
  // 0 or more with Value set, or a negated engine error code.
  virtual int16_t TrialEvaluate(std::string_view code, TMelloType objectClass,
                                TCvdVariant& value) = 0;
  // A new object of ClassId that outlives the compile (a user aggregate's
  // instance): its handle, 0 when none can be made.
  virtual uint16_t NewObjectOf(TMelloType /*classId*/) { return 0; }
};

// What the coder asks of the session's table of external library
// procedures (the services' ExternalCalls): the table implements it beside
// its own class.
class ICvdExternalCallNames {
 public:
  virtual ~ICvdExternalCallNames() = default;
  // The id of the declared procedure of that name; -1 when none.
  virtual int16_t FindExternalCall(std::string_view name) const = 0;
  // The name and the declaration of procedure Id; false when none.
  virtual bool ExternalCallName(uint16_t, std::string&) const { return false; }
  virtual bool ExternalCallInfo(uint16_t, TMemberAttributes&) const { return false; }
};

inline constexpr int kMaxLinkSteps = 15;
inline constexpr int kMaxAggregateLevel = 255;
// Nesting of conditions and expressions (brackets, arguments, lists)
// beyond this is error 60.
inline constexpr int kMaxCompileDepth = 200;

class TCvdCoreCoder : public TCvdCoderBase, public ICvdModuleCoder {
 public:
  // Services and Variables are not owned and must outlive the coder.
  TCvdCoreCoder(TCvdServices& services, TCvdLanguageVariables& variables);
  ~TCvdCoreCoder() override = default;

  // ---- the text compiler's entry points (text_compiler.cpp) ----
  // First is the class id of the current object (0: none); Kind the start
  // position on entry and where compiling stopped on return.
  bool SameCode(uint16_t relationHandle, std::u16string_view text1,
                std::u16string_view text2) override;
  int16_t CompileText(int first, uint16_t relationHandle, const TCvdRelationSet& handles,
                      std::string& code, TCvdRelationSet& usedRelations, std::u16string_view text,
                      uint16_t& kind) override;
  int16_t Compile(int first, uint16_t relationHandle, std::string& code,
                  TCvdRelationSet& usedRelations, std::u16string_view text) override;
  int16_t CompileIndexFields(std::string_view text, uint16_t relationHandle,
                             TCvdIndexFields& fields) override;
  int16_t CompileShortKeyFields(std::string_view text, uint16_t relationHandle,
                                TCvdIndexFields& fields) override;
  // A key text (key_fields.h) into Description for RelationHandle, naming
  // relations of Context: 0 or a negated engine error code, reported to the
  // services with the key text unless the text compiler reported it.
  int16_t ParseKeyFields(std::string_view text, uint16_t relationHandle,
                         const TCvdRelationSet& context, TCvdKeyDescription& description);

  // Text from Position to its end (or to ".."), with ClassId's members
  // nameable alone, the columns of Primary too, and the relations of Context:
  // 0, or the negated engine error after reporting it with Position.
  int16_t CompileTextAt(uint16_t classId, uint16_t primary, const TCvdRelationSet& context,
                        std::string& code, TCvdRelationSet& used, std::u16string_view text,
                        int32_t& position);
  // CompileTextAt from position 1 over the session's default context.
  int16_t CompileDefault(uint16_t classId, uint16_t primary, std::string& code,
                         TCvdRelationSet& used, std::u16string_view text);
  void ParseVariableDefinition(uint16_t primary, std::string_view text,
                               TCvdVariableDefinition& definition) override;
  // Declares (or finds) the defined variable of Text (name=expression): its
  // number, or 0 with Error set.
  uint16_t DeclareVariable(uint16_t primary, std::string_view text, TCvdRelationSet& used,
                           uint16_t& error) override;

  // The id of the declared external library procedure of that name; -1
  // when none (or the session's table declares none).
  int16_t FindExternalCall(std::string_view name);
  // The declaration of external procedure Id; false when none.
  bool ExternalCallInfo(uint16_t id, TMemberAttributes& attributes);
  // 32 for Object, the id for class ids, 0 otherwise.
  uint16_t ResultClassId() const noexcept override;

  // ---- the module compiler's view (module_coder.h) ----
  uint16_t CompiledProcedure() const override { return CurrentProcedure; }
  void SetCompiledProcedure(uint16_t procedure) override { CurrentProcedure = procedure; }
  void SetCurrentObjectClass(TMelloType classId) override { ResultType = classId; }
  void SetModuleHooks(std::function<bool(std::string_view)> enter, std::function<void()> leave) override {
    OnEnterModule = std::move(enter);
    OnLeaveModule = std::move(leave);
  }
  void ListParts(TCvdEngineParts& parts) override {
    parts.Add<TCvdCoreCoder>(*this);
    parts.Add<ICvdModuleCoder>(*this);
  }

  TCvdRelationSet LinkRelations{};
  uint16_t CurrentProcedure = 0;
  uint8_t MergeDefinitionRelations = 1;
  uint16_t Session = 0;
  uint8_t EnumPending = 0;
  uint16_t EnumRelation = 0;
  uint16_t EnumColumn = 0;
  // The type of the value of the last factor compiled: a value type 1..8,
  // a class id, 254 when known only at run time, 0 for none. When a
  // compile starts, a class id here names the current object, whose
  // members its names may call.
  TMelloType ResultType = 0;
  std::function<bool(std::string_view moduleName)> OnEnterModule;
  std::function<void()> OnLeaveModule;
  // Not owned; without one, the symbol store's evaluation hook answers.
  TCvdTrialEvaluator* TrialEvaluator = nullptr;

 protected:
  int16_t Condition() override;
  int16_t Expression() override;
  int16_t VariableRef() override;
  // To the services (ReportCompileError).
  void ReportError(int16_t code, std::u16string_view argument, int32_t position,
                   std::u16string_view source) override;

 private:
  class TDepthGuard;
  friend class TCvdTextCompiler;

  int16_t Fail(int code, std::u16string argument);
  int16_t Next() { return NextToken(); }
  int16_t Expect(TCvdCodeKind token, std::u16string_view argument);
  int16_t AndTerm();
  int16_t LogicalChain(TCvdCodeKind op, int16_t (TCvdCoreCoder::*operand)());
  int16_t NotTerm();
  int16_t Comparison();
  int16_t ValueList();
  int16_t Term();
  int16_t Factor();
  int16_t Postfixes(TMelloType& type);
  int16_t IndexSuffix();
  int16_t ArgumentList();
  int16_t ExpressionList(TCvdCodeKind open, TCvdCodeKind close);
  int16_t NameFactor();
  int16_t MemberElement(int32_t classId, int16_t number);
  int16_t BuiltinWord(uint8_t group, uint8_t code);
  int16_t ChoiceList();
  int16_t RecordSetRoutine(TCvdCodeKind kind);
  int16_t Aggregate(uint8_t code, std::u16string_view name);
  int16_t AggregateArgumentType(std::string_view argument, TMelloType& type);
  // The type an aggregate of Code gives over values of ArgumentType; 0 when
  // it takes no such values.
  static TMelloType AggregateResultType(uint8_t code, TMelloType argumentType);
  // The number of the statistic function of the aggregate (found or
  // declared), or a negated engine error.
  int32_t StatisticVariable(uint8_t code, uint8_t level, std::string_view argument,
                            TMelloType resultType, const TCvdRelationSet& relations);
  int16_t ProcedureCall(uint16_t procedure);
  // ParseKeyFields over Relation alone, packed in the index or short form.
  int16_t CompileKeyFields(std::string_view text, uint16_t relationHandle,
                           TCvdIndexFields& fields, bool shortForm);
  // The text compiler's checks: Code once in mode 0 (0 or a negated error)
  // and the text that the failed evaluation left.
  int16_t TrialRun(std::string_view code, TMelloType objectClass, TCvdVariant& value);
  std::u16string TrialErrorText() const;
  bool StrictTypesOn() const;
  int16_t TableOrColumn();
  int16_t LinkPath(uint8_t table, uint16_t column);
  TCvdSessionContext* SessionContext() const;
  TCvdRelation* RelationOf(uint16_t handle) const;

  TCvdServices& services_;
  TCvdLanguageVariables& variables_;
  int depth_ = 0;
  // The class whose members bare names may call: ResultType when the
  // outermost compile began.
  TMelloType objectClass_ = 0;
  // Set by an assignment's target until its right side begins.
  bool afterTarget_ = false;
};

}  // namespace cvd
