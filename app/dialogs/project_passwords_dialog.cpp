/*
 * Collects the passwords, leaves their checking to CheckPasswords and their storing to
 * ApplyPasswords, and shows what both report. Input() gathers the edits into one structure that
 * serves both calls. showEvent() prepares the pages and empties the edits, and done() either
 * closes the dialog or marks the labels at fault and keeps it open. The edits keep their text
 * after closing, so the getters and ApplyProjectPasswords must be used before the dialog is shown
 * again. MasterOnly has to be set before showing, because the tab is added or removed there.
 */
#include "app/dialogs/project_passwords_dialog.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/dialogs/dialog_text.h"
#include "app/model/project/secret_text.h"

namespace cvd::shell {

namespace {

QLineEdit* PasswordEdit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(name));
  edit->setEchoMode(QLineEdit::Password);
  // Every character shows as "*", whatever the style's own mask is.
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
  return edit;
}

// Hands the label back because done() later colours it by itself.
QLabel* AddRow(QFormLayout* form, const char* name, const char* caption, QLineEdit* edit) {
  auto* label = new QLabel(FromAnsi(caption));
  label->setObjectName(QString::fromLatin1(name));
  label->setBuddy(edit);
  form->addRow(label, edit);
  return label;
}

void SetRed(QLabel* label, bool red) {
  QPalette palette = label->palette();
  // Changes one colour in a copy of the label's own palette. The normal colour is taken from the
  // parent page, so the label must already sit in a form whose layout belongs to a page; AddRow
  // sees to that.
  palette.setColor(QPalette::WindowText,
                   red ? QColor(Qt::red) : label->parentWidget()->palette().color(QPalette::WindowText));
  label->setPalette(palette);
}

// The edit's text as a secret: the temporary copy is wiped.
TSecretText Secret(const QLineEdit* edit) {
  std::string text = ToAnsi(edit->text());
  TSecretText secret(text);
  WipeBytes(text.data(), text.size());
  return secret;
}

}  // namespace

TLmxProjectPasswordsDialog::TLmxProjectPasswordsDialog(ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("LmxProjectPasswordsDialog"));
  setWindowTitle(FromAnsi("Projekt-Passw\xF6rter"));

  pages_ = new QTabWidget;
  pages_->setObjectName(QStringLiteral("PageControl"));
  auto* masterPage = new QWidget;
  masterPage->setObjectName(QStringLiteral("MasterPage"));
  auto* masterForm = new QFormLayout(masterPage);
  masterPassword1_ = PasswordEdit("MasterPasswordEdit1");
  masterKey1_ = PasswordEdit("MasterKeyEdit1");
  masterPassword2_ = PasswordEdit("MasterPasswordEdit2");
  masterKey2_ = PasswordEdit("MasterKeyEdit2");
  masterPasswordLabel1_ = AddRow(masterForm, "MasterPasswordLabel1", "Passwort", masterPassword1_);
  masterKeyLabel1_ = AddRow(masterForm, "MasterKeyLabel1", "Schl\xFCssel", masterKey1_);
  masterPasswordLabel2_ = AddRow(masterForm, "MasterPasswordLabel2", "Passwort (Wiederholung)", masterPassword2_);
  masterKeyLabel2_ = AddRow(masterForm, "MasterKeyLabel2", "Schl\xFCssel (Wiederholung)", masterKey2_);
  pages_->addTab(masterPage, QStringLiteral("Master-Passwort"));

  adminPage_ = new QWidget;
  adminPage_->setObjectName(QStringLiteral("AdminPage"));
  auto* adminForm = new QFormLayout(adminPage_);
  adminPassword1_ = PasswordEdit("AdminPasswordEdit1");
  adminPassword2_ = PasswordEdit("AdminPasswordEdit2");
  adminPasswordLabel1_ = AddRow(adminForm, "AdminPasswordLabel1", "Passwort", adminPassword1_);
  adminPasswordLabel2_ = AddRow(adminForm, "AdminPasswordLabel2", "Wiederholung", adminPassword2_);
  pages_->addTab(adminPage_, QStringLiteral("Administrator-Passwort"));

  auto* buttons = new QDialogButtonBox;
  auto* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("OkButton"));
  ok->setDefault(true);
  auto* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  // The inherited accept() calls the virtual done(), so an OK reaches the password check below
  // before the dialog can close.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);
  layout->addWidget(buttons);
}

// Runs at showing and not at closing, so that the caller can still read the entries of an accepted
// dialog while the next use starts with empty edits.
void TLmxProjectPasswordsDialog::showEvent(QShowEvent* event) {
  for (QLineEdit* edit : {masterPassword1_, masterKey1_, masterPassword2_, masterKey2_}) edit->clear();
  // indexOf() answers -1 while the page is out of the tab widget. Testing it in both branches
  // keeps repeated shows in the same mode from removing a wrong tab or adding the page twice.
  const int adminIndex = pages_->indexOf(adminPage_);
  if (MasterOnly) {
    // removeTab() takes the page out without deleting it, so adminPage_ and its edits stay valid
    // and can be added again. Their text isn't cleared in this mode, which is why
    // GetAdminPassword() and Input() test MasterOnly themselves.
    if (adminIndex >= 0) pages_->removeTab(adminIndex);
  } else {
    if (adminIndex < 0) pages_->addTab(adminPage_, QStringLiteral("Administrator-Passwort"));
    adminPassword1_->clear();
    adminPassword2_->clear();
  }
  pages_->setCurrentIndex(0);
  QDialog::showEvent(event);
  masterPassword1_->setFocus();
}

void TLmxProjectPasswordsDialog::done(int result) {
  // All six labels are reset before anything is decided, so a new attempt shows its own fault
  // alone and a closed dialog keeps no red label for its next show.
  for (QLabel* label : {masterPasswordLabel1_, masterKeyLabel1_, masterPasswordLabel2_, masterKeyLabel2_,
                        adminPasswordLabel1_, adminPasswordLabel2_})
    SetRed(label, false);
  if (result != QDialog::Accepted) {
    QDialog::done(result);
    return;
  }
  const TPasswordsCheck check = CheckPasswords(Input());
  // QDialog::done() is reached here once the check passes. After a failed one it isn't called, so
  // the dialog stays open and the entries can be corrected.
  if (check.Ok) {
    QDialog::done(result);
    return;
  }
  // Both pointers start as null. A failure with TPasswordLabels::None therefore colours nothing
  // but still shows its message.
  std::pair<QLabel*, QLabel*> red;
  switch (check.RedLabels) {
    case TPasswordLabels::MasterPasswords: red = {masterPasswordLabel1_, masterPasswordLabel2_}; break;
    case TPasswordLabels::MasterKeys: red = {masterKeyLabel1_, masterKeyLabel2_}; break;
    case TPasswordLabels::AdminPasswords: red = {adminPasswordLabel1_, adminPasswordLabel2_}; break;
    case TPasswordLabels::None: break;
  }
  if (red.first) {
    SetRed(red.first, true);
    SetRed(red.second, true);
  }
  prompts_.MessageBox(FromAnsi(check.Message), QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                      ui::TMessageIcon::Error);
}

// The getters read the first entry of each pair; the repeated entries leave the dialog through
// Input().
QString TLmxProjectPasswordsDialog::GetMasterPassword() const { return masterPassword1_->text(); }

uint32_t TLmxProjectPasswordsDialog::GetMasterKey() const { return MasterKeyOf(ToAnsi(masterKey1_->text())); }

// The hidden edit may still hold text from an earlier show with both pages, so master-only mode
// answers an empty string without reading it.
QString TLmxProjectPasswordsDialog::GetAdminPassword() const {
  return MasterOnly ? QString() : adminPassword1_->text();
}

TPasswordsInput TLmxProjectPasswordsDialog::Input() const {
  TPasswordsInput in;
  in.MasterOnly = MasterOnly;
  in.MasterPassword1 = Secret(masterPassword1_);
  in.MasterPassword2 = Secret(masterPassword2_);
  in.MasterKey1 = ToAnsi(masterKey1_->text());
  in.MasterKey2 = ToAnsi(masterKey2_->text());
  // In master-only mode both administrator entries stay as TPasswordsInput creates them, whatever
  // the hidden edits hold.
  if (!MasterOnly) {
    in.AdminPassword1 = Secret(adminPassword1_);
    in.AdminPassword2 = Secret(adminPassword2_);
  }
  return in;
}

bool ApplyProjectPasswords(TLmxProject& project, const TLmxProjectPasswordsDialog& dialog,
                           ui::IPromptService& prompts) {
  // The edits are read afresh here, so this call must come after an accepted run and before the
  // next show, which clears them.
  const TPasswordsApplied applied = ApplyPasswords(project, dialog.Input());
  // The messages appear one after another, each waiting for its OK, in the order ApplyPasswords
  // gave them. They don't affect the answer, which is Modified alone.
  for (const std::string& message : applied.Messages)
    prompts.MessageBox(FromAnsi(message), QStringLiteral("Information"), ui::TMessageButtons::Ok,
                       ui::TMessageIcon::Information);
  return applied.Modified;
}

}  // namespace cvd::shell
