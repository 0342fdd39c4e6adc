// The memo and picture buttons: the window slot, the form buttons and the
// grid buttons.
#include "app/forms/controls/editor_buttons.h"

#include <QtWidgets/QAbstractItemView>
#include <QtGui/QAction>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/editor_windows.h"
#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/memo.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"

namespace cvd::controls {

namespace {

// The element's kept string, export flag and plain-text flag, whichever of
// the two kinds it is.
struct TEditorElement {
  // These pointers lead into the element itself, so writing through them changes it, and they are
  // valid only as long as it lives.
  std::string* Kept;
  uint8_t* Export;
  uint8_t* PlainText;  // null for a picture element
  forms::TLmxMaskField* Field;
};

// The memo kind is tried with a pointer cast that may give null, the picture kind with a reference
// cast. Any other element kind therefore throws std::bad_cast instead of yielding null pointers.
TEditorElement EditorElementOf(forms::TLmxMaskElement& element) {
  if (auto* memo = dynamic_cast<forms::TLmxMemoField*>(&element))
    return {&memo->Kept, &memo->Export, &memo->PlainText, memo};
  auto& picture = dynamic_cast<forms::TLmxPictureField&>(element);
  return {&picture.Kept, &picture.Export, nullptr, &picture};
}

std::unique_ptr<forms::TLmxMaskElement> NewEditorElement(bool memo) {
  if (memo) return std::make_unique<forms::TLmxMemoField>();
  return std::make_unique<forms::TLmxPictureField>();
}

}  // namespace

// The walk starts at the parent, so the control itself is never asked, and the nearest grid or
// host ends it even when its data source is null. Callers must also expect null when no ancestor
// is either.
db::TDataSource* GridOrWindowDataSource(QWidget& control) {
  for (QWidget* w = control.parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* grid = dynamic_cast<TLmxDataGrid*>(w)) return grid->GetDataSource();
    if (auto* host = dynamic_cast<IDataSourceHost*>(w)) return host->HostDataSource();
  }
  return nullptr;
}

// ===== the window slot ========================================================

TEditorWindowSlot::~TEditorWindowSlot() {
  // The callback holds a pointer to this slot, so it must not outlast it. Members are destroyed
  // before the QWidget base, so a window owned by the control can still be open here; one already
  // destroyed has reset the QPointer to null.
  if (window_) window_->OnEditorClose = nullptr;
}

// While a window is open the request is ignored entirely: a changed field name, data source or
// flag shows only in the next window made after this one closes.
TLmxEditorWindow& TEditorWindowSlot::Open(TLmxControls& unit, const TEditorWindowRequest& request) {
  if (window_) {
    window_->show();
    window_->raise();
    window_->activateWindow();
    return *window_;
  }
  TLmxEditorWindow* window = nullptr;
  if (request.Memo) {
    auto* memo = new TLmxMemoEditorForm(unit, request.Owner);
    memo->setWindowTitle(FromAnsiText(request.DataField));
    memo->SetAllowExport(request.AllowExport);
    memo->SetFormatting(request.Formatting);
    memo->SetDataField(request.DataField);
    memo->SetDataSource(request.DataSource);
    if (!unit.SharedMemoFontName.empty()) {
      // Starting from the memo's current font keeps its other attributes. A shared size of 0 or
      // less also keeps the current size.
      QFont font = memo->Memo().font();
      font.setFamily(QString::fromStdString(unit.SharedMemoFontName));
      if (unit.SharedMemoFontSize > 0) font.setPointSize(unit.SharedMemoFontSize);
      memo->Memo().setFont(font);
    }
    window = memo;
  } else {
    auto* image = new TLmxImageEditorForm(unit, request.Owner);
    image->setWindowTitle(FromAnsiText(request.DataField));
    image->SetAllowExport(request.AllowExport);
    image->SetDataField(request.DataField);
    image->SetDataSource(request.DataSource);
    window = image;
  }
  window_ = window;
  // Captures the slot by address, which is why the slot cannot be copied and why its destructor
  // clears this callback.
  window->OnEditorClose = [this](TLmxEditorWindow& closing) {
    const QRect r = closing.geometry();
    // Right and bottom are stored as left plus width and top plus height, because QRect::right()
    // is one less. A window at left 100 with width 300 is kept as 100 and 400, and 400 - 100
    // restores the exact width.
    Bounds = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    // Forgotten at once, so the next click makes a new window even if the closing one has not been
    // deleted yet.
    window_ = nullptr;
  };
  if (Bounds[0] >= 0) window->setGeometry(Bounds[0], Bounds[1], Bounds[2] - Bounds[0], Bounds[3] - Bounds[1]);
  window->show();
  return *window;
}

// ===== the form buttons =======================================================

TLmxDBEditorButton::TLmxDBEditorButton(const TControlCreateArgs& args, bool memo) : TLmxButton(args), memo_(memo) {
  Published().Add("AllowExport", [this] { return BooleanText(AllowExport); },
                  [this](const std::string& v) { AllowExport = BooleanFromText(v); });
  Published().Add("DataField", [this] { return dataField_; }, [this](const std::string& v) { SetDataField(v); });
  // A picture button does not publish the property, and its elements have no plain-text flag to
  // store it in.
  if (memo_) {
    Published().Add("Formatting", [this] { return BooleanText(Formatting); },
                    [this](const std::string& v) { Formatting = BooleanFromText(v); });
  }
  QObject::connect(this, &QPushButton::clicked, this, [this] { OpenEditor(); });
}

// Builds the request from the properties as they stand at the click; the slot uses it only if it
// has to make a window.
void TLmxDBEditorButton::OpenEditor() {
  TEditorWindowRequest request;
  request.Memo = memo_;
  request.AllowExport = AllowExport;
  request.Formatting = Formatting;
  request.DataField = dataField_;
  request.DataSource = source_;
  // The memo window belongs to the main window, the picture window to the
  // button.
  request.Owner = memo_ ? window() : this;
  slot_.Open(MaskImpl().Unit(), request);
}

std::string TLmxDBEditorButton::GetQualifiedDataField() { return QualifiedDataField(source_, dataField_); }

std::unique_ptr<forms::TLmxMaskElement> TLmxDBEditorButton::CreateElement() { return NewEditorElement(memo_); }

void TLmxDBEditorButton::ReadProperties(const forms::TLmxMaskElement& element) {
  // The button's own reading, from the element's parts a button has.
  auto copy = element.Clone();
  // The copy serves twice: it gives the writable element that EditorElementOf asks for, and it is
  // kept at the end as the base for WriteProperties.
  const TEditorElement e = EditorElementOf(*copy);
  // The base button reads its look from a macro element, so the shared parts go through a
  // temporary one. A part not copied here reaches the base as the macro element's default.
  forms::TLmxMacroField macro;
  macro.Name = element.Name;
  macro.Hint = element.Hint;
  macro.Left = element.Left;
  macro.Top = element.Top;
  macro.Right = element.Right;
  macro.Bottom = element.Bottom;
  macro.FrameStyle = element.FrameStyle;
  macro.Visible = element.Visible;
  macro.Anchors = element.Anchors;
  macro.FontNumber = element.FontNumber;
  macro.Color = element.Color;
  macro.Caption = *e.Kept;
  TLmxButton::ReadProperties(macro);
  dataField_ = e.Field->FieldName;
  AllowExport = *e.Export != 0;
  // The flag is stored the other way round: plain text 1 means Formatting false. A picture element
  // leaves Formatting as it was.
  if (e.PlainText != nullptr) Formatting = *e.PlainText == 0;
  element_ = std::move(copy);
}

void TLmxDBEditorButton::WriteProperties(forms::TLmxMaskElement& element) {
  // Must come first: it brings back the parts the button does not show, and the current properties
  // then overwrite the rest. After those assignments it would undo them. The type check keeps a
  // memo's content out of a picture element and the reverse.
  if (element_ && element_->ElementType() == element.ElementType()) element.CopyFrom(*element_);
  forms::TLmxMacroField macro;
  // The reverse of the way in: the base writes into a temporary macro element, and each shared
  // part is copied from there. A part added to one direction has to be added to the other.
  TLmxButton::WriteProperties(macro);
  element.Name = macro.Name;
  element.Hint = macro.Hint;
  element.Left = macro.Left;
  element.Top = macro.Top;
  element.Right = macro.Right;
  element.Bottom = macro.Bottom;
  element.FrameStyle = macro.FrameStyle;
  element.Visible = macro.Visible;
  element.Anchors = macro.Anchors;
  element.FontNumber = macro.FontNumber;
  element.Color = macro.Color;
  // Set to the same value by both button families, whatever the copied element held.
  element.DisplayKind = 2;
  const TEditorElement e = EditorElementOf(element);
  *e.Kept = macro.Caption;
  e.Field->FieldName = dataField_;
  *e.Export = AllowExport ? 1 : 0;
  if (e.PlainText != nullptr) *e.PlainText = Formatting ? 0 : 1;
}

// ===== the grid buttons =======================================================

TLmxEditorGridButton::TLmxEditorGridButton(const TControlCreateArgs& args, bool memo)
    : ui::TButtonEdit(args.Parent), memo_(memo), impl_(*this, args.Unit), inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  impl_.SetEditorStyle(&style_);
  // The text is the field's as the grid shows it; only the window edits.
  setReadOnly(true);
  OnButtonClick = [this] { OpenEditor(); };
  Button()->setIcon(EllipsisButtonIcon());
  PublishCommonProperties(published_, *this);
  if (memo_) {
    published_.Add("Formatting", [this] { return BooleanText(Formatting); },
                   [this](const std::string& v) { Formatting = BooleanFromText(v); });
  }
  SetFrameType(ftStandard);
  impl_.RelayWidgetEvents();
}

TLmxEditorGridButton::~TLmxEditorGridButton() = default;

TLmxFrameType TLmxEditorGridButton::GetFrameType() { return GetEditFrameType(style_); }

// The frame type has no field of its own: it lives in the style, where GetFrameType reads it back,
// and Apply is what makes the widget show it.
void TLmxEditorGridButton::SetFrameType(TLmxFrameType value) {
  SetEditFrameType(style_, value);
  style_.Apply(*this);
}

// Finds the column's control by class name and control name together, as the cell editor holds no
// pointer to it. When nothing matches, as for the column's control itself, the button stands for
// itself.
TLmxEditorGridButton& TLmxEditorGridButton::ColumnControl() {
  for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
    auto* grid = dynamic_cast<TLmxDataGrid*>(w);
    if (grid == nullptr) continue;
    TLmxDataGridColumns& columns = grid->DataGridColumns();
    for (size_t i = 0; i < columns.Count(); ++i) {
      // The cast gives null both for a column without an edit control and for one with another
      // kind of control, so one check skips both.
      auto* column = dynamic_cast<TLmxEditorGridButton*>(columns.GetColumn(i).EditControl);
      if (column != nullptr && column != this && column->ClassName() == ClassName() &&
          column->GetLmxName() == GetLmxName())
        return *column;
    }
    // Only the nearest grid is searched; a grid further out is not this cell's.
    break;
  }
  return *this;
}

// Everything but the memo flag and the unit comes from the column's control, including the slot.
// All cell editors of a column thus share one window and its remembered bounds, and the window's
// callback does not depend on the cell editor.
void TLmxEditorGridButton::OpenEditor() {
  TLmxEditorGridButton& owner = ColumnControl();
  TEditorWindowRequest request;
  request.Memo = memo_;
  request.AllowExport = owner.AllowExport;
  request.Formatting = owner.Formatting;
  request.DataField = owner.dataField_;
  request.DataSource = GridOrWindowDataSource(owner);
  request.Owner = &owner;
  owner.slot_.Open(impl_.Unit(), request);
}

// The data source is looked up on each call, since a grid button keeps no pointer to one, unlike
// the form button.
std::string TLmxEditorGridButton::GetQualifiedDataField() {
  return QualifiedDataField(GridOrWindowDataSource(*this), dataField_);
}

std::unique_ptr<forms::TLmxMaskElement> TLmxEditorGridButton::CreateElement() { return NewEditorElement(memo_); }

void TLmxEditorGridButton::ReadProperties(const forms::TLmxMaskElement& element) {
  auto copy = element.Clone();
  const TEditorElement e = EditorElementOf(*copy);
  ReadCommonProperties(*this, element);
  impl_.FontNo = element.FontNumber;
  bool parentColor = false;
  impl_.SetColor(ElementColorToColor(element.Color, parentColor));
  dataField_ = e.Field->FieldName;
  // The kept string, which a form button shows as its caption, is the cell's text here;
  // WriteProperties takes it back from the text.
  setText(FromAnsiText(*e.Kept));
  AllowExport = *e.Export != 0;
  if (e.PlainText != nullptr) Formatting = *e.PlainText == 0;
  kept_ = std::move(copy);
}

void TLmxEditorGridButton::WriteProperties(forms::TLmxMaskElement& element) {
  // As with the form button, the kept element goes in before the current properties, so that they
  // win over it.
  if (kept_ && kept_->ElementType() == element.ElementType()) element.CopyFrom(*kept_);
  WriteCommonProperties(element, *this);
  element.FontNumber = impl_.FontNo;
  element.DisplayKind = 2;
  element.Color = ColorToElementColor(impl_.GetColor(), false);
  const TEditorElement e = EditorElementOf(element);
  *e.Kept = ToAnsiText(text());
  e.Field->FieldName = dataField_;
  *e.Export = AllowExport ? 1 : 0;
  if (e.PlainText != nullptr) *e.PlainText = Formatting ? 0 : 1;
}

}  // namespace cvd::controls
