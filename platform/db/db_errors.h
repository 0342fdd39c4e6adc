// The exceptions of the data-set framework and the routines that raise them.
//
// Exception is the root of what the framework throws; EDatabaseError is what
// a data set, a field or a link raises when a call is not allowed or fails,
// EConvertError a value that cannot take the asked type, and EAbort the
// silent exception: it ends an operation (a vetoed post, a cancelled delete)
// without anyone showing a message.
//
// Messages are Windows-1252 text, as all 8-bit text inside the system; the
// user interface converts a message when it shows it.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace cvd::db {

class TComponent;
class TVariant;

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

// Raises EDatabaseError. With a named component the text reads
// "Name: Message", so that a message box says which data set refused.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);

// As DatabaseError with Format(fmt, args): %s, %d, %u, %x, %g and %% (any
// argument prints in its text form).
[[noreturn]] void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<TVariant> args,
                                   const TComponent* component = nullptr);

// The platform's Format over variants: the conversions named above, a width
// and '-' flag, nothing else. A directive past the last argument raises
// EConvertError.
std::string Format(std::string_view fmt, std::initializer_list<TVariant> args);

// Throws EAbort.
[[noreturn]] void Abort();

}  // namespace cvd::db
