// Test-only: the query plan double of the record loops' plan path, for the
// interpreter's tests and those of the routines above it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/services.h"
#include "engine/language/interpreter/testing/interpreter_registry.h"
#include "engine/language/interpreter/record_loops.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/relation/link_seams.h"

namespace cvd::test {

// The plan double: rows scripted by the test as record numbers per relation,
// shown through accessors of the plan's own. It records what the loop asks
// of it and frees nothing it does not own.
class TScriptedPlan final : public TCvdLinkPlan {
 public:
  struct TLog {
    int Built = 0;
    int Live = 0;
    int Restarts = 0;
    int NextCalls = 0;
    uint16_t FixedRelation = 0;
    int32_t FixedRecord = -1;
    TCvdRelationSet Relations{};
    int16_t BuildResult = 0;
  };
  TScriptedPlan(TCvdServices& services, std::vector<uint16_t> handles,
                std::vector<std::vector<int32_t>> rows, TLog& log)
      : rows_(std::move(rows)), log_(log) {
    ++log_.Live;
    for (const uint16_t h : handles) {
      accessors_.push_back(std::make_unique<TCvdAccessor>(services, "Plan", h));
    }
  }
  ~TScriptedPlan() override { --log_.Live; }
  int16_t BuildFromLinks(TCvdLinkModel&, const TCvdRelationSet& relations) override {
    ++log_.Built;
    log_.Relations = relations;
    return log_.BuildResult;
  }
  TCvdAccessor* AccessorOf(uint16_t relation) override {
    for (auto& a : accessors_) {
      if (a->RelationHandle() == relation) return a.get();
    }
    return nullptr;
  }
  int16_t FixRecord(uint16_t relation, int32_t recordNo) override {
    log_.FixedRelation = relation;
    log_.FixedRecord = recordNo;
    return 0;
  }
  int16_t Restart() override {
    ++log_.Restarts;
    next_ = 0;
    return 0;
  }
  bool Next() override {
    ++log_.NextCalls;
    if (next_ >= rows_.size()) return false;
    for (size_t i = 0; i < accessors_.size(); ++i) {
      EXPECT_EQ(accessors_[i]->GotoRecord(rows_[next_][i]), 0);
    }
    ++next_;
    return true;
  }
  int RelationCount() const override { return static_cast<int>(accessors_.size()); }

 private:
  std::vector<std::unique_ptr<TCvdAccessor>> accessors_;
  std::vector<std::vector<int32_t>> rows_;
  size_t next_ = 0;
  TLog& log_;
};

// The plan factory of Registry for its lifetime: each plan gets the
// factory's script.
class TScriptedPlanFactory final : public ICvdQueryPlanFactory {
 public:
  TScriptedPlanFactory(TCvdServices& services, TCvdLanguageRegistry& registry)
      : services_(services), registry_(registry) {
    registry_.SetQueryPlanFactory(this);
  }
  // In the registry of the interpreter of Services.
  explicit TScriptedPlanFactory(TCvdServices& services)
      : TScriptedPlanFactory(services, RegistryOf(services)) {}
  ~TScriptedPlanFactory() override {
    if (registry_.QueryPlanFactory() == this) registry_.SetQueryPlanFactory(nullptr);
  }
  TScriptedPlanFactory(const TScriptedPlanFactory&) = delete;
  TScriptedPlanFactory& operator=(const TScriptedPlanFactory&) = delete;
  std::unique_ptr<TCvdLinkPlan> NewPlan(TCvdSessionContext&) override {
    return std::make_unique<TScriptedPlan>(services_, handles, rows, log);
  }

  std::vector<uint16_t> handles;
  std::vector<std::vector<int32_t>> rows;
  TScriptedPlan::TLog log;

 private:
  TCvdServices& services_;
  TCvdLanguageRegistry& registry_;
};

}  // namespace cvd::test
