/*
 * Gives scripts read access to a recorded run-time error. Registration builds the class from its
 * member declarations and hands it to the shared class registry; the class then creates the error
 * objects. Code and text are recorded in such an object, and a script's read arrives at Invoke,
 * which copies one value into the result slot. The full message is worked out at each read, not
 * when the error is recorded.
 */
#include "engine/language/objects/exception_class.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

ScriptFunctionDecl MemberDecl(int16_t number, const char* name, const char* altName,
                              const char* resultType) {
  // Starts zeroed and copies at most size - 1 characters, so each text field keeps its terminator
  // even when a name is cut.
  ScriptFunctionDecl d{};
  d.Number = number;
  std::strncpy(d.Name, name, sizeof d.Name - 1);
  std::strncpy(d.AltName, altName, sizeof d.AltName - 1);
  std::strncpy(d.ResultType, resultType, sizeof d.ResultType - 1);
  return d;
}

std::vector<TMemberAttributes> ExceptionMembers() {
  const std::array<ScriptFunctionDecl, 3> decls = {
      MemberDecl(kExceptionNumber, "Number", "Nummer", "Integer"),
      MemberDecl(kExceptionDescription, "Description", "Beschreibung", "String"),
      MemberDecl(kExceptionMessage, "Message", "Meldung", "String"),
  };
  std::vector<TMemberAttributes> members;
  // Fixed declarations of built-in types: the table cannot fail to build.
  (void)BuildMemberTable(decls, members);
  return members;
}

// The range test comes first and short-circuits, so EngineMessage is not called for a code such as
// 0 or -7.
bool CatalogueHolds(int16_t code) {
  return code >= 1 && code <= kEngineMessageCount && !EngineMessage(code).empty();
}

std::u16string CutText(std::u16string text) {
  if (text.size() > kExceptionTextLimit) text.resize(kExceptionTextLimit);
  return text;
}

// Removes the class again when the process ends.
struct TExceptionClassRegistration {
  ~TExceptionClassRegistration() { UnregisterExceptionClass(); }
};

}  // namespace

// ---- the object -----------------------------------------------------------------------

void TErrorMelloObject::Clear() noexcept {
  // Code 0 lies outside the catalogue, so Message answers an empty text after this.
  code_ = 0;
  text_.clear();
  textIsMessage_ = false;
}

void TErrorMelloObject::SetError(int16_t code, std::string_view text) {
  Record(code, os::AnsiToWide(text), false);
}

void TErrorMelloObject::Record(int16_t code, std::u16string_view text, bool isMessage) {
  code_ = code;
  text_ = CutText(std::u16string(text));
  textIsMessage_ = isMessage;
}

std::u16string TErrorMelloObject::Message() const {
  // Checked before the recorded text is used: even a complete message is withheld when its code
  // has no catalogue text.
  if (!CatalogueHolds(code_)) return {};
  if (textIsMessage_) return text_;
  // Cut again because inserting the argument lengthens the text: a 250-character argument in a
  // 20-character message exceeds the limit.
  return CutText(os::AnsiToWide(FormatEngineMessage(code_, os::WideToAnsi(text_))));
}

int16_t TErrorMelloObject::Invoke(uint16_t member, TUserStack& stack, bool, bool) {
  if (stack.Count < 1) return 0;
  TUserStackEntry& result = stack.Entries[0];
  // The caller shaped the result slot from the member's declared type; a
  // slot of another shape is left alone rather than misread.
  switch (member) {
    case kExceptionNumber:
      if (result.Kind == kStackInteger) result.Integer = code_;
      break;
    case kExceptionDescription:
      if (result.Kind == kStackString) SetWideBuffer(result.Text, text_.c_str());
      break;
    case kExceptionMessage:
      if (result.Kind == kStackString) SetWideBuffer(result.Text, Message().c_str());
      break;
    default: break;
  }
  return 0;
}

// ---- the class ------------------------------------------------------------------------

TExceptionObjectClass::TExceptionObjectClass()
    : TMelloObjectClass(std::string(kExceptionClassName), ExceptionMembers(), std::string()) {}

std::unique_ptr<TMelloObject> TExceptionObjectClass::CreateInstance(uint16_t ownerId,
                                                                    uint16_t classId) {
  return std::make_unique<TErrorMelloObject>(ownerId, classId);
}

TMelloType RegisterExceptionClass() {
  if (const TMelloType id = ObjectClasses().IndexOfName(kExceptionClassName); id != 0) {
    // The cast tells this class from a foreign one of the same name, so repeated calls answer the
    // same id.
    return dynamic_cast<TExceptionObjectClass*>(ObjectClasses().GetClass(id)) != nullptr ? id : 0;
  }
  std::unique_ptr<TMelloObjectClass> cls = std::make_unique<TExceptionObjectClass>();
  const int32_t id = RegisterObjectClass(cls);
  if (id <= 0) return 0;
  // Constructed on the first successful registration. The registry's own static was completed
  // earlier, so it is destroyed later and still exists when this destructor removes the class.
  static TExceptionClassRegistration registration;
  return static_cast<TMelloType>(id);
}

void UnregisterExceptionClass() {
  const TMelloType id = ObjectClasses().IndexOfName(kExceptionClassName);
  if (id != 0 && dynamic_cast<TExceptionObjectClass*>(ObjectClasses().GetClass(id)) != nullptr) {
    ObjectClasses().DeleteClass(id);
  }
}

// ---- messages -------------------------------------------------------------------------

std::u16string ErrorMessageText(int16_t code, std::u16string_view argument) {
  const std::string ansiArgument = os::WideToAnsi(argument);
  if (CatalogueHolds(code)) return CutText(os::AnsiToWide(FormatEngineMessage(code, ansiArgument)));
  // Code -7 with argument "a.txt" gives the detail "-7 (a.txt)"; without an argument it is just
  // "-7".
  std::string detail = std::to_string(code);
  if (!ansiArgument.empty()) detail += " (" + ansiArgument + ")";
  return CutText(os::AnsiToWide(FormatEngineMessage(kErrInternal, detail)));
}

}  // namespace cvd
