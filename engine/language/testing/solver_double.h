// Test doubles for the value operations: a class registry with two classes,
// "Animal" (1000) and "Dog" (1001, derived from Animal), and the value
// state of a solver on its own.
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
  // Puts a marker into ErrorText so that tests see whether an operation
  // touched it.
  void MarkErrorText() { errorText_ = u"untouched"; }
};

}  // namespace cvd::testing
