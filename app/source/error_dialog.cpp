/*
 * Shows one error in read-only fields that the caller fills through independent setters before the
 * dialog is shown. The error code and the caption text share the window title, and line and column
 * share one label, so each of these setters stores its value and rebuilds the combined text. The
 * help button turns the stored code into a topic name and passes it to HelpRouter, leaving the
 * dialog open.
 */
#include "app/source/error_dialog.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cstdio>

namespace cvd::design {

// The sign is turned because the codes are negative, and the precision pads with zeros: -7 gives
// "ctxErr007", -42 gives "ctxErr042". A number of more than three digits is kept whole, and the
// buffer has room for any int.
std::string ErrorHelpTopic(int errorCode) {
  char topic[32];
  std::snprintf(topic, sizeof topic, "ctxErr%.3d", -errorCode);
  return topic;
}

TLmxCorvoPLErrorDialog::TLmxCorvoPLErrorDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("CorvoPL Fehler"));
  setObjectName(QStringLiteral("LmxCorvoPLErrorDialog"));
  resize(503, 279);

  auto* group = new QFrame(this);
  group->setObjectName(QStringLiteral("cxGroupBox1"));
  group->setFixedHeight(85);
  group->setAutoFillBackground(true);
  QPalette white = group->palette();
  white.setColor(QPalette::Window, Qt::white);
  // The memo paints its background with Base and the frame with Window, so both must be white for
  // the band to look like one surface.
  white.setColor(QPalette::Base, Qt::white);
  group->setPalette(white);
  ReasonMemo = new QPlainTextEdit(group);
  ReasonMemo->setObjectName(QStringLiteral("ReasonMemo"));
  ReasonMemo->setReadOnly(true);
  ReasonMemo->setFrameShape(QFrame::NoFrame);
  QFont bold(QStringLiteral("MS Sans Serif"));
  bold.setPixelSize(13);
  bold.setBold(true);
  ReasonMemo->setFont(bold);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->setContentsMargins(8, 6, 8, 6);
  groupLayout->addWidget(ReasonMemo);

  LineLabel = new QLabel(QStringLiteral("Zeile"), this);
  LineLabel->setObjectName(QStringLiteral("LineLabel"));
  ErrorLineEdit = new QLineEdit(this);
  ErrorLineEdit->setObjectName(QStringLiteral("ErrorLineEdit"));
  ErrorLineEdit->setReadOnly(true);
  QFont courier(QStringLiteral("Courier New"));
  courier.setPixelSize(13);
  ErrorLineEdit->setFont(courier);
  ModulLabel = new QLabel(QStringLiteral("Modul"), this);
  ModulLabel->setObjectName(QStringLiteral("ModulLabel"));
  ModulEdit = new QLineEdit(this);
  ModulEdit->setObjectName(QStringLiteral("ModulEdit"));
  ModulEdit->setReadOnly(true);
  ModulEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  PositionLabel = new QLabel(QStringLiteral("Position:"), this);
  PositionLabel->setObjectName(QStringLiteral("PositionLabel"));
  OKBtn = new QPushButton(QStringLiteral("Schließen"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  HelpButton = new QPushButton(QStringLiteral("Hilfe"), this);
  HelpButton->setObjectName(QStringLiteral("HelpButton"));
  // Keeps Enter on the close button even while the help button has the focus.
  HelpButton->setAutoDefault(false);

  auto* fields = new QGridLayout;
  fields->addWidget(LineLabel, 0, 0);
  fields->addWidget(ErrorLineEdit, 1, 0, 1, 2);
  fields->addWidget(ModulLabel, 2, 0);
  fields->addWidget(ModulEdit, 3, 0);
  fields->addWidget(PositionLabel, 3, 1);
  fields->setColumnStretch(0, 3);
  fields->setColumnStretch(1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(HelpButton);
  auto* layout = new QVBoxLayout(this);
  // No margin at the sides and the top, so the white band reaches the window's edges; the fields
  // below get their margins from the body layout.
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(group);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(10, 4, 10, 0);
  body->addLayout(fields);
  body->addStretch();
  body->addLayout(buttons);
  layout->addLayout(body);

  // Escape closes too (the button is the cancel button): QDialog's reject.
  connect(OKBtn, &QPushButton::clicked, this, [this] { done(1); });
  // Calls ShowHelp at the click, so HelpRouter and the error code may be set after construction.
  connect(HelpButton, &QPushButton::clicked, this, [this] { ShowHelp(); });
}

void TLmxCorvoPLErrorDialog::SetErrorCode(int code) {
  errorCode_ = code;
  UpdateCaption();
}

// Replaces the title given in the constructor; the number in brackets is added by UpdateCaption.
void TLmxCorvoPLErrorDialog::SetCaptionBase(const QString& text) {
  captionBase_ = text;
  UpdateCaption();
}

// Runs after either setter, so their order does not matter. With the text "Fehler" and code -12
// the title reads "Fehler [12]".
void TLmxCorvoPLErrorDialog::UpdateCaption() {
  setWindowTitle(captionBase_ + QStringLiteral(" [%1]").arg(-errorCode_));
}

void TLmxCorvoPLErrorDialog::SetLine(int line) {
  line_ = line;
  UpdatePosition();
}

void TLmxCorvoPLErrorDialog::SetColumn(int column) {
  column_ = column;
  UpdatePosition();
}

void TLmxCorvoPLErrorDialog::UpdatePosition() {
  PositionLabel->setText(QStringLiteral("Zeile %1, Spalte %2").arg(line_).arg(column_));
}

void TLmxCorvoPLErrorDialog::SetModuleName(const QString& text) { ModulEdit->setText(text); }
void TLmxCorvoPLErrorDialog::SetErrorLine(const QString& text) { ErrorLineEdit->setText(text); }
// Set as plain text, so characters that look like markup in a message appear as they are.
void TLmxCorvoPLErrorDialog::SetReason(const QString& text) { ReasonMemo->setPlainText(text); }

// An empty std::function throws when called, so without a router the button does nothing.
void TLmxCorvoPLErrorDialog::ShowHelp() {
  if (HelpRouter) HelpRouter(ErrorHelpTopic(errorCode_));
}

}  // namespace cvd::design
