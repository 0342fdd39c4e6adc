// The process's terminal: keys typed on standard input, read without waiting.
#pragma once

#include <optional>

namespace cvd::os {

// The next byte already typed on standard input when it is a terminal; none
// when it is no terminal or nothing is waiting. The terminal keeps its mode,
// so in a line-buffered terminal the bytes of a line arrive once it is entered.
std::optional<unsigned char> TerminalReadByte();

}  // namespace cvd::os
