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

// Decodes groups of 4 characters; a group ending in "=" gives 2 bytes, in
// "==" 1 byte. Answers the number of bytes written. REQUIRES: output holds
// size / 4 * 3 bytes. Strict: raises ECvdEngine 49 for a character
// outside the alphabet, a "=" anywhere but at the end of the last group,
// non-zero bits under the padding, or a length that is not a multiple of 4,
// with nothing promised about output.
uint32_t Base64DecodeBuffer(const void* input, void* output, uint32_t size);
std::string Base64DecodeStr(std::string_view s);

}  // namespace cvd
