// The calculated fields of a data window's data sets: each shows the value
// of a formula label's expression for the record, formatted as the label
// formats it. A grid column that shows a formula label is such a field.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "app/forms/controls/data_grid.h"

namespace cvd::scripting {
class TCvdMelloModule;
}

namespace cvd::window {

// A calculated field and the formula label it shows (both not owned); a
// grid binds them when it realizes its columns.
using TCalcFieldLink = controls::TFormulaFieldLink;

// Fills every linked field whose label has an expression: the formatted
// value, or when the evaluation fails the script's run-time error text, or
// another error's message followed by ".". PrepareTables runs once before
// the first evaluation (the module's tables for the record).
// REQUIRES: the fields' data set computes its calculated fields.
void CalcFormulaFields(std::span<const TCalcFieldLink> links, scripting::TCvdMelloModule& module,
                       std::int32_t context, const std::function<void()>& prepareTables);

}  // namespace cvd::window
