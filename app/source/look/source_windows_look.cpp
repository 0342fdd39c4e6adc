// Pictures of the source windows: the module window stopped at a
// breakpoint (the execution line over a second breakpoint, the status bar
// shown), the language error dialog as the frame fills it, and the small
// design dialogs (go to line, editor options, tab order, value aliases,
// grid).
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QStatusBar>

#include "app/model/form/lmx_format.h"
#include "app/source/color_font_dialogs.h"
#include "app/source/design_dialogs.h"
#include "app/source/error_dialog.h"
#include "app/source/job_form.h"
#include "app/source/module_form.h"
#include "app/source/source_editor.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

using testing::QuietPromptService;

// A raw "\n" ends each line, so the closing one adds an empty last line: 15 lines of text become
// 16 editor lines. ModuleWindow addresses these lines by number, so inserting or removing one
// shifts its breakpoints and its execution line.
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

// The scene holds the prompt service because the form takes it by reference and needs it as long
// as the window lives.
TLookScene ModuleWindow() {
  TLookScene scene;
  auto& prompts = scene.Hold(std::make_unique<QuietPromptService>());
  auto form = std::make_unique<design::TLmxModuleForm>(prompts);
  form->setWindowTitle(QStringLiteral("Modul KUNDEN"));
  form->resize(620, 380);
  auto* editor = form->SourceEditor;
  editor->Services.AddBreakpoint = [](const std::string&, int32_t) { return int16_t{0}; };
  editor->MemoEditor->setPlainText(QString::fromUtf8(kModule));
  editor->SourceEditorStatusBar->show();
  // Showing comes before the marks because SetExecutionLine decides about scrolling from the
  // number of visible lines, which depends on the laid-out size.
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
  // Rows count from 0, so the selected entry is "EditOrt".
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

constexpr const char* kJob =
    ".SERIENBRIEF\n"
    ".. Ein Serienbrief an jeden Kunden, eine Seite je Kunde.\n"
    "Beispiel GmbH \u00B7 Musterstra\u00DFe 1 \u00B7 12345 Musterstadt\n"
    "\n"
    "$Name\n"
    "$Ort\n"
    "\n"
    "Sehr geehrte Kundin, sehr geehrter Kunde,\n"
    "\n"
    "Ihr Umsatz bei uns betr\u00E4gt in diesem Jahr $(Umsatz:10:2) Euro.\n"
    "Daf\u00FCr danken wir Ihnen herzlich.\n";

TLookScene JobWindow() {
  TLookScene scene;
  auto& prompts = scene.Hold(std::make_unique<QuietPromptService>());
  auto form = std::make_unique<design::TLmxJobForm>(prompts);
  form->setWindowTitle(QStringLiteral("Job KUNDEN.Brief [Entwurf]"));
  form->resize(620, 320);
  form->Editor->MemoEditor->setPlainText(QString::fromUtf8(kJob));
  form->Editor->SourceEditorStatusBar->show();
  form->show();
  form->Editor->GotoPosition(10, 50);
  scene.Widget = std::move(form);
  return scene;
}

TLookScene ColorChoice() {
  TLookScene scene;
  auto& prompts = scene.Hold(std::make_unique<QuietPromptService>());
  auto dialog = std::make_unique<design::TLmxColorDialog>(prompts);
  dialog->SetColor(0x0080FF);
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene FontList() {
  TLookScene scene;
  struct TFormats {
    std::vector<std::unique_ptr<forms::TLmxFormat>> List;
  };
  // The formats are owned through unique_ptr and cannot be copied with their vector, so the dialog
  // is given the scene's own objects. The scene holds them so that they outlive this function.
  auto& formats = scene.Hold(std::make_unique<TFormats>());
  for (int i = 0; i < 12; ++i) {
    auto format = std::make_unique<forms::TLmxFormat>();
    format->Name = forms::FormatSlotName(i);
    formats.List.push_back(std::move(format));
  }
  auto dialog = std::make_unique<design::TLmxFontListDialog>();
  dialog->SetFormats(formats.List);
  dialog->SetItemIndex(2);
  scene.Widget = std::move(dialog);
  return scene;
}

}  // namespace

// The builders are handed over as functions and not called here, so registering creates no widget.
// A new picture needs its builder above and an entry with its own name here.
void AddLooks_source_windows_look(TLookBook& book) {
  book.Add("design_module_window_paused", ModuleWindow);
  book.Add("design_language_error", ErrorDialog);
  book.Add("design_goto_line", GotoLine);
  book.Add("design_editor_options", EditorOptions);
  book.Add("design_tab_order", TabOrder);
  book.Add("design_value_aliases", ValueAliases);
  book.Add("design_grid", Grid);
  book.Add("design_job_window", JobWindow);
  book.Add("design_color", ColorChoice);
  book.Add("design_font_list", FontList);
}

}  // namespace cvd::ui::look
