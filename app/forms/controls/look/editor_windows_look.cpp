// Pictures of the windows around one field and the controls of link
// columns: the memo window with formatted text, the picture window, the
// full-screen view of a picture larger than its window, and a form with
// the lookup edit, the relation edit and the memo and picture buttons.
#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <memory>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/editor_buttons.h"
#include "app/forms/controls/editor_windows.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/memo.h"
#include "app/model/form/mask_element.h"
#include "platform/ui/dbaware/field_binding.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

// Builds scenes for the look book and registers them there by name. Each builder starts a
// TLookScene, lets the scene hold a fresh controls unit, makes its window or widget against that
// unit and moves the result into scene.Widget. The unit has to come first, since the controls are
// constructed with a reference to it. The picture scenes share one drawing routine, which paints a
// landscape in memory and returns it encoded as JPG, so they read no picture file.
std::vector<uint8_t> Landscape(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(70, 130, 200));
  sky.setColorAt(1, QColor(230, 240, 255));
  // A new QImage has uninitialised pixels, so the gradient must cover the whole rectangle before
  // the shapes are drawn.
  painter.fillRect(picture.rect(), sky);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(60, 150, 60));
  // The centre lies on the bottom edge, so just the upper half shows as a hill. For 320 by 200 the
  // centre is (106, 200) with radii 160 and 100.
  painter.drawEllipse(QPoint(width / 3, height), width / 2, height / 2);
  painter.setBrush(QColor(250, 210, 60));
  painter.drawEllipse(QPoint(width * 3 / 4, height / 4), height / 8, height / 8);
  // Painting ends before save reads the image.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "JPG");
  // Pointers to char cannot become uint8_t elements, so the braces pick the iterator-range
  // constructor and copy the encoded bytes.
  return {bytes.begin(), bytes.end()};
}

// Gives the scene ownership of the unit, so the returned reference stays valid after the builder
// has returned its scene.
controls::TLmxControls& Unit(TLookScene& scene) {
  auto& unit = scene.Hold(std::make_unique<controls::TLmxControls>());
  controls::InitControlsUnit(unit, 96);
  return unit;
}

TLookScene MemoWindow() {
  TLookScene scene;
  controls::TLmxControls& unit = Unit(scene);
  auto window = std::make_unique<controls::TLmxMemoEditorForm>(unit, nullptr);
  // The window belongs to a unique_ptr and then to the scene. Deleting itself on close would free
  // it a second time.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setWindowTitle(QStringLiteral("Notiz"));
  window->SetFormatting(true);
  // The literal is pure ASCII: umlauts are RTF hex escapes in code page 1252, such as 'fc for ü.
  // RTF counts font sizes in half points, so fs28 is 14 point and fs20 is 10 point.
  window->Memo().SetControlText(QString::fromLatin1(
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Liberation Sans;}}"
      "{\\colortbl ;\\red192\\green0\\blue0;}"
      "\\pard\\f0\\fs28\\b R\\'fcckruf\\b0\\par"
      "\\pard\\fs20 Frau M\\'fcller bittet um \\i R\\'fcckruf\\i0  bis \\ul Freitag\\ulnone .\\par"
      "{\\pntext\\bullet\\tab}\\li360\\fi-240 Katalog \\cf1 2027\\cf0  beilegen\\par"
      "{\\pntext\\bullet\\tab}\\li360\\fi-240 Preise \\b netto\\b0\\par}"));
  window->resize(360, 200);
  scene.Widget = std::move(window);
  return scene;
}

TLookScene ImageWindow() {
  TLookScene scene;
  controls::TLmxControls& unit = Unit(scene);
  auto window = std::make_unique<controls::TLmxImageEditorForm>(unit, nullptr);
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setWindowTitle(QStringLiteral("Bild"));
  window->Image().SetPictureBytes(Landscape(320, 200));
  // 20 pixels wider and higher than the 320 by 200 picture.
  window->resize(340, 220);
  scene.Widget = std::move(window);
  return scene;
}

TLookScene FullscreenWindow() {
  TLookScene scene;
  controls::TLmxControls& unit = Unit(scene);
  // The scene holds the parent of the source image, because the window receives that image by
  // reference and the builder's locals are gone when the scene is used.
  auto& holder = scene.Hold(std::make_unique<QWidget>());
  controls::TControlCreateArgs args{unit};
  args.Parent = &holder;
  auto* source = new controls::TLmxImage(args);
  source->SetPictureBytes(Landscape(1200, 800));
  auto window = std::make_unique<controls::TLmxFullscreenImageForm>(unit, nullptr);
  // Clears a maximised or full-screen state, so that the size set next applies. At 480 by 320 the
  // window is 2.5 times smaller than the picture in both directions.
  window->setWindowState(Qt::WindowNoState);
  window->resize(480, 320);
  window->SetPicture(*source);
  scene.Widget = std::move(window);
  return scene;
}

TLookScene LinkControls() {
  TLookScene scene;
  controls::TLmxControls& unit = Unit(scene);
  auto widget = std::make_unique<QWidget>();
  widget->setAutoFillBackground(true);
  controls::TCreateContext context{unit};
  context.Owner = widget.get();
  context.Parent = widget.get();
  // Labels are placed in widget pixels, while the elements below carry form units: a right edge of
  // 960 belongs to a widget 420 pixels wide. The widget is the labels' parent and frees them.
  auto label = [&](const char* text, int top) {
    auto* l = new QLabel(QString::fromUtf8(text), widget.get());
    l->move(12, top + 4);
  };
  label("Kunde", 12);
  forms::TLmxInputField lookup;
  lookup.Name = "Kunde";
  lookup.SetLookupTable("KUNDEN");
  lookup.EntryHelpKind = 3;
  lookup.Left = 240;
  lookup.Top = 30;
  lookup.Right = 960;
  lookup.Bottom = 90;
  // The factory returns the general control interface. The cast gives null for another class or
  // for no control, and the text is then left out.
  if (auto* edit = dynamic_cast<controls::TLmxLookupTableEdit*>(controls::CreateMaskControl(lookup, context)))
    edit->setText(QStringLiteral("Huber"));
  label("Bearbeiter", 46);
  forms::TLmxRelationField relation;
  relation.Name = "Bearbeiter";
  relation.LineCount = 3;
  relation.Left = 240;
  relation.Top = 110;
  relation.Right = 960;
  relation.Bottom = 300;
  // Without a data set the edit shows its binding's text for no field.
  if (auto* edit = dynamic_cast<controls::TLmxDBRelationEdit*>(controls::CreateMaskControl(relation, context)))
  {
    // Three names match the LineCount of 3. The text is set before ShowField, which brings it into
    // the edit.
    edit->Binding()->UnboundText = controls::RelationValueToLines(QStringLiteral("Meier/Huber/Schmid"));
    edit->Binding()->ShowField();
  }
  forms::TLmxMemoField memo;
  memo.Name = "NotizKnopf";
  memo.FieldName = "Notiz";
  memo.DisplayKind = 2;
  memo.Kept = "Notiz...";
  memo.Left = 240;
  memo.Top = 340;
  memo.Right = 580;
  memo.Bottom = 400;
  // The returned pointer is dropped: nothing more is set on this control, and the context names
  // the widget as its parent.
  controls::CreateMaskControl(memo, context);
  forms::TLmxPictureField picture;
  picture.Name = "BildKnopf";
  picture.FieldName = "Bild";
  picture.DisplayKind = 2;
  picture.Kept = "Bild...";
  picture.Left = 620;
  picture.Top = 340;
  picture.Right = 960;
  picture.Bottom = 400;
  controls::CreateMaskControl(picture, context);
  label("Notiz (Spalte)", 180);
  controls::TControlCreateArgs args{unit};
  args.Parent = widget.get();
  // Made directly instead of through the factory, so there is no element to place it and
  // setGeometry works in pixels. It ends at 400 by 198, inside the 420 by 210 widget.
  auto* cell = new controls::TLmxMemoGridButton(args);
  cell->setText(QStringLiteral("erste Notiz"));
  cell->setGeometry(100, 176, 300, 22);
  widget->resize(420, 210);
  scene.Widget = std::move(widget);
  return scene;
}

}  // namespace

// The builders are local to this source file, so callers reach them through this function.
void AddLooks_editor_windows_look(TLookBook& book) {
  book.Add("controls_memo_window", MemoWindow);
  book.Add("controls_image_window", ImageWindow);
  book.Add("controls_fullscreen_image", FullscreenWindow);
  book.Add("controls_link_edits_and_buttons", LinkControls);
}

}  // namespace cvd::ui::look
