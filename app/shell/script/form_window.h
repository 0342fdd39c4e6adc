// The data window of a project form as the frame opens it: its table, its
// rights, its module, its usage flags and the frame's hooks, installed
// before the form is read and its data opened.
#pragma once

#include <cstdint>
#include <string>

#include "app/forms/window/data_window.h"
#include "app/shell/script/element_windows.h"

namespace cvd::shell {

// What the frame itself answers for a data window's hooks.
class ILmxFormWindowFrame {
 public:
  virtual ~ILmxFormWindowFrame() = default;
  // The project window and every other child disabled (enabled again).
  virtual void DisableOthers(window::TLmxDataWindow& modal) = 0;
  virtual void EnableOthers(window::TLmxDataWindow& modal) = 0;
  virtual void EditSettings() = 0;
  virtual void SetupPrinter() = 0;
  // Runs the job or report named so, bound to Table.
  virtual void RunElement(const std::string& name, data::TCvdTable* table) = 0;
  // The application's information, and the product's.
  virtual void ShowInfo() = 0;
  // The environment's own information box.
  virtual void ShowProductInfo() = 0;
  // A call to Number through the desktop's dialling program.
  virtual void Dial(const std::string& number) = 0;
  // The expression error display the frame's windows share; none: each
  // window shows the error as a message box.
  virtual window::IExpressionErrorDisplay* ExpressionErrors() { return nullptr; }
};

// The rights of a form's window: the table's (append 1, edit 2, delete 4,
// index 8), without append, edit and delete where the form does not grant
// them.
uint8_t FormWindowRights(uint16_t tableRights, uint16_t formRights);
// User mode: the form's name; design: its complete name + " [Entwurf]".
std::string FormWindowCaption(const TLmxProjectForm& form, bool design);

// The frame's hooks in Window.
void InstallDataWindowHooks(window::TLmxDataWindow& window, TLmxProjectLifecycle& life,
                            TLmxElementWindows& elements, ILmxFormWindowFrame& frame);

// The database tools of Window's table: import and export through the
// import/export wizard, statistics and usage in their windows, the
// structure in the table structure window.
void InstallDataWindowTools(window::TLmxDataWindow& window, ui::IPromptService& prompts);
// The blob information window behind the "&Info" of Window's picture
// controls (once its form is loaded).
void InstallPictureInfo(window::TLmxDataWindow& window);

// A data window of the form named Name (its complete name): embedded in
// Parent when Design, else a window of its own; null when the form's file
// is missing or the window failed (said captioned "Fehler"). A window
// outside design runs its opening procedure, unless RunOnOpen is false (a
// window shown as a dialog runs it when it is shown).
window::TLmxDataWindow* OpenFormWindow(const window::TDataWindowEnv& env, TLmxProjectLifecycle& life,
                                       TLmxElementWindows& elements, ILmxFormWindowFrame& frame, QWidget* parent,
                                       bool design, const std::string& name, bool runOnOpen = true);

}  // namespace cvd::shell
