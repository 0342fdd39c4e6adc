// The seam between the engine foundation and the engine language, which is
// built above it: the few operations of the language's objects that the
// foundation and table storage call, and the factory through which the
// language supplies those objects.
//
// The language registers its factory once at start-up
// (RegisterLanguageFactory). Until then the null factory answers with inert
// objects: no variables, no errors shown, an empty in-memory text. That
// keeps the foundation and storage usable and testable on their own.
//
// Layers above add operations to these classes as they come to need them;
// every implementation (the language's and the null one) follows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/schema/relation_set.h"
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
};

// The language's interpreter of one session.
class TCvdSolver {
 public:
  virtual ~TCvdSolver() = default;
  // Records an error in the language's error object and its error variable.
  virtual void SetErrorObject(uint16_t code, std::string_view text) = 0;
  // The argument text that the language's next error message inserts.
  virtual void SetErrorArgument(std::u16string_view text) = 0;
};

// The language's table of external library procedures of one session;
// opaque to the foundation, which only owns it.
class TExternalCalls {
 public:
  virtual ~TExternalCalls() = default;
};

// The language's process-wide in-memory text ("RAMTEXT").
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

class TCvdLanguageFactory {
 public:
  virtual ~TCvdLanguageFactory() = default;
  // REQUIRES: Stack and Sorter outlive the object.
  virtual std::unique_ptr<TCvdVariables> CreateVariables(TCvdStack& stack, TCvdSorter& sorter) = 0;
  virtual std::unique_ptr<TExternalCalls> CreateExternalCalls() = 0;
  // For the session's database open, which attaches them to Services.
  virtual std::unique_ptr<TCvdCoder> CreateCoder(TCvdServices& services) = 0;
  virtual std::unique_ptr<TCvdSolver> CreateSolver(TCvdServices& services) = 0;
  virtual TCvdRamText& RamText() = 0;
};

// The registered factory, or the null factory.
TCvdLanguageFactory& LanguageFactory();
// Installs Factory for the whole process; nullptr restores the null factory.
// The caller keeps ownership and must outlive its installation.
void RegisterLanguageFactory(TCvdLanguageFactory* factory);
// The inert factory.
TCvdLanguageFactory& NullLanguageFactory();

}  // namespace cvd
