// The data sets a report runs over: TfrDataset is what a data band walks;
// TfrDBDataSet walks a platform data set (through its data source or
// directly).
//
// A report finds its data sets by name among the components of its owner,
// so the names are part of every stored report.
#pragma once

#include <string>

#include "platform/db/component.h"

namespace cvd::db {
class TDataSet;
class TDataSource;
class TField;
}  // namespace cvd::db

namespace cvd::report {

// Where a walk starts and ends.
enum class TfrRangeBegin { rbFirst, rbCurrent };
enum class TfrRangeEnd { reLast, reCurrent, reCount };

class TfrDataset : public cvd::db::TComponent {
 public:
  using cvd::db::TComponent::TComponent;

  TfrRangeBegin RangeBegin = TfrRangeBegin::rbFirst;
  TfrRangeEnd RangeEnd = TfrRangeEnd::reLast;
  int RangeEndCount = 0;  // records walked with reCount

  // Before and after a walk (opens what must be open).
  virtual void Init() {}
  virtual void Exit() {}
  virtual void First() = 0;
  virtual void Next() = 0;
  // True past the range's last record.
  virtual bool Eof() = 0;
  // The 0-based number of the current record within the walk.
  int RecNo() const { return recNo_; }

 protected:
  int recNo_ = 0;
};

// A fixed number of records without data (RangeEndCount of them).
class TfrUserDataset : public TfrDataset {
 public:
  using TfrDataset::TfrDataset;
  void First() override { recNo_ = 0; }
  void Next() override { ++recNo_; }
  bool Eof() override { return RangeEnd == TfrRangeEnd::reCount && recNo_ >= RangeEndCount; }
};

class TfrDBDataSet : public TfrDataset {
 public:
  using TfrDataset::TfrDataset;

  // The data set walked: DataSource's when a source is set, else DataSet.
  cvd::db::TDataSet* GetDataSet() const;
  cvd::db::TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(cvd::db::TDataSource* source);
  void SetDataSet(cvd::db::TDataSet* dataSet);

  // Opens the data set when closed.
  void Init() override;
  void First() override;
  void Next() override;
  bool Eof() override;
  // The field of that name (case ignored) of the data set, or none.
  cvd::db::TField* FindField(const std::string& name) const;

 protected:
  void Notification(cvd::db::TComponent& component, cvd::db::TOperation operation) override;

 private:
  cvd::db::TDataSource* dataSource_ = nullptr;
  cvd::db::TDataSet* dataSet_ = nullptr;
};

}  // namespace cvd::report
