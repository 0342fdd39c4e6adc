// The texts the labels' and edits' published properties take and give:
// Booleans as True and False, bytes as decimal numbers, alignments and
// action types by their names. A text a property cannot take raises
// ELmxPropertyError and changes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "app/forms/controls/mask_control.h"

namespace cvd::controls {

std::string BooleanText(bool value);
bool BooleanFromText(const std::string& text);
// 0 to 255.
uint8_t ByteFromText(const std::string& text);
std::string AlignmentText(TAlignment alignment);
TAlignment AlignmentFromText(const std::string& text);
std::string ActionTypeText(TLmxActionType type);
TLmxActionType ActionTypeFromText(const std::string& text);

}  // namespace cvd::controls
