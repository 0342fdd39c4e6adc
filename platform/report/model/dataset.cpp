// Report data sets over the platform's data sets.
#include "platform/report/model/dataset.h"

#include "platform/db/data_link.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"

namespace cvd::report {

cvd::db::TDataSet* TfrDBDataSet::GetDataSet() const {
  // A source that is set decides alone: when it has no data set the result is null, without
  // falling back to dataSet_. Asked anew on each call, so a source pointed elsewhere is followed.
  if (dataSource_ != nullptr) return dataSource_->DataSet();
  return dataSet_;
}

void TfrDBDataSet::SetDataSource(cvd::db::TDataSource* source) {
  // The old link is dropped before the new one is made, so setting the same source again leaves it
  // registered.
  if (dataSource_ != nullptr) RemoveFreeNotification(*dataSource_);
  dataSource_ = source;
  if (source != nullptr) FreeNotification(*source);
}

void TfrDBDataSet::SetDataSet(cvd::db::TDataSet* dataSet) {
  if (dataSet_ != nullptr) RemoveFreeNotification(*dataSet_);
  dataSet_ = dataSet;
  if (dataSet != nullptr) FreeNotification(*dataSet);
}

void TfrDBDataSet::Notification(cvd::db::TComponent& component, cvd::db::TOperation operation) {
  TfrDataset::Notification(component, operation);
  if (operation != cvd::db::TOperation::opRemove) return;
  // Either component may be destroyed before this object; clearing the pointer keeps GetDataSet
  // from following it afterwards.
  if (&component == dataSource_) dataSource_ = nullptr;
  if (&component == dataSet_) dataSet_ = nullptr;
}

void TfrDBDataSet::Init() {
  cvd::db::TDataSet* set = GetDataSet();
  // A set that is already open keeps its position, which a walk with rbCurrent starts from.
  if (set != nullptr && !set->Active()) set->Open();
}

void TfrDBDataSet::First() {
  recNo_ = 0;
  cvd::db::TDataSet* set = GetDataSet();
  if (set == nullptr) return;
  // With rbCurrent the cursor stays where it is, and that record counts as number 0.
  if (RangeBegin == TfrRangeBegin::rbFirst) set->First();
}

void TfrDBDataSet::Next() {
  ++recNo_;
  cvd::db::TDataSet* set = GetDataSet();
  if (set != nullptr) set->Next();
}

bool TfrDBDataSet::Eof() {
  cvd::db::TDataSet* set = GetDataSet();
  if (set == nullptr || !set->Active()) return true;
  switch (RangeEnd) {
    case TfrRangeEnd::reLast:
      return set->Eof() || set->IsEmpty();
    case TfrRangeEnd::reCurrent:
      // Exactly one record: false at recNo_ 0, true after the first Next.
      return recNo_ > 0;
    case TfrRangeEnd::reCount:
      // With RangeEndCount 3, records 0, 1 and 2 are walked, fewer if the data ends sooner.
      return recNo_ >= RangeEndCount || set->Eof() || set->IsEmpty();
  }
  return true;
}

cvd::db::TField* TfrDBDataSet::FindField(const std::string& name) const {
  cvd::db::TDataSet* set = GetDataSet();
  return set == nullptr ? nullptr : set->FindField(name);
}

}  // namespace cvd::report
