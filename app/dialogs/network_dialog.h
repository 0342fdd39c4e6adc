// The user and network settings dialog, and the frame's settings command
// over it: the installation folder, whether linked records are always
// asked for, the station name, the private folder and the engine's log
// level. The frame fills the edits from its settings and takes them back
// after OK.
#pragma once

#include <QtWidgets/QDialog>

#include <functional>

#include "app/model/project/settings_file.h"
#include "platform/ui/core/prompt_service.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace cvd::shell {

class TLmxNetworkDialog : public QDialog {
 public:
  explicit TLmxNetworkDialog(ui::IPromptService& prompts, QWidget* parent = nullptr);

  QLineEdit* EditInstallDir;
  QCheckBox* CheckBoxAdlInquiry;
  QLineEdit* EditStationName;
  QLineEdit* EditPrivDir;

  // 0 "Kein", 1 "Hinweise", 2 "Warnungen", 3 "Fehler".
  int GetLogLevel() const;
  // A level other than 1, 2 or 3 checks "Kein".
  void SetLogLevel(int level);

  // OK with a private folder that names no folder is refused with a message
  // and keeps the dialog open; an empty one is accepted.
  void done(int result) override;

 private:
  void ChooseFolder(QLineEdit* edit, const char* caption);

  ui::IPromptService& prompts_;
  QRadioButton* levels_[4];
};

// The frame's "Einstellungen..." command: the dialog under its own caption
// with the current values; after OK the values are taken back and the
// user is told that they apply at the next opening. Answers whether OK was
// chosen (the project then counts as modified). Run shows the dialog
// modally (exec when not given) and answers its result.
bool EditSettings(TLmxSettings& settings, TLmxNetworkDialog& dialog, ui::IPromptService& prompts,
                  const std::function<int(QDialog&)>& run = {});

}  // namespace cvd::shell
