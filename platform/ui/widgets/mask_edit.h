// An edit field with the platform's edit mask: typing overwrites the input
// positions and skips the literals, Backspace and Delete blank positions,
// and any other change of the text (paste, SetEditText) is conformed to the
// mask by the validator. Qt's own inputMask is not used: its 0 and 9 mean
// the opposite (0 optional, 9 required) and it has no blank-preserving
// stored text without literals.
#pragma once

#include <QtGui/QValidator>
#include <QtWidgets/QLineEdit>

#include "platform/ui/widgets/mask_engine.h"

namespace cvd::ui {

// Keeps a line edit's text a consistent edit text of the engine's mask.
class TMaskValidator : public QValidator {
 public:
  TMaskValidator(const TMaskEngine* engine, QObject* parent) : QValidator(parent), engine_(engine) {}
  // Acceptable when complete, Intermediate while required positions are
  // blank (the text is conformed in place either way).
  State validate(QString& input, int& pos) const override;

 private:
  const TMaskEngine* engine_;
};

class TMaskEdit : public QLineEdit {
 public:
  explicit TMaskEdit(QWidget* parent = nullptr);

  // The mask text with its ";S;B" tail; empty: an ordinary edit.
  void SetEditMask(const QString& mask, TMaskLocale locale = {});
  QString EditMask() const { return mask_; }
  const TMaskEngine& Engine() const { return engine_; }

  // The stored text (with or without literals, as the mask says).
  QString Text() const;
  void SetText(const QString& value);
  // The text as shown, blanks included.
  QString EditText() const { return QLineEdit::text(); }
  bool IsComplete() const { return engine_.IsComplete(ToBytes(EditText())); }

  // A text as the engine's Windows-1252 bytes (a character that has none
  // becomes '?'), and back.
  static std::string ToBytes(const QString& text);
  static QString FromBytes(const std::string& bytes);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Show(const TMaskEditState& state);

  QString mask_;
  TMaskEngine engine_;
  TMaskValidator validator_;
};

}  // namespace cvd::ui
