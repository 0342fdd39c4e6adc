// Pictures of the memo: a formatted memo showing RTF with fonts, sizes,
// colours, bold, italic, underline and bullets, beside a plain one.
#include <QtWidgets/QWidget>
#include <memory>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/memo.h"
#include "app/forms/model/mask_element.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

// Builds a scene with two memos side by side, one given an RTF letter and one given plain text,
// and registers it with the look book. The scene holds the controls unit, the factory creates each
// memo from a form element, and the text is set on the finished control.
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
  controls::TCreateContext context{unit};
  context.Owner = widget.get();
  context.Parent = widget.get();
  forms::TLmxMemoField formatted;
  formatted.Name = "Brief";
  // Marks this memo as formatted; the other keeps the element's default.
  formatted.PlainText = 0;
  formatted.Left = 30;
  formatted.Top = 30;
  formatted.Right = 1230;
  formatted.Bottom = 630;
  // If the factory returns nothing or another class, the cast is null and the text is skipped.
  if (auto* memo = dynamic_cast<controls::TLmxMemo*>(controls::CreateMaskControl(formatted, context)))
    memo->SetControlText(QString::fromLatin1(kLetter));
  forms::TLmxMemoField plain;
  plain.Name = "Notiz";
  // Starts 60 form units to the right of the first memo, whose right edge is 1230.
  plain.Left = 1290;
  plain.Top = 30;
  plain.Right = 2010;
  plain.Bottom = 630;
  // The markup in the last line must appear literally, which tells the plain memo from the
  // formatted one.
  if (auto* memo = dynamic_cast<controls::TLmxMemo*>(controls::CreateMaskControl(plain, context)))
    memo->SetControlText(QString::fromUtf8("Rückruf am Montag\r\nKatalog 2027 beilegen\r\n{\\b kein RTF}"));
  widget->resize(850, 280);
  // The widget moves into the scene, which also holds the unit its memos refer to.
  scene.Widget = std::move(widget);
  return scene;
}

}  // namespace

void AddLooks_memo_look(TLookBook& book) { book.Add("controls_memo", Memos); }

}  // namespace cvd::ui::look
