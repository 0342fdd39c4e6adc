/*
 * Builds the settings dialog in code and carries the values of a TLmxSettings through it.
 * EditSettings fills the widgets, runs the dialog and reads the widgets back once it ends as
 * accepted, so a cancel leaves the settings as they were. Both ways of closing pass through
 * done(), which can refuse an OK and leave the dialog open. Text is Windows-1252 in the settings
 * and QString in the edits, so FromAnsi and ToAnsi stand at each crossing.
 */
#include "app/dialogs/network_dialog.h"

#include <QtCore/QDir>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "app/dialogs/dialog_text.h"

namespace cvd::shell {

namespace {

QLineEdit* NamedEdit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

QPushButton* EllipsisButton(const char* name) {
  auto* button = new QPushButton(QStringLiteral("..."));
  button->setObjectName(QString::fromLatin1(name));
  // Push buttons in a dialog are auto-default in Qt, so one with the focus would take the Enter
  // key; switching that off leaves Enter to OK.
  button->setAutoDefault(false);
  button->setFixedWidth(28);
  return button;
}

// A label over an edit with its folder button.
void AddFolderRow(QVBoxLayout* box, const char* caption, QLineEdit* edit, QPushButton* button) {
  auto* label = new QLabel(FromAnsi(caption));
  // The buddy gets the focus when the label's shortcut is used, and it ties the caption to the
  // edit for accessibility tools.
  label->setBuddy(edit);
  box->addWidget(label);
  auto* row = new QHBoxLayout;
  row->addWidget(edit);
  // The station name passes no button, and its edit then fills the whole row.
  if (button) row->addWidget(button);
  box->addLayout(row);
}

}  // namespace

TLmxNetworkDialog::TLmxNetworkDialog(ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("LmxNetworkDialog"));
  setWindowTitle(QStringLiteral("Einstellungen"));

  EditInstallDir = NamedEdit("EditInstallDir");
  auto* installButton = EllipsisButton("ButtonInstallDir");
  CheckBoxAdlInquiry = new QCheckBox(FromAnsi("Bei der Eingabe angekoppelter Datens\xE4tze immer nachfragen"));
  CheckBoxAdlInquiry->setObjectName(QStringLiteral("CheckBoxAdlInquiry"));
  auto* application = new QGroupBox(QStringLiteral("Anwendung"));
  auto* applicationBox = new QVBoxLayout(application);
  AddFolderRow(applicationBox, "Verzeichnis mit den Installations-Dateien dieser Anwendung", EditInstallDir,
               installButton);
  applicationBox->addWidget(CheckBoxAdlInquiry);

  EditStationName = NamedEdit("EditStationName");
  EditPrivDir = NamedEdit("EditPrivDir");
  auto* privButton = EllipsisButton("ButtonPrivDir");
  auto* network = new QGroupBox(QStringLiteral("Netzwerk"));
  auto* networkBox = new QVBoxLayout(network);
  AddFolderRow(networkBox, "Name des Rechners", EditStationName, nullptr);
  AddFolderRow(networkBox, "Privates Verzeichnis", EditPrivDir, privButton);

  auto* logging = new QGroupBox(QStringLiteral("Logging"));
  auto* loggingBox = new QHBoxLayout(logging);
  const char* const levelNames[] = {"Kein", "Hinweise", "Warnungen", "Fehler"};
  for (int i = 0; i < 4; ++i) {
    // Radio buttons with the same parent exclude each other, so adding all four to this group box
    // is what makes them one choice. The array index is the log level.
    levels_[i] = new QRadioButton(QString::fromLatin1(levelNames[i]));
    levels_[i]->setObjectName(QStringLiteral("RadioButtonLog%1").arg(i));
    loggingBox->addWidget(levels_[i]);
  }
  // One level is checked from the start, so the group is never shown without a choice.
  levels_[0]->setChecked(true);

  auto* buttons = new QDialogButtonBox;
  auto* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("OkButton"));
  ok->setDefault(true);
  auto* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  // accept() and reject() both end in the virtual done(), which is how the folder check there gets
  // to see an OK.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(installButton, &QPushButton::clicked, this,
          [this] { ChooseFolder(EditInstallDir, "Installations Verzeichnis festlegen"); });
  connect(privButton, &QPushButton::clicked, this,
          [this] { ChooseFolder(EditPrivDir, "Privates Verzeichnis festlegen"); });

  // Giving the layout to the dialog makes the dialog the parent of what is added below, and so the
  // owner that deletes it.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(application);
  layout->addWidget(network);
  layout->addWidget(logging);
  layout->addWidget(buttons);
}

// Level 0 needs no test of its own: it is the answer when none of the buttons 1 to 3 is checked.
int TLmxNetworkDialog::GetLogLevel() const {
  for (int i = 1; i < 4; ++i)
    if (levels_[i]->isChecked()) return i;
  return 0;
}

// The range test also guards the array index: 2 checks levels_[2], while -1 or 7 falls back to
// levels_[0].
void TLmxNetworkDialog::SetLogLevel(int level) { levels_[level >= 1 && level <= 3 ? level : 0]->setChecked(true); }

void TLmxNetworkDialog::ChooseFolder(QLineEdit* edit, const char* caption) {
  // The edit's present text is handed over with the caption. Without a folder in the answer the
  // edit keeps its text.
  if (const auto folder = prompts_.ChooseFolder(FromAnsi(caption), edit->text())) edit->setText(*folder);
}

void TLmxNetworkDialog::done(int result) {
  // Cancel skips the check, so a wrong folder can't hold the user in the dialog. The installation
  // folder and the station name are accepted as typed.
  if (result == QDialog::Accepted && !EditPrivDir->text().isEmpty() && !QDir(EditPrivDir->text()).exists()) {
    prompts_.MessageBox(QStringLiteral("Ung\u00fcltige Eingabe f\u00fcr privates Verzeichnis - Verzeichnis existiert nicht"),
                        QStringLiteral("Information"), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
    // Returning without QDialog::done() is what keeps the dialog open with its entries.
    return;
  }
  QDialog::done(result);
}

bool EditSettings(TLmxSettings& settings, TLmxNetworkDialog& dialog, ui::IPromptService& prompts,
                  const std::function<int(QDialog&)>& run) {
  dialog.setWindowTitle(QStringLiteral("Anwender und Netzwerk Einstellungen"));
  dialog.EditStationName->setText(FromAnsi(settings.ConnectionName));
  dialog.EditPrivDir->setText(FromAnsi(settings.PrivateDir));
  dialog.EditInstallDir->setText(FromAnsi(settings.SetupFolder));
  dialog.CheckBoxAdlInquiry->setChecked(settings.AdlInquiry);
  // A stored level outside 0 to 3 shows as level 0, and OK then writes 0 back: a stored 7 becomes
  // 0 even when the user touches nothing.
  dialog.SetLogLevel(settings.LogLevel);
  // An empty std::function tests false, and the dialog then runs its own modal loop. A given run
  // must answer a QDialog result code, since anything but Accepted counts as a cancel.
  const int result = run ? run(dialog) : dialog.exec();
  if (result != QDialog::Accepted) return false;
  settings.ConnectionName = ToAnsi(dialog.EditStationName->text());
  settings.PrivateDir = ToAnsi(dialog.EditPrivDir->text());
  settings.SetupFolder = ToAnsi(dialog.EditInstallDir->text());
  settings.AdlInquiry = dialog.CheckBoxAdlInquiry->isChecked();
  settings.LogLevel = dialog.GetLogLevel();
  prompts.MessageBox(QStringLiteral("Die \u00c4nderung wird erst beim n\u00e4chsten \u00d6ffnen des Projekts wirksam."),
                     QStringLiteral("Information"), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
  return true;
}

}  // namespace cvd::shell
