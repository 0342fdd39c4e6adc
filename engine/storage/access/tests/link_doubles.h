// Doubles of the session's link model and of the SQL processor's query
// execution plan for the cursor link tests, over real tables:
//
// - TTestLinkModel keeps links " Detail[Columns]= Master[Columns]" by
//   relation handle; the master of a table is the master of its newest
//   link, none for the primary table.
// - TNestedLoopPlan joins the chain of masters from the primary table down
//   to the detail table with nested loops over the physical records.
// - TLinkSession stands in front of a bare table session and adds the link
//   model, plans, alias relations (the table under one more handle) and the
//   default context's state to it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/access/accessor.h"
#include "engine/storage/relation/link_seams.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {

class TTestLinkModel final : public TCvdLinkModel {
 public:
  explicit TTestLinkModel(TCvdSessionContext& session) : session_(session) {}
  int16_t AddTemporaryLink(std::u16string_view text) override { return Add(text, true); }
  // A link of the model itself.
  int16_t AddLink(std::u16string_view text) { return Add(text, false); }
  void RemoveTemporaryLinks() override;
  uint16_t PrimaryTable() const override { return primary_; }
  void SetPrimaryTable(uint16_t table) override { primary_ = table; }
  uint16_t MasterOf(uint16_t table) override;
  bool LinkColumns(uint16_t table, TCvdLinkColumns& tableColumns,
                   TCvdLinkColumns& masterColumns) override;

  int TemporaryCount() const;
  std::vector<std::u16string> added;

 private:
  struct TLink {
    uint16_t Detail = 0;
    uint16_t Master = 0;
    std::vector<int16_t> DetailColumns, MasterColumns;
    bool Temporary = false;
  };
  int16_t Add(std::u16string_view text, bool temporary);
  const TLink* LinkOf(uint16_t table) const;
  TCvdSessionContext& session_;
  std::vector<TLink> links_;
  uint16_t primary_ = 0;
};

class TNestedLoopPlan final : public TCvdLinkPlan {
 public:
  TNestedLoopPlan(TCvdServices& services, int& live) : services_(services), live_(live) { ++live_; }
  ~TNestedLoopPlan() override { --live_; }
  int16_t BuildFromLinks(TCvdLinkModel& model, const TCvdRelationSet& relations) override;
  TCvdAccessor* AccessorOf(uint16_t relation) override;
  int16_t FixRecord(uint16_t relation, int32_t recordNo) override;
  int16_t Restart() override {
    started_ = false;
    return 0;
  }
  bool Next() override;
  int RelationCount() const override { return static_cast<int>(levels_.size()); }

 private:
  struct TLevel {
    uint16_t Handle = 0;
    std::unique_ptr<TCvdAccessor> Accessor;
    TCvdLinkColumns Columns{}, MasterColumns{};
    int32_t Current = 0;
  };
  bool Advance(size_t level);
  bool Descend(size_t level);
  bool Matches(size_t level);
  TCvdServices& services_;
  int& live_;
  std::vector<TLevel> levels_;  // the primary table first
  int32_t fixed_ = 0;
  bool started_ = false;
};

class TLinkSession final : public TCvdSessionContext {
 public:
  explicit TLinkSession(TBareTableSession& bare) : model(*this), bare_(bare) {
    bare_.Services().SetSessionContext(this);
  }
  ~TLinkSession() override { bare_.Services().SetSessionContext(&bare_); }

  TCvdSessionHandle SessionHandle() const override { return bare_.SessionHandle(); }
  TCvdRelation* RelationOf(uint16_t h) override {
    const auto alias = aliasTargets_.find(h);
    return alias != aliasTargets_.end() ? alias->second : bare_.RelationOf(h);
  }
  bool IsRelationOpen(uint16_t h) override {
    return aliasTargets_.count(h) != 0 || bare_.IsRelationOpen(h);
  }
  int16_t FindRelation(std::string_view name) override;
  int16_t FindOrOpenTable(std::string_view name, uint16_t mode, std::string_view pw) override {
    return bare_.FindOrOpenTable(name, mode, pw);
  }
  int16_t BeginReadSet(const TCvdRelationSet& set) override { return bare_.BeginReadSet(set); }
  int16_t EndReadSet(const TCvdRelationSet& set) override { return bare_.EndReadSet(set); }
  bool UserBreakPressed() override { return false; }
  uint8_t TransactionState() const override { return bare_.TransactionState(); }

  TCvdLinkModel* LinkModel() override { return &model; }
  std::unique_ptr<TCvdLinkPlan> NewLinkPlan() override {
    ++plans;
    return std::make_unique<TNestedLoopPlan>(bare_.Services(), livePlans);
  }
  int16_t OpenAliasRelation(uint16_t handle, std::string& aliasName) override;
  void CloseAliasRelation(uint16_t aliasHandle) override;
  void PushDefaultContextState() override { ++pushedStates; }
  void PopDefaultContextState() override { --pushedStates; }

  // Relations of the session that are open.
  int OpenRelations();

  TTestLinkModel model;
  int plans = 0;
  int livePlans = 0;
  int pushedStates = 0;
  int aliasesOpened = 0;

 private:
  TBareTableSession& bare_;
  // An alias is the aliased table under a handle of its own.
  std::map<std::string, uint16_t> aliases_;
  std::map<uint16_t, TCvdRelation*> aliasTargets_;
  int nextAlias_ = 4711;
};

}  // namespace cvd::test
