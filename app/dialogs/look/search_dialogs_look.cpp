// Pictures of the small dialogs and of the search and formula dialogs,
// filled as a user meets them. Dialogs that fill their lists when shown are
// shown first and filled by hand afterwards, so that no database is needed.
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "app/dialogs/search_dialogs.h"
#include "app/dialogs/small_dialogs.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

using namespace cvd::shell;
using testing::QuietPromptService;

// Builds a scene for a dialog that needs no constructor arguments. T has to be named at the call,
// because it cannot be deduced from a lambda passed as std::function.
template <class T>
TLookScene Plain(const std::function<void(T&)>& fill) {
  TLookScene scene;
  auto dialog = std::make_unique<T>();
  // Runs while the dialog still has its own type, before the scene takes it over as its widget.
  fill(*dialog);
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene Input() {
  return Plain<TLmxInputDialog>([](TLmxInputDialog& d) {
    d.setWindowTitle(QStringLiteral("Neue Tabelle anlegen"));
    d.LabelInput->setText(QStringLiteral("Namen f\u00FCr Tabelle festlegen"));
    d.EditInput->setText(QStringLiteral("Rechnungen"));
  });
}

TLookScene LinkedTables() {
  return Plain<TLmxLinkedTableDialog>([](TLmxLinkedTableDialog& d) {
    d.show();
    d.TableListBox->addItems({QString::fromUtf8("auftraege (über AUFTRAEGE.KUNDE)"), QStringLiteral("ARTIKEL"),
                              QString::fromUtf8("kunden (über KUNDEN.Werber)")});
    // Selected after the lines are added, since row 0 does not exist before that.
    d.TableListBox->setCurrentRow(0);
  });
}

TLookScene Macros() {
  return Plain<TLmxProcedureDialog>([](TLmxProcedureDialog& d) {
    d.show();
    d.ProcedureListBox->addItems({"Anzeigen", "Drucken", "Zaehlen"});
    d.ProcedureListBox->setCurrentRow(0);
  });
}

// A module window's run in design mode offers "Debuggen" too.
TLookScene MacrosWithDebug() {
  return Plain<TLmxProcedureDialog>([](TLmxProcedureDialog& d) {
    // The button is enabled and made visible before show(), so that it is there when the window
    // opens. On a child of a hidden window setVisible(true) only takes effect once that window is
    // shown.
    d.DebugButton->setEnabled(true);
    d.DebugButton->setVisible(true);
    d.show();
    d.ProcedureListBox->addItems({"Fernaufruf", "Probe", "Selbsttest"});
    // Row 1 is "Probe", so the picture shows a selection other than the first line.
    d.ProcedureListBox->setCurrentRow(1);
  });
}

// The question for a protected table, its answer typed.
TLookScene TablePassword() {
  return Plain<TLmxPasswordInputDialog>([](TLmxPasswordInputDialog& d) {
    d.show();
    // The text and both answers are set after show(), so nothing the dialog does on opening can
    // replace them.
    d.CommentLabel->setText(
        QString::fromUtf8("Die Tabelle GEHEIM ist geschützt. Bitte geben Sie Passwort und Schlüssel ein."));
    d.PasswordEdit->setText(QStringLiteral("geheim"));
    d.KeyEdit->setText(QStringLiteral("4711"));
  });
}

// Only a label is set, so the scene does not need to show the dialog first.
TLookScene YesNoAll() {
  return Plain<TLmxYesNoAllDialog>([](TLmxYesNoAllDialog& d) {
    d.InfoLabel->setText(QString::fromUtf8("Tabelle 'KUNDEN' ist schreibgeschützt - Schreibschutz jetzt entfernen?"));
  });
}

TLookScene StringEditor() {
  return Plain<TLmxStringEditorDialog>([](TLmxStringEditorDialog& d) {
    // The text carries CR LF line ends and makes three lines in the editor.
    d.SetText(QString::fromUtf8("Sehr geehrte Damen und Herren,\r\nanbei die Unterlagen.\r\nMit freundlichen Grüßen"));
  });
}

TLookScene ChooseFolder() {
  return Plain<TLmxChooseFolderDialog>([](TLmxChooseFolderDialog& d) { d.SetPath(QStringLiteral("/usr/share")); });
}

// Gives the same two conditions in both pictures; direct only decides which page is in front.
TLookScene Condition(bool direct) {
  TLookScene scene;
  auto& prompts = scene.Hold(std::make_unique<QuietPromptService>());
  auto dialog = std::make_unique<TLmxByConditionDialog>(prompts);
  for (QComboBox* combo : dialog->FieldComboBox) {
    combo->addItems({"Nr", "Name", "Ort", "Umsatz"});
    // A combo box that gets its first items selects item 0 by itself. Resetting it to -1 keeps the
    // unused lines blank.
    combo->setCurrentIndex(-1);
  }
  dialog->FieldComboBox[0]->setCurrentIndex(1);
  dialog->CompareOperatorComboBox[0]->setCurrentIndex(5);
  // Set as edit text, because the value is typed freely and is not one of the list's items. The
  // quotes belong to the value.
  dialog->ValueComboBox[0]->setEditText(QStringLiteral("'Maier'"));
  dialog->JunctionOperatorComboBox[0]->setCurrentIndex(0);
  dialog->FieldComboBox[1]->setCurrentIndex(2);
  dialog->CompareOperatorComboBox[1]->setCurrentIndex(2);
  dialog->ValueComboBox[1]->setEditText(QStringLiteral("'B*'"));
  if (direct) {
    // The lines filled above stay as they are behind this second page.
    dialog->PageControl->setCurrentIndex(1);
    dialog->UseSearchConditionCheckBox->setChecked(true);
  }
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene Fulltext() {
  return Plain<TLmxFulltextSearchDialog>([](TLmxFulltextSearchDialog& d) {
    d.KeywordTablesComboBox->addItems({"Stichworte", "Orte"});
    // Only the first two keyword edits are filled; the scene leaves the rest as the dialog creates
    // them.
    d.KeyWordEdit[0]->setText(QStringLiteral("Rhein"));
    d.KeyWordEdit[1]->setText(QStringLiteral("Bonn"));
  });
}

TLookScene Expression() {
  TLookScene scene;
  auto& prompts = scene.Hold(std::make_unique<QuietPromptService>());
  auto dialog = std::make_unique<TLmxExpressionDialog>(prompts);
  // The formula is set before show(), the lists only after it. That way the entries added by hand
  // are the last ones to go in.
  dialog->SetFormula(QStringLiteral("Upper(Name) + ' ' + Ort"));
  dialog->show();
  dialog->ComboBoxTables->addItems({"kunden", "auftraege"});
  dialog->ComboBoxTables->setCurrentIndex(0);
  // Filled after the table has been chosen, so that anything the change of table does to this list
  // has already happened.
  dialog->ListBoxFields->addItems({"Nr", "Name", "Ort", "Umsatz"});
  dialog->ListBoxFields->setCurrentRow(1);
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene SearchReplace() {
  TLookScene scene;
  auto& prompts = scene.Hold(std::make_unique<QuietPromptService>());
  // This dialog is only a helper for the one in the picture, which takes it by reference, so the
  // scene holds it. The prompts are held first because the helper is built on them.
  auto& assistant = scene.Hold(std::make_unique<TLmxExpressionDialog>(prompts));
  auto dialog = std::make_unique<TLmxSearchReplaceDialog>(assistant);
  dialog->ComboBoxFieldNames->addItems({"Name", "Ort"});
  dialog->ComboBoxFieldNames->setCurrentIndex(1);
  // The value carries its own quotes, as it is an expression and not plain text; the second entry
  // of the list below shows the same assignment to Ort.
  dialog->EditExpression->setText(QStringLiteral("'Bonn'"));
  dialog->ListBoxExpressionList->addItems({"Name := Upper(Name)", "Ort := 'Bonn'"});
  dialog->MemoCondition->setPlainText(QStringLiteral("$Ort = 'Beuel' "));
  scene.Widget = std::move(dialog);
  return scene;
}

TLookScene ExpressionError() {
  return Plain<TLmxCorvoExpressionErrorDialog>([](TLmxCorvoExpressionErrorDialog& d) {
    d.SetTitle(QStringLiteral("Fehler im Ausdruck"));
    // Passes the engine's named constant, so the dialog gets the same number as the engine uses.
    d.SetErrorNumber(cvd::kApiBadExpression);
    d.SetReason(QStringLiteral("Unbekannter Feldname"));
    d.ElementEdit->setText(QStringLiteral("Kunden.Formular.Umsatz"));
    d.SetExpressionText(QStringLiteral("$Umsatz * $Rabat"));
    // This is the start of the expression up to the name that is not known: "$Umsatz * $Rabat" is
    // cut right before "Rabat". Both texts have to be changed together.
    d.SetBehindText(QStringLiteral("$Umsatz * $"));
  });
}

TLookScene Index() {
  return Plain<TLmxIndexDialog>([](TLmxIndexDialog& d) {
    d.ListBoxIndexes->addItems({"<Satznummer>", "Nach Name", "Nach Ort"});
    // Row 1 is "Nach Name"; row 0 is the entry for the record number.
    d.ListBoxIndexes->setCurrentRow(1);
  });
}

}  // namespace

// An empty generic lambda leaves the dialog as its constructor made it. The pictures for the
// element and the table password use the same dialog class, once untouched and once filled.
// Condition is wrapped in lambdas to pass its flag.
void AddLooks_search_dialogs_look(TLookBook& book) {
  book.Add("dialogs_input", Input);
  book.Add("dialogs_linked_tables", LinkedTables);
  book.Add("dialogs_picture_option", [] { return Plain<TLmxPictureOptionDialog>([](auto&) {}); });
  book.Add("dialogs_macros", Macros);
  book.Add("dialogs_macros_debug", MacrosWithDebug);
  book.Add("dialogs_table_password", TablePassword);
  book.Add("dialogs_yes_no_all", YesNoAll);
  book.Add("dialogs_element_password", [] { return Plain<TLmxPasswordInputDialog>([](auto&) {}); });
  book.Add("dialogs_admin_password", [] { return Plain<TLmxAdministratorPasswordDialog>([](auto&) {}); });
  book.Add("dialogs_string_editor", StringEditor);
  book.Add("dialogs_choose_folder", ChooseFolder);
  book.Add("dialogs_condition_lines", [] { return Condition(false); });
  book.Add("dialogs_condition_direct", [] { return Condition(true); });
  book.Add("dialogs_fulltext", Fulltext);
  book.Add("dialogs_expression", Expression);
  book.Add("dialogs_search_replace", SearchReplace);
  book.Add("dialogs_expression_error", ExpressionError);
  book.Add("dialogs_index", Index);
}

}  // namespace cvd::ui::look
