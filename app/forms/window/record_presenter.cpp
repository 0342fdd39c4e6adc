/*
 * Carries out the record commands of a data window and builds the texts of its status bar. The
 * commands act on one data set, directly or through the data controller, while the edit and append
 * modes live in the presenter's state, which the public reference members alias. Cloning, jumping,
 * stepping and deleting run inside Guarded, which turns an exception into a message box or a quiet
 * stop. The presenter calls back here for record numbers, so the two objects depend on each other.
 * The cached field values must be sized or stored before GetCachedValue has anything to copy.
 */
#include "app/forms/window/record_presenter.h"

#include <algorithm>
#include <exception>

#include "app/base/standard_form.h"
#include "app/forms/window/data_controller.h"
#include "data/components/dataset.h"
#include "platform/db/db_errors.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::window {
namespace {

using db::TDataSetState;

QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

// The main window does not repaint while records go.
class TMainWindowUpdateLock {
 public:
  TMainWindowUpdateLock() { app::LockMainWindowUpdate(); }
  ~TMainWindowUpdateLock() { app::UnlockMainWindowUpdate(); }
  TMainWindowUpdateLock(const TMainWindowUpdateLock&) = delete;
  TMainWindowUpdateLock& operator=(const TMainWindowUpdateLock&) = delete;
};

}  // namespace

QString StatusPanelHint(int panel) {
  switch (panel) {
    case 0: return QStringLiteral("Aktueller Datensatz markiert (*)");
    case 1:
      return QString::fromUtf8(
          "Position des selektierten Datensatzes in Abhängigkeit zur eingestellten Sortierung");
    case 2:
      return QString::fromUtf8(
          "Physikalische Satznummer des selektierten Datensatzes (unabhängig von der eingestellten "
          "Sortierung)");
    case 3: return QString::fromUtf8("Anzahl der angezeigten Datensätze");
    default: return QString::fromUtf8("Ansicht - Alle oder Auswahl (nur markierte Datensätze)");
  }
}

// The reference members bind straight into presenter_.State, so presenter_ must stay the first
// data member: members are initialised in declaration order, whatever the order of this list.
TRecordCommands::TRecordCommands(data::TCvdDataSet& dataSet, TLmxDataController& controller,
                                 ui::IPromptService& prompts, IDataWindowView& view,
                                 TWindowState* state)
    : presenter_(dataSet, view, state),
      EditMode(presenter_.State.EditMode),
      AppendMode(presenter_.State.AppendMode),
      Rights(presenter_.State.Rights),
      RecordNoBeforeAppend(presenter_.State.RecordNoBeforeAppend),
      OnExitDone(presenter_.State.OnExitDone),
      dataSet_(dataSet),
      controller_(controller),
      prompts_(prompts),
      view_(view) {
  // The presenter keeps this pointer to ask for record numbers, one more reason why the object can
  // be neither copied nor moved.
  presenter_.Numbers = this;
}

// Callers that need to know whether the step went through use the answer; the others rely on it
// only to keep exceptions from leaving the command. EAbort is caught ahead of the general handler
// so that a deliberate stop shows no box.
bool TRecordCommands::Guarded(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const db::EAbort&) {
    // Stopped on purpose: said already, or nothing to say.
    return false;
  } catch (const std::exception& e) {
    prompts_.MessageBox(FromAnsi(e.what()) + QStringLiteral("."), QStringLiteral("Fehler"),
                        ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    return false;
  }
}

// The presenter answers over the same data set.
bool TRecordCommands::HasRecords() { return presenter_.HasRecords(); }

void TRecordCommands::LeaveEditState(data::TCvdDataSet& dataSet) {
  if (dataSet.Active()) dataSet.CheckBrowseMode();
}

bool TRecordCommands::SetAppendMode(bool on) {
  // The presenter works from its own list, so the public one is copied over before each switch; a
  // grid's data set added to Linked since the last call is then taken into account.
  presenter_.Linked.assign(Linked.begin(), Linked.end());
  return presenter_.SetAppendMode(on);
}

bool TRecordCommands::SetEditMode(bool on) {
  presenter_.Linked.assign(Linked.begin(), Linked.end());
  return presenter_.SetEditMode(on);
}

void TRecordCommands::CloneRecord() {
  Guarded([&] {
    LeaveEditState(dataSet_);
    // The number must be read before AppendCopy, which makes the new record the current one. The
    // modes are set last, so a refused copy leaves AppendMode as it was.
    RecordNoBeforeAppend = dataSet_.GetRecordNumber();
    dataSet_.AppendCopy();
    OnExitDone = false;
    AppendMode = true;
  });
  // Runs after a failed copy too, so the view is told in either case.
  view_.ModesChanged();
}

void TRecordCommands::CancelRecord(bool ask) {
  presenter_.Linked.assign(Linked.begin(), Linked.end());
  presenter_.CancelRecord(ask);
}

std::int32_t TRecordCommands::Current() { return dataSet_.GetRecordNumber(); }

std::int32_t TRecordCommands::Count() { return dataSet_.CursorRecordCount(); }

void TRecordCommands::GoTo(std::int32_t recNo) { dataSet_.SetRecordNumber(recNo); }

void TRecordCommands::InitCachedValues() {
  // A negative field count would become a huge size once cast, hence the lower bound of 0.
  CachedValues.assign(static_cast<size_t>(std::max(0, dataSet_.FieldCount())), db::TVariant());
}

void TRecordCommands::StoreCachedValues() {
  const int count = dataSet_.FieldCount();
  // The cache only grows here; a slot is found by the field's index, so the order of the fields is
  // the order of the values.
  if (CachedValues.size() < static_cast<size_t>(count))
    CachedValues.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    CachedValues[static_cast<size_t>(i)] = dataSet_.Fields()[i].Value();
}

void TRecordCommands::GetCachedValue() {
  if (!EditMode && !AppendMode) return;
  const std::string name = view_.ActiveDataField();
  if (name.empty()) return;
  db::TField* field = dataSet_.FindField(name);
  if (field == nullptr || field->ReadOnly || field->DataType() == db::TFieldType::ftAutoInc) return;
  const int index = field->Index();
  // Before InitCachedValues or StoreCachedValues has run the cache is empty, and every index ends
  // here.
  if (index < 0 || static_cast<size_t>(index) >= CachedValues.size()) return;
  Guarded([&] {
    // A data set in edit mode may still be browsing, and a field takes a value only once an edit
    // has begun. In append mode alone no Edit is issued.
    if (EditMode && dataSet_.State() != TDataSetState::dsEdit &&
        dataSet_.State() != TDataSetState::dsInsert)
      dataSet_.Edit();
    field->SetValue(CachedValues[static_cast<size_t>(index)]);
  });
}

void TRecordCommands::SearchRecordNo() {
  std::optional<QString> text = prompts_.Input(
      QStringLiteral("Suchen"), QStringLiteral("Suchen nach Satznummer"), QString(), false);
  if (text) JumpToRecordNo(*text);
}

void TRecordCommands::JumpToRecordNo(const QString& text) {
  bool isNumber = false;
  // Read as 64 bits so that an entry such as 3000000000 still counts as a number and gets the
  // range message; blanks around it are dropped. Empty or non-numeric text is ignored without a
  // word.
  const qlonglong n = text.trimmed().toLongLong(&isNumber);
  if (!isNumber) return;
  const int count = dataSet_.RecordCount();
  if (n < 1 || n > count) {
    prompts_.MessageBox(QStringLiteral("Die Satznummer muss zwischen 1 und %1 liegen.").arg(count),
                        QStringLiteral("Information"), ui::TMessageButtons::Ok,
                        ui::TMessageIcon::Information);
    return;
  }
  Guarded([&] { dataSet_.SetRecordNumber(static_cast<std::int32_t>(n)); });
}

void TRecordCommands::Navigate(int code) {
  Guarded([&] {
    controller_.Go(code);
    // Tested after the step: only when Next has run off the end does append mode open a further
    // new record. If the step throws, nothing is appended.
    if (code == gcNext && AppendMode && dataSet_.Eof()) dataSet_.Append();
  });
}

void TRecordCommands::DeleteCurrent() {
  TMainWindowUpdateLock lock;
  Guarded([&] {
    // The engine deletes by position: a record another session deleted or
    // moved since it was read must not take the one now in its place with
    // it. The table is read again and the record must still be the one
    // the user sees.
    if (dataSet_.State() == TDataSetState::dsBrowse && HasRecords()) {
      // Values are copied before Refresh, since afterwards the fields show what the table holds
      // now.
      std::vector<db::TVariant> seen;
      for (int i = 0; i < dataSet_.FieldCount(); ++i) seen.push_back(dataSet_.Fields()[i].Value());
      dataSet_.Refresh();
      // False when the refresh left no records, in which case the field comparison is skipped and
      // the record counts as gone.
      bool same = HasRecords();
      for (int i = 0; same && i < dataSet_.FieldCount(); ++i)
        same = dataSet_.Fields()[i].Value() == seen[static_cast<size_t>(i)];
      if (!same) {
        // The controller is brought in line with the cursor first, because the throw leaves the
        // step at once: Guarded shows the text and the delete below is not reached.
        controller_.SyncWithCursor();
        throw db::EDatabaseError("This record has been deleted");
      }
    }
    controller_.DeleteCurrent(true);
  });
}

void TRecordCommands::DeleteMarked() {
  TMainWindowUpdateLock lock;
  Guarded([&] { controller_.DeleteMarked(true, false); });
}

bool TRecordCommands::IsMarked() {
  // The data set is asked about a mark only while it browses, so a record being edited or appended
  // reports as unmarked.
  return HasRecords() && dataSet_.State() == TDataSetState::dsBrowse &&
         dataSet_.ShownAsMarked(dataSet_.GetRecordNumber());
}

TRecordFacts TRecordCommands::Facts() {
  TRecordFacts facts;
  // Without an open cursor the facts keep their default values.
  if (dataSet_.Active() && dataSet_.CursorHandle > 0)
    facts.MarkCount = dataSet_.ShownMarkCount();
  return facts;
}

TStatusTexts TRecordCommands::StatusTexts() {
  TStatusTexts texts;
  // A closed data set gives five empty texts. The order of the texts matches the panel numbers in
  // StatusPanelHint.
  if (!dataSet_.Active()) return texts;
  texts[0] = IsMarked() ? QStringLiteral("*") : QString();
  texts[1] = QStringLiteral("Sequenznummer %1").arg(dataSet_.RecNo());
  texts[2] = QStringLiteral("Satznummer %1").arg(dataSet_.GetRecordNumber());
  texts[3] = QString::fromUtf8("Datensätze %1").arg(dataSet_.RecordCount());
  texts[4] = dataSet_.ShowsMarkedOnly() ? QStringLiteral("Auswahl")
                 : QStringLiteral("Alle");
  return texts;
}

}  // namespace cvd::window
