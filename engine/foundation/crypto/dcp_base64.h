// Base64 codec of the cipher string operations: the RFC 4648 alphabet
// (A-Z, a-z, 0-9, '+', '/') with '=' padding, no line breaks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvd {

// Encodes size bytes; output receives (size + 2) / 3 * 4 characters, which is
// also the result.
uint32_t Base64EncodeBuffer(const void* input, void* output, uint32_t size);
std::string Base64EncodeStr(std::string_view s);

// Decodes whole groups of 4 characters (a trailing incomplete group is
// ignored); a group ending in "=" gives 2 bytes, in "==" 1 byte. Answers the
// number of bytes written. REQUIRES: output holds size / 4 * 3 bytes.
// Raises std::invalid_argument for a character outside the alphabet or a
// misplaced "=", with nothing promised about output.
uint32_t Base64DecodeBuffer(const void* input, void* output, uint32_t size);
std::string Base64DecodeStr(std::string_view s);

}  // namespace cvd
