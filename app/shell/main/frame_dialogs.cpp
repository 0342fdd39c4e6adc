/*
 * Runs the frame's modal dialogs and turns what the user entered into plain values, or into
 * nothing when a dialog ends without being accepted. Text is converted between the widgets' UTF-16
 * and the engine's 8-bit text on the way in and out. The two dialogs with password edits of their
 * own empty them through one shared helper before the result is looked at, so a cancelled dialog
 * is emptied as well.
 */
#include "app/shell/main/frame_dialogs.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include "app/dialogs/info_dialog.h"
#include "app/dialogs/project_passwords_dialog.h"
#include "app/dialogs/small_dialogs.h"
#include "app/model/project/secret_text.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::shell {
namespace {

QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

// The edit's text as the engine's 8-bit text; the copies the conversion
// made are overwritten, and so is what the edit held.
TSecretText TakeSecret(QLineEdit& edit) {
  QString text = edit.text();
  std::u16string wide = text.toStdU16String();
  std::string ansi = os::WideToAnsi(wide);
  TSecretText secret(ansi);
  WipeBytes(ansi.data(), ansi.size());
  // The length is passed in bytes, not characters: a password of 8 UTF-16 units needs 16.
  WipeBytes(wide.data(), wide.size() * sizeof(char16_t));
  text.fill(QChar(u' '));
  edit.setText(text);
  edit.clear();
  return secret;
}

int Code(ui::TModalResult result) { return static_cast<int>(result); }

}  // namespace

std::optional<TChosenProcedure> ChooseModuleProcedure(scripting::TCvdMelloModule& module, bool offerDebug,
                                                      QWidget* parent) {
  TLmxProcedureDialog dialog(parent);
  dialog.Module = &module;
  // The dialog hides "Debuggen"; a module window's run in design mode
  // offers it.
  dialog.DebugButton->setEnabled(offerDebug);
  dialog.DebugButton->setVisible(offerDebug);
  const int result = dialog.exec();
  // The list box owns this item, so it is valid only while the dialog lives; the name is converted
  // to a string of its own before returning.
  QListWidgetItem* item = dialog.ProcedureListBox->currentItem();
  // Yes starts the procedure and No debugs it, so No is not a refusal here: with "Main" selected
  // it returns {"Main", true}. Every other result counts as cancelling.
  if ((result != Code(ui::TModalResult::Yes) && result != Code(ui::TModalResult::No)) || item == nullptr)
    return std::nullopt;
  return TChosenProcedure{os::WideToAnsi(item->text().toStdU16String()), result == Code(ui::TModalResult::No)};
}

std::optional<TPasswordAndKey> AskPasswordAndKeyDialog(const std::string& prompt, QWidget* parent) {
  TLmxPasswordInputDialog dialog(parent);
  dialog.CommentLabel->setText(FromAnsi(prompt));
  const bool ok = dialog.exec() == QDialog::Accepted;
  TPasswordAndKey answer;
  answer.Password = TakeSecret(*dialog.PasswordEdit);
  // The key goes through the same helper as the password so that its edit is emptied too, although
  // the caller gets it as ordinary text.
  const TSecretText key = TakeSecret(*dialog.KeyEdit);
  if (!ok) return std::nullopt;
  answer.Key = key.Text();
  return answer;
}

std::optional<TPasswordAndKey> AskMasterPasswordDialog(ui::IPromptService& prompts, QWidget* parent) {
  TLmxProjectPasswordsDialog dialog(prompts, parent);
  dialog.MasterOnly = true;
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  TPasswordAndKey answer;
  QString password = dialog.GetMasterPassword();
  std::u16string wide = password.toStdU16String();
  std::string ansi = os::WideToAnsi(wide);
  answer.Password = TSecretText(ansi);
  WipeBytes(ansi.data(), ansi.size());
  WipeBytes(wide.data(), wide.size() * sizeof(char16_t));
  password.fill(QChar(u' '));
  // The key is written as a signed 32-bit decimal, so a value with the top bit set becomes
  // negative: 0xFFFFFFFF gives "-1".
  answer.Key = std::to_string(static_cast<int32_t>(dialog.GetMasterKey()));
  return answer;
}

std::optional<TSecretText> AskAdministratorPasswordDialog(QWidget* parent) {
  TLmxAdministratorPasswordDialog dialog(parent);
  dialog.PasswordEdit->clear();
  const bool ok = dialog.exec() == QDialog::Accepted;
  // Taken before the cancel check, so the edit is emptied on both paths.
  TSecretText password = TakeSecret(*dialog.PasswordEdit);
  if (!ok) return std::nullopt;
  return password;
}

void ShowEnvironmentInfo(ui::IShell& shell, const std::string& title, QWidget* parent) {
  TLmxInfoDlg dialog(shell, parent);
  dialog.SetTitle(FromAnsi(title));
  dialog.exec();
}

}  // namespace cvd::shell
