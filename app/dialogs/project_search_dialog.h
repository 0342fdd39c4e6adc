// The project search dialog: finds a text in the module and job files of
// all tables and shows each hit in the element's source editor. The walk
// over the files and the matching live in TProjectSearch.
#pragma once

#include <QtWidgets/QDialog>

#include <functional>
#include <string>

#include "app/model/project/project_dialogs.h"
#include "platform/ui/core/prompt_service.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace cvd::shell {

class TLmxProjectSearchDialog : public QDialog {
 public:
  TLmxProjectSearchDialog(const TLmxProject& project, ui::IPromptService& prompts, QWidget* parent = nullptr);

  // The frame opens the window of a module or job file and answers its
  // source editor, or nullptr.
  std::function<ISourceEditor*(TLmxProjectSearchDialog& sender, const std::string& fileName)> OnOpenSourceFile;

  // "Weitersuchen".
  void SearchNext();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ui::IPromptService& prompts_;
  TProjectSearch search_;
  QLineEdit* searchText_;
  QCheckBox *wholeWords_, *caseSensitive_, *modules_, *jobs_, *fromTheBeginning_;
};

}  // namespace cvd::shell
