// Test-only: a small fixed session for code listings (the listing tests and
// the listing's fuzz target): one relation, a few variables (among them
// names that are code, one naming itself), a procedure and an external call.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "engine/language/compiler/code_listing.h"
#include "engine/language/testing/script_class_doubles.h"

namespace cvd::testing {

// Relation 3 "Customers" with columns 1 Name and 2 City.
inline constexpr uint16_t kCustomers = 3;
// Variables.
inline constexpr uint16_t kVarX = 1;          // x, Integer
inline constexpr uint16_t kVarObj = 2;        // obj, a Root
inline constexpr uint16_t kVarSumX = 3;       // Sum(x)
inline constexpr uint16_t kVarMaxX2 = 4;      // Max[2](x)
inline constexpr uint16_t kVarAvgAgg = 5;     // the user aggregate Avg(x)
inline constexpr uint16_t kVarSelfSum = 6;    // Sum over itself
inline constexpr uint16_t kVarApp = 7;        // app, an OLE object
inline constexpr uint16_t kVarPick = 8;       // Pick(x, x > 5)
// Classes: Root 1000 (Show, Name: String, Parent: Root), :App 1001 (Beep,
// Title: String), Avg 1002 (Reset, Calculate: Real).
inline constexpr TMelloType kRootClass = 1000;
inline constexpr TMelloType kAppClass = 1001;
inline constexpr TMelloType kAvgClass = 1002;

inline void RegisterListingClasses() {
  ObjectClasses().Clear();
  RegisterScriptClass("Root", {ScriptMember("Show"), ScriptMember("Name", {}, mtString),
                               ScriptMember("Parent", {}, kRootClass)});
  RegisterScriptClass(":App", {ScriptMember("Beep"), ScriptMember("Title", {}, mtString)});
  RegisterScriptClass("Avg", {ScriptMember("Reset"), ScriptMember("Calculate", {}, mtFloat)});
}

class TFixedListingNames final : public ICvdListingNames {
 public:
  TFixedListingNames() {
    using namespace std::string_literals;
    variables_[kVarX] = {"x", mtInteger};
    variables_[kVarObj] = {"obj", kRootClass};
    variables_[kVarSumX] = {"\xE3\x04\x00\xFF\x01\x00"s, mtInteger};
    variables_[kVarMaxX2] = {"\xE3\x05\x02\xFF\x01\x00"s, mtInteger};
    variables_[kVarAvgAgg] = {"\xEC\xEA\x03(\xFF\x01\x00)"s, mtFloat};
    variables_[kVarSelfSum] = {"\xE3\x04\x00\xFF\x06\x00"s, mtInteger};
    variables_[kVarApp] = {"app", mtOleObject};
    variables_[kVarPick] = {"\xE3\x03\x00\xFF\x01\x00,\xFF\x01\x00\x85\x44\x05"s, mtInteger};
  }

  bool RelationName(uint16_t handle, std::string& name) override {
    if (handle != kCustomers) return false;
    name = "Customers";
    return true;
  }
  bool ColumnName(uint16_t handle, uint16_t column, std::string& relation,
                  std::string& name) override {
    if (handle != kCustomers || column < 1 || column > 2) return false;
    relation = "Customers";
    name = column == 1 ? "Name" : "City";
    return true;
  }
  bool Variable(uint16_t number, std::string& name, TMelloType& type) override {
    const auto it = variables_.find(number);
    if (it == variables_.end()) return false;
    name = it->second.first;
    type = it->second.second;
    return true;
  }
  bool ProcedureName(uint16_t number, std::string& name) override {
    if (number != 1) return false;
    name = "Main";
    return true;
  }
  bool ExternalCallName(uint16_t number, std::string& name) override {
    if (number != 1) return false;
    name = "MessageBeep";
    return true;
  }

 private:
  std::map<uint16_t, std::pair<std::string, TMelloType>> variables_;
};

}  // namespace cvd::testing
