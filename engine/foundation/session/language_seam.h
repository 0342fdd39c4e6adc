// The seam between the engine foundation and the engine language, which is
// built above it: the few operations of the language's objects that the
// foundation and table storage call, and the factory through which the
// language supplies those objects.
//
// The engine object lists the language's factory among its parts
// (TCvdLanguageFactory); a session's services make their language objects
// through it (TCvdServices::LanguageFactory). Without an engine, or an engine
// without a language, the null factory answers with inert objects: no
// variables, no errors shown, an empty in-memory text. That keeps the
// foundation and storage usable and testable on their own.
//
// Layers above add operations to these classes as they come to need them;
// every implementation (the language's and the null one) follows. What a
// layer above needs of the language beyond these operations it finds among
// the session's language parts (TCvdServices::LanguagePart): each object
// lists itself there under the types it offers (ListParts), so nobody asks
// an object for its run-time type.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/engine_parts.h"
#include "engine/foundation/session/text_chunks.h"
#include "engine/foundation/session/variant.h"

namespace cvd {

class TCvdStack;
class TCvdSorter;
class TCvdServices;

// The language's symbol store of one session.
class TCvdVariables {
 public:
  virtual ~TCvdVariables() = default;
  // The value of session variable VariableNo; 0 or more on success, a
  // negated engine error code on failure.
  virtual int16_t EvaluateVariable(uint16_t variableNo, int mode, uint16_t& typeWord,
                                   TCvdVariant& value) = 0;
  // The same in the fixed-buffer form of tables below level 4.
  virtual int16_t EvaluateVariableOld(uint16_t variableNo, int mode, uint16_t& typeWord,
                                      std::span<uint8_t, kValueBufferSize> buffer) = 0;
  // Saves the session's variable state on the session stack; Pop restores
  // the state saved last.
  virtual void PushVariableState() = 0;
  virtual void PopVariableState() = 0;
  // Adds this object to Parts under each type it offers the layers above.
  virtual void ListParts(TCvdEngineParts& /*parts*/) {}
};

// The language's compiler of one session.
class TCvdCoder {
 public:
  virtual ~TCvdCoder() = default;
  // True when both expression texts compile to the same code for the relation.
  virtual bool SameCode(uint16_t relationHandle, std::u16string_view text1,
                        std::u16string_view text2) = 0;
  // Compiles Text for the primary relation, naming only relations of
  // Handles; Code is emptied first. 0 or more on success, a negated engine
  // error code on failure (recorded in the services context).
  virtual int16_t CompileText(int first, uint16_t relationHandle, const TCvdRelationSet& handles,
                              std::string& code, TCvdRelationSet& usedRelations,
                              std::u16string_view text, uint16_t& kind) = 0;
  // CompileText with every relation of the session.
  virtual int16_t Compile(int first, uint16_t relationHandle, std::string& code,
                          TCvdRelationSet& usedRelations, std::u16string_view text) = 0;
  // An index field text into a field list of the relation.
  virtual int16_t CompileIndexFields(std::string_view text, uint16_t relationHandle,
                                     TCvdIndexFields& fields) = 0;
  // A key-field text into at most kShortIndexFieldCount entries.
  virtual int16_t CompileShortKeyFields(std::string_view text, uint16_t relationHandle,
                                        TCvdIndexFields& fields) = 0;
  // Adds this object to Parts under each type it offers the layers above.
  virtual void ListParts(TCvdEngineParts& /*parts*/) {}
};

// The language's interpreter of one session. Every operation answers a
// result code; no exception of the language crosses this seam. Operations
// that name storage classes (accessors, database contexts) are on the
// storage layer's extension of this class.
class TCvdSolver {
 public:
  virtual ~TCvdSolver() = default;
  // Records an error in the language's error object and its error variable.
  virtual void SetErrorObject(uint16_t code, std::string_view text) = 0;
  // The argument text that the language's next error message inserts.
  virtual void SetErrorArgument(std::u16string_view text) = 0;

  // ---- values ----
  // Dest := Source converted to Target (Dest and Source may be one value).
  // 0, or -44 when Source's type does not convert to Target, -43 for a
  // value outside Target's range, -137/-140/-158 for a text that is no
  // date, time or time stamp. NULL stays NULL when KeepNull.
  virtual int16_t ConvertValue(TCvdVariant& dest, const TCvdVariant& source, TMelloType target,
                               bool keepNull) = 0;
  // True when the language accepts a value of SourceType for a target of
  // TargetType; Strict is the strict-types setting to judge by.
  virtual bool IsAssignable(TMelloType targetType, TMelloType sourceType, bool strict) = 0;
  // Switches implicit type conversion off (On) or on; answers the previous
  // setting, which callers restore afterwards.
  virtual bool SetStrictTypes(bool on) = 0;
  // The language's name of a value type: the fixed names (type_names.h),
  // a registered class's name, or "<Unknown type>".
  virtual void MelloTypeName(TMelloType type, std::u16string& name) = 0;

  // ---- evaluation on the current database context ----
  // Evaluates compiled Code with the accessor of RelationHandle reading
  // RecordBuffer in place of its current record (restored afterwards). 0 or
  // more, or a negated engine error code.
  virtual int16_t EvaluateOnBuffer(uint16_t relationHandle, const uint8_t* recordBuffer,
                                   TCvdVariant& value, std::string_view code) = 0;
  // True when the compiled condition holds for the current records; Mode 2
  // is the cheap pre-test of index order, 3 the full test. Word1 and Word2
  // are the condition's position words, advanced by the test.
  virtual bool EvaluateCondition(std::string_view code, uint16_t& word1, uint16_t& word2,
                                 int mode) = 0;
  // Runs compiled condition code once: 0 or more, or a negated engine error
  // code when it cannot run. In range mode it records the bounds that the
  // condition puts on the accessor's current index instead.
  virtual int16_t TestCondition(std::string_view code, int flag) = 0;
  // Range mode and the score (status byte) that the last test left in it.
  virtual void SetRangeMode(bool on) = 0;
  virtual void ClearStatus() = 0;
  virtual int8_t StatusByte() = 0;
  // Follows StepCount steps of compiled link-chain Steps from the current
  // record and positions the last table's accessor. 0 or a negated engine
  // error code.
  virtual int16_t FollowLinkChain(std::string_view steps, int stepCount) = 0;
  // Runs a compiled column assignment on the current record; Err 0 on
  // success, else the engine error code.
  virtual void AssignColumn(std::string_view code, int reserved, uint16_t& err, int mode) = 0;
  // Adds this object to Parts under each type it offers the layers above.
  virtual void ListParts(TCvdEngineParts& /*parts*/) {}
};

// The null factory's variables: no variable exists, every number answers "no
// value" (empty, type 0), and the state has nothing to save. Test doubles
// derive from it and replace what they need.
class TCvdNullVariables : public TCvdVariables {
 public:
  int16_t EvaluateVariable(uint16_t, int, uint16_t& typeWord, TCvdVariant& value) override;
  int16_t EvaluateVariableOld(uint16_t, int, uint16_t& typeWord,
                              std::span<uint8_t, kValueBufferSize> buffer) override;
  void PushVariableState() override {}
  void PopVariableState() override {}
};

// The null factory's solver: values of the same type convert, whatever is
// to be evaluated is an invalid condition (error 7). Test doubles derive
// from it and replace what they need.
class TCvdInertSolver : public TCvdSolver {
 public:
  void SetErrorObject(uint16_t, std::string_view) override {}
  void SetErrorArgument(std::u16string_view) override {}
  int16_t ConvertValue(TCvdVariant& dest, const TCvdVariant& source, TMelloType target,
                       bool keepNull) override;
  bool IsAssignable(TMelloType targetType, TMelloType sourceType, bool strict) override;
  bool SetStrictTypes(bool on) override;
  void MelloTypeName(TMelloType type, std::u16string& name) override;
  int16_t EvaluateOnBuffer(uint16_t relationHandle, const uint8_t* recordBuffer, TCvdVariant& value,
                           std::string_view code) override;
  bool EvaluateCondition(std::string_view, uint16_t&, uint16_t&, int) override { return false; }
  int16_t TestCondition(std::string_view, int) override { return -kErrBadCondition; }
  void SetRangeMode(bool) override {}
  void ClearStatus() override {}
  int8_t StatusByte() override { return 0; }
  int16_t FollowLinkChain(std::string_view, int) override { return -kErrBadCondition; }
  void AssignColumn(std::string_view code, int reserved, uint16_t& err, int mode) override;

 protected:
  bool strict_ = false;
};

// The language's table of external library procedures of one session;
// opaque to the foundation, which only owns it.
class TExternalCalls {
 public:
  virtual ~TExternalCalls() = default;
  // Adds this object to Parts under each type it offers the layers above.
  virtual void ListParts(TCvdEngineParts& /*parts*/) {}
};

// The language's in-memory text ("RAMTEXT") of a session.
class TCvdRamText {
 public:
  virtual ~TCvdRamText() = default;
  // Splits the text into chunks: pieces end at LF, at CR (CR LF counts once)
  // or after 255 characters. 0 on success.
  virtual int16_t RamTextToChunks(TCvdTextChunkList& list, int flag) = 0;
  // Replaces the text by the chunks' text (CR LF after kind-0 pieces, whose
  // trailing blanks are dropped; a blank after kind-1 pieces). 0 on success.
  virtual int16_t ChunksToRamText(const TCvdTextChunkList& list) = 0;
};

// What the language keeps for one session, owned by the session: its text
// files and its in-memory text, so that a file number of one session never
// reaches another session's file.
class TCvdSessionTexts {
 public:
  virtual ~TCvdSessionTexts() = default;
  virtual TCvdRamText& RamText() = 0;
};

class TCvdLanguageFactory {
 public:
  virtual ~TCvdLanguageFactory() = default;
  // REQUIRES: Stack and Sorter outlive the object.
  virtual std::unique_ptr<TCvdVariables> CreateVariables(TCvdStack& stack, TCvdSorter& sorter) = 0;
  virtual std::unique_ptr<TExternalCalls> CreateExternalCalls() = 0;
  // For the session's database open, which attaches them to Services.
  virtual std::unique_ptr<TCvdCoder> CreateCoder(TCvdServices& services) = 0;
  virtual std::unique_ptr<TCvdSolver> CreateSolver(TCvdServices& services) = 0;
  // The open's step that gives Services a coder and a solver, each only
  // where it has none yet. A language whose interpreter evaluates its
  // compiler's trial expressions ties the two together here, where it knows
  // both; the default makes them one by one.
  virtual void AttachCoderAndSolver(TCvdServices& services);
  // The text of a session whose language keeps none of its own (below).
  virtual TCvdRamText& RamText() = 0;
  // A session's texts, made at their first use; a language without texts
  // per session answers null, and RamText stands for every session.
  virtual std::unique_ptr<TCvdSessionTexts> CreateSessionTexts() { return nullptr; }
};

// The inert factory.
TCvdLanguageFactory& NullLanguageFactory();

}  // namespace cvd
