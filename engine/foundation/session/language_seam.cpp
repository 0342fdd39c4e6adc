// The null language factory.
#include "engine/foundation/session/language_seam.h"

#include <algorithm>
#include <utility>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/type_names.h"

namespace cvd {

namespace {

// Holds no state. Each compile method empties its outputs before it fails, so a caller that reuses
// a code string or field list does not go on with the result of an earlier compilation.
class TNullCoder final : public TCvdCoder {
 public:
  // Compares the characters, since there is no code to compare: "A=1" and "A = 1" count as
  // different here. The relation handle plays no part.
  bool SameCode(uint16_t, std::u16string_view text1, std::u16string_view text2) override {
    return text1 == text2;
  }
  // Without the language nothing compiles: every text is an invalid
  // condition (error 7).
  int16_t CompileText(int, uint16_t, const TCvdRelationSet&, std::string& code,
                      TCvdRelationSet& usedRelations, std::u16string_view, uint16_t&) override {
    code.clear();
    ClearHandleSet(usedRelations);
    return -kErrBadCondition;
  }
  int16_t Compile(int, uint16_t, std::string& code, TCvdRelationSet& usedRelations,
                  std::u16string_view) override {
    code.clear();
    ClearHandleSet(usedRelations);
    return -kErrBadCondition;
  }
  int16_t CompileIndexFields(std::string_view, uint16_t, TCvdIndexFields& fields) override {
    ClearIndexFields(fields);
    return -kErrBadCondition;
  }
  int16_t CompileShortKeyFields(std::string_view, uint16_t, TCvdIndexFields& fields) override {
    ClearIndexFields(fields);
    return -kErrBadCondition;
  }

 private:
};

class TNullExternalCalls final : public TExternalCalls {};

class TNullRamText final : public TCvdRamText {
 public:
  int16_t RamTextToChunks(TCvdTextChunkList& list, int) override {
    list.clear();
    return 0;
  }
  // Answers success but keeps nothing; a later RamTextToChunks still gives an empty list.
  int16_t ChunksToRamText(const TCvdTextChunkList&) override { return 0; }
};

// Each Create call hands a new object to the caller, while RamText returns one member that all
// users of the factory share. Sharing it is harmless because TNullRamText has no data.
class TNullLanguageFactory final : public TCvdLanguageFactory {
 public:
  std::unique_ptr<TCvdVariables> CreateVariables(TCvdStack&, TCvdSorter&) override {
    return std::make_unique<TCvdNullVariables>();
  }
  std::unique_ptr<TExternalCalls> CreateExternalCalls() override {
    return std::make_unique<TNullExternalCalls>();
  }
  std::unique_ptr<TCvdCoder> CreateCoder(TCvdServices&) override {
    return std::make_unique<TNullCoder>();
  }
  std::unique_ptr<TCvdSolver> CreateSolver(TCvdServices&) override {
    return std::make_unique<TCvdInertSolver>();
  }
  TCvdRamText& RamText() override { return ramText_; }

 private:
  TNullRamText ramText_;
};

}  // namespace

int16_t TCvdNullVariables::EvaluateVariable(uint16_t, int, uint16_t& typeWord, TCvdVariant& value) {
  typeWord = mtEmpty;
  ClearVariant(value);
  return 0;
}

// Fills the whole buffer with zeros, not just a first byte, so nothing of an earlier value is left
// in it.
int16_t TCvdNullVariables::EvaluateVariableOld(uint16_t, int, uint16_t& typeWord,
                                               std::span<uint8_t, kValueBufferSize> buffer) {
  typeWord = mtEmpty;
  std::fill(buffer.begin(), buffer.end(), uint8_t{0});
  return 0;
}

// Converts nothing: it copies when the types already agree, or when Source is mtNull and keepNull
// is set, in which case Dest stays mtNull whatever Target is. On a mismatch Dest is left
// untouched.
int16_t TCvdInertSolver::ConvertValue(TCvdVariant& dest, const TCvdVariant& source,
                                      TMelloType target, bool keepNull) {
  const TMelloType type = source.ValueType();
  if (type != target && !(keepNull && type == mtNull)) return -kErrTypeMismatch;
  // Dest and Source may be one object, which then already holds the result.
  if (&dest != &source) dest = source;
  return 0;
}

// The strict flag is ignored: with no conversions to offer, the answer is the same in both
// settings.
bool TCvdInertSolver::IsAssignable(TMelloType targetType, TMelloType sourceType, bool) {
  return targetType == sourceType;
}

bool TCvdInertSolver::SetStrictTypes(bool on) { return std::exchange(strict_, on); }

void TCvdInertSolver::MelloTypeName(TMelloType type, std::u16string& name) {
  name = MelloTypeNameOrUnknown(type);
}

int16_t TCvdInertSolver::EvaluateOnBuffer(uint16_t, const uint8_t*, TCvdVariant& value,
                                          std::string_view) {
  ClearVariant(value);
  return -kErrBadCondition;
}

// The code goes out positive through err, unlike the negated results of the other methods.
void TCvdInertSolver::AssignColumn(std::string_view, int, uint16_t& err, int) {
  err = kErrBadCondition;
}

// The coder is attached before the solver is created, so CreateSolver can already find it in
// Services. An object that is already attached is kept.
void TCvdLanguageFactory::AttachCoderAndSolver(TCvdServices& services) {
  if (services.Coder() == nullptr) services.AttachCoder(CreateCoder(services));
  if (services.Solver() == nullptr) services.AttachSolver(CreateSolver(services));
}

// Built at the first call and then shared by the whole process; callers get a reference and never
// own it.
TCvdLanguageFactory& NullLanguageFactory() {
  static TNullLanguageFactory factory;
  return factory;
}

}  // namespace cvd
