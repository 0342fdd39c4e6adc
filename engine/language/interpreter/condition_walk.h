// The logic of the condition walk (TCvdCoreSolver::EvaluateCondition):
// three truth values, the tables that combine them, and the level pairs
// that say from which table level a part of a condition decides a record.
//
// Mode 0 is the trial walk the record scan runs to derive index ranges:
// its tables only keep "undecided" alive, so that a condition reports
// whether anything in it depends on data the trial cannot read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace cvd {

class TCvdCoreSolver;

enum class TCvdTruth : uint8_t { kTrue = 0, kFalse = 1, kUndecided = 2 };

TCvdTruth TruthNot(TCvdTruth x, bool modeZero) noexcept;
TCvdTruth TruthAnd(TCvdTruth x, TCvdTruth y, bool modeZero) noexcept;
TCvdTruth TruthOr(TCvdTruth x, TCvdTruth y, bool modeZero) noexcept;

// Reject: the level from which the part is known to make the record fail;
// accept: the level from which it is known to make it pass. "Never" is the
// context's relation count + 1.
struct TCvdLevelPair {
  uint16_t Reject = 0;
  uint16_t Accept = 0;
};

// Inline: the decoded condition of a scan combines them on every record.
// A comparison's pair: true (never, Level), otherwise (Level, never).
inline TCvdLevelPair ComparisonLevels(TCvdTruth value, uint16_t level, uint16_t never) noexcept {
  if (value == TCvdTruth::kTrue) return {never, level};
  return {level, never};
}
inline TCvdLevelPair LevelsNot(TCvdLevelPair p) noexcept { return {p.Accept, p.Reject}; }
// Both must pass: rejected as soon as either rejects, accepted once both
// accept.
inline TCvdLevelPair LevelsAnd(TCvdLevelPair p, TCvdLevelPair q) noexcept {
  return {std::min(p.Reject, q.Reject), std::max(p.Accept, q.Accept)};
}
// One must pass: rejected once both reject, accepted as soon as either
// accepts.
inline TCvdLevelPair LevelsOr(TCvdLevelPair p, TCvdLevelPair q) noexcept {
  return {std::max(p.Reject, q.Reject), std::min(p.Accept, q.Accept)};
}

// The all-columns test of the condition walk (`x in Alles`): the number of
// the first String or WideString column of relation Handle's current record
// whose whole text matches Pattern ('*' any run, '?' one character, not
// case-sensitive, no escape); 0 when none. A handle that names no open
// relation: error 88 with "#<handle>", and 0.
int32_t RoutineFindText(TCvdCoreSolver& solver, uint16_t handle, std::u16string_view pattern);

}  // namespace cvd
