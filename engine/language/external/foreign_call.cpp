/*
 * Makes one call into a shared library by turning the entries of a member call stack into libffi
 * arguments and turning the answers back. CallForeign settles the C type of each parameter and the
 * result, stores the values in local storage, describes the call to libffi and runs it under the
 * fault guard. Only after a clean return does it copy variables and the result back into the
 * stack. Everything the call points at belongs to CallForeign's own frame, except wide texts,
 * which the procedure reads and writes in the entry's own buffer.
 */
#include "engine/language/external/foreign_call.h"

#include <ffi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/session/variant.h"
#include "platform/os/fault_guard.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// ---- the guarded call --------------------------------------------------------------

struct TFfiCall {
  // Borrowed pointers only: they refer to locals of CallForeign, which outlive the guarded call.
  ffi_cif* Cif;
  void (*Address)();
  void* Result;
  void** Arguments;
};

// Has the one-pointer shape that the fault guard calls, so all parameters of ffi_call travel in a
// TFfiCall.
void InvokeFfi(void* call) {
  const TFfiCall& c = *static_cast<TFfiCall*>(call);
  ffi_call(c.Cif, c.Address, c.Result, c.Arguments);
}

// ---- marshalling -------------------------------------------------------------------

enum class TClass : uint8_t { kInteger, kReal, kString };

// Relies on the signed and the unsigned kinds each being a consecutive run in TCvdNativeType, with
// no real or text kind inside either run.
bool IsIntegerKind(uint8_t kind) {
  return (kind >= tntI1 && kind <= tntI8) || (kind >= tntU1 && kind <= tntU8);
}

// The C type of one signature entry given the stack's entry kind; false
// when the declared kind does not fit that kind.
bool KindFor(uint16_t stackKind, uint8_t declared, TClass& cls, uint8_t& kind) {
  // The entry on the stack decides the class and the declaration only the width. An Integer entry
  // declared as LPStr therefore answers false, and CallForeign gives up before anything is called.
  switch (stackKind) {
    case kStackInteger:
      cls = TClass::kInteger;
      kind = declared == tntNone ? uint8_t{tntI4} : declared;
      return IsIntegerKind(kind);
    case kStackReal:
      cls = TClass::kReal;
      kind = declared == tntNone ? uint8_t{tntR8} : declared;
      return kind == tntR4 || kind == tntR8;
    case kStackString:
      cls = TClass::kString;
      kind = declared == tntNone ? uint8_t{tntLPWStr} : declared;
      return kind == tntLPStr || kind == tntLPWStr;
    default: return false;
  }
}

// The integer and real types must match the member StoreInteger or CallForeign fills, because
// libffi reads exactly that many bytes from the argument's address.
ffi_type* FfiType(uint8_t kind) {
  switch (kind) {
    case tntI1: return &ffi_type_sint8;
    case tntI2: return &ffi_type_sint16;
    case tntI4: return &ffi_type_sint32;
    case tntI8: return &ffi_type_sint64;
    case tntU1: return &ffi_type_uint8;
    case tntU2: return &ffi_type_uint16;
    case tntU4: return &ffi_type_uint32;
    case tntU8: return &ffi_type_uint64;
    case tntR4: return &ffi_type_float;
    case tntR8: return &ffi_type_double;
    default: return &ffi_type_pointer;
  }
}

// One argument's own storage: the value passed, or the value a variable's
// pointer points at.
union TScalar {
  int8_t I1;
  int16_t I2;
  int32_t I4;
  int64_t I8;
  uint8_t U1;
  uint16_t U2;
  uint32_t U4;
  uint64_t U8;
  float R4;
  double R8;
};

// Cuts the 64-bit script integer to the C width by writing the member of that width, so the
// union's address is also a valid address of that C type. For example, 300 as U1 is stored as 44,
// and 200 as I1 as -56.
void StoreInteger(TScalar& v, uint8_t kind, int64_t n) {
  switch (kind) {
    case tntI1: v.I1 = static_cast<int8_t>(n); break;
    case tntI2: v.I2 = static_cast<int16_t>(n); break;
    case tntI4: v.I4 = static_cast<int32_t>(n); break;
    case tntU1: v.U1 = static_cast<uint8_t>(n); break;
    case tntU2: v.U2 = static_cast<uint16_t>(n); break;
    case tntU4: v.U4 = static_cast<uint32_t>(n); break;
    case tntU8: v.U8 = static_cast<uint64_t>(n); break;
    default: v.I8 = n; break;
  }
}

// The reverse of StoreInteger, reading through the same member so that the sign or zero extension
// follows the declared type. A U8 above the signed range comes back negative: all bits set reads
// as -1.
int64_t LoadInteger(const TScalar& v, uint8_t kind) {
  switch (kind) {
    case tntI1: return v.I1;
    case tntI2: return v.I2;
    case tntI4: return v.I4;
    case tntU1: return v.U1;
    case tntU2: return v.U2;
    case tntU4: return v.U4;
    case tntU8: return static_cast<int64_t>(v.U8);
    default: return v.I8;
  }
}

// An integer result narrower than ffi_arg comes back widened to ffi_arg.
int64_t IntegerResult(ffi_arg raw, uint8_t kind) {
  // The raw value is cut to the declared width first and widened again by that type's own sign. A
  // raw 4294967295 declared I4 thus becomes -1, while declared U4 it stays 4294967295.
  TScalar v{};
  switch (kind) {
    case tntI1: v.I1 = static_cast<int8_t>(raw); break;
    case tntI2: v.I2 = static_cast<int16_t>(raw); break;
    case tntI4: v.I4 = static_cast<int32_t>(raw); break;
    case tntU1: v.U1 = static_cast<uint8_t>(raw); break;
    case tntU2: v.U2 = static_cast<uint16_t>(raw); break;
    case tntU4: v.U4 = static_cast<uint32_t>(raw); break;
    default: v.U8 = static_cast<uint64_t>(raw); break;
  }
  return LoadInteger(v, kind);
}

struct TArgument {
  TClass Class = TClass::kInteger;
  uint8_t Kind = 0;
  bool Variable = false;
  TScalar Value{};
  void* Pointer = nullptr;
  std::vector<char> Ansi;  // LPStr's 8-bit copy
};

// Index i counts signature entries, so 0 is the result and parameter n is n + 1. A missing or
// unnamed kind falls back to the default of the declared type.
uint8_t DeclaredKind(const TCvdExternalFunction& function, size_t i) {
  if (i < function.Kinds.size() && function.Kinds[i] != tntNone) return function.Kinds[i];
  const TMelloMemberSignature& signature = function.Attributes.Signature;
  return i < signature.size() ? uint8_t{DefaultNativeType(signature[i].Type)} : uint8_t{tntNone};
}

}  // namespace

int16_t CallForeign(void* address, const TCvdExternalFunction& function, TUserStack& stack,
                    bool& faulted) {
  faulted = false;
  const TMelloMemberSignature& signature = function.Attributes.Signature;
  if (address == nullptr || signature.empty()) return -1;
  const size_t count = signature.size() - 1;
  // Two entries precede the parameters, the result and the object handle. A signature of three
  // entries (a result and two parameters) needs a stack count of exactly 4.
  if (stack.Count != static_cast<int32_t>(count + 2) || count + 2 > stack.Entries.size()) return -1;

  // Sized once and never grown: values and Pointer hold addresses inside these elements, which a
  // reallocation would leave dangling.
  std::vector<TArgument> arguments(count);
  std::vector<ffi_type*> types(count);
  std::vector<void*> values(count);
  char16_t emptyWide[1] = {0};
  for (size_t i = 0; i < count; ++i) {
    TUserStackEntry& e = stack.Entries[i + 2];
    TArgument& a = arguments[i];
    if ((e.Mode & kStackModeArray) != 0) return -1;
    if (!KindFor(e.Kind, DeclaredKind(function, i + 1), a.Class, a.Kind)) return -1;
    a.Variable = (e.Mode & kStackModeVariable) != 0;
    switch (a.Class) {
      case TClass::kInteger: StoreInteger(a.Value, a.Kind, e.Integer); break;
      case TClass::kReal:
        if (a.Kind == tntR4) {
          a.Value.R4 = static_cast<float>(e.Real);
        } else {
          a.Value.R8 = e.Real;
        }
        break;
      case TClass::kString:
        if (a.Kind == tntLPWStr) {
          a.Pointer = e.Text != nullptr ? e.Text : emptyWide;
        } else {
          const std::string text = os::WideToAnsi(WideBufferText(e.Text));
          // At least 256 zeroed bytes, so a procedure can write a text longer than the one it got.
          // A text of 3 characters gets 256 bytes, one of 300 gets 301, and the terminator is
          // there already.
          a.Ansi.assign(std::max<size_t>(text.size(), 255) + 1, '\0');
          std::memcpy(a.Ansi.data(), text.data(), text.size());
          a.Pointer = a.Ansi.data();
        }
        break;
    }
    // libffi wants the address of each argument's value. For a pointer argument that is the
    // address of Pointer, not Pointer itself.
    if (a.Class == TClass::kString) {
      types[i] = &ffi_type_pointer;
      values[i] = &a.Pointer;
    } else if (a.Variable) {
      a.Pointer = &a.Value;
      types[i] = &ffi_type_pointer;
      values[i] = &a.Pointer;
    } else {
      types[i] = FfiType(a.Kind);
      values[i] = &a.Value;
    }
  }

  // The result by the kind of its slot; a String or empty slot gets nothing.
  TUserStackEntry& resultEntry = stack.Entries[0];
  // Stays unused while the result type is void; the copy at the end looks at it only for a number.
  TClass resultClass = TClass::kString;
  uint8_t resultKind = 0;
  ffi_type* resultType = &ffi_type_void;
  if (signature[0].Type != 0 &&
      (resultEntry.Kind == kStackInteger || resultEntry.Kind == kStackReal)) {
    if (!KindFor(resultEntry.Kind, DeclaredKind(function, 0), resultClass, resultKind)) return -1;
    resultType = FfiType(resultKind);
  }

  ffi_cif cif;
  // The cif keeps the pointer to the types array, so the array has to live until ffi_call has
  // returned.
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(count), resultType,
                   count > 0 ? types.data() : nullptr) != FFI_OK) {
    return -1;
  }
  union {
    ffi_arg Integer;
    float R4;
    double R8;
    uint64_t Raw[2];
  } result{};
  TFfiCall call{&cif, reinterpret_cast<void (*)()>(address), &result,
                count > 0 ? values.data() : nullptr};
  // On a fault the copying below is skipped, so integer, real and LPStr variables keep the values
  // they had before the call.
  if (!os::CallFaultGuarded(InvokeFfi, &call)) {
    faulted = true;
    return -1;
  }

  for (size_t i = 0; i < count; ++i) {
    TUserStackEntry& e = stack.Entries[i + 2];
    const TArgument& a = arguments[i];
    if (!a.Variable) continue;
    switch (a.Class) {
      case TClass::kInteger: e.Integer = LoadInteger(a.Value, a.Kind); break;
      case TClass::kReal: e.Real = a.Kind == tntR4 ? static_cast<double>(a.Value.R4) : a.Value.R8; break;
      case TClass::kString:
        // An LPWStr variable needs no copy, since the procedure was given the entry's own buffer.
        if (a.Kind == tntLPStr) {
          // The search stops at the end of the buffer, so a text whose terminator was overwritten
          // is cut there and not read past.
          const size_t length = ::strnlen(a.Ansi.data(), a.Ansi.size());
          const std::u16string wide = os::AnsiToWide(std::string_view(a.Ansi.data(), length));
          SetWideBuffer(e.Text, wide.c_str());
        }
        break;
    }
  }
  if (resultType != &ffi_type_void) {
    if (resultClass == TClass::kInteger) {
      resultEntry.Integer = IntegerResult(result.Integer, resultKind);
    } else {
      resultEntry.Real = resultKind == tntR4 ? static_cast<double>(result.R4) : result.R8;
    }
  }
  return 0;
}

}  // namespace cvd
