// The expression error display on the shared error dialog: every part of a
// report reaches the dialog, the texts converted from the forms' code page.
#include <gtest/gtest.h>

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

#include "app/forms/window/expression_error_display.h"
#include "app/dialogs/search_dialogs.h"

namespace cvd::window {
namespace {

TEST(ExpressionErrorDisplay, AReportFillsTheSharedDialog) {
  TLmxExpressionErrorDisplay display;
  int shown = 0;
  std::string helped;
  display.HelpRouter = [&](const std::string& topic) { helped = topic; };
  display.RunModal = [&](QDialog& dialog) {
    ++shown;
    auto& d = dynamic_cast<shell::TLmxCorvoExpressionErrorDialog&>(dialog);
    EXPECT_TRUE(d.windowTitle().startsWith(QStringLiteral("Fehler im Audruck"))) << d.windowTitle().toStdString();
    EXPECT_EQ(d.ElementEdit->text(), QStringLiteral("Formular.Gültigkeitsbedingung"));
    EXPECT_EQ(d.ReasonMemo->toPlainText(), QStringLiteral("Unbekannter Bezeichner."));
    EXPECT_EQ(d.ErrorLineEdit->text(), QStringLiteral("Ort <> Straße"));
    EXPECT_EQ(d.ModulEdit->text(), QStringLiteral("Ort <> Stra"));
    EXPECT_EQ(d.ErrorNumber(), 87);
    d.HelpClick();
    return int(QDialog::Accepted);
  };
  TExpressionErrorReport report;
  report.Title = "Fehler im Audruck";
  report.Element = "Formular.G\xFCltigkeitsbedingung";
  report.Reason = "Unbekannter Bezeichner.";
  report.Expression = u"Ort <> Straße";
  report.Behind = u"Ort <> Stra";
  report.ErrorNumber = 87;
  display.ShowExpressionError(report);
  display.ShowExpressionError(report);
  EXPECT_EQ(shown, 2);
  EXPECT_FALSE(helped.empty());
  // One dialog for every report.
  EXPECT_EQ(&display.Dialog(), &display.Dialog());
}

}  // namespace
}  // namespace cvd::window
