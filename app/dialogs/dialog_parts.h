// Small pieces the dialogs are built from: named buttons, labels and a
// right-aligned row of buttons.
#pragma once

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <initializer_list>

#include "app/dialogs/dialog_text.h"

namespace cvd::shell {

inline QPushButton* NamedButton(const char* name, const char* caption) {
  auto* button = new QPushButton(FromAnsi(caption));
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

inline QLabel* NamedLabel(const char* name, const char* caption) {
  auto* label = new QLabel(FromAnsi(caption));
  if (name) label->setObjectName(QString::fromLatin1(name));
  return label;
}

inline QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (QPushButton* button : buttons) row->addWidget(button);
  return row;
}

}  // namespace cvd::shell
