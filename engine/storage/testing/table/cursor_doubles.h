// Doubles of the language and the SQL processor for the cursor tests:
//
// - TFilterCoder compiles conditions of the form
//       Column op Literal [AND ...] [OR ...]
//   (op one of = <> < > <= >=; a literal is a whole number or an engine text
//   literal: pieces in '...' or "..." joined by '+', as QuoteText writes
//   them), and the word ERROR, a condition whose evaluation fails.
// - TFilterSolver evaluates that code on the record of the session's default
//   accessor, with the services' comparison options (case, trailing "*").
// - TTestSqlTranslator turns SQL conditions of the same shape (SQL texts in
//   '...' with '' for a quote, AND/OR in any case) into the engine's text,
//   quoting every literal with QuoteText as the seam's contract asks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/access/sql_filter.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {

// One comparison of compiled filter code.
struct TFilterFactor {
  int16_t Column = 0;
  std::string Op;
  bool IsText = false;
  int64_t Number = 0;
  std::u16string Text;
};

// Code: the relation handle, then OR-terms of AND-factors.
struct TFilterCode {
  uint16_t Relation = 0;
  bool Fails = false;
  std::vector<std::vector<TFilterFactor>> Terms;

  std::string Encode() const;
  // False for bytes that are no code of TFilterCoder.
  static bool Decode(std::string_view code, TFilterCode& out);
};

class TFilterCoder final : public TCvdCoder {
 public:
  explicit TFilterCoder(TCvdServices& services) : services_(services) {}
  bool SameCode(uint16_t, std::u16string_view a, std::u16string_view b) override { return a == b; }
  int16_t CompileText(int, uint16_t relationHandle, const TCvdRelationSet&, std::string& code,
                      TCvdRelationSet& used, std::u16string_view text, uint16_t&) override;
  int16_t Compile(int first, uint16_t relationHandle, std::string& code, TCvdRelationSet& used,
                  std::u16string_view text) override {
    uint16_t kind = 1;
    TCvdRelationSet all{};
    FillHandleSet(all);
    return CompileText(first, relationHandle, all, code, used, text, kind);
  }
  int16_t CompileIndexFields(std::string_view text, uint16_t handle,
                             TCvdIndexFields& fields) override {
    return ParseIndexFieldsAsTable(services_, text, handle, fields);
  }
  int16_t CompileShortKeyFields(std::string_view, uint16_t, TCvdIndexFields&) override {
    return -kErrSyntax;
  }
  int compiles = 0;

 private:
  int16_t Fail(size_t position, std::u16string_view text);
  TCvdServices& services_;
};

class TFilterSolver final : public test::TInertSolver {
 public:
  explicit TFilterSolver(TCvdServices& services) : services_(services) {}
  bool EvaluateCondition(std::string_view code, uint16_t&, uint16_t&, int mode) override;
  int16_t TestCondition(std::string_view code, int) override {
    TFilterCode decoded;
    return TFilterCode::Decode(code, decoded) ? int16_t{0} : int16_t{-7};
  }
  TCvdAccessor* AccessorOfHandle(uint16_t handle) override;
  TCvdDbContext* SwapDbContext(TCvdDbContext* context) override {
    ++swaps;
    return std::exchange(context_, context);
  }

  // Full (mode 3) evaluations so far, and context swaps.
  int evaluations = 0;
  int swaps = 0;
  bool strictSeen = false;

 private:
  TCvdServices& services_;
};

class TTestSqlTranslator final : public TCvdSqlFilterTranslator {
 public:
  int16_t TranslateFilter(TCvdAccessor& primary, std::u16string_view text, uint16_t flags,
                          std::u16string& condition) override;
  uint16_t lastFlags = 0;
  int translations = 0;
};

}  // namespace cvd::test
