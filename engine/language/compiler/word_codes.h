// The code bytes of the built-in words with a bracketed argument and of the
// aggregate group, as both compilers write them.
#pragma once

#include <cstdint>

namespace cvd {

inline constexpr uint8_t kGroupAggregate = 0xE3;
// The first byte of a user aggregate's variable name.
inline constexpr uint8_t kUserAggregateMark = 0xEC;
inline constexpr uint8_t kWordPrint = 0xD2;
inline constexpr uint8_t kWordChoice = 0xD5;
inline constexpr uint8_t kWordChoiceCheck = 0xD6;
inline constexpr uint8_t kWordNLoop = 0xD7;
inline constexpr uint8_t kWordSel = 0xD8;
inline constexpr uint8_t kWordLink = 0xD9;
inline constexpr uint8_t kWordExists = 0xDA;
inline constexpr uint8_t kWordCountRecs = 0xDB;
inline constexpr uint8_t kWordExecMacro = 0xDC;
inline constexpr uint8_t kWordFields = 0xDD;
inline constexpr uint8_t kWordLinkSum = 0xDE;
inline constexpr uint8_t kWordDefault = 0xDF;

}  // namespace cvd
