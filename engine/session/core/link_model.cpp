#include "engine/session/core/link_model.h"

namespace cvd {

TCvdAdlModel::TCvdAdlModel(TCvdSessionContext& session) : session_(session) {}

int16_t TCvdAdlModel::AddLink(std::u16string_view, bool) { return 0; }
void TCvdAdlModel::ClearLinks() {}
void TCvdAdlModel::RemoveRelationLinks(uint16_t) {}
void TCvdAdlModel::RemoveLinksOfClosedRelations() {}
void TCvdAdlModel::SetPrimary(uint16_t handle) { primary_ = handle; }
void TCvdAdlModel::SetRelationSet(const TCvdRelationSet& set) { relationSet_ = set; }
int16_t TCvdAdlModel::Rebuild() { return 0; }
uint16_t TCvdAdlModel::GetMaster(uint16_t) { return 0; }
int16_t TCvdAdlModel::AddTemporaryLink(std::u16string_view text) { return AddLink(text, false); }
void TCvdAdlModel::RemoveTemporaryLinks() {}
bool TCvdAdlModel::LinkColumns(uint16_t, TCvdLinkColumns&, TCvdLinkColumns&) { return false; }

}  // namespace cvd
