// Raising the framework's errors, and the Format they use.
#include "platform/db/db_errors.h"

#include <cstdio>

#include "platform/db/component.h"
#include "platform/db/variant.h"

namespace cvd::db {

// Builds message texts from a pattern and variants and throws them as exceptions. DatabaseErrorFmt
// runs Format first and hands the result to DatabaseError, which adds the component's name, so a
// bad pattern surfaces as EConvertError and the intended EDatabaseError is not raised. Arguments
// are taken strictly left to right, one per directive except %%, and surplus ones are ignored.
std::string Format(std::string_view fmt, std::initializer_list<TVariant> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    if (++i >= fmt.size()) throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
    if (fmt[i] == '%') {
      out += '%';
      continue;
    }
    bool left = false;
    if (fmt[i] == '-') {
      left = true;
      ++i;
    }
    size_t width = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') width = width * 10 + static_cast<size_t>(fmt[i++] - '0');
    if (i >= fmt.size() || next == args.end())
      throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
    const TVariant& arg = *next++;
    std::string text;
    switch (fmt[i]) {
      case 'd':
      case 'u': text = std::to_string(arg.AsLargeInt()); break;
      case 'x': {
        char buf[24];
        // The cast prints a negative value in two's complement: -1 becomes sixteen F digits, which
        // fit buf with their terminator.
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(arg.AsLargeInt()));
        text = buf;
        break;
      }
      case 'g':
      case 'f':
      case 's': text = arg.IsClear() ? std::string() : arg.AsString(); break;
      default: throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
    }
    // Width pads but never cuts: "%5d" with 42 gives three blanks and 42, "%-5s" with ab gives ab
    // and three blanks.
    if (text.size() < width) {
      if (left)
        text.append(width - text.size(), ' ');
      else
        text.insert(0, width - text.size(), ' ');
    }
    out += text;
  }
  return out;
}

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  throw EDatabaseError(std::string(message));
}

void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<TVariant> args, const TComponent* component) {
  DatabaseError(Format(fmt, args), component);
}

void Abort() { throw EAbort(); }

}  // namespace cvd::db
