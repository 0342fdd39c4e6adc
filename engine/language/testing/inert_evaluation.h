// Test-only: the evaluation half of the language solver made inert, for tests
// and benchmarks that run only the value operations or the object layer. The
// interpreter implements this half for real.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/values/solver.h"

namespace cvd::testing {

// Solver is TCvdLanguageSolver or a class derived from it; its constructors
// are taken over.
template <typename Solver>
class TInertEvaluation : public Solver {
 public:
  using Solver::Solver;
  void SetErrorObject(uint16_t, std::string_view) override {}
  void SetErrorArgument(std::u16string_view) override {}
  bool IsAssignable(TMelloType, TMelloType, bool) override { return false; }
  int16_t EvaluateOnBuffer(uint16_t, const uint8_t*, TCvdVariant&, std::string_view) override {
    return -kErrBadCondition;
  }
  bool EvaluateCondition(std::string_view, uint16_t&, uint16_t&, int) override { return false; }
  int16_t TestCondition(std::string_view, int) override { return -kErrBadCondition; }
  void SetRangeMode(bool) override {}
  void ClearStatus() override {}
  int8_t StatusByte() override { return 0; }
  int16_t FollowLinkChain(std::string_view, int) override { return -kErrBadCondition; }
  void AssignColumn(std::string_view, int, uint16_t& err, int) override { err = 7; }
  TCvdAccessor* AccessorOfHandle(uint16_t) override { return nullptr; }
  TCvdDbContext* SwapDbContext(TCvdDbContext*) override { return nullptr; }
  TCvdDbContext* CurrentDbContext() override { return nullptr; }
  void AssignFieldChecked(std::string_view, int, uint16_t& err, uint16_t, TCvdDbContext*,
                          int) override {
    err = 7;
  }
};

}  // namespace cvd::testing
