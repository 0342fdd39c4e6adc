// The factory table, creation through the registry, the common part of
// reading and writing elements, and the placeholder control.
#include "app/forms/controls/control_factory.h"

#include <QtWidgets/QWidget>

#include "app/model/form/mask_element.h"
#include "data/components/dataset.h"
#include "data/components/field_defs.h"
#include "engine/foundation/schema/data_type.h"
#include "platform/db/data_link.h"
#include "platform/os/text_codec.h"

namespace cvd::controls {

namespace {

// The test goes by class name, not by C++ type, so a placeholder made under the name
// "TLmxDataGrid" counts as a grid too, and elements placed on it get the grid variants from the
// table. A null widget gives false.
bool IsGrid(QWidget* widget) {
  ILmxMaskControl* mask = AsMaskControl(widget);
  return mask && mask->ClassName() == "TLmxDataGrid";
}

}  // namespace

// ===== the table ===============================================================

TControlChoice ChooseControlClass(const forms::TLmxMaskElement& element, const TControlPlace& place) {
  // An element that is not a mask field leaves this null and therefore counts as unbound. In the
  // editor a field counts as bound even while its name is still empty, so the author sees the DB
  // class before a column is chosen.
  const auto* field = dynamic_cast<const forms::TLmxMaskField*>(&element);
  const bool bound = field && (!field->FieldName.empty() || place.Designing);
  const int kind = element.DisplayKind;
  // Sets the class and the Bound flag together, so that a DB class name never comes without its
  // flag. Example: a type 7 element with a field name gives TLmxDBDateTimePicker and true, one
  // without a name gives TLmxDateTimePicker and false (outside the editor).
  auto pick = [&](const char* unboundClass, const char* boundClass) {
    return TControlChoice{bound ? boundClass : unboundClass, bound};
  };
  switch (element.ElementType()) {
    case -16: return {"TLmxPageControl", false, false, true};
    case -13: return {"TLmxTimer"};
    case -10: return {"TLmxReferenceLabel"};
    case -9: return {"TLmxLine"};
    case -6:
      // A hidden button becomes a reference label at run time; in the editor it stays a button.
      // The last flag is AsReference, which makes CreateMaskControl convert the element before the
      // label reads it.
      if (!element.Visible && !place.Designing) return {"TLmxReferenceLabel", false, false, false, true};
      return {"TLmxButton"};
    case -5: return {"TLmxImage"};
    case -4: return {"TLmxFormulaLabel"};
    case -3: return {"TLmxLabel"};
    case -2: return {"TLmxLabeledBevel"};
    case -1: return {"TLmxDataGrid", false, false, true};
    case 1: {
      const auto* input = dynamic_cast<const forms::TLmxInputField*>(&element);
      const int help = input ? input->EntryHelpKind : 0;
      switch (help) {
        case 0: {
          TControlChoice choice = pick("TLmxEdit", "TLmxDBEdit");
          // Bit 128 of the column type is masked out before the comparison, here and in
          // ColumnFitsElement. A type stored with that bit is judged like the same type without
          // it.
          const int column = place.ColumnType & ~128;
          const bool textColumn = column == dtString || column == dtLink || column == dtRelation;
          // More than one line is not enough for a bound edit with a data source: its column must
          // also hold text. Example: LineCount 3 over a dtDate column gives a single-line edit,
          // but the same element without a data source gives a multi-line one.
          choice.MultiLine = input && input->LineCount > 1 && (!bound || !place.HasDataSource || textColumn);
          return choice;
        }
        case 1: case 2: return pick("TLmxComboBox", "TLmxDBComboBox");
        case 3: case 4: return pick("TLmxLookupTableEdit", "TLmxDBLookupTableEdit");
        default:
          throw ELmxControlError("Undefined entry help for mask element " + element.Name);
      }
    }
    case 2:
      // The grid test comes before the display kind, so inside a grid the kind has no influence.
      // The grid button is returned unbound; CreateMaskControl then hands it no data source and
      // skips the column checks.
      if (place.ParentIsGrid) return {"TLmxImageGridButton"};
      if (kind == 2) return {"TLmxDBImageButton", true};
      return {"TLmxImage", bound};
    case 3: return kind == 3 ? pick("TLmxCheckBox", "TLmxDBCheckBox") : pick("TLmxComboBox", "TLmxDBComboBox");
    case 4: case 5:
      return kind == 5 ? pick("TLmxComboBox", "TLmxDBComboBox") : pick("TLmxRadioGroup", "TLmxDBRadioGroup");
    // There is no unbound variant here, so Bound is set even when the element names no field.
    // Types 8 and 10 do the same.
    case 6: return {"TLmxDBLookupTableEdit", true};
    case 7: return pick("TLmxDateTimePicker", "TLmxDBDateTimePicker");
    case 8: return {"TLmxDBEdit", true};
    case 9: {
      if (place.ParentIsGrid) return {"TLmxMemoGridButton"};
      if (kind == 2) return {"TLmxDBMemoButton", true};
      TControlChoice choice = pick("TLmxMemo", "TLmxDBMemo");
      choice.ParentAtOnce = true;
      return choice;
    }
    case 10: return {"TLmxDBRelationEdit", true, false, true};
    // The empty class name is the signal for "no control". CreateMaskControl must test it before
    // it asks the registry.
    default: return {};
  }
}

bool ColumnFitsElement(int elementType, int columnType) {
  const int c = columnType & ~128;
  switch (elementType) {
    case 2: return c == dtBlob;
    case 6: return c != dtBlob && c != dtRelation;
    case 7: return c == dtDate || c == dtDateTime || c == dtTime;
    case 9: return c == dtString || c == dtMemo || c == dtWideMemo || c == dtWideString;
    case 10: return c == dtRelation;
    case 1: case 3: case 4: case 5: case 8: return c != dtBlob;
    // Types without a rule, the negative ones included, accept every column. A new element type
    // with column limits needs its own case here, or a misfit goes unnoticed.
    default: return true;
  }
}

// ===== creation ================================================================

namespace {

// The element types of the form model that show no control (-7 stands for
// no element at all).
bool IsTypeWithoutControl(int type) {
  switch (type) {
    case -15: case -14: case -12: case -11: case -8: case -7: return true;
    default: return false;
  }
}

// The element's column in a data set that knows its columns; -1 when the
// data set cannot tell (not open, or no engine data set).
int ColumnTypeOf(db::TDataSource* source, const std::string& fieldName) {
  auto* dataSet = source ? dynamic_cast<data::TCvdDataSet*>(source->DataSet()) : nullptr;
  // Without column definitions a lookup would report every field as missing. Returning -1 keeps
  // "cannot tell" apart from the 0 that FieldDataType gives for a column that is really absent.
  if (!dataSet || dataSet->FieldDefsCvd().Count() == 0) return -1;
  return FieldDataType(dataSet, fieldName);
}

ILmxMaskControl* Placeholder(const std::string& className, const TControlCreateArgs& args, const std::string& message,
                             const TCreateContext& context) {
  // Without an error list the message is dropped, but the placeholder is still made. Its
  // constructor takes the unit, owner and parent from the arguments and ignores the data source,
  // which keeps it unbound.
  if (context.Errors) context.Errors->push_back(message);
  return new TLmxPlaceholderControl(className, args);
}

}  // namespace

ILmxMaskControl* CreateMaskControl(const forms::TLmxMaskElement& element, const TCreateContext& context) {
  const auto* field = dynamic_cast<const forms::TLmxMaskField*>(&element);
  TControlPlace place;
  place.ParentIsGrid = IsGrid(context.Parent);
  place.Designing = context.Designing;
  place.HasDataSource = context.DataSource != nullptr;
  // Three outcomes steer the branches below: -1 means the type is unknown or no field is named, 0
  // means the column is missing, and a positive number is the column's type.
  const int column = field && !field->FieldName.empty() ? ColumnTypeOf(context.DataSource, field->FieldName) : -1;
  // The table has just one value for "unknown", so -1 becomes 0 here. The unclamped value stays in
  // column, because the missing-column test below must not fire for -1.
  place.ColumnType = std::max(column, 0);

  // This may throw for an undefined entry help. It runs before any control is made, so nothing is
  // left behind on the parent.
  const TControlChoice choice = ChooseControlClass(element, place);
  TControlCreateArgs args{context.Unit};
  args.Owner = context.Owner;
  args.Parent = context.Parent;
  args.Element = &element;

  ILmxMaskControl* control = nullptr;
  if (choice.ClassName.empty()) {
    // Types the form model knows but shows no control for are the data
    // window's to report.
    if (IsTypeWithoutControl(element.ElementType())) return nullptr;
    control = Placeholder("TLmxPlaceholderControl", args,
                          "Das Formularelement '" + element.Name + "' hat den unbekannten Typ " +
                              std::to_string(element.ElementType()) + " und wird nur als Platzhalter gezeigt.",
                          context);
  } else if (choice.Bound && field && !field->FieldName.empty() && column == 0) {
    control = Placeholder(choice.ClassName, args,
                          "Das Datenfeld '" + field->FieldName + "' des Formularelements '" + element.Name +
                              "' fehlt in der Tabelle; das Element ist nicht an die Tabelle gebunden.",
                          context);
  } else if (choice.Bound && field && column > 0 && !ColumnFitsElement(element.ElementType(), column)) {
    control = Placeholder(choice.ClassName, args,
                          "Das Datenfeld '" + field->FieldName + "' des Formularelements '" + element.Name +
                              "' hat einen Typ, den dieses Element nicht zeigen kann; das Element ist nicht an die "
                              "Tabelle gebunden.",
                          context);
  } else {
    // An unbound choice gets a null data source even when the form has one. Classes whose factory
    // passes the source on without asking, such as TLmxImage, rely on this.
    args.DataSource = choice.Bound ? context.DataSource : nullptr;
    args.MultiLine = choice.MultiLine;
    control = context.Unit.Classes().Create(choice.ClassName, args);
    if (!control) {
      control = Placeholder(choice.ClassName, args,
                            "Die Klasse " + choice.ClassName + " des Formularelements '" + element.Name +
                                "' ist nicht registriert.",
                            context);
    }
  }

  // The reference label has to read a reference element, so the macro element is converted first.
  // The converted element is a temporary that dies at the end of the statement, so ReadProperties
  // must copy whatever it keeps.
  if (choice.AsReference) {
    const auto* macro = dynamic_cast<const forms::TLmxMacroField*>(&element);
    if (macro) {
      control->ReadProperties(*MacroToReferenceElement(*macro));
      return control;
    }
  }
  control->ReadProperties(element);
  return control;
}

std::unique_ptr<forms::TLmxReferenceElement> MacroToReferenceElement(const forms::TLmxMacroField& macro) {
  // Position, font, hint and action text come from the macro element. Visible is set to 1 instead
  // of copied, because the table chooses this path for a macro element that is itself invisible,
  // and the link would otherwise be hidden as well.
  auto ref = std::make_unique<forms::TLmxReferenceElement>();
  ref->Name = macro.Name;
  ref->Hint = macro.Hint;
  ref->Left = macro.Left;
  ref->Top = macro.Top;
  ref->Right = macro.Right;
  ref->Bottom = macro.Bottom;
  ref->FontNumber = macro.FontNumber;
  ref->Anchors = macro.Anchors;
  ref->Spare = macro.Spare;
  ref->Color = kElementParentColor;
  ref->FrameStyle = 0;
  ref->Visible = 1;
  ref->Action.Kind = 1;
  ref->Action.Text = macro.Action.Text;
  ref->LineCount = 0;
  ref->FormulaKind = 1;
  return ref;
}

// ===== the common part of reading and writing ==================================

void ReadCommonProperties(ILmxMaskControl& control, const forms::TLmxMaskElement& e) {
  TLmxMaskControlImpl& impl = control.MaskImpl();
  const TLmxControls& unit = impl.Unit();
  QWidget& w = control.Widget();
  const int ppi = unit.PixelsPerInch();
  // Elements store four edges, widgets a position and a size. The position goes through the unit's
  // conversion, while the size is the difference of the edges scaled by pixels per inch.
  w.setGeometry(unit.UnitsToPixelsX(e.Left), unit.UnitsToPixelsY(e.Top),
                (e.Right - e.Left) * ppi / kFormUnitsPerInch, (e.Bottom - e.Top) * ppi / kFormUnitsPerInch);
  w.setToolTip(FromAnsiText(e.Hint));
  control.SetFrameType(FrameStyleToFrameType(e.FrameStyle));
  control.SetLmxName(e.Name);
  w.setVisible(e.Visible != 0);
  impl.Anchors = ElementAnchorsToAnchors(e.Anchors);
}

void WriteCommonProperties(forms::TLmxMaskElement& e, ILmxMaskControl& control) {
  const TLmxControls& unit = control.MaskImpl().Unit();
  QWidget& w = control.Widget();
  e.Left = static_cast<int16_t>(unit.PixelsToUnitsX(w.x()));
  e.Top = static_cast<int16_t>(unit.PixelsToUnitsY(w.y()));
  // Right and Bottom are rebuilt from the converted left and top edges plus the converted size.
  // Left and Top must therefore be written first. Example: Left 100 and a width of 50 units give
  // Right 150.
  e.Right = static_cast<int16_t>(e.Left + static_cast<int16_t>(unit.PixelsToUnitsX(w.width())));
  e.Bottom = static_cast<int16_t>(e.Top + static_cast<int16_t>(unit.PixelsToUnitsY(w.height())));
  e.Name = control.GetLmxName();
  e.Hint = ToAnsiText(w.toolTip());
  e.FrameStyle = static_cast<int16_t>(FrameTypeToFrameStyle(control.GetFrameType()));
  // isHidden reports the widget's own state. isVisible would also be false while a parent is
  // hidden, for example on a page that is not in front, and saving would then hide the element for
  // good.
  e.Visible = w.isHidden() ? 0 : 1;
  e.Anchors = AnchorsToElementAnchors(control.MaskImpl().Anchors);
}

// ===== the placeholder =========================================================

TLmxPlaceholderControl::TLmxPlaceholderControl(std::string className, const TControlCreateArgs& args)
    : QLabel(args.Parent),
      className_(std::move(className)),
      impl_(*this, args.Unit),
      inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  PublishCommonProperties(published_, *this);
  impl_.RelayWidgetEvents();
  setFrameShape(QFrame::Box);
}

// Defaulted here and not in the header, which only declares the element class: the unique_ptr
// member needs the complete type to delete it.
TLmxPlaceholderControl::~TLmxPlaceholderControl() = default;

std::string TLmxPlaceholderControl::GetDataField() {
  const auto* field = dynamic_cast<const forms::TLmxMaskField*>(element_.get());
  return field != nullptr ? field->FieldName : std::string();
}

ILmxMaskControl* TLmxPlaceholderControl::Clone(QObject* owner) {
  // The copy goes through an element: the current state is written into a fresh one and the clone
  // reads it back. Changes made since the last ReadProperties are thus carried over. The clone
  // sits on the same parent, while the owner is the caller's.
  TControlCreateArgs args{impl_.Unit()};
  args.Owner = owner;
  args.Parent = parentWidget();
  auto* clone = new TLmxPlaceholderControl(className_, args);
  std::unique_ptr<forms::TLmxMaskElement> element = CreateElement();
  WriteProperties(*element);
  clone->ReadProperties(*element);
  return clone;
}

std::unique_ptr<forms::TLmxMaskElement> TLmxPlaceholderControl::CreateElement() {
  // Without a kept element there is no type to recreate, so a label element carries the common
  // part.
  if (element_) return forms::CreateMaskElement(element_->ElementType());
  return std::make_unique<forms::TLmxLabelElement>();
}

void TLmxPlaceholderControl::ReadProperties(const forms::TLmxMaskElement& element) {
  // An element of a type the model cannot make is kept by its common part.
  try {
    element_ = element.Clone();
  } catch (const forms::EFormError&) {
    element_.reset();
  }
  ReadCommonProperties(*this, element);
  impl_.FontNo = element.FontNumber;
  impl_.SetElementColor(element.Color);
  setText(FromAnsiText(element.Name));
}

void TLmxPlaceholderControl::WriteProperties(forms::TLmxMaskElement& element) {
  // The kept copy goes in first and the live values are written over it. In the opposite order,
  // old bounds, name and colours would replace the current ones. A target of another type gets
  // only the common part, font and colour.
  if (element_ && element_->ElementType() == element.ElementType()) element.CopyFrom(*element_);
  WriteCommonProperties(element, *this);
  element.FontNumber = impl_.FontNo;
  element.Color = impl_.ElementColor();
}

std::string TLmxPlaceholderControl::GetElementType() {
  return element_ ? ControlTypeName(*element_) : std::string("Control");
}

void TLmxPlaceholderControl::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode,
                                          TUserStack& frame) {
  resultCode = 0;
  // Members above 7 belong to the specific control classes. A placeholder ignores them and reports
  // 0, so a script that uses them runs on.
  if (memberId <= 7) InvokeCommonMember(*this, operation, memberId, resultCode, frame);
}

TControlFactory PlaceholderFactory(const std::string& className) {
  // The name is captured by value, because the factory stays in the registry long after the
  // caller's string may be gone.
  return [className](const TControlCreateArgs& args) -> ILmxMaskControl* {
    return new TLmxPlaceholderControl(className, args);
  };
}

}  // namespace cvd::controls
