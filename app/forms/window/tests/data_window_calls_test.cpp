// What the data window asks of the engine while a user edits a record of a
// large table over a server: the calls of the handle API that taking a
// record for editing, typing, posting and an idle pass of the commands'
// enabling cost, counted by the server session itself.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/edits.h"
#include "app/forms/window/data_window.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/session/session_list.h"
#include "engine/session/remote/remote_session.h"
#include "engine/session/remote/testing/server_process.h"
#include "platform/db/data_link.h"
#include "platform/ui/core/application.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::TCvdTable;
using data::testing::Column;
using db::TDataSetState;

class DataWindowCallsTest : public data::testing::TComponentsTest {
 protected:
  static constexpr int kRecords = 10000;

  // The sessions of the test process's server open on "<place>@localhost".
  std::string Location() const override {
    data::testing::Engine().Parts().Add(remote::testing::SharedServerFactory());
    return dir.EngineName() + "@localhost";
  }

  void SetUp() override {
    TComponentsTest::SetUp();
    controls::InitControlsUnit(unit, 96);
    MakeTable({"KUNDEN",
               5,
               {Column("Nr", ctAutoInc), Column("Name", ctString, 30, data::kCvdFlagNullable),
                Column("Ort", ctString, 30, data::kCvdFlagNullable)},
               {}});
    // Filled over a session of this process: the server's requests are
    // what the test counts, not what it takes to make the table.
    data::TCvdDatabase local;
    local.SetDatabaseName("Lokal");
    local.SetLocation(dir.EngineName());
    local.Open();
    TCvdTable fill;
    fill.SetDatabaseName("Lokal");
    fill.SetTableName("KUNDEN");
    fill.Open();
    // One transaction: one durable flush for the whole fill.
    ASSERT_EQ(CvdEng::StartTransaction(local.SessionHandle), 0);
    for (int i = 1; i <= kRecords; ++i)
      fill.AppendRecord({db::TVariant(), db::TVariant("K" + std::to_string(i)), "Bonn"});
    ASSERT_EQ(CvdEng::EndTransaction(local.SessionHandle, 1), 0);
    std::vector<forms::TFormColumn> columns;
    data::TCvdFieldDefs& defs = fill.FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i)
      columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
    fill.Close();
    forms::TLmxMask mask;
    mask.BuildCardMask(&columns);
    formFile = (std::filesystem::path(dir.Native()) / "Kunden.frm").string();
    forms::WriteFormFile(mask, formFile);

    auto table = std::make_unique<TCvdTable>();
    table->SetDatabaseName("Test");
    table->SetTableName("KUNDEN");
    window = OpenDataWindow({unit, prompts, clipboard, nullptr}, std::move(table),
                            frAppend | frEdit | frDelete, formFile);
    ASSERT_NE(window, nullptr);
    window->show();
    QApplication::setActiveWindow(window);
    ASSERT_EQ(window->DataSet()->RecordCount(), kRecords);
    session = Sessions().GetSession(window->DataSet()->GetDatabase().SessionHandle);
    remote = dynamic_cast<remote::TCvdRemoteSession*>(session.get());
    ASSERT_NE(remote, nullptr);
  }
  void TearDown() override {
    delete window;
    ui::TApplication::ProcessMessages();
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    TComponentsTest::TearDown();
  }

  controls::TLmxEdit* Edit(const std::string& field) {
    return dynamic_cast<controls::TLmxEdit*>(window->Form().FindControl(field + "Edit"));
  }
  // Ctrl+E as the user presses it in the Name field.
  void CtrlE() { QTest::keyClick(Edit("Name"), Qt::Key_E, Qt::ControlModifier); }
  std::uint32_t Calls() const { return remote->CallCount(); }

  controls::TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  std::string formFile;
  TLmxDataWindow* window = nullptr;
  std::shared_ptr<TCvdSession> session;
  remote::TCvdRemoteSession* remote = nullptr;
};

// Typing into a field in the edit mode takes the record for editing with
// the one call that locks and reads it, and the keys cost nothing more;
// Ctrl+E itself asks only what the status bar shows that the data set
// cannot keep (the record count, which other sessions change, and the
// cursor's order). The post writes the record with one call; after the
// write the data set reads its window of records again (at most 4 calls,
// as filling the window costs), the enabling asks the mark count once (a
// post can take the record into or out of the marks under a filter or the
// marked view) and the status bar is shown twice (after the post and on
// leaving the mode), 2 calls each: at most 9. An idle pass of the
// enabling with nothing changed asks nothing.
TEST_F(DataWindowCallsTest, AnEditAndAPostCostOneCallEachAndAnIdlePassNone) {
  data::testing::TPostedLink link;
  link.SetDataSource(&window->DataSource());
  for (const int at : {1, kRecords / 2, kRecords}) {
    SCOPED_TRACE(at);
    window->DataSet()->SetRecordNumber(at);
    ui::TApplication::ProcessMessages();
    const std::string name = "Neu" + std::to_string(at);

    std::uint32_t start = Calls();
    window->Commands().UpdateActions();
    EXPECT_EQ(Calls() - start, 0u) << "the idle pass";

    start = Calls();
    CtrlE();
    ASSERT_TRUE(window->State().EditMode);
    EXPECT_LE(Calls() - start, 2u) << "the edit mode";
    start = Calls();
    Edit("Name")->selectAll();
    QTest::keyClicks(Edit("Name"), QString::fromStdString(name));
    ASSERT_EQ(window->DataSet()->State(), TDataSetState::dsEdit);
    EXPECT_LE(Calls() - start, 1u) << "the edit";

    std::uint32_t written = 0;
    start = Calls();
    link.OnEditingChanged = [&] {
      if (window->DataSet()->State() == TDataSetState::dsBrowse) written = Calls() - start;
    };
    CtrlE();
    link.OnEditingChanged = nullptr;
    ASSERT_FALSE(window->State().EditMode);
    EXPECT_EQ(window->DataSet()->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(written, 1u) << "the post";
    EXPECT_LE(Calls() - start - written, 9u) << "read again after the post";
    EXPECT_EQ(window->DataSet()->FieldByName("Name").AsString(), name);

    start = Calls();
    window->Commands().UpdateActions();
    EXPECT_EQ(Calls() - start, 0u) << "the idle pass after the post";
  }
  link.SetDataSource(nullptr);
  // What a second session reads.
  data::TCvdDatabase second;
  second.SetDatabaseName("Zweite");
  second.SetLocation(dir.EngineName());
  second.Open();
  TCvdTable reader;
  reader.SetDatabaseName("Zweite");
  reader.SetTableName("KUNDEN");
  reader.Open();
  for (const int at : {1, kRecords / 2, kRecords}) {
    reader.SetRecordNumber(at);
    EXPECT_EQ(reader.FieldByName("Name").AsString(), "Neu" + std::to_string(at));
  }
}

}  // namespace
}  // namespace cvd::window
