// Pictures of the memo and the image: a formatted memo showing RTF with
// fonts, sizes, colours, bold, italic, underline and bullets, beside a
// plain one; logos with a picture, stretched and not, and a metafile.
#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>
#include <memory>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/memo.h"
#include "app/model/form/mask_element.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

// Builds one scene with a formatted and a plain memo and one with a row of logos, and registers
// both with the look book. Both builders let the scene hold a controls unit, describe each control
// as a form element and have the factory create it from that element. Contents go in by two
// routes: memo text is set on the finished control, while picture bytes travel inside the element.
// The sample pictures are drawn and encoded in memory.
constexpr const char* kLetter =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Liberation Sans;}{\\f1\\froman Liberation Serif;}}"
    "{\\colortbl ;\\red192\\green0\\blue0;\\red0\\green64\\blue160;}"
    "\\pard\\f1\\fs32\\b Angebot Nr. 4711\\b0\\par"
    "\\pard\\f0\\fs20 Sehr geehrte Frau M\\'fcller, wir liefern \\i frei Haus\\i0  und \\ul p\\'fcnktlich\\ulnone :\\par"
    "{\\pntext\\bullet\\tab}\\li360\\fi-240 Gr\\'f6\\'dfe \\cf1 XL\\cf0  zu 12,50 \\u8364?\\par"
    "{\\pntext\\bullet\\tab}\\li360\\fi-240 Farbe \\cf2\\b blau\\b0\\cf0\\par"
    "\\pard\\fs20 Mit freundlichen Gr\\'fc\\'dfen\\par}";

TLookScene Memos() {
  TLookScene scene;
  auto& unit = scene.Hold(std::make_unique<controls::TLmxControls>());
  controls::InitControlsUnit(unit, 96);
  auto widget = std::make_unique<QWidget>();
  widget->setAutoFillBackground(true);
  // The context refers to the unit, which the scene already holds. The same widget serves as name
  // scope and as parent of the memos.
  controls::TCreateContext context{unit};
  context.Owner = widget.get();
  context.Parent = widget.get();
  forms::TLmxMemoField formatted;
  formatted.Name = "Brief";
  // Set for this memo alone; the second one keeps the element's default.
  formatted.PlainText = 0;
  formatted.Left = 30;
  formatted.Top = 30;
  formatted.Right = 1230;
  formatted.Bottom = 630;
  // In the RTF, fs32 is 16 point, cf1 and cf2 pick the red and blue entries of the colour table,
  // and u8364 is the euro sign with a question mark as fallback. Indents are in twips, 20 to the
  // point: li360 indents by 18 points and fi-240 pulls the first line back by 12.
  if (auto* memo = dynamic_cast<controls::TLmxMemo*>(controls::CreateMaskControl(formatted, context)))
    memo->SetControlText(QString::fromLatin1(kLetter));
  forms::TLmxMemoField plain;
  plain.Name = "Notiz";
  plain.Left = 1290;
  plain.Top = 30;
  plain.Right = 2010;
  plain.Bottom = 630;
  // The last line holds RTF markup on purpose: a plain memo has to show the braces and the control
  // word as typed. The literal contains a real ü, hence fromUtf8 here and fromLatin1 for the ASCII
  // letter.
  if (auto* memo = dynamic_cast<controls::TLmxMemo*>(controls::CreateMaskControl(plain, context)))
    memo->SetControlText(QString::fromUtf8("Rückruf am Montag\r\nKatalog 2027 beilegen\r\n{\\b kein RTF}"));
  widget->resize(850, 280);
  scene.Widget = std::move(widget);
  return scene;
}

// A picture drawn here and stored in Format ("JPG", "GIF" is not written
// by Qt, so the stretched one is a bitmap).
std::vector<uint8_t> LookPicture(const char* format, int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(70, 130, 200));
  sky.setColorAt(1, QColor(230, 240, 255));
  // Covers the uninitialised pixels of the new image before the shapes go on top.
  painter.fillRect(picture.rect(), sky);
  painter.setBrush(QColor(60, 150, 60));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPoint(width / 3, height), width / 2, height / 2);
  painter.setBrush(QColor(250, 210, 60));
  // The sun's place and size follow the picture: 160 by 120 gives the centre (120, 30) and radius
  // 15.
  painter.drawEllipse(QPoint(width * 3 / 4, height / 4), height / 8, height / 8);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // For a format Qt cannot write, save returns false and the result is empty, so callers must pass
  // a writable one.
  picture.save(&buffer, format);
  return {bytes.begin(), bytes.end()};
}

TLookScene Images() {
  TLookScene scene;
  auto& unit = scene.Hold(std::make_unique<controls::TLmxControls>());
  controls::InitControlsUnit(unit, 96);
  auto widget = std::make_unique<QWidget>();
  widget->setAutoFillBackground(true);
  controls::TCreateContext context{unit};
  context.Owner = widget.get();
  context.Parent = widget.get();
  const std::vector<uint8_t> metafile = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 100, 0, 100, 0, 0x60, 0, 0, 0, 0, 0,
                                         0,    0,    1,    0,    9, 0, 0, 3, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         3,    0,    0,    0,    0, 0};
  // One row of the table below. The format here is the name stored in the element; the encoder's
  // name is passed to LookPicture separately.
  struct Logo { const char* name; std::vector<uint8_t> bytes; uint16_t mode; const char* format; };
  const Logo logos[] = {{"Foto", LookPicture("JPG", 160, 120), 0, "jpg"},
                        {"Gestreckt", LookPicture("BMP", 60, 40), 1, "bmp"},
                        {"Metafile", metafile, 0, "wmf"},
                        {"Kaputt", LookPicture("JPG", 20, 20), 0, "jpg"}};
  // The left edge runs through 30, 480, 930 and 1380: each logo is 420 wide with a gap of 30. The
  // largest right edge is 1800, well within int16_t.
  int left = 30;
  for (const Logo& l : logos) {
    // A fresh element per logo, so no property carries over from the one before.
    forms::TLmxLogoField e;
    e.Name = l.name;
    e.PictureKind = forms::kPictureEmbedded;
    e.PictureBytes = l.bytes;
    e.ShowMode = l.mode;
    e.Format = l.format;
    e.Left = static_cast<int16_t>(left);
    e.Top = 30;
    e.Right = static_cast<int16_t>(left + 420);
    e.Bottom = 450;
    // The damaged logo is created from a valid picture first, and its bytes are then replaced by
    // seven that hold no complete picture. The name is compared as a string_view, because
    // comparing the pointers would compare addresses.
    auto* image = dynamic_cast<controls::TLmxImage*>(controls::CreateMaskControl(e, context));
    // A picture damaged after it was stored shows its message.
    if (image && std::string_view(l.name) == "Kaputt") image->SetPictureBytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J'});
    left += 450;
  }
  // After four logos left is 1830, which makes the widget 935 pixels wide. A further logo widens
  // it without a change here.
  widget->resize(left / 2 + 20, 240);
  scene.Widget = std::move(widget);
  return scene;
}

}  // namespace

void AddLooks_memo_image_look(TLookBook& book) {
  book.Add("controls_memo", Memos);
  book.Add("controls_image", Images);
}

}  // namespace cvd::ui::look
