// Print lines into items, and the markup of job lines.
#include "modules/printout/print_line.h"

#include <algorithm>

namespace cvd::printout {

namespace {

// Turns a print line into a byte string of items. Plain characters gather in a buffer that is
// flushed before each compiled expression, so the items keep the order of the text. Tags are
// rewritten in a separate step as "$(...)" text, which the cutter can then compile like other
// expressions.
bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c >= 0xC0;
}

// Index of the ")" that closes the "(" at Open, brackets and quotes
// nested; npos when the line ends first.
size_t ClosingParen(std::u16string_view line, size_t open) {
  // Holds the closers still awaited: "(a[1])" ends at its last character, while "(a]" meets the
  // wrong closer and gives npos.
  std::u16string stack;
  char16_t quote = 0;
  for (size_t i = open; i < line.size(); ++i) {
    const char16_t c = line[i];
    // Brackets inside quotes do not count, and a quote ends at its own kind, so in "(')')" the
    // last character closes.
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case u'"':
      case u'\'': quote = c; break;
      case u'(': stack.push_back(u')'); break;
      case u'[': stack.push_back(u']'); break;
      case u')':
      case u']':
        if (stack.empty() || stack.back() != c) return std::u16string_view::npos;
        stack.pop_back();
        if (stack.empty()) return i;
        break;
      default: break;
    }
  }
  return std::u16string_view::npos;
}

}  // namespace

void AppendLiteralItem(std::string& items, std::u16string_view text) {
  // A literal holds at most 65535 units: longer runs become several.
  while (!text.empty()) {
    // The count field has 16 bits: 70000 units become items of 65535 and 4465.
    const size_t n = std::min<size_t>(text.size(), 0xFFFF);
    items += 'A';
    // Low byte first: a count of 300 is written as 44, then 1.
    items += static_cast<char>(n & 0xFF);
    items += static_cast<char>(n >> 8);
    for (size_t i = 0; i < n; ++i) {
      items += static_cast<char>(text[i] & 0xFF);
      items += static_cast<char>(text[i] >> 8);
    }
    text.remove_prefix(n);
  }
}

int CutPrintLine(std::u16string_view line, const TPrintExpressionCompiler& compile, std::string& items,
                 size_t& errorColumn) {
  std::u16string literal;
  auto flushLiteral = [&] {
    AppendLiteralItem(items, literal);
    literal.clear();
  };
  for (size_t i = 0; i < line.size();) {
    if (line[i] != u'$') {
      literal.push_back(line[i++]);
      continue;
    }
    if (i + 1 >= line.size()) {
      errorColumn = i;
      return kErrIncompleteExpression;
    }
    const char16_t next = line[i + 1];
    if (next == u'$') {
      literal.push_back(u'$');
      i += 2;
      continue;
    }
    std::u16string_view expression;
    size_t end = 0;
    if (next == u'(') {
      const size_t close = ClosingParen(line, i + 1);
      if (close == std::u16string_view::npos) {
        errorColumn = i;
        return kErrIncompleteExpression;
      }
      // For "$(a+b)" at 0 the closer is at 5, so three characters from 2 are compiled and reading
      // goes on at 6.
      expression = line.substr(i + 2, close - i - 2);
      end = close + 1;
    } else if (IsNameChar(next)) {
      end = i + 1;
      while (end < line.size() && IsNameChar(line[end])) ++end;
      expression = line.substr(i, end - i);  // "$" and the name
    } else {
      // A "$" before anything else is text.
      literal.push_back(line[i++]);
      continue;
    }
    // Must come before the compiled code is appended, or the text in front of the expression would
    // land behind it.
    flushLiteral();
    std::string code;
    // The code goes to a local string first, so a failing expression adds nothing to the items;
    // earlier items stay.
    if (const int rc = compile(expression, code); rc != 0) {
      errorColumn = i;
      return rc;
    }
    items += code;
    i = end;
  }
  flushLiteral();
  return 0;
}

std::u16string TranslateMarkup(std::u16string_view line, std::u16string_view currentFont) {
  std::u16string out;
  for (size_t i = 0; i < line.size();) {
    const size_t close = line[i] == u'<' ? line.find(u'>', i + 1) : std::u16string_view::npos;
    if (close == std::u16string_view::npos) {
      out.push_back(line[i++]);
      continue;
    }
    const std::u16string_view tag = line.substr(i + 1, close - i - 1);
    auto same = [&](std::u16string_view want) {
      if (tag.size() != want.size()) return false;
      for (size_t k = 0; k < tag.size(); ++k) {
        // Folds ASCII capitals for the comparison alone; a font tag keeps its case in the output.
        const char16_t c = tag[k] >= u'A' && tag[k] <= u'Z' ? tag[k] + 32 : tag[k];
        if (c != want[k]) return false;
      }
      return true;
    };
    if (same(u"b")) out += u"$(bold(1))";
    else if (same(u"/b")) out += u"$(bold(0))";
    else if (same(u"i")) out += u"$(italic(1))";
    else if (same(u"/i")) out += u"$(italic(0))";
    else if (!tag.empty() && tag[0] == u'/') out += u"$(@" + std::u16string(currentFont.empty() ? u"n1" : currentFont) + u")";
    else out += u"$(@" + std::u16string(tag) + u")";
    i = close + 1;
  }
  return out;
}

}  // namespace cvd::printout
