// The language error dialog offscreen: its title with the positive error
// number, the position text whichever is set first, and the help topic
// handed to the help router.
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "app/source/error_dialog.h"

namespace cvd::design {
namespace {

TEST(CorvoPLErrorDialog, CaptionPositionAndHelpTopic) {
  TLmxCorvoPLErrorDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("CorvoPL Fehler"));
  EXPECT_EQ(dialog.PositionLabel->text(), QStringLiteral("Position:"));
  EXPECT_EQ(dialog.ErrorCode(), 0);
  std::vector<std::string> topics;
  dialog.HelpRouter = [&](const std::string& topic) { topics.push_back(topic); };

  dialog.SetErrorCode(-7);
  dialog.SetCaptionBase(QStringLiteral("Fehler"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Fehler [7]"));
  dialog.SetColumn(5);
  dialog.SetLine(12);
  EXPECT_EQ(dialog.PositionLabel->text(), QStringLiteral("Zeile 12, Spalte 5"));
  dialog.SetModuleName(QStringLiteral("KUNDEN.mod"));
  dialog.SetErrorLine(QStringLiteral("  let x = "));
  dialog.SetReason(QStringLiteral("Ausdruck erwartet"));
  EXPECT_EQ(dialog.ModulEdit->text(), QStringLiteral("KUNDEN.mod"));
  EXPECT_EQ(dialog.ErrorLineEdit->text(), QStringLiteral("  let x = "));
  EXPECT_EQ(dialog.ReasonMemo->toPlainText(), QStringLiteral("Ausdruck erwartet"));
  EXPECT_TRUE(dialog.ReasonMemo->isReadOnly());

  dialog.show();
  dialog.HelpButton->click();
  EXPECT_EQ(topics, std::vector<std::string>{"ctxErr007"});
  // A later code rebuilds the title on the same base.
  dialog.SetErrorCode(-123);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Fehler [123]"));
  EXPECT_EQ(ErrorHelpTopic(-123), "ctxErr123");
  EXPECT_EQ(ErrorHelpTopic(-1234), "ctxErr1234");

  dialog.OKBtn->click();
  EXPECT_EQ(dialog.result(), 1);
  EXPECT_FALSE(dialog.isVisible());
}

TEST(CorvoPLErrorDialog, WithoutRouterHelpDoesNothing) {
  TLmxCorvoPLErrorDialog dialog;
  dialog.SetErrorCode(-3);
  dialog.ShowHelp();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral(" [3]"));
}

}  // namespace
}  // namespace cvd::design
