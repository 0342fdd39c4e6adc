// Pictures of the report designer: a customer list with a title band, a
// master data band with its fields, a picture and a page footer, one memo
// selected, with the tool bar the frame shows for it and the inspector
// showing the memo's properties.
#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include "app/reports/designer/report_designer.h"
#include "platform/ui/design/inspector_grid.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

using namespace cvd::report;

TLookScene ReportDesigner() {
  TLookScene scene;
  // The report form keeps a reference to this service, so the scene holds it next to the widget.
  auto& prompts = scene.Hold(std::make_unique<testing::QuietPromptService>());
  auto frame = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(frame.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* form = new reports::TLmxReportForm(prompts);
  form->ElementName = QStringLiteral("Kundenliste");
  TfrPage& page = form->frReport->Page(0);
  page.pgMargins = {36, 36, 36, 36};
  // Adds a band over the full page width and returns a reference to it. The page owns the view, so
  // the reference stays usable after the lambda ends.
  auto band = [&](const char* name, TfrBandType type, int y, int height, const char* dataSet = "") -> TfrBandView& {
    auto& b = page.Add(std::make_unique<TfrBandView>());
    b.Name = name;
    b.BandType = type;
    b.DataSet = dataSet;
    b.SetBounds(0, y, page.PageWidthUnits(), height);
    return b;
  };
  // The position is given in page coordinates, not relative to a band, so a memo has to be placed
  // inside its band by hand: Band2 runs from 140 to 164, and its memos from 143 to 161.
  auto memo = [&](const char* name, int x, int y, int w, int h, std::string text, int size = 10) -> TfrMemoView& {
    auto& m = page.Add(std::make_unique<TfrMemoView>());
    m.Name = name;
    m.SetBounds(x, y, w, h);
    m.Memo = {std::move(text)};
    m.Font.Size = size;
    return m;
  };
  band("Band1", TfrBandType::btReportTitle, 40, 80);
  auto& title = memo("Memo1", 40, 48, 400, 30, "Kundenliste", 18);
  title.Font.Style = fsBold;
  memo("Memo2", 40, 88, 300, 20, "Stand: [DATE]");
  auto& picture = page.Add(std::make_unique<reports::TLmxPictureView>());
  picture.Name = "Picture1";
  picture.SetBounds(560, 48, 120, 64);
  QImage image(120, 64, QImage::Format_RGB32);
  image.fill(QColor(0x30, 0x70, 0xB0));
  QByteArray bytes;
  {
    // The inner block closes the buffer before the bytes are read for the picture.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
  }
  picture.Picture = image::TPicture::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  band("Band2", TfrBandType::btMasterData, 140, 24, "FR_KUNDEN");
  auto& name = memo("Memo3", 40, 143, 200, 18, "[KUNDEN.\"Name\"]");
  name.FrameTyp = frbBottom;
  memo("Memo4", 250, 143, 200, 18, "[KUNDEN.\"Ort\"]");
  auto& amount = memo("Memo5", 460, 143, 120, 18, "[KUNDEN.\"Umsatz\"]");
  amount.Alignment = frtaRight;
  band("Band3", TfrBandType::btPageFooter, 1000, 30);
  memo("Memo6", 40, 1006, 300, 18, "Seite [PAGE#] von [TOTALPAGES]");
  // The page is filled first and then shown to the designer. The order of the next lines matters
  // as well: adapters take the unit when they are created, so Unit and the selected objects have
  // to be set before RebuildSelection.
  form->Designer->SetReport(form->frReport);
  form->Designer->Unit = reports::kUnitMillimetres;
  form->Designer->SelectObjects({&name});
  form->Designer->RebuildSelection();

  QToolBar* bar = form->ToolBar;
  // Adding the bar to this layout moves it out of the form and into the frame. The form's
  // constructor hides it, hence the explicit show.
  layout->addWidget(bar);
  bar->show();
  auto* body = new QHBoxLayout;
  auto* inspector = new TInspectorGrid(frame.get());
  inspector->setMinimumWidth(230);
  body->addWidget(inspector);
  body->addWidget(form, 1);
  layout->addLayout(body, 1);
  // SetInspector fills the inspector from the current selection at once, so it comes after
  // RebuildSelection and shows the properties of Memo3.
  form->SetInspector(inspector);
  form->show();
  frame->setWindowTitle(QStringLiteral("Kundenliste"));
  frame->resize(1000, 640);
  scene.Widget = std::move(frame);
  return scene;
}

// The data-field dialog as the designer opens it, with the application's
// expression assistant behind "Assistent".
TLookScene ReportExpressionDialog() {
  TLookScene scene;
  auto dialog = std::make_unique<reports::TLmxReportExpressionDialog>();
  dialog->SetExpression("Kunde: [KUNDEN.\"Name\"]");
  // This assistant returns the text it was given. Its presence is what enables the button, and
  // true asks for square brackets around a result.
  dialog->SetAssistant([](const QString& text) { return std::optional<QString>(text); }, true);
  scene.Widget = std::move(dialog);
  return scene;
}

}  // namespace

// Registers the two builders by name; the scenes themselves are made when a builder is called.
void AddLooks_report_designer_look(TLookBook& book) {
  book.Add("report_designer", ReportDesigner);
  book.Add("report_expression_dialog", ReportExpressionDialog);
}

}  // namespace cvd::ui::look
