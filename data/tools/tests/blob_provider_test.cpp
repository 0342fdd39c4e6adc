// The blob provider over a real blob column: formats told by their first
// four bytes in rule order, placeholders, content written back byte for
// byte, embedded or linked.
#include "data/tools/blob_provider.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "data/components/testing/components_testing.h"
#include "platform/db/testing/mem_dataset.h"
#include "platform/image/picture_kind.h"
#include "platform/os/path.h"

namespace cvd::data::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 2 x 1 bitmap of 24 bits per pixel: red, blue.
Bytes TinyBitmap() {
  // 62 bytes in all: 54 of headers and one row of 8. Two pixels of 3 bytes make 6, and a bitmap's
  // rows are padded to a multiple of 4.
  Bytes b = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,           // file header
             40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,          // size, width, height, planes, bits
             0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
             0, 0, 255, 255, 0, 0, 0, 0};  // BGR red, BGR blue, row padding
  return b;
}

Bytes Wave() {
  // A wave file with an empty data chunk. The size 12 counts what follows it: 4 bytes of "WAVE"
  // and 8 of the chunk's header.
  Bytes b = {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 0, 0, 0, 0};
  return b;
}

TEST(ImageFormatRules, BuiltInRulesThenTheApplicationsInRegistrationOrder) {
  TImageFormatRules rules;
  ASSERT_EQ(rules.Rules().size(), 3u);
  EXPECT_EQ(rules.Rules()[0].Extension, "bmp");
  EXPECT_EQ(rules.Rules()[1].Magic, 0x9AC6CDD7u);
  EXPECT_EQ(rules.Rules()[2].GraphicClass, nullptr);
  RegisterApplicationImageFormats(rules);
  // This rule fits the marker 0x00124D42 exactly, but it is registered last. The bitmap rule fits
  // that marker too and comes first, so the table below expects kind 1 and not 9. The extension is
  // stored in lower case.
  rules.RegisterImageFormat(0xFFFFFFFF, 0x00004D42 | 0x00120000, "XYZ", "Later", 9, nullptr);
  EXPECT_EQ(rules.Rules().back().Extension, "xyz");
  struct TCase {
    std::uint32_t Marker;
    int Kind;  // -1: no rule
  };
  // A marker is the first four bytes read as a little-endian number: "RIFF" gives 0x46464952 and
  // "GIF8" gives 0x38464947. 0xFFFF4D42 is still a bitmap because its upper half is ignored, while
  // 0x00004D43 misses by one bit and finds no rule.
  for (TCase c : {TCase{0x00004D42, 1}, TCase{0xFFFF4D42, 1}, TCase{0x00124D42, 1}, TCase{0x9AC6CDD7, 4},
                  TCase{0x46464952, 3}, TCase{0x0501050A, 2}, TCase{0x38464947, 5}, TCase{0xE0FFD8FF, 6},
                  TCase{0x9AC6CDD6, -1}, TCase{0x00004D43, -1}, TCase{0, -1}}) {
    const TImageFormatRule* r = rules.Find(c.Marker);
    EXPECT_EQ(r == nullptr ? -1 : r->Kind, c.Kind) << std::hex << c.Marker;
  }
}

TEST(ImageFormatRules, ThePlaceholderIsAWhite120By50PictureWithTheTextInBrackets) {
  image::TPicture p = TCvdBlobProvider::CreatePlaceholder("Unbekanntes Bildformat");
  EXPECT_EQ(p.Raster.Width, 120);
  EXPECT_EQ(p.Raster.Height, 50);
  EXPECT_EQ(p.Message, "[Unbekanntes Bildformat]");
  // All pixels are white: the text is carried in Message and is not painted into the raster.
  for (std::uint8_t v : p.Raster.Pixels) ASSERT_EQ(v, 255);
}

class BlobProviderTest : public TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    // B is the second column, which is the field number 2 in the direct engine calls further down.
    MakeTable({"Bilder", 5, {Column("Nr", ctLongInt, 0, kCvdFlagNullable), Column("B", ctBlob, 0, kCvdFlagNullable)}, {}});
    RegisterApplicationImageFormats(rules);
    ds = DataSet("Bilder");
    source.SetDataSet(ds.get());
    provider = std::make_unique<TCvdBlobProvider>(rules);
    provider->SetName("Bild1");
    provider->SetDataSource(&source);
    provider->SetFieldName("B");
    provider->SetPicture(&picture);
    ds->Open();
  }
  void TearDown() override {
    // The provider goes first because it is attached to the data set through source; both are gone
    // before the base class takes down its own part.
    provider.reset();
    ds.reset();
    TComponentsTest::TearDown();
  }
  // Appends a record whose blob gets Content through the provider.
  void Store(int nr, const Bytes& content) {
    ds->Append();
    ds->FieldByName("Nr").SetAsInteger(nr);
    db::TMemoryStream s;
    // An empty vector may have no data pointer, so for empty content the stream is simply left
    // empty.
    if (!content.empty()) s.WriteBuffer(content.data(), static_cast<std::int64_t>(content.size()));
    // The provider takes the content here; it reaches the record's blob with Post.
    provider->LoadFromStream(s);
    ds->Post();
  }
  // The content the engine's blob holds for record Nr, read back by a new
  // data set.
  std::string Stored(int nr) {
    // A second data set reads the record afresh, so the result does not depend on what ds or the
    // provider still hold in memory.
    auto other = DataSet("Bilder");
    other->Open();
    EXPECT_TRUE(other->Locate("Nr", nr, 0));
    auto s = other->CreateBlobStream(other->FieldByName("B"), db::TBlobStreamMode::bmRead);
    return s->ReadAll();
  }
  // Moving the data set is enough to make the provider load the new record; the tests look at its
  // fields right afterwards.
  void Goto(int nr) { ASSERT_TRUE(ds->Locate("Nr", nr, 0)); }

  TImageFormatRules rules;
  std::unique_ptr<TTestDataSet> ds;
  db::TDataSource source;
  std::unique_ptr<TCvdBlobProvider> provider;
  image::TPicture picture;
};

TEST_F(BlobProviderTest, EachRecordShowsItsFormatAndKeepsWhatItCannotShow) {
  const Bytes bmp = TinyBitmap(), wav = Wave(), odd = {'Z', 'Z', 'Z', 'Z', 1, 2, 3};
  // A bitmap by its first two letters and nothing else, so that recognising the format and
  // decoding it can be told apart.
  Bytes bmpJunk = {'B', 'M', 0xEE, 0xEE, 9, 9};
  Store(1, bmp);
  Store(2, wav);
  Store(3, odd);
  Store(4, bmpJunk);
  Store(5, {'B', 'M', 1});  // shorter than four bytes: empty
  Store(6, {});

  Goto(1);
  EXPECT_EQ(provider->Kind, 1);
  EXPECT_EQ(provider->Description, "Windows Bitmap");
  EXPECT_EQ(provider->Extension, "bmp");
  EXPECT_EQ(provider->Size, static_cast<std::int64_t>(bmp.size()));
  // The picture could show the content, so no separate copy of the bytes is kept.
  EXPECT_FALSE(provider->RawContent().has_value());
  EXPECT_EQ(picture.Status, image::TImageStatus::Ok);
  ASSERT_EQ(picture.Raster.Width, 2);
  EXPECT_EQ(picture.Raster.Row(0)[0], 255);  // red
  // Index 6 is 4 + 2: a pixel takes four bytes in the order red, green, blue and a fourth, so this
  // is the blue of the second pixel. The file itself stores blue first.
  EXPECT_EQ(picture.Raster.Row(0)[6], 255);  // blue
  EXPECT_TRUE(provider->IsEmbedded());

  Goto(2);
  EXPECT_EQ(provider->Kind, 3);
  EXPECT_EQ(picture.Message, "[Windows Wave kann nicht dargestellt werden]");
  EXPECT_EQ(picture.Raster.Width, 120);
  // What cannot be shown is kept as bytes behind the placeholder; this copy is what a later post
  // writes back.
  ASSERT_TRUE(provider->RawContent().has_value());
  EXPECT_EQ(*provider->RawContent(), wav);

  Goto(3);
  EXPECT_EQ(provider->Kind, 0);
  // Without a matching rule there is no description and the kind is 0, but the seven bytes are
  // kept all the same.
  EXPECT_EQ(provider->Description, "");
  EXPECT_EQ(picture.Message, "[Unbekanntes Bildformat]");
  EXPECT_EQ(*provider->RawContent(), odd);

  // Only the low 16 bits of a bitmap's marker count; a damaged bitmap is
  // still a bitmap, shown as the decoder's message picture.
  Goto(4);
  EXPECT_EQ(provider->Kind, 1);
  EXPECT_NE(picture.Status, image::TImageStatus::Ok);

  // Record 5 was given three bytes, one too few for a marker, and is treated like the empty record
  // 6: no size, no kept bytes and no placeholder either.
  for (int nr : {5, 6}) {
    Goto(nr);
    EXPECT_EQ(provider->Kind, 0) << nr;
    EXPECT_EQ(provider->Size, 0) << nr;
    EXPECT_FALSE(provider->RawContent().has_value()) << nr;
    EXPECT_TRUE(picture.Raster.Empty()) << nr;
  }

  // What the engine holds is what went in, byte for byte.
  EXPECT_EQ(Stored(1), std::string(bmp.begin(), bmp.end()));
  EXPECT_EQ(Stored(2), std::string(wav.begin(), wav.end()));
  EXPECT_EQ(Stored(3), std::string(odd.begin(), odd.end()));
}

TEST_F(BlobProviderTest, AKeptContentIsWrittenBackUnchangedWhenTheRecordIsPostedAgain) {
  const Bytes wav = Wave();
  Store(1, wav);
  Goto(1);
  ds->Edit();
  // Marks the field as changed although nothing new was loaded, so Post makes the provider write
  // the content it holds. The placeholder picture must not end up in the blob.
  provider->DataLink().Modified = true;
  ds->Post();
  EXPECT_EQ(Stored(1), std::string(wav.begin(), wav.end()));
  // Without a host picture a showable format is kept as bytes as well.
  provider->SetPicture(nullptr);
  EXPECT_EQ(provider->Kind, 3);
  Store(2, TinyBitmap());
  Goto(2);
  EXPECT_EQ(provider->Kind, 1);
  // The same bitmap left RawContent empty in the test before, where a picture was attached to take
  // it.
  ASSERT_TRUE(provider->RawContent().has_value());
  EXPECT_EQ(*provider->RawContent(), TinyBitmap());
}

TEST_F(BlobProviderTest, AFileLoadedIsLinkedAndTheSameFileThroughAStreamIsEmbedded) {
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
  // The file lies in the base directory for blobs, so the link is stored as the bare name
  // "bild.gif".
  const std::string name = ds->BlobBaseDirectory() + "\\bild.gif";
  {
    // The inner block closes the file, and so flushes it, before the provider opens it.
    std::ofstream f(os::NativePath(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
  }
  ds->Append();
  ds->FieldByName("Nr").SetAsInteger(1);
  provider->LoadFromFile(name);
  EXPECT_EQ(provider->Kind, 5);
  EXPECT_FALSE(provider->IsEmbedded());
  ds->Post();
  Goto(1);
  EXPECT_EQ(provider->LinkedFileName, "bild.gif");
  EXPECT_EQ(provider->Kind, 5);
  EXPECT_EQ(provider->Size, static_cast<std::int64_t>(gif.size()));
  // The engine holds the name's length and the name, not the content.
  ds->SyncCursor();
  std::int16_t marker = 0;
  // 2 bytes of length and the 8 characters of "bild.gif", where the content itself would be 14
  // bytes. SyncCursor comes first so that the engine reads the data set's current record.
  EXPECT_EQ(CvdEng::BeginBlobRead(ds->CursorHandle, 2, -1, marker), 2 + 8);
  // Bit 0 of the marker says linked; the kind is kept in the bits above it.
  EXPECT_EQ(marker & 1, 1);

  Store(2, gif);
  Goto(2);
  EXPECT_TRUE(provider->IsEmbedded());
  EXPECT_EQ(Stored(2), std::string(gif.begin(), gif.end()));
  ds->SyncCursor();
  EXPECT_EQ(CvdEng::BeginBlobRead(ds->CursorHandle, 2, -1, marker), static_cast<std::int32_t>(gif.size()));
  EXPECT_EQ(marker, 10);  // embedded GIF: kind 5 * 2
}

TEST_F(BlobProviderTest, AMissingFieldIsNamedWithTheProvider) {
  // The message begins with the name given to the provider in SetUp.
  EXPECT_EQ(DbText([&] { provider->SetFieldName("Fehlt"); }), "Bild1: Field 'Fehlt' not found");
}

TEST(BlobProviderMemory, LinkingIntoAnotherKindOfDataSetIsRefusedWhenPosting) {
  TImageFormatRules rules;
  db::TMemDataSet mem;
  mem.FieldDefs().Add("B", db::TFieldType::ftBlob);
  mem.Open();
  db::TDataSource source;
  source.SetDataSet(&mem);
  TCvdBlobProvider provider(rules);
  provider.SetDataSource(&source);
  provider.SetFieldName("B");
  mem.Append();
  db::TMemoryStream s;
  const Bytes wav = Wave();
  s.WriteBuffer(wav.data(), static_cast<std::int64_t>(wav.size()));
  provider.LoadFromStream(s);
  // Naming a file after the load turns the embedded content into a link. The assignment itself is
  // accepted; the refusal comes with Post.
  provider.LinkedFileName = "x.wav";
  try {
    mem.Post();
    // Reports the failure without leaving the test, so the record is still cancelled below.
    ADD_FAILURE() << "posted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Cannot link blobs to non-CorvoDB tables");
  }
  mem.Cancel();
  // Embedded, the same content goes into the memory data set's blob.
  provider.LoadFromStream(s);
  mem.Post();
  auto read = mem.CreateBlobStream(mem.FieldByName("B"), db::TBlobStreamMode::bmRead);
  EXPECT_EQ(read->ReadAll(), std::string(wav.begin(), wav.end()));
}

}  // namespace
}  // namespace cvd::data::testing
