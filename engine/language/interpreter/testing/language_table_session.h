// A session double for the tests of the language and the layers above it
// that evaluate on real tables without the session layer: the table
// session of storage's tests with its engine's language coder and solver
// attached, one default accessor per table it opens (in its default
// context, as a session keeps them), read sets that take each relation's
// read bracket in handle order, column pairs by name and equal value type,
// a link model that knows the Link columns between open tables only (no
// temporary links, no key columns), and as its own query plan a scripted
// plan without rows (the session layer's tests run the real one).
// TLanguageTableTest is the shell of such a fixture: a temporary directory
// and this session on it, on a small engine of a Factory and the native
// dialect, for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/interpreter/testing/language_engine.h"
#include "engine/language/interpreter/testing/scripted_plan.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/link_seams.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {

class TLanguageTableSession;

// The master of a table is the target of its Link column, or the primary
// table when that one links to it.
class TLinkColumnModel final : public TCvdLinkModel {
 public:
  explicit TLinkColumnModel(TLanguageTableSession& session) : session_(session) {}
  int16_t AddTemporaryLink(std::u16string_view) override;
  void RemoveTemporaryLinks() override {}
  uint16_t PrimaryTable() const override { return primary_; }
  void SetPrimaryTable(uint16_t table) override { primary_ = table; }
  uint16_t MasterOf(uint16_t table) override;
  bool LinkColumns(uint16_t, TCvdLinkColumns&, TCvdLinkColumns&) override { return false; }

 private:
  // The open table Table's first Link column points at; 0 when none.
  uint16_t LinkTargetOf(uint16_t table);
  TLanguageTableSession& session_;
  uint16_t primary_ = 0;
};

class TLanguageTableSession final : public TTableSession {
 public:
  // Engine holds the language factory (the services make their symbol
  // store through it) and outlives the session.
  TLanguageTableSession(const std::string& directory, int32_t sessionId, TCvdEngineParts& engine);
  ~TLanguageTableSession() override;

  // Opens the table Name (".dat" when it has no extension) under the next
  // handle with a default accessor: the handle or the negated error (in the
  // services). OpenLinked opens the relation tables of its Relation
  // columns as well.
  int16_t OpenTableRelation(std::string_view name, std::u16string_view password,
                            uint16_t accessMode, bool openLinked, bool tolerant, bool keepMode);
  // Closes the relation of Handle (with the relation tables of its
  // Relation columns when CloseLinked) and, when Release, frees its handle
  // and default accessor: 0 or the close's error.
  int16_t CloseRelation(int handle, bool closeLinked, bool release);
  TCvdRelation* GetRelation(int handle) { return RelationOf(static_cast<uint16_t>(handle)); }
  // The default accessor of Handle; nullptr for a handle not opened here.
  TCvdAccessor* GetAccessor(int handle) const;
  TCvdCoder* GetCoder() { return Services().Coder(); }
  TCvdSolver* GetSolver() { return Services().Solver(); }

  // TCvdSessionContext
  int16_t BeginReadSet(const TCvdRelationSet& set) override;
  int16_t EndReadSet(const TCvdRelationSet& set) override;
  int16_t FindOrOpenTable(std::string_view name, uint16_t accessMode,
                          std::string_view password) override;
  TCvdDbContext* DefaultContext() override { return defaultContext_.get(); }
  TCvdLinkModel* LinkModel() override { return &linkModel_; }
  std::unique_ptr<TCvdLinkPlan> NewLinkPlan() override {
    return std::make_unique<TScriptedPlan>(Services(), std::vector<uint16_t>{},
                                           std::vector<std::vector<int32_t>>{}, ownPlans);
  }
  void MatchColumns(int handleA, int handleB, std::vector<int16_t>& list,
                    bool withAutoInc) override;

  // What the plans NewLinkPlan made were asked.
  TScriptedPlan::TLog ownPlans;

 private:
  TLinkColumnModel linkModel_{*this};
  std::unique_ptr<TCvdDbContext> defaultContext_;
};

template <class Factory>
class TLanguageTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owned_ = std::make_unique<TLanguageTableSession>(dir_.EngineName(), 7890, engine_.Parts());
    session_ = owned_.get();
  }
  void TearDown() override {
    session_ = nullptr;
    owned_.reset();
  }

  testing_support::TTempDirectory dir_;
  Factory factory_;
  // A test adds the further parts it needs (the SQL dialect, ...) before it
  // opens tables.
  TLanguageTestEngine engine_{factory_};
  TLanguageTableSession* session_ = nullptr;

 private:
  std::unique_ptr<TLanguageTableSession> owned_;
};

}  // namespace cvd::test
