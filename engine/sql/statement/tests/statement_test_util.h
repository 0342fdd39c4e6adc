// Helpers the statement tests share: parse a text into its statements and
// reach into the tree of a single SELECT.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/statement/statement_parser.h"
#include "platform/os/text_codec.h"

namespace cvd::test {

inline std::vector<std::unique_ptr<TCvdSqlCommand>> ParseAll(std::u16string_view text,
                                                           TCvdSessionContext* session = nullptr) {
  return ParseSqlStatements(std::u16string(text), session);
}

// The one statement of Text, of type T (fails the test otherwise).
template <class T>
std::unique_ptr<T> ParseOne(std::u16string_view text, TCvdSessionContext* session = nullptr) {
  auto list = ParseAll(text, session);
  EXPECT_EQ(list.size(), 1u) << os::WideToUtf8(text);
  if (list.size() != 1) return nullptr;
  auto* typed = dynamic_cast<T*>(list.front().get());
  EXPECT_NE(typed, nullptr) << os::WideToUtf8(text);
  if (typed == nullptr) return nullptr;
  list.front().release();
  return std::unique_ptr<T>(typed);
}

// The first SELECT block of a query's body.
inline TCvdSqlSelectExpression& FirstBlock(const TCvdSqlQuery& query) {
  TCvdSqlSelectExpression* block = query.Body->FirstSelect();
  if (block == nullptr) throw std::runtime_error("no SELECT block");
  return *block;
}

inline std::string Utf8(std::u16string_view s) { return os::WideToUtf8(s); }

}  // namespace cvd::test
