// Pictures of the project's dialogs: the passwords dialog with a failed
// check (its two labels red) and in master-only mode, the project search
// and the information dialog.
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "app/dialogs/info_dialog.h"
#include "app/dialogs/network_dialog.h"
#include "app/dialogs/project_passwords_dialog.h"
#include "app/dialogs/project_search_dialog.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

using shell::TLmxProjectPasswordsDialog;
using testing::FakeShell;
using testing::QuietPromptService;

// The dialog takes the prompt service by reference, so the scene holds the service and lives on as
// the owner of both.
TLookScene Passwords(bool masterOnly, bool failed) {
  TLookScene scene;
  auto& prompts = scene.Hold(std::make_unique<QuietPromptService>());
  auto dialog = std::make_unique<TLmxProjectPasswordsDialog>(prompts);
  // Set before show(), so that the dialog already opens in the wanted mode.
  dialog->MasterOnly = masterOnly;
  dialog->show();
  if (failed) {
    dialog->findChild<QLineEdit*>(QStringLiteral("MasterPasswordEdit1"))->setText(QStringLiteral("geheim"));
    dialog->findChild<QLineEdit*>(QStringLiteral("MasterPasswordEdit2"))->setText(QStringLiteral("geheim"));
    // Both passwords match, but the key is typed into its first edit only. That makes the check
    // behind OK fail and gives the picture its red labels.
    dialog->findChild<QLineEdit*>(QStringLiteral("MasterKeyEdit1"))->setText(QStringLiteral("4711"));
    dialog->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
  }
  // Comes last, since dialog is empty once it has been moved.
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene Search() {
  TLookScene scene;
  auto& prompts = scene.Hold(std::make_unique<QuietPromptService>());
  // The project is left empty; the scene holds it because the dialog is given a reference.
  auto& project = scene.Hold(std::make_unique<shell::TLmxProject>());
  auto dialog = std::make_unique<shell::TLmxProjectSearchDialog>(project, prompts);
  dialog->findChild<QLineEdit*>(QStringLiteral("SearchTextEdit"))->setText(QStringLiteral("Zaehler"));
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene Info() {
  TLookScene scene;
  auto& shell = scene.Hold(std::make_unique<FakeShell>());
  // The local variable shell does not hide the namespace here, because a name before :: is looked
  // up among namespaces and types only.
  auto dialog = std::make_unique<shell::TLmxInfoDlg>(shell);
  dialog->SetTitle(QStringLiteral("CorvoDB Studio"));
  scene.Widget = std::move(dialog);
  return scene;
}

// The fields are filled with fixed values, so the picture does not depend on the settings of the
// machine.
TLookScene Network() {
  TLookScene scene;
  auto& prompts = scene.Hold(std::make_unique<QuietPromptService>());
  auto dialog = std::make_unique<shell::TLmxNetworkDialog>(prompts);
  dialog->setWindowTitle(QStringLiteral("Anwender und Netzwerk Einstellungen"));
  dialog->EditInstallDir->setText(QStringLiteral("/opt/corvodb/setup"));
  dialog->EditStationName->setText(QStringLiteral("Kasse 1"));
  dialog->EditPrivDir->setText(QStringLiteral("/home/anna/privat"));
  dialog->SetLogLevel(2);
  scene.Widget = std::move(dialog);
  return scene;
}

}  // namespace

// Registers functions and not finished scenes, so no dialog is built here. Passwords needs its two
// flags and is wrapped in lambdas; the other functions take no arguments and are passed as they
// are.
void AddLooks_dialogs_look(TLookBook& book) {
  book.Add("dialogs_passwords_failed", [] { return Passwords(false, true); });
  book.Add("dialogs_passwords_master_only", [] { return Passwords(true, false); });
  book.Add("dialogs_search", Search);
  book.Add("dialogs_info", Info);
  book.Add("dialogs_network", Network);
}

}  // namespace cvd::ui::look
