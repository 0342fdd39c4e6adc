/*
 * Edits a form by laying a design surface over the client of a live data window. AttachDataWindow
 * wires the two together and must come before the editing commands. User input reaches the editor
 * as actions, design keys, palette drops or inspector edits; each changes the live controls and
 * then usually calls SetModified, which saves the previous mask for Undo and writes the controls
 * back into the form's mask. The inspector shows the one selected element through a source owned
 * here, so it is detached before that source or its element goes away. Save writes the mask to the
 * form file.
 */
#include "app/forms/editor/form_editor.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <array>
#include <limits>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/edits.h"
#include "app/forms/controls/element_palette.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
#include "app/forms/editor/component_text.h"
#include "app/model/form/lmx_mask.h"
#include "app/source/design_dialogs.h"
#include "modules/scripting/scripting.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/core/tool_pictures.h"
#include "platform/ui/core/update_lock.h"
#include "platform/ui/design/design_surface.h"
#include "platform/ui/design/inspector_grid.h"

namespace cvd::formeditor {

using controls::ILmxMaskControl;

namespace {

// The row order is tied to the effects in BuildActions, where row i runs effect i, so a new row
// needs its effect at the same place. The last column is a position in kPictures, with -1 for no
// picture: "ActEditCut" has 1, and kPictures[1] is the Cut picture.
constexpr std::array<TFormEditorAction, 25> kActions = {{
    {"ActEditCut", "&Ausschneiden", "Ctrl+X", "Ausschneiden", 1},
    {"ActEditCopy", "&Kopieren", "Ctrl+C", "Kopieren", 0},
    {"ActEditPaste", "&Einfügen", "Ctrl+V", "Einfügen", 2},
    {"ActEditDelete", "Löschen", "Del", "Löschen", 3},
    {"ActEditUndo", "Rückgängig", "Ctrl+Z", "Rückgängig", 4},
    {"ActEditSelectAll", "Alles &auswählen", "Ctrl+A", "Alles auswählen", -1},
    {"ActEditBringToFront", "Nach &vorne", "", "In den Vordergrund", 19},
    {"ActEditSendToBack", "Nach &hinten", "", "In den Hintergrund", 20},
    {"ActEditNewPage", "&Neue Seite einfügen", "", "Dem selektierten Register eine neue Seite hinzufügen", -1},
    {"ActEditMenuStructure", "&Menüstruktur", "", "Menüstruktur bearbeiten", 15},
    {"ActAlignLeft", "Links", "", "Linksbündig ausrichten", 5},
    {"ActAlignRight", "Rechts", "", "Rechtsbündig ausrichten", 7},
    {"ActAlignTop", "Oben", "", "Am oberen Rand ausrichten", 6},
    {"ActAlignBottom", "Unten", "", "Am unteren Rand ausrichten", 8},
    {"ActAlignHorCenter", "Horizontal zentriert", "", "Horizontal zentrieren", 13},
    {"ActAlignVerCenter", "Vertikal zentriert", "", "Vertikal zentrieren", 14},
    {"ActAlignMaxWidth", "Maximale Breite", "", "Breitestes Feld", 9},
    {"ActAlignMinWidth", "Minmale Breite", "", "Schmalstes Feld", 11},
    {"ActAlignMaxHeight", "Maximale Höhe", "", "Höchstes Feld", 10},
    {"ActAlignMinHeight", "Minimale Höhe", "", "Niedrigstes Feld", 12},
    {"ActGotoNextPage", "&Nächste Seite", "", "Nächste Seite", 16},
    {"ActGotoPreviousPage", "&Vorherige Seite", "", "Vorherige Seite", 17},
    {"ActTabOrder", "&Reihenfolge...", "", "Tabulator Reihenfolge", 18},
    {"ActToolsTestForm", "Formular &testen", "F9", "Formular testen", 21},
    {"ActToolsGridOptions", "R&astereinstellungen...", "", "Rastereinstellungen", -1},
}};

// The pictures behind the actions' image indexes.
constexpr std::array<ui::TToolPicture, 22> kPictures = {
    ui::TToolPicture::Copy,           ui::TToolPicture::Cut,           ui::TToolPicture::Paste,
    ui::TToolPicture::Delete,         ui::TToolPicture::Undo,          ui::TToolPicture::AlignLeft,
    ui::TToolPicture::AlignTop,       ui::TToolPicture::AlignRight,    ui::TToolPicture::AlignBottom,
    ui::TToolPicture::MaxWidth,       ui::TToolPicture::MaxHeight,     ui::TToolPicture::MinWidth,
    ui::TToolPicture::MinHeight,      ui::TToolPicture::AlignHorCenter, ui::TToolPicture::AlignVerCenter,
    ui::TToolPicture::MenuStructure,  ui::TToolPicture::NextPage,      ui::TToolPicture::PrevPage,
    ui::TToolPicture::TabOrder,       ui::TToolPicture::BringToFront,  ui::TToolPicture::SendToBack,
    ui::TToolPicture::TestForm,
};

// For this file's UTF-8 literals. Form data and file names go through FromAnsi and ToAnsi instead,
// as the model keeps its strings in the ANSI code page.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString FromAnsi(const std::string& text) { return QString::fromStdU16String(os::AnsiToWide(text)); }
std::string ToAnsi(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

// A cast across to a second interface: null for a control that does not publish properties, which
// callers have to check.
controls::ILmxInspectable* InspectableOf(ILmxMaskControl& control) {
  return dynamic_cast<controls::ILmxInspectable*>(&control);
}

// The properties a copy carries: every writable published one; the name is
// the block's own.
TComponentBlock BlockOf(ILmxMaskControl& control) {
  TComponentBlock block;
  block.Name = control.GetLmxName();
  block.ClassName = control.ClassName();
  if (controls::ILmxInspectable* inspectable = InspectableOf(control)) {
    controls::TPublishedProperties& published = inspectable->Published();
    for (const std::string& name : published.Names()) {
      // Paste refuses a block that sets LmxName or a property that cannot be written, so neither
      // may get into the copy.
      if (name == "LmxName" || !published.Writable(name)) continue;
      block.Properties.emplace_back(name, published.Get(name));
    }
  }
  return block;
}

}  // namespace

std::span<const TFormEditorAction> FormEditorActions() { return kActions; }

// Draws one dot per grid step into a tile of about screen size. Both sides are whole multiples of
// the step, so repeated tiles continue the grid without a seam: a width of 1024 with step 10 gives
// 1020.
QImage BuildGridTile(int screenWidth, int screenHeight, int step, QRgb back, QRgb dot) {
  // A step of 0 would divide by zero below and keep the loops from advancing.
  if (step < 1) step = 1;
  // The lower bound of one step keeps the image from being empty when the screen is smaller than
  // the step.
  const int width = std::max(step, (screenWidth / step) * step);
  const int height = std::max(step, (screenHeight / step) * step);
  QImage tile(width, height, QImage::Format_RGB32);
  tile.fill(back);
  for (int y = 0; y < height; y += step)
    for (int x = 0; x < width; x += step) tile.setPixel(x, y, dot);
  return tile;
}

// ----- construction -------------------------------------------------------------

TLmxFormEditorForm::TLmxFormEditorForm(ui::IPromptService& prompts, ui::IClipboard& clipboard, QWidget* owner)
    : app::TLmxStandardForm(owner), prompts_(prompts), clipboard_(clipboard) {
  setObjectName(QStringLiteral("LmxFormEditorForm"));
  WindowKind = static_cast<int32_t>(app::TWindowKind::Form);
  ToolBarFormEditor = new QToolBar(this);
  ToolBarFormEditor->setObjectName(QStringLiteral("ToolBarFormEditor"));
  ToolBarFormEditor->setIconSize(QSize(20, 20));
  EditArea = new QScrollArea(this);
  EditArea->setObjectName(QStringLiteral("EditArea"));
  EditArea->setFrameShape(QFrame::NoFrame);
  // Made without a parent because the scroll area takes ownership in setWidget. Its size is set
  // later, from the data window.
  editClient_ = new QWidget;
  editClient_->setObjectName(QStringLiteral("EditAreaClient"));
  EditArea->setWidget(editClient_);
  FormEditorStatusBar = new QStatusBar(this);
  FormEditorStatusBar->setObjectName(QStringLiteral("FormEditorStatusBar"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBarFormEditor);
  layout->addWidget(EditArea, 1);
  layout->addWidget(FormEditorStatusBar);
  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  // Dialogs run through this replaceable function, so a caller can answer them without a user.
  ExecDialog = [](QDialog& dialog) { return dialog.exec(); };
  BuildActions();
  OnCloseQuery = [this](bool& canClose) { FormCloseQuery(canClose); };
  // On closing, the selection goes first and then the inspector is let go, so it does not keep
  // showing an element of a closed form.
  OnClose = [this](app::TCloseAction&) {
    if (FormDesigner) FormDesigner->ClearSelection();
    SetInspector(nullptr);
  };
  resize(600, 450);
}

TLmxFormEditorForm::~TLmxFormEditorForm() {
  // The inspector lives elsewhere and may still point to the source owned by this form, so it has
  // to let go before the members are destroyed.
  if (inspector_ != nullptr) inspector_->SetSource(nullptr);
  if (FormDesigner) {
    FormDesigner->ClearSelection();
    FormDesigner->SetActive(false);
  }
  if (DataWindow != nullptr) {
    // The data window can outlive the editor; without this its frame would go on sending keys to a
    // destroyed object.
    DataWindow->Frame.DesignKeySink = nullptr;
    if (DataWindow->Form().Client() != nullptr)
      DataWindow->Form().Client()->removeEventFilter(this);
  }
  // Dropped explicitly while the other members still exist, because the designer's callbacks reach
  // back into this object.
  FormDesigner.reset();
}

// Finds the action by the row of its name; actions_ and kActions run in parallel. An unknown name
// gives null, and the callers in this file use the result unchecked, so their names must match the
// table exactly.
ui::TUiAction* TLmxFormEditorForm::Action(std::string_view name) const {
  for (size_t i = 0; i < actions_.size(); ++i)
    if (kActions[i].Name == name) return actions_[i].get();
  return nullptr;
}

void TLmxFormEditorForm::BuildActions() {
  // In the order of kActions. For AlignSelection the first number is horizontal and the second
  // vertical: 1 is left or top, 2 the centre, 3 right or bottom. For SizeSelection 1 takes the
  // smallest and 2 the largest, again width before height.
  const std::array<std::function<void()>, 25> effects = {
      [this] { CutSelection(); },
      [this] { CopySelection(); },
      [this] { Paste(); },
      [this] { DeleteSelection(); },
      [this] { Undo(); },
      [this] { SelectAll(); },
      [this] { BringToFront(); },
      [this] { SendToBack(); },
      [this] { NewPage(); },
      [this] { EditMenuStructure(); },
      [this] { AlignSelection(1, 0); },
      [this] { AlignSelection(3, 0); },
      [this] { AlignSelection(0, 1); },
      [this] { AlignSelection(0, 3); },
      [this] { AlignSelection(2, 0); },
      [this] { AlignSelection(0, 2); },
      [this] { SizeSelection(2, 0); },
      [this] { SizeSelection(1, 0); },
      [this] { SizeSelection(0, 2); },
      [this] { SizeSelection(0, 1); },
      [this] { GotoPage(1); },
      [this] { GotoPage(-1); },
      [this] { EditTabOrder(); },
      [this] { TestForm(); },
      [this] { EditGridOptions(); },
  };
  // Added in array order, so that a picture's position in ImageList equals the image index in
  // kActions.
  for (ui::TToolPicture picture : kPictures) ImageList.Add(ui::PaintToolPicture(picture, ImageList.Width()));
  for (size_t i = 0; i < effects.size(); ++i) {
    const TFormEditorAction& row = kActions[i];
    auto action = std::make_unique<ui::TUiAction>();
    action->QtAction()->setObjectName(Q(row.Name));
    action->SetCaption(Q(row.Caption));
    action->SetHint(Q(row.Hint));
    action->SetImageIndex(row.ImageIndex);
    if (row.ImageIndex >= 0) action->QtAction()->setIcon(ImageList.Icon(row.ImageIndex));
    if (!row.ShortCut.empty()) action->SetShortCuts({QKeySequence(Q(row.ShortCut))});
    // Limits the keys to times when the focus is in this editor or one of its children. It works
    // together with addAction below, which ties the action to this widget.
    action->QtAction()->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The effect is copied into the handler because the effects array ends with this function.
    action->OnExecute = [run = effects[i]](ui::TUiAction&) { run(); };
    action->OnUpdate = [this](ui::TUiAction&) { UpdateActions(); };
    addAction(action->QtAction());
    // The list gets a plain pointer; actions_ below is the owner.
    ActionList.Add(action.get());
    actions_.push_back(std::move(action));
  }
  // Builds one menu entry. "-" gives a separator, and an entry without a caption of its own takes
  // the action's.
  auto item = [this](std::string_view name, const char* caption = nullptr) {
    if (name == "-") return ui::TMenuItem{QStringLiteral("-"), 0, 0, nullptr, {}};
    ui::TUiAction* action = Action(name);
    return ui::TMenuItem{caption != nullptr ? QString::fromUtf8(caption) : action->Caption(), 0, 0, action, {}};
  };
  ui::TMenuItem edit{QStringLiteral("&Bearbeiten"), 0, 2, nullptr, {}};
  for (auto name : {"ActEditUndo", "-", "ActEditCut", "ActEditCopy", "ActEditPaste", "ActEditDelete", "-",
                    "ActEditSelectAll", "-", "ActEditNewPage", "ActGotoPreviousPage", "ActGotoNextPage", "-"})
    edit.Items.push_back(item(name));
  edit.Items.push_back(item("ActEditMenuStructure", "&Menüstruktur..."));
  ui::TMenuItem form{QStringLiteral("&Formular"), 0, 2, nullptr, {}};
  form.Items.push_back(item("ActToolsTestForm"));
  form.Items.push_back(item("-"));
  ui::TMenuItem position{QStringLiteral("&Position"), 0, 0, nullptr, {}};
  for (auto name : {"ActAlignLeft", "ActAlignRight", "ActAlignTop", "ActAlignBottom", "ActAlignHorCenter",
                    "ActAlignVerCenter"})
    position.Items.push_back(item(name));
  ui::TMenuItem size{QStringLiteral("&Größe"), 0, 0, nullptr, {}};
  for (auto name : {"ActAlignMaxWidth", "ActAlignMinWidth", "ActAlignMaxHeight", "ActAlignMinHeight"})
    size.Items.push_back(item(name));
  form.Items.push_back(std::move(position));
  form.Items.push_back(std::move(size));
  form.Items.push_back(item("-"));
  form.Items.push_back(item("ActTabOrder"));
  form.Items.push_back(item("ActToolsGridOptions"));
  MainMenu.Items.push_back(std::move(edit));
  MainMenu.Items.push_back(std::move(form));
  // The context menu, tool bar and main menu share the same actions, so enabling or disabling one
  // in UpdateActions shows in all of them.
  for (auto name : {"ActEditCut", "ActEditCopy", "ActEditPaste", "ActEditDelete", "ActEditSelectAll", "-",
                    "ActEditBringToFront", "ActEditSendToBack", "-", "ActEditNewPage", "ActGotoPreviousPage",
                    "ActGotoNextPage"}) {
    if (std::string_view(name) == "-")
      PopupMenu->addSeparator();
    else
      PopupMenu->addAction(Action(name)->EntryAction());
  }
  for (auto name : {"ActAlignLeft", "ActAlignRight", "ActAlignTop", "ActAlignBottom", "ActAlignHorCenter",
                    "ActAlignVerCenter", "-", "ActAlignMaxWidth", "ActAlignMinWidth", "ActAlignMaxHeight",
                    "ActAlignMinHeight", "-", "ActGotoPreviousPage", "ActGotoNextPage", "-", "ActTabOrder",
                    "ActToolsTestForm"}) {
    if (std::string_view(name) == "-") {
      ToolBarFormEditor->addSeparator();
    } else {
      ToolBarFormEditor->addAction(Action(name)->EntryAction());
      // The button exists only after its action was added, and the tool bar may have no widget for
      // it, hence the check.
      if (QWidget* button = ToolBarFormEditor->widgetForAction(Action(name)->EntryAction()))
        button->setMinimumSize(27, 27);
    }
  }
}

QWidget* TLmxFormEditorForm::EditAreaClient() const { return editClient_; }
// Null until a data window is attached. The surface is the client of the data window's form, not a
// widget of the editor.
QWidget* TLmxFormEditorForm::Surface() const {
  return DataWindow != nullptr ? DataWindow->Form().Client() : nullptr;
}
QWidget* TLmxFormEditorForm::GetStatusBar() const { return FormEditorStatusBar; }
QWidget* TLmxFormEditorForm::GetToolBar() const { return ToolBarFormEditor; }

bool TLmxFormEditorForm::UsesDataSet(const db::TDataSet* dataSet) const {
  return DataWindow != nullptr && DataWindow->UsesDataSet(dataSet);
}

void TLmxFormEditorForm::StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const {
  app::TLmxStandardForm::StoreConfiguration(config, openFlag);
  // Set after the inherited part has filled the configuration, to mark the stored window as one in
  // design.
  config.DesignFlag = 1;
}

// 8 stands in as long as no designer exists, that is, before AttachDataWindow.
int TLmxFormEditorForm::GridStep() const { return FormDesigner ? FormDesigner->GridStep : 8; }
bool TLmxFormEditorForm::SnapToGrid() const { return FormDesigner && FormDesigner->SnapToGrid; }

// Maps a widget back to its element. The form's own controls are searched first; the cast
// afterwards lets a tab sheet count as an element even if the form does not list it. Null means
// the widget is no element.
ILmxMaskControl* TLmxFormEditorForm::MaskOf(QWidget* widget) const {
  if (DataWindow == nullptr || widget == nullptr) return nullptr;
  for (ILmxMaskControl* control : DataWindow->Form().Controls())
    if (&control->Widget() == widget) return control;
  if (auto* sheet = dynamic_cast<controls::TLmxTabSheet*>(widget)) return sheet;
  return nullptr;
}

// ----- attaching --------------------------------------------------------------

void TLmxFormEditorForm::AttachDataWindow(window::TLmxDataWindow& dataWindow) {
  // The data window is borrowed. The steps below depend on their order: the designer must exist
  // before the grid settings are loaded, and the elements are prepared before it is activated.
  DataWindow = &dataWindow;
  dataWindow.DesignView = true;
  dataWindow.Frame.DesignKeySink = this;
  QWidget* surface = dataWindow.Form().Client();
  surface->setProperty("Tag", kSurfaceTag);
  // The window's own bars are the user mode's; in design only its client.
  for (QWidget* bar : {dataWindow.GetToolBar(), dataWindow.GetStatusBar()})
    if (bar != nullptr) bar->hide();
  for (QMenuBar* bar : dataWindow.findChildren<QMenuBar*>()) bar->hide();
  // Its commands rest: their keys would otherwise answer for the frame's
  // whole window beside the editor's own.
  for (QAction* action : dataWindow.actions()) dataWindow.removeAction(action);
  // Requests from the data window are passed on with the editor as sender, so the owner has to
  // handle one kind of caller only.
  dataWindow.Frame.Hooks.OnGetMacroList = [this](window::TLmxDataWindow&,
                                                 std::vector<std::string>& macros) {
    if (OnGetMacroList) OnGetMacroList(*this, macros);
  };
  // True only if a handler is set and left a name; an emptied name counts as no macro.
  dataWindow.Frame.Hooks.OnNewMacro = [this](window::TLmxDataWindow&, std::string& name) {
    if (!OnEditMacro) return false;
    OnEditMacro(*this, name);
    return !name.empty();
  };
  FormDesigner = std::make_unique<ui::TDesignSurface>(*surface);
  FormDesigner->MultiSelect = true;
  FormDesigner->TransparentControls = {QStringLiteral("EmbeddedButton"), QStringLiteral("EmbeddedEdit")};
  FormDesigner->PopupMenu = PopupMenu;
  // Tab sheets are elements for MaskOf but are left out here, so the designer does not treat them
  // as ordinary controls to be moved about.
  FormDesigner->IsDesignControl = [this](QWidget* widget) {
    return MaskOf(widget) != nullptr && dynamic_cast<controls::TLmxTabSheet*>(widget) == nullptr;
  };
  // Changes made with the mouse arrive here and become an undo step like the editor's own
  // commands.
  FormDesigner->OnChange = [this] { SetModified(true); };
  FormDesigner->OnSelectionChanged = [this] { SelectionChanged(); };
  FormDesigner->OnCustomizeGrabs = [this](QWidget* control, int& grabSet, bool& locked) {
    // The surface offers just three of its grabs, and a tab sheet is locked, since its place is
    // set by its page control.
    if (control == Surface()) grabSet = ui::GrabBit(5) | ui::GrabBit(7) | ui::GrabBit(8);
    if (dynamic_cast<controls::TLmxTabSheet*>(control) != nullptr) locked = true;
  };
  FormDesigner->OnMoveLimit = [this](QWidget* control, ui::TDesignRect& limit) {
    if (control != Surface()) return;
    // A practically unlimited range for the surface; other controls keep the limit that was passed
    // in.
    limit = {std::numeric_limits<int32_t>::min() / 2, std::numeric_limits<int32_t>::min() / 2,
             std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()};
  };
  FormDesigner->OnKeyDown = [this](QKeyEvent& event, bool& handled) { handled = FormDesignerKeyDown(event); };
  FormDesigner->OnDragOver = [](const ui::TDesignDrop& drop) {
    // The drag may start in a widget inside the palette, so the parents are followed upwards. A
    // palette with no entry chosen refuses the drop.
    for (QObject* o = drop.Source; o != nullptr; o = o->parent())
      if (auto* palette = dynamic_cast<controls::TLmxElementPalette*>(o))
        return palette->SelectedPrototype() != nullptr;
    return false;
  };
  FormDesigner->OnDrop = [this](const ui::TDesignDrop& drop) {
    // The same walk as for dragging over, as the drop again names only the widget it came from.
    for (QObject* o = drop.Source; o != nullptr; o = o->parent())
      if (auto* palette = dynamic_cast<controls::TLmxElementPalette*>(o)) {
        DropPaletteEntry(*palette, drop.Target, drop.Pos);
        return;
      }
  };
  // The filter paints the grid and follows the surface's size; see eventFilter.
  surface->installEventFilter(this);
  LoadGridSettings();
  PrepareAllForDesign();
  FormDesigner->SetActive(true);
  // Needs the grid step from LoadGridSettings, as the tile is drawn for one fixed step.
  BuildGridBitmap();
  dataWindow.show();
  // Leaves 20 pixels beyond the window to the right and below, the same margin as after a resize.
  editClient_->resize(dataWindow.width() + 20, dataWindow.height() + 20);
  UpdateActions();
}

void TLmxFormEditorForm::LoadGridSettings() {
  const forms::TLmxMask& mask = DataWindow->Form().Mask();
  // The mask stores the step in form units. A small one can come out as 0 pixels, so the result is
  // raised to at least 1.
  const int step = DataWindow->Unit().UnitsToPixelsX(mask.GridStep);
  FormDesigner->GridStep = std::max(1, step);
  // Any value but 0 counts as on; EditGridOptions writes 0xFFFF.
  FormDesigner->SnapToGrid = mask.SnapToGrid != 0;
  DisplayGrid = mask.ShowGrid != 0;
}

void TLmxFormEditorForm::PrepareForDesign(ILmxMaskControl& control) {
  // Gets one element ready for editing: a name, design mode for edits, drops allowed, then the
  // owner's hook. It runs for loaded, pasted and dropped elements, and again for all of them after
  // Undo.
  QWidget& widget = control.Widget();
  // A grid's column editors are no elements of their own.
  if (dynamic_cast<controls::TLmxDataGrid*>(widget.parentWidget()) != nullptr) {
    // Disabled and moved far above the visible area. SelectAll and EditTabOrder rely on that
    // position and skip controls at -1000 or above it.
    widget.setEnabled(false);
    widget.move(widget.x(), -2000);
    return;
  }
  if (control.GetLmxName().empty()) DataWindow->Form().AssignUniqueControlName(control);
  if (auto* edit = dynamic_cast<controls::TLmxEdit*>(&widget)) edit->SetDesigning(true);
  // Without this a palette entry could not be dropped onto an element; DropPaletteEntry then puts
  // it beside that element.
  widget.setAcceptDrops(true);
  // Called last, so the hook sees the element with its name.
  if (OnPrepareElement) OnPrepareElement(*this, control);
}

void TLmxFormEditorForm::PrepareAllForDesign() {
  for (ILmxMaskControl* control : DataWindow->Form().Controls()) PrepareForDesign(*control);
}

void TLmxFormEditorForm::SetDesignerActive(bool active) {
  if (FormDesigner) FormDesigner->SetActive(active);
}

bool TLmxFormEditorForm::DesignerActive() const { return FormDesigner && FormDesigner->Active(); }

void TLmxFormEditorForm::SetInspector(ui::TInspectorGrid* inspector) {
  // The inspector being replaced must let go first, as its source stays owned by this editor.
  if (inspector_ != nullptr && inspector_ != inspector) inspector_->SetSource(nullptr);
  inspector_ = inspector;
  if (inspector_ == nullptr) return;
  // With nothing selected the surface is chosen. SelectionChanged then runs in either case, so the
  // new inspector gets its source and handlers even when the selection stays the same.
  if (FormDesigner && FormDesigner->Selection().empty()) SelectSurface();
  SelectionChanged();
}

void TLmxFormEditorForm::SelectionChanged() {
  UpdateActions();
  if (inspector_ == nullptr) return;
  // The order matters: the inspector uses a plain pointer to the source, so it is detached before
  // the source is destroyed.
  inspector_->SetSource(nullptr);
  inspectorSource_.reset();
  const std::vector<ILmxMaskControl*> selected = SelectedControls();
  // Only a single element can be inspected. With none or several the source stays null and the
  // inspector is left without properties.
  if (selected.size() == 1)
    if (controls::ILmxInspectable* inspectable = InspectableOf(*selected.front()))
      inspectorSource_ = std::make_unique<controls::TInspectableSource>(*inspectable);
  inspector_->SetSource(inspectorSource_.get());
  // Old connections are cut first. Otherwise each change of selection would add one more, and a
  // single edit would be counted several times.
  QObject::disconnect(&inspector_->Model(), &QAbstractItemModel::dataChanged, this, nullptr);
  QObject::connect(&inspector_->Model(), &QAbstractItemModel::dataChanged, this, [this] {
    // A refused entry also reports changed data; it must not mark the form as changed.
    if (inspector_ != nullptr && inspector_->Model().LastRefusal().isEmpty()) PropertyEdited();
  });
  inspector_->OnDefaultEditor = [this](const QString& property) {
    // The selection is read at the time of the call, because it may have changed since this
    // handler was set.
    const std::vector<ILmxMaskControl*> now = SelectedControls();
    if (now.size() != 1 || !OnPropertyEditor) return false;
    const bool changed = OnPropertyEditor(*this, *now.front(), ToAnsi(property));
    if (changed) PropertyEdited();
    return changed;
  };
}

void TLmxFormEditorForm::PropertyEdited() {
  // A property can move or size its element, so the grabs are placed anew after the change is
  // recorded.
  SetModified(true);
  if (FormDesigner) FormDesigner->UpdateGrabs();
}

// ----- selection ----------------------------------------------------------------

std::vector<ILmxMaskControl*> TLmxFormEditorForm::SelectedControls() const {
  // Keeps the designer's order of selection. Widgets that MaskOf does not know drop out, so the
  // list can be shorter than that selection or empty while something is selected.
  std::vector<ILmxMaskControl*> list;
  if (!FormDesigner) return list;
  for (QWidget* widget : FormDesigner->Selection())
    if (ILmxMaskControl* control = MaskOf(widget)) list.push_back(control);
  return list;
}

void TLmxFormEditorForm::SelectControl(ILmxMaskControl& control, bool add) {
  FormDesigner->Select(&control.Widget(), add);
}

void TLmxFormEditorForm::SelectSurface() {
  if (FormDesigner) FormDesigner->Select(Surface());
}

// The page of the window's own page control that shows, else the surface.
static QWidget* ActiveSheetOf(window::TLmxDataWindow& window) {
  // Also null-proof for a page control without an active page, where the surface is used.
  if (controls::TLmxPageControl* pages = window.Form().PageControl();
      pages != nullptr && pages->ActivePage() >= 0)
    return pages->Page(pages->ActivePage());
  return window.Form().Client();
}

// Picks whose children "select all" means: a single selected sheet itself, the active page of a
// single selected page control, otherwise the page or surface that shows.
QWidget* TLmxFormEditorForm::SelectAllContainer() const {
  const std::vector<ILmxMaskControl*> selected = SelectedControls();
  if (selected.size() == 1) {
    QWidget& widget = selected.front()->Widget();
    if (dynamic_cast<controls::TLmxTabSheet*>(&widget) != nullptr) return &widget;
    if (auto* pages = dynamic_cast<controls::TLmxPageControl*>(&widget))
      if (pages->ActivePage() >= 0) return pages->Page(pages->ActivePage());
  }
  return ActiveSheetOf(*DataWindow);
}

// Goes by the first of the selected elements, however many there are. A sheet takes the paste
// itself, an element lying on a sheet gives that sheet, and a page control gives its active page.
// Anything else ends on the page or surface that shows.
QWidget* TLmxFormEditorForm::PasteTarget() const {
  const std::vector<ILmxMaskControl*> selected = SelectedControls();
  if (!selected.empty()) {
    QWidget& widget = selected.front()->Widget();
    if (dynamic_cast<controls::TLmxTabSheet*>(&widget) != nullptr) return &widget;
    if (dynamic_cast<controls::TLmxTabSheet*>(widget.parentWidget()) != nullptr) return widget.parentWidget();
    if (auto* pages = dynamic_cast<controls::TLmxPageControl*>(&widget))
      if (pages->ActivePage() >= 0) return pages->Page(pages->ActivePage());
  }
  return ActiveSheetOf(*DataWindow);
}

void TLmxFormEditorForm::SelectAll() {
  QWidget* container = SelectAllContainer();
  std::vector<QWidget*> children;
  // Only direct children count. The bound on y leaves out a data grid's column editors, which
  // PrepareForDesign moved to -2000.
  for (ILmxMaskControl* control : DataWindow->Form().Controls())
    if (control->Widget().parentWidget() == container && control->Widget().y() > -1000)
      children.push_back(&control->Widget());
  FormDesigner->SelectControls(children);
  UpdateActions();
}

// ----- changes and undo ---------------------------------------------------------

void TLmxFormEditorForm::SetModified(bool flag) {
  modified_ = flag;
  if (flag && DataWindow != nullptr) {
    // The old mask is copied before the controls are written into it, so UndoMask holds the state
    // before this change. If an edit moves Left from 20 to 28, UndoMask keeps 20 and the mask gets
    // 28. There is one step: the next change overwrites it.
    if (!UndoMask) UndoMask = std::make_unique<forms::TLmxMask>();
    UndoMask->AssignMask(DataWindow->Form().Mask());
    DataWindow->Form().UpdateMaskFromControls();
  }
  UpdateActions();
}

void TLmxFormEditorForm::Undo() {
  if (!UndoMask || DataWindow == nullptr) return;
  ui::TBusyCursor busy;
  ui::TWindowUpdateLock lock;
  // Inspector, source and selection refer to the present controls, so they are released before
  // BuildControls sets up the form again from the restored mask.
  if (inspector_ != nullptr) inspector_->SetSource(nullptr);
  inspectorSource_.reset();
  FormDesigner->ClearSelection();
  DataWindow->Form().Mask().AssignMask(*UndoMask);
  DataWindow->Form().BuildControls();
  // The rebuilt controls have not been through the preparation for design yet.
  PrepareAllForDesign();
  UndoMask.reset();
  // Going back is itself a change of the form. As UndoMask was just dropped, this takes a new one
  // from the restored mask, so a second Undo leads to the same state and does not redo.
  SetModified(true);
  SelectSurface();
}

// ----- align, size, order ---------------------------------------------------------

void TLmxFormEditorForm::AlignSelection(int horizontal, int vertical) {
  // The numbers come from the table in BuildActions and must match the designer's enumeration. The
  // change is reported back by the designer, not here.
  FormDesigner->Align(static_cast<ui::TAlignMode>(horizontal), static_cast<ui::TAlignMode>(vertical));
}

void TLmxFormEditorForm::SizeSelection(int width, int height) {
  FormDesigner->Size(static_cast<ui::TSizeMode>(width), static_cast<ui::TSizeMode>(height));
}

// The selection goes to the end of the elements (on top, last in the tab
// order) or to their start.
void TLmxFormEditorForm::ChangeOrder(bool toFront) {
  const std::vector<ILmxMaskControl*> selected = SelectedControls();
  if (selected.empty()) return;
  std::vector<ILmxMaskControl*> order, moved;
  // Splits the elements in their existing order, so several moved ones keep their order among
  // themselves. With A B C D and B selected, moving to the front gives A C D B, and to the back B
  // A C D.
  for (ILmxMaskControl* control : DataWindow->Form().Controls())
    (std::find(selected.begin(), selected.end(), control) != selected.end() ? moved : order).push_back(control);
  order.insert(toFront ? order.end() : order.begin(), moved.begin(), moved.end());
  DataWindow->Form().SetControlOrder(order);
  // The element order alone does not restack widgets that already exist, so they are raised or
  // lowered as well.
  for (ILmxMaskControl* control : moved) {
    if (toFront)
      control->Widget().raise();
    else
      control->Widget().lower();
  }
  ApplyTabOrder(order);
  FormDesigner->UpdateGrabs();
  SetModified(true);
}

void TLmxFormEditorForm::BringToFront() { ChangeOrder(true); }
void TLmxFormEditorForm::SendToBack() { ChangeOrder(false); }

void TLmxFormEditorForm::ApplyTabOrder(const std::vector<ILmxMaskControl*>& order) {
  // Links two neighbours in the list only if they have the same parent, so the chain does not lead
  // from one container into another.
  QWidget* previous = nullptr;
  for (ILmxMaskControl* control : order) {
    QWidget* widget = &control->Widget();
    if (previous != nullptr && previous->parentWidget() == widget->parentWidget())
      QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

// ----- keys -----------------------------------------------------------------------

bool TLmxFormEditorForm::DesignKeyDown(QKeyEvent& event) { return FormDesignerKeyDown(event); }

// Handles keys for both the designer and the data window's frame. True means the key was used up;
// false leaves it to others. With nothing selected it takes no key at all.
bool TLmxFormEditorForm::FormDesignerKeyDown(QKeyEvent& event) {
  if (!FormDesigner || FormDesigner->Selection().empty()) return false;
  // Other modifiers are masked out, so the exact comparisons below still hold when, say, the
  // keypad flag is set.
  const Qt::KeyboardModifiers mods = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
  // With snapping on, an arrow moves by a whole grid step, otherwise by one pixel.
  const int step = FormDesigner->SnapToGrid ? FormDesigner->GridStep : 1;
  int dx = 0, dy = 0;
  switch (event.key()) {
    case Qt::Key_Left: dx = -step; break;
    case Qt::Key_Right: dx = step; break;
    case Qt::Key_Up: dy = -step; break;
    case Qt::Key_Down: dy = step; break;
    default: break;
  }
  const bool arrow = dx != 0 || dy != 0;
  if (mods == Qt::ControlModifier && arrow) {
    // The surface never moves, even when it is selected with the others.
    if (FormDesigner->MoveBy(dx, dy)) SetModified(true);
    FormDesigner->UpdateGrabs();
    // The key counts as used even if nothing could move, so that it does not scroll or move the
    // focus instead.
    return true;
  }
  // Compared with the exact set of modifiers, so Ctrl+Shift+F finds an element and plain Ctrl+F
  // below selects the surface.
  if ((mods == (Qt::ControlModifier | Qt::ShiftModifier) && event.key() == Qt::Key_F) ||
      (mods == Qt::ControlModifier && event.key() == Qt::Key_M)) {
    FindElement();
    return true;
  }
  if (mods == Qt::ControlModifier && event.key() == Qt::Key_F) {
    SelectSurface();
    return true;
  }
  if (mods == Qt::ShiftModifier) {
    if (arrow) {
      // Sizing by keys does not count as a change of the form.
      FormDesigner->ResizeBy(dx, dy);
      FormDesigner->UpdateGrabs();
      return true;
    }
    // Shift with any other key only refreshes the grabs; the key itself stays unhandled.
    FormDesigner->UpdateGrabs();
  }
  return false;
}

void TLmxFormEditorForm::FindElement() {
  const std::optional<QString> name = prompts_.Input(QStringLiteral("Suche Formularelement"),
                                                     QStringLiteral("Elementname"), QString(), false);
  // No value means the prompt was cancelled, which ends the command without a message.
  if (!name) return;
  ILmxMaskControl* control = DataWindow->Form().FindControl(ToAnsi(*name));
  if (control == nullptr) {
    prompts_.MessageBox(QStringLiteral("Element nicht gefunden"), QStringLiteral("Information"),
                        ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
    return;
  }
  // Every tab sheet around it shows its page, from the inside out.
  for (QWidget* w = control->Widget().parentWidget(); w != nullptr && w != DataWindow; w = w->parentWidget()) {
    if (auto* sheet = dynamic_cast<controls::TLmxTabSheet*>(w)) {
      // Asking the sheet for its own page control covers page controls nested in others; the
      // branch below covers the pages of the form's main one.
      if (sheet->PageControl() != nullptr) sheet->PageControl()->SetActivePage(sheet->PageIndex());
    } else if (controls::TLmxPageControl* pages = DataWindow->Form().PageControl();
               pages != nullptr && pages->IndexOfPage(w) >= 0) {
      pages->SetActivePage(pages->IndexOfPage(w));
    }
  }
  // Selected only after its pages are shown, so the grabs are placed on a visible element.
  FormDesigner->ClearSelection();
  FormDesigner->Select(&control->Widget());
  FormDesigner->UpdateGrabs();
}

// ----- delete, copy, paste ----------------------------------------------------------

QLineEdit* TLmxFormEditorForm::InspectorTextEditor() const {
  // Null unless the inspector's in-place editor has the focus. Copy, paste and delete ask this
  // first, as it decides whether they act on text or on elements.
  return inspector_ != nullptr ? inspector_->FocusedTextEditor() : nullptr;
}

void TLmxFormEditorForm::DeleteSelection() {
  // While the inspector's in-place editor has the focus, the commands are
  // its text's: the selection, else the character after the cursor.
  if (QLineEdit* edit = InspectorTextEditor()) {
    // A read-only text still takes the command, so that the selected elements are not deleted by
    // mistake.
    if (edit->isReadOnly()) return;
    edit->del();
    SetModified(true);
    return;
  }
  // The list is taken before the selection is cleared, since it is built from that selection.
  std::vector<ILmxMaskControl*> selected = SelectedControls();
  if (selected.empty()) return;
  // The inspector may be showing one of the elements about to be removed, so it is detached first.
  if (inspector_ != nullptr) inspector_->SetSource(nullptr);
  inspectorSource_.reset();
  FormDesigner->ClearSelection();
  bool deleted = false;
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    // Sheets are passed over. If nothing else was selected, the form is not marked as changed.
    if (dynamic_cast<controls::TLmxTabSheet*>(&(*it)->Widget()) != nullptr) continue;
    DataWindow->Form().RemoveControl(**it);
    deleted = true;
  }
  if (deleted) SetModified(true);
  SelectSurface();
}

void TLmxFormEditorForm::CopySelection() {
  if (QLineEdit* edit = InspectorTextEditor()) {
    if (edit->hasSelectedText()) clipboard_.SetText(edit->selectedText());
    return;
  }
  std::vector<TComponentBlock> blocks;
  const std::vector<ILmxMaskControl*> selected = SelectedControls();
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    // A sheet cannot stand alone on the clipboard; Paste refuses its class.
    if (dynamic_cast<controls::TLmxTabSheet*>(&(*it)->Widget()) != nullptr) continue;
    blocks.push_back(BlockOf(**it));
  }
  // Nothing to copy leaves the clipboard with what it held.
  if (blocks.empty()) return;
  clipboard_.SetText(FromAnsi(WriteComponentText(blocks)));
}

void TLmxFormEditorForm::CutSelection() {
  // Copying comes first, as the blocks are read from the live elements that the next call removes.
  CopySelection();
  DeleteSelection();
}

// Appends a number to the whole name and does not count up a number already in it: if "Edit1" is
// taken, "Edit11" is tried, then "Edit12".
std::string TLmxFormEditorForm::UniqueName(const std::string& name) const {
  if (DataWindow->Form().FindControl(name) == nullptr) return name;
  for (int n = 1;; ++n) {
    const std::string candidate = name + std::to_string(n);
    if (DataWindow->Form().FindControl(candidate) == nullptr) return candidate;
  }
}

// Works in two passes. The first makes and fills all elements away from the form and may refuse;
// the second names, places and inserts them. True means that something was inserted.
bool TLmxFormEditorForm::Paste() {
  if (QLineEdit* edit = InspectorTextEditor()) {
    const QString text = clipboard_.Text();
    if (edit->isReadOnly() || text.isEmpty()) return false;
    edit->insert(text);
    SetModified(true);
    return true;
  }
  if (DataWindow == nullptr) return false;
  const std::string text = ToAnsi(clipboard_.Text());
  if (text.empty()) return false;
  // Shows the reason and gives false, so each refusal can leave the function in one statement.
  auto refuse = [this](const std::string& why) {
    prompts_.MessageBox(FromAnsi("Die Zwischenablage enth\xE4lt keine Formularelemente. " + why),
                        QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    return false;
  };
  std::vector<TComponentBlock> blocks;
  try {
    blocks = ReadComponentText(text);
  } catch (const EComponentText& e) {
    return refuse(e.what());
  }
  // Every block is made and filled aside first: one refused block leaves
  // the form as it was.
  controls::TLmxControls& unit = DataWindow->Unit();
  // Declared before the vector of owners, so on an early return the owners delete their widgets
  // first and each leaves its parent. In the other order this parent would delete them and the
  // owners would do it again.
  QWidget aside;
  aside.hide();
  std::vector<std::unique_ptr<QWidget>> made;
  std::vector<ILmxMaskControl*> controls;
  for (const TComponentBlock& block : blocks) {
    // Checked before creation, since the class name comes from the clipboard and may be anything.
    if (!unit.Classes().Has(block.ClassName) || block.ClassName == "TLmxTabSheet")
      return refuse("Unbekannte Klasse " + block.ClassName + ".");
    controls::TControlCreateArgs args{unit};
    args.Owner = DataWindow;
    args.Parent = &aside;
    args.DataSource = &DataWindow->DataSource();
    ILmxMaskControl* control = unit.Classes().Create(block.ClassName, args);
    if (control == nullptr) return refuse("Unbekannte Klasse " + block.ClassName + ".");
    // Owns the new widget from here on, so a refusal further down deletes it and those made before
    // it.
    made.emplace_back(&control->Widget());
    controls::ILmxInspectable* inspectable = InspectableOf(*control);
    if (inspectable == nullptr) return refuse("Unbekannte Klasse " + block.ClassName + ".");
    controls::TPublishedProperties& published = inspectable->Published();
    for (const auto& [property, value] : block.Properties) {
      // The same rule as in BlockOf. The name travels in the block's head, because it may have to
      // change before the element is inserted.
      if (property == "LmxName" || !published.Has(property) || !published.Writable(property))
        return refuse("Unbekannte Eigenschaft " + block.ClassName + "." + property + ".");
      try {
        published.Set(property, value);
      } catch (const controls::ELmxPropertyError& e) {
        return refuse(block.ClassName + "." + property + ": " + e.what());
      } catch (const std::exception& e) {
        return refuse(block.ClassName + "." + property + ": " + e.what());
      }
    }
    controls.push_back(control);
  }
  // Must be found before the selection is cleared, as it depends on what is selected.
  QWidget* target = PasteTarget();
  FormDesigner->ClearSelection();
  std::vector<QWidget*> pasted;
  for (size_t i = 0; i < controls.size(); ++i) {
    ILmxMaskControl& control = *controls[i];
    // Gives up ownership here; the widget still has its temporary parent until InsertControl hands
    // it to the target.
    made[i].release();
    // Done one element at a time, so each name is checked against the elements inserted before it
    // as well as those already on the form.
    control.SetLmxName(UniqueName(blocks[i].Name));
    QWidget& widget = control.Widget();
    // The shift keeps a copy from hiding its original: one at left 20, top 30 lands at 40, 40. If
    // that falls outside the target, the side concerned starts at 10 instead.
    int top = widget.y() + 10, left = widget.x() + 20;
    if (top > target->height()) top = 10;
    if (left > target->width()) left = 10;
    widget.move(left, top);
    InsertControl(control, *target);
    pasted.push_back(&widget);
  }
  FormDesigner->SelectControls(pasted);
  // Snapping comes after the shift, which need not be a multiple of the grid step.
  if (FormDesigner->SnapToGrid) FormDesigner->SnapSelection();
  SetModified(true);
  return true;
}

void TLmxFormEditorForm::InsertControl(ILmxMaskControl& control, QWidget& parent) {
  QWidget& widget = control.Widget();
  // Changing the parent hides a widget in Qt, which is why show is called afterwards. The control
  // is connected to the form before a name is assigned, and prepared for design last.
  widget.setParent(&parent);
  DataWindow->Form().ConnectControl(control);
  if (control.GetLmxName().empty()) DataWindow->Form().AssignUniqueControlName(control);
  widget.show();
  PrepareForDesign(control);
}

// Clones the chosen palette entry into the form at the place of the drop. The position starts out
// relative to the target and is converted whenever the parent turns out to be another widget. Null
// means that nothing was added.
ILmxMaskControl* TLmxFormEditorForm::DropPaletteEntry(const controls::TLmxElementPalette& palette, QWidget* target,
                                                      QPoint pos) {
  ILmxMaskControl* prototype = palette.SelectedPrototype();
  if (prototype == nullptr || DataWindow == nullptr) return nullptr;
  if (target == nullptr) target = Surface();
  // On a form of several pages the surface is covered by its pages: what
  // lands on it lands on the page shown.
  if (target == Surface() && ActiveSheetOf(*DataWindow) != Surface()) {
    QWidget* sheet = ActiveSheetOf(*DataWindow);
    // The position was measured on the surface and has to be expressed in the page's own
    // coordinates.
    pos = sheet->mapFrom(Surface(), pos);
    target = sheet;
  }
  QWidget* parent = target;
  if (auto* pages = dynamic_cast<controls::TLmxPageControl*>(target)) {
    parent = pages->ActivePage() >= 0 ? pages->Page(pages->ActivePage()) : target;
  } else if (target != Surface() && dynamic_cast<controls::TLmxTabSheet*>(target) == nullptr &&
             (DataWindow->Form().PageControl() == nullptr ||
              DataWindow->Form().PageControl()->IndexOfPage(target) < 0)) {
    // Dropped onto an element: beside it, in its parent.
    pos += target->pos();
    // The target's own position was added just above, which turns the point into coordinates of
    // the target's parent.
    parent = target->parentWidget();
  }
  ILmxMaskControl* clone = prototype->Clone(DataWindow);
  if (clone == nullptr) return nullptr;
  const std::string name = prototype->GetLmxName();
  // A prototype without a name leaves the clone unnamed, and the form assigns a name further down.
  clone->SetLmxName(name.empty() ? std::string() : UniqueName(name));
  QWidget& widget = clone->Widget();
  // Snapped last, when the position already refers to the final parent; otherwise the target's
  // offset would take it off the grid again.
  if (FormDesigner->SnapToGrid)
    pos = QPoint(ui::SnapToGrid(pos.x(), FormDesigner->GridStep), ui::SnapToGrid(pos.y(), FormDesigner->GridStep));
  widget.move(pos);
  widget.setParent(parent);
  // Its defaults may take its name (a label's caption), so it is named first.
  if (clone->GetLmxName().empty()) DataWindow->Form().AssignUniqueControlName(*clone);
  // Runs before the element is connected and prepared, so its defaults are in place by the time
  // OnPrepareElement sees it.
  if (OnPlaceNewElement) OnPlaceNewElement(*this, *clone);
  InsertControl(*clone, *parent);
  FormDesigner->Select(&widget);
  SetModified(true);
  return clone;
}

// ----- pages, tab order, grid -----------------------------------------------------

void TLmxFormEditorForm::NewPage() {
  const std::vector<ILmxMaskControl*> selected = SelectedControls();
  if (selected.empty()) return;
  QWidget& widget = selected.front()->Widget();
  controls::TLmxPageControl* pages = dynamic_cast<controls::TLmxPageControl*>(&widget);
  // A selected sheet stands for the page control it belongs to. With any other element there is
  // nothing to add a page to.
  if (auto* sheet = dynamic_cast<controls::TLmxTabSheet*>(&widget)) pages = sheet->PageControl();
  if (pages == nullptr) return;
  controls::TLmxTabSheet* sheet = pages->AddPage();
  // The new page is the last one, so it is the one shown.
  pages->SetActivePage(pages->SheetCount() - 1);
  // Lets entries be dropped on the new sheet at once.
  if (sheet != nullptr) sheet->setAcceptDrops(true);
  SetModified(true);
}

void TLmxFormEditorForm::GotoPage(int delta) {
  if (DataWindow == nullptr) return;
  // The window's own page commands wait for a record; in design the page
  // just turns.
  controls::TLmxPageControl* pages = DataWindow->Form().PageControl();
  if (pages == nullptr) return;
  // Only the sign counts: any positive number goes one page on, anything else one back. There is
  // no wrapping at either end.
  const int page = pages->ActivePage() + (delta > 0 ? 1 : -1);
  if (page < 0 || page >= pages->PageCount()) return;
  // Cleared before the page turns, as the selected elements would be hidden with their page.
  FormDesigner->ClearSelection();
  pages->SetActivePage(page);
  SelectSurface();
  UpdateActions();
}

void TLmxFormEditorForm::EditTabOrder() {
  // Tab order is edited for one container: a selected sheet itself, the parent of any other
  // selected element, else the page that shows, or the surface on a form without pages.
  QWidget* container = Surface();
  const std::vector<ILmxMaskControl*> selected = SelectedControls();
  if (!selected.empty()) {
    QWidget& widget = selected.front()->Widget();
    if (dynamic_cast<controls::TLmxTabSheet*>(&widget) != nullptr)
      container = &widget;
    else
      container = widget.parentWidget();
  } else if (DataWindow->Form().PageControl() != nullptr) {
    container = ActiveSheetOf(*DataWindow);
  }
  design::TLmxTabOrderDialog dialog(this);
  std::vector<ILmxMaskControl*> listed;
  // The tab order is the elements' order (a form reopens with its focus
  // chain in that order).
  for (ILmxMaskControl* control : DataWindow->Form().Controls()) {
    // Lists just the container's own children that can take the focus, without the column editors
    // parked above the visible area.
    if (control->Widget().parentWidget() != container || control->Widget().y() <= -1000 ||
        !controls::IsTabStopControl(&control->Widget()))
      continue;
    std::string type = control->GetElementType();
    listed.push_back(control);
    auto* line = new QListWidgetItem(FromAnsi(control->GetLmxName() + ": " + type), dialog.lsbControls);
    // Each line remembers its index in listed, so it can be matched to its element after the
    // dialog has rearranged the lines.
    line->setData(Qt::UserRole, QVariant::fromValue(static_cast<qulonglong>(listed.size() - 1)));
  }
  if (dialog.lsbControls->count() > 0) dialog.lsbControls->setCurrentRow(0);
  if (RunDialog(dialog) != QDialog::Accepted) return;
  // The listed controls take the places in the element order that they
  // held, in the dialog's order.
  std::vector<ILmxMaskControl*> order = DataWindow->Form().Controls();
  // Elements not listed keep their places. With the order A X B C, where X is not listed, the
  // places are 0, 2 and 3; if the dialog returns C A B, the result is C X A B.
  std::vector<size_t> places;
  for (size_t i = 0; i < order.size(); ++i)
    if (std::find(listed.begin(), listed.end(), order[i]) != listed.end()) places.push_back(i);
  std::sort(places.begin(), places.end());
  for (int i = 0; i < dialog.lsbControls->count() && static_cast<size_t>(i) < places.size(); ++i)
    order[places[static_cast<size_t>(i)]] = listed.at(dialog.lsbControls->item(i)->data(Qt::UserRole).toULongLong());
  DataWindow->Form().SetControlOrder(order);
  // The stored order applies when the form is reopened; this applies it to the widgets on screen.
  ApplyTabOrder(order);
  SetModified(true);
}

// Falls back to the normal modal run if the replaceable function has been emptied.
int TLmxFormEditorForm::RunDialog(QDialog& dialog) { return ExecDialog ? ExecDialog(dialog) : dialog.exec(); }

void TLmxFormEditorForm::EditGridOptions() {
  design::TLmxFormEditorGridDialog dialog(this);
  dialog.SetDisplayGrid(DisplayGrid);
  dialog.SetSnapToGrid(FormDesigner->SnapToGrid);
  dialog.SetGridSize(FormDesigner->GridStep);
  if (RunDialog(dialog) != QDialog::Accepted) return;
  FormDesigner->SnapToGrid = dialog.SnapToGrid();
  // Held to at least 1, because the step is used as a divisor and loop increment.
  FormDesigner->GridStep = std::max(1, dialog.GridSize());
  DisplayGrid = dialog.DisplayGrid();
  // The tile was drawn for the old step, so it is made anew before the surface repaints.
  BuildGridBitmap();
  if (Surface() != nullptr) Surface()->update();
  forms::TLmxMask& mask = DataWindow->Form().Mask();
  // Converted back to form units and cut to the mask's 16 bits, the reverse of LoadGridSettings.
  mask.GridStep = static_cast<uint16_t>(DataWindow->Unit().PixelsToUnitsX(FormDesigner->GridStep));
  mask.SnapToGrid = FormDesigner->SnapToGrid ? 0xFFFF : 0;
  mask.ShowGrid = DisplayGrid ? 0xFFFF : 0;
  SetModified(true);
}

void TLmxFormEditorForm::BuildGridBitmap() {
  QWidget* surface = Surface();
  // Without a screen a size of 1024 by 768 is assumed, so the tile is still built.
  const QSize screen = QGuiApplication::primaryScreen() != nullptr ? QGuiApplication::primaryScreen()->size()
                                                                   : QSize(1024, 768);
  // Background and dots take their colours from the surface, because the tile covers its whole
  // background.
  const QRgb back = surface != nullptr ? surface->palette().color(QPalette::Window).rgb() : qRgb(240, 240, 240);
  const QRgb dot = surface != nullptr ? surface->palette().color(QPalette::WindowText).rgb() : qRgb(0, 0, 0);
  GridBitmap = BuildGridTile(screen.width(), screen.height(), GridStep(), back, dot);
}

void TLmxFormEditorForm::PaintGrid(QPainter& painter, const QRect& area) const {
  if (!DisplayGrid || GridBitmap.isNull()) return;
  // The tiling starts at the area's upper left corner, so dots match the snap positions only if
  // the area begins at the surface's origin, as it does in eventFilter.
  painter.drawTiledPixmap(area, QPixmap::fromImage(GridBitmap));
}

// The filter sees a paint event before the surface does, so the grid lies beneath whatever the
// surface draws itself. Events are not held back here; the inherited filter decides about that.
bool TLmxFormEditorForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Surface()) {
    if (event->type() == QEvent::Paint && DisplayGrid) {
      QPainter painter(Surface());
      PaintGrid(painter, Surface()->rect());
    } else if (event->type() == QEvent::Resize && DataWindow != nullptr) {
      // Follows the data window's size so that the scroll area can reach all of it.
      editClient_->resize(DataWindow->width() + 20, DataWindow->height() + 20);
    }
  }
  return app::TLmxStandardForm::eventFilter(watched, event);
}

void TLmxFormEditorForm::EditMenuStructure() {
  // Marked as changed only if the handler reports a change.
  if (OnMenuStructure && OnMenuStructure(*this)) SetModified(true);
}

void TLmxFormEditorForm::TestForm() {
  if (OnTestForm) OnTestForm(*this);
}

// ----- enabling --------------------------------------------------------------------

void TLmxFormEditorForm::UpdateActions() {
  // Callbacks can arrive before the actions are built, and the lookups by name below would then
  // give null.
  if (actions_.empty()) return;
  const std::vector<ILmxMaskControl*> selected = SelectedControls();
  bool pageSelected = false;
  if (!selected.empty()) {
    QWidget& first = selected.front()->Widget();
    // The same test on the first selected element that NewPage makes, so the command is enabled
    // just where it would find a page control.
    pageSelected = dynamic_cast<controls::TLmxPageControl*>(&first) != nullptr ||
                   dynamic_cast<controls::TLmxTabSheet*>(&first) != nullptr;
  }
  Action("ActEditNewPage")->SetEnabled(pageSelected);
  controls::TLmxPageControl* pages =
      DataWindow != nullptr ? DataWindow->Form().PageControl() : nullptr;
  const int page = pages != nullptr ? pages->ActivePage() : 0;
  // Mirrors the limits in GotoPage: no next page on the last one, no previous on the first, and
  // neither on a form without pages.
  Action("ActGotoNextPage")->SetEnabled(pages != nullptr && page < pages->PageCount() - 1);
  Action("ActGotoPreviousPage")->SetEnabled(pages != nullptr && page > 0);
  // Aligning and matching sizes compare elements with each other, so at least two are needed.
  const bool two = selected.size() >= 2;
  for (auto name : {"ActAlignLeft", "ActAlignRight", "ActAlignTop", "ActAlignBottom", "ActAlignHorCenter",
                    "ActAlignVerCenter", "ActAlignMaxWidth", "ActAlignMinWidth", "ActAlignMaxHeight",
                    "ActAlignMinHeight"})
    Action(name)->SetEnabled(two);
  Action("ActEditBringToFront")->SetEnabled(selected.size() == 1);
  Action("ActEditSendToBack")->SetEnabled(selected.size() == 1);
  // Enabled from the first recorded change on; saving does not take the undo step away.
  Action("ActEditUndo")->SetEnabled(UndoMask != nullptr);
}

// ----- saving and closing ----------------------------------------------------------

void TLmxFormEditorForm::Save() {
  // Without a data window nothing is written and OnSaveForm is not called. Otherwise the file
  // comes first: if writing throws, the script class, the handler and the changed mark stay
  // untouched.
  if (DataWindow == nullptr) return;
  // The data window writes through a temporary file: a failed write keeps
  // the form file as it was, and the form stays marked changed.
  DataWindow->Form().WriteFormFile(DataWindow->Form().FormFileName());
  // The form's script class gets the members of the saved elements.
  scripting::TCvdMelloScripting* scripting = Scripting != nullptr ? Scripting : DataWindow->Module().Scripting;
  if (scripting != nullptr && !DataWindow->Script().ObjectName.empty()) {
    // The old class is removed first, so that the same name can be registered again with the
    // present elements.
    scripting->UnregisterMelloClass(DataWindow->Script().ObjectName);
    DataWindow->Script().RegisterFormClass();
  }
  if (OnSaveForm) OnSaveForm(*this);
  // Cleared last, so an exception in any step above still leaves the form marked as changed.
  modified_ = false;
  UpdateActions();
}

void TLmxFormEditorForm::FormCloseQuery(bool& canClose) {
  canClose = true;
  // An unchanged form closes without a question.
  if (!modified_) return;
  const ui::TModalResult answer = prompts_.MessageBox(
      FromAnsi("Sollen die am Formular " + ToAnsi(windowTitle()) + " durchgef\xFChrten \xC4nderungen gespeichert werden?"),
      FromAnsi("Best\xE4tigen"), ui::TMessageButtons::YesNoCancel, ui::TMessageIcon::Question);
  if (answer == ui::TModalResult::Cancel) {
    canClose = false;
  } else if (answer == ui::TModalResult::Yes) {
    // A failed save must not lose the changes: the message is shown and the editor stays open.
    try {
      Save();
    } catch (const std::exception& e) {
      prompts_.MessageBox(FromAnsi(e.what()), QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                          ui::TMessageIcon::Error);
      canClose = false;
    }
  } else {
    // "No" gives up the changes, and clearing the mark keeps a second close query from asking
    // again.
    modified_ = false;
  }
}

}  // namespace cvd::formeditor
