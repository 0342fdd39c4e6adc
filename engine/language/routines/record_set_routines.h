// The entry of the record-set routines Sel, Link/LoopRecs, Exists,
// CountRecs/LinkCount and LinkSum/SumRecs (kind bytes 0xD8..0xDB and 0xDE):
// it reads the relation set and the argument code the compiler wrote, and
// hands them to the record loops of the interpreter.
//
// Only while the interpreter runs in mode 3 is anything visited; every
// other mode answers Integer 0 and marks the value as depending on run-time
// data, so the compiler's type probe touches no table.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/variant.h"

namespace cvd {

class TCvdLanguageRegistry;
class TCvdCoreSolver;

// Sel's step: whether Condition holds for the current records, as Integer
// 1 or 0 in Result, evaluated as a record loop does. 0, or the negated
// error (Result untouched when the condition does not even check). Set
// names the linked relations and is not needed for the one step.
int16_t RoutineLinkedAggregateStep(TCvdCoreSolver& solver, uint16_t object,
                                   const TCvdRelationSet& set, std::string_view condition,
                                   TCvdVariant& result);

// The entry itself, with the solver's position after the kind byte Op.
void RecordSetRoutine(TCvdCoreSolver& solver, uint8_t op, TCvdVariant& result);

// Sets the entry in Registry.
void InstallRecordSetRoutines(TCvdLanguageRegistry& registry);

}  // namespace cvd
