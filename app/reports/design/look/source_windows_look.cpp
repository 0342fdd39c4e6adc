// Pictures of the source windows: the module window stopped at a
// breakpoint (the execution line over a second breakpoint, the status bar
// shown), the language error dialog as the frame fills it, and the small
// design dialogs (go to line, editor options, tab order, value aliases,
// grid).
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QStatusBar>

#include "app/reports/design/design_dialogs.h"
#include "app/reports/design/error_dialog.h"
#include "app/reports/design/module_form.h"
#include "app/reports/design/source_editor.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

using testing::QuietPromptService;

constexpr const char* kModule =
    "{ Kunden: Umsatz je Ort }\n"
    "procedure Umsatz(Ort: String): Float\n"
    "var\n"
    "  Summe: Float;\n"
    "begin\n"
    "  Summe := 0;\n"
    "  .. nur Kunden des Ortes\n"
    "  for Kunde in Kunden do\n"
    "    if Kunde.Ort = Ort then\n"
    "      Summe := Summe + Kunde.Umsatz;\n"
    "    end\n"
    "  next\n"
    "  ShowMessage(\"Umsatz von \" + Ort + ': ' + FloatToStr(Summe));\n"
    "  return Summe;\n"
    "endproc\n";

TLookScene ModuleWindow() {
  TLookScene scene;
  // The form keeps a reference to the prompt service, so the scene has to hold the service
  // alongside the window.
  auto& prompts = scene.Hold(std::make_unique<QuietPromptService>());
  auto form = std::make_unique<design::TLmxModuleForm>(prompts);
  form->setWindowTitle(QStringLiteral("Modul KUNDEN"));
  form->resize(620, 380);
  auto* editor = form->SourceEditor;
  // No scripting is attached to this form, so the service that adds a breakpoint is a stub
  // answering 0. A later SetScripting would replace Services as a whole, and the stub with it.
  editor->Services.AddBreakpoint = [](const std::string&, int32_t) { return int16_t{0}; };
  // The breakpoints and the execution line refer to lines of this text, so it is loaded before
  // they are set.
  editor->MemoEditor->setPlainText(QString::fromUtf8(kModule));
  editor->SourceEditorStatusBar->show();
  form->show();
  editor->ToggleBreakpoint(5);
  editor->ToggleBreakpoint(9);
  editor->SetExecutionLine(10);
  scene.Widget = std::move(form);
  return scene;
}

TLookScene ErrorDialog() {
  TLookScene scene;
  auto dialog = std::make_unique<design::TLmxCorvoPLErrorDialog>();
  dialog->SetErrorCode(-kErrUnknownIdentifier);
  dialog->SetCaptionBase(QStringLiteral("Übersetzungsfehler"));
  dialog->SetReason(QStringLiteral("Unbekannter Bezeichner \"Sume\""));
  dialog->SetErrorLine(QStringLiteral("      Summe := Sume + Kunde.Umsatz;"));
  dialog->SetModuleName(QStringLiteral("KUNDEN.mod"));
  dialog->SetLine(10);
  // Counted from one, column 16 is the S of Sume: six blanks, Summe in 7 to 11, a blank, := in 13
  // and 14, and one more blank.
  dialog->SetColumn(16);
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene GotoLine() {
  TLookScene scene;
  auto dialog = std::make_unique<design::TLmxGotoLineNoDialog>();
  dialog->LineNoEdit->setText(QStringLiteral("120"));
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene EditorOptions() {
  TLookScene scene;
  auto dialog = std::make_unique<design::TLmxSourceEditorOptionsDialog>();
  dialog->SetFontName(QStringLiteral("Liberation Mono"));
  dialog->SetFontSize(10);
  dialog->SetTabWidth(2);
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene TabOrder() {
  TLookScene scene;
  auto dialog = std::make_unique<design::TLmxTabOrderDialog>();
  dialog->lsbControls->addItems({"EditName", "EditOrt", "EditPlz", "CheckStammkunde"});
  // Rows count from zero, so this selects EditOrt, an entry with neighbours both above and below
  // it.
  dialog->lsbControls->setCurrentRow(1);
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene ValueAliases() {
  TLookScene scene;
  auto dialog = std::make_unique<design::TLmxEnumAliasDialog>();
  dialog->SetLines({"1=Herr", "2=Frau", "3=Divers"});
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene Grid() {
  TLookScene scene;
  auto dialog = std::make_unique<design::TLmxFormEditorGridDialog>();
  dialog->SetDisplayGrid(true);
  dialog->SetGridSize(8);
  scene.Widget = std::move(dialog);
  return scene;
}

}  // namespace

// Hands over the builder functions, not finished scenes. A new picture needs its function above
// and one more row here.
void AddLooks_source_windows_look(TLookBook& book) {
  book.Add("design_module_window_paused", ModuleWindow);
  book.Add("design_language_error", ErrorDialog);
  book.Add("design_goto_line", GotoLine);
  book.Add("design_editor_options", EditorOptions);
  book.Add("design_tab_order", TabOrder);
  book.Add("design_value_aliases", ValueAliases);
  book.Add("design_grid", Grid);
}

}  // namespace cvd::ui::look
