// The form file ".frm": the magic "WCVDMS", a u16 version (43 to 59 are
// read, 59 is written) and the form stream (lmx_mask.h).
//
// Reading goes into a fresh model, which replaces the caller's only when
// the whole file was read: after any error the caller's model is as it was.
// Writing replaces the file atomically (a temporary file in the same folder,
// synced, renamed over the old one), so a failed save leaves the old file
// byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/model/form/lmx_mask.h"

namespace cvd::forms {

inline constexpr char kFormMagic[] = "WCVDMS";

// Reads Bytes, the contents of the file FileName (only its name part shows
// in messages, its folder makes linked pictures absolute), into Model.
// Answers the version read; raises EFormError with the user's text.
int ReadFormBytes(TLmxMask& model, std::span<const uint8_t> bytes, const std::string& fileName);
int ReadFormFile(TLmxMask& model, const std::string& fileName);

// The bytes of the form file FileName (its folder makes linked pictures
// relative while written; the model keeps absolute names).
std::vector<uint8_t> FormFileBytes(TLmxMask& model, const std::string& fileName);
void WriteFormFile(TLmxMask& model, const std::string& fileName);

}  // namespace cvd::forms
