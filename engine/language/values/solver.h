// The value operations that the interpreter and the SQL processor share
// (arithmetic, comparison and conversion of engine values), and the value
// state of the language's evaluator that they read. The operations
// themselves keep none: what they read besides their operands comes in a
// TCvdValueContext and the argument of a failure's message goes to the
// caller's text, so no solver is needed to add two values. The value
// solver's members are the same operations on its own context and
// ErrorText. The interpreter implements the seam (TCvdStorageSolver) and
// keeps its value state here; the value part of the seam answers from it.
//
// Every operation answers 0 or a negated engine error code:
//   -44  type mismatch   ErrorText "<type>-><type>" where the operation says
//   -43  out of range, or a floating-point result that is no finite number
//   -178 division by zero
//   -137/-140/-158  a text that is no date / time / time stamp (ErrorText
//        holds the text)
//   -161 a comparison operand without a value (empty or untyped)
// NULL wins: an operand of type 255 makes the result NULL with result 0.
// Integer arithmetic is 64-bit and wraps; no NaN or infinity comes out.
// A failed arithmetic operation leaves its result value as it was; a failed
// conversion leaves Dest NULL.
//
// Thread-safety: one solver belongs to one session's thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/session/variant.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/values/class_registry.h"
#include "engine/storage/relation/language_access.h"

namespace cvd {

class TCvdServices;

// What a value operation reads besides its operands.
struct TCvdValueContext {
  // Names of class ids and classes of live objects; null: no classes.
  const TCvdClassRegistry* Registry = nullptr;
  // The session whose collation orders texts; null: the built-in one.
  const TCvdServices* Services = nullptr;
  // Implicit type conversion switched off.
  bool StrictTypes = false;
};

// ---- value operations (as the solver's members of the same names) ----
// ErrorText receives the argument of a failure's message where the member
// says so, and is left alone otherwise.
int16_t AddValues(const TCvdValueContext& context, TCvdVariant& a, const TCvdVariant& b,
                  std::u16string& errorText);
int16_t SubtractValues(const TCvdValueContext& context, TCvdVariant& a, const TCvdVariant& b,
                       std::u16string& errorText);
int16_t MultiplyValues(const TCvdValueContext& context, const TCvdVariant& a,
                       const TCvdVariant& b, TCvdVariant& result);
int16_t DivideValues(const TCvdValueContext& context, const TCvdVariant& a, const TCvdVariant& b,
                     TCvdVariant& result);
int16_t IntDivValues(const TCvdValueContext& context, const TCvdVariant& a, const TCvdVariant& b,
                     TCvdVariant& result);
int16_t ModValues(const TCvdValueContext& context, const TCvdVariant& a, const TCvdVariant& b,
                  TCvdVariant& result);
int16_t CompareValues(const TCvdValueContext& context, const TCvdVariant& a,
                      const TCvdVariant& b, uint8_t options, std::u16string& errorText);
int16_t ConvertValue(const TCvdValueContext& context, TCvdVariant& dest, const TCvdVariant& source,
                     TMelloType target, bool keepNull, std::u16string& errorText);

class TCvdLanguageSolver {
 public:
  // Registry may be null (no classes); it must outlive the solver.
  explicit TCvdLanguageSolver(const TCvdClassRegistry* registry = nullptr) noexcept
      : registry_(registry) {}
  // The SQL processor finds the value state of a session's solver by a
  // cast from the seam, so the class stays polymorphic.
  virtual ~TCvdLanguageSolver() = default;

  // ---- value operations ----
  // A := A + B; A := A - B. A mismatch names the types in ErrorText; a
  // result out of range (-43) empties it.
  int16_t AddValues(TCvdVariant& a, const TCvdVariant& b) {
    return cvd::AddValues(ValueContext(), a, b, errorText_);
  }
  int16_t SubtractValues(TCvdVariant& a, const TCvdVariant& b) {
    return cvd::SubtractValues(ValueContext(), a, b, errorText_);
  }
  // Result := A * B, A / B (always Real), A div B, A mod B (always Integer).
  // Result may be A or B. Mismatches leave ErrorText to the caller.
  int16_t MultiplyValues(const TCvdVariant& a, const TCvdVariant& b, TCvdVariant& result) {
    return cvd::MultiplyValues(ValueContext(), a, b, result);
  }
  int16_t DivideValues(const TCvdVariant& a, const TCvdVariant& b, TCvdVariant& result) {
    return cvd::DivideValues(ValueContext(), a, b, result);
  }
  int16_t IntDivValues(const TCvdVariant& a, const TCvdVariant& b, TCvdVariant& result) {
    return cvd::IntDivValues(ValueContext(), a, b, result);
  }
  int16_t ModValues(const TCvdVariant& a, const TCvdVariant& b, TCvdVariant& result) {
    return cvd::ModValues(ValueContext(), a, b, result);
  }

  // ---- comparison ----
  // How A stands to B: 1 less, 2 equal, 3 greater, 0 no order (a NULL is
  // involved, or A's type has none), -44 the types do not compare (ErrorText
  // "<type of A><-><type of B>"), -161 an operand without a value (empty or
  // untyped; such values come from list elements and procedure results).
  // Options go to the text collation unchanged (kCompareCaseSensitive,
  // kComparePattern, ...); other types ignore them.
  int16_t CompareVariants(const TCvdVariant& a, const TCvdVariant& b, uint8_t options) {
    return CompareValues(ValueContext(), a, b, options, errorText_);
  }
  // 1, 2 or 3 as above. Reals: an unordered pair (a NaN) gives 1.
  static int16_t CompareInt64(int64_t a, int64_t b) noexcept;
  static int16_t CompareReal(double a, double b) noexcept;
  // Packed date first, then milliseconds. A time of day outside one day (a
  // long duration made into a time stamp) still orders by its milliseconds.
  static int16_t CompareTimeStampCodes(const TCvdTimeStamp& a, const TCvdTimeStamp& b) noexcept;
  // The session whose collation orders texts (its language driver when one
  // is loaded); without one the built-in collation. It must outlive the
  // solver or be reset first.
  void SetServices(const TCvdServices* services) noexcept { services_ = services; }

  // ---- what the seam's value part answers (TCvdSolver) ----
  int16_t ConvertValue(TCvdVariant& dest, const TCvdVariant& source, TMelloType target,
                       bool keepNull);
  bool SetStrictTypes(bool on);
  void MelloTypeName(TMelloType type, std::u16string& name);

  void SetContinueOnError(bool on) noexcept { continueOnError_ = on; }
  void SetScanStart(bool on) noexcept { scanStart_ = on; }

  const std::u16string& ErrorText() const noexcept { return errorText_; }
  bool StrictTypes() const noexcept { return strictTypes_; }
  bool ContinueOnError() const noexcept { return continueOnError_; }
  bool ScanStart() const noexcept { return scanStart_; }
  bool CheckOnly() const noexcept { return checkOnly_; }
  const TCvdClassRegistry* ClassRegistry() const noexcept { return registry_; }
  // The context the members run the value operations in.
  TCvdValueContext ValueContext() const noexcept { return {registry_, services_, strictTypes_}; }

 protected:
  // For a part of the solver that is made after it (the object table).
  void SetClassRegistry(const TCvdClassRegistry* registry) noexcept { registry_ = registry; }

  std::u16string errorText_;
  bool strictTypes_ = false;
  bool scanStart_ = false;
  bool continueOnError_ = false;
  bool checkOnly_ = false;

 private:
  const TCvdClassRegistry* registry_;
  const TCvdServices* services_ = nullptr;
};

}  // namespace cvd
