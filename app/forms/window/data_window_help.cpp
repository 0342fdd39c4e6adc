// TLmxDataWindow's help commands: the application's help, which the frame
// routes to its help pages.
#include "app/forms/window/data_window.h"
#include "platform/ui/core/application.h"

namespace cvd::window {

void TLmxDataWindow::ApplicationHelp(ui::TApplication::THelpCommand command) {
  ui::TApplication* application = ui::TApplication::Instance();
  if (application == nullptr || !application->HelpCommand(command)) ShowNotAvailable();
}

}  // namespace cvd::window
