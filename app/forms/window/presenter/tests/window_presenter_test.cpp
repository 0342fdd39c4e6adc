// The data window's rules without a window or an application: every way a
// record is posted against the form's validity rule, the exit procedure
// once per record, the keys as a table of key, place and mode against
// effect, and the record commands' enabling, over an in-memory data set.
#include "app/forms/window/presenter/window_presenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/model/form/lmx_mask.h"
#include "platform/db/db_errors.h"
#include "platform/db/fields.h"
#include "platform/db/testing/mem_dataset.h"

namespace cvd::window {
namespace {

// A view that records what it is asked; the validity rule "Umsatz >= 0"
// is evaluated on the record as the form's module would.
class TFakeView : public IDataWindowView {
 public:
  explicit TFakeView(db::TDataSet& dataSet) : dataSet_(dataSet) {}
  std::vector<std::string> Calls;
  std::vector<std::u16string> Messages;
  bool ControlOk = true;
  bool Modal = false;

  void FocusFirstControl() override { Calls.push_back("Focus"); }
  void RunOnEnter() override { Calls.push_back("OnEnter"); }
  void RunOnExit() override {
    Calls.push_back("OnExit(" + dataSet_.FieldByName("Umsatz").AsString() + ")");
  }
  void RunActiveControlExitAction() override {}
  bool HasActiveFormControl() override { return false; }
  void ModesChanged() override {}
  bool ModalWithoutOk() override { return Modal; }
  std::string ActiveDataField() override { return {}; }
  void ShowMessage(const std::u16string& text, const std::u16string&, TPromptIcon) override {
    Messages.push_back(text);
  }
  bool AskQuestion(const std::u16string& text, const std::u16string&) override {
    Questions.push_back(text);
    return Answer;
  }
  std::vector<std::u16string> Questions;
  bool Answer = true;
  void ActivateWindow() override {}
  void RunProcedure(const std::string& name) override { Calls.push_back(name); }
  bool TestCondition(const std::string& condition, const std::string&,
                     const std::string&) override {
    Calls.push_back("Test");
    EXPECT_EQ(condition, "Umsatz >= 0");
    return dataSet_.FieldByName("Umsatz").AsFloat() >= 0;
  }
  bool ActiveControlCanLeave() override { return ControlOk; }
  void EnableAction(std::string_view name, bool enabled) override {
    Enabled.emplace_back(std::string(name), enabled);
  }
  void CheckAction(std::string_view name, bool checked) override {
    if (name == "ActViewForm") FormChecked = checked;
  }
  std::vector<std::pair<std::string, bool>> Enabled;
  bool FormChecked = false;
  // The page control: which pages may be chosen, and the active one.
  std::vector<bool> Pages;
  int Active = 0;
  int PageCount() const override { return static_cast<int>(Pages.size()); }
  int ActivePage() const override { return Pages.empty() ? -1 : Active; }
  bool PageEnabled(int index) const override {
    return index >= 0 && index < PageCount() && Pages[static_cast<size_t>(index)];
  }
  void SetActivePage(int index) override { Active = index; }
  bool IsEnabled(const std::string& name) const {
    for (auto it = Enabled.rbegin(); it != Enabled.rend(); ++it)
      if (it->first == name) return it->second;
    return false;
  }

 private:
  db::TDataSet& dataSet_;
};

// The sample's order table in small: three records with their Umsatz.
class PresenterTest : public ::testing::Test {
 public:
  void SetUp() override {
    rows.FieldDefs().Add("Nr", db::TFieldType::ftInteger);
    rows.FieldDefs().Add("Umsatz", db::TFieldType::ftFloat);
    rows.Open();
    rows.AppendRecord({1, 10.0});
    rows.AppendRecord({2, 20.0});
    rows.AppendRecord({3, 30.0});
    rows.First();
    mask.ValidityCondition = "Umsatz >= 0";
    mask.OnAfterLeave = "NachVerlassen";
    presenter.Mask = &mask;
    presenter.State.Rights = frAppend | frEdit | frDelete;
    // Wired as the window wires its data set.
    rows.BeforePost = [this](db::TDataSet&) {
      if (!presenter.BeforePost()) db::Abort();
    };
    rows.AfterPost = [this](db::TDataSet&) { presenter.AfterPost(); };
    rows.BeforeScroll = [this](db::TDataSet&) {
      if (!presenter.BeforeScroll()) db::Abort();
    };
    rows.AfterScroll = [this](db::TDataSet&) { presenter.RunOnEnter(); };
    rows.OnNewRecord = [this](db::TDataSet&) { presenter.NewRecord(); };
  }
  double Stored(int nr) {
    double value = -1;
    const int at = rows.RecNo();
    for (rows.DisableControls(), rows.First(); !rows.Eof(); rows.Next())
      if (rows.FieldByName("Nr").AsInteger() == nr) value = rows.FieldByName("Umsatz").AsFloat();
    rows.EnableControls();
    (void)at;
    return value;
  }
  void SetUmsatz(double value) { rows.FieldByName("Umsatz").SetAsFloat(value); }

  db::TMemDataSet rows;
  forms::TLmxMask mask;
  TFakeView view{rows};
  TDataWindowPresenter presenter{rows, view};
};

const std::u16string kRefused = u"Die Eingabe muss die Bedingung \"Umsatz >= 0\" erf\u00FCllen";

// Every way a record with a negative Umsatz could reach the table: each is
// refused once with the rule's text and keeps the user's value for
// correction; the corrected record is posted, and its exit procedure runs
// once, after the check.
TEST_F(PresenterTest, TheValidityRuleGuardsEveryPostPath) {
  enum TStart { kEditing, kAppending, kBrowsing };
  struct TPath {
    const char* Name;
    TStart Start;
    std::function<bool(PresenterTest&)> Post;  // false: the post was refused
  };
  auto guarded = [](PresenterTest& t, const std::function<void()>& step) {
    return t.presenter.Guarded(step);
  };
  const TPath paths[] = {
      {"Next", kEditing, [&](PresenterTest& t) { return guarded(t, [&] { t.rows.Next(); }); }},
      {"Ctrl+E", kEditing, [](PresenterTest& t) { return t.presenter.SetEditMode(false); }},
      {"close", kEditing, [](PresenterTest& t) { return t.presenter.LeaveModesForClose(); }},
      {"append", kAppending, [](PresenterTest& t) { return t.presenter.SetAppendMode(false); }},
      {"close while appending", kAppending,
       [](PresenterTest& t) { return t.presenter.LeaveModesForClose(); }},
      {"modal OK", kEditing,
       [&](PresenterTest& t) {
         t.presenter.State.ModalState = 1;
         t.presenter.State.ModalResultCode = 0;
         return guarded(t, [&] { t.rows.CheckBrowseMode(); });
       }},
      {"a script's post", kEditing,
       [&](PresenterTest& t) { return guarded(t, [&] { t.rows.Post(); }); }},
      {"a script's post in browse mode", kBrowsing,
       [&](PresenterTest& t) { return guarded(t, [&] { t.rows.Post(); }); }},
  };
  for (const TPath& path : paths) {
    SCOPED_TRACE(path.Name);
    PresenterTest& t = *this;
    rows.First();
    presenter.State = {};
    presenter.State.Rights = frAppend | frEdit | frDelete;
    const int count = rows.RecordCount();
    const bool append = path.Start == kAppending;
    if (append) {
      ASSERT_TRUE(presenter.SetAppendMode(true));
      rows.FieldByName("Nr").SetAsInteger(9);
    } else {
      if (path.Start == kEditing) {
        ASSERT_TRUE(presenter.SetEditMode(true));
      }
      rows.Edit();
    }
    view.Calls.clear();
    view.Messages.clear();
    SetUmsatz(-5);

    EXPECT_FALSE(path.Post(t));
    ASSERT_EQ(view.Messages, std::vector<std::u16string>{kRefused});
    EXPECT_EQ(view.Calls, std::vector<std::string>{"Test"}) << "no exit procedure before the check";
    EXPECT_NE(rows.State(), db::TDataSetState::dsBrowse) << "the record stays for correction";
    EXPECT_EQ(rows.FieldByName("Umsatz").AsFloat(), -5);
    if (path.Start != kBrowsing) {
      EXPECT_TRUE(append ? presenter.State.AppendMode : presenter.State.EditMode);
    }

    view.Calls.clear();
    SetUmsatz(5);
    EXPECT_TRUE(path.Post(t));
    EXPECT_EQ(view.Messages.size(), 1u);
    int exits = 0, tests = 0;
    for (const std::string& call : view.Calls) {
      exits += call == "OnExit(5)" ? 1 : 0;
      tests += call == "Test" ? 1 : 0;
    }
    // A record left already (browse mode) is checked, not left again.
    EXPECT_EQ(exits, path.Start == kBrowsing ? 0 : 1);
    EXPECT_EQ(tests, 1) << "checked once per post";
    EXPECT_EQ(Stored(append ? 9 : 1), 5);
    EXPECT_EQ(rows.RecordCount(), count + (append ? 1 : 0));
    // The next path starts over from the sample's values.
    rows.First();
    presenter.State.ModalState = 0;
    if (presenter.State.AppendMode) presenter.SetAppendMode(false);
    if (presenter.State.EditMode) presenter.SetEditMode(false);
    rows.BeforePost = nullptr;
    for (rows.First(); !rows.Eof(); rows.Next()) {
      if (rows.FieldByName("Nr").AsInteger() == 9) {
        rows.Delete();
        break;
      }
      if (rows.FieldByName("Nr").AsInteger() == 1) {
        rows.Edit();
        SetUmsatz(10);
        rows.Post();
      }
    }
    rows.BeforePost = [this](db::TDataSet&) {
      if (!presenter.BeforePost()) db::Abort();
    };
  }
}

TEST_F(PresenterTest, AControlThatRefusesKeepsTheRecordWithoutASecondMessage) {
  ASSERT_TRUE(presenter.SetEditMode(true));
  rows.Edit();
  SetUmsatz(7);
  view.ControlOk = false;
  view.Calls.clear();
  EXPECT_FALSE(presenter.SetEditMode(false));
  EXPECT_TRUE(view.Messages.empty());
  EXPECT_TRUE(view.Calls.empty());
  EXPECT_TRUE(presenter.State.EditMode);
  view.ControlOk = true;
  EXPECT_TRUE(presenter.SetEditMode(false));
  EXPECT_EQ(Stored(1), 7);
}

TEST_F(PresenterTest, AnUnchangedRecordIsLeftWithoutACheckAndAChangedOneRunsTheAfterExitProcedure) {
  ASSERT_TRUE(presenter.SetEditMode(true));
  EXPECT_EQ(view.Calls, std::vector<std::string>{"OnEnter"});
  view.Calls.clear();
  rows.Next();  // nothing changed: left without a post
  EXPECT_EQ(view.Calls, (std::vector<std::string>{"OnExit(10)", "OnEnter"}));
  view.Calls.clear();
  rows.Edit();
  SetUmsatz(25);
  rows.Next();
  EXPECT_EQ(view.Calls, (std::vector<std::string>{"Test", "OnExit(25)", "NachVerlassen", "OnEnter"}));
  EXPECT_EQ(Stored(2), 25);
}

TEST_F(PresenterTest, ADialogOverOneRecordRefusesToScroll) {
  presenter.State.DialogMode = true;
  EXPECT_FALSE(presenter.Guarded([&] { rows.Next(); }));
  EXPECT_EQ(rows.FieldByName("Nr").AsInteger(), 1);
}

// Where Enter at the last tab stop leads.
TEST_F(PresenterTest, TheLastStopAppendsAtTheEndOrMovesOn) {
  EXPECT_EQ(presenter.LastStopStep(), TLastStopStep::None);
  ASSERT_TRUE(presenter.SetEditMode(true));
  EXPECT_EQ(presenter.LastStopStep(), TLastStopStep::NextRecord);
  ASSERT_TRUE(presenter.SetEditMode(false));
  ASSERT_TRUE(presenter.SetAppendMode(true));
  rows.FieldByName("Nr").SetAsInteger(4);
  SetUmsatz(1);
  rows.Post();
  rows.First();
  EXPECT_EQ(presenter.LastStopStep(), TLastStopStep::None);
  rows.Last();
  rows.Next();
  ASSERT_TRUE(rows.Eof());
  EXPECT_EQ(presenter.LastStopStep(), TLastStopStep::AppendNext);
  rows.First();
  presenter.State.EofAtRefresh = true;
  EXPECT_EQ(presenter.LastStopStep(), TLastStopStep::AppendNext);
}

// ----- keys ---------------------------------------------------------------------------

enum TMode { kBrowse, kEdit, kAppend, kModalOne, kModeCount };
const char* const kModeNames[] = {"browse", "edit", "append", "modal run of mode 0"};

TKeyStroke Plain(TKey key) { return {key}; }
TKeyStroke Ctrl(TKey key, char letter = 0) { return {key, letter, true}; }
TKeyStroke Shift(TKey key) { return {key, 0, false, true}; }
TKeyStroke Alt(TKey key) { return {key, 0, false, false, true}; }

struct TKeyCase {
  const char* Name;
  TKeyStroke Key;
  TKeyPlace Place;
  TKeyEffect Effect;
  const char* Command;   // with Command
  // Enabled per mode (browse, edit, append, modal run 0), with Command or
  // DeleteGridRecord/Swallow; BeginEdit only in the edit mode.
  const char* Enabled;   // "1111": a 1 per mode it runs in
  int Navigation;        // NavigationKey afterwards; -1 unchanged
};

constexpr TKeyPlace kControl{false, true, false, false};
constexpr TKeyPlace kGrid{false, true, true, false};
constexpr TKeyPlace kMemo{false, true, false, true};
constexpr TKeyPlace kForm{};
constexpr TKeyPlace kDesigner{true, false, false, false};

// clang-format off
const TKeyCase kKeys[] = {
  // The form's own keys.
  {"Enter in a control", Plain(TKey::Enter), kControl, TKeyEffect::NextControl, nullptr, "", 3},
  {"Enter in a memo", Plain(TKey::Enter), kMemo, TKeyEffect::None, nullptr, "", -1},
  {"Enter on the form", Plain(TKey::Enter), kForm, TKeyEffect::None, nullptr, "", -1},
  {"Ctrl+Enter", Ctrl(TKey::Enter), kControl, TKeyEffect::None, nullptr, "", 0},
  {"Tab", Plain(TKey::Tab), kControl, TKeyEffect::None, nullptr, "", 1},
  {"Shift+Tab", Shift(TKey::Backtab), kControl, TKeyEffect::None, nullptr, "", 2},
  {"Tab in a grid", Plain(TKey::Tab), kGrid, TKeyEffect::None, nullptr, "", 1},
  {"Shift+Tab in a grid", Shift(TKey::Backtab), kGrid, TKeyEffect::None, nullptr, "", 2},
  {"Shift alone", Plain(TKey::Modifier), kControl, TKeyEffect::None, nullptr, "", -1},
  {"Ctrl+Del in a grid", Ctrl(TKey::Delete), kGrid, TKeyEffect::DeleteGridRecord, nullptr, "1110", 0},
  {"Ctrl+Del in a control", Ctrl(TKey::Delete), kControl, TKeyEffect::None, nullptr, "", 0},
  {"Ctrl+Home", Ctrl(TKey::Home), kControl, TKeyEffect::First, nullptr, "", 0},
  {"Ctrl+End", Ctrl(TKey::End), kControl, TKeyEffect::Last, nullptr, "", 0},
  {"Ctrl+Home in a grid", Ctrl(TKey::Home), kGrid, TKeyEffect::GridFirst, nullptr, "", 0},
  {"Ctrl+End in a grid", Ctrl(TKey::End), kGrid, TKeyEffect::GridLast, nullptr, "", 0},
  {"Ctrl+Home in a memo", Ctrl(TKey::Home), kMemo, TKeyEffect::None, nullptr, "", 0},
  {"a key in the designer", Plain(TKey::Delete), kDesigner, TKeyEffect::ToDesigner, nullptr, "", -1},
  {"typing", Plain(TKey::Character), kControl, TKeyEffect::BeginEdit, nullptr, "0100", 0},
  {"Backspace", Plain(TKey::Backspace), kControl, TKeyEffect::BeginEdit, nullptr, "0100", 0},
  {"Del", Plain(TKey::Delete), kControl, TKeyEffect::BeginEdit, nullptr, "0100", 0},
  // The commands' shortcuts.
  {"Esc", Plain(TKey::Escape), kControl, TKeyEffect::Command, "ActEditUndoRecord", "1111", 0},
  {"Ctrl+V", Ctrl(TKey::Character, 'V'), kControl, TKeyEffect::Command, "ActEditPaste", "1111", 0},
  {"Shift+Ins", Shift(TKey::Insert), kControl, TKeyEffect::Command, "ActEditPaste", "1111", 0},
  {"Ctrl+N", Ctrl(TKey::Character, 'N'), kControl, TKeyEffect::Command, "ActEditAppendRecords", "1110", 0},
  {"Ctrl+D", Ctrl(TKey::Character, 'D'), kControl, TKeyEffect::Command, "ActEditCloneRecord", "1111", 0},
  {"Ctrl+E", Ctrl(TKey::Character, 'E'), kControl, TKeyEffect::Command, "ActEditEditRecords", "1110", 0},
  {"Ctrl+\xC4", Ctrl(TKey::Character, '\xC4'), kControl, TKeyEffect::Command, "ActEditEditRecords", "1110", 0},
  {"F4", Plain(TKey::F4), kControl, TKeyEffect::Command, "ActEditAddLinkedRecords", "1111", 0},
  {"Ctrl+K", Ctrl(TKey::Character, 'K'), kControl, TKeyEffect::Command, "ActEditGetCachedValue", "1111", 0},
  {"Ctrl+F", Ctrl(TKey::Character, 'F'), kControl, TKeyEffect::Command, "ActSearchByCondition", "1110", 0},
  {"Ctrl+F3", Ctrl(TKey::F3), kControl, TKeyEffect::Command, "ActSearchByKeyword", "1110", 0},
  {"Ctrl+R", Ctrl(TKey::Character, 'R'), kControl, TKeyEffect::Command, "ActSearchReplace", "1110", 0},
  {"F3", Plain(TKey::F3), kControl, TKeyEffect::Command, "ActSearchFindNext", "1110", 0},
  {"Ctrl+PgUp", Ctrl(TKey::PageUp), kControl, TKeyEffect::Command, "ActSearchPrevious", "1110", 0},
  {"Ctrl+PgDn", Ctrl(TKey::PageDown), kControl, TKeyEffect::Command, "ActSearchNext", "1110", 0},
  {"F5", Plain(TKey::F5), kControl, TKeyEffect::Command, "ActSearchNextMarker", "1110", 0},
  {"Shift+F5", Shift(TKey::F5), kControl, TKeyEffect::Command, "ActSearchPrevMarker", "1110", 0},
  {"F8", Plain(TKey::F8), kControl, TKeyEffect::Command, "ActSearchSwitchMark", "1110", 0},
  {"Shift+F8", Shift(TKey::F8), kControl, TKeyEffect::Command, "ActSearchRemoveMarks", "1110", 0},
  {"F7", Plain(TKey::F7), kControl, TKeyEffect::Command, "ActViewForm", "1111", 0},
  {"Shift+F7", Shift(TKey::F7), kControl, TKeyEffect::Command, "ActViewSortorder", "1110", 0},
  {"Ctrl+F7", Ctrl(TKey::F7), kControl, TKeyEffect::Command, "ActViewMarkedOnly", "1110", 0},
  {"Alt+F7", Alt(TKey::F7), kControl, TKeyEffect::Command, "ActViewAllRecords", "1110", 0},
  {"Alt+PgUp", Alt(TKey::PageUp), kControl, TKeyEffect::Command, "ActViewPrevPage", "1111", 0},
  {"Alt+PgDn", Alt(TKey::PageDown), kControl, TKeyEffect::Command, "ActViewNextPage", "1111", 0},
  {"Ctrl+W", Ctrl(TKey::Character, 'W'), kControl, TKeyEffect::Command, "ActRunDial", "1111", 0},
  {"Ctrl+O", Ctrl(TKey::Character, 'O'), kControl, TKeyEffect::Command, "ActRunMacro", "1111", 0},
  {"Ctrl+U", Ctrl(TKey::Character, 'U'), kControl, TKeyEffect::Command, "ActRunStopMacro", "1111", 0},
  {"Alt+F4", Alt(TKey::F4), kControl, TKeyEffect::Command, "ActFileExit", "1111", 0},
};
// clang-format on

TEST_F(PresenterTest, TheKeysInEveryModeAsATable) {
  for (int mode = 0; mode < kModeCount; ++mode) {
    rows.First();
    presenter.State = {};
    presenter.State.Rights = frAppend | frEdit | frDelete;
    if (mode == kEdit) {
      ASSERT_TRUE(presenter.SetEditMode(true));
    }
    if (mode == kAppend) {
      ASSERT_TRUE(presenter.SetAppendMode(true));
    }
    if (mode == kModalOne) {
      presenter.State.ModalState = 1;
      presenter.State.ModalMode = 0;
    }
    for (const TKeyCase& row : kKeys) {
      SCOPED_TRACE(std::string(row.Name) + " in " + kModeNames[mode]);
      presenter.State.NavigationKey = 7;
      const TKeyOutcome outcome = presenter.Key(row.Key, row.Place);
      const bool enabled = row.Enabled[0] == 0 || row.Enabled[mode] == '1';
      TKeyEffect effect = row.Effect;
      if (effect == TKeyEffect::BeginEdit && !enabled) effect = TKeyEffect::None;
      if (effect == TKeyEffect::DeleteGridRecord && !enabled) effect = TKeyEffect::Swallow;
      EXPECT_EQ(outcome.Effect, effect);
      if (row.Command != nullptr) {
        ASSERT_NE(outcome.Command, nullptr);
        EXPECT_STREQ(outcome.Command, row.Command);
        EXPECT_EQ(outcome.Enabled, enabled);
      } else {
        EXPECT_EQ(outcome.Command, nullptr);
      }
      EXPECT_EQ(presenter.State.NavigationKey, row.Navigation < 0 ? 7 : row.Navigation);
    }
    if (presenter.State.AppendMode) rows.Cancel();
  }
}

// The keys take the modes: Ctrl+E and Ctrl+N run through the presenter's
// commands switch the state; a mode left leaves the record.
TEST_F(PresenterTest, TheModeKeysSwitchTheState) {
  EXPECT_EQ(presenter.Key(Ctrl(TKey::Character, 'E'), kControl).Command,
            std::string("ActEditEditRecords"));
  ASSERT_TRUE(presenter.SetEditMode(true));
  EXPECT_TRUE(presenter.State.EditMode);
  EXPECT_FALSE(presenter.State.OnExitDone);
  ASSERT_TRUE(presenter.SetEditMode(false));
  EXPECT_FALSE(presenter.State.EditMode);
  EXPECT_TRUE(presenter.State.OnExitDone);
  ASSERT_TRUE(presenter.SetAppendMode(true));
  EXPECT_TRUE(presenter.State.AppendMode);
  EXPECT_EQ(rows.State(), db::TDataSetState::dsInsert);
  EXPECT_FALSE(presenter.State.OnExitDone);
  rows.Cancel();
  ASSERT_TRUE(presenter.SetAppendMode(false));
  EXPECT_FALSE(presenter.State.AppendMode);

  // Typing takes the record for editing in the edit mode only.
  EXPECT_TRUE(presenter.TakeRecordForEdit(Plain(TKey::Character)));
  EXPECT_EQ(rows.State(), db::TDataSetState::dsBrowse);
  ASSERT_TRUE(presenter.SetEditMode(true));
  EXPECT_TRUE(presenter.TakeRecordForEdit(Ctrl(TKey::Character, 'C')));
  EXPECT_EQ(rows.State(), db::TDataSetState::dsBrowse);
  EXPECT_TRUE(presenter.TakeRecordForEdit(Plain(TKey::Character)));
  EXPECT_EQ(rows.State(), db::TDataSetState::dsEdit);
  rows.Cancel();
}

// ----- enabling -----------------------------------------------------------------------

TEST_F(PresenterTest, TheRecordCommandsFollowRightsRecordsMarksAndTheModalRun) {
  struct TCase {
    const char* Name;
    std::uint8_t Rights;
    bool Empty;
    int Marks;
    int ModalMode;  // -1 none
    // Edit, append, linked append, clone, delete, delete marked.
    const char* Enabled;
  };
  const TCase cases[] = {
      {"all rights", frAppend | frEdit | frDelete, false, 0, -1, "111110"},
      {"with marks", frAppend | frEdit | frDelete, false, 2, -1, "111111"},
      {"no rights", 0, false, 2, -1, "000000"},
      {"append only", frAppend, false, 0, -1, "011100"},
      {"edit only", frEdit, false, 0, -1, "100000"},
      {"delete only", frDelete, false, 1, -1, "000011"},
      {"modal run of mode 0", frAppend | frEdit | frDelete, false, 1, 0, "001100"},
      {"modal run of mode 2", frAppend | frEdit | frDelete, false, 1, 2, "111111"},
      {"modal run of mode 6", frAppend | frEdit | frDelete, false, 1, 6, "101100"},
      {"modal run of mode 8", frAppend | frEdit | frDelete, false, 1, 8, "011100"},
      // Last: the table stays empty.
      {"empty table", frAppend | frEdit | frDelete, true, 0, -1, "011100"},
  };
  const char* const names[] = {"ActEditEditRecords", "ActEditAppendRecords",
                               "ActEditAppendLinkedRecords", "ActEditCloneRecord",
                               "ActEditDeleteRecord", "ActEditDeleteMarkedRecords"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Empty) {
      rows.BeforeScroll = nullptr;
      while (!rows.IsEmpty()) rows.Delete();
    }
    presenter.State.Rights = c.Rights;
    presenter.State.ModalState = c.ModalMode >= 0 ? 1 : 0;
    presenter.State.ModalMode = static_cast<std::uint8_t>(std::max(0, c.ModalMode));
    view.Enabled.clear();
    presenter.UpdateCommands({c.Marks});
    ASSERT_EQ(view.Enabled.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(view.Enabled[i].first, names[i]);
      EXPECT_EQ(view.Enabled[i].second, c.Enabled[i] == '1') << names[i];
    }
  }
}

// Ctrl+N and Ctrl+E leave the other mode first; a modal run's OK posts
// (and stays on a refused record), Abbrechen ends without posting.
TEST_F(PresenterTest, TheModeCommandsAndTheModalRunsButtons) {
  ASSERT_TRUE(presenter.ToggleEditMode());
  rows.Edit();
  SetUmsatz(11);
  ASSERT_TRUE(presenter.ToggleAppendMode());
  EXPECT_FALSE(presenter.State.EditMode);
  EXPECT_TRUE(presenter.State.AppendMode);
  EXPECT_EQ(Stored(1), 11);
  rows.Cancel();
  ASSERT_TRUE(presenter.ToggleAppendMode());
  EXPECT_FALSE(presenter.State.AppendMode);

  EXPECT_FALSE(presenter.OkModal()) << "no run";
  rows.First();
  presenter.State.ModalState = 1;
  ASSERT_TRUE(presenter.SetEditMode(true));
  rows.Edit();
  SetUmsatz(-1);
  EXPECT_FALSE(presenter.OkModal());
  EXPECT_EQ(presenter.State.ModalState, 1);
  EXPECT_EQ(view.Messages, std::vector<std::u16string>{kRefused});
  SetUmsatz(12);
  EXPECT_TRUE(presenter.OkModal());
  EXPECT_EQ(presenter.State.ModalState, 2);
  EXPECT_EQ(presenter.State.ModalResultCode, 1);
  EXPECT_EQ(Stored(1), 12);

  presenter.State.ModalState = 1;
  presenter.State.ModalResultCode = 0;
  rows.Edit();
  SetUmsatz(-2);
  EXPECT_TRUE(presenter.CancelModal());
  EXPECT_EQ(presenter.State.ModalResultCode, 2);
  // Leaving the edit mode of a cancelled run does not post.
  view.Modal = true;
  EXPECT_TRUE(presenter.SetEditMode(false));
  rows.Cancel();
  EXPECT_EQ(Stored(1), 12);
}

// Esc: the changes go after the question (kept when it is not answered
// OK); a new record goes and the record shown before it comes back; in a
// modal run without a question, and the run ends.
TEST_F(PresenterTest, DiscardingARecordAsksAndReturnsToTheRecordBefore) {
  const std::u16string question =
      u"Wollen Sie die \u00C4nderungen am aktuellen Datensatz zur\u00FCcknehmen?";
  presenter.CancelRecord(true);
  EXPECT_TRUE(view.Questions.empty()) << "nothing to discard in browse mode";

  ASSERT_TRUE(presenter.SetEditMode(true));
  rows.Next();
  rows.Edit();
  SetUmsatz(99);
  view.Answer = false;
  EXPECT_FALSE(presenter.UndoRecord());
  EXPECT_EQ(view.Questions, std::vector<std::u16string>{question});
  EXPECT_EQ(rows.FieldByName("Umsatz").AsFloat(), 99);
  view.Answer = true;
  EXPECT_FALSE(presenter.UndoRecord());
  EXPECT_EQ(rows.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(rows.FieldByName("Nr").AsInteger(), 2);
  EXPECT_EQ(rows.FieldByName("Umsatz").AsFloat(), 20);
  EXPECT_TRUE(presenter.State.EditMode) << "the edit mode goes on";

  ASSERT_TRUE(presenter.ToggleAppendMode());
  rows.FieldByName("Nr").SetAsInteger(8);
  presenter.CancelRecord(false);
  EXPECT_EQ(rows.RecordCount(), 3);
  EXPECT_EQ(rows.FieldByName("Nr").AsInteger(), 2);
  EXPECT_TRUE(presenter.State.OnExitDone);

  presenter.State.ModalState = 1;
  rows.Edit();
  SetUmsatz(98);
  view.Questions.clear();
  EXPECT_TRUE(presenter.UndoRecord());
  EXPECT_TRUE(view.Questions.empty());
  EXPECT_EQ(presenter.State.ModalResultCode, 2);
  EXPECT_EQ(Stored(2), 20);
}

// How a key leaves a control, as the window asks it with and without a data
// set: Enter moves on only from a form control outside a memo, a modifier
// alone keeps what the last key said.
TEST(LeaveKey, EnterTabBacktabAndTheOtherKeys) {
  const TKeyStroke enter{TKey::Enter}, tab{TKey::Tab}, backtab{TKey::Backtab}, shift{TKey::Modifier};
  const TKeyStroke ctrlEnter{TKey::Enter, 0, true}, letter{TKey::Character, 'A'};
  struct TCase {
    TKeyStroke Key;
    bool InFormControl, InMemo;
    std::uint8_t Current, Expected;
    bool Next;
  };
  const TCase cases[] = {
      {enter, true, false, 1, 3, true},     {enter, true, true, 1, 1, false},
      {enter, false, false, 2, 2, false},   {ctrlEnter, true, false, 3, 0, false},
      {tab, true, false, 0, 1, false},      {backtab, false, false, 0, 2, false},
      {shift, true, false, 2, 2, false},    {letter, true, false, 3, 0, false},
  };
  for (const TCase& c : cases) {
    const TLeaveKey leave = LeaveKeyOf(c.Key, c.InFormControl, c.InMemo, c.Current);
    EXPECT_EQ(leave.NavigationKey, c.Expected) << static_cast<int>(c.Key.Key);
    EXPECT_EQ(leave.NextControl, c.Next) << static_cast<int>(c.Key.Key);
  }
}

// A form of four pages whose first is the table page and whose third is
// disabled: the form page comes back after the table page, page moves
// skip the disabled page and the commands follow the active page.
TEST(WindowPages, TablePageFormPageAndDisabledPages) {
  db::TMemDataSet none;
  TFakeView view(none);
  view.Pages = {true, true, false, true};
  TWindowState state;
  state.TablePage = 1;
  state.FormPage = 2;
  TWindowPages pages(state, view);
  struct TStep {
    const char* Command;  // or a page to show: "show N"
    int Active;           // 0-based afterwards
    bool FormView;
    int FormPage;
  };
  const TStep steps[] = {
      {"ActViewForm", 1, true, 2},        // from the table page to the form page
      {"ActViewNextPage", 3, true, 2},    // skips the disabled page 3
      {"ActViewForm", 0, false, 4},       // to the table page, page 4 kept
      {"ActViewForm", 3, true, 4},        // back to page 4, not page 2
      {"ActViewPrevPage", 1, true, 4},    // skips page 3 backwards
      {"ActViewFirstPage", 0, false, 4},  // the first page is the table page
      {"ActViewLastPage", 3, true, 4},
  };
  view.Active = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Command);
    EXPECT_TRUE(pages.RunCommand(step.Command));
    EXPECT_EQ(view.Active, step.Active);
    EXPECT_EQ(state.FormView, step.FormView);
    EXPECT_EQ(view.FormChecked, step.FormView);
    if (step.FormView) {
      EXPECT_EQ(state.FormPage, step.FormPage);
    }
  }
  EXPECT_FALSE(pages.RunCommand("ActSearchNext"));
  // On the last page: no later page.
  EXPECT_FALSE(view.IsEnabled("ActViewNextPage"));
  EXPECT_FALSE(view.IsEnabled("ActViewLastPage"));
  EXPECT_TRUE(view.IsEnabled("ActViewPrevPage"));
  EXPECT_TRUE(view.IsEnabled("ActViewForm"));
  // The user's tab: a disabled page is refused, the table page switches
  // the view, another form page becomes the one to come back to.
  EXPECT_FALSE(pages.BeforeChangePage(2));
  EXPECT_TRUE(pages.BeforeChangePage(1));
  EXPECT_EQ(state.FormPage, 2);
  EXPECT_TRUE(pages.BeforeChangePage(0));
  EXPECT_FALSE(state.FormView);
  // Without a page control nothing moves and the page commands are off.
  TFakeView single(none);
  TWindowState plain;
  TWindowPages one(plain, single);
  EXPECT_EQ(one.ShowPage(kPageNext), 0);
  one.UpdateCommands();
  EXPECT_FALSE(single.IsEnabled("ActViewForm"));
  EXPECT_FALSE(single.IsEnabled("ActViewNextPage"));
}

}  // namespace
}  // namespace cvd::window
