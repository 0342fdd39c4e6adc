// The XML data packet: its exact lines, the value texts of every column
// type, the escapes and what it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "data/exchange/xml_table.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/faulting_file_system.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/record/column_type.h"

namespace cvd::data {
namespace {

// Checks the text of the XML packet written by TXmlTable, first value by value through the static
// ValueText and then as complete files compared byte for byte. The fixture supplies a temporary
// directory and the real file system, and a wrapper that makes chosen writes fail covers the error
// path. Line ends, indents and the order of attributes are part of what is expected, so any change
// to the writer's layout shows up here.
std::string ReadXmlFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Dates lose their separators, and milliseconds follow the seconds with no point between them:
// 10.250 seconds become 10250. An empty boolean is FALSE, while an empty date stays empty. Text
// goes from Windows-1252 to UTF-8, so the one byte E4 becomes C3 A4, and line ends and tabs become
// character references, since an XML reader would turn them into blanks inside an attribute.
TEST(XmlValues, FormatsEveryColumnType) {
  struct TCase {
    int Type;
    std::string Text, Value;
  };
  const std::vector<TCase> cases = {
      {ctBoolean, "True", "TRUE"},
      {ctBoolean, "Ja", "TRUE"},
      {ctBoolean, "False", "FALSE"},
      {ctBoolean, "Nein", "FALSE"},
      {ctBoolean, "", "FALSE"},
      {ctDate, "24.12.2009", "20091224"},
      {ctDate, "", ""},
      {ctTimeStamp, "24.12.2009 13:45:10.250", "20091224T13:45:10250"},
      {ctTimeStamp, "24.12.2009_13:45", "20091224T13:45:00000"},
      {ctTime, "13:45", "13:45:00000"},
      {ctFloat, "3,25", "3.25"},
      {ctString, "a\"b&<c>", "a&quot;b&amp;&lt;c&gt;"},
      {ctString, "\xE4\xDF", "\xC3\xA4\xC3\x9F"},
      {ctMemo, "x\r\ny\tz", "x&#13;&#10;y&#9;z"},
      {ctLongInt, "-17", "-17"},
      {ctBlob, "anything", ""},
      {ctLink, "12", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TXmlTable::ValueText(c.Type, c.Text), c.Value);
  }
  for (const char* bad : {"32.13.2009", "gestern"}) {
    EXPECT_THROW(TXmlTable::ValueText(ctDate, bad), ETable);
  }
  EXPECT_THROW(TXmlTable::ValueText(ctTime, "25:99"), ETable);
  // XML 1.0 has no way to hold the character 0x01, not even as a reference, so the value is
  // refused.
  EXPECT_THROW(TXmlTable::ValueText(ctString, std::string("a\x01", 2)), ETable);
}

class XmlPackets : public ::testing::Test {
 protected:
  testing_support::TTempDirectory dir_;
  ThvOSFileSystem fs_;
};

TEST_F(XmlPackets, WritesHeaderRowsAndClosingLines) {
  TXmlTable t(fs_);
  t.SetName(dir_.Native("p"));
  t.Writing = true;
  t.AddColumn("Name", ctString, 20);
  // The GUID column appears neither among the fields nor in the row, yet it keeps its index:
  // SetValue below still counts it, and index 2 is the float.
  t.AddColumn("Id", ctGuid, 38);
  t.AddColumn("Gr\xF6\xDF" "e", ctFloat, 8);
  t.AddColumn("Bild", ctBlob, 0);
  t.Open();
  // Open completes the name with its extension, and the caller can read the result from Name.
  EXPECT_EQ(t.Name, dir_.Native("p.xml"));
  t.Append();
  t.SetValue(0, u"A&\"B\"");
  t.SetValue(1, u"{guid}");
  t.SetValue(2, u"3,25");
  t.Post();
  t.Close();
  // Bild was never given a value and is still written, as an empty attribute. Only the string
  // field has a WIDTH, although the float was added with a size as well.
  EXPECT_EQ(ReadXmlFile(dir_.Native("p.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<DATAPACKET Version=\"2.0\">\r\n"
            "  <METADATA>\r\n"
            "    <FIELDS>\r\n"
            "      <FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\" />\r\n"
            "      <FIELD attrname=\"Gr\xC3\xB6\xC3\x9F" "e\" fieldtype=\"r8\" />\r\n"
            "      <FIELD attrname=\"Bild\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\" />\r\n"
            "    </FIELDS>\r\n"
            "  </METADATA>\r\n"
            "  <ROWDATA>\r\n"
            "    <ROW RowState=\"4\" Name=\"A&amp;&quot;B&quot;\" Gr\xC3\xB6\xC3\x9F"
            "e=\"3.25\" Bild=\"\" />\r\n"
            "  </ROWDATA>\r\n"
            "</DATAPACKET>\r\n");
}

// A packet without columns or rows is still complete and opens as a source with no columns,
// already at its end after First.
TEST_F(XmlPackets, RefusesWhatItCannotWrite) {
  TXmlTable noRows(fs_);
  noRows.SetName(dir_.Native("empty.xml"));
  noRows.Writing = true;
  noRows.Open();
  noRows.Close();
  EXPECT_NE(ReadXmlFile(dir_.Native("empty.xml")).find("  <ROWDATA>\r\n  </ROWDATA>\r\n"),
            std::string::npos);

  TXmlTable source(fs_);
  source.SetName(dir_.Native("empty.xml"));
  source.Open();
  EXPECT_EQ(source.GetColumnCount(), 0);
  source.First();
  EXPECT_TRUE(source.Eof());
  try {
    // Posting to a source is a misuse and not a file error, which is why the error code is 0.
    source.Post();
    FAIL();
  } catch (const ETable& e) {
    EXPECT_STREQ(e.what(), "Cannot post in non-writing mode");
    EXPECT_EQ(e.ErrorCode(), 0);
  }
  source.Close();

  TXmlTable badName(fs_);
  badName.SetName(dir_.Native("bad"));
  badName.Writing = true;
  // Column names become attribute names, where XML allows no blank. The refusal comes at Open,
  // before any row exists.
  badName.AddColumn("Preis in Euro", ctFloat, 8);
  EXPECT_THROW(badName.Open(), ETable);

  // A refused row writes nothing: the packet stays well formed.
  TXmlTable t(fs_);
  t.SetName(dir_.Native("rows"));
  t.Writing = true;
  t.AddColumn("Tag", ctDate, 4);
  t.Open();
  t.Append();
  t.SetValue(0, u"31.02.2020");
  EXPECT_THROW(t.Post(), ETable);
  // The row stays current after the refused Post, so the value can be corrected and posted again
  // without another Append.
  t.SetValue(0, u"29.02.2020");
  t.Post();
  t.Close();
  EXPECT_NE(ReadXmlFile(dir_.Native("rows.xml"))
                .find("  <ROWDATA>\r\n    <ROW RowState=\"4\" Tag=\"20200229\" />\r\n  </ROWDATA>"),
            std::string::npos);

  testing_support::TFaultPlan plan;
  testing_support::TFaultingFileSystem faulty(fs_, plan);
  TXmlTable failing(faulty);
  failing.SetName(dir_.Native("fail"));
  failing.Writing = true;
  failing.Open();
  // Armed only after Open, so the write that fails is one made by Close, which must report it.
  plan.FailAt(1, {"WriteFile"});
  EXPECT_THROW(failing.Close(), ETable);
}

}  // namespace
}  // namespace cvd::data
