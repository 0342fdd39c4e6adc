// The session's link model: which open relation is the master of which,
// and through which key columns, starting from one primary relation.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/schema/relation_set.h"
#include "engine/storage/relation/link_seams.h"

namespace cvd {

class TCvdSessionContext;

class TCvdAdlModel : public TCvdLinkModel {
 public:
  explicit TCvdAdlModel(TCvdSessionContext& session);
  int16_t AddLink(std::u16string_view text, bool checkOnly);
  void ClearLinks();
  void RemoveRelationLinks(uint16_t handle);
  void RemoveLinksOfClosedRelations();
  void SetPrimary(uint16_t handle);
  void SetRelationSet(const TCvdRelationSet& set);
  int16_t Rebuild();
  uint16_t GetMaster(uint16_t handle);

  // TCvdLinkModel
  int16_t AddTemporaryLink(std::u16string_view linkText) override;
  void RemoveTemporaryLinks() override;
  uint16_t PrimaryTable() const override { return primary_; }
  void SetPrimaryTable(uint16_t table) override { SetPrimary(table); }
  uint16_t MasterOf(uint16_t table) override { return GetMaster(table); }
  bool LinkColumns(uint16_t table, TCvdLinkColumns& tableColumns,
                   TCvdLinkColumns& masterColumns) override;

 private:
  TCvdSessionContext& session_;
  uint16_t primary_ = 0;
  TCvdRelationSet relationSet_{};
};

}  // namespace cvd
