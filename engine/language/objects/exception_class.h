// The script class "Exception" and its objects: what scripts read through
// the variable Error about the last run-time error (its number, the text
// recorded with it and the catalogue message).
//
// An error object holds one code and one text. The text is either the
// complete message (recorded from the catalogue) or the message's argument
// (recorded as given); the object remembers which, so that Message formats
// an argument but never formats a complete message a second time.
//
// Catalogue look-ups are guarded: only codes the catalogue holds a text for
// are looked up, every other code gets a generic text (ErrorMessageText) or
// none (the Message member), so a stray code never reads outside the table.
//
// Thread-safety: the class is registered from the main thread; an object
// belongs to its solver's session thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/language/objects/script_objects.h"

namespace cvd {

inline constexpr std::string_view kExceptionClassName = "Exception";
// Members of the class.
inline constexpr uint16_t kExceptionNumber = 1;
inline constexpr uint16_t kExceptionDescription = 2;
inline constexpr uint16_t kExceptionMessage = 3;
// Recorded texts are cut to this many characters.
inline constexpr size_t kExceptionTextLimit = 255;

class TErrorMelloObject final : public TMelloObject {
 public:
  using TMelloObject::TMelloObject;

  // Writes the member's value into entry 0 and answers 0 for every member;
  // member 0 and unknown members write nothing.
  int16_t Invoke(uint16_t member, TUserStack& stack, bool execute, bool isGet) override;

  void Clear() noexcept;
  // Text (8-bit) is the message's argument.
  void SetError(int16_t code, std::string_view text);
  // Text is the message's argument (IsMessage false) or the complete
  // message; it is cut to kExceptionTextLimit characters.
  void Record(int16_t code, std::u16string_view text, bool isMessage);

  int16_t Code() const noexcept { return code_; }
  const std::u16string& Text() const noexcept { return text_; }
  bool TextIsMessage() const noexcept { return textIsMessage_; }
  // What the Message member answers: the catalogue message of Code with
  // Text as its argument (Text itself when it is the complete message);
  // empty for a code without catalogue text.
  std::u16string Message() const;

 private:
  int16_t code_ = 0;
  std::u16string text_;
  bool textIsMessage_ = false;
};

class TExceptionObjectClass final : public TMelloObjectClass {
 public:
  // Raises ECvdEngine as TMelloObjectClass does (it cannot for the built-in
  // member table).
  TExceptionObjectClass();
  std::unique_ptr<TMelloObject> CreateInstance(uint16_t ownerId, uint16_t classId) override;
};

// The class id of "Exception", registering the class first when no class
// of that name is registered; 0 when the name is taken by another class.
// Registered once it stays for the life of the process (it is removed when
// the process ends).
TMelloType RegisterExceptionClass();
void UnregisterExceptionClass();

// The catalogue message of Code with Argument, cut to 255 characters, for
// a code the catalogue holds a text for; any other code gets the
// catalogue's text for unknown errors with the code (and the argument in
// brackets when there is one).
std::u16string ErrorMessageText(int16_t code, std::u16string_view argument);

}  // namespace cvd
