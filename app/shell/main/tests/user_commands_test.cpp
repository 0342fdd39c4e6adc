// The user mode's commands of a data window that reach the frame, on the
// sample in the process: the linked records through the chooser of linked
// tables, a linked run's filter and order, the help and information
// commands, and the picture control's blob information.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/dbtools/info_windows.h"
#include "app/forms/controls/image.h"
#include "app/dialogs/info_dialog.h"
#include "app/dialogs/small_dialogs.h"
#include "app/shell/main/tests/sample_frame_fixture.h"
#include "data/components/table.h"

namespace cvd::shell {
namespace {

class UserCommands : public TSampleFrameTest {
 protected:
  virtual uint8_t Mode() const { return 2; }
  void SetUp() override {
    UseOwnRuntimeFolder();
    OpenSample(Mode(), true);
    frame->HookApplication(*ui::TApplication::Instance());
  }
  void TearDown() override {
    TSampleFrameTest::TearDown();
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
  }
  window::TLmxDataWindow& Open(const std::string& name) {
    TLmxProjectForm* form = FindFormElement(*frame->Lifecycle().Project(), name);
    EXPECT_NE(form, nullptr) << name;
    window::TLmxDataWindow* w = frame->OpenFormElement(*form);
    EXPECT_NE(w, nullptr) << name;
    return *w;
  }
  // Runs Trigger and answers the modal things it raises in turn with
  // Steps: a dialog, or a data window's modal run, each once.
  void Respond(const std::function<void()>& trigger, std::vector<std::function<void(QWidget&)>> steps) {
    size_t next = 0;
    QWidget* last = nullptr;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (next >= steps.size()) return;
      QWidget* modal = QApplication::activeModalWidget();
      for (int i = 0; modal == nullptr && i < frame->ChildCount(); ++i)
        if (auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(i));
            w != nullptr && w->State().ModalState == 1)
          modal = w;
      if (modal == nullptr || modal == last) return;
      last = modal;
      steps[next++](*modal);
    });
    poll.start();
    trigger();
    EXPECT_EQ(next, steps.size()) << "fewer modal steps came than expected";
  }
  static window::TLmxDataWindow& Run(QWidget& modal) {
    auto* w = dynamic_cast<window::TLmxDataWindow*>(&modal);
    EXPECT_NE(w, nullptr) << modal.metaObject()->className();
    return *w;
  }
  static QStringList Lines(TLmxLinkedTableDialog& chooser) {
    QStringList lines;
    for (int i = 0; i < chooser.TableListBox->count(); ++i) lines << chooser.TableListBox->item(i)->text();
    return lines;
  }
  static void Choose(TLmxLinkedTableDialog& chooser, const QString& line) {
    const auto found = chooser.TableListBox->findItems(line, Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty()) << Lines(chooser).join(QStringLiteral(" | ")).toStdString();
    chooser.TableListBox->setCurrentItem(found.front());
    chooser.accept();
  }
};

const QString kOrdersLine = QString::fromUtf8("auftraege (über AUFTRAEGE.Kunde)");

// "Verknüpfte Datensätze..." of the customer card: the chooser lists what
// is linked to the customers, the orders over their link column among it;
// the orders' form then shows the first customer's orders only, in a run
// of its own (mode 10, OK alone), and the card is the active window again.
// "Neue verknüpfte Datensätze eingeben..." offers only tables new linked
// records can be added to and runs the orders' form for new records.
TEST_F(UserCommands, LinkedRecordsAreChosenInTheChooserAndShownInTheLinkedTablesForm) {
  window::TLmxDataWindow& card = Open("KUNDEN.Kunden");
  card.DataSet()->SetRecordNumber(1);
  const int allOrders = frame->Lifecycle().FindProjectTable("AUFTRAEGE")->RecordCount();
  QStringList all, linkable;
  int shown = -1, mode = -1;
  QString comment;
  Respond([&] { card.Commands().Action("ActViewLinkedRecords").Execute(); },
          {[&](QWidget& modal) {
             auto* chooser = dynamic_cast<TLmxLinkedTableDialog*>(&modal);
             ASSERT_NE(chooser, nullptr) << modal.metaObject()->className();
             EXPECT_EQ(chooser->windowTitle(), QString::fromUtf8("Verknüpfungen"));
             all = Lines(*chooser);
             Choose(*chooser, kOrdersLine);
           },
           [&](QWidget& modal) {
             window::TLmxDataWindow& run = Run(modal);
             shown = run.DataSet()->RecordCount();
             mode = run.State().ModalMode;
             run.Modal().OkModal();
           }});
  EXPECT_TRUE(all.contains(kOrdersLine)) << all.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(mode, 10);
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, allOrders);
  EXPECT_EQ(frame->ActiveChild(), &card);

  Respond([&] { card.Commands().Action("ActEditAppendLinkedRecords").Execute(); },
          {[&](QWidget& modal) {
             auto& chooser = dynamic_cast<TLmxLinkedTableDialog&>(modal);
             linkable = Lines(chooser);
             Choose(chooser, kOrdersLine);
           },
           [&](QWidget& modal) {
             window::TLmxDataWindow& run = Run(modal);
             mode = run.State().ModalMode;
             EXPECT_TRUE(run.State().AppendMode);
             run.Modal().CancelModal();
           }});
  EXPECT_EQ(linkable, QStringList{kOrdersLine}) << "links only: no relations, no related tables";
  EXPECT_EQ(mode, 9);
}

// No table links to the orders: new linked records have nowhere to go,
// the chooser is not shown, the information is.
TEST_F(UserCommands, WithoutLinkedTablesTheChooserSaysSo) {
  window::TLmxDataWindow& orders = Open("AUFTRAEGE.Auftraege");
  prompts.Expect(ui::TModalResult::Ok);
  orders.Commands().Action("ActEditAppendLinkedRecords").Execute();
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_NE(prompts.Prompts().back().find("Es sind keine geeigneten verkn"), std::string::npos)
      << prompts.Prompts().back();
}

// Design mode: a table without a form is shown in its table window.
class DesignModeUserCommands : public UserCommands {
 protected:
  uint8_t Mode() const override { return 0; }
};

// Single-window user mode: a data window offers no arrangement of windows.
class SingleWindowUserCommands : public UserCommands {
 protected:
  uint8_t Mode() const override { return 1; }
};

TEST_F(SingleWindowUserCommands, TheWindowsArrangementIsHiddenAndDisabled) {
  window::TLmxDataWindow& card = Open("KUNDEN.Kunden");
  for (const char* name : {"ActWindowTileVertical", "ActWindowTileHorizontal", "ActWindowCascade",
                           "ActWindowArrangeIcons", "ActWindowCloseAll"}) {
    EXPECT_FALSE(card.Commands().Action(name).Enabled()) << name;
    EXPECT_FALSE(card.Commands().Action(name).Visible()) << name;
  }
  EXPECT_TRUE(card.Commands().Action("ActWindowClose").Visible());
}

// The relation records' run shows the filter and the order the request
// names; afterwards the window's table has its own again.
TEST_F(DesignModeUserCommands, ARelationRunShowsTheRequestsFilterAndIndex) {
  window::TLmxDataWindow& orders = Open("AUFTRAEGE.Auftraege");
  ASSERT_TRUE(orders.Records().SetEditMode(true));
  std::string filter, index;
  bool filtered = false;
  QPointer<window::TLmxDataWindow> shown;
  std::string text;
  Respond(
      [&] {
        orders.Links().ChooseRelationRecords(text, "ix_Bezeichnung", "Preis > 2", "ARTIKEL", "",
                                             "");
      },
      {[&](QWidget& modal) {
        window::TLmxDataWindow& run = Run(modal);
        shown = &run;
        filter = run.DataSet()->Filter();
        filtered = run.DataSet()->Filtered();
        index = run.DataSet()->IndexName();
        run.Modal().CancelModal();
      }});
  EXPECT_EQ(filter, "Preis > 2");
  EXPECT_TRUE(filtered);
  EXPECT_EQ(index, "ix_Bezeichnung");
  if (shown) {
    EXPECT_FALSE(shown->DataSet()->Filtered());
    EXPECT_EQ(shown->DataSet()->IndexName(), "");
  }
  ASSERT_TRUE(orders.Records().SetEditMode(false));
}

// The help commands go to the frame's help pages: a page that is missing
// is said in the hints, one that is there opens; the information commands
// show the project's and the product's.
TEST_F(UserCommands, HelpAndInformationReachTheFrame) {
  window::TLmxDataWindow& card = Open("KUNDEN.Kunden");
  card.Commands().Action("ActHelpContent").Execute();
  EXPECT_TRUE(frame->HintsEdit().toPlainText().contains(QStringLiteral("Keine Hilfe zum Thema 'index'")))
      << frame->HintsEdit().toPlainText().toStdString();
  const std::string help = dir.Native("sample/corvodb-runtime.help");
  std::filesystem::create_directories(help);
  std::ofstream(help + "/hilfe.html") << "<html></html>";
  card.Commands().Action("ActHelpUsage").Execute();
  ASSERT_EQ(shell.Opened.size(), 1);
  EXPECT_TRUE(shell.Opened.front().endsWith(QStringLiteral("corvodb-runtime.help/hilfe.html")))
      << shell.Opened.front().toStdString();

  prompts.Expect(ui::TModalResult::Ok);
  card.Commands().Action("ActHelpInfo").Execute();
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0].rfind("MessageBox \xC3\x9C" "ber Beispiel: Beispiel", 0), 0u) << prompts.Prompts()[0];
  // The product's information is its own dialog.
  QString title;
  Respond([&] { card.Commands().Action("ActHelpInfoLMX").Execute(); }, {[&](QWidget& modal) {
            title = dynamic_cast<TLmxInfoDlg&>(modal).objectName();
            modal.close();
          }});
  EXPECT_EQ(title, QStringLiteral("LmxInfoDlg"));
}

// "&Makro..." offers the procedures of the form's module a user may start
// (none with parameters, not the project's own events) in the macro
// dialog; cancelled, nothing runs.
TEST_F(UserCommands, TheMacroCommandOffersTheModulesProcedures) {
  window::TLmxDataWindow& card = Open("KUNDEN.Kunden");
  QStringList offered;
  Respond([&] { card.Commands().Action("ActRunMacro").Execute(); }, {[&](QWidget& modal) {
            auto& dialog = dynamic_cast<TLmxProcedureDialog&>(modal);
            for (int i = 0; i < dialog.ProcedureListBox->count(); ++i)
              offered << dialog.ProcedureListBox->item(i)->text();
            dialog.reject();
          }});
  EXPECT_TRUE(offered.contains(QStringLiteral("Fernaufruf"))) << offered.join(QStringLiteral(" ")).toStdString();
  EXPECT_FALSE(offered.contains(QStringLiteral("OnOpenProject")));
  EXPECT_FALSE(offered.contains(QStringLiteral("SchrittFormular"))) << "it takes a parameter";
}

// The logo's "&Info": the blob information window of the picture, one per
// control, shown again on the next request.
TEST_F(UserCommands, ThePicturesInfoShowsTheBlobInformationWindow) {
  window::TLmxDataWindow& card = Open("KUNDEN.Kunden");
  auto* logo = dynamic_cast<controls::TLmxImage*>(card.Form().FindControl("Logo"));
  ASSERT_NE(logo, nullptr);
  ASSERT_TRUE(logo->ShowInfo);
  auto infos = [logo] {
    std::vector<dbtools::TCvdBlobInfoForm*> found;
    for (QObject* child : logo->children())
      if (auto* form = dynamic_cast<dbtools::TCvdBlobInfoForm*>(child)) found.push_back(form);
    return found;
  };
  logo->ShowInfo(logo->Provider());
  ASSERT_EQ(infos().size(), 1u);
  dbtools::TCvdBlobInfoForm* info = infos().front();
  EXPECT_TRUE(info->isVisible());
  EXPECT_EQ(info->windowTitle(), QStringLiteral("Blob Info")) << "the logo has no field to name it";
  info->close();
  logo->ShowInfo(logo->Provider());
  EXPECT_EQ(infos(), std::vector<dbtools::TCvdBlobInfoForm*>{info});
  EXPECT_TRUE(info->isVisible());
  auto* rows = info->findChild<QTreeWidget*>();
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->topLevelItemCount(), 3);
  EXPECT_EQ(rows->topLevelItem(0)->text(0), QStringLiteral("Typ"));
}

}  // namespace
}  // namespace cvd::shell
