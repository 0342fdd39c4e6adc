/*
 * Lets the user lay out report pages and edit the properties of whatever is selected. The form
 * owns the report, the designer widget and the actions; the designer wraps the selected views in
 * adapters, and the form gives these to the inspector as one combined source. Building the
 * selection anew frees the old adapters, so SelectionChanged has to follow and replace the source
 * that points at them. Dialogs start from the first selected object and write back only when
 * accepted. Text kept in the report is ANSI and is converted on its way to and from Qt.
 */
#include "app/reports/designer/report_designer.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QTextCursor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <iterator>

#include "data/components/table.h"
#include "modules/scripting/scripting.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"
#include "platform/os/user_registry.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/design/inspector_grid.h"

namespace cvd::reports {

using namespace cvd::report;

namespace {

// Q and A are the two directions of one conversion: ANSI bytes of the report or the tables below
// to a QString, and back. Text that skips them shows wrong umlauts.
QString Q(std::string_view ansi) { return QString::fromStdString(os::AnsiToUtf8(ansi)); }
std::string A(const QString& text) { return os::Utf8ToAnsi(text.toStdString()); }

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because an umlaut in ANSI can be a negative char, and
  // std::toupper is undefined for such values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The captions are ANSI bytes, unlike the QStringLiteral texts further down. A literal is split
// after an escape where the next letter is a hex digit: in "R\xFC" "ckg" the c would otherwise be
// read as part of the escape. The row order is also the order of actions_, which Action relies on.
constexpr std::array<TReportDesignerAction, 37> kActions = {{
    {"ActToolsDBFieldsPalette", "Liste der &Datenfelder anzeigen", "Pallette mit Datenfeldern ein/ausblenden"},
    {"ActEditUndo", "R\xFC" "ckg\xE4ngig", "\xC4nderung zur\xFC" "cknehmen", "Ctrl+Z"},
    {"ActEditCut", "Ausschneiden", "Element Ausschneiden", "Ctrl+X"},
    {"ActEditCopy", "Kopieren", "Element kopieren", "Ctrl+C"},
    {"ActEditPaste", "Einf\xFCgen", "aus der Zwischenablage einf\xFCgen", "Ctrl+V"},
    {"ActEditDelete", "L\xF6schen", "Element l\xF6schen", "Del"},
    {"ActEditSelectAll", "Alles ausw\xE4hlen", "Alles ausw\xE4hlen", "Ctrl+A"},
    {"ActEditDeselectAll", "Deselektieren", "", "Esc"},
    {"ActEditAddPage", "Neue Seite", "Seite hinzuf\xFCgen"},
    {"ActEditDeletePage", "Seite l\xF6schen", "Die ausgew\xE4hlte Seite l\xF6schen"},
    {"ActAlignLeft", "An der &linken Seite", "Ausgew\xE4hlte Elemente an der linken Seite ausrichten"},
    {"ActAlignTop", "An der &Oberkante", "Ausgew\xE4hlte Elemente an der oberen Kante ausrichten"},
    {"ActAlignRight", "An der &rechten Seite", "Ausgew\xE4hlte Elemente an der rechten Seite ausrichten"},
    {"ActAlignBottom", "An der &Unterkante", "Ausgew\xE4hlte Elemente an der unteren Kante ausrichten"},
    {"ActAlignHorizontal", "Horizontal ausrichten", "Ausgew\xE4hlte Elemente horizontal ausrichten"},
    {"ActAlignVertical", "Vertikal ausrichten", "Ausgew\xE4hlte Elemente vertikal ausrichten"},
    {"ActAlignHorizontalCenter", "Horizontal zentrieren", "Ausgew\xE4hlte Elemente horizontal zentrieren"},
    {"ActAlignVerticalCenter", "Vertikal zentrieren", "Ausgew\xE4hlte Elemente vertikal zentrieren"},
    {"ActSizeWidthMax", "&Breitestes Feld", "Breitestes Feld"},
    {"ActSizeWidthMin", "&Schmalstes Feld", "Schmalstes Feld"},
    {"ActSizeHeigthMax", "&H\xF6" "chstes Feld", "H\xF6" "chstes Feld"},
    {"ActSizeHeigthMin", "&Niedrigstes Feld", "Niedrigstes Feld"},
    {"ActPageProperties", "Seiten-Eigenschaften...", "Seiten-Eigenschaften \xE4ndern"},
    {"ActReportOptions", "&Bericht-Eigenschaften...", "Bericht-Eigenschaften"},
    {"ActPreview", "&Vorschau", "Bericht in die Vorschau ausgeben", "F9"},
    {"ActPrint", "&Drucken...", "", "Shift+F9"},
    {"ActDebug", "D&ebuggen", ""},
    {"ActEditorOptions", "Editor-Einstellungen...", ""},
    {"ActStandardPalette", "Standard Komponenten", ""},
    {"ActMoveLeft", "", "", "Ctrl+Left"},
    {"ActMoveUp", "", "", "Ctrl+Up"},
    {"ActMoveRight", "", "", "Ctrl+Right"},
    {"ActMoveDown", "", "", "Ctrl+Down"},
    {"ActNarrowElement", "", "", "Shift+Left"},
    {"ActBringLowElement", "", "", "Shift+Up"},
    {"ActBroadenElement", "", "", "Shift+Right"},
    {"ActHeightenElement", "", "", "Shift+Down"},
}};

// The inspector's view of the whole selection: the properties every
// adapter shows, the first adapter's answers, a value stored in each.
class TfrSelectionSource : public ui::IInspectorSource {
 public:
  // Holds plain pointers to adapters owned by the designer, so the source must be dropped or
  // replaced when the selection is rebuilt. Apart from Properties, the readers go to the first
  // object without a test, so the list must not be empty.
  explicit TfrSelectionSource(std::vector<TfrInspectable*> objects) : objects_(std::move(objects)) {}
  QStringList Properties() const override {
    QStringList list;
    if (objects_.empty()) return list;
    // Keeps the order of the first object and drops a name as soon as one object lacks it, so a
    // memo and a band selected together show only what both have.
    for (const QString& name : First().Properties()) {
      bool everywhere = true;
      for (TfrInspectable* o : objects_)
        if (!ui::TInspectableSource(*o).Properties().contains(name)) everywhere = false;
      if (everywhere) list << name;
    }
    return list;
  }
  QString Caption(const QString& p) const override { return First().Caption(p); }
  // Shows a value only if the whole selection agrees: two objects at 40 and 40 give 40, while 40
  // and 250 give an empty text.
  QString Value(const QString& p) const override {
    const QString v = First().Value(p);
    for (TfrInspectable* o : objects_)
      if (ui::TInspectableSource(*o).Value(p) != v) return {};
    return v;
  }
  ui::TButtonType ButtonType(const QString& p) const override { return First().ButtonType(p); }
  QStringList ValuesList(const QString& p) const override { return First().ValuesList(p); }
  bool ReadOnly(const QString& p) const override { return First().ReadOnly(p); }
  bool ExternalEditorEnabled(const QString& p) const override { return First().ExternalEditorEnabled(p); }
  // Only the first object's editor is called, which opens one dialog instead of one per object.
  // The designer's handlers behind it then apply the result to the other selected objects where
  // that is intended.
  bool CallEditor(const QString& p, bool& enableDefault) override { return First().CallEditor(p, enableDefault); }
  // Stops at the first refusal and returns it. Objects before that one keep the new value and
  // those after it keep the old: if the second of three refuses, only the first has changed.
  ui::TInspectorSetResult SetValue(const QString& p, const QString& v) override {
    for (TfrInspectable* o : objects_) {
      ui::TInspectorSetResult r = ui::TInspectableSource(*o).SetValue(p, v);
      if (!r.Accepted()) return r;
    }
    return ui::TInspectorSetResult::Ok();
  }

 private:
  ui::TInspectableSource First() const { return ui::TInspectableSource(*objects_.front()); }
  std::vector<TfrInspectable*> objects_;
};

}  // namespace

std::span<const TReportDesignerAction> ReportDesignerActions() { return kActions; }

// Writes the values without looking at what is stored, so each call puts the settings back to
// these defaults.
void WriteReportDesignerDefaults(os::TUserRegistry& registry) {
  const std::string key = std::string(kReportDesignerKey) + "\\Form\\ThvReportDesigner";
  registry.WriteBool(key, "GrayButtons", false);
  registry.WriteBool(key, "EditAfterInsert", false);
  registry.WriteInteger(key, "PagePosition", 3);
  registry.WriteBool(key, "BandTitles", true);
  registry.WriteBool(key, "LocalizedPropNames", false);
  registry.WriteBool(key, "DisableUndo", false);
}

// Two fixed rows come first, then one per index with its name and fields. The caption is what the
// report stores as its sort order. A table with two indexes gives four rows; a null list gives
// just the fixed two.
std::vector<TSortOrderEntry> SortOrderEntries(const db::TIndexDefs* indexes) {
  std::vector<TSortOrderEntry> entries = {{"", "Vorhandene Sortierung verwenden"},
                                          {"Markierung", "Nur markierte Datens\xE4tze"}};
  if (indexes != nullptr)
    for (int i = 0; i < indexes->Count(); ++i) entries.push_back({indexes->Items(i).Name, indexes->Items(i).Fields});
  return entries;
}

// Compares without regard to case after converting both sides from ANSI, so umlauts match too. For
// example, "markierung" answers 1. The answer is -1 if the stored order names an index the table
// does not have.
int SortOrderIndex(const std::vector<TSortOrderEntry>& entries, const std::string& sortOrder) {
  const QString wanted = Q(sortOrder);
  for (size_t i = 0; i < entries.size(); ++i)
    if (Q(entries[i].Caption).compare(wanted, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

// ----- dialogs -------------------------------------------------------------------------

TLmxReportExpressionDialog::TLmxReportExpressionDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Ausdruck"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Hier können Text und/oder Ausgabeformate eingeben werden."), this));
  layout->addWidget(new QLabel(QStringLiteral("Ausgabeformate müssen in eckigen Klammern geschrieben werden."), this));
  Memo = new QPlainTextEdit(this);
  layout->addWidget(Memo, 1);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
  // The help role neither accepts nor rejects, so the dialog stays open while the assistant works
  // on its text. The button stays disabled until SetAssistant hands over a function.
  AssistantButton = buttons->addButton(QStringLiteral("Assistent"), QDialogButtonBox::HelpRole);
  AssistantButton->setEnabled(false);
  connect(AssistantButton, &QPushButton::clicked, this, [this] { RunAssistant(); });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(420, 260);
}

void TLmxReportExpressionDialog::SetExpression(const std::string& text) { Memo->setPlainText(Q(text)); }

// With bracketed set, formulas stand in square brackets inside free text; without it the whole
// text is one bare expression. An empty function disables the button again.
void TLmxReportExpressionDialog::SetAssistant(TReportAssistant assistant, bool bracketed) {
  assistant_ = std::move(assistant);
  bracketed_ = bracketed;
  AssistantButton->setEnabled(static_cast<bool>(assistant_));
}

// Passes the selected text to the assistant and puts the answer in its place, or at the caret if
// nothing is selected. With bracketed set, a selected [KUNDEN."Ort"] reaches the assistant as
// KUNDEN."Ort", and the answer gets its brackets back. If the assistant gives no answer, the text
// is left untouched.
void TLmxReportExpressionDialog::RunAssistant() {
  if (!assistant_) return;
  QTextCursor cursor = Memo->textCursor();
  // Qt separates the lines of a selection with the paragraph separator character, not with a
  // newline, so it is replaced before the assistant sees the text.
  QString selected = cursor.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  if (bracketed_ && selected.startsWith(QLatin1Char('[')) && selected.endsWith(QLatin1Char(']')))
    selected = selected.mid(1, selected.size() - 2);
  const std::optional<QString> formula = assistant_(selected);
  if (!formula) return;
  const QString text = formula->trimmed();
  cursor.insertText(bracketed_ ? QLatin1Char('[') + text + QLatin1Char(']') : text);
  Memo->setTextCursor(cursor);
  Memo->setFocus();
}

std::string TLmxReportExpressionDialog::GetExpression() const {
  QString text = Memo->toPlainText();
  // The editor answers with single newlines, while the report gets line ends of two characters:
  // "a\nb" is stored as "a\r\nb".
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return A(text);
}

TLmxReportOptionsDialog::TLmxReportOptionsDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Bericht-Eigenschaften"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Selektion"), this));
  Memo = new QPlainTextEdit(this);
  layout->addWidget(Memo);
  layout->addWidget(new QLabel(QStringLiteral("Sortierung"), this));
  SortOrderList = new QTreeWidget(this);
  // The first column holds the caption that ReportOptions stores, the second only explains it.
  SortOrderList->setColumnCount(2);
  SortOrderList->setRootIsDecorated(false);
  SortOrderList->setHeaderHidden(true);
  layout->addWidget(SortOrderList, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(420, 360);
}

TLmxEditorOptionsDialog::TLmxEditorOptionsDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Berichteditor-Einstellungen"));
  auto* layout = new QVBoxLayout(this);
  // Radio buttons exclude each other within one parent. The two group boxes therefore keep the
  // choice of grid and the choice of unit independent of each other.
  auto* grid = new QGroupBox(QStringLiteral("Raster"), this);
  auto* g = new QVBoxLayout(grid);
  Grid4 = new QRadioButton(QStringLiteral("4 Pixel"), grid);
  Grid8 = new QRadioButton(QStringLiteral("8 Pixel"), grid);
  Grid18 = new QRadioButton(QStringLiteral("18 Pixel (5mm)"), grid);
  ShowGrid = new QCheckBox(QStringLiteral("Raster anzeigen"), grid);
  SnapToGrid = new QCheckBox(QStringLiteral("An Rasterpunkten einrasten"), grid);
  for (QWidget* w : std::initializer_list<QWidget*>{Grid4, Grid8, Grid18, ShowGrid, SnapToGrid}) g->addWidget(w);
  layout->addWidget(grid);
  auto* units = new QGroupBox(QStringLiteral("Einheit"), this);
  auto* u = new QVBoxLayout(units);
  UnitPixels = new QRadioButton(QStringLiteral("Pixel"), units);
  UnitMillimetres = new QRadioButton(QStringLiteral("Millimeter"), units);
  UnitInches = new QRadioButton(QStringLiteral("Inches"), units);
  for (QWidget* w : std::initializer_list<QWidget*>{UnitPixels, UnitMillimetres, UnitInches}) u->addWidget(w);
  layout->addWidget(units);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

TfrFormatDialog::TfrFormatDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Format"));
  auto* layout = new QFormLayout(this);
  Kind = new QComboBox(this);
  // The position in this list is the number stored in a memo's Format, so the order of the entries
  // must stay as it is.
  Kind->addItems({QStringLiteral("Text"), QStringLiteral("Zahl"), QStringLiteral("Datum"), QStringLiteral("Zeit"),
                  QStringLiteral("Logisch")});
  FormatText = new QLineEdit(this);
  layout->addRow(QStringLiteral("Kategorie"), Kind);
  layout->addRow(QStringLiteral("Format"), FormatText);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addRow(buttons);
}

// ----- the designer ---------------------------------------------------------------------

ThvReportDesigner::ThvReportDesigner(QWidget* parent) : TfrDesignerForm(parent) {}

ThvReportDesigner::~ThvReportDesigner() = default;

// With RunModal set, the dialog goes to that function instead of its own event loop. The form uses
// this to send the designer's dialogs through its own Modal.
bool ThvReportDesigner::Modal(QDialog& dialog) {
  return RunModal ? RunModal(dialog) : dialog.exec() == QDialog::Accepted;
}

// Puts the designer's own handlers in front of those the surface already has and keeps the earlier
// ones to call on. It may run only once: a second call would save these lambdas as the earlier
// handlers, and each would then call itself without end.
void ThvReportDesigner::HookPageEvents() {
  savedMouseDown_ = Surface().OnMouseDown;
  savedMouseUp_ = Surface().OnMouseUp;
  savedDrop_ = Surface().OnDrop;
  Surface().OnMouseDown = [this](ui::TDesignMouse& m) { PageMouseDown(m); };
  Surface().OnMouseUp = [this](ui::TDesignMouse& m) { PageMouseUp(m); };
  Surface().OnDrop = [this](const ui::TDesignDrop& d) { PageDragDrop(d); };
  OnObjectInserted = [this](TfrView&) { Inserted = true; };
}

void ThvReportDesigner::PageMouseDown(ui::TDesignMouse& mouse) {
  // Takes the focus for the designer on each press, also on one that is not passed on. Only a left
  // click without Ctrl reaches the saved handler.
  setFocus();
  if (mouse.Button == Qt::LeftButton && !(mouse.Modifiers & Qt::ControlModifier) && savedMouseDown_)
    savedMouseDown_(mouse);
}

// The saved handler finishes the gesture first, because it can change what is selected or insert
// an object; only then are the adapters built from the result.
void ThvReportDesigner::PageMouseUp(ui::TDesignMouse& mouse) {
  if (savedMouseUp_) savedMouseUp_(mouse);
  RebuildSelection();
  if (Inserted) {
    // The flag is cleared before the dialog opens, so a later mouse release does not ask for the
    // text a second time.
    Inserted = false;
    // A new memo asks for its text at once.
    if (selection_.size() == 1 && dynamic_cast<TfrMemoViewAsInspectable*>(selection_.front().get()) != nullptr) {
      bool changed = false;
      EditDataField(*selection_.front(), changed);
    }
  }
  if (OnSelectionChanged) OnSelectionChanged();
}

void ThvReportDesigner::PageDragDrop(const ui::TDesignDrop& drop) {
  std::string& text = DataFieldsPalette()->FieldText;
  // The palette's text is changed in place through the reference, so the saved drop handler finds
  // it without quotes: KUNDEN."Ort" becomes KUNDEN.Ort.
  std::erase(text, '"');
  if (savedDrop_) savedDrop_(drop);
  RebuildSelection();
  if (OnSelectionChanged) OnSelectionChanged();
}

// Replaces the adapters by new ones for the views now selected and connects their editors to this
// designer. Pointers to the earlier adapters are invalid from the first line on. Without a page
// the selection stays empty.
void ThvReportDesigner::RebuildSelection() {
  selection_.clear();
  TfrPage* page = Page();
  if (page == nullptr) return;
  const std::vector<TfrView*> selected = SelectedObjects();
  // Walks the page from its last object to its first, whatever order the user clicked in. The
  // selected view that comes last on the page thus becomes the first adapter, whose values the
  // inspector and the dialogs start from.
  for (auto it = page->Objects.rbegin(); it != page->Objects.rend(); ++it) {
    TfrView* view = it->get();
    if (std::find(selected.begin(), selected.end(), view) == selected.end()) continue;
    std::unique_ptr<TfrViewAsInspectable> adapter = CreateViewAdapter(*this, *view, Unit);
    // A view for which no adapter can be made is passed over and does not appear in the inspector.
    if (adapter == nullptr) continue;
    adapter->OnEditDataField = [this](TfrInspectable& s, bool& c) { EditDataField(s, c); };
    adapter->OnEditFillColor = [this](TfrInspectable& s, bool& c) { EditFillColor(s, c); };
    adapter->OnEditFrameColor = [this](TfrInspectable& s, bool& c) { EditFrameColor(s, c); };
    if (auto* memo = dynamic_cast<TfrMemoViewAsInspectable*>(adapter.get()))
      memo->OnEditDisplayFormat = [this](TfrInspectable& s, bool& c) { EditDisplayFormat(s, c); };
    if (auto* picture = dynamic_cast<TfrPictureViewAsInspectable*>(adapter.get()))
      picture->OnLoadPicture = [this](TfrInspectable& s, bool& c) { LoadPicture(s, c); };
    if (auto* band = dynamic_cast<TfrBandViewAsInspectable*>(adapter.get())) {
      band->OnEditGroupCondition = [this](TfrInspectable& s, bool& c) { EditGroupCondition(s, c); };
      // While the field palette is open, it follows the selected band to that band's data set. The
      // fixed-string match ignores case, and a name that is not listed leaves the palette as it
      // is.
      if (DataFieldsPaletteShown()) {
        const int i = DataFieldsPalette()->DataSets->findText(Q(band->Published().Get("DataSet")), Qt::MatchFixedString);
        if (i >= 0) DataFieldsPalette()->DataSets->setCurrentIndex(i);
      }
    }
    selection_.push_back(std::move(adapter));
  }
  // With no view selected, the page itself becomes the object of the inspector. The command for
  // the page properties depends on this: it merely clears the selection and rebuilds.
  if (selection_.empty()) selection_.push_back(std::make_unique<TfrPageAsInspectable>(*this, *page, Unit));
}

std::vector<TfrViewAsInspectable*> ThvReportDesigner::SelectedViews() const { return SelectedOf<TfrViewAsInspectable>(); }

template <class T>
std::vector<T*> ThvReportDesigner::SelectedOf() const {
  // Picks the adapters of one kind and keeps their order. An editor for memos can therefore be
  // used on a mixed selection, and an empty answer means there is nothing to edit.
  std::vector<T*> list;
  for (const auto& adapter : selection_)
    if (auto* a = dynamic_cast<T*>(adapter.get())) list.push_back(a);
  return list;
}

// Answers no value when the dialog is cancelled, which callers must tell apart from an accepted
// empty text. The assistant is offered only with a report at hand, because it needs the report's
// module and primary data set.
std::optional<std::string> ThvReportDesigner::AskExpression(const std::string& text, bool bracketed) {
  TLmxReportExpressionDialog dialog(this);
  dialog.SetExpression(text);
  if (ExpressionAssistant && Report != nullptr)
    dialog.SetAssistant(
        [this](const QString& selected) {
          return ExpressionAssistant(Report->Module(), Report->PrimaryDataSet(), selected);
        },
        bracketed);
  if (!Modal(dialog)) return std::nullopt;
  return dialog.GetExpression();
}

// The adapter that asked is ignored: the dialog starts with the text of the first selected view,
// and the accepted text goes into all selected views. changed is set only after that, so a
// cancelled dialog reports no change.
void ThvReportDesigner::EditDataField(TfrInspectable&, bool& changed) {
  const auto views = SelectedViews();
  if (views.empty()) return;
  const auto text = AskExpression(views.front()->GetDataField(), true);
  if (!text) return;
  for (TfrViewAsInspectable* v : views) v->SetDataField(*text);
  changed = true;
}

void ThvReportDesigner::EditGroupCondition(TfrInspectable&, bool& changed) {
  const auto bands = SelectedOf<TfrBandViewAsInspectable>();
  if (bands.empty()) return;
  // A group condition is a bare expression, so the assistant's answer is inserted without
  // brackets, unlike in a data field.
  const auto text = AskExpression(bands.front()->Band().GroupCondition, false);
  if (!text) return;
  for (TfrBandViewAsInspectable* b : bands) b->Published().Set("GroupCondition", *text);
  changed = true;
}

void ThvReportDesigner::EditFillColor(TfrInspectable&, bool& changed) {
  const auto views = SelectedViews();
  if (views.empty() || Prompts == nullptr) return;
  // The custom colours start empty on each call and are not kept afterwards.
  std::array<uint32_t, 16> custom{};
  const auto color = Prompts->ChooseColor(views.front()->View().FillColor, custom);
  if (!color) return;
  for (TfrViewAsInspectable* v : views) v->SetFillColor(*color);
  changed = true;
}

void ThvReportDesigner::EditFrameColor(TfrInspectable&, bool& changed) {
  const auto views = SelectedViews();
  if (views.empty() || Prompts == nullptr) return;
  std::array<uint32_t, 16> custom{};
  const auto color = Prompts->ChooseColor(views.front()->View().FrameColor, custom);
  if (!color) return;
  for (TfrViewAsInspectable* v : views) v->SetFrameColor(*color);
  changed = true;
}

void ThvReportDesigner::EditDisplayFormat(TfrInspectable&, bool& changed) {
  const auto memos = SelectedOf<TfrMemoViewAsInspectable>();
  if (memos.empty()) return;
  TfrFormatDialog dialog(this);
  // A stored number outside the list is brought to the nearest entry: with five kinds, 7 selects
  // entry 4 and -1 selects entry 0.
  dialog.Kind->setCurrentIndex(std::clamp(memos.front()->Memo().Format, 0, dialog.Kind->count() - 1));
  dialog.FormatText->setText(Q(memos.front()->Memo().FormatStr));
  if (!Modal(dialog)) return;
  const std::string text = A(dialog.FormatText->text());
  for (TfrMemoViewAsInspectable* m : memos) {
    m->Memo().Format = dialog.Kind->currentIndex();
    m->Memo().FormatStr = text;
  }
  // The two fields are written directly into the memos, so the modified mark and the repaint have
  // to be asked for here.
  ReportModified();
  changed = true;
}

// Loads one file into the first selected picture only. The file is read completely before
// SaveUndo, so a cancelled dialog or a file that cannot be opened leaves neither a change nor an
// undo step.
void ThvReportDesigner::LoadPicture(TfrInspectable&, bool& changed) {
  const auto pictures = SelectedOf<TfrPictureViewAsInspectable>();
  if (pictures.empty() || Prompts == nullptr) return;
  ui::TFileDialogSpec request;
  request.Filter = QStringLiteral("All (*.gif;*.bmp;*.wmf;*.jpg;*.jpeg)|*.gif;*.bmp;*.wmf;*.jpg;*.jpeg");
  const QStringList files = Prompts->OpenFiles(request, false);
  if (files.isEmpty()) return;
  std::ifstream in(files.front().toStdString(), std::ios::binary);
  if (!in) return;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  SaveUndo();
  TfrPictureView& view = pictures.front()->Picture();
  view.Picture = cvd::image::TPicture::FromBytes(std::move(bytes));
  // The kind follows from the file name, not from the content: "LOGO.JPG" gives pkJpeg, and any
  // ending other than .jpg or .jpeg gives pkBitmap.
  view.PictureKind = files.front().endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive) ||
                             files.front().endsWith(QStringLiteral(".jpeg"), Qt::CaseInsensitive)
                         ? pkJpeg
                         : pkBitmap;
  ReportModified();
  changed = true;
}

void ThvReportDesigner::AlignLeft() {
  const auto views = SelectedViews();
  if (views.empty()) return;
  // The first loop finds the leftmost edge before anything moves. Left edges of 40, 250 and 460
  // all become 40, while the widths stay.
  int left = INT_MAX;
  for (auto* v : views) left = std::min(left, v->Left());
  for (auto* v : views) v->SetLeft(left);
  RepaintPage();
}

void ThvReportDesigner::AlignTop() {
  const auto views = SelectedViews();
  if (views.empty()) return;
  int top = INT_MAX;
  for (auto* v : views) top = std::min(top, v->Top());
  for (auto* v : views) v->SetTop(top);
  RepaintPage();
}

void ThvReportDesigner::AlignRight() {
  const auto views = SelectedViews();
  if (views.empty()) return;
  int right = INT_MIN;
  // The right edge is left plus width, and each view is moved so that its own width ends there.
  // With 40 + 200 and 460 + 120 the edge is 580, so the first view moves to 380 and the second
  // stays at 460.
  for (auto* v : views) right = std::max(right, v->Left() + v->Width());
  for (auto* v : views) v->SetLeft(right - v->Width());
  RepaintPage();
}

void ThvReportDesigner::AlignBottom() {
  const auto views = SelectedViews();
  if (views.empty()) return;
  int bottom = INT_MIN;
  // Works like AlignRight on the vertical axis: a view with top 100 and height 20 next to one
  // ending at 161 is moved to top 141.
  for (auto* v : views) bottom = std::max(bottom, v->Top() + v->Height());
  for (auto* v : views) v->SetTop(bottom - v->Height());
  RepaintPage();
}

void ThvReportDesigner::SizeWidthMax() {
  const auto views = SelectedViews();
  if (views.empty()) return;
  // Starts from the smallest int so that the first view sets the measure. Only the width is
  // written, not the position: widths of 200 and 120 both become 200.
  int w = INT_MIN;
  for (auto* v : views) w = std::max(w, v->Width());
  for (auto* v : views) v->SetWidth(w);
  RepaintPage();
}

void ThvReportDesigner::SizeWidthMin() {
  const auto views = SelectedViews();
  if (views.empty()) return;
  int w = INT_MAX;
  for (auto* v : views) w = std::min(w, v->Width());
  for (auto* v : views) v->SetWidth(w);
  RepaintPage();
}

void ThvReportDesigner::SizeHeightMax() {
  const auto views = SelectedViews();
  if (views.empty()) return;
  int h = INT_MIN;
  for (auto* v : views) h = std::max(h, v->Height());
  for (auto* v : views) v->SetHeight(h);
  RepaintPage();
}

void ThvReportDesigner::SizeHeightMin() {
  const auto views = SelectedViews();
  if (views.empty()) return;
  // Starts from the largest int, the counterpart of the maximum above: heights of 18 and 30 both
  // become 18.
  int h = INT_MAX;
  for (auto* v : views) h = std::min(h, v->Height());
  for (auto* v : views) v->SetHeight(h);
  RepaintPage();
}

// Changes each selected view by the same amounts. A zero leaves the setter uncalled, so a pure
// move does not touch the sizes. Width and height stop at 1: a width of 5 changed by -8 becomes 1,
// not -3. Positions have no such limit here.
void ThvReportDesigner::MoveAndSize(int dx, int dy, int dw, int dh) {
  for (auto* v : SelectedViews()) {
    if (dx != 0) v->SetLeft(v->Left() + dx);
    if (dy != 0) v->SetTop(v->Top() + dy);
    if (dw != 0) v->SetWidth(std::max(1, v->Width() + dw));
    if (dh != 0) v->SetHeight(std::max(1, v->Height() + dh));
  }
  RepaintPage();
}

void ThvReportDesigner::ReportModified() {
  SetModified(true);
  RepaintPage();
}

// The names are in upper case, so code that looks for a table by its stored name has to compare
// without case. Null entries of the table list are skipped.
std::vector<std::string> ThvReportDesigner::DataSetNames() const {
  std::vector<std::string> names;
  if (Report != nullptr)
    for (data::TCvdTable* table : Report->Tables)
      if (table != nullptr) names.push_back(Upper(table->GetBaseTableName()));
  return names;
}

// ----- the window -------------------------------------------------------------------------

TLmxReportForm::TLmxReportForm(ui::IPromptService& prompts, QWidget* owner)
    : app::TLmxStandardForm(owner), prompts_(prompts) {
  WindowKind = static_cast<int32_t>(app::TWindowKind::Report);
  DesignView = true;
  // Owner keeps the report alive and frReport only points at it, as do HvReport and later the
  // designer.
  frReport = &Owner.Own(std::make_unique<TfrReport>(&Owner));
  HvReport = std::make_unique<ThvReport>();
  HvReport->SetReport(frReport);
  HvReport->OnMessage = [this](const std::string& text, const std::string& caption) {
    prompts_.MessageBox(Q(text), Q(caption), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  designer_ = std::make_unique<ThvReportDesigner>(this);
  Designer = designer_.get();
  Designer->Report = HvReport.get();
  Designer->Prompts = &prompts_;
  // Dialogs opened by the designer take the form's way, so a RunModal set on the form covers both.
  Designer->RunModal = [this](QDialog& d) { return Modal(d); };
  // The extra object kinds are entered before the bar is rebuilt, so that it can show a button for
  // them.
  Designer->AddIns = {{"TfrRichView", gtMemo, QString()},
                      {"TLmxPictureView", gtPicture, QStringLiteral("Bild")},
                      {"TfrShapeView", gtMemo, QString()}};
  Designer->RebuildObjectBar();
  layout->addWidget(Designer);
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->hide();
  // The actions come first, because the menus and the tool bar look them up by name.
  BuildActions();
  BuildMenus();
  Designer->SetReport(frReport);
  // Showing the empty report is not an edit, so the mark is cleared; otherwise an untouched window
  // could ask to be saved.
  Designer->SetModified(false);
  Designer->HookPageEvents();
  Designer->OnSelectionChanged = [this] { SelectionChanged(); };
  Designer->OnObjectModified = [this] { ObjectModified(); };
  Designer->DataFieldsPalette()->setWindowTitle(QStringLiteral("Datenfelder"));
  // Lists the fields of the table chosen in the palette. The list is cleared first, so a name
  // without a table leaves it empty.
  Designer->DataFieldsPalette()->OnDataSetChanged = [this](const QString& name) {
    QListWidget* fields = Designer->DataFieldsPalette()->Fields;
    fields->clear();
    if (data::TCvdTable* table = HvReport->FindTable(A(name)))
      for (int i = 0; i < table->Fields().Count(); ++i) fields->addItem(Q(table->Fields()[i].FieldName));
  };
  Designer->ObjectBar()->setWindowTitle(QStringLiteral("Standard"));
  RemoveObjectButtons();
  Designer->RebuildSelection();
  OnCloseQuery = [this](bool& canClose) { canClose = FormCloseQuery(); };
  // Closed, the window no longer shows its objects in the inspector, also
  // not until it is freed.
  OnClose = [this](app::TCloseAction&) {
    // The inspector is shared, so it is cleared only if it still shows this window's source. With
    // inspector_ null afterwards, SelectionChanged and ObjectModified do nothing.
    if (inspector_ != nullptr && inspector_->Source() == source_.get()) inspector_->SetSource(nullptr);
    inspector_ = nullptr;
  };
}

TLmxReportForm::~TLmxReportForm() {
  // The inspector may show the project's objects again by now.
  if (inspector_ != nullptr && inspector_->Source() == source_.get()) inspector_->SetSource(nullptr);
  // The designer points at the report held by HvReport, so it has to go first. Left to Qt it would
  // live until the base class deletes its children, which is after the members are gone.
  designer_.reset();
  Designer = nullptr;
  HvReport.reset();
}

bool TLmxReportForm::Modal(QDialog& dialog) {
  return RunModal ? RunModal(dialog) : dialog.exec() == QDialog::Accepted;
}

// An action is found by its row's position, so this works only after BuildActions has filled
// actions_ in table order.
ui::TUiAction* TLmxReportForm::Action(std::string_view name) const {
  for (size_t i = 0; i < kActions.size(); ++i)
    if (kActions[i].Name == name) return actions_[i].get();
  return nullptr;
}

void TLmxReportForm::BuildActions() {
  for (const TReportDesignerAction& row : kActions) {
    auto action = std::make_unique<ui::TUiAction>();
    action->QtAction()->setObjectName(Q(row.Name));
    action->SetCaption(Q(row.Caption));
    action->SetHint(Q(row.Hint));
    if (!row.ShortCut.empty()) action->SetShortCuts({QKeySequence(Q(row.ShortCut))});
    // Keys such as Ctrl+C or Del are thereby limited to the focus being in this window or its
    // children, so they do not collide with the same keys elsewhere. The action has to belong to
    // the form for this, which addAction does.
    action->QtAction()->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(action->QtAction());
    ActionList.Add(action.get());
    actions_.push_back(std::move(action));
  }
  // Connects a named row to its work. The name must exist in kActions, because the action found is
  // used without a test.
  auto on = [this](std::string_view name, std::function<void()> run) {
    Action(name)->OnExecute = [run = std::move(run)](ui::TUiAction&) { run(); };
  };
  ThvReportDesigner* d = Designer;
  // Both steps belong together: the first replaces the adapters, and the second gives the
  // inspector a source built on the new ones.
  auto rebuild = [this] {
    Designer->RebuildSelection();
    SelectionChanged();
  };
  on("ActEditCut", [this] { EditCommand("Cut"); });
  on("ActEditCopy", [this] { EditCommand("Copy"); });
  on("ActEditPaste", [this] { EditCommand("Paste"); });
  on("ActEditDelete", [this] { EditCommand("Delete"); });
  on("ActEditUndo", [d, rebuild] {
    d->Undo();
    rebuild();
  });
  on("ActEditSelectAll", [d, rebuild] {
    d->SelectAll();
    rebuild();
  });
  on("ActEditDeselectAll", [d, rebuild] {
    d->DeselectAll();
    rebuild();
  });
  on("ActEditAddPage", [d, rebuild] {
    d->AddPage();
    rebuild();
  });
  on("ActEditDeletePage", [d, rebuild] {
    d->DeletePage();
    rebuild();
  });
  on("ActAlignLeft", [d] { d->AlignLeft(); });
  on("ActAlignTop", [d] { d->AlignTop(); });
  on("ActAlignRight", [d] { d->AlignRight(); });
  on("ActAlignBottom", [d] { d->AlignBottom(); });
  on("ActAlignHorizontal", [d] { d->Align2Click(); });
  on("ActAlignVertical", [d] { d->Align7Click(); });
  on("ActAlignHorizontalCenter", [d] { d->Align3Click(); });
  on("ActAlignVerticalCenter", [d] { d->Align8Click(); });
  on("ActSizeWidthMax", [d] { d->SizeWidthMax(); });
  on("ActSizeWidthMin", [d] { d->SizeWidthMin(); });
  on("ActSizeHeigthMax", [d] { d->SizeHeightMax(); });
  on("ActSizeHeigthMin", [d] { d->SizeHeightMin(); });
  on("ActPageProperties", [d, rebuild] {
    d->DeselectAll();
    rebuild();
  });
  on("ActReportOptions", [this] { ReportOptions(); });
  on("ActPreview", [this] { RunReport(true, false); });
  on("ActPrint", [this] { RunReport(false, false); });
  on("ActDebug", [this] { RunReport(true, true); });
  on("ActEditorOptions", [this] { EditorOptions(); });
  on("ActToolsDBFieldsPalette", [this] { ToggleDataFieldsPalette(); });
  // The check mark is read from the palette each time, so it also stays right if the palette was
  // closed by other means.
  Action("ActToolsDBFieldsPalette")->OnUpdate = [this](ui::TUiAction& a) {
    a.SetChecked(Designer->DataFieldsPaletteShown());
  };
  // The order counts: the first four rows move with Ctrl, the last four resize with Shift, as the
  // i < 4 test below decides. ActBringLowElement, for example, is row 5 and becomes Shift with the
  // up key, which makes the selection lower by one step.
  const std::pair<const char*, int> keys[] = {
      {"ActMoveLeft", Qt::Key_Left},       {"ActMoveUp", Qt::Key_Up},
      {"ActMoveRight", Qt::Key_Right},     {"ActMoveDown", Qt::Key_Down},
      {"ActNarrowElement", Qt::Key_Left},  {"ActBringLowElement", Qt::Key_Up},
      {"ActBroadenElement", Qt::Key_Right}, {"ActHeightenElement", Qt::Key_Down}};
  for (size_t i = 0; i < std::size(keys); ++i) {
    const Qt::KeyboardModifiers mods = i < 4 ? Qt::ControlModifier : Qt::ShiftModifier;
    const int key = keys[i].second;
    on(keys[i].first, [this, key, mods] { MoveOrSizeSelection(key, mods); });
  }
}

void TLmxReportForm::BuildMenus() {
  // Menu entries take their caption from the action. The names listed below must be known ones,
  // because a null action would be dereferenced here.
  auto item = [this](std::string_view name) {
    if (name == "-") return ui::TMenuItem{QStringLiteral("-"), 0, 0, nullptr, {}};
    ui::TUiAction* a = Action(name);
    return ui::TMenuItem{a->Caption(), 0, 0, a, {}};
  };
  // The group places a top menu in the frame's bar; submenus inside a menu leave it at 0.
  auto sub = [&](const QString& caption, std::initializer_list<std::string_view> names, int group = 0) {
    ui::TMenuItem menu{caption, 0, group, nullptr, {}};
    for (std::string_view n : names) menu.Items.push_back(item(n));
    return menu;
  };
  // Merged into the frame's bar: after "&Datei" (0), around the frame's
  // "&Debug" (2) and before "&Fenster" (8).
  MainMenu.Items.push_back(sub(QStringLiteral("&Bearbeiten"),
                               {"ActEditUndo", "-", "ActEditCut", "ActEditCopy", "ActEditPaste", "ActEditDelete", "-",
                                "ActEditSelectAll", "-", "ActEditAddPage", "ActEditDeletePage"},
                               1));
  ui::TMenuItem report = sub(QStringLiteral("&Bericht"), {"ActPreview", "ActPrint", "-"}, 3);
  report.Items.push_back(sub(QStringLiteral("&Ausrichten"),
                             {"ActAlignLeft", "ActAlignTop", "ActAlignRight", "ActAlignBottom", "-",
                              "ActAlignHorizontal", "ActAlignVertical", "-", "ActAlignHorizontalCenter",
                              "ActAlignVerticalCenter"}));
  report.Items.push_back(sub(QStringLiteral("&Grösse anpassen"),
                             {"ActSizeWidthMax", "ActSizeWidthMin", "ActSizeHeigthMax", "ActSizeHeigthMin"}));
  for (std::string_view n : {"-", "ActPageProperties", "ActReportOptions", "-", "ActToolsDBFieldsPalette",
                             "ActEditorOptions"})
    report.Items.push_back(item(n));
  MainMenu.Items.push_back(std::move(report));
  for (std::string_view n : {"ActEditCut", "ActEditCopy", "ActEditPaste", "-", "ActAlignLeft", "ActAlignTop",
                             "ActAlignRight", "ActAlignBottom", "ActAlignHorizontal", "ActAlignVertical",
                             "ActAlignHorizontalCenter", "ActAlignVerticalCenter", "-", "ActSizeWidthMax",
                             "ActSizeWidthMin", "ActSizeHeigthMax", "ActSizeHeigthMin", "-", "ActPreview"}) {
    if (n == "-")
      ToolBar->addSeparator();
    else
      ToolBar->addAction(Action(n)->EntryAction());
  }
}

void TLmxReportForm::RemoveObjectButtons() {
  Designer->RemoveObjectButton(12);
  Designer->RemoveObjectButton(1);
  const std::pair<int, const char*> hints[] = {{4, "Linie einf\xFCgen"},
                                               {3, "Subreport einf\xFCgen"},
                                               {10, "Formatiertes Memo einf\xFCgen"},
                                               {0, "Feld einf\xFCgen"},
                                               {2, "Band einf\xFCgen"}};
  // The hints go by the number stored in each button, not by its place in the bar, so they stay
  // right after buttons have been removed.
  for (QAction* action : Designer->ObjectBar()->actions())
    for (const auto& [tag, hint] : hints)
      if (action->data().toInt() == tag) action->setToolTip(Q(hint));
}

void TLmxReportForm::CreateDataSets(const std::vector<db::TComponent*>& list) { HvReport->CreateDataSets(list); }

void TLmxReportForm::SetPrimaryTable(const std::string& name) { HvReport->SetPrimaryTable(name); }

void TLmxReportForm::LoadReport(const std::string& fileName) {
  HvReport->LoadFromFile(fileName);
  // The loaded report is shown anew, and the mark is cleared since it now equals the file.
  // Rebuilding the selection replaces adapters that belong to the report as it was before loading.
  Designer->SetReport(frReport);
  Designer->SetModified(false);
  Designer->RebuildSelection();
  SelectionChanged();
}

void TLmxReportForm::SaveReport() {
  HvReport->SaveToFile(frReport->FileName);
  // RunReport reads this mark after saving to decide whether it may go on.
  Designer->SetModified(false);
}

void TLmxReportForm::EditCommand(std::string_view name) {
  // If the caret is in an edit line of the inspector, the command is meant for its text. Without
  // this test, Delete would remove the selected report object while a property is being typed.
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  if (editor != nullptr && inspector_ != nullptr && inspector_->isAncestorOf(editor)) {
    if (name == "Cut")
      editor->cut();
    else if (name == "Copy")
      editor->copy();
    else if (name == "Paste")
      editor->paste();
    else
      editor->del();  // the selected text, or the character at the caret
    return;
  }
  ThvReportDesigner* d = Designer;
  if (name == "Cut" || name == "Delete") {
    name == "Cut" ? d->Cut() : d->Delete();
    ObjectModified();
    d->RebuildSelection();
  } else if (name == "Paste") {
    d->Paste();
    d->RebuildSelection();
    SelectionChanged();
  } else {
    d->Copy();
  }
}

// Needs the data sets and the primary table to be in place, as it reads both from the report. It
// makes a module, gives it the cursors and hands it to the report last, when it is complete.
void TLmxReportForm::SetScripting(scripting::TCvdMelloScripting* scripting) {
  auto& module = Owner.Own(std::make_unique<scripting::TCvdMelloModule>(&Owner));
  module.Scripting = scripting;
  data::TCvdTable* primary = HvReport->PrimaryDataSet();
  module.PrimaryTable = primary;
  module.PrimaryTableName = HvReport->PrimaryTableName;
  module.ClearCursorHandles();
  if (primary != nullptr) {
    // The primary table is opened if needed, and its cursor is added ahead of the others. The
    // remaining tables take part only if they are already open, and the primary is left out there
    // so that it is not added twice.
    if (!primary->Active()) primary->Open();
    module.AddCursorHandle(primary->CursorHandle);
  }
  for (data::TCvdTable* table : HvReport->Tables)
    if (table != nullptr && table != primary && table->Active()) module.AddCursorHandle(table->CursorHandle);
  HvReport->SetModule(&module);
}

void TLmxReportForm::SetInspector(ui::TInspectorGrid* inspector) {
  inspector_ = inspector;
  SelectionChanged();
}

void TLmxReportForm::SelectionChanged() {
  if (inspector_ == nullptr) return;
  std::vector<TfrInspectable*> objects;
  for (const auto& adapter : Designer->Selection()) objects.push_back(adapter.get());
  // The inspector lets go of the old source before source_ is assigned, which frees it. An empty
  // selection leaves the inspector without a source, because TfrSelectionSource needs at least one
  // object.
  inspector_->SetSource(nullptr);
  source_ = objects.empty() ? nullptr : std::make_unique<TfrSelectionSource>(objects);
  inspector_->SetSource(source_.get());
}

void TLmxReportForm::ObjectModified() {
  // The same objects are still selected and only their values differ, so reading them again is
  // enough and the source stays.
  if (inspector_ != nullptr) inspector_->Refresh();
}

QWidget* TLmxReportForm::GetToolBar() const { return ToolBar; }

bool TLmxReportForm::IsModified() const { return Designer->GetModified(); }

bool TLmxReportForm::UsesDataSet(const db::TDataSet* dataSet) const { return HvReport->UsesDataSet(dataSet); }

void TLmxReportForm::Save() { SaveReport(); }

void TLmxReportForm::StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const {
  app::TLmxStandardForm::StoreConfiguration(config, openFlag);
  config.DesignFlag = 1;
}

void TLmxReportForm::ReportOptions() {
  TLmxReportOptionsDialog dialog(this);
  dialog.Memo->setPlainText(Q(HvReport->Selection));
  data::TCvdTable* primary = HvReport->PrimaryDataSet();
  // Without a primary table there are no indexes to offer, and the list has only its two fixed
  // rows.
  const std::vector<TSortOrderEntry> entries = SortOrderEntries(primary != nullptr ? &primary->IndexDefs() : nullptr);
  for (const TSortOrderEntry& e : entries)
    dialog.SortOrderList->addTopLevelItem(new QTreeWidgetItem({Q(e.Caption), Q(e.Detail)}));
  const int selected = SortOrderIndex(entries, HvReport->SortOrder);
  // A stored order that is no longer in the list selects nothing here.
  if (selected >= 0) dialog.SortOrderList->setCurrentItem(dialog.SortOrderList->topLevelItem(selected));
  if (!Modal(dialog)) return;
  HvReport->Selection = A(dialog.Memo->toPlainText());
  QTreeWidgetItem* current = dialog.SortOrderList->currentItem();
  // Stores the caption of the chosen row, the same text SortOrderIndex searches for next time.
  // With no row chosen the order is cleared.
  HvReport->SortOrder = current != nullptr ? A(current->text(0)) : std::string();
  Designer->SetModified(true);
}

void TLmxReportForm::EditorOptions() {
  TLmxEditorOptionsDialog dialog(this);
  // A grid size other than 8 or 18 shows as the 4 button, so accepting the dialog then sets it to
  // 4: a grid of 10 becomes 4.
  const int grid = Designer->GridSize();
  (grid == 8 ? dialog.Grid8 : grid == 18 ? dialog.Grid18 : dialog.Grid4)->setChecked(true);
  dialog.ShowGrid->setChecked(Designer->ShowGrid());
  dialog.SnapToGrid->setChecked(Designer->GridAlign());
  (Designer->Unit == kUnitMillimetres ? dialog.UnitMillimetres
   : Designer->Unit == kUnitInches    ? dialog.UnitInches
                                      : dialog.UnitPixels)
      ->setChecked(true);
  if (!Modal(dialog)) return;
  Designer->SetGridSize(dialog.Grid8->isChecked() ? 8 : dialog.Grid18->isChecked() ? 18 : 4);
  Designer->SetShowGrid(dialog.ShowGrid->isChecked());
  Designer->SetGridAlign(dialog.SnapToGrid->isChecked());
  Designer->Unit = dialog.UnitMillimetres->isChecked() ? kUnitMillimetres
                   : dialog.UnitInches->isChecked()    ? kUnitInches
                                                       : kUnitReport;
  // Adapters keep the unit they were created with, so they are built again for the inspector to
  // show values in the new one.
  Designer->RebuildSelection();
  SelectionChanged();
}

// A changed report must be saved first. Saving clears the mark, so the second test stops the run
// exactly when the user declined. The answer true means that the request was passed on, or that no
// handler is set; it says nothing about the result of the run.
bool TLmxReportForm::RunReport(bool preview, bool debug) {
  if (Designer->GetModified()) {
    const ui::TModalResult answer = prompts_.MessageBox(
        QStringLiteral("Der Bericht wurde geändert und muss vor dem Ausführen gespeichert werden. Fortfahren?"),
        QStringLiteral("Bestätigen"), ui::TMessageButtons::YesNo, ui::TMessageIcon::Question);
    if (answer == ui::TModalResult::Yes) SaveReport();
  }
  if (Designer->GetModified()) return false;
  if (OnRunReport) OnRunReport(*this, preview, debug);
  return true;
}

void TLmxReportForm::ToggleDataFieldsPalette() {
  const bool show = !Designer->DataFieldsPaletteShown();
  // The palette is filled on each opening, so it shows the tables the report has now.
  // UpdateActions afterwards brings the check mark of the menu entry up to date.
  if (show) FillDataFieldsPalette();
  Designer->ShowDataFieldsPalette(show);
  UpdateActions();
}

void TLmxReportForm::FillDataFieldsPalette() {
  TfrDataFieldsPalette* palette = Designer->DataFieldsPalette();
  palette->setWindowTitle(QStringLiteral("Datenfelder"));
  palette->DataSets->clear();
  for (const std::string& name : Designer->DataSetNames()) palette->DataSets->addItem(Q(name));
  // The list holds upper-case names, and the fixed-string match ignores case, so a primary table
  // stored as Kunden finds KUNDEN. If it is missing, the choice stays as it is.
  const int i = palette->DataSets->findText(Q(HvReport->PrimaryTableName), Qt::MatchFixedString);
  if (i >= 0) palette->DataSets->setCurrentIndex(i);
}

bool TLmxReportForm::MoveOrSizeSelection(int key, Qt::KeyboardModifiers modifiers) {
  // With snapping on, one key press covers a whole grid step, otherwise 1. At a grid of 8,
  // Ctrl+Left moves by -8 and Shift+Right widens by 8.
  const int step = Designer->GridAlign() ? Designer->GridSize() : 1;
  int dx = 0, dy = 0;
  switch (key) {
    case Qt::Key_Left:
      dx = -step;
      break;
    case Qt::Key_Right:
      dx = step;
      break;
    case Qt::Key_Up:
      dy = -step;
      break;
    case Qt::Key_Down:
      dy = step;
      break;
    default:
      return false;
  }
  // Ctrl is tested first, so Ctrl and Shift together move. An arrow key without either is refused,
  // which lets the caller treat it as an ordinary key.
  if (modifiers & Qt::ControlModifier)
    Designer->MoveAndSize(dx, dy, 0, 0);
  else if (modifiers & Qt::ShiftModifier)
    Designer->MoveAndSize(0, 0, dx, dy);
  else
    return false;
  ObjectModified();
  return true;
}

// Answers whether the window may close. Saving and declining both clear the modified mark and
// allow it; any other answer keeps the window open with its changes.
bool TLmxReportForm::FormCloseQuery() {
  if (!Designer->GetModified()) return true;
  const ui::TModalResult answer = prompts_.MessageBox(
      QStringLiteral("Änderungen an %1 speichern?").arg(ElementName), QStringLiteral("Bestätigen"),
      ui::TMessageButtons::YesNoCancel, ui::TMessageIcon::Question);
  if (answer == ui::TModalResult::Yes) {
    SaveReport();
    return true;
  }
  if (answer == ui::TModalResult::No) {
    Designer->SetModified(false);
    return true;
  }
  return false;
}

void TLmxReportForm::keyPressEvent(QKeyEvent* event) {
  // Takes the same path as the arrow actions. Keys that MoveOrSizeSelection refuses go on to the
  // base class, so they keep their usual meaning.
  if (MoveOrSizeSelection(event->key(), event->modifiers()))
    event->accept();
  else
    app::TLmxStandardForm::keyPressEvent(event);
}

}  // namespace cvd::reports
