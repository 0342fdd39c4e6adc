// The engine's Windows-1252 texts as the dialogs show them, and back.
#pragma once

#include <QtCore/QString>

#include <string>
#include <string_view>

#include "platform/os/text_codec.h"

namespace cvd::shell {

inline QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }
inline std::string ToAnsi(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

}  // namespace cvd::shell
