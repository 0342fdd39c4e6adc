// Matching log lines whose time stamps and host names vary, without the
// standard <regex>: g++ 12 warns from inside that header at -O1, and the
// lines only need a digit placeholder and a free-text run.
#pragma once

#include <cctype>
#include <string_view>

namespace cvd::testing_support {

// True when Text has the shape of Shape: '#' stands for one digit, '*' for
// one or more characters other than ';', CR and LF, anything else for
// itself.
inline bool MatchesShape(std::string_view text, std::string_view shape) {
  if (shape.empty()) return text.empty();
  const char head = shape.front();
  if (head == '*') {
    for (size_t n = 1; n <= text.size(); ++n) {
      const char c = text[n - 1];
      if (c == ';' || c == '\r' || c == '\n') break;
      if (MatchesShape(text.substr(n), shape.substr(1))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  const bool same = head == '#' ? std::isdigit(static_cast<unsigned char>(text.front())) != 0
                                : head == text.front();
  return same && MatchesShape(text.substr(1), shape.substr(1));
}

}  // namespace cvd::testing_support
