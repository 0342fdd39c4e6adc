// Test-only: the session's coder, counting its text compiles, with a hook
// that hands the key field reader any code in place of what the text
// compiler writes (the fuzz target's way to reach every byte sequence).
#pragma once

#include <string>
#include <string_view>

#include "engine/language/compiler/expression_compiler.h"

namespace cvd::test {

class TKeyTextCoder final : public TCvdCoreCoder {
 public:
  using TCvdCoreCoder::TCvdCoreCoder;

  int16_t CompileText(int first, uint16_t relationHandle, const TCvdRelationSet& handles,
                      std::string& code, TCvdRelationSet& used, std::u16string_view text,
                      uint16_t& position) override {
    ++compiles;
    if (canned == nullptr) {
      return TCvdCoreCoder::CompileText(first, relationHandle, handles, code, used, text,
                                        position);
    }
    code = *canned;
    return 0;
  }

  int compiles = 0;
  // When set, every text compile answers this code.
  const std::string* canned = nullptr;
};

}  // namespace cvd::test
