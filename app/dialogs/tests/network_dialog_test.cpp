// The settings dialog shown offscreen and the settings command over it.
#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <filesystem>

#include "app/dialogs/network_dialog.h"
#include "platform/os/temp_dir.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

using ui::TModalResult;
using Strings = std::vector<std::string>;

// Tests the settings dialog by itself and through EditSettings, which fills it from a
// TLmxSettings, runs it with the function it is given and writes the values back only when the
// result is accepted. That function plays the user: it works the controls and returns the dialog's
// result. The answers to the prompts are queued beforehand in the order in which they will be
// asked.
TEST(NetworkDialog, LogLevelsOutsideOneToThreeCheckNone) {
  ui::testing::ScriptedPromptService prompts;
  TLmxNetworkDialog dialog(prompts);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Einstellungen"));
  // Each pair is the level set and the level read back. Levels outside 1 to 3 leave no box checked
  // and read back as 0, so 4, 7 and -1 all give 0.
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {7, 0}, {-1, 0}};
  for (const auto& [set, got] : cases) {
    // Makes a leftover check visible: for 4 the dialog first stands at 3, so it would still answer
    // 3 if setting 4 did not clear the boxes.
    dialog.SetLogLevel(got == 3 ? 1 : 3);  // another level first
    dialog.SetLogLevel(set);
    EXPECT_EQ(dialog.GetLogLevel(), got) << set;
  }
}

TEST(NetworkDialog, EditSettingsTakesTheValuesBackOnlyAfterAnAcceptedOk) {
  // A real folder, because OK only accepts a private folder that exists.
  const std::string priv = os::CreatePrivateSubdirectory("net");
  ASSERT_FALSE(priv.empty());
  ui::testing::ScriptedPromptService prompts;
  TLmxNetworkDialog dialog(prompts);
  TLmxSettings settings;
  settings.ConnectionName = "Kasse";
  settings.SetupFolder = "/opt/setup";
  settings.AdlInquiry = true;
  settings.LogLevel = 2;
  // None of the controls worked below changes this value, so it must come through the accepted OK
  // as it was.
  settings.LockingTimeout = 999;

  // A private folder that does not exist keeps the dialog open.
  prompts.Expect(TModalResult::Ok);
  // The folder button takes the chosen folder.
  prompts.Expect(std::optional<QString>(QString::fromStdString(priv)));
  // Answers the note that the change takes effect when the project is next opened.
  prompts.Expect(TModalResult::Ok);
  const bool accepted = EditSettings(settings, dialog, prompts, [&](QDialog& d) {
    // EditSettings gives the dialog its own title, not the "Einstellungen" it is constructed with.
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Anwender und Netzwerk Einstellungen"));
    EXPECT_EQ(dialog.EditStationName->text(), QStringLiteral("Kasse"));
    EXPECT_EQ(dialog.EditInstallDir->text(), QStringLiteral("/opt/setup"));
    EXPECT_TRUE(dialog.EditPrivDir->text().isEmpty());
    EXPECT_TRUE(dialog.CheckBoxAdlInquiry->isChecked());
    EXPECT_EQ(dialog.GetLogLevel(), 2);
    d.show();
    dialog.EditPrivDir->setText(QStringLiteral("/gibt/es/nicht"));
    dialog.EditStationName->setText(QString::fromUtf8("Büro"));
    dialog.CheckBoxAdlInquiry->setChecked(false);
    dialog.SetLogLevel(3);
    auto* ok = d.findChild<QPushButton*>(QStringLiteral("OkButton"));
    ok->click();
    // The refused OK leaves the dialog open with its other entries, so only the folder has to be
    // chosen before the second OK.
    EXPECT_TRUE(d.isVisible());
    d.findChild<QPushButton*>(QStringLiteral("ButtonPrivDir"))->click();
    EXPECT_EQ(dialog.EditPrivDir->text(), QString::fromStdString(priv));
    ok->click();
    EXPECT_FALSE(d.isVisible());
    return d.result();
  });
  EXPECT_TRUE(accepted);
  EXPECT_EQ(prompts.Prompts(),
            (Strings{"MessageBox Information: Ungültige Eingabe für privates Verzeichnis - Verzeichnis existiert "
                     "nicht",
                     "ChooseFolder Privates Verzeichnis festlegen",
                     "MessageBox Information: Die Änderung wird erst beim nächsten Öffnen des Projekts wirksam."}));
  // The settings hold single-byte text: the "ü" typed into the edit comes back as the one byte FC,
  // not as its two UTF-8 bytes.
  EXPECT_EQ(settings.ConnectionName, "B\xFCro");
  EXPECT_EQ(settings.PrivateDir, priv);
  EXPECT_FALSE(settings.AdlInquiry);
  EXPECT_EQ(settings.LogLevel, 3);
  EXPECT_EQ(settings.LockingTimeout, 999);
  std::filesystem::remove_all(priv);
}

TEST(NetworkDialog, CancelLeavesTheSettingsAsTheyWere) {
  ui::testing::ScriptedPromptService prompts;
  TLmxNetworkDialog dialog(prompts);
  TLmxSettings settings;
  // This folder does not exist and would raise a message on OK; the empty prompt list shows that
  // Cancel does not check it.
  settings.PrivateDir = "/fehlt";
  settings.LogLevel = 4;
  const bool accepted = EditSettings(settings, dialog, prompts, [&](QDialog& d) {
    d.show();
    EXPECT_EQ(dialog.GetLogLevel(), 0);
    dialog.EditStationName->setText(QStringLiteral("anders"));
    d.findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    return d.result();
  });
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(prompts.Prompts().empty());
  EXPECT_EQ(settings.ConnectionName, "");
  // The dialog showed level 4 as 0, so writing its values back would have changed the level; that
  // it is still 4 shows nothing was written.
  EXPECT_EQ(settings.LogLevel, 4);
}

}  // namespace
}  // namespace cvd::shell
