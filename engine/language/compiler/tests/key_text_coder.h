// Test-only: the session's coder with a stand-in for the text compiler over
// key texts. Each comma-separated piece (outside brackets) goes through the
// token compiler; signs, commas and ':' widths are written as the text
// compiler writes them ('-' or '+', ',', ':' and an integer literal or the
// width's variable). That is the code key texts compile to, so the key
// field reader is tested against real column and variable elements.
#pragma once

#include <string>
#include <string_view>

#include "engine/language/compiler/expression_compiler.h"

namespace cvd::test {

class TKeyTextCoder final : public TCvdCoreCoder {
 public:
  using TCvdCoreCoder::TCvdCoreCoder;

  int16_t CompileText(int, uint16_t relationHandle, const TCvdRelationSet&, std::string& code,
                      TCvdRelationSet& used, std::u16string_view text, uint16_t&) override {
    code.clear();
    ++compiles;
    if (canned) {
      code = *canned;
      return 0;
    }
    auto trim = [](std::u16string_view s) {
      while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
      while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
      return s;
    };
    auto token = [&](std::u16string_view source) -> int16_t {
      int16_t rc = BeginSource(relationHandle, std::u16string(source));
      if (rc >= 0) rc = CompileExpression();
      if (rc < 0) return rc;
      code += Code;
      AddHandleSet(used, UsedRelations);
      return 0;
    };
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size()) {
        depth += text[i] == u'(' ? 1 : text[i] == u')' ? -1 : 0;
        if (text[i] != u',' || depth != 0) continue;
      }
      std::u16string_view piece = trim(text.substr(start, i - start));
      start = i + 1;
      // A trailing comma stays in the code, as the text compiler leaves it.
      if (piece.empty() && i == text.size() && i > 0) break;
      if (!piece.empty() && (piece.front() == u'-' || piece.front() == u'+')) {
        code += static_cast<char>(piece.front());
        piece = trim(piece.substr(1));
      }
      std::u16string_view width;
      const size_t close = piece.rfind(u')');
      const size_t colon = piece.rfind(u':');
      if (colon != std::u16string_view::npos && (close == std::u16string_view::npos || colon > close)) {
        width = trim(piece.substr(colon + 1));
        piece = trim(piece.substr(0, colon));
      }
      if (const int16_t rc = token(piece); rc < 0) return rc;
      if (!width.empty()) {
        code += ':';
        if (width.find_first_not_of(u"0123456789") == std::u16string_view::npos && width.size() < 6) {
          EmitSmallInt(code, static_cast<uint16_t>(std::stoi(std::string(width.begin(), width.end()))));
        } else if (const int16_t rc = token(width); rc < 0) {
          return rc;
        }
      }
      if (i < text.size()) code += ',';
    }
    return 0;
  }

  int compiles = 0;
  // When set, every compile answers this code (the fuzz target's way to
  // hand the key field reader any bytes).
  const std::string* canned = nullptr;
};

}  // namespace cvd::test
