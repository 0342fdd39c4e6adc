// A small session for the compiler's tests and its fuzz target: four
// relations with link and relation columns, a symbol store with one module
// visible, a coder over both, and a trial evaluator that records what it
// is asked.
//
//   1 Orders     Name S20, Price Float, Qty Int, Shipped Date, a, b, Age, Vip Bool,
//                k, Cust Link->Customers, Items Relation->Products
//   2 Customers  Name S20, Region Link->Regions
//   3 Regions    Area S20, Parent Link->Regions
//   4 Products   Title S20
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/testing/recording_trial.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {

enum : int { kOrders = 1, kCustomers = 2, kRegions = 3, kProducts = 4 };
enum : int { kName = 1, kPrice, kQty, kShipped, kA, kB, kAge, kVip, kK, kCust, kItems };
enum : int { kCustName = 1, kRegion = 2 };
enum : int { kArea = 1, kParent = 2 };
enum : int { kTitle = 1 };

enum TCompileKind { kCondition, kExpression, kAssignment };

// Code as hexadecimal bytes, for messages that show where two codes part.
inline std::string CodeHex(const std::string& code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : code) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    out += ' ';
  }
  return out;
}

class TCompilerSession : protected TDoublesEnvironment {
 public:
  TCompilerSession() {
    coder.TrialEvaluator = &trial;
    int16_t error = 0;
    module = store.AddModule("main.mod", "/prg/main.mod", error, kModulePlain);
    store.SetCurrentModule(module);
    store.AddVisibleModule(module);

    auto text = [](const char* name) {
      return std::make_unique<TCvdStringColumnDef>(name, 20, 0u, ctString);
    };
    auto plain = [](const char* name, uint16_t type) {
      return std::make_unique<TCvdColumnDef>(name, 0u, type);
    };
    auto link = [](const char* name, const char* target, uint16_t type = ctLink) {
      return std::make_unique<TCvdAdlColumnDef>(name, target, 0u, type);
    };
    TMemoryRelation& orders = Make("Orders.dat");
    orders.AddColumnPrototype(text("Name"));
    orders.AddColumnPrototype(std::make_unique<TCvdNumberColumnDef>("Price", 2, 0u, ctFloat));
    orders.AddColumnPrototype(plain("Qty", ctLongInt));
    orders.AddColumnPrototype(plain("Shipped", ctDate));
    orders.AddColumnPrototype(plain("a", ctLongInt));
    orders.AddColumnPrototype(plain("b", ctLongInt));
    orders.AddColumnPrototype(plain("Age", ctLongInt));
    orders.AddColumnPrototype(plain("Vip", ctBoolean));
    orders.AddColumnPrototype(plain("k", ctLongInt));
    orders.AddColumnPrototype(link("Cust", "Customers.dat"));
    orders.AddColumnPrototype(link("Items", "Products.dat", ctRelation));
    TMemoryRelation& customers = Make("Customers.dat");
    customers.AddColumnPrototype(text("Name"));
    customers.AddColumnPrototype(link("Region", "Regions"));
    TMemoryRelation& regions = Make("Regions.dat");
    regions.AddColumnPrototype(text("Area"));
    regions.AddColumnPrototype(link("Parent", "Regions"));
    TMemoryRelation& products = Make("Products.dat");
    products.AddColumnPrototype(text("Title"));
    for (size_t i = 0; i < relations.size(); ++i) {
      relations[i]->Open(false);
      session->Register(static_cast<uint16_t>(i + 1), *relations[i]);
    }
  }
  ~TCompilerSession() { relations.clear(); }

  int DeclareInteger(const char* name) { return store.DeclareVariable(name, false, mtInteger); }
  int DeclareArray(const char* name, int dimensions) {
    TCvdArrayHeader header;
    header.DimensionCount = static_cast<uint8_t>(dimensions);
    for (int d = 0; d < dimensions; ++d) header.Bounds[static_cast<size_t>(d)] = 3;
    header.ElementSize = 8;
    header.ByteSize = 8 * (dimensions == 1 ? 4 : 16);
    return store.DeclareArray(name, false, header, mtInteger);
  }
  uint16_t DeclareProcedure(const char* name) {
    int16_t error = 0;
    store.AddProcedure(name, error);
    return store.FindProcedure(name);
  }

  // Compiles Source with Orders as the primary relation; Code receives
  // what was written (up to an error).
  int16_t CompileSource(TCompileKind kind, std::u16string source, std::string& code) {
    int16_t rc = coder.BeginSource(kOrders, std::move(source));
    if (rc >= 0) {
      rc = kind == kCondition    ? coder.CompileCondition()
           : kind == kExpression ? coder.CompileExpression()
                                 : coder.CompileAssignment();
    }
    code = coder.Code;
    return rc;
  }
  std::string ErrorDump() const {
    return services->GetErrorMessage() + " at " + std::to_string(services->ErrorPosition());
  }

  TCvdLanguageVariables store{services->Stack(), services->Sorter()};
  TCvdCoreCoder coder{*services, store};
  TRecordingTrial trial;
  uint16_t module = 0;
  std::vector<std::unique_ptr<TMemoryRelation>> relations;

 private:
  TMemoryRelation& Make(const char* fileName) {
    relations.push_back(std::make_unique<TMemoryRelation>(*services, 5, fileName));
    return *relations.back();
  }
};

}  // namespace cvd::test
