/*
 * Runs the searches, the search and replace and the choice of sort order for a data window. A
 * command typically collects input in a dialog or prompt, passes it to the table or the data
 * controller, and then brings grids, marks or the sort combo box up to date. LastSearchIndex and
 * the kept condition dialog decide together what FindNext does. Sort choices share one numbering,
 * in which 0 means no index and i means index definition i - 1. The free functions at the top
 * prepare index lines, index names and replacement texts.
 */
#include "app/forms/window/search_commands.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabWidget>
#include <algorithm>
#include <array>
#include <cctype>

#include "app/base/standard_form.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/window/data_window.h"
#include "app/dialogs/search_dialogs.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/session/api/api_records.h"
#include "platform/db/field_defs.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::window {

namespace {

QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }
std::string ToAnsi(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

constexpr const char* kNothingFound = "Kein passender Datensatz gefunden.";

// The main window's updates held off for a scope.
class TMainWindowUpdateLock {
 public:
  TMainWindowUpdateLock() { app::LockMainWindowUpdate(); }
  ~TMainWindowUpdateLock() { app::UnlockMainWindowUpdate(); }
  TMainWindowUpdateLock(const TMainWindowUpdateLock&) = delete;
  TMainWindowUpdateLock& operator=(const TMainWindowUpdateLock&) = delete;
};

void Information(ui::IPromptService& prompts, const char* text) {
  prompts.MessageBox(FromAnsi(text), QStringLiteral("Information"), ui::TMessageButtons::Ok,
                     ui::TMessageIcon::Information);
}

// Counts UTF-16 units, so that name and search text keep to the length a full-text request
// carries.
std::u16string Cut(const std::u16string& text) {
  return text.substr(0, std::min(text.size(), kFullTextRequestLength));
}

}  // namespace

// ---- helpers without a window ----------------------------------------------------

std::string IndexFieldsLine(const std::string& keyFields) {
  // "Name:20,Ort" has its comma at 7: the first part is cut to "Name" and start moves to 8. The
  // next find gives npos, taken as the size 11, so "Ort" follows, start becomes 12 and the loop
  // ends with "Name, Ort".
  std::string line;
  size_t start = 0;
  while (start <= keyFields.size()) {
    const size_t comma = std::min(keyFields.find(',', start), keyFields.size());
    std::string part = keyFields.substr(start, comma - start);
    if (const size_t colon = part.find(':'); colon != std::string::npos) part.resize(colon);
    // The engine writes a blank after each comma.
    part.erase(0, std::min(part.find_first_not_of(' '), part.size()));
    // The test on start keeps the separator even when the first part was empty: ",Ort" gives ",
    // Ort".
    if (!line.empty() || start > 0) line += ", ";
    line += part;
    start = comma + 1;
  }
  return line;
}

// Line i always belongs to index definition i. ChooseSortOrder relies on this to turn a chosen row
// back into an index, so no definition may be skipped or reordered.
std::vector<std::string> FillIndexList(data::TCvdTable& table) {
  std::vector<std::string> lines;
  db::TIndexDefs& defs = table.IndexDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const db::TIndexDef& def = defs.Items(i);
    if ((def.Options & db::ixExpression) != 0) {
      lines.push_back(def.Expression);
      continue;
    }
    const std::string keyFields = table.IndexKeyFields(def.Name);
    lines.push_back(keyFields.empty() ? def.Fields : IndexFieldsLine(keyFields));
  }
  // Indexes over the same fields (a key and the engine's own index over
  // it) would read alike in the menu and the sort list: those carry their
  // names as well.
  std::vector<std::string> plain = lines;
  // Counting goes over the untouched copy. With two lines "Nr", counting in the list being changed
  // would find the second one alone once the first had its name added, and leave it bare.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (std::count(plain.begin(), plain.end(), plain[i]) > 1)
      lines[i] += " (" + defs.Items(static_cast<int>(i)).Name + ")";
  }
  return lines;
}

std::string AutoNumberIndexName(const std::string& tableName, int tableLevel) {
  if (tableLevel >= 4) return "sys_Inr";
  // The directory goes before the extension is looked for, so a dot in a folder name does no harm:
  // "a.b/Kunden" gives "Kunden.inr", as does "a.b/Kunden.dat".
  const size_t slash = tableName.find_last_of("\\/");
  std::string name = slash == std::string::npos ? tableName : tableName.substr(slash + 1);
  if (const size_t dot = name.find_last_of('.'); dot != std::string::npos) name.resize(dot);
  return name + ".inr";
}

// Splits the items and joins them again without their outer quotes. The input "A := ""x;y""";B :=
// 1 becomes A := "x;y" , B := 1, the quoted semicolon staying inside its item.
std::string JoinReplacements(const std::string& replacements) {
  // Delimited as a text list: an item that starts with a double quote runs
  // to the closing one, a doubled quote inside it being one quote.
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  bool atStart = true;
  for (size_t i = 0; i < replacements.size(); ++i) {
    const char c = replacements[i];
    if (quoted) {
      if (c != '"') {
        item += c;
      } else if (i + 1 < replacements.size() && replacements[i + 1] == '"') {
        item += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    // Only a quote at the very start of an item opens quoting; one further in, as in A := "x", is
    // kept as an ordinary character.
    if (c == '"' && atStart) {
      quoted = true;
      atStart = false;
    } else if (c == ';') {
      items.push_back(std::exchange(item, {}));
      atStart = true;
    } else {
      item += c;
      atStart = false;
    }
  }
  // The last item has no semicolon after it and is added here. An unclosed quote simply runs to
  // the end of the text.
  items.push_back(item);
  std::string text;
  for (const std::string& one : items) {
    // Empty items, from a doubled or trailing semicolon, are dropped so that no separator stands
    // without a text beside it.
    if (one.empty()) continue;
    if (!text.empty()) text += " , ";
    text += one;
  }
  return text;
}

// ---- the commands -----------------------------------------------------------------

TLmxSearchCommands::TLmxSearchCommands(TLmxDataWindow& window, ui::IPromptService& prompts)
    : window_(window), prompts_(prompts) {}

TLmxSearchCommands::~TLmxSearchCommands() = default;

// All the dialogs of these commands pass through here, so setting RunModal replaces the modal loop
// for each of them.
int TLmxSearchCommands::Run(QDialog& dialog) { return RunModal ? RunModal(dialog) : dialog.exec(); }

std::int32_t TLmxSearchCommands::Session() const { return window_.DataSet()->GetDatabase().SessionHandle; }

void TLmxSearchCommands::CreateConditionDialog() {
  // Search by condition and search and replace share this one dialog, so a condition entered in
  // one is still there in the other.
  if (conditionDialog_ != nullptr) return;
  conditionDialog_ = new shell::TLmxByConditionDialog(prompts_, &window_);
  conditionDialog_->SetDataSet(window_.DataSet());
  conditionDialog_->PageControl->setCurrentIndex(0);
}

void TLmxSearchCommands::SearchByCondition() {
  // Forgotten before the dialog opens, so even after a cancelled dialog FindNext steps through the
  // markers instead of repeating an older key search.
  LastSearchIndex.clear();
  if (window_.DataSet() == nullptr) return;
  CreateConditionDialog();
  const int result = Run(*conditionDialog_);
  window_.setFocus();
  if (result != QDialog::Accepted) return;
  const QString condition = conditionDialog_->GetCondition();
  if (condition.isEmpty()) return;
  // An action index below 0 counts as action 0, which carries restriction 0. For the other actions
  // the check box chooses between 1 when ticked and 2 when not.
  const int action = std::max(conditionDialog_->ActionIndex(), 0);
  const int restrict = action == 0 ? 0 : (conditionDialog_->SwitchCheckBox->isChecked() ? 1 : 2);
  const ui::TBusyCursor busy;
  window_.DataController().SearchByCondition(condition.toStdU16String(), action, true, restrict);
}

// A near match counts as well: the exact flag is not looked at, only the record number. The index
// is remembered only when a record was reached.
std::int32_t TLmxSearchCommands::KeySearch(const std::string& indexName, const std::string& key) {
  data::TCvdTable& table = *window_.DataSet();
  table.CheckBrowseMode();
  bool exact = false;
  const std::int32_t r = table.GoToKey(indexName, os::AnsiToWide(key), false, exact);
  if (r >= 1) LastSearchIndex = indexName;
  return r;
}

void TLmxSearchCommands::RepeatKeySearch(const std::string& indexName) {
  data::TCvdTable& table = *window_.DataSet();
  // The grids are held off while the order is switched, so they do not follow the passing change
  // of index.
  const TDataSetsDisabled disabled(window_.Grids());
  // A copy of the name, needed to put the shown order back once the step is done. Next takes
  // whatever record follows in indexName's order; the key is not compared again.
  const std::string shown = table.IndexName();
  table.SetIndexName(indexName);
  table.Next();
  table.SetIndexName(shown);
}

void TLmxSearchCommands::SearchIndexList(int tag) {
  data::TCvdTable* table = window_.DataSet();
  if (table == nullptr) return;
  LastSearchIndex.clear();
  // Menu tags start at 1, so tag 1 is definition 0. Tag 0 or one beyond the last definition does
  // nothing further.
  const int index = tag - 1;
  db::TIndexDefs& defs = table->IndexDefs();
  if (index < 0 || index >= defs.Count()) return;
  const db::TIndexDef& def = defs.Items(index);
  const std::optional<QString> text = prompts_.Input(
      QStringLiteral("Suchen"), QStringLiteral("Suchen nach ") + FromAnsi(def.Fields), FromAnsi(lastKeyText_), false);
  if (!text) return;
  // One text is kept for all indexes and offered as the default at the next key search, whichever
  // index that uses.
  lastKeyText_ = ToAnsi(*text);
  // Set before the search, so FindNext goes on in this index even when the key itself was not
  // reached.
  LastSearchIndex = def.Name;
  KeySearch(def.Name, lastKeyText_);
}

// A key search takes precedence; failing that, an existing condition dialog means stepping to the
// next marker. With neither, the command starts a condition search.
void TLmxSearchCommands::FindNext() {
  if (window_.DataSet() == nullptr) return;
  if (!LastSearchIndex.empty())
    RepeatKeySearch(LastSearchIndex);
  else if (conditionDialog_ != nullptr)
    window_.DataController().GoMarker(mcNext);
  else
    SearchByCondition();
}

void TLmxSearchCommands::SearchRecordId() {
  data::TCvdTable* table = window_.DataSet();
  if (table == nullptr) return;
  const std::optional<QString> text = prompts_.Input(QStringLiteral("Suchen"), QStringLiteral("Suchen nach Auto-Nummer"),
                                                     FromAnsi(lastIdText_), false);
  if (!text) return;
  lastIdText_ = ToAnsi(*text);
  table->CheckBrowseMode();
  bool exact = false;
  const std::int32_t r =
      table->GoToKey(AutoNumberIndexName(table->TableName(), table->TableLevel), text->toStdU16String(), true, exact);
  // Unlike KeySearch, a record number is not enough here: the key must match exactly, otherwise
  // the user is told that nothing was found. LastSearchIndex is left alone, so FindNext still
  // follows the earlier search.
  if (r >= 1 && exact) return;
  Information(prompts_, kNothingFound);
}

std::int32_t TLmxSearchCommands::FullTextSearch() {
  data::TCvdTable& table = *window_.DataSet();
  std::vector<QString> names;
  for (const std::string& name : table.FullTextIndexNames()) names.push_back(FromAnsi(name));
  if (names.empty()) {
    // The literal is split after \xE4 because a hex escape takes in every hex digit that follows,
    // and the "c" of the next syllable is one.
    Information(prompts_, "Sie m\xFCssen zun\xE4" "chst einen Volltext-Index f\xFCr die Tabelle erstellen.");
    return 0;
  }
  if (fullTextDialog_ == nullptr) fullTextDialog_ = new shell::TLmxFulltextSearchDialog(&window_);
  // The dialog is kept but its list is filled anew on each call, since the table's full-text
  // indexes may have changed.
  fullTextDialog_->KeywordTablesComboBox->clear();
  for (const QString& name : names) fullTextDialog_->KeywordTablesComboBox->addItem(name);
  fullTextDialog_->KeywordTablesComboBox->setCurrentIndex(0);
  if (Run(*fullTextDialog_) != QDialog::Accepted) return 0;
  window_.setFocus();

  TCvdFullTextSearch search;
  search.WordTable = Cut(fullTextDialog_->GetIndexName().toStdU16String());
  search.SearchText = Cut(fullTextDialog_->GetSearchText().toStdU16String());
  // Starts out zeroed and is then filled by EncodeFullTextSearch from the two shortened texts.
  std::array<std::uint8_t, kFullTextSearchSize> request{};
  EncodeFullTextSearch(search, request);
  table.CheckBrowseMode();
  const std::int32_t found = table.SearchFullText(request);
  // Needed for the No answer and for an empty result; ShowMarkedOnly takes its place when the user
  // narrows the view.
  const auto refresh = [&] {
    table.Refresh();
    window_.Grids().RefreshGrids();
  };
  if (found > 0) {
    const ui::TModalResult answer = prompts_.MessageBox(
        FromAnsi(db::Format("Es wurden %d Datens\xE4tze gefunden. Wollen Sie die Anzeige auf diese Datens\xE4tze "
                            "beschr\xE4nken?",
                            {found})),
        FromAnsi("Best\xE4tigen"), ui::TMessageButtons::YesNo, ui::TMessageIcon::Question);
    if (answer == ui::TModalResult::Yes)
      window_.DataController().ShowMarkedOnly();
    else
      refresh();
  } else {
    Information(prompts_, kNothingFound);
    refresh();
  }
  // The search sets the marks, so the mark check is renewed whatever the user answered.
  window_.Commands().UpdateMarkCheck();
  return found;
}

void TLmxSearchCommands::SearchByKeyword() {
  if (window_.DataSet() == nullptr) return;
  const TMainWindowUpdateLock lock;
  FullTextSearch();
}

std::int32_t TLmxSearchCommands::ReplaceFields(const std::string& condition, const std::string& replacements) {
  data::TCvdTable& table = *window_.DataSet();
  const std::string replacement = JoinReplacements(replacements);
  data::TCvdDataSet::TReplaceResult result;
  {
    // The inner scope ends the busy cursor as soon as the engine returns, before the grids are
    // refreshed or an error is raised.
    const ui::TBusyCursor busy;
    result = table.ReplaceColumns(condition, replacement);
  }
  // Comes before the failure check because records changed ahead of the failing one stay changed,
  // and the grids must show them even when an error follows.
  window_.Grids().RefreshGrids();
  if (result.Failure < 0)
    data::RaiseCorvoDBErrorFmt(Session(), "Ersetzung %s, Datensatz %d", {replacement, result.FailedRecord},
                               result.Failure);
  return result.Changed;
}

void TLmxSearchCommands::SearchReplace() {
  data::TCvdTable* table = window_.DataSet();
  if (table == nullptr) return;
  // The two dialogs are made as a pair, the replace dialog holding a reference to the expression
  // dialog. The field names are filled in only at this point.
  if (replaceDialog_ == nullptr) {
    expressionDialog_ = new shell::TLmxExpressionDialog(prompts_, &window_);
    expressionDialog_->Tables.push_back(table);
    expressionDialog_->Module = &window_.Module();
    replaceDialog_ = new shell::TLmxSearchReplaceDialog(*expressionDialog_, &window_);
    // Dialogs opened from within the replace dialog also go through Run and so follow RunModal.
    replaceDialog_->RunModal = [this](QDialog& dialog) { return Run(dialog); };
    data::TCvdFieldDefs& defs = table->FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i) replaceDialog_->ComboBoxFieldNames->addItem(FromAnsi(defs[i].Name()));
  }
  CreateConditionDialog();
  replaceDialog_->ConditionDialog = conditionDialog_;
  replaceDialog_->Module = &window_.Module();
  // Set on each call, as the script's form context can differ from one use to the next; 0 stands
  // for no context.
  replaceDialog_->ContextId = window_.Script().FormContext ? window_.Script().ModuleId : 0;
  expressionDialog_->ContextId = replaceDialog_->ContextId;
  if (Run(*replaceDialog_) != QDialog::Accepted) return;
  window_.setFocus();
  if (replaceDialog_->ListBoxExpressionList->count() == 0) return;
  // Engine errors raised by ReplaceFields end here in a box. Direct callers of ReplaceFields get
  // the exception.
  try {
    ReplaceFields(ToAnsi(replaceDialog_->MemoCondition->toPlainText()), ToAnsi(replaceDialog_->ReplacementText()));
  } catch (const std::exception& e) {
    prompts_.MessageBox(FromAnsi(e.what()) + QStringLiteral("."), QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                        ui::TMessageIcon::Error);
  }
}

// ---- the sort order ------------------------------------------------------------------

void TLmxSearchCommands::ApplySortItem(int item) {
  data::TCvdTable* table = window_.DataSet();
  if (table == nullptr) return;
  db::TIndexDefs& defs = table->IndexDefs();
  // Count itself is valid, as item i stands for definition i - 1: with 3 indexes the items run
  // from 0 to 3. A row of -1, Qt's value for no selection, is turned away.
  if (item < 0 || item > defs.Count()) return;
  const TDataSetsDisabled disabled(window_.Grids());
  // Item 0 passes an empty name, which stands for the unsorted order.
  window_.DataController().SetIndex(item > 0 ? defs.Items(item - 1).Name : std::string());
  window_.Commands().SetSortComboIndex(item);
  window_.Commands().UpdateStatusBar();
}

void TLmxSearchCommands::ChooseSortOrder() {
  data::TCvdTable* table = window_.DataSet();
  if (table == nullptr) return;
  shell::TLmxIndexDialog dialog(&window_);
  dialog.setWindowTitle(QStringLiteral("Sortierung festlegen"));
  // This extra first row shifts the index lines by one, so that a row number can go to
  // ApplySortItem unchanged.
  dialog.ListBoxIndexes->addItem(QStringLiteral("[Unsortiert]"));
  for (const std::string& line : FillIndexList(*table)) dialog.ListBoxIndexes->addItem(FromAnsi(line));
  dialog.ListBoxIndexes->setCurrentRow(
      window_.Commands().Resource().SortOrderComboBox->currentIndex());
  if (Run(dialog) != QDialog::Accepted) return;
  ApplySortItem(dialog.ListBoxIndexes->currentRow());
}

void TLmxSearchCommands::SortOrderComboBoxChange(int item) {
  ApplySortItem(item);
  // Moves the focus from the combo box back to the window, but only when the window can take it.
  if (window_.isVisible() && window_.isEnabled()) window_.setFocus();
}

void TLmxSearchCommands::SetSortOrder(const std::string& indexName) {
  data::TCvdTable* table = window_.DataSet();
  // Starts from the unsorted entry; it is replaced only after both the index and the move to the
  // first record have succeeded.
  window_.Commands().SetSortComboIndex(0);
  if (table == nullptr) return;
  db::TIndexDefs& defs = table->IndexDefs();
  for (int i = 0; !indexName.empty() && i < defs.Count(); ++i) {
    if (defs.Items(i).Name != indexName) continue;
    try {
      window_.DataController().SetIndex(indexName);
      window_.DataController().Go(gcFirst);
      window_.Commands().SetSortComboIndex(i + 1);
    } catch (const std::exception&) {
      // The order stays as far as it came.
    }
    // The first definition with the name settles it, whether or not the index could be set.
    break;
  }
  for (controls::TLmxDataGrid* grid : window_.Grids().Grids()) {
    // Caught per grid, so that one grid refusing its sorting does not keep the rest from getting
    // theirs.
    try {
      grid->ApplySorting();
    } catch (const std::exception&) {
    }
  }
}

}  // namespace cvd::window
