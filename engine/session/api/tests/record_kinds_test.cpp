// A whole insert, read, edit and delete cycle through record images over
// every column kind a table of level 4 or 5 holds: what a client writes into
// an image is what it reads back after posting, column by column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_cursor_support.h"

namespace cvd::apitest {
namespace {

// Fills a record image with a value for each comparable column kind, posts it through a cursor and
// compares the texts and contents read back. MakeKinds builds the tables, WriteRound fills and
// sends the pending record and keeps its texts, and ExpectRound checks a fresh image against them.
// The caller must have begun an insert or edit before WriteRound and must post afterwards. Values
// are encoded with the in-process relation, so sessions over a server skip the test.
class ApiRecordKinds : public TApiCursorTest {
 protected:
  // Typen<level>: every column kind the level holds, a Link and a Relation
  // column to Ziel<level>; the table handle.
  int16_t MakeKinds(uint16_t level) {
    const std::string suffix = std::to_string(level);
    // The target table is created first, because the Link and Relation columns below name it.
    TApiTableRecords target;
    SetInfo(target, "Ziel" + suffix, level);
    AppendField(target, ApiField("Wort", ctString, 20));
    AppendField(target, ApiField("Id", ctAutoInc));
    EXPECT_EQ(CreateApiTable(session_, target), 0) << LastError();
    TApiTableRecords r;
    SetInfo(r, "Typen" + suffix, level);
    // Walks the type codes as a range, so a new kind between the two ends gets a column by itself
    // and then needs a value in Fill or an exclusion in Compared.
    for (uint16_t type = ctChar; type <= ctGuid; ++type) {
      if (type == ctFormPlaceholder14 || type == ctFormPlaceholder15) continue;
      if (level < 5 && (type == ctWideString || type == ctWideMemo || type == ctLargeInt ||
                        type == ctGuid || type == ctTimeStamp))
        continue;  // newer than level 4
      // The type code is in the column name. Twelve characters are enough for the strings of Fill,
      // such as Wert 7.
      TCvdFieldSpec f = ApiField("S" + std::to_string(type), type,
                                 type == ctString || type == ctWideString ? 12 : 0);
      // Three names, matching the values 1 to 3 that Fill can produce.
      if (type == ctEnum) f.ExtraText = "rot,gruen,blau";
      if (type == ctFloat) f.Length = 2;
      if (type == ctLink || type == ctRelation) f.ExtraText = "Ziel" + suffix;
      if (type == ctRelation) f.Name += "_" + suffix;
      AppendField(r, f);
    }
    EXPECT_EQ(CreateApiTable(session_, r), 0) << LastError();
    const std::u16string targetName(u"Ziel" + std::u16string(suffix.begin(), suffix.end()));
    const int16_t targetTable = CvdEng::OpenTable(session_, targetName.c_str(), u"", 0x0F, 0, 0);
    EXPECT_GT(targetTable, 0) << LastError();
    // The checks above do not stop the function, as it returns a value and cannot use ASSERT; a
    // failed open must therefore be kept away from RelationOf.
    if (targetTable > 0) {
      // Records 1 and 2 for the Link column to name.
      TCvdRelation& rel = RelationOf(targetTable);
      std::vector<uint8_t> record(rel.GetRecordSize());
      EXPECT_EQ(rel.BeginWrite(), 0);
      for (const char* word : {"eins", "zwei"}) {
        // The buffer is reused, so it is reset before each record.
        rel.InitRecord(record.data());
        rel.PutStringValue(record.data(), 1, false, word);
        EXPECT_GT(rel.AppendRecord(record.data()), 0) << LastError();
      }
      rel.EndWrite();
    }
    const std::u16string name(u"Typen" + std::u16string(suffix.begin(), suffix.end()));
    return CvdEng::OpenTable(session_, name.c_str(), u"", 0x0F, 0, 0);
  }

  // Round: a value per column kind that differs from round to round.
  static int16_t Fill(TCvdRelation& rel, uint8_t* image, int column, int round) {
    const uint16_t type = static_cast<uint16_t>(rel.ColumnType(column));
    // Round 0 gives 7 and round 1 gives 8; most values below derive from it, so an edit that was
    // not stored shows.
    const int32_t n = 7 + round;
    switch (type) {
      case ctChar: rel.PutStringValue(image, column, false, round == 0 ? "x" : "Y"); return 0;
      case ctString: rel.PutStringValue(image, column, false, "Wert " + std::to_string(n)); return 0;
      case ctWideString:
        rel.PutWideStringValue(image, column, false, round == 0 ? u"\u00e4\u20ac" : u"\u03a9z");
        return 0;
      // Negative, so that a lost sign is noticed.
      case ctSmallInt: rel.PutSmallIntValue(image, column, false, static_cast<int16_t>(-n)); return 0;
      case ctLongInt: rel.PutIntegerValue(image, column, false, n * 100000); return 0;
      // Shifted by 40 bits, the value does not fit into 32, and a truncated one would read as 0.
      case ctLargeInt: rel.PutLargeIntValue(image, column, false, int64_t{n} << 40); return 0;
      // 207 and 208 lie above 127, so a signed reading would show.
      case ctByte: rel.PutByteValue(image, column, false, static_cast<uint8_t>(200 + n)); return 0;
      case ctFloat: return rel.PutFloatValue(image, column, false, n + 0.25);
      case ctBoolean: {
        // Round 0 stores 1 and round 1 stores 0, which must still give a text that is not empty.
        const int32_t v = round % 2 == 0 ? 1 : 0;
        return rel.PutColumnValue(image, column, tvkInteger, &v, false);
      }
      case ctEnum: {
        const int32_t v = 1 + round % 3;
        return rel.PutColumnValue(image, column, tvkInteger, &v, false);
      }
      case ctDate:
      case ctTime:
      case ctTimeStamp: {
        // Round 0 gives 44007.0 for a date and 44007.5 for the two kinds with a time of day.
        const double v = 44000.0 + n + (type == ctDate ? 0.0 : 0.5);
        return rel.PutColumnValue(image, column, tvkDouble, &v, false);
      }
      case ctLink: {
        // Names record 1 or 2, the two that MakeKinds appended to the target table.
        const int32_t v = 1 + round % 2;
        return rel.PutColumnValue(image, column, tvkInteger, &v, false);
      }
      case ctGuid: {
        TGuid g{};
        // Sixteen different bytes, 0x70 to 0x7F in round 0 and 0x80 to 0x8F in round 1, so swapped
        // bytes are found.
        for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(n * 16 + i);
        rel.PutGuidValue(image, column, false, g);
        return 0;
      }
      default: return 0;  // AutoInc is assigned, contents go through WriteBlob
    }
  }

  // Leaves out the kinds for which Fill sets no value: the assigned id, the contents, which are
  // compared by their bytes, and the Relation column.
  static bool Compared(uint16_t type) {
    return type != ctAutoInc && type != ctMemo && type != ctBlob && type != ctWideMemo &&
           type != ctRelation;
  }

  // One entry per column, empty for those not compared, so that column n is at index n - 1.
  static std::vector<std::string> Texts(TCvdRelation& rel, const std::vector<uint8_t>& image) {
    std::vector<std::string> texts;
    for (int column = 1; column <= rel.ColumnCount(); ++column) {
      std::string text;
      if (Compared(static_cast<uint16_t>(rel.ColumnType(column))))
        rel.GetValueText(image.data(), column, text);
      texts.push_back(text);
    }
    return texts;
  }

  std::vector<uint8_t> Image(int16_t c) {
    std::vector<uint8_t> image(static_cast<size_t>(CvdEng::GetRecordSize(c)));
    EXPECT_EQ(CvdEng::GetRecordBuffer(c, image), 0);
    return image;
  }

  std::string Content(int16_t c, int column) {
    int16_t type = 0;
    const int32_t size = CvdEng::BeginBlobRead(c, static_cast<int16_t>(column), 0, type);
    // An error code counts as empty content here, and the comparison by the caller then fails.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
    if (size > 0) {
      EXPECT_EQ(CvdEng::ReadBlob(c, bytes), 0);
    }
    return std::string(bytes.begin(), bytes.end());
  }

  // Writes round's values and contents into the cursor's pending record.
  void WriteRound(int16_t c, TCvdRelation& rel, int round, std::vector<std::string>& texts) {
    // Starts from the pending record's own image, so the columns Fill does not touch go back as
    // they were.
    std::vector<uint8_t> image = Image(c);
    for (int column = 1; column <= rel.ColumnCount(); ++column) {
      SCOPED_TRACE(column);
      ASSERT_EQ(Fill(rel, image.data(), column, round), 0);
    }
    // The expected texts come from the image before it is sent, not from anything the engine
    // returns.
    texts = Texts(rel, image);
    for (int column = 1; column <= rel.ColumnCount(); ++column) {
      if (Compared(static_cast<uint16_t>(rel.ColumnType(column)))) {
        // Without this, a kind with no text on either side would pass the later comparison unseen.
        EXPECT_FALSE(texts[static_cast<size_t>(column - 1)].empty()) << "column " << column;
      }
    }
    // The image goes in before the contents: it was taken before any WriteBlob and knows nothing
    // of them.
    ASSERT_EQ(CvdEng::PutRecordBuffer(c, image), 0);
    for (int column = 1; column <= rel.ColumnCount(); ++column) {
      const std::string content = "Inhalt " + std::to_string(round) + "/" + std::to_string(column);
      std::string bytes;
      switch (rel.ColumnType(column)) {
        case ctMemo: bytes = content; break;
        // The length is given because the second type byte is zero and would otherwise end the
        // string.
        case ctBlob: bytes = std::string("\x05\x00", 2) + content; break;
        case ctWideMemo: bytes = content + content.substr(0, content.size() % 2); break;
        // Continues the column loop, so columns without contents never reach WriteBlob.
        default: continue;
      }
      ASSERT_EQ(CvdEng::WriteBlob(c, static_cast<int16_t>(column),
                                  std::span(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            bytes.size())),
                0)
          << LastError();
    }
  }

  void ExpectRound(int16_t c, TCvdRelation& rel, int round, const std::vector<std::string>& texts) {
    EXPECT_EQ(Texts(rel, Image(c)), texts);
    for (int column = 1; column <= rel.ColumnCount(); ++column) {
      // Must be built exactly as in WriteRound, since the contents are not handed over with the
      // texts.
      const std::string content = "Inhalt " + std::to_string(round) + "/" + std::to_string(column);
      switch (rel.ColumnType(column)) {
        case ctMemo:
        // The blob compares without its two type bytes, which BeginBlobRead reports apart from the
        // content.
        case ctBlob: EXPECT_EQ(Content(c, column), content); break;
        case ctWideMemo:
          EXPECT_EQ(Content(c, column), content + content.substr(0, content.size() % 2));
          break;
        default: break;
      }
    }
  }
};

TEST_P(ApiRecordKinds, EveryColumnKindSurvivesInsertEditAndDelete) {
  if (Remote())
    GTEST_SKIP() << "the images of every column kind are built and compared with the in-process "
                    "relation's value codecs and texts";
  for (const uint16_t level : {uint16_t{4}, uint16_t{5}}) {
    SCOPED_TRACE(level);
    const int16_t t = MakeKinds(level);
    ASSERT_GT(t, 0) << LastError();
    TCvdRelation& rel = RelationOf(t);
    const int16_t c = Open(t);
    ASSERT_GT(c, 0);
    std::vector<std::string> texts;
    ASSERT_EQ(CvdEng::NewRecord(c), 0);
    WriteRound(c, rel, 0, texts);
    // An ASSERT inside WriteRound leaves just that function, so the test has to stop itself before
    // it posts a half-filled record.
    if (HasFatalFailure()) return;
    ASSERT_EQ(CvdEng::PostNewRecord(c), 0) << LastError();
    ASSERT_EQ(CvdEng::GetRecordCount(c), 1);
    const int32_t firstId = CvdEng::GetAutoIncValue(c);
    // Read back from the table, not from what the cursor kept.
    ASSERT_GE(CvdEng::Resynchronize(c, 1), 0);
    ASSERT_EQ(CvdEng::FirstRecord(c), 1);
    ExpectRound(c, rel, 0, texts);

    ASSERT_EQ(CvdEng::EditRecord(c), 0) << LastError();
    // Replaces texts with those of round 1, so the check after the post fails if the old values
    // are still there.
    WriteRound(c, rel, 1, texts);
    if (HasFatalFailure()) return;
    ASSERT_EQ(CvdEng::PostEdit(c), 0) << LastError();
    ASSERT_EQ(CvdEng::FirstRecord(c), 1);
    ExpectRound(c, rel, 1, texts);
    EXPECT_EQ(CvdEng::GetAutoIncValue(c), firstId) << "an edit keeps the record id";

    // A second record from a copy: its own id, the same values.
    ASSERT_EQ(CvdEng::CopyRecord(c), 0);
    // After the post the cursor stands on the copy, so the id and the values checked next are
    // those of the new record.
    ASSERT_EQ(CvdEng::PostNewRecord(c), 0) << LastError();
    EXPECT_EQ(CvdEng::GetAutoIncValue(c), firstId + 1);
    ExpectRound(c, rel, 1, texts);

    // Deletes the copy, on which the cursor still stands; FirstRecord then moves to the original
    // for the second delete.
    ASSERT_EQ(CvdEng::DeleteRecord(c), 0) << LastError();
    ASSERT_EQ(CvdEng::FirstRecord(c), 1);
    ASSERT_EQ(CvdEng::DeleteRecord(c), 0) << LastError();
    EXPECT_EQ(CvdEng::GetRecordCount(c), 0);
    EXPECT_EQ(CvdEng::FirstRecord(c), kApiNoRecord);
  }
}

INSTANTIATE_TEST_SUITE_P(Factories, ApiRecordKinds, ::testing::ValuesIn(ApiSessionFactories()),
                         FactoryName);

}  // namespace
}  // namespace cvd::apitest
