// Data sources and links: event routing, link windows over the ring, field
// and master links.
#include "platform/db/data_link.h"

#include <algorithm>

namespace cvd::db {

// ----------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  MarkDestroying();
  // SetDataSource(nullptr) erases the link from dataLinks_ through RemoveLink, so the loop needs a
  // copy. The links go first and turn inactive while the source is still whole.
  for (TDataLink* link : std::vector<TDataLink*>(dataLinks_)) link->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_ != nullptr) {
    RemoveFreeNotification(*dataSet_);
    dataSet_->RemoveDataSource(*this);
  }
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) {
    FreeNotification(*dataSet_);
    dataSet_->AddDataSource(*this);
  }
  UpdateState();
}

void TDataSource::Notification(TComponent& component, TOperation operation) {
  if (operation == TOperation::opRemove && &component == dataSet_) {
    // Only the pointer is dropped; nothing is called on the component that goes away. With
    // dataSet_ null, UpdateState comes to dsInactive and the links close.
    dataSet_ = nullptr;
    UpdateState();
  }
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  if (AutoEdit && state_ == TDataSetState::dsBrowse && dataSet_ != nullptr) dataSet_->Edit();
}

void TDataSource::UpdateState() {
  // The links read the cached state_, never the data set's own state, so a disabled source or a
  // data set being destroyed looks closed to them. state_ is set before NotifyLinks because the
  // links ask for it during that call.
  TDataSetState value =
      enabled_ && dataSet_ != nullptr && !dataSet_->Destroying() ? dataSet_->State() : TDataSetState::dsInactive;
  if (value == state_) return;
  TDataSetState prior = state_;
  state_ = value;
  NotifyLinks(TDataEvent::deUpdateState, 0);
  if (OnStateChange) OnStateChange(*this);
  // Coming from dsInactive there is a record to show for the first time. A null field means the
  // whole record; a change from dsBrowse to dsEdit does not get here.
  if (prior == TDataSetState::dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == TDataSetState::dsInactive) return;
  // The links are served before the source's own handlers, so OnDataChange runs when they have
  // already taken in the event.
  NotifyLinks(event, info);
  switch (event) {
    case TDataEvent::deFieldChange:
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default: break;
  }
}

void TDataSource::NotifyLinks(TDataEvent event, std::intptr_t info) {
  // A handler may detach or destroy links during the round. The copy keeps the iteration valid,
  // and the search in the live list skips a link that has left since.
  for (TDataLink* link : std::vector<TDataLink*>(dataLinks_))
    if (std::find(dataLinks_.begin(), dataLinks_.end(), link) != dataLinks_.end()) link->DataEvent(event, info);
}

void TDataSource::AddLink(TDataLink& link) {
  dataLinks_.push_back(&link);
  // The new link may want more buffers than the ring has; on a closed cursor the call does
  // nothing.
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink& link) {
  std::erase(dataLinks_, &link);
  if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->UpdateBufferCount();
}

// ----------------------------------------------------------------------------
// TDataLink

TDataLink::~TDataLink() {
  // Only the list entry is removed. UpdateState is not called, since the derived part with its
  // handlers is already gone here.
  if (dataSource_ != nullptr) dataSource_->RemoveLink(*this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (dataSource_ != nullptr) {
    TDataSource* old = dataSource_;
    dataSource_ = nullptr;
    old->RemoveLink(*this);
  }
  dataSource_ = source;
  if (dataSource_ != nullptr) dataSource_->AddLink(*this);
  UpdateState();
}

void TDataLink::SetBufferCount(int value) {
  if (value < 1) value = 1;
  if (value == bufferCount_) return;
  bufferCount_ = value;
  TDataSet* ds = DataSet();
  if (ds != nullptr && ds->Active()) {
    // The ring is resized first because UpdateRange reads the data set's new bufferCount_.
    ds->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (ds == nullptr || dataSource_->State() == TDataSetState::dsSetKey) return 0;
  // Turns a ring index into a row of the window: active record 7 with a window starting at 5 is
  // row 2.
  return ds->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int value) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || dataSource_->State() == TDataSetState::dsSetKey) return;
  int index = value + firstRecord_;
  // An empty ring still allows index 0, hence the max. With firstRecord_ 2, row 3 is ring index 5
  // and needs at least six records.
  if (index < 0 || index >= std::max(ds->recordCount_, 1))
    DatabaseError("The link's active record lies outside the data set's buffers", ds);
  // Just the index moves, not the cursor, so a caller that paints rows has to set the former row
  // again afterwards.
  ds->activeRecord_ = index;
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (ds == nullptr) return 0;
  // A window of 5 starting at 8 in a ring of 10 records holds 2; one that starts past the last
  // record holds 0.
  return std::clamp(ds->recordCount_ - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Edit() {
  if (!ReadOnly && dataSource_ != nullptr) dataSource_->Edit();
  // The data set's state event reaches UpdateState during the call above, so editing_ already
  // tells whether editing began.
  return editing_;
}

void TDataLink::UpdateRecord() {
  updating_ = true;
  // The guard clears the flag even when UpdateData throws. While it is set, DataEvent ignores
  // field and record changes, so a control is not reloaded by its own write.
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{updating_};
  UpdateData();
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  // The window goes back to the start before ActiveChanged, so handlers never see a position from
  // the previous opening.
  firstRecord_ = 0;
  ActiveChanged();
}

void TDataLink::UpdateState() {
  SetActive(dataSource_ != nullptr && dataSource_->State() != TDataSetState::dsInactive);
  TDataSetState s = dataSource_ == nullptr ? TDataSetState::dsInactive : dataSource_->State();
  bool editing = s == TDataSetState::dsEdit || s == TDataSetState::dsInsert || s == TDataSetState::dsSetKey;
  editing = editing && !ReadOnly;
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (ds == nullptr) return;
  // The window keeps the active record inside and, when the ring grew in
  // front of it (records fetched before the active one), takes them in, so
  // a link that asked for more buffers sees as many records as the ring has.
  const int active = ds->activeRecord_;
  // For a window of 5 in a ring of 10 with active record 7, lowest is 3 and highest is 5: a start
  // of 0 becomes 3 and a start of 6 becomes 5. The inner max keeps the clamp's bounds in order.
  const int lowest = std::max(0, active - bufferCount_ + 1);
  const int highest = std::min(active, std::max(0, ds->bufferCount_ - bufferCount_));
  firstRecord_ = std::clamp(firstRecord_, lowest, std::max(lowest, highest));
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange: {
      int count = 0;
      if (dataSource_->State() != TDataSetState::dsSetKey) {
        int active = DataSet()->activeRecord_;
        // A scroll brings the shift of the ring's contents in info. Take a full ring of 5, an
        // equal window at 0 and active record 4 after one step forward: info is -1, first is -1,
        // last is 3 and count is 1. firstRecord_ returns to 0 and the link is told to scroll by 1.
        int first = firstRecord_ + static_cast<int>(event == TDataEvent::deDataSetScroll ? info : 0);
        int last = first + bufferCount_ - 1;
        if (active > last)
          count = active - last;
        else if (active < first)
          count = active - first;
        firstRecord_ = std::max(0, first + count);
      }
      if (event == TDataEvent::deDataSetChange)
        DataSetChanged();
      else if (event == TDataEvent::deDataSetScroll)
        DataSetScrolled(count);
      else
        LayoutChanged();
      break;
    }
    case TDataEvent::deUpdateRecord: UpdateRecord(); break;
    case TDataEvent::deCheckBrowseMode: CheckBrowseMode(); break;
    case TDataEvent::deFocusControl: FocusControl(reinterpret_cast<TField*>(info)); break;
    default: break;
  }
}

// ----------------------------------------------------------------------------
// TFieldDataLink

void TFieldDataLink::SetFieldName(const std::string& name) {
  if (name == fieldName_) return;
  fieldName_ = name;
  UpdateField();
}

bool TFieldDataLink::CanModify() const { return !ReadOnly && field_ != nullptr && field_->CanModify(); }

bool TFieldDataLink::Edit() {
  if (CanModify()) TDataLink::Edit();
  // The base result is not enough: fieldEditing_ also requires a field that can be modified, and
  // EditingChanged keeps it up to date.
  return fieldEditing_;
}

void TFieldDataLink::UpdateField() {
  TField* field = nullptr;
  // An inactive link or an empty name leaves field null, so closing the data set also drops the
  // old pointer.
  if (Active() && !fieldName_.empty()) field = &DataSet()->FieldByName(fieldName_);
  if (field != field_) {
    field_ = field;
    // The editing state is settled first, so OnDataChange already finds it right for the new
    // field.
    EditingChanged();
    RecordChanged(nullptr);
  }
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(*this);
}

void TFieldDataLink::SetEditing(bool value) {
  if (fieldEditing_ == value) return;
  fieldEditing_ = value;
  // Both starting and ending an edit forget a pending change, so nothing typed in one edit is
  // written in the next.
  modified_ = false;
  if (OnEditingChange) OnEditingChange(*this);
}

void TFieldDataLink::EditingChanged() { SetEditing(TDataLink::Editing() && CanModify()); }

void TFieldDataLink::FocusControl(TField* field) {
  if (field != nullptr && field == field_ && OnFocus) OnFocus(*this);
}

void TFieldDataLink::RecordChanged(TField* field) {
  if (field == nullptr || field == field_) {
    if (OnDataChange) OnDataChange(*this);
    // Cleared after the handler, because filling the control may itself call Modified.
    modified_ = false;
  }
}

void TFieldDataLink::UpdateData() {
  // A control the user did not touch writes nothing back, so it cannot overwrite the field with
  // its displayed form.
  if (!modified_) return;
  if (field_ != nullptr && OnUpdateData) OnUpdateData(*this);
  modified_ = false;
}

// ----------------------------------------------------------------------------
// TMasterDataLink

void TMasterDataLink::SetFieldNames(const std::string& names) {
  fieldNames_ = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // The pointers are collected anew each time, as default fields are destroyed on Close and made
  // again on Open.
  fields_.clear();
  if (Active()) {
    for (const std::string& name : SplitFieldNames(fieldNames_)) fields_.push_back(&DataSet()->FieldByName(name));
  }
  // A closed detail is not told, but the field list above is current by the time it opens. A
  // master without master fields counts as disabled below.
  if (!detail_.Active() || detail_.Destroying()) return;
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange(*this);
  } else if (OnMasterDisable) {
    OnMasterDisable(*this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_.Active()) detail_.CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() == TDataSetState::dsSetKey || !detail_.Active() || fields_.empty()) return;
  // Null stands for the whole record and passes; a single field matters only when it is one of the
  // master fields.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange(*this);
}

}  // namespace cvd::db
