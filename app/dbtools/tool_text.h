// The database tools keep their texts in Windows-1252, as the engine and
// the data access do; the windows convert at their edge.
#pragma once

#include <QtCore/QString>

#include <string>
#include <string_view>

#include "platform/os/text_codec.h"

namespace cvd::dbtools {

inline QString Q(std::string_view ansi) { return QString::fromStdString(os::AnsiToUtf8(ansi)); }
inline std::string A(const QString& text) { return os::Utf8ToAnsi(text.toStdString()); }

}  // namespace cvd::dbtools
