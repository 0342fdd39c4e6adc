// Test doubles for the value operations: a class registry with two classes,
// "Animal" (1000) and "Dog" (1001, derived from Animal), and a solver whose
// evaluation half does nothing.
#pragma once

#include <string>

#include "engine/language/values/class_registry.h"
#include "engine/language/values/solver.h"

namespace cvd::testing {

inline constexpr TMelloType kAnimal = 1000;
inline constexpr TMelloType kDog = 1001;
// Live objects: handle 1 an Animal, handle 2 a Dog; handle 9 names none.
inline constexpr int32_t kAnimalHandle = 1;
inline constexpr int32_t kDogHandle = 2;
inline constexpr int32_t kDeadHandle = 9;

class TTwoClassRegistry final : public TCvdClassRegistry {
 public:
  bool ClassName(TMelloType classId, std::u16string& name) const override {
    if (classId == kAnimal)
      name = u"Animal";
    else if (classId == kDog)
      name = u"Dog";
    else
      return false;
    return true;
  }
  TMelloType ClassOfObject(int32_t handle) const override {
    return handle == kAnimalHandle ? kAnimal : handle == kDogHandle ? kDog : TMelloType{0};
  }
  bool InheritsFrom(TMelloType classId, TMelloType ancestor) const override {
    return classId == ancestor || (classId == kDog && ancestor == kAnimal);
  }
};

class TValueSolver final : public TCvdLanguageSolver {
 public:
  using TCvdLanguageSolver::TCvdLanguageSolver;
  void SetErrorObject(uint16_t, std::string_view) override {}
  void SetErrorArgument(std::u16string_view) override {}
  bool IsAssignable(TMelloType, TMelloType, bool) override { return false; }
  int16_t EvaluateOnBuffer(uint16_t, const uint8_t*, TCvdVariant&, std::string_view) override {
    return -7;
  }
  bool EvaluateCondition(std::string_view, uint16_t&, uint16_t&, int) override { return false; }
  int16_t TestCondition(std::string_view, int) override { return -7; }
  void SetRangeMode(bool) override {}
  void ClearStatus() override {}
  int8_t StatusByte() override { return 0; }
  int16_t FollowLinkChain(std::string_view, int) override { return -7; }
  void AssignColumn(std::string_view, int, uint16_t& err, int) override { err = 7; }
  TCvdAccessor* AccessorOfHandle(uint16_t) override { return nullptr; }
  TCvdDbContext* SwapDbContext(TCvdDbContext*) override { return nullptr; }
  void AssignFieldChecked(std::string_view, int, uint16_t& err, uint16_t, TCvdDbContext*,
                          int) override {
    err = 7;
  }
  // Puts a marker into ErrorText so that tests see whether an operation
  // touched it.
  void MarkErrorText() { errorText_ = u"untouched"; }
};

}  // namespace cvd::testing
