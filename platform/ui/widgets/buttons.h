// An edit with a button inside its right edge (the ellipsis button that
// opens an editor), and a push button that Enter never presses: in a
// dialog Qt presses the focused button on Enter, where the platform sends
// Enter on to the dialog.
#pragma once

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <functional>

class QAction;

namespace cvd::ui {

class TButtonEdit : public QLineEdit {
 public:
  explicit TButtonEdit(QWidget* parent = nullptr);

  std::function<void()> OnButtonClick;
  void SetButtonVisible(bool visible);
  bool ButtonVisible() const;
  // The button's action (its icon and tool tip can be set there).
  QAction* Button() const { return button_; }

 protected:
  // Alt+Down presses the button, as on the platform.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QAction* button_;
};

class TNoEnterButton : public QPushButton {
 public:
  explicit TNoEnterButton(const QString& text, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // A dialog makes its buttons default buttons when they get the focus;
  // this one refuses every time.
  void focusInEvent(QFocusEvent* event) override;
};

}  // namespace cvd::ui
