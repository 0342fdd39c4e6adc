/*
 * Shows one data table as a grid whose layout is either generated from the table's field
 * definitions or taken from a stored form. OpenTableWindow gives the window its table first and
 * then applies the configuration, which leads to BuildStandardLayout or LoadLayout; both rebuild
 * the controls and let FindGrid set grid_, the pointer the commands work on. The commands and the
 * grid's own layout event record their effect in LayoutChanged and StandardLayout.
 * StoreConfiguration reads these two flags to decide whether the stored layout is replaced, and
 * whether by a full form or by an empty one.
 */
#include "app/forms/window/table_window.h"

#include <QtGui/QGuiApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "app/base/qt_owner.h"
#include "app/forms/window/grid_format_dialog.h"
#include "app/dialogs/search_dialogs.h"
#include "app/dialogs/small_dialogs.h"
#include "data/components/database.h"
#include "modules/scripting/scripting.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/core/prompt_service.h"

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"

namespace cvd::window {

// Both are defined here and not in the header, because the header only declares TLmxMask and the
// unique_ptr needs the full type to delete it.
TLmxTableWindowState::TLmxTableWindowState() = default;
TLmxTableWindowState::~TLmxTableWindowState() = default;

const std::array<TTableWindowActionRow, 3> kTableWindowActions = {{
    {"ActViewGridFormat", "&Format...", "Format der Tabelle bearbeiten"},
    {"ActViewGridStdFormat", "S&tandard-Format", ""},
    {"ActViewGridFont", "S&chriftart...", ""},
}};

namespace {

// Forms, expressions and the action table hold ANSI text while Qt works in UTF-16, so text crosses
// between the two through Q and A.
QString Q(const std::string& ansi) { return QString::fromStdU16String(os::AnsiToWide(ansi)); }
std::string A(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

// The hourglass while the standard format is made, restored however that
// ends.
struct TWaitCursor {
  // Qt keeps override cursors on a stack, so each set needs exactly one restore; the destructor
  // gives it on an early exit or an exception too.
  TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

// The item of Menu's top-level "&Ansicht" menu.
ui::TMenuItem* ViewMenu(ui::TMenuModel& menu) {
  // The caption must match exactly, ampersand included. The result points into menu.Items, so a
  // caller may add to the found item's own Items but must not grow the top-level list while it
  // holds the pointer.
  for (ui::TMenuItem& item : menu.Items)
    if (item.Caption == QStringLiteral("&Ansicht")) return &item;
  // AddTableActions takes null as "no such menu" and leaves that menu model without the table
  // commands.
  return nullptr;
}

}  // namespace

TLmxTableWindow::TLmxTableWindow(const TDataWindowEnv& env)
    : TLmxDataWindow(env), unit_(env.Unit), prompts_(env.Prompts) {
  WindowKind = 3;
  RunModal = [](QDialog& dialog) { return dialog.exec(); };
  // Needs the finished base class, whose Commands() holds the menus that are changed here.
  AddTableActions();
}

// Defined where the dialog's type is complete. The members go before the base class, so the format
// dialog, which also has this window as its parent, is already gone when the parent would delete
// its children.
TLmxTableWindow::~TLmxTableWindow() = default;

void TLmxTableWindow::AddTableActions() {
  for (const TTableWindowActionRow& row : kTableWindowActions) {
    auto action = std::make_unique<ui::TUiAction>();
    // The object name is the key by which TableAction finds the action again.
    action->QtAction()->setObjectName(QString::fromLatin1(row.Name));
    action->SetCaption(Q(row.Caption));
    if (*row.Hint != 0) action->SetHint(Q(row.Hint));
    const std::string name = row.Name;
    // The last branch takes whatever name is left, so a further row in kTableWindowActions would
    // run the font command until it gets a branch of its own.
    action->OnExecute = [this, name](ui::TUiAction&) {
      if (name == "ActViewGridFormat") ActViewGridFormatExecute();
      else if (name == "ActViewGridStdFormat") ActViewGridStdFormatExecute();
      else ActViewGridFontExecute();
    };
    // The raw pointer stays good when the unique_ptr moves into tableActions_, since only the
    // owner moves and not the action.
    QObject::connect(action->QtAction(), &QAction::triggered, this, [a = action.get()] { a->Execute(); });
    addAction(action->QtAction());
    tableActions_.push_back(std::move(action));
  }
  // Usable only after the loop above has filled tableActions_, because TableAction throws for a
  // name it does not find. The entry keeps a pointer to the action, which the window owns.
  auto item = [this](const char* name) {
    ui::TMenuItem entry;
    ui::TUiAction& action = TableAction(name);
    entry.Caption = action.Caption();
    entry.Action = &action;
    return entry;
  };
  ui::TMenuItem separator;
  separator.Caption = QStringLiteral("-");
  TDataWindowResource& resource = Commands().EditableResource();
  // Design mode: no page menu, then format, standard format and font.
  if (ui::TMenuItem* view = ViewMenu(resource.NoUserModeMenu)) {
    std::erase_if(view->Items, [](const ui::TMenuItem& i) { return i.Caption == QStringLiteral("&Seite"); });
    view->Items.push_back(separator);
    view->Items.push_back(item("ActViewGridFormat"));
    view->Items.push_back(item("ActViewGridStdFormat"));
    view->Items.push_back(item("ActViewGridFont"));
  }
  // User mode: format and font only.
  if (ui::TMenuItem* view = ViewMenu(resource.UserModeMenuStandard)) {
    view->Items.push_back(separator);
    view->Items.push_back(item("ActViewGridFormat"));
    view->Items.push_back(item("ActViewGridFont"));
  }
  // Comes after both menu models are changed, so that the realized menu contains the new entries.
  Commands().RealizeMenu();
}

// A linear search by object name. An unknown name is a programming error and throws, so callers
// get a reference and have no null to test.
ui::TUiAction& TLmxTableWindow::TableAction(std::string_view name) const {
  for (const auto& action : tableActions_)
    if (action->QtAction()->objectName() == QLatin1String(name.data(), static_cast<int>(name.size())))
      return *action;
  throw std::logic_error("no table window action " + std::string(name));
}

// The same dialog serves every later call, which is why the format command sets its grid, mode,
// runner and services anew each time.
TLmxDataGridFormatDialog& TLmxTableWindow::FormatDialog() {
  if (!formatDialog_) formatDialog_ = std::make_unique<TLmxDataGridFormatDialog>(prompts_, this);
  return *formatDialog_;
}

// ---- the three commands ------------------------------------------------------------

void TLmxTableWindow::ActViewGridFormatExecute() {
  if (grid_ == nullptr) return;
  TLmxDataGridFormatDialog& dialog = FormatDialog();
  dialog.Grid = grid_;
  dialog.TableWindowMode = true;
  dialog.RunModal = RunModal;
  // No macro creation and no call editor in a table window.
  dialog.Services = {};
  // The services ignore the control they are called for: the window's own module and table answer
  // for all columns alike.
  dialog.Services.OnGetValuesList = [this](controls::ILmxMaskControl&, std::vector<std::string>& list) {
    GetValuesList(list);
  };
  dialog.Services.OnFormulaAssistant = [this](controls::ILmxMaskControl&, bool isCondition, std::string& text) {
    return FormulaAssistant(isCondition, text);
  };
  dialog.Services.OnEditText = [this](controls::ILmxMaskControl&, std::string& text) { return EditText(text); };
  // Expressions and conditions share CheckText; its first argument tells which of the two compile
  // checks runs.
  dialog.Services.OnCheckExpression = [this](controls::ILmxMaskControl&, const std::string& element,
                                             const std::string& label, const std::string& value) {
    return CheckText(false, element, label, value);
  };
  dialog.Services.OnCheckCondition = [this](controls::ILmxMaskControl&, const std::string& element,
                                            const std::string& label, const std::string& value) {
    return CheckText(true, element, label, value);
  };
  // A cancelled dialog changes nothing: a layout changed before stays
  // changed, so that it is still stored.
  if (dialog.Execute()) {
    // The two flags belong together: without clearing StandardLayout, StoreConfiguration would
    // write an empty form and the edited columns would be lost.
    LayoutChanged = true;
    StandardLayout = false;
  }
}

void TLmxTableWindow::ActViewGridStdFormatExecute() {
  if (grid_ == nullptr) return;
  TWaitCursor wait;
  // The columns go first, so the element written next carries the grid's other properties without
  // them. Its form then gets the generated columns, and reading the element back gives the grid a
  // fresh column set while those other properties are carried over.
  grid_->ClearColumns();
  std::unique_ptr<forms::TLmxMaskElement> element = grid_->CreateElement();
  grid_->WriteProperties(*element);
  // The cast to a reference throws std::bad_cast if the grid's element is of another type, so no
  // null test follows.
  auto& field = dynamic_cast<forms::TLmxConnectionField&>(*element);
  field.Form->ClearPages();
  std::vector<forms::TFormColumn> columns;
  // Without a data set the list stays empty and the form is built with no columns named.
  if (data::TCvdTable* table = DataSet()) {
    data::TCvdFieldDefs& defs = table->FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i) columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
  }
  field.Form->BuildTableMask(&columns, true);
  grid_->ReadProperties(*element);
  // The columns must be realized before their widths can be fitted to the contents.
  grid_->RealizeColumnConfiguration();
  grid_->BestFitColumns();
  // Set after the grid work, because a column layout event raised on the way would clear
  // StandardLayout again.
  StandardLayout = true;
  LayoutChanged = true;
}

void TLmxTableWindow::ActViewGridFontExecute() {
  // The format count is tested before slot 0 is fetched, as a mask may hold no formats.
  if (grid_ == nullptr || Form().Mask().FormatCount() == 0) return;
  forms::TLmxFormat& slot = *Form().Mask().GetFormat(0);
  const int ppi = unit_.PixelsPerInch();
  ui::TLogFont shown;
  // The slot measures in 1/254 inch and the font dialog in pixels. At 96 pixels per inch a stored
  // height of -35 gives -35 * 96 / 254 = -13.2, shown as -13; the sign is kept.
  shown.Height = static_cast<int32_t>(std::lround(slot.Font.Height * ppi / 254.0));
  shown.Width = static_cast<int32_t>(std::lround(slot.Font.Width * ppi / 254.0));
  shown.Escapement = slot.Font.Escapement;
  shown.Orientation = slot.Font.Orientation;
  shown.Weight = slot.Font.Weight;
  shown.Italic = slot.Font.Italic;
  shown.Underline = slot.Font.Underline;
  shown.StrikeOut = slot.Font.StrikeOut;
  shown.CharSet = slot.Font.CharSet;
  shown.OutPrecision = slot.Font.OutPrecision;
  shown.ClipPrecision = slot.Font.ClipPrecision;
  shown.Quality = slot.Font.Quality;
  shown.PitchAndFamily = slot.Font.PitchAndFamily;
  shown.FaceName = slot.Font.FaceName;
  const std::optional<ui::TLogFont> chosen = prompts_.ChooseFont(shown, false);
  // Nothing has been written to the slot so far, so a cancelled choice leaves the font as it was.
  if (!chosen) return;
  slot.Font.Height = static_cast<int16_t>(chosen->Height);
  slot.Font.Width = static_cast<int16_t>(chosen->Width);
  slot.Font.Escapement = static_cast<int16_t>(chosen->Escapement);
  slot.Font.Orientation = static_cast<int16_t>(chosen->Orientation);
  slot.Font.Weight = static_cast<int16_t>(chosen->Weight);
  slot.Font.Italic = chosen->Italic;
  slot.Font.Underline = chosen->Underline;
  slot.Font.StrikeOut = chosen->StrikeOut;
  slot.Font.CharSet = chosen->CharSet;
  slot.Font.OutPrecision = chosen->OutPrecision;
  slot.Font.ClipPrecision = chosen->ClipPrecision;
  slot.Font.Quality = chosen->Quality;
  slot.Font.PitchAndFamily = chosen->PitchAndFamily;
  slot.Font.FaceName = chosen->FaceName;
  // The chosen height is in pixels: the slot keeps the point size's
  // character height in 1/254 inch.
  const int points = static_cast<int>(std::lround(std::abs(chosen->Height) * 72.0 / ppi));
  // For a chosen height of -13 at 96 pixels per inch, 13 * 72 / 96 = 9.75 rounds to 10 points,
  // passed as -10. This also replaces the pixel height copied into the slot above.
  slot.SetPointSize(-points);
  // The grid gets the height computed back from the slot and not the one picked, so that it shows
  // what the stored format yields.
  ui::TLogFont font = *chosen;
  font.Height = static_cast<int32_t>(std::lround(slot.Font.Height * ppi / 254.0));
  grid_->SetFont(ui::ToQFont(font, ppi));
  LayoutChanged = true;
}

// ---- the format dialog's services ----------------------------------------------------

void TLmxTableWindow::GetValuesList(std::vector<std::string>& list) const {
  // A table window has no procedures of a module to offer.
  list = {"", "<Formel-Assistent>"};
}

// Returns false and leaves text alone when the dialog is not accepted; text is written only after
// that test.
bool TLmxTableWindow::FormulaAssistant(bool isCondition, std::string& text) {
  Script().PrepareModuleTables();
  shell::TLmxExpressionDialog dialog(prompts_, this);
  dialog.Module = &Module();
  dialog.ContextId = 0;
  dialog.ConditionMode = isCondition;
  dialog.Tables = Frame.ProjectTables;
  dialog.SetPrimaryTable(DataSet());
  dialog.SetFormula(Q(text));
  if (RunModal(dialog) != QDialog::Accepted) return false;
  text = A(dialog.GetFormula());
  LayoutChanged = true;
  return true;
}

bool TLmxTableWindow::EditText(std::string& text) {
  shell::TLmxStringEditorDialog dialog(this);
  dialog.SetText(Q(text));
  if (RunModal(dialog) != QDialog::Accepted) return false;
  text = A(dialog.GetText());
  LayoutChanged = true;
  return true;
}

bool TLmxTableWindow::CheckText(bool condition, const std::string& elementName, const std::string& propertyLabel,
                                const std::string& value) {
  // The hook is optional. When set, it runs before the check so that its owner can ready the
  // module for compiling.
  if (Frame.Hooks.OnModuleReady) Frame.Hooks.OnModuleReady(*this, Module());
  try {
    if (condition) Module().CheckCondition(0, os::AnsiToWide(value));
    else Module().CheckExpression(0, os::AnsiToWide(value));
    return true;
  } catch (const data::ECorvoDBExpressionError& e) {
    // An expression error goes to the rules together with the element and label it belongs to;
    // other standard exceptions are shown by their own text. Either way the caller just gets
    // false.
    Rules().ShowExpressionError(e, elementName, propertyLabel);
  } catch (const std::exception& e) {
    prompts_.MessageBox(Q(e.what()), QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  }
  return false;
}

// Must follow every BuildControls call, since grid_ may still point to a grid of the previous set.
// It is cleared first, so a form without a grid leaves null, which the commands test for.
void TLmxTableWindow::FindGrid() {
  grid_ = nullptr;
  const std::vector<controls::TLmxDataGrid*> grids = Grids().Grids();
  if (grids.empty()) return;
  grid_ = grids.front();
  // A rebuilt form brings a new grid, so the handler is attached each time. A layout the user has
  // changed is no longer the generated one and has to be stored in full.
  grid_->OnColumnLayoutChanged = [this](controls::TLmxDataGrid&) {
    LayoutChanged = true;
    StandardLayout = false;
  };
  // The grid fills the window's client area, whatever the window's size.
  if (auto* area = dynamic_cast<QScrollArea*>(Form().Client()->parentWidget()
                                                  ? Form().Client()->parentWidget()->parentWidget()
                                                  : nullptr))
    area->setWidgetResizable(true);
  // A vertical layout from an earlier call is used again; only a missing layout or one of another
  // type leads to a new one.
  auto* layout = dynamic_cast<QVBoxLayout*>(Form().Client()->layout());
  if (layout == nullptr) {
    {
      // A widget takes one layout: another gives way first.
      app::TQtOwner<QLayout> other(Form().Client()->layout());
    }
    layout = new QVBoxLayout(Form().Client());
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(grid_);
}

// Builds the form in memory from the table's fields, puts it in place of the window's mask and
// creates the controls. LayoutChanged is left alone, so merely showing the standard layout does
// not cause it to be stored.
void TLmxTableWindow::BuildStandardLayout() {
  data::TCvdTable* table = DataSet();
  std::vector<forms::TFormColumn> columns;
  if (table != nullptr) {
    // The table is opened before its field definitions are read for the columns.
    if (!table->Active()) table->Open();
    data::TCvdFieldDefs& defs = table->FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i) columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
  }
  auto page = std::make_unique<forms::TLmxMaskPage>();
  // A nominal size of 640 by 400 pixels in form units. FindGrid later puts the grid in a layout,
  // so the visible size follows the window.
  page->Width = static_cast<uint16_t>(unit_.PixelsToUnitsX(640));
  page->Height = static_cast<uint16_t>(unit_.PixelsToUnitsY(400));
  auto grid = std::make_unique<forms::TLmxConnectionField>();
  grid->Name = "Tabelle";
  grid->Right = static_cast<int16_t>(page->Width);
  grid->Bottom = static_cast<int16_t>(page->Height);
  grid->Anchors = 24;
  grid->LinkText = "#";
  grid->Form->BuildTableMask(&columns, true);
  page->AddElement(std::move(grid));
  forms::TLmxMask& mask = Form().Mask();
  // Pages and formats of an earlier layout are dropped before the defaults are made, so nothing of
  // a replaced form remains in the mask.
  mask.ClearPages();
  mask.Formats.clear();
  mask.InitDefaultFormats();
  mask.AddPage(std::move(page));
  mask.TablePage = 0;
  Form().BuildControls();
  FindGrid();
  if (grid_ != nullptr) StandardLayout = true;
}

void TLmxTableWindow::LoadLayout(const forms::TLmxMask& form) {
  Form().Mask().AssignMask(form);
  Form().BuildControls();
  FindGrid();
}

std::unique_ptr<app::TLmxFormConfiguration> TLmxTableWindow::CreateConfiguration() const {
  return std::make_unique<TLmxTableWindowState>();
}

void TLmxTableWindow::StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const {
  // A configuration of another type gives null here; then just the base class stores its part.
  auto* state = dynamic_cast<TLmxTableWindowState*>(&config);
  // Only a changed layout replaces the stored one: its column controls get
  // their systematic names first, so that the stored form and the stored
  // column order name the same columns. The standard layout is stored as
  // an empty form and made again from the table.
  if (state != nullptr && LayoutChanged && grid_ != nullptr) {
    grid_->RenameColumnControls();
    // Stays without pages for the standard layout, which ApplyConfiguration recognises by
    // PageCount() being 0.
    auto form = std::make_unique<forms::TLmxMask>();
    if (!StandardLayout) {
      form->AssignMask(Form().Mask());
      if (form->PageCount() > 0 && form->GetPage(0)->ElementCount() > 0) {
        auto element = std::make_unique<forms::TLmxConnectionField>();
        grid_->WriteProperties(*element);
        // The mask still describes the columns as they were built, while the grid knows their
        // present state, so the first element is replaced by one written from the grid. This
        // relies on the grid being the first element of page 0, as BuildStandardLayout places it.
        form->GetPage(0)->Elements.front() = std::move(element);
      }
    }
    state->LayoutForm = std::move(form);
  }
  TLmxDataWindow::StoreConfiguration(config, openFlag);
}

void TLmxTableWindow::ApplyConfiguration(const app::TLmxFormConfiguration* config) {
  // A null configuration also ends here as null and so takes the standard layout.
  const auto* state = dynamic_cast<const TLmxTableWindowState*>(config);
  if (state != nullptr && state->LayoutForm && state->LayoutForm->PageCount() > 0) {
    LoadLayout(*state->LayoutForm);
    // A frame that applies the stored configuration to a window it opened
    // with the standard layout replaces that layout here.
    StandardLayout = false;
  } else {
    BuildStandardLayout();
    // Fitting needs records to measure. OpenTableWindow fits once more after it has opened the
    // data sets.
    if (grid_ != nullptr && DataSet() != nullptr && DataSet()->Active()) grid_->BestFitColumns();
  }
  TLmxDataWindow::ApplyConfiguration(config);
}

TLmxTableWindow* OpenTableWindow(const TDataWindowEnv& env, std::unique_ptr<data::TCvdTable> table,
                                 std::uint8_t rights, const TLmxTableWindowState* config) {
  auto window = std::make_unique<TLmxTableWindow>(env);
  // Comes before ApplyConfiguration, because the standard layout takes its columns from this
  // table.
  window->SetDataSet(std::move(table));
  window->SetRights(rights);
  window->ApplyConfiguration(config);
  window->OpenDataSets();
  if (window->StandardLayout && window->Grid() != nullptr) window->Grid()->BestFitColumns();
  window->AttachDataSetEvents(config != nullptr ? config->IndexName : std::string());
  window->RunOnOpen();
  // Until this point an exception destroys the window; from here on the raw pointer is the
  // caller's to manage.
  return window.release();
}

}  // namespace cvd::window
