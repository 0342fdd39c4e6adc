// The button: look, picture, element and script member.
#include "app/forms/controls/button.h"

#include <QtGui/QIcon>
#include <QtGui/QPixmap>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"
#include "engine/language/objects/user_stack.h"
#include "platform/image/bmp.h"
#include "platform/image/raster.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/image_bridge.h"

namespace cvd::controls {

// Joins a Qt push button to a mask element, a table of properties published as text, and script
// access. Clicks, focus changes and double clicks are passed on to the hooks in impl_, which also
// holds the font number. Changes of frame or colour end in ApplyLook, which rebuilds the style
// sheet from frame_, color_ and parentColor_. ReadProperties keeps a clone of its element, and
// WriteProperties starts from that clone before it writes the button's current values over it.
TLmxButton::TLmxButton(const TControlCreateArgs& args)
    : ui::TNoEnterButton(QString(), args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  PublishCommonProperties(published_, *this);
  published_.Add("Caption", [this] { return Caption(); }, [this](const std::string& v) { SetCaption(v); });
  // Published without a setter, as is FontNo. The text tells only whether bytes are held, so a
  // picture that cannot be decoded also reads "(TBitmap)".
  published_.Add("Glyph", [this] { return std::string(glyph_.empty() ? "(Leer)" : "(TBitmap)"); });
  published_.Add("OnClickAction", [this] { return onClick_; }, [this](const std::string& v) { onClick_ = v; });
  published_.Add("FontNo", [this] { return std::to_string(impl_.FontNo); });
  // The data window hooks the click; Space and the mouse press the button.
  QObject::connect(this, &QPushButton::clicked, this, [this] {
    // The hook is looked up at each click, so it may be set or changed after construction.
    if (impl_.OnClick) impl_.OnClick(*this);
  });
  SetFrameType(ftStandard);
}

TLmxButton::~TLmxButton() = default;

// The caption has no field of its own: the widget's text is the only store and is converted on
// each access.
std::string TLmxButton::Caption() const { return ToAnsiText(text()); }

void TLmxButton::SetCaption(const std::string& caption) { setText(FromAnsiText(caption)); }

void TLmxButton::SetGlyph(std::vector<uint8_t> bitmap) {
  // The bytes are kept before decoding, so WriteProperties hands back even a picture that cannot
  // be shown.
  glyph_ = std::move(bitmap);
  image::TRaster raster;
  if (!glyph_.empty() && image::DecodeBmp(glyph_, raster) == image::TImageStatus::Ok) {
    const QPixmap pixmap = QPixmap::fromImage(ui::ToQImage(raster));
    setIcon(QIcon(pixmap));
    // Without this, Qt would shrink a larger picture to the style's default icon size.
    setIconSize(pixmap.size());
  } else {
    setIcon(QIcon());
  }
}

void TLmxButton::SetFrameType(TLmxFrameType value) {
  // Any value other than the two flat ones becomes ftStandard.
  frame_ = value == ftFlat || value == ftUltraFlat ? value : ftStandard;
  ApplyLook();
}

void TLmxButton::SetColor(TColor color) {
  color_ = color;
  // A colour of its own ends following the parent, and ApplyLook would ignore color_ if this were
  // still set.
  parentColor_ = false;
  ApplyLook();
}

void TLmxButton::ApplyLook() {
  setFlat(frame_ != ftStandard);
  // An invalid QColor stands for the parent's colour and leads to a style sheet without a
  // background.
  const QColor color = parentColor_ ? QColor() : ColorToQColor(color_);
  QString css;
  if (color.isValid()) {
    // All five states take the one colour.
    const QString background = QStringLiteral("background-color: %1;").arg(color.name());
    const QString border = frame_ == ftUltraFlat ? QStringLiteral("border: 1px solid #c0c0c0;")
                           : frame_ == ftFlat     ? QStringLiteral("border: 1px solid #808080;")
                                                  : QStringLiteral("border: 2px outset #a0a0a0;");
    css = QStringLiteral("QPushButton { %1 %2 padding: 2px 6px; }\n"
                         "QPushButton:hover { %1 }\nQPushButton:pressed { %1 }\nQPushButton:disabled { %1 }")
              .arg(background, border);
  } else if (frame_ == ftUltraFlat) {
    css = QStringLiteral("QPushButton { border: none; }");
  }
  // An empty string is set as well, which removes the style of an earlier colour or frame.
  setStyleSheet(css);
}

void TLmxButton::focusInEvent(QFocusEvent* event) {
  ui::TNoEnterButton::focusInEvent(event);
  if (impl_.OnEnter) impl_.OnEnter(*this);
}

void TLmxButton::focusOutEvent(QFocusEvent* event) {
  ui::TNoEnterButton::focusOutEvent(event);
  if (impl_.OnExit) impl_.OnExit(*this);
}

void TLmxButton::mouseDoubleClickEvent(QMouseEvent* event) {
  ui::TNoEnterButton::mouseDoubleClickEvent(event);
  if (impl_.OnDblClick) impl_.OnDblClick(*this);
}

std::unique_ptr<forms::TLmxMaskElement> TLmxButton::CreateElement() {
  return std::make_unique<forms::TLmxMacroField>();
}

void TLmxButton::ReadProperties(const forms::TLmxMaskElement& element) {
  // The reference cast throws std::bad_cast for any element that is not a TLmxMacroField, the type
  // CreateElement makes.
  const auto& e = dynamic_cast<const forms::TLmxMacroField&>(element);
  kept_ = e.Clone();
  ReadCommonProperties(*this, e);
  impl_.FontNo = e.FontNumber;
  SetCaption(e.Caption);
  SetGlyph(e.Bitmap);
  bool parent = false;
  const TColor color = ElementColorToColor(e.Color, parent);
  if (parent) {
    // Set directly because SetColor would clear parentColor_ again.
    color_ = clNone;
    parentColor_ = true;
    ApplyLook();
  } else {
    SetColor(color);
  }
  onClick_ = e.Action.Text;
}

void TLmxButton::WriteProperties(forms::TLmxMaskElement& element) {
  auto& e = dynamic_cast<forms::TLmxMacroField&>(element);
  // Must come first, since the lines below overwrite the copied values. A button that was never
  // read has no clone and skips this.
  if (kept_ && kept_->ElementType() == e.ElementType()) e.CopyFrom(*kept_);
  WriteCommonProperties(e, *this);
  e.FontNumber = impl_.FontNo;
  e.Caption = Caption();
  e.Color = ColorToElementColor(color_, parentColor_);
  e.Bitmap = glyph_;
  // Without an action text, Kind keeps the value it already has.
  if (!onClick_.empty()) e.Action.Kind = 1;
  e.Action.Text = onClick_;
}

// Ids up to 7 go to the members shared by the controls, 8 is the caption, and higher ids do
// nothing and leave the result code at 0.
void TLmxButton::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  if (memberId != 8) return;
  // A read puts its answer in entry 0, while any other operation counts as a write and takes the
  // new text from entry 2.
  if (operation == kMemberRead) SetWideBuffer(frame.Entries[0].Text, os::AnsiToWide(Caption()).c_str());
  else SetCaption(os::WideToAnsi(WideBufferText(frame.Entries[2].Text)));
}

}  // namespace cvd::controls
