// Test doubles for the object layer: a session's objects with the value
// state that reads their classes, a class whose objects record the calls they get, and a fixture
// that leaves the process-wide registry empty before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/language/objects/script_objects.h"
#include "engine/language/values/solver.h"

namespace cvd::testing {

// A session's objects beside a value solver that reads their classes, as
// the interpreter has them.
class TTestSolver : public TCvdSessionObjects, public TCvdLanguageSolver {
 public:
  explicit TTestSolver(uint16_t sessionHandle)
      : TCvdSessionObjects(sessionHandle), classes_(*this) {
    SetClassRegistry(&classes_);
  }

 private:
  TCvdObjectClassRegistry classes_;
};

using TInvokeFn = std::function<int16_t(TMelloObject&, uint16_t, TUserStack&, bool, bool)>;

class TTestObject final : public TMelloObject {
 public:
  TTestObject(uint16_t owner, uint16_t classId, TInvokeFn fn)
      : TMelloObject(owner, classId), fn_(std::move(fn)) {}
  int16_t Invoke(uint16_t member, TUserStack& stack, bool execute, bool isGet) override {
    return fn_ ? fn_(*this, member, stack, execute, isGet) : 0;
  }

 private:
  TInvokeFn fn_;
};

class TTestClass final : public TMelloObjectClass {
 public:
  TTestClass(std::string name, std::vector<TMemberAttributes> members, std::string parent,
             TInvokeFn fn = {})
      : TMelloObjectClass(std::move(name), std::move(members), std::move(parent)),
        fn_(std::move(fn)) {}
  std::unique_ptr<TMelloObject> CreateInstance(uint16_t owner, uint16_t classId) override {
    return std::make_unique<TTestObject>(owner, classId, fn_);
  }

 private:
  TInvokeFn fn_;
};

inline TMemberAttributes Member(std::string name, std::string alt = {}) {
  TMemberAttributes m;
  m.Name = std::move(name);
  m.AltName = std::move(alt);
  m.Signature.push_back({});
  return m;
}

inline std::vector<TMemberAttributes> Members(std::initializer_list<const char*> names) {
  std::vector<TMemberAttributes> list;
  for (const char* n : names) list.push_back(Member(n));
  return list;
}

inline int32_t Register(std::string name, std::vector<TMemberAttributes> members = {},
                        std::string parent = {}, TInvokeFn fn = {}) {
  std::unique_ptr<TMelloObjectClass> cls = std::make_unique<TTestClass>(
      std::move(name), std::move(members), std::move(parent), std::move(fn));
  return RegisterObjectClass(cls);
}

inline ScriptFunctionDecl Decl(int16_t number, const char* name, const char* params,
                               const char* result, int16_t minArgs = 0) {
  ScriptFunctionDecl d{};
  d.Number = number;
  std::strncpy(d.Name, name, sizeof d.Name - 1);
  std::strncpy(d.Parameters, params, sizeof d.Parameters - 1);
  std::strncpy(d.ResultType, result, sizeof d.ResultType - 1);
  d.MinArgs = minArgs;
  return d;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ObjectClasses().Clear(); }
  void TearDown() override { ObjectClasses().Clear(); }
};

}  // namespace cvd::testing
