// The shared state of a control and the default answers of its contract.
#include "app/forms/controls/mask_control.h"

#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPalette>
#include <QtWidgets/QWidget>

#include "app/base/stream/lmx_utils.h"
#include "app/forms/controls/controls_unit.h"
#include "app/model/form/mask_element.h"
#include "engine/language/objects/script_objects.h"
#include "modules/scripting/scripting.h"
#include "platform/os/text_codec.h"
#include "platform/ui/widgets/editor_style.h"

namespace cvd::controls {

// Carries the state and default behaviour that form controls share: events, component names,
// colours, cloning and script registration. The implementation object reaches its widget through
// the control that owns it, so its operations need that widget to exist. Colour setters store a
// value and then pass it on to the editor style if there is one, otherwise to the widget's
// palette. Cloning and script calls go through the control's own virtual operations, so each class
// decides what is copied and what a script member does.
TLmxMaskControlImpl::TLmxMaskControlImpl(ILmxMaskControl& control, TLmxControls& unit)
    : control_(control), unit_(unit) {}

// ----- events -------------------------------------------------------------------

class TLmxMaskControlImpl::TEventRelay : public QObject {
 public:
  explicit TEventRelay(TLmxMaskControlImpl& impl) : impl_(impl) {}
  // Picks the handler that matches the event and runs it before the widget handles the event
  // itself. Unassigned handlers are skipped.
  bool eventFilter(QObject* watched, QEvent* event) override {
    ILmxMaskControl& control = impl_.Control();
    const TNotifyEvent* fire = nullptr;
    switch (event->type()) {
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Dragging out of the widget before letting go gives no click: in a widget 100 pixels
        // wide, a release at x = 120 is ignored.
        if (mouse->button() == Qt::LeftButton && impl_.Widget().rect().contains(mouse->position().toPoint()))
          fire = &impl_.OnClick;
        break;
      }
      // Qt sends a release before and after this event, so a double click fires OnClick,
      // OnDblClick and OnClick again.
      case QEvent::MouseButtonDblClick: fire = &impl_.OnDblClick; break;
      case QEvent::FocusIn: fire = &impl_.OnEnter; break;
      case QEvent::FocusOut: fire = &impl_.OnExit; break;
      default: break;
    }
    // A copy: the handler may replace the event it runs from.
    if (fire && *fire) {
      const TNotifyEvent handler = *fire;
      handler(control);
    }
    // The base returns false, so the event still reaches the widget.
    return QObject::eventFilter(watched, event);
  }

 private:
  TLmxMaskControlImpl& impl_;
};

// Defined here because the unique_ptr needs the complete TEventRelay to delete it, and the header
// just declares that class.
TLmxMaskControlImpl::~TLmxMaskControlImpl() = default;

// A repeated call changes nothing. The relay belongs to this object, and Qt drops the filter when
// the relay is destroyed.
void TLmxMaskControlImpl::RelayWidgetEvents() {
  if (relay_) return;
  relay_ = std::make_unique<TEventRelay>(*this);
  Widget().installEventFilter(relay_.get());
}

QWidget& TLmxMaskControlImpl::Widget() const { return control_.Widget(); }

// Null when no owner was set and the widget has no parent.
QObject* TLmxMaskControlImpl::Owner() const { return owner_ ? owner_ : Widget().parent(); }

// ----- names ------------------------------------------------------------------

namespace {

// Searches the owner's children at every depth and ignores case, so "kunde" blocks "Kunde".
// Leaving out the control itself lets it keep its name when it is set again.
bool OtherHasName(QObject& owner, const QObject& self, const QString& name) {
  for (QObject* child : owner.findChildren<QObject*>()) {
    if (child != &self && child->objectName().compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

// ElementName keeps the given bytes, while the component name is an identifier made from them and
// converted for Qt. With "Kunde" and "Kunde1" taken, the result is "Kunde2": the number is added
// to the base, not to the last candidate. Without an owner no clash is looked for.
void TLmxMaskControlImpl::SetLmxName(const std::string& name) {
  ElementName = name;
  const QString base = QString::fromStdString(os::AnsiToUtf8(app::NameToIdentifier(name)));
  QWidget& self = Widget();
  QString candidate = base;
  if (QObject* owner = Owner()) {
    for (int n = 1; OtherHasName(*owner, self, candidate); ++n) candidate = base + QString::number(n);
  }
  self.setObjectName(candidate);
}

// ----- fonts and colours ------------------------------------------------------

QFont TLmxMaskControlImpl::GetFont() const { return Widget().font(); }

void TLmxMaskControlImpl::SetFont(const QFont& font) { Widget().setFont(font); }

void TLmxMaskControlImpl::SetColor(TColor color) {
  color_ = color;
  parentColor_ = false;
  ApplyColor();
}

TColor TLmxMaskControlImpl::GetColorFocused() const { return style_ ? focusColor_ : clNone; }

// Without an editor style the colour is not stored, and GetColorFocused goes on answering clNone.
void TLmxMaskControlImpl::SetColorFocused(TColor color) {
  if (!style_) return;
  focusColor_ = color;
  style_->SetColor(ui::TEditorState::Focused, ColorToQColor(color));
  style_->Apply(Widget());
}

void TLmxMaskControlImpl::SetLmxEnabled(bool value) {
  if (!style_) return;
  QWidget& widget = Widget();
  // The property is looked up first, because setProperty on an undeclared name would just add a
  // dynamic property without effect. The value is inverted: enabled means not read-only.
  if (widget.metaObject()->indexOfProperty("readOnly") >= 0) widget.setProperty("readOnly", !value);
}

void TLmxMaskControlImpl::SetElementColor(uint32_t elementColor) {
  bool parent = false;
  const TColor color = ElementColorToColor(elementColor, parent);
  if (!parent) {
    SetColor(color);
    return;
  }
  // The own colour is reset together with the flag, so GetColor answers clNone while the parent's
  // colour applies.
  color_ = clNone;
  parentColor_ = true;
  ApplyColor();
}

uint32_t TLmxMaskControlImpl::ElementColor() const { return ColorToElementColor(color_, parentColor_); }

void TLmxMaskControlImpl::ApplyColor() {
  QWidget& widget = Widget();
  // An invalid QColor stands for the parent's colour, both for the style and for the palette
  // branch below.
  const QColor color = parentColor_ ? QColor() : ColorToQColor(color_);
  if (style_) {
    style_->SetColor(ui::TEditorState::Normal, color);
    style_->Apply(widget);
    return;
  }
  if (!color.isValid()) {
    // The parent's colour shows through.
    widget.setAutoFillBackground(false);
    // A default palette drops a window colour set earlier, so the widget inherits again.
    widget.setPalette(QPalette());
    return;
  }
  // Starting from the current palette keeps its other colour roles.
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, color);
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
}

// ----- the interface's shared operations --------------------------------------

void TMaskControlDelete::operator()(ILmxMaskControl* control) const {
  // The control and its widget are one object, and QWidget's virtual destructor frees it whole.
  // Null is accepted.
  if (control != nullptr) std::default_delete<QWidget>()(&control->Widget());
}

// Copies by way of a form element, so just what WriteProperties stores and ReadProperties takes
// back reaches the clone; attached event handlers are not copied here. Returns null if the class
// registry creates nothing for the class name.
ILmxMaskControl* ILmxMaskControl::Clone(QObject* owner) {
  TLmxMaskControlImpl& impl = MaskImpl();
  TControlCreateArgs args{impl.Unit()};
  args.Owner = owner;
  args.Parent = Widget().parentWidget();
  ILmxMaskControl* clone = impl.Unit().Classes().Create(ClassName(), args);
  if (!clone) return nullptr;
  std::unique_ptr<forms::TLmxMaskElement> element = CreateElement();
  WriteProperties(*element);
  clone->ReadProperties(*element);
  return clone;
}

namespace {

// The interpreter names a member by its place in the class's declarations;
// the controls answer the number each declaration carries (the common
// members and Text sit where their numbers say, FileName's 16 does not).
uint16_t DeclaredMemberNumber(const std::string& className, uint16_t position) {
  TMemberAttributes member;
  const int32_t classId = ObjectClasses().IndexOfName(className);
  // Position 0, an unknown class or a position without a declaration falls through, and the
  // position itself serves as the member number.
  if (position != 0 && classId > 0 && ObjectClasses().GetMemberByIndex(classId, position, member))
    return static_cast<uint16_t>(member.Number);
  return position;
}

}  // namespace

// The registered callback captures this control, so the control must be unregistered before it is
// freed.
void ILmxMaskControl::RegisterMelloObject(scripting::TCvdMelloScripting& scripting) {
  MaskImpl().MelloObject = scripting.RegisterMelloObject(
      GetElementType(), [this](uint16_t group, uint16_t member, bool extMode, TUserStack& frame, int16_t& error) {
        // The compiler's check pass calls with extMode off: nothing runs.
        if (extMode) InvokeMember(group, DeclaredMemberNumber(GetElementType(), member), error, frame);
      });
}

// Clearing the handle makes a second call do nothing, as 0 means not registered.
void ILmxMaskControl::UnregisterMelloObject(scripting::TCvdMelloScripting& scripting) {
  if (MaskImpl().MelloObject != 0) scripting.UnregisterMelloObject(MaskImpl().MelloObject);
  MaskImpl().MelloObject = 0;
}

}  // namespace cvd::controls
