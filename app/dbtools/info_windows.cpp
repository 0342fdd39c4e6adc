/*
 * Small windows that show live information about blobs and tables, and the password prompt for
 * protected tables. The blob window is refreshed through a link to a data source, the usage window
 * by a timer that polls a monitor, and the statistics window once for each table it is given.
 * TPasswordRequester connects the prompt to the data layer by registering a callback there for as
 * long as it lives. The row texts come from functions and tables in the tools namespace, matched
 * to the widgets by position, so the orders on both sides have to agree.
 */
#include "app/dbtools/info_windows.h"

#include <algorithm>

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/dbtools/tool_text.h"
#include "data/components/database.h"
#include "platform/os/text_codec.h"

namespace cvd::dbtools {

// ----------------------------------------------------------------------------
// TCvdBlobInfoForm

TCvdBlobInfoForm::TCvdBlobInfoForm(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("CvdBlobInfoForm"));
  setWindowTitle(QStringLiteral("Blob Info"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("ListView"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("Eigenschaft"), QStringLiteral("Wert")});
  list_->setColumnWidth(0, 100);
  list_->setColumnWidth(1, 150);
  // One starting value for each entry of kBlobInfoLabels, by position. The loop runs over the
  // labels, so a further label needs a further value here and a larger count in RefreshInfo.
  const char* initial[] = {"Bitmap", "Eingebettet", ""};
  for (size_t i = 0; i < tools::kBlobInfoLabels.size(); ++i)
    list_->addTopLevelItem(new QTreeWidgetItem({Q(tools::kBlobInfoLabels[i]), Q(initial[i])}));
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  stayOnTop_ = new QAction(QStringLiteral("Immer im &Vordergrund"), list_);
  stayOnTop_->setObjectName(QStringLiteral("MenuItemStayOnTop"));
  stayOnTop_->setCheckable(true);
  // Matches the WindowStaysOnTopHint passed to the base class. The slot hangs on triggered, which
  // setChecked does not emit, so the check mark can be set from code without switching the window.
  stayOnTop_->setChecked(true);
  connect(stayOnTop_, &QAction::triggered, this, [this] { MenuItemStayOnTopClick(); });
  list_->addAction(stayOnTop_);
  layout->addWidget(list_);
  resize(270, 109);
}

TCvdBlobInfoForm::~TCvdBlobInfoForm() = default;

void TCvdBlobInfoForm::SetBlobProvider(data::TCvdBlobProvider* provider) {
  // The provider is only pointed to, not owned, so it must outlive its use here or be replaced by
  // null. With null the title and the values last shown remain, because RefreshInfo then returns
  // at once.
  provider_ = provider;
  // A picture of the form itself has no field: the window keeps its name.
  if (provider != nullptr && !provider->FieldName().empty()) setWindowTitle(Q(provider->FieldName()));
  RefreshInfo();
}

void TCvdBlobInfoForm::SetDataSource(db::TDataSource* source) {
  // The old link is dropped before a new one is made, so the form does not listen to two sources
  // at a time. Passing null just ends the link.
  chain_.reset();
  if (source != nullptr) chain_ = std::make_unique<tools::TBlobInfoChain>(*source, [this] { RefreshInfo(); });
}

// Called directly by SetBlobProvider and by the chain's callback, which may come before a provider
// is set; hence the test. Only the value column is rewritten, the labels stay.
void TCvdBlobInfoForm::RefreshInfo() {
  if (provider_ == nullptr) return;
  const auto rows = tools::BlobInfoRows(*provider_);
  for (int i = 0; i < 3; ++i) list_->topLevelItem(i)->setText(1, Q(rows[static_cast<size_t>(i)]));
}

// The window flag itself is the state. No separate variable could differ from it.
bool TCvdBlobInfoForm::StaysOnTop() const { return (windowFlags() & Qt::WindowStaysOnTopHint) != 0; }

void TCvdBlobInfoForm::MenuItemStayOnTopClick() {
  // Changing a window flag hides a visible window in Qt, so the visibility has to be read first
  // and the window shown again afterwards. A window that was hidden before stays hidden.
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, !StaysOnTop());
  if (visible) show();
  stayOnTop_->setChecked(StaysOnTop());
}

// ----------------------------------------------------------------------------
// TUsageListModel

void TUsageListModel::SetRows(std::vector<tools::TUsageRow> rows) {
  // The rows are exchanged as a whole between begin and end of a reset. Attached views lose their
  // selection by this, which is why TCvdTableUsageForm::Show selects the rows again afterwards.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int TUsageListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a row of the list, and rows have no children; without the 0 a tree view
  // would see the same rows again below each row.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TUsageListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(tools::kUsageColumns.size());
}

QVariant TUsageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= rows_.size()) return {};
  const tools::TUsageRow& row = rows_[static_cast<size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole: {
      // The order of the pointers is the order of kUsageColumns. The column is used as an index
      // without a test, so the two must have the same length, four at present.
      const std::string* texts[] = {&row.Session, &row.SessionId, &row.Editing, &row.Lock};
      return Q(*texts[column]);
    }
    case Qt::DecorationRole:
      // An Image of 1 picks the second icon, any other number the first, so an unexpected value
      // cannot index past the pair.
      if (column == 0) return icons_[row.Image == 1 ? 1 : 0];
      return {};
    case Qt::UserRole:
      // Gives the plain image number beside the icon made from it.
      if (column == 0) return row.Image;
      return {};
    case Qt::TextAlignmentRole:
      if (tools::kUsageColumns[static_cast<size_t>(column)].RightAligned)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
      return {};
    default:
      return {};
  }
}

QVariant TUsageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The section is tested against the column count before it is used as an index into
  // kUsageColumns.
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const tools::TUsageColumn& c = tools::kUsageColumns[static_cast<size_t>(section)];
  if (role == Qt::DisplayRole) return Q(c.Caption);
  if (role == Qt::TextAlignmentRole && c.RightAligned)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  return {};
}

// ----------------------------------------------------------------------------
// TCvdTableUsageForm

TCvdTableUsageForm::TCvdTableUsageForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CvdTableUsageForm"));
  setMinimumSize(570, 300);
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFixedHeight(49);
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(8, 4, 8, 4);
  const char* valueNames[] = {"UserCountLabel", "LockCountLabel", "UpdateCountLabel", "WaitCountLabel", "WaitRWCountLabel"};
  // Caption and value share a grid column, the caption in row 0 and the number below it. The
  // positions are the ones Show uses: 0 sessions, 1 locks, 2 updates, 3 and 4 the two waiting
  // counts.
  for (int i = 0; i < 5; ++i) {
    const tools::TUsageLabel& t = tools::kUsageLabels[static_cast<size_t>(i)];
    auto* label = new QLabel(Q(t.Caption), panel);
    label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
    label->setToolTip(Q(t.Hint));
    values_[i] = new QLabel(QStringLiteral("0"), panel);
    values_[i]->setObjectName(QString::fromLatin1(valueNames[i]));
    values_[i]->setToolTip(Q(t.ValueHint));
    QFont bold = values_[i]->font();
    bold.setBold(true);
    values_[i]->setFont(bold);
    grid->addWidget(label, 0, i);
    grid->addWidget(values_[i], 1, i);
  }
  layout->addWidget(panel);
  model_ = new TUsageListModel(style()->standardIcon(QStyle::SP_FileIcon),
                               style()->standardIcon(QStyle::SP_ComputerIcon));
  // With the form as parent the model is deleted together with it; a view does not take over the
  // model it is given.
  model_->setParent(this);
  list_ = new QTreeView(this);
  list_->setObjectName(QStringLiteral("UsageListView"));
  list_->setRootIsDecorated(false);
  list_->setToolTip(QStringLiteral("Sitzungen, die die Tabelle verwenden"));
  list_->setModel(model_);
  // The widths can be set only after setModel, because the header has no columns before that.
  for (int i = 0; i < 4; ++i) list_->setColumnWidth(i, tools::kUsageColumns[static_cast<size_t>(i)].Width);
  layout->addWidget(list_, 1);
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("Timer"));
  // One poll per second. The timer is not started here but in SetMonitoring.
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { TimerTimer(); });
  resize(600, 320);
}

// The timer is a child and is deleted only in the base class, after monitor_ has gone, so it is
// stopped while both still exist.
TCvdTableUsageForm::~TCvdTableUsageForm() { timer_->stop(); }

void TCvdTableUsageForm::SetTable(data::TCvdTable& table) {
  monitor_.SetTable(table);
  setWindowTitle(Q(monitor_.Caption()));
}

void TCvdTableUsageForm::SetMonitoring(bool active) {
  // The timer's own state serves as the on/off flag, so asking for the state already in force does
  // nothing, and done may call this even if monitoring never began.
  if (active == timer_->isActive()) return;
  if (active) {
    timer_->start();
    monitor_.SetMonitoring(true);
    // Shows the first figures at once; otherwise the window would keep its zeros until the timer
    // first fires.
    Show();
  } else {
    timer_->stop();
    monitor_.SetMonitoring(false);
  }
}

void TCvdTableUsageForm::TimerTimer() {
  // The list is rebuilt only when the monitor reports something new. Otherwise the first selected
  // row is just made current again, with NoUpdate so that the selection itself is not altered.
  if (monitor_.Refresh()) {
    Show();
  } else if (const QModelIndexList selected = list_->selectionModel()->selectedRows(); !selected.isEmpty()) {
    list_->selectionModel()->setCurrentIndex(selected.first(), QItemSelectionModel::NoUpdate);
  }
}

void TCvdTableUsageForm::Show() {
  const tools::TUsageView& view = monitor_.View();
  // The same order as the labels built in the constructor, since both are matched through the
  // index of values_.
  const std::string texts[] = {view.Sessions, view.Locks, view.Updates, view.Waiting, view.WaitingUpgrade};
  for (int i = 0; i < 5; ++i) values_[i]->setText(Q(texts[i]));
  QPalette palette = values_[1]->palette();
  // The lock count is red while the view asks for it. The other branch takes the colour from the
  // form and not from the label, whose palette may still hold the red of the last call.
  palette.setColor(QPalette::WindowText, view.LockRed ? QColor(Qt::red) : this->palette().color(QPalette::WindowText));
  values_[1]->setPalette(palette);
  model_->SetRows(view.Rows);
  // SetRows has reset the model and with it the selection, so the rows marked Selected are chosen
  // again. Select without Clear adds to the selection, so several marked rows stay selected
  // together.
  for (size_t i = 0; i < view.Rows.size(); ++i)
    if (view.Rows[i].Selected)
      list_->selectionModel()->select(model_->index(static_cast<int>(i), 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// QDialog leads accept, reject and the closing of the window through done, which makes it the one
// place to end the polling.
void TCvdTableUsageForm::done(int result) {
  SetMonitoring(false);
  QDialog::done(result);
}

// ----------------------------------------------------------------------------
// TCvdTableStatistikFrm

TCvdTableStatistikFrm::TCvdTableStatistikFrm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CvdTableStatistikFrm"));
  setWindowTitle(QStringLiteral("Statistik"));
  setMinimumSize(460, 210);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  const char* names[] = {"PathInfo", "NameInfo", "FieldsInfo", "RecordSizeInfo", "RecordCountInfo", "FileSizeInfo",
                         "TableSizeInfo"};
  // The literals are split before the "e" so that it is not read as a further digit of the hex
  // escape.
  const char* labels[] = {"Pfad", "Name", "Felder", "Satzgr\xF6\xDF" "e (Bytes)", "Datens\xE4tze", "Dateigr\xF6\xDF" "e (KB)",
                          "Tabellengr\xF6\xDF" "e (KB)"};
  for (int i = 0; i < 7; ++i) {
    values_[i] = new QLabel(this);
    values_[i]->setObjectName(QString::fromLatin1(names[i]));
    // Lets the user mark a value, such as the path, and copy it.
    values_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(Q(labels[i]), values_[i]);
  }
  layout->addLayout(form);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  layout->addWidget(line);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = new QPushButton(QStringLiteral("Ok"), this);
  ok->setObjectName(QStringLiteral("OkBtn"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
}

void TCvdTableStatistikFrm::SetTable(data::TCvdTable& table) {
  const auto rows = tools::TableStatistics(table);
  // Only the Value of each row is used; the captions are fixed in the constructor. Both sides
  // therefore need the same seven entries in the same order.
  for (int i = 0; i < 7; ++i) values_[i]->setText(Q(rows[static_cast<size_t>(i)].Value));
}

// ----------------------------------------------------------------------------
// TCvdPasswordDlg

TCvdPasswordDlg::TCvdPasswordDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CvdPasswordDlg"));
  setWindowTitle(QStringLiteral("CorvoDB Passwort"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(QString::fromUtf8("Die Tabelle ist geschützt. Bitte geben Sie das Passwort ein. Ist die "
                                            "Tabelle verschlüsselt, geben Sie auch den Schlüssel ein."),
                          this);
  text->setObjectName(QStringLiteral("Label1"));
  text->setWordWrap(true);
  layout->addWidget(text);
  // Puts a caption and a named edit below each other in the layout. The order of the three calls
  // is thus the order on screen.
  auto edit = [&](const char* label, const char* name) {
    layout->addWidget(new QLabel(QString::fromUtf8(label), this));
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    layout->addWidget(e);
    return e;
  };
  tableName_ = edit("Tabelle", "TableNameEdit");
  tableName_->setReadOnly(true);
  password_ = edit("Passwort", "PasswordEdit");
  password_->setEchoMode(QLineEdit::Password);
  key_ = edit("Schlüssel", "KeyEdit");
  key_->setEchoMode(QLineEdit::Password);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("Button1"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  cancel->setObjectName(QStringLiteral("Button2"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // The tab order is a chain, in which each call continues from the widget where the previous one
  // ended.
  setTabOrder(tableName_, password_);
  setTabOrder(password_, key_);
  setTabOrder(key_, ok);
  setTabOrder(ok, cancel);
  // At least as high as the wrapped text needs, so that no line is cut.
  resize(315, std::max({192, sizeHint().height(), layout->totalHeightForWidth(315)}));
}

// Runs the prompt modally and returns the dialog result. The caller's password is written only on
// OK; after a cancel it keeps what it held before. The edits are also emptied at the start, so a
// dialog used again does not begin with old input.
int TCvdPasswordDlg::Execute(const std::string& tableName, std::u16string& password) {
  tableName_->setText(Q(tableName));
  password_->clear();
  key_->clear();
  const int result = exec();
  if (result == QDialog::Accepted)
    password = tools::PromptedKey(password_->text().toStdU16String(), key_->text().toStdU16String());
  // What was typed does not stay in the widgets.
  password_->clear();
  key_->clear();
  return result;
}

// ----------------------------------------------------------------------------
// TPasswordRequester

TPasswordRequester::TPasswordRequester(data::TCvdDataParts& parts) : parts_(parts) {
  // Handler and data belong together and are set under the lock of the data parts, so that code
  // holding the same lock never sees one without the other. An earlier registration is replaced
  // and not restored later.
  std::lock_guard<std::recursive_mutex> lock(parts_.Lock);
  parts_.PasswordHandler = &TPasswordRequester::RequestPassword;
  parts_.PasswordData = this;
}

TPasswordRequester::~TPasswordRequester() {
  std::lock_guard<std::recursive_mutex> lock(parts_.Lock);
  // Only its own registration is removed. If requester B registered after A on the same parts,
  // PasswordData points to B, and the end of A leaves B in place. The parts must outlive the
  // requester, as the lock is taken here.
  if (parts_.PasswordData == this) {
    parts_.PasswordHandler = nullptr;
    parts_.PasswordData = nullptr;
  }
}

bool TPasswordRequester::AskPassword(const std::string& tableName, std::u16string& key) {
  // The prompt belongs to the window active at the moment. If there is none the parent is null and
  // the dialog stands alone.
  TCvdPasswordDlg dialog(QApplication::activeWindow());
  return dialog.Execute(tableName, key) == QDialog::Accepted;
}

void TPasswordRequester::RequestPassword(void*, data::TCvdDatabase*, const std::string& tableName, std::u16string& key,
                                         bool& retry) {
  // OK asks the data layer to try again with the new key. After a cancel retry is false and key is
  // unchanged.
  retry = AskPassword(tableName, key);
}

}  // namespace cvd::dbtools
