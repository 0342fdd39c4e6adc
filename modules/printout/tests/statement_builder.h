// Statement code as the coder writes it, for the small part the print
// tests use, and an evaluator over values the test holds.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "modules/printout/print_statement.h"

namespace cvd::printout {

// Statement code the way the coder writes it, for the small part these
// tests use: "A" literals, variables (181, u16) standing for values the
// evaluator holds, columns, integer arguments ('D' u8) and optional
// numbers (':' 'D' u8).
struct TCode {
  std::string s;
  TCode& Lit(std::u16string_view text) {
    s += 'A';
    s += static_cast<char>(text.size() & 0xFF);
    s += static_cast<char>(text.size() >> 8);
    for (const char16_t c : text) {
      s += static_cast<char>(c & 0xFF);
      s += static_cast<char>(c >> 8);
    }
    return *this;
  }
  TCode& Var(int n) {
    s += static_cast<char>(181);
    s += static_cast<char>(n);
    s += '\0';
    return *this;
  }
  TCode& Column(int table, int column) {
    s += static_cast<char>(185);
    s += static_cast<char>(table);
    s += static_cast<char>(column);
    s += '\0';
    return *this;
  }
  TCode& Fmt(char kind, int width) {
    s += kind;
    s += 'D';
    s += static_cast<char>(width);
    return *this;
  }
  TCode& Num(int n) {
    s += ':';
    s += 'D';
    s += static_cast<char>(n);
    return *this;
  }
  TCode& Raw(std::string_view b) {
    s += b;
    return *this;
  }
  TCode& Byte(int b) {
    s += static_cast<char>(b);
    return *this;
  }
};

class TTestEvaluator : public TPrintEvaluator {
 public:
  std::map<int, TPrintValue> Vars;
  std::map<int, TPrintValue> Columns;
  std::vector<std::u16string> Records;  // sub-list records: variable 99 reads the current one
  int DrawCalls = 0;

  int Evaluate(std::string_view code, size_t& pos, TPrintValue& v) override {
    const uint8_t b = static_cast<uint8_t>(code[pos - 1]);
    if (b == 'A') {
      const size_t n = static_cast<uint8_t>(code[pos]) | (static_cast<uint8_t>(code[pos + 1]) << 8);
      v = TPrintValue{};
      for (size_t i = 0; i < n; ++i)
        v.Text.push_back(static_cast<char16_t>(static_cast<uint8_t>(code[pos + 2 + 2 * i]) |
                                               (static_cast<uint8_t>(code[pos + 3 + 2 * i]) << 8)));
      pos += 3 + 2 * n;
      return 0;
    }
    if (b == 181) {
      const int n = static_cast<uint8_t>(code[pos]);
      pos += 3;
      if (n == 99) {
        v = TPrintValue{};
        v.Text = current_;
        return 0;
      }
      auto it = Vars.find(n);
      if (it == Vars.end()) return 44;
      v = it->second;
      return 0;
    }
    return 41;
  }
  int ReadColumn(uint8_t table, uint16_t column, TPrintValue& v) override {
    auto it = Columns.find(table * 1000 + column);
    if (it == Columns.end()) return kErrBadTableName;
    v = it->second;
    return 0;
  }
  int ReadLinkedColumn(std::string_view, TPrintValue&) override { return kErrIncompleteExpression; }
  int ReadIntArgument(std::string_view code, size_t& pos, int32_t& value) override {
    if (pos + 1 > code.size() || code[pos - 1] != 'D') return 41;
    value = static_cast<uint8_t>(code[pos]);
    pos += 2;
    return 0;
  }
  int32_t ReadOptionalNumber(std::string_view code, size_t& pos) override {
    if (pos + 2 > code.size() || code[pos - 1] != ':' || code[pos] != 'D') return -1;
    const int32_t n = static_cast<uint8_t>(code[pos + 1]);
    pos += 3;
    return n;
  }
  int ForEachLinkedRecord(std::string_view, std::string_view, const std::function<void(bool)>& each) override {
    for (size_t i = 0; i < Records.size(); ++i) {
      current_ = Records[i];
      each(i + 1 < Records.size());
    }
    return 0;
  }

 private:
  std::u16string current_;
};

}  // namespace cvd::printout
