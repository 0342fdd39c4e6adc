// The standard form: the hook order of two MDI children against a golden,
// vetoed and forced closes, creation hidden and embedded, configurations,
// and the main window's update lock.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMdiSubWindow>
#include <string>
#include <vector>

#include "app/base/standard_form.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/mdi_host.h"
#include "platform/ui/core/update_lock.h"

namespace {

using cvd::app::FitIntoArea;
using cvd::app::TCloseAction;
using cvd::app::TLmxFormConfiguration;
using cvd::app::TLmxStandardForm;
using cvd::ui::TApplication;
using cvd::ui::TMdiHost;

// The main frame as far as the hooks go: it assigns them to every form it
// opens and logs what it hears.
struct TFrame {
  std::vector<std::string> log;
  bool veto = false;
  QMainWindow window;
  TMdiHost* host = new TMdiHost;

  TFrame() {
    window.setCentralWidget(host);
    window.resize(900, 700);
    window.show();
  }
  TLmxStandardForm* Open(const std::string& name) {
    auto* form = new TLmxStandardForm;
    form->ElementName = QString::fromStdString(name);
    form->WindowKind = 4;
    auto note = [this](const char* what) {
      return [this, what](TLmxStandardForm& sender) {
        log.push_back(std::string(what) + " " + sender.ElementName.toStdString());
      };
    };
    form->OnChildShow = note("show");
    form->OnChildActivate = note("activate");
    form->OnChildDeactivate = note("deactivate");
    form->OnChildClose = note("close");
    form->OnChildDestroy = note("destroy");
    form->OnChildCloseQuery = [this](TLmxStandardForm& sender, bool& can_close) {
      log.push_back("closequery " + sender.ElementName.toStdString());
      if (veto) can_close = false;
    };
    host->AddChild(form);
    host->Activate(form);
    return form;
  }
};

TEST(StandardForm, HookOrderOfTwoMdiChildrenMatchesTheGolden) {
  TFrame frame;
  QPointer<TLmxStandardForm> kunden = frame.Open("Kunden");
  QPointer<TLmxStandardForm> artikel = frame.Open("Artikel");
  ASSERT_TRUE(kunden->IsMdiChild());
  frame.host->Activate(kunden);
  frame.veto = true;
  EXPECT_FALSE(kunden->Close());
  TApplication::ProcessMessages();
  EXPECT_FALSE(kunden.isNull());  // a veto keeps the form alive
  frame.veto = false;
  EXPECT_TRUE(kunden->Close());
  EXPECT_FALSE(kunden.isNull());  // freed once the events are processed
  TApplication::ProcessMessages();
  EXPECT_TRUE(kunden.isNull());
  EXPECT_TRUE(artikel->Close());
  TApplication::ProcessMessages();
  EXPECT_TRUE(artikel.isNull());
  const std::vector<std::string> golden = {
      "show Kunden",          "activate Kunden",    "show Artikel",     "deactivate Kunden",
      "activate Artikel",     "deactivate Artikel", "activate Kunden",  "closequery Kunden",
      "closequery Kunden",    "close Kunden",       "deactivate Kunden", "activate Artikel",
      "destroy Kunden",       "closequery Artikel", "close Artikel",    "deactivate Artikel",
      "destroy Artikel",
  };
  EXPECT_EQ(frame.log, golden);
}

TEST(StandardForm, TheFormsOwnVetoCountsAndACloseFreesEvenWhenOnCloseHid) {
  QPointer<TLmxStandardForm> form = new TLmxStandardForm;
  std::vector<std::string> log;
  bool own_answer = false;
  form->OnCloseQuery = [&](bool& can_close) { can_close = own_answer; };
  form->OnChildCloseQuery = [&](TLmxStandardForm&, bool& can_close) {
    log.push_back(can_close ? "hook sees yes" : "hook sees no");
  };
  form->OnClose = [&](TCloseAction& action) { action = TCloseAction::Hide; };
  form->OnChildClose = [&](TLmxStandardForm& sender) { log.push_back(sender.isVisible() ? "close visible" : "close"); };
  form->show();
  EXPECT_FALSE(form->Close());
  TApplication::ProcessMessages();
  ASSERT_FALSE(form.isNull());
  EXPECT_TRUE(form->isVisible());
  own_answer = true;
  EXPECT_TRUE(form->Close());
  TApplication::ProcessMessages();
  EXPECT_TRUE(form.isNull());
  // OnChildClose runs while the window still exists (and shows).
  EXPECT_EQ(log, (std::vector<std::string>{"hook sees no", "hook sees yes", "close visible"}));
}

TEST(StandardForm, CreatedHiddenAndEmbeddedInAWindowedOwner) {
  QWidget editor;
  editor.show();
  auto* embedded = new TLmxStandardForm(&editor);
  EXPECT_EQ(embedded->parentWidget(), &editor);
  EXPECT_FALSE(embedded->isWindow());
  EXPECT_FALSE(embedded->isVisible());
  QWidget later_shown;
  auto* inside = new TLmxStandardForm(&later_shown);
  later_shown.show();
  EXPECT_FALSE(inside->isVisible());  // not even with its parent
  TLmxStandardForm alone;
  EXPECT_TRUE(alone.isWindow());
  EXPECT_FALSE(alone.isVisible());
  EXPECT_FALSE(alone.UserMode());
  alone.SetUserMode(true);
  EXPECT_TRUE(alone.UserMode());
  // The base answers of the ten operations.
  EXPECT_EQ(alone.GetStatusBar(), nullptr);
  EXPECT_EQ(alone.GetToolBar(), nullptr);
  EXPECT_FALSE(alone.IsModified());
  EXPECT_EQ(alone.GetWindowMenu(), nullptr);
  EXPECT_FALSE(alone.UsesDataSet(nullptr));
  alone.Save();
  EXPECT_NE(alone.CreateConfiguration(), nullptr);
  // Activation hooks are for MDI children only.
  int activations = 0;
  alone.OnChildActivate = [&](TLmxStandardForm&) { ++activations; };
  alone.MdiActivation(true);
  EXPECT_EQ(activations, 0);
}

TEST(StandardForm, ConfigurationsFollowTheNormalStateRules) {
  TLmxStandardForm form;
  form.ElementName = QStringLiteral("Kunden.Karte");
  form.WindowKind = 4;
  form.setGeometry(40, 50, 300, 200);
  form.show();
  TLmxFormConfiguration config;
  config.DesignFlag = 1;
  form.StoreConfiguration(config, true);
  EXPECT_EQ(config.ElementName, QStringLiteral("Kunden.Karte"));
  EXPECT_EQ(config.WindowKind, 4);
  EXPECT_TRUE(config.OpenFlag);
  EXPECT_EQ(config.DesignFlag, 0);
  EXPECT_EQ(config.Width, 300);
  EXPECT_EQ(config.Height, 200);
  // Width 0, height 0 or no configuration: nothing changes.
  TLmxFormConfiguration flat = config;
  flat.Width = 0;
  form.ApplyConfiguration(&flat);
  flat = config;
  flat.Height = 0;
  form.ApplyConfiguration(&flat);
  form.ApplyConfiguration(nullptr);
  EXPECT_EQ(form.size(), QSize(300, 200));
  TLmxFormConfiguration placed;
  placed.Left = 10;
  placed.Top = 20;
  placed.Width = 320;
  placed.Height = 240;
  form.ApplyConfiguration(&placed);
  EXPECT_EQ(form.size(), QSize(320, 240));
  EXPECT_EQ(form.pos(), QPoint(10, 20));
  // Maximised: the stored placement stays, and nothing is applied.
  form.showMaximized();
  TLmxFormConfiguration kept = placed;
  kept.Left = 1;
  kept.Width = 111;
  form.StoreConfiguration(kept, false);
  EXPECT_EQ(kept.Left, 1);
  EXPECT_EQ(kept.Width, 111);
  EXPECT_FALSE(kept.OpenFlag);
  form.ApplyConfiguration(&kept);
  EXPECT_NE(form.width(), 111);
}

TEST(StandardForm, AnMdiChildStoresItsFrameWindowsPlacement) {
  TFrame frame;
  TLmxStandardForm* form = frame.Open("Artikel");
  QMdiSubWindow* window = TMdiHost::FrameOf(form);
  window->setGeometry(5, 6, 250, 150);
  TLmxFormConfiguration config;
  form->StoreConfiguration(config, true);
  EXPECT_EQ(QRect(config.Left, config.Top, config.Width, config.Height), QRect(5, 6, 250, 150));
  config.Left = 30;
  config.Width = 260;
  form->ApplyConfiguration(&config);
  EXPECT_EQ(window->geometry(), QRect(30, 6, 260, 150));
  form->FocusWindow();  // a plain form takes no focus: nothing to check but no harm
}

// A placement from a larger screen or frame is shrunk and moved into the
// area; one that fits stays as it is.
TEST(StandardForm, FitIntoAreaKeepsEveryPartOfAWindowInReach) {
  const QRect area(0, 0, 1280, 1024);
  const struct {
    QRect Wanted;
    QRect Fitted;
  } cases[] = {
      {{100, 100, 800, 600}, {100, 100, 800, 600}},      // fits
      {{0, 0, 2560, 1600}, {0, 0, 1280, 1024}},          // larger than the area
      {{900, 800, 800, 600}, {480, 424, 800, 600}},      // reaches past the right and bottom edges
      {{-300, -50, 400, 300}, {0, 0, 400, 300}},         // starts left of and above the area
      {{2000, 2000, 1500, 200}, {0, 824, 1280, 200}},    // off screen and too wide
  };
  for (const auto& c : cases) EXPECT_EQ(FitIntoArea(c.Wanted, area), c.Fitted) << c.Wanted.x() << "," << c.Wanted.y();
  EXPECT_EQ(FitIntoArea({10, 10, 50, 50}, {100, 200, 300, 300}), QRect(100, 200, 50, 50));
}

// A child restored wider than its frame's client area, as a configuration
// from another screen leaves it, comes back inside the area.
TEST(StandardForm, AnMdiChildRestoredLargerThanItsFrameFitsIntoIt) {
  TFrame frame;
  TLmxStandardForm* form = frame.Open("Karte");
  QMdiSubWindow* window = TMdiHost::FrameOf(form);
  const QSize area = window->parentWidget()->size();
  TLmxFormConfiguration config;
  config.Left = 200;
  config.Top = 100;
  config.Width = area.width() + 400;
  config.Height = area.height() + 300;
  form->ApplyConfiguration(&config);
  EXPECT_EQ(window->geometry(), QRect(QPoint(0, 0), area));
}

TEST(StandardForm, MainWindowUpdateLockNests) {
  QWidget main;
  cvd::ui::TWindowUpdateLock::SetMainWindow(&main);
  cvd::app::LockMainWindowUpdate();
  cvd::app::LockMainWindowUpdate();
  cvd::app::UnlockMainWindowUpdate();
  EXPECT_FALSE(main.updatesEnabled());
  cvd::app::UnlockMainWindowUpdate();
  EXPECT_TRUE(main.updatesEnabled());
  cvd::app::UnlockMainWindowUpdate();
  cvd::app::LockMainWindowUpdate();
  EXPECT_FALSE(main.updatesEnabled());  // the third unlock left nothing behind
  cvd::app::UnlockMainWindowUpdate();
  cvd::ui::TWindowUpdateLock::SetMainWindow(nullptr);
}

}  // namespace
