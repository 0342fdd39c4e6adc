// The small windows of the data access: blob information, the table usage
// monitor, the table statistics and the password prompt with the handler
// that the application installs for databases without one of their own.
#pragma once

#include <QtCore/QAbstractItemModel>
#include <QtGui/QIcon>
#include <QtWidgets/QDialog>

#include <memory>
#include <string>
#include <vector>

#include "data/tools/table_info.h"

class QAction;
class QLabel;
class QLineEdit;
class QTimer;
class QTreeView;
class QTreeWidget;

namespace cvd::data {
struct TCvdDataParts;
}

namespace cvd::dbtools {

class TCvdBlobInfoForm : public QWidget {
 public:
  explicit TCvdBlobInfoForm(QWidget* parent = nullptr);
  ~TCvdBlobInfoForm() override;
  void SetBlobProvider(data::TCvdBlobProvider* provider);
  // Chains into the source's events until the window goes.
  void SetDataSource(db::TDataSource* source);
  void RefreshInfo();
  void MenuItemStayOnTopClick();
  bool StaysOnTop() const;

 private:
  data::TCvdBlobProvider* provider_ = nullptr;
  std::unique_ptr<tools::TBlobInfoChain> chain_;
  QTreeWidget* list_;
  QAction* stayOnTop_;
};

// The sessions that use the table, one row each: session, its number,
// editing and lock; the window's own session with its own icon (its image
// number under Qt::UserRole).
class TUsageListModel : public QAbstractTableModel {
 public:
  explicit TUsageListModel(QIcon other, QIcon own) : icons_{std::move(other), std::move(own)} {}
  void SetRows(std::vector<tools::TUsageRow> rows);
  const std::vector<tools::TUsageRow>& Rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<tools::TUsageRow> rows_;
  QIcon icons_[2];
};

class TCvdTableUsageForm : public QDialog {
 public:
  explicit TCvdTableUsageForm(QWidget* parent = nullptr);
  ~TCvdTableUsageForm() override;
  void SetTable(data::TCvdTable& table);
  void SetMonitoring(bool active);
  // One tick of the timer.
  void TimerTimer();
  tools::TCvdTableUsageMonitor& Monitor() { return monitor_; }
  QTimer* Timer() const { return timer_; }
  QTreeView& UsageList() const { return *list_; }

 protected:
  void done(int result) override;

 private:
  void Show();
  tools::TCvdTableUsageMonitor monitor_;
  QTimer* timer_;
  QLabel* values_[5];
  TUsageListModel* model_;
  QTreeView* list_;
};

class TCvdTableStatistikFrm : public QDialog {
 public:
  explicit TCvdTableStatistikFrm(QWidget* parent = nullptr);
  void SetTable(data::TCvdTable& table);

 private:
  QLabel* values_[7];
};

class TCvdPasswordDlg : public QDialog {
 public:
  explicit TCvdPasswordDlg(QWidget* parent = nullptr);
  // Shows the prompt modally; with Ok, Password becomes what was typed
  // ("password;key" with a key). Cancel leaves it.
  int Execute(const std::string& tableName, std::u16string& password);

 private:
  QLineEdit *tableName_, *password_, *key_;
};

// The prompt as the application's password handler: installed for every
// database without OnPassword of its own, removed when it goes.
class TPasswordRequester {
 public:
  explicit TPasswordRequester(data::TCvdDataParts& parts);
  ~TPasswordRequester();
  TPasswordRequester(const TPasswordRequester&) = delete;
  TPasswordRequester& operator=(const TPasswordRequester&) = delete;
  // True when the user confirmed with Ok.
  static bool AskPassword(const std::string& tableName, std::u16string& key);

 private:
  static void RequestPassword(void* data, data::TCvdDatabase* sender, const std::string& tableName,
                              std::u16string& key, bool& retry);
  data::TCvdDataParts& parts_;
};

}  // namespace cvd::dbtools
