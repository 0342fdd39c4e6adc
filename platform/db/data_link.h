// The links between a data set and what shows it: TDataSource, TDataLink,
// TFieldDataLink and TMasterDataLink.
//
// A data set tells each of its data sources every data event; a source
// passes it to its links while it is enabled and its data set is open
// (deUpdateState always, so a link learns of the opening and closing).
// A link sees BufferCount records of the ring from FirstRecord on; after a
// scroll or a change it moves its window just far enough to keep the active
// record inside, so a grid scrolls only when it must.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/component.h"
#include "platform/db/dataset.h"

namespace cvd::db {

class TDataLink;

class TDataSource : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TDataSource&)>;
  using TDataChangeEvent = std::function<void(TDataSource&, TField* field)>;

  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool AutoEdit = true;
  // The data set's state as far as the links know (dsInactive when disabled).
  TDataSetState State() const { return state_; }
  // Edit on the data set when AutoEdit and it is browsing.
  void Edit();

  TNotifyEvent OnStateChange, OnUpdateData;
  TDataChangeEvent OnDataChange;

 protected:
  void Notification(TComponent& component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void UpdateState();
  void NotifyLinks(TDataEvent event, std::intptr_t info);
  void AddLink(TDataLink& link);
  void RemoveLink(TDataLink& link);

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<TDataLink*> dataLinks_;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return dataSource_ == nullptr ? nullptr : dataSource_->DataSet(); }
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly = false;

  int BufferCount() const { return bufferCount_; }
  // Asks the data set for a ring of at least Value buffers.
  void SetBufferCount(int value);
  // The active record within this link's window; setting it points the data
  // set's fields at another record of the window (a grid painting its rows).
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  int FirstRecord() const { return firstRecord_; }
  // The records of the ring inside the window.
  int RecordCount() const;
  // Edit on the data source; true when the data set is then editing.
  bool Edit();
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* /*field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}
  // Every event, before the handlers above; for links that log.
  virtual void DataEvent(TDataEvent event, std::intptr_t info);

 private:
  friend class TDataSource;
  friend class TDataSet;
  void SetActive(bool value);
  void UpdateState();
  void UpdateRange();

  TDataSource* dataSource_ = nullptr;
  int bufferCount_ = 1;
  int firstRecord_ = 0;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
};

class TFieldDataLink : public TDataLink {
 public:
  using TNotifyEvent = std::function<void(TFieldDataLink&)>;

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& name);
  TField* Field() const { return field_; }
  bool CanModify() const;
  bool Edit();
  // The control changed its value; UpdateData will hand it over.
  void Modified() { modified_ = true; }
  void Reset() { RecordChanged(nullptr); }

  TNotifyEvent OnDataChange, OnEditingChange, OnUpdateData, OnActiveChange, OnFocus;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void FocusControl(TField* field) override;
  void LayoutChanged() override { UpdateField(); }
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();
  void SetEditing(bool value);

  std::string fieldName_;
  TField* field_ = nullptr;
  bool modified_ = false;
  bool fieldEditing_ = false;
};

// Ties a detail data set to its master: FieldNames are master fields; a
// change of them (or of the master record) calls OnMasterChange, a master
// that closes calls OnMasterDisable, and a master that moves first brings
// the detail to browse mode.
class TMasterDataLink : public TDataLink {
 public:
  using TNotifyEvent = std::function<void(TMasterDataLink&)>;

  explicit TMasterDataLink(TDataSet& detail) : detail_(detail) {}

  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& names);
  const std::vector<TField*>& Fields() const { return fields_; }

  TNotifyEvent OnMasterChange, OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet& detail_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};

}  // namespace cvd::db
