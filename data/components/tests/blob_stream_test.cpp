// Blob streams over real tables: embedded and linked content at several
// sizes, markers, seeking, refused writes, the wide memo's even length and
// the field classes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>

#include "data/components/testing/components_testing.h"
#include "data/components/blob_stream.h"
#include "data/components/field_classes.h"
#include "platform/os/file.h"
#include "platform/os/path.h"

namespace cvd::data::testing {
namespace {

// Binary content, zero bytes included.
std::string Pattern(size_t n) {
  // Without i / 251 the bytes would repeat at 256 positions; with it byte 256 is 1 where byte 0 is
  // 0, so a block read from the wrong place shows up as a difference.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Memo text: no zero byte.
std::string TextPattern(size_t n) {
  std::string s(n, '\0');
  // The same run folded into 26 letters: i = 1 gives 'h', and i = 4 gives 28 % 26 = 2, a 'c'.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// ASSERT_TRUE leaves only this helper, which must return void for it; the calling test records the
// failure and runs on.
void WriteFile(const std::string& enginePath, const std::string& bytes) {
  ASSERT_TRUE(os::FileReplace(os::NativePath(enginePath), bytes.data(), static_cast<std::int64_t>(bytes.size())));
}

// Reads from the current position to the end. Size() counts the bytes in front of the content too,
// so the buffer may start too long and is cut to what Read delivered: content "Xz" behind a marker
// has Size 4, Read answers 2.
std::string ReadStream(TCvdBlobStream& s) {
  std::string out(static_cast<size_t>(s.Size()), '\0');
  out.resize(static_cast<size_t>(s.Read(out.data(), static_cast<std::int64_t>(out.size()))));
  return out;
}

// One nullable column of each kind under test. The engine counts columns from 1, so the blob
// column B is column 3 in calls to EngineSize.
class CvdBlobs : public TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    const uint8_t n = kCvdFlagNullable;
    MakeTable({"Bilder",
               5,
               {Column("Nr", ctLongInt, 0, n), Column("M", ctMemo, 0, n), Column("B", ctBlob, 0, n),
                Column("W", ctWideMemo, 0, n), Column("S", ctWideString, 10, n), Column("L", ctLargeInt, 0, n)},
               {}});
    ds = DataSet("Bilder");
    ds->Open();
  }
  void TearDown() override {
    // The data set goes first and the base class after it, the reverse of SetUp.
    ds.reset();
    TComponentsTest::TearDown();
  }
  db::TField& F(const char* name) { return ds->FieldByName(name); }
  std::string Base() { return ds->BlobBaseDirectory(); }
  // The first record again, read from the table.
  void Reread() {
    ds->Close();
    ds->Open();
    ds->First();
  }
  // Bytes the engine holds for column Column of the current record, without
  // its 2-byte type.
  std::int32_t EngineSize(int column) {
    // The read below goes through the cursor handle, so the engine's cursor must first stand on
    // the data set's current record.
    ds->SyncCursor();
    std::int16_t type = 0;
    std::int32_t size = CvdEng::BeginBlobRead(ds->CursorHandle, static_cast<std::int16_t>(column), -1, type);
    // At least one byte: an empty blob still gets a usable buffer, and a negative size cannot turn
    // into a huge unsigned one.
    std::vector<std::uint8_t> sink(static_cast<size_t>(std::max(size, 1)));
    CvdEng::ReadBlob(ds->CursorHandle, sink);
    return size;
  }

  std::unique_ptr<TTestDataSet> ds;
};

class CvdBlobSizes : public CvdBlobs, public ::testing::WithParamInterface<size_t> {};

TEST_P(CvdBlobSizes, EmbeddedContentRoundTripsThroughEveryContentColumn) {
  const size_t n = GetParam();
  const std::string content = Pattern(n);
  const std::string text = TextPattern(n);
  // The length is rounded down to an even number, since Post refuses a wide memo with an odd one.
  // For n = 1 that leaves no bytes at all.
  const std::string wide = Pattern(n & ~size_t{1});
  ds->Append();
  F("Nr").SetAsInteger(1);
  // Each stream lives for one pass of the loop, so all three are gone before Post.
  for (auto [name, bytes] : {std::pair{"M", &text}, std::pair{"B", &content}, std::pair{"W", &wide}}) {
    auto s = ds->CreateBlobStream(F(name), db::TBlobStreamMode::bmWrite);
    s->WriteBuffer(bytes->data(), static_cast<std::int64_t>(bytes->size()));
  }
  ds->Post();
  Reread();

  TCvdBlobStream blob(F("B"), db::TBlobStreamMode::bmRead);
  // Stored blob content carries a 2-byte marker that Size counts: 1 byte gives 3, 4096 give 4098.
  // Empty content has no marker, so size and data offset are both 0.
  EXPECT_EQ(blob.Size(), n == 0 ? 0 : static_cast<std::int64_t>(n + 2));
  EXPECT_EQ(blob.DataOffset(), n == 0 ? 0 : 2);
  EXPECT_TRUE(blob.Embedded);
  EXPECT_EQ(blob.MediaType, 0);
  // Size includes the marker, but a reader's positions do not: the end is n and the beginning is
  // the first content byte.
  EXPECT_EQ(blob.Seek(0, db::TSeekOrigin::End), static_cast<std::int64_t>(n));
  EXPECT_EQ(blob.Seek(0, db::TSeekOrigin::Beginning), 0);
  std::string read(n, '\0');
  // Asking for ten bytes more than there are is no error; Read answers the number it could
  // deliver.
  EXPECT_EQ(blob.Read(read.data(), static_cast<std::int64_t>(n) + 10), static_cast<std::int64_t>(n));
  EXPECT_TRUE(read == content);

  TCvdBlobStream memo(F("M"), db::TBlobStreamMode::bmRead);
  // A memo has no marker, so its size is exactly the length of the text.
  EXPECT_EQ(memo.Size(), static_cast<std::int64_t>(n));
  EXPECT_TRUE(ReadStream(memo) == text);
  std::u16string w;
  TCvdBlobStream wm(F("W"), db::TBlobStreamMode::bmRead);
  // The count is given in bytes, while the string that comes back has one char16_t for every two
  // of them.
  wm.ReadWideString(w, wm.Size());
  ASSERT_EQ(w.size() * 2, wide.size());
  EXPECT_TRUE(F("W").AsWideString() == w);
  // Writing zero bytes to a memo leaves the field null after the round trip.
  EXPECT_EQ(F("M").IsNull(), n == 0);
}

TEST_P(CvdBlobSizes, LinkedFileIsReadFromTheFileAndOnlyItsNameIsStored) {
  const size_t n = GetParam();
  const std::string content = Pattern(n);
  WriteFile(Base() + "\\bild.gif", content);
  ds->Append();
  F("Nr").SetAsInteger(1);
  // A full path goes in, but for a file in the database's blob directory only the part relative to
  // it is kept, as the next check shows.
  ds->LinkBlobFile(F("B"), Base() + "\\bild.gif");
  EXPECT_EQ(ds->GetLinkedBlobFileName(F("B")), "bild.gif");
  ds->Post();
  // The figure is 10 for every size parameter, even for a file of 1 << 20 bytes, which proves that
  // the content did not go into the table.
  EXPECT_EQ(EngineSize(3), 2 + 8);  // marker and name, never the content
  Reread();

  EXPECT_EQ(ds->GetLinkedBlobFileName(F("B")), "bild.gif");
  TCvdBlobStream s(F("B"), db::TBlobStreamMode::bmRead);
  EXPECT_FALSE(s.Embedded);
  EXPECT_EQ(s.MediaType, 5);
  // The stream puts 12 bytes before the file's content: 2 of marker, 2 of name length and the 8
  // characters of "bild.gif". Size adds the file's own length to them.
  EXPECT_EQ(s.DataOffset(), 4 + 8);
  EXPECT_EQ(s.Size(), static_cast<std::int64_t>(4 + 8 + n));
  s.Seek(0, db::TSeekOrigin::Beginning);
  std::string read(n + 4, '\0');
  read.resize(static_cast<size_t>(s.Read(read.data(), static_cast<std::int64_t>(read.size()))));
  EXPECT_TRUE(read == content);
  // Position 0 is the first content byte, so the prefix lies at negative positions; minus
  // DataOffset, here -12, is the start of the marker.
  s.Seek(-s.DataOffset(), db::TSeekOrigin::Beginning);
  std::uint8_t marker[2] = {};
  ASSERT_EQ(s.Read(marker, 2), 2);
  EXPECT_EQ(marker[0], 9);
  EXPECT_EQ(marker[1], 0);
}

// The sizes take in no content, an odd length, and lengths of 4096 and 1048576 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, CvdBlobSizes, ::testing::Values(0, 1, 4096, 1 << 20));

TEST_F(CvdBlobs, LinkedFilesOutsideTheListMissingOrEscapingReadEmpty) {
  WriteFile(Base() + "\\notiz.xyz", "abc");
  ds->Append();
  F("Nr").SetAsInteger(1);
  ds->LinkBlobFile(F("B"), Base() + "\\notiz.xyz");
  ds->Post();
  Reread();
  {
    TCvdBlobStream s(F("B"), db::TBlobStreamMode::bmRead);
    // An extension without a media type gives 0, as embedded content does. Embedded and the marker
    // FF FF, against 00 00 for embedded bytes, tell the two apart, and the file is still read.
    EXPECT_EQ(s.MediaType, 0);
    EXPECT_FALSE(s.Embedded);
    s.Seek(-s.DataOffset(), db::TSeekOrigin::Beginning);
    std::uint8_t marker[2] = {};
    s.Read(marker, 2);
    EXPECT_EQ(marker[0], 0xFF);
    EXPECT_EQ(marker[1], 0xFF);
    s.Seek(0, db::TSeekOrigin::Beginning);
    EXPECT_EQ(ReadStream(s), "abc");
  }
  // The file disappears: the field reads as empty, without an error.
  ASSERT_TRUE(os::FileDelete(os::NativePath(Base() + "\\notiz.xyz")));
  Reread();
  EXPECT_TRUE(F("B").IsNull() || F("B").AsString().empty());
  // The whole stream is empty, prefix included, although the record still stores the name;
  // otherwise the size would be 4 + 9 = 13.
  EXPECT_EQ(TCvdBlobStream(F("B"), db::TBlobStreamMode::bmRead).Size(), 0);

  // Names stored in the table cannot reach outside the database directory;
  // the user's own choice of a file outside it can.
  testing_support::TTempDirectory outside;
  WriteFile(outside.EngineName() + "\\geheim.gif", "secret");
  // Goes up one level and down into the other temporary directory, so it names the real file only
  // if both directories share a parent.
  std::string escaping = "..\\" + outside.EngineName().substr(outside.EngineName().find_last_of('\\') + 1) + "\\geheim.gif";
  // Both ways out are tried: a relative path that climbs, and an absolute one.
  for (const std::string& name : {escaping, outside.EngineName() + "\\geheim.gif"}) {
    auto other = DataSet("Bilder");
    other->Open();
    other->Edit();
    {
      TCvdBlobStream w(other->FieldByName("B"), db::TBlobStreamMode::bmWrite);
      // The link is built by hand, so the name reaches the table without LinkBlobFile. Both
      // properties must be set before the first write, because that write chooses the marker.
      w.Embedded = false;
      w.MediaType = 5;
      // The name's length goes in front of it, low byte first: 300 would be 2C 01.
      std::uint8_t len[2] = {static_cast<std::uint8_t>(name.size() & 0xFF), static_cast<std::uint8_t>(name.size() >> 8)};
      w.WriteBuffer(len, 2);
      w.WriteBuffer(name.data(), static_cast<std::int64_t>(name.size()));
    }
    other->Post();
    other->Close();
    other->Open();
    // Content that cannot be read is no content: no name either.
    EXPECT_EQ(other->GetLinkedBlobFileName(other->FieldByName("B")), "");
    EXPECT_EQ(TCvdBlobStream(other->FieldByName("B"), db::TBlobStreamMode::bmRead).Size(), 0) << name;
  }
  ds->Close();
  ds->Open();
  ds->Edit();
  // This is the file that was refused twice above as a stored name. Linked through the data set it
  // is accepted, and it is still readable after closing and reopening.
  ds->LinkBlobFile(F("B"), outside.EngineName() + "\\geheim.gif");
  ds->Post();
  ds->Close();
  ds->Open();
  TCvdBlobStream chosen(F("B"), db::TBlobStreamMode::bmRead);
  chosen.Seek(0, db::TSeekOrigin::Beginning);
  EXPECT_EQ(ReadStream(chosen), "secret");
  // The data set is not in edit mode here, so the name is checked before the state.
  EXPECT_EQ(DbText([&] { ds->LinkBlobFile(F("B"), ""); }), "Daten: Blob file name to link must not be empty");
}

TEST_F(CvdBlobs, WritesChooseTheMarkerReplaceAndCut) {
  ds->Append();
  F("Nr").SetAsInteger(1);
  {
    TCvdBlobStream s(F("B"), db::TBlobStreamMode::bmWrite);
    s.WriteBuffer("abcdef", 6);
    EXPECT_EQ(s.Size(), 8);
    // A write reaches the record's cached blob at once, without waiting for Post. With the default
    // properties the marker is two zero bytes.
    EXPECT_EQ(ds->CachedBlob(F("B"), ds->ActiveRecordBufferOf()).substr(0, 2), std::string(2, '\0'));
    s.Seek(0, db::TSeekOrigin::Beginning);
    s.WriteBuffer("XY", 2);  // position 0 again: a new marker, the content replaced
    EXPECT_EQ(ds->CachedBlob(F("B"), ds->ActiveRecordBufferOf()), std::string(2, '\0') + "XY");
    // The cache now holds the marker and "XY12345", 9 bytes. Position 3 comes after the marker and
    // 'X', so the "z" replaces 'Y' and the five digits are cut off.
    s.WriteBuffer("12345", 5);
    // A writer's positions include the marker.
    s.Seek(3, db::TSeekOrigin::Beginning);
    s.WriteBuffer("z", 1);  // in the middle: everything after it is cut
    EXPECT_EQ(ds->CachedBlob(F("B"), ds->ActiveRecordBufferOf()), std::string(2, '\0') + "Xz");
  }
  {
    TCvdBlobStream s(F("M"), db::TBlobStreamMode::bmWrite);
    s.MediaType = 6;  // no marker for a memo
    s.WriteBuffer("Text", 4);
  }
  ds->Post();
  Reread();
  EXPECT_EQ(F("M").AsString(), "Text");
  TCvdBlobStream s(F("B"), db::TBlobStreamMode::bmRead);
  EXPECT_EQ(ReadStream(s), "Xz");
  {
    ds->Edit();
    TCvdBlobStream jpeg(F("B"), db::TBlobStreamMode::bmWrite);
    jpeg.MediaType = 6;
    jpeg.WriteBuffer("J", 1);
    // The length 3 is given because the marker contains a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(ds->CachedBlob(F("B"), ds->ActiveRecordBufferOf()), std::string("\x0C\x00J", 3));
  }
  // Cancel drops the JPEG marker and its content, so the next edit starts again from the posted
  // "Xz".
  ds->Cancel();
  ds->Edit();
  {
    // A read-write stream keeps the content and its marker; a reader never writes.
    TCvdBlobStream rw(F("B"), db::TBlobStreamMode::bmReadWrite);
    // Opened on existing content, a read-write stream counts positions from the content, not the
    // marker: "Xz" ends at 2. The write there appends.
    EXPECT_EQ(rw.Seek(0, db::TSeekOrigin::End), 2);
    rw.WriteBuffer("!", 1);
    TCvdBlobStream reader(F("B"), db::TBlobStreamMode::bmRead);
    EXPECT_THROW(reader.WriteBuffer("x", 1), db::EDatabaseError);
  }
  ds->Post();
  EXPECT_EQ(F("B").AsString(), "Xz!");
}

TEST_F(CvdBlobs, SeeksOutsideTheRangeRaiseAndNeverWrap) {
  ds->Append();
  F("Nr").SetAsInteger(1);
  F("B").SetAsString("content");
  ds->Post();
  TCvdBlobStream s(F("B"), db::TBlobStreamMode::bmRead);
  struct TCase {
    std::int64_t Offset;
    db::TSeekOrigin Origin;
  };
  // The content is 7 bytes behind a 2-byte marker, so -2 is the lowest position; -3 misses it by
  // one, and so does 7 - 10 from the end. Cut to 32 bits, 1 << 32 would become 0 and the next
  // offset 2, both valid. INT32_MAX fails because the marker's 2 bytes come on top.
  for (TCase c : {TCase{-3, db::TSeekOrigin::Beginning}, TCase{-10, db::TSeekOrigin::End},
                  TCase{std::int64_t{1} << 32, db::TSeekOrigin::Beginning},
                  TCase{(std::int64_t{1} << 32) + 2, db::TSeekOrigin::Current},
                  TCase{INT32_MAX, db::TSeekOrigin::Current}, TCase{INT64_MIN, db::TSeekOrigin::Current}}) {
    EXPECT_THROW(s.Seek(c.Offset, c.Origin), db::EDatabaseError) << c.Offset;
  }
  // A failed seek leaves the position where it was.
  EXPECT_EQ(s.Seek(0, db::TSeekOrigin::Current), 0);
  // The highest position allowed: with the marker it is exactly INT32_MAX. Seeking past the end is
  // fine, and reading there delivers nothing.
  EXPECT_EQ(s.Seek(INT32_MAX - 2, db::TSeekOrigin::Beginning), INT32_MAX - 2);
  char c = 0;
  EXPECT_EQ(s.Read(&c, 1), 0);
}

TEST_F(CvdBlobs, RefusedWritesLeaveTheCachedContent) {
  ds->Append();
  F("Nr").SetAsInteger(1);
  F("M").SetAsString("alt");
  ds->Post();
  // The constructor itself raises, before a write stream could empty the old content.
  EXPECT_EQ(DbText([&] { TCvdBlobStream s(F("M"), db::TBlobStreamMode::bmWrite); }),
            "Daten: Dataset not in edit or insert mode");
  EXPECT_EQ(F("M").AsString(), "alt");
  ds->Edit();
  F("M").ReadOnly = true;
  EXPECT_EQ(DbText([&] { TCvdBlobStream s(F("M"), db::TBlobStreamMode::bmReadWrite); }),
            "Feld 'M' kann nicht ge\xE4ndert werden");
  EXPECT_EQ(F("M").AsString(), "alt");
  // The refused stream must not mark the memo as changed either, although the record is in edit
  // mode.
  EXPECT_FALSE(ds->IsBlobModified(F("M"), ds->ActiveRecordBufferOf()));
  ds->Cancel();
}

TEST_F(CvdBlobs, AnOddWideMemoIsNotPosted) {
  ds->Append();
  F("Nr").SetAsInteger(1);
  {
    TCvdBlobStream s(F("W"), db::TBlobStreamMode::bmWrite);
    s.WriteBuffer("abc", 3);
  }
  // The three bytes were accepted by the stream; the length is checked only when the record is
  // posted. The record stays in insert state, so the content can be corrected and posted again.
  EXPECT_EQ(DbText([&] { ds->Post(); }), "Wide memo \"W\" is invalid, must have even number of bytes.");
  EXPECT_EQ(ds->State(), db::TDataSetState::dsInsert);
  F("W").SetAsWideString(u"ok\u20AC");
  ds->Post();
  Reread();
  EXPECT_TRUE(F("W").AsWideString() == u"ok\u20AC");
  EXPECT_EQ(F("W").Value().Type(), db::TVarType::WideString);
  // The narrow text holds the euro sign as the single byte 0x80, its Windows-1252 code.
  EXPECT_EQ(F("W").AsString(), "ok\x80");
}

TEST_F(CvdBlobs, FieldClassesFollowTheColumnKinds) {
  EXPECT_NE(dynamic_cast<TCvdBlobField*>(&F("B")), nullptr);
  EXPECT_NE(dynamic_cast<TCvdBlobField*>(&F("W")), nullptr);
  EXPECT_NE(dynamic_cast<TCvdWideStringField*>(&F("S")), nullptr);
  EXPECT_NE(dynamic_cast<TCvdLargeIntField*>(&F("L")), nullptr);
  ds->Append();
  F("Nr").SetAsInteger(1);
  // An empty wide string is a value: it must come back as not null, unlike the memo, which was
  // never assigned.
  F("S").SetAsWideString(u"");
  // The number is 2^53 + 1, which a double cannot hold; a conversion by way of floating point
  // would end in 992.
  F("L").SetValue(db::TVariant(std::string("9007199254740993")));
  ds->Post();
  Reread();
  EXPECT_FALSE(F("S").IsNull());
  EXPECT_EQ(F("L").AsLargeInt(), 9007199254740993LL);
  EXPECT_TRUE(F("M").IsNull());
  ds->Edit();
  F("L").SetValue(db::TVariant::Null());
  ds->Post();
  EXPECT_TRUE(F("L").IsNull());
}

// Buffers of the data set's own size, for the slot bookkeeping.
class TSlotDataSet : public TTestDataSet {
 public:
  using TTestDataSet::AllocRecordBuffer;
  using TTestDataSet::FreeRecordBuffer;
  // The slot number lies behind the record and its calculated fields. It is copied out with memcpy
  // because that offset need not be aligned for an int32.
  std::int32_t SlotOf(db::TRecordBuffer b) {
    std::int32_t v = 0;
    std::memcpy(&v, b + RecordSize + CalcFieldsSize(), 4);
    return v;
  }
};

TEST_F(CvdBlobs, SlotsGrowByAHundredAndAreReused) {
  TSlotDataSet slots;
  slots.SetDatabaseName(DatabaseName());
  slots.TableName = "Bilder";
  slots.Open();
  db::TField& memo = slots.FieldByName("M");
  std::vector<db::TRecordBuffer> buffers;
  // All 250 buffers hold a slot at the same time, each with its own number as text, so content
  // mixed up while the slots grow would be noticed. A new buffer has slot -1 and gets a real one
  // when its first blob is stored.
  for (int i = 0; i < 250; ++i) {
    buffers.push_back(slots.AllocRecordBuffer());
    EXPECT_EQ(slots.SlotOf(buffers.back()), -1);
    slots.SetBlobData(memo, buffers.back(), std::to_string(i));
  }
  std::set<std::int32_t> used;
  for (db::TRecordBuffer b : buffers) used.insert(slots.SlotOf(b));
  EXPECT_EQ(used.size(), 250u);
  EXPECT_GE(*used.begin(), 0);
  // SetBlobData fills the cache without marking the field as changed; that takes SetBlobModified.
  EXPECT_FALSE(slots.IsBlobModified(memo, buffers[7]));
  slots.SetBlobModified(memo, buffers[7]);
  EXPECT_TRUE(slots.IsBlobModified(memo, buffers[7]));
  const std::int32_t freed = slots.SlotOf(buffers[7]);
  slots.FreeBlobSlot(buffers[7]);
  EXPECT_EQ(slots.SlotOf(buffers[7]), -1);
  EXPECT_FALSE(slots.IsBlobModified(memo, buffers[7]));
  // The first empty slot is taken again, empty.
  slots.StoreBlobBytes(memo, buffers[7], 3, 1, "xabc", 2);
  EXPECT_EQ(slots.SlotOf(buffers[7]), freed);
  EXPECT_EQ(slots.CachedBlob(memo, buffers[7]), std::string("\0\0abc", 5));
  EXPECT_EQ(slots.CachedBlob(memo, buffers[200]), "200");
  for (db::TRecordBuffer& b : buffers) slots.FreeRecordBuffer(b);
}

class CvdLinkField : public TComponentsTest {};

TEST_F(CvdLinkField, AsIntegerOfALinkIsTheLinkedRecordId) {
  TCvdFieldSpec id = Column("Id", ctAutoInc);
  // Names the column whose text stands for a record: the link to the second record later reads as
  // its Wort, "Birne".
  id.ExtraText = "Wort";
  MakeTable({"Ziel", 5, {Column("Wort", ctString, 20, kCvdFlagNullable), id}, {}});
  TCvdFieldSpec link = Column("Lk", ctLink, 0, kCvdFlagNullable);
  link.ExtraText = "Ziel";
  MakeTable({"Quelle", 5, {Column("Zahl", ctString, 10, kCvdFlagNullable), link}, {}});
  auto target = DataSet("Ziel");
  target->SetName("Ziele");
  target->Open();
  for (const char* w : {"Apfel", "Birne"}) target->AppendRecord({db::TVariant(w)});
  target->Last();
  // The id is read back, not assumed, since the engine assigns it.
  const std::int32_t birne = target->FieldByName("Id").AsInteger();
  auto ds = DataSet("Quelle");
  ds->Open();
  ds->Append();
  ds->FieldByName("Zahl").SetAsString("42");
  ds->FieldByName("Lk").SetAsInteger(birne);
  ds->Post();
  EXPECT_NE(dynamic_cast<TCvdStringField*>(&ds->FieldByName("Lk")), nullptr);
  // A link has a string field's class, but its integer value is the linked record's id, not its
  // text read as a number. The plain string column "Zahl" below does convert its text.
  EXPECT_EQ(ds->FieldByName("Lk").AsInteger(), birne);
  EXPECT_EQ(ds->FieldByName("Lk").AsString(), "Birne");
  EXPECT_EQ(ds->FieldByName("Zahl").AsInteger(), 42);
}

TEST(CvdMediaType, ByExtensionInAnyCase) {
  struct TCase {
    const char* Name;
    int Kind;
  };
  // Case and a leading directory do not matter, but the dot does: a bare "gif" has no extension
  // and gives 0, as does an extension that is not in the list.
  for (TCase c : {TCase{"a.bmp", 1}, TCase{"a.DIB", 1}, TCase{"a.pcx", 2}, TCase{"a.Wav", 3}, TCase{"a.wmf", 4},
                  TCase{"a.emf", 4}, TCase{"x\\a.gif", 5}, TCase{"a.jpg", 6}, TCase{"a.jpeg", 6}, TCase{"a.png", 0},
                  TCase{"gif", 0}})
    EXPECT_EQ(MediaTypeFromExt(c.Name), c.Kind) << c.Name;
}

}  // namespace
}  // namespace cvd::data::testing
