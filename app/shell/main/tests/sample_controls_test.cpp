// The sample's forms in the runtime frame, as the self-test of the run-time
// controls: the customer card's formatted note edited, saved and read back
// equal; the customers' JPEG, GIF, bitmap and PCX pictures shown decoded;
// an order's customer link resolved to its record.
#include <gtest/gtest.h>

#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <filesystem>
#include <memory>
#include <string>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/memo.h"
#include "app/shell/main/runtime_frame.h"
#include "app/shell/main/tests/sample_frame_fixture.h"
#include "data/components/table.h"
#include "data/tools/blob_provider.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/db/fields.h"
#include "platform/image/picture_kind.h"
#include "platform/ui/dbaware/field_binding.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/widgets/rtf_codec.h"

namespace cvd::shell {
namespace {

class SampleControls : public TSampleFrameTest {
 protected:
  void SetUp() override {
    OpenSample(2, true);
  }

  window::TLmxDataWindow* Open(const char* form) {
    TLmxProjectForm* element = FindFormElement(*frame->Lifecycle().Project(), form);
    return element != nullptr ? frame->OpenFormElement(*element) : nullptr;
  }
  template <class T, class F>
  static T* Find(QWidget& window, F&& matches) {
    // Not every control class has its own meta-object: cast by hand.
    for (QWidget* w : window.findChildren<QWidget*>())
      if (auto* control = dynamic_cast<T*>(w); control != nullptr && matches(*control)) return control;
    return nullptr;
  }
};

// The text and the character formats of a document, run by run.
std::string Runs(const QTextDocument& document) {
  std::string out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      out += (f.fontWeight() >= QFont::Bold ? "[b]" : "") + std::string(f.fontItalic() ? "[i]" : "") +
             it.fragment().text().toStdString() + "|";
    }
    out += "\n";
  }
  return out;
}

TEST_F(SampleControls, TheCardsFormattedNoteIsEditedSavedAndReadBackEqual) {
  window::TLmxDataWindow* card = Open("KUNDEN.Kunden");
  ASSERT_NE(card, nullptr) << (prompts.Prompts().empty() ? "" : prompts.Prompts().front());
  auto* memo = Find<controls::TLmxMemo>(*card, [](controls::TLmxMemo& m) { return m.DataField() == "Notiz"; });
  ASSERT_NE(memo, nullptr);
  ASSERT_TRUE(memo->Formatting());
  EXPECT_NE(Runs(*memo->document()).find("[b]Rahmenvertrag|"), std::string::npos) << Runs(*memo->document());

  // An italic sentence added at the end, passed on and posted.
  card->DataSet()->Edit();
  ASSERT_TRUE(memo->Binding()->BeginEdit());
  QTextCursor cursor(memo->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat italic;
  italic.setFontItalic(true);
  cursor.insertText(QStringLiteral(" Rückruf erbeten."), italic);
  memo->UpdateRecord();
  card->DataSet()->Post();

  // The column holds RTF that reads back into the same text and formats.
  const std::string stored = card->DataSet()->FieldByName("Notiz").AsString();
  ASSERT_EQ(stored.rfind("{\\rtf1", 0), 0u) << stored;
  QTextDocument back;
  ui::TRtfCodec::Read(stored, back);
  EXPECT_EQ(Runs(back), Runs(*memo->document()));
  EXPECT_NE(Runs(back).find("[i] R\xC3\xBC" "ckruf erbeten.|"), std::string::npos) << Runs(back);
}

TEST_F(SampleControls, TheCustomersPicturesOfEveryFormatShowDecoded) {
  window::TLmxDataWindow* card = Open("KUNDEN.Kunden");
  ASSERT_NE(card, nullptr);
  auto* image = Find<controls::TLmxImage>(*card, [](controls::TLmxImage& i) { return i.DataField() == "Bild"; });
  ASSERT_NE(image, nullptr);
  // Records 1 to 4 hold a JPEG, a GIF, a bitmap and a PCX picture of 16 by
  // 16 pixels; record 5 links a bitmap file.
  const int kinds[] = {image::kKindJpeg, image::kKindGif, image::kKindBitmap, image::kKindPcx, image::kKindBitmap};
  card->DataSet()->First();
  for (int kind : kinds) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(image->Provider().Kind, kind);
    EXPECT_EQ(image->Picture().Status, image::TImageStatus::Ok);
    EXPECT_TRUE(image->Picture().Message.empty());
    EXPECT_EQ(image->Picture().Raster.Width, 16);
    EXPECT_EQ(image->Picture().Raster.Height, 16);
    card->DataSet()->Next();
  }
}

TEST_F(SampleControls, AnOrdersCustomerLinkResolvesToItsRecord) {
  window::TLmxDataWindow* orders = Open("AUFTRAEGE.Auftraege");
  ASSERT_NE(orders, nullptr) << (prompts.Prompts().empty() ? "" : prompts.Prompts().front());
  auto* link = Find<controls::TLmxLookupTableEdit>(
      *orders, [](controls::TLmxLookupTableEdit& e) { return e.DataField() == "Kunde"; });
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->TableFixedByLink());
  EXPECT_EQ(link->LookupTable(), "KUNDEN");
  // The edit shows the linked customer's name, which names a record of
  // KUNDEN whose number is the order's.
  const std::string shown = controls::ToAnsiText(link->text());
  ASSERT_FALSE(shown.empty());
  data::TCvdTable* kunden = frame->Lifecycle().FindProjectTable("KUNDEN");
  ASSERT_NE(kunden, nullptr);
  ASSERT_TRUE(kunden->Locate("Name", db::TVariant(shown), 0)) << shown;
  EXPECT_EQ(kunden->FieldByName("Nr").AsString(), orders->DataSet()->FieldByName("KdNr").AsString());
}

}  // namespace
}  // namespace cvd::shell
