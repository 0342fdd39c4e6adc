// The outside parties of the interpreter's calls: automation objects (the
// values of type 8) and the external library procedures. Both are seams:
// the engine holds no implementation of either, so that the interpreter
// stays free of any platform's component model. A host that offers
// automation objects hands out values whose object implements
// ICvdAutomationObject; one that offers external procedures registers an
// ICvdExternalProcedures. Without them a call answers the error of a
// missing object or member.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/session/variant.h"
#include "engine/language/objects/script_objects.h"

namespace cvd {

// Kinds of the values an automation object returns (the numbering of the
// component model's variant kinds, so that a bridge passes them through).
enum : uint16_t {
  kOleEmpty = 0,
  kOleNull = 1,
  kOleInt16 = 2,
  kOleInt32 = 3,
  kOleSingle = 4,
  kOleDouble = 5,
  kOleCurrency = 6,
  kOleDate = 7,
  kOleWideString = 8,
  kOleDispatch = 9,
  kOleStatusCode = 10,
  kOleBoolean = 11,
  kOleVariant = 12,
  kOleUnknown = 13,
  kOleInt8 = 16,
  kOleByte = 17,
  kOleWord = 18,
  kOleLongWord = 19,
  kOleInt64 = 20,
  kOleUInt64 = 21,
  kOleInt = 22,
  kOleUInt = 23,
  kOleAnsiString = 30,
  kOleWidePointer = 31,
};

// How a member of an automation object is invoked.
enum class TCvdOleInvokeKind : uint8_t { kMethodOrGet, kPropertyPut };

class ICvdAutomationObject;

// A value an automation object returns. Dispatch holds one reference, which
// the receiver takes over (or releases).
struct TCvdOleResult {
  uint16_t Kind = kOleEmpty;
  int64_t Integer = 0;
  double Real = 0;
  std::u16string Text;
  ICvdAutomationObject* Dispatch = nullptr;
};

class ICvdAutomationObject : public ICvdAutomation {
 public:
  // The dispatch id of the member called Name: 0 or a negative failure code.
  virtual int32_t DispId(std::u16string_view name, int32_t& id) = 0;
  // Arguments in the component model's order (the last argument first);
  // for a property put the value stands first. 0 or a negative failure code.
  virtual int32_t Invoke(int32_t id, TCvdOleInvokeKind kind, std::span<const TCvdVariant> args,
                         TCvdOleResult& result) = 0;
  // The system's message for a failure code.
  virtual std::u16string Message(int32_t failure) = 0;

 protected:
  ~ICvdAutomationObject() = default;
};

// The declarations and the calling of external library procedures.
class ICvdExternalProcedures {
 public:
  virtual ~ICvdExternalProcedures() = default;
  // The declaration of procedure Number (its signature and required
  // argument count); false when there is none.
  virtual bool Info(uint16_t number, TMemberAttributes& attributes) = 0;
  enum TCallFailure : int16_t { kCallFaulted = -1, kCallNotFound = -2 };
  // Calls it with the stack: 0; kCallFaulted when the procedure failed;
  // kCallNotFound when it cannot be found.
  virtual int16_t Call(uint16_t number, TUserStack& stack) = 0;
};

}  // namespace cvd
