// The frame's own modal dialogs over the project: the choice of a module's
// procedure (to start or, in design mode, to debug), the password and key
// of a protected project or table, the administrator password, and the
// information box of design mode.
#pragma once

#include <optional>
#include <string>

#include "app/shell/lifecycle/project_lifecycle.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/core/shell.h"

class QWidget;

namespace cvd::scripting {
class TCvdMelloModule;
}

namespace cvd::shell {

struct TChosenProcedure {
  std::string Name;
  bool Debug = false;
};

// The procedure dialog over Module's macros; OfferDebug shows its
// "Debuggen". None on Cancel or when no procedure was selected.
std::optional<TChosenProcedure> ChooseModuleProcedure(scripting::TCvdMelloModule& module, bool offerDebug,
                                                      QWidget* parent);

// The password dialog with Prompt as its comment: the password and the key
// as typed; none on Cancel. The edits are emptied before it goes.
std::optional<TPasswordAndKey> AskPasswordAndKeyDialog(const std::string& prompt, QWidget* parent);

// The project passwords dialog with the master page only (the script's
// master password): the password and the key as a number's text; none on
// Cancel.
std::optional<TPasswordAndKey> AskMasterPasswordDialog(ui::IPromptService& prompts, QWidget* parent);

// The administrator-password dialog, its edit empty; none on Cancel.
std::optional<TSecretText> AskAdministratorPasswordDialog(QWidget* parent);

// The information box of design mode: the environment's title and its web
// link, which the shell opens.
void ShowEnvironmentInfo(ui::IShell& shell, const std::string& title, QWidget* parent);

}  // namespace cvd::shell
