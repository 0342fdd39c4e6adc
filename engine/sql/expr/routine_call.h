// Calls of the native language's built-in routines inside SQL expressions:
// «Pos('b', s)», «DateStr(d)», «Round(x, 2)». The parser reads any routine
// of the word table this way; only the routines SQL can evaluate (the same
// set the native translation accepts) evaluate and translate, every other
// one raises engine error 50 with its name there.
//
// Prepare matches the arguments with the routine's parameters: missing
// trailing arguments become literals of the parameter type's default, an
// argument of another type is converted at evaluation when the solver
// finds it assignable (a literal is reread as the parameter's type), and
// anything else is error 44. Evaluation calls the routine kernels of the
// language library with the evaluated values, so SQL and the native
// language share one rule per routine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr/functions.h"

namespace cvd {

class TCvdAccessor;

// The word table's routine of that name (not an operator or keyword) with
// the argument counts the parser reads: Minimum 0 reads no parentheses.
bool FindSqlRoutine(std::u16string_view name, uint8_t& group, uint8_t& number, int& minimum,
                    int& maximum);
// True for the routines SQL evaluates and translates.
bool IsSqlEvaluableRoutine(uint8_t group, uint8_t number);
// The language types SQL matches a routine's arguments with and gives its
// result; false for the routines it does not evaluate.
bool SqlRoutineSignature(uint8_t group, uint8_t number, std::vector<TMelloType>& parameters,
                         TMelloType& result);

inline constexpr uint8_t kRoutineGroupTable = 203;
inline constexpr uint8_t kRoutineCurrentRecordId = 72;

class TCvdCoreFunction final : public TCvdFunction {
 public:
  TCvdCoreFunction(uint8_t group, uint8_t number) : Group(group), Number(number) {}
  TCvdCoreFunction(const TCvdCoreFunction&) = default;

  // Random and NewGuid give a new value on every call.
  bool IsDeterministic() const override;
  bool IsConstant() const override;
  void Evaluate(TCvdVariant& value, uint16_t& level) override;
  void Translate(std::u16string& text) const override;
  void GetSqlText(std::u16string& text) const override;
  std::unique_ptr<TCvdFunction> Clone() const override;
  bool Equals(const TCvdFunction& other) const override;
  void Prepare(TCvdDbContext& context, uint8_t options,
               const TCvdOuterReferenceResolver* resolver) override;

  // The routine's name as SQL writes it.
  std::u16string RoutineName() const;

  uint8_t Group;
  uint8_t Number;
  // CurrentRecordId: the table as written, and after Prepare its relation.
  std::u16string TableName;
  uint16_t RelationHandle = 0;

 private:
  // Str of an Enum column: the column's accessor and number.
  TCvdAccessor* enumAccessor_ = nullptr;
  uint16_t enumColumn_ = 0;
  TCvdDbContext* context_ = nullptr;

  // "(" the arguments' SQL texts or translations joined by ", " ")";
  // nothing without arguments.
  void WriteArguments(std::u16string& text, bool native) const;
};

}  // namespace cvd
