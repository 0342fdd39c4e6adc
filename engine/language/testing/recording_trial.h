// Test-only: a trial evaluator that answers every trial evaluation with one
// value and records the codes it was asked for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/session/variant.h"
#include "engine/language/compiler/expression_compiler.h"

namespace cvd::test {

class TRecordingTrial final : public TCvdTrialEvaluator {
 public:
  TRecordingTrial() { SetVariantFloat(answer, false, mtFloat, 0); }
  int16_t TrialEvaluate(std::string_view code, TMelloType, TCvdVariant& value) override {
    calls.emplace_back(code);
    value = answer;
    return 0;
  }
  // Objects for user aggregates: none while NextObject is 0.
  uint16_t NewObjectOf(TMelloType) override { return NextObject == 0 ? 0 : NextObject++; }
  TCvdVariant answer;
  std::vector<std::string> calls;
  uint16_t NextObject = 0;
};

}  // namespace cvd::test
