// The information dialog of the frame's about command: the application's
// title and a web link that the desktop opens.
#pragma once

#include <QtWidgets/QDialog>

#include "platform/ui/core/shell.h"

class QLabel;

namespace cvd::shell {

class TLmxInfoDlg : public QDialog {
 public:
  // Where the link leads.
  static constexpr const char* kLinkAddress = "https://www.halvorn.de/corvodb";

  explicit TLmxInfoDlg(ui::IShell& shell, QWidget* parent = nullptr);

  // The application's title, as the caller sets it.
  void SetTitle(const QString& title);
  // Opens the link's caption through the shell, as a click does.
  void OpenLink();

 private:
  ui::IShell& shell_;
  QLabel* title_;
  QLabel* link_;
};

}  // namespace cvd::shell
