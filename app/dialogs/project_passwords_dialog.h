// The project passwords dialog: the master password with its key and the
// administrator password, each entered twice. Its checks and what an
// accepted dialog changes live in project_dialogs.h; the dialog feeds its
// edits in and colours the labels a failed check names.
#pragma once

#include <QtWidgets/QDialog>

#include <cstdint>

#include "app/model/project/project_dialogs.h"
#include "platform/ui/core/prompt_service.h"

class QLabel;
class QLineEdit;
class QTabWidget;

namespace cvd::shell {

class TLmxProjectPasswordsDialog : public QDialog {
 public:
  explicit TLmxProjectPasswordsDialog(ui::IPromptService& prompts, QWidget* parent = nullptr);

  // Removes the administrator page when the dialog is shown next.
  bool MasterOnly = false;

  QString GetMasterPassword() const;
  // 0 when the key edit is empty or holds no number.
  uint32_t GetMasterKey() const;
  // Empty in master-only mode.
  QString GetAdminPassword() const;
  // All edits as the checks and ApplyPasswords take them.
  TPasswordsInput Input() const;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ui::IPromptService& prompts_;
  QTabWidget* pages_;
  QWidget* adminPage_;
  QLineEdit *masterPassword1_, *masterKey1_, *masterPassword2_, *masterKey2_;
  QLineEdit *adminPassword1_, *adminPassword2_;
  QLabel *masterPasswordLabel1_, *masterKeyLabel1_, *masterPasswordLabel2_, *masterKeyLabel2_;
  QLabel *adminPasswordLabel1_, *adminPasswordLabel2_;
};

// The project window's passwords command after OK: stores what changed and
// shows each information message. The script's master-only use applies the
// master password alone. Answers whether the project window is modified.
bool ApplyProjectPasswords(TLmxProject& project, const TLmxProjectPasswordsDialog& dialog,
                           ui::IPromptService& prompts);

}  // namespace cvd::shell
