// The table data file: tables of every level and security level created,
// reopened and compared field by field; records and the AutoInc counter;
// hand-written golden headers of levels 1 to 3; wrong passwords, no
// password in the file; truncated files; damaged headers refused with 134.
#include "engine/storage/tablefile/data_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/low_work_factors.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd {
namespace {

using M = TCvdEncryptionMethod;

// ---- fixture ------------------------------------------------------------------------

class DataFileTest : public testing::Test {
 protected:
  // Each call builds a fresh object over the shared file system and page manager, so several
  // objects can work on the same bytes one after the other. Nothing is created or opened here; the
  // caller still has to call CreateFile or Open.
  std::unique_ptr<TCvdDataFile1> NewFile(const std::string& name = "t.dat") {
    auto storage = std::make_unique<TCvdClientStorage>(*manager_, 1, fs_);
    storage->SetFileName(std::u16string(name.begin(), name.end()));
    // The callback captures the fixture and records the last reported code and text. The returned
    // file must therefore not outlive the test, which holds because the tests keep their files in
    // local variables.
    return std::make_unique<TCvdDataFile1>(std::move(storage),
                                           [this](uint16_t code, const std::string& text) {
                                             lastErrorCode_ = code;
                                             lastErrorText_ = text;
                                           });
  }

  // 0, or the code of the ECvdEngine that Open raised.
  int OpenCode(TCvdDataFile1& file, bool readOnly = false, bool exclusive = true) {
    // Open fills these two lists, so they are emptied first and afterwards show what this open
    // delivered, not what an earlier one left behind.
    keys_.Clear();
    foreign_.Clear();
    try {
      return file.Open(readOnly, exclusive, keys_, foreign_);
    } catch (const ECvdEngine& e) {
      // Only ECvdEngine is turned into a code. An exception of another type passes through and
      // fails the test, which the damage tests rely on: a header must end in an engine error, not
      // in something like a std::length_error.
      return e.ErrorCode();
    }
  }

  // The helper returns a value, so it can use EXPECT but not ASSERT, which needs a void function.
  // After a failed open the caller still gets the object, unopened, and goes on with it.
  std::unique_ptr<TCvdDataFile1> OpenWith(const std::u16string& password,
                                          const std::string& name = "t.dat") {
    auto file = NewFile(name);
    file->SetPassword(password);
    EXPECT_EQ(OpenCode(*file), 0);
    return file;
  }

  // A reference to the stored bytes themselves: writing through it alters the file, as the
  // truncation and work factor tests do. A test that wants a snapshot has to copy into a vector of
  // its own, as `before` does in several tests.
  std::vector<uint8_t>& Bytes(const std::string& name = "t.dat") { return fs_.Contents(name); }

  // Creating and closing the file first makes the name known to the file system; the contents are
  // then replaced as a whole. Calling it again with the same name simply puts new bytes there,
  // which the loops over damaged headers need.
  void PutFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    fs_.CloseFile(fs_.CreateFile(name));
    fs_.Contents(name) = bytes;
  }

  test::TMemoryFileSystem fs_;
  // Declared after fs_ and so destroyed before it: members go in reverse order, and the storages
  // the manager serves work on that file system.
  std::unique_ptr<TCvdPageManager> manager_ = std::make_unique<TCvdPageManager>();
  TCvdNamedDefs keys_;
  TCvdNamedDefs foreign_;
  // Written by the callback alone and not cleared between calls. A test that checks it for several
  // cases has to reset it itself, otherwise a code from an earlier case could pass for the present
  // one.
  uint16_t lastErrorCode_ = 0;
  std::string lastErrorText_;
};

// ---- one column of every type -------------------------------------------------------

struct TColumnCase {
  // The arguments of one AddColumn call. Size and Text depend on the type: for an AutoInc column
  // Size is the counter's first value, for an Enum Text lists the values, for Link and Relation it
  // names the target file.
  const char* Name;
  uint16_t Type;
  int32_t Size;
  uint16_t Flags;
  const char* Text;
  const char* Default;  // level 4 and up; below, only computed columns keep one
  // Lowest table level at which the column is created; CreateAllTypes skips the row below it.
  int16_t MinLevel;
};

// The order matters. The fourteen rows of level 1 come first, so their positions are the same at
// every level, and the tests count on Name being column 2 and Nummer column 10. New rows belong
// after them. A second AutoInc row would leave the table without a counter column, see
// AddColumnTableRules.
const TColumnCase kAllTypes[] = {
    {"Zeichen", ctChar, 0, 0, "", "", 1},
    {"Name", ctString, 20, 0, "", "", 1},
    {"Zahl", ctSmallInt, 0, kcfComputed, "", "$Name", 1},
    {"Preis", ctFloat, 2, kcfRangeCheck, "", "1;100.5", 1},
    {"Klein", ctByte, 0, 0, "", "", 1},
    {"Ja", ctBoolean, 0, 0, "", "", 1},
    {"Datum", ctDate, 0, kcfNullable, "", "", 1},
    {"Notiz", ctMemo, 0, 0, "", "", 1},
    {"Farbe", ctEnum, 0, 0, "rot, gruen ,blau", "", 1},
    {"Nummer", ctAutoInc, 100, 0, "", "", 1},
    {"Kunde", ctLink, 0, 0, "Kunden.dat", "", 1},
    {"Bild", ctBlob, 0, 0, "", "", 1},
    {"Posten", ctRelation, 0, 0, "C:\\Daten\\Posten.rel", "", 1},
    {"Uhrzeit", ctTime, 4, 0, "", "", 1},
    {"Menge", ctLongInt, 0, kcfNullable, "", "", 3},
    {"Zeitpunkt", ctTimeStamp, 0, 0, "", "", 3},
    {"Titel", ctWideString, 12, 0, "", "", 3},
    {"Langtext", ctWideMemo, 0, 0, "", "", 3},
    {"Gross", ctLargeInt, 0, 0, "", "", 3},
    {"Kennung", ctGuid, 0, 0, "", "", 3},
    {"Standard", ctSmallInt, 0, 0, "", "42", 4},
};

// Seven names, two more than the five a level-1 header has room for, so that the level-1 round
// trip has to write and read the side file t.cin as well.
const char* const kIndexNames[] = {"NAME", "ZAHL", "PREIS", "DATUM", "NUMMER", "KUNDE", "FARBE"};

// The column as a reader of Level gets it back from what AddColumn made.
TColumnDefinition AsRead(TColumnDefinition c, int16_t level) {
  // From level 4 on the layout positions do not come back, and the length comes back only for
  // Float and Time, at level 4 also for Enum. For the other types the reader delivers 0, whatever
  // AddColumn had put there.
  if (level >= 4) {
    c.LayoutX = 0;
    c.LayoutY = 0;
    c.Flags |= kcfFullFlags;
    const bool lengthStored =
        c.ColumnType == ctFloat || c.ColumnType == ctTime || (level == 4 && c.ColumnType == ctEnum);
    if (!lengthStored) c.Length = 0;
  } else {
    // Below level 4 a type that uses an indicator by the first test but cannot have one by the
    // second is read back as nullable, even if it was not declared so.
    if (UsesNullIndicator(c.ColumnType, level) && !CanHaveNullIndicator(c.ColumnType, level))
      c.Flags |= kcfNullable;
    // Below level 4 the length of a Time column is derived from its size and not taken from the
    // file. In GoldenLevel2 the column Wann has size 1 and a stored length of 5; since 1 <= 2, the
    // reader delivers 2.
    if (c.ColumnType == ctTime) c.Length = c.Size <= 2 ? 2 : 3;
  }
  // Takes back the flag set for level 4 and up a few lines above, and also removes it if the
  // written definition carried it: a level-5 reader delivers the flags without it.
  if (level == 5) c.Flags &= ~kcfFullFlags;
  return c;
}

// One table to create: its level, its security level and the password used both to create and to
// reopen it. The password has to fit the security level, otherwise CreateFile refuses it.
struct TRoundTripCase {
  int16_t Level;
  M Security;
  const char16_t* Password;
};

// The security level's numeric value picks the word, so the array has to follow the order of the
// enumeration. The test framework demands unique names made of letters, digits and underscores,
// which level plus word gives.
std::string CaseName(const testing::TestParamInfo<TRoundTripCase>& info) {
  static const char* const kNames[] = {"Default", "None",     "Protection", "Classic",
                                       "Fast",    "Blowfish", "Rijndael"};
  return "Level" + std::to_string(info.param.Level) + kNames[static_cast<int>(info.param.Security)];
}

// Three cases for each of the five levels and three more for levels 4 and 5 make 21. The last
// three ciphers are left out below level 4 because CreateFile answers -117 there. The classic
// password needs the form text;number, hence the 4711.
std::vector<TRoundTripCase> AllCases() {
  std::vector<TRoundTripCase> cases;
  for (int16_t level = 1; level <= 5; ++level) {
    cases.push_back({level, M::temNone, u""});
    cases.push_back({level, M::temProtection, u"Geheimwort"});
    cases.push_back({level, M::temClassic, u"Geheim;4711"});
    if (level >= 4) {
      cases.push_back({level, M::temFastEncrypt, u"Schnell!"});
      cases.push_back({level, M::temBlowfish, u"Fisch-Passwort"});
      cases.push_back({level, M::temRijndael, u"Rijndael-Passwort"});
    }
  }
  return cases;
}

// DataFileTest already derives from testing::Test, so only the parameter interface is added here;
// TestWithParam would bring in a second Test base.
class DataFileRoundTrip : public DataFileTest, public testing::WithParamInterface<TRoundTripCase> {
 protected:
  // Creates t.dat with every type the level allows; answers the columns as
  // written.
  TTableDefinition CreateAllTypes(std::vector<TCvdRangeCheck>& ranges) {
    const TRoundTripCase& c = GetParam();
    auto file = NewFile();
    file->SetLevel(c.Level);
    file->SetSecurityLevel(c.Security);
    file->SetPassword(c.Password);
    file->SetCapacity(5000);
    // The header has a place for the language driver from level 3 on; below that the table is
    // created without one and the comparison expects an empty string.
    file->SetLanguageDriver(c.Level >= 3 ? "DE" : "");
    for (const auto& column : kAllTypes) {
      if (column.MinLevel > c.Level) continue;
      // Below level 4 an ordinary default text makes AddColumn answer -117, while a formula or a
      // range is accepted because the flag gives the text another meaning. With the present rows
      // nothing is dropped, since Standard starts at level 4; the condition matters once a row of
      // a lower level gets a default.
      const bool keepsDefault = c.Level >= 4 || (column.Flags & (kcfComputed | kcfRangeCheck)) != 0;
      EXPECT_EQ(file->AddColumn(column.Name, static_cast<int16_t>(column.Type), column.Size,
                                column.Flags, column.Text, keepsDefault ? column.Default : ""),
                0)
          << column.Name;
    }
    for (const char* name : kIndexNames) file->IndexNames().push_back(name);
    TCvdIndexFields id{};
    // Entry 1 of the ID index refers to column 2, Name. Its length is the column's whole size in
    // bytes, 21 here: the length byte and 20 characters.
    index_fields::SetEntry(id, 1, 2,  // Name
                           static_cast<uint16_t>(file->GetColumnDefinition(2).WholeSize()),
                           ctString);
    file->SetIdIndexColumns(id);
    TCvdNamedDefs keys;
    TCvdNamedDefs foreign;
    // Checks and keys are expected back only from level 4 on. Below that the lists handed to
    // CreateFile stay empty, and the comparison expects them empty after the reopen too.
    if (c.Level >= 4) {
      file->AddCheck("Positiv", u"$Zahl > 0");
      keys.Add(std::make_unique<TCvdCandidateKeyDef>("Primaer", "$Nummer", true));
      keys.Add(std::make_unique<TCvdCandidateKeyDef>("Eindeutig", "${Name},$Datum", false));
      foreign.Add(std::make_unique<TCvdEngineForeignKeyDef>("ZumKunden", "$Kunde", "Kunden", "$Nr",
                                                            TCvdEngineForeignKeyDef::kCascade,
                                                            TCvdEngineForeignKeyDef::kSetNull));
    }
    EXPECT_EQ(file->CreateFile(keys, foreign), 0);
    EXPECT_TRUE(file->IsConsistent());
    // Columns and ranges are copied out before the file object ends with this function; the caller
    // compares the copies with what a second object reads.
    TTableDefinition written = file->Columns();
    ranges = file->RangeChecks();
    file->Close();
    return written;
  }
};

// Creates the table with one object and reads it with another, so nothing can pass the comparison
// by having stayed in memory. The expected values are not always the ones set: AsRead and the
// conditions on the level below describe what each level keeps.
TEST_P(DataFileRoundTrip, CreateReopenCompare) {
  const TRoundTripCase& c = GetParam();
  std::vector<TCvdRangeCheck> ranges;
  const TTableDefinition written = CreateAllTypes(ranges);
  ASSERT_FALSE(written.empty());

  auto file = OpenWith(c.Password);
  ASSERT_TRUE(file->IsOpen());
  EXPECT_TRUE(file->IsConsistent());
  EXPECT_EQ(file->Level(), c.Level);
  // A level-4 table created as temClassic reports temFastEncrypt after opening; every other
  // combination comes back as it was set.
  EXPECT_EQ(file->SecurityLevel(),
            c.Level == 4 && c.Security == M::temClassic ? M::temFastEncrypt : c.Security);
  // Below level 4 the capacity of 5000 set at creation does not survive, and the reader falls back
  // to the default.
  EXPECT_EQ(file->Capacity(), c.Level >= 4 ? 5000u : kDefaultCapacity);
  EXPECT_EQ(file->LanguageDriver(), c.Level >= 3 ? "DE" : "");
  ASSERT_EQ(file->Columns().size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    TColumnDefinition expected = AsRead(written[i], c.Level);
    EXPECT_EQ(file->Columns()[i], expected) << "column " << written[i].Name;
  }
  EXPECT_EQ(file->RangeChecks(), ranges);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].Low, 1.0);
  EXPECT_EQ(ranges[0].High, 100.5);
  EXPECT_EQ(file->IndexNames(),
            std::vector<std::string>(std::begin(kIndexNames), std::end(kIndexNames)));
  EXPECT_TRUE(file->HasAutoInc());
  EXPECT_TRUE(file->HasMemo());
  EXPECT_TRUE(file->HasBlob());
  EXPECT_EQ(file->AutoIncColumn(), 10);
  // The 100 given as the size of Nummer arrives as the counter's start value.
  EXPECT_EQ(file->ReadAutoIncCounter(), 100);

  TCvdIndexFields id;
  // Filled with a pattern first, so that a byte GetIdIndexColumns left untouched would show. The
  // zeros expected in entry 2 and in the last byte must have been written by the call.
  id.fill(0xAA);
  file->GetIdIndexColumns(id);
  EXPECT_EQ(index_fields::RawColumn(id, 1), 2);
  EXPECT_EQ(index_fields::Length(id, 1), written[1].WholeSize());
  EXPECT_EQ(index_fields::TypeCode(id, 1), ctString);
  EXPECT_EQ(index_fields::RawColumn(id, 2), 0);
  EXPECT_EQ(id[1279], 0);  // cleared beyond the short form

  // The Relation column occupies no bytes; its size wraps in 16 bits.
  const auto relation =
      std::find_if(file->Columns().begin(), file->Columns().end(),
                   [](const TColumnDefinition& d) { return d.ColumnType == ctRelation; });
  ASSERT_NE(relation, file->Columns().end());
  EXPECT_EQ(relation->Size, 0xFFFF);
  EXPECT_EQ(relation->WholeSize(), 0u);
  // The column was given C:\Daten\Posten.rel; directory and extension are dropped and only the
  // bare name is kept.
  EXPECT_EQ(relation->Target, "Posten");

  if (c.Level >= 4) {
    ASSERT_EQ(file->Checks().size(), 1u);
    EXPECT_EQ(file->Checks()[0].Name, "Positiv");
    EXPECT_EQ(file->Checks()[0].Condition, u"$Zahl > 0");
    ASSERT_EQ(keys_.Count(), 2);
    EXPECT_TRUE(keys_.ItemAs<TCvdCandidateKeyDef>(0).Primary());
    EXPECT_EQ(keys_.ItemAs<TCvdCandidateKeyDef>(0).Name(), "Primaer");
    // The key was created as ${Name},$Datum. Both ways of writing a column reference are reduced
    // to the plain name.
    EXPECT_EQ(keys_.ItemAs<TCvdCandidateKeyDef>(1).ColumnNames(), u"Name,Datum");
    EXPECT_FALSE(keys_.ItemAs<TCvdCandidateKeyDef>(1).Primary());
    ASSERT_EQ(foreign_.Count(), 1);
    const auto& fk = foreign_.ItemAs<TCvdEngineForeignKeyDef>(0);
    EXPECT_EQ(fk.Name(), "ZumKunden");
    EXPECT_EQ(fk.ColumnNames(), u"Kunde");
    EXPECT_EQ(fk.ReferencedTable(), "Kunden");
    EXPECT_EQ(fk.ReferencedColumnNames(), u"Nr");
    EXPECT_EQ(fk.OnUpdate(), TCvdEngineForeignKeyDef::kCascade);
    EXPECT_EQ(fk.OnDelete(), TCvdEngineForeignKeyDef::kSetNull);
  } else {
    EXPECT_TRUE(file->Checks().empty());
    EXPECT_EQ(keys_.Count(), 0);
  }

  // A record survives the cipher both ways and a reopen.
  std::vector<uint8_t> record(file->RecordSize(), 0);
  // ColumnOffsets counts from 0 while column numbers count from 1, so index 1 is column 2, Name: a
  // length byte of 3, then the characters. The other fields stay zero, which also passes the check
  // of the first record at the next open, where a negative AutoInc or Link would be refused.
  const size_t nameAt = file->ColumnOffsets()[1];
  record[nameAt] = 3;
  std::memcpy(&record[nameAt + 1], "abc", 3);
  EXPECT_EQ(file->AppendRecord(record.data()), 1);
  EXPECT_EQ(file->Flush(), 0);
  // The old object lives until the assignment in the next line has opened the new one. It
  // therefore has to give the file up explicitly beforehand, as OpenWith asks for exclusive
  // access.
  file->Close();
  file = OpenWith(c.Password);
  // Prefilled with a value the record does not contain, so bytes that ReadRecord failed to deliver
  // would differ. The comparison with `record` also shows that AppendRecord left the caller's
  // buffer in plain form.
  std::vector<uint8_t> back(file->RecordSize(), 0xEE);
  EXPECT_EQ(file->ReadRecord(1, back.data()), 0);
  EXPECT_EQ(back, record);

  // The level-1 names beyond five live in the side file.
  EXPECT_EQ(fs_.Exists("t.cin"), c.Level == 1);
}

// The cases with a password.
class DataFileProtected : public DataFileRoundTrip {};

// The same cases without temNone, 16 of the 21. They need a suite of their own because an
// instantiation applies its parameter list to every test of a suite.
std::vector<TRoundTripCase> ProtectedCases() {
  std::vector<TRoundTripCase> cases = AllCases();
  std::erase_if(cases, [](const TRoundTripCase& c) { return c.Security == M::temNone; });
  return cases;
}

TEST_P(DataFileProtected, WrongPasswordIsRefused) {
  const TRoundTripCase& c = GetParam();
  std::vector<TCvdRangeCheck> ranges;
  CreateAllTypes(ranges);
  // A record, so that a wrong key also meets the plausibility check.
  {
    // The object goes out of scope at the end of the block, so the file is released before the
    // wrong passwords are tried.
    auto file = OpenWith(c.Password);
    std::vector<uint8_t> record(file->RecordSize(), 0);
    EXPECT_EQ(file->AppendRecord(record.data()), 1);
    EXPECT_EQ(file->Flush(), 0);
  }
  // The wrong classic password keeps the form text;number and even the right number. So it is
  // refused for its text and not for being malformed.
  const std::u16string wrong = c.Security == M::temClassic ? u"Falsch;4711" : u"Falsch";
  // A wrong and a missing password give the same code 38. Each try uses a new object, so nothing
  // carries over from the refusal before.
  for (const std::u16string& password : {wrong, std::u16string()}) {
    auto file = NewFile();
    file->SetPassword(password);
    EXPECT_EQ(OpenCode(*file), 38);
    EXPECT_FALSE(file->IsOpen());
  }
}

// Neither the password nor any simple transform of it is in the file.
TEST_P(DataFileProtected, HeaderHoldsNoPassword) {
  const TRoundTripCase& c = GetParam();
  std::vector<TCvdRangeCheck> ranges;
  CreateAllTypes(ranges);
  const std::vector<uint8_t>& data = Bytes();
  // Narrowing each unit to a char loses nothing, because the passwords in the cases are plain
  // ASCII.
  const std::string password(c.Password,
                             c.Password + std::char_traits<char16_t>::length(c.Password));
  std::vector<std::string> forms;
  // The prefixes cover fields that hold only part of a password. Six characters cut Geheim;4711
  // down to its text part, ten is the number of characters in the security field at level 4. A
  // shorter password simply yields the whole string again.
  for (std::string s : {password, password.substr(0, 6), password.substr(0, 10)}) {
    std::string upper = s;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char ch) { return static_cast<char>(std::toupper(ch)); });
    for (std::string form : {s, upper}) {
      // ScrambleString works in place, so the form is stored once before and once after the call.
      // Each of the three strings gives four such byte forms and one wide form, 15 searches in
      // all.
      forms.push_back(form);
      CvdCrypt::ScrambleString(form);
      forms.push_back(form);
    }
    std::string wide;
    // Each character followed by a zero byte is its little-endian UTF-16 unit, the way the wide
    // strings of the header are stored.
    for (char ch : s) wide += std::string{ch, '\0'};
    forms.push_back(wide);
  }
  for (const std::string& form : forms) {
    // As bytes: a scrambled character above 127 is a negative char.
    const std::vector<uint8_t> bytes(form.begin(), form.end());
    EXPECT_EQ(std::search(data.begin(), data.end(), bytes.begin(), bytes.end()), data.end())
        << form;
  }
}

// ---- the block-cipher levels ---------------------------------------------------------

// Fifty equal records give fifty different ciphertexts; the file keeps the
// table's own salt (and the work factor) in the clear, and its check is the
// derivation from exactly that salt; the object keeps no password after open.
TEST_F(DataFileTest, BlockCipherLevelsSaltTheKeyAndVaryEveryRecord) {
  // Level 4 marks the cipher with a short text in the security field, which is how the test finds
  // the key block. Level 5 has no such marker; there the block sits at a fixed offset.
  struct {
    int16_t Level;
    M Security;
    const char* Marker;
  } cases[] = {{4, M::temBlowfish, "_en:bf_"},
               {4, M::temRijndael, "_en:rj_"},
               {5, M::temBlowfish, nullptr},
               {5, M::temRijndael, nullptr}};
  const std::u16string password = u"Gleich-Geheim";
  // Collects the salts over all four tables, created with the same password; two equal salts would
  // leave fewer than four entries at the end.
  std::set<std::vector<uint8_t>> salts;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Level) +
                 (c.Security == M::temBlowfish ? " Blowfish" : " Rijndael"));
    // The four cases share one name, and CreateFile refuses an existing file with -72.
    fs_.DeleteFile("b.dat");
    auto file = NewFile("b.dat");
    file->SetLevel(c.Level);
    file->SetSecurityLevel(c.Security);
    file->SetPassword(password);
    ASSERT_EQ(file->AddColumn("Text", ctString, 40, 0, "", ""), 0);
    ASSERT_EQ(file->CreateFile(keys_, foreign_), 0);
    std::vector<uint8_t> record(file->RecordSize(), 'x');
    record[0] = 30;  // the string's length
    for (int32_t n = 1; n <= 50; ++n) ASSERT_EQ(file->AppendRecord(record.data()), n);
    ASSERT_EQ(file->Flush(), 0);
    // The offset is taken while the table is open and then used on the raw bytes after the close.
    const uint64_t data = file->DataOffset();
    file->Close();

    const std::vector<uint8_t>& bytes = Bytes("b.dat");
    std::set<std::vector<uint8_t>> ciphertexts;
    for (size_t n = 0; n < 50; ++n) {
      // The stored records follow one another without gaps: the string of 40 takes 41 bytes with
      // its length byte, so record number n + 1 starts at data + n * 41.
      const auto at = bytes.begin() + static_cast<long>(data + n * record.size());
      ciphertexts.emplace(at, at + static_cast<long>(record.size()));
    }
    EXPECT_EQ(ciphertexts.size(), 50u);
    // A run of twenty x would come from the plain text. The whole file is searched, header
    // included, not just the record area.
    const std::string plain(20, 'x');
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), plain.begin(), plain.end()), bytes.end());

    // The key block: after the security field at level 4, at the start of
    // the body area at level 5.
    size_t at = 4529;
    if (c.Marker != nullptr) {
      std::string scrambled = c.Marker;
      CvdCrypt::ScrambleString(scrambled);
      const std::vector<uint8_t> marker(scrambled.begin(), scrambled.end());
      const auto found = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
      ASSERT_NE(found, bytes.end());
      // The match starts at the field's first character, behind its length byte. The field has
      // room for ten characters, so ten bytes further on is the first byte after it, where the
      // salt begins.
      at = static_cast<size_t>(found - bytes.begin()) + 10;
    }
    const std::vector<uint8_t> salt(bytes.begin() + static_cast<long>(at),
                                    bytes.begin() + static_cast<long>(at + 16));
    // The key block is 16 bytes of salt, then the work factor in four bytes, then the check.
    // Reading at +16 and +20 follows from that.
    EXPECT_EQ(static_cast<uint32_t>(ThvMemory::ReadInteger(bytes.data(), at + 16)),
              test::kLowKeyWorkFactors.TableKey);
    TCvdTableKey key;
    // Repeats the derivation with the salt and the work factor as found in the file. The check can
    // only match if the table's key was derived from these very values.
    CvdCrypt::DeriveTableKey(password, std::span<const uint8_t, 16>(salt.data(), 16),
                             test::kLowKeyWorkFactors.TableKey, key);
    EXPECT_TRUE(
        std::equal(key.Check.begin(), key.Check.end(), bytes.begin() + static_cast<long>(at + 20)));
    salts.insert(salt);

    // The password has to be set again although this same object created the table.
    file->SetPassword(password);
    ASSERT_EQ(OpenCode(*file), 0);
    std::vector<uint8_t> back(record.size());
    // A record from the middle, read without its predecessors: deciphering must depend on the
    // record itself and not on the order of reading.
    ASSERT_EQ(file->ReadRecord(37, back.data()), 0);
    EXPECT_EQ(back, record);
    // The password went with the open: the same object cannot open again
    // without being given it anew.
    file->Close();
    EXPECT_EQ(OpenCode(*file), 38);
  }
  EXPECT_EQ(salts.size(), 4u) << "every table draws its own salt";
}

// A stored work factor beyond any setting is damage, not hours of work.
TEST_F(DataFileTest, ImpossibleKeyWorkFactorIsDamage) {
  auto file = NewFile("w.dat");
  file->SetLevel(5);
  file->SetSecurityLevel(M::temRijndael);
  file->SetPassword(u"Geheim");
  ASSERT_EQ(file->AddColumn("Text", ctString, 10, 0, "", ""), 0);
  ASSERT_EQ(file->CreateFile(keys_, foreign_), 0);
  file->Close();
  // The level-5 key block starts at 4529 and the work factor follows its 16 salt bytes. As an
  // unsigned number -1 is 4294967295. The password given below is the right one, so the answer 134
  // comes from the factor and not from the key.
  ThvMemory::WriteInteger(Bytes("w.dat").data(), 4529 + 16, -1);
  file->SetPassword(u"Geheim");
  EXPECT_EQ(OpenCode(*file), 134);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, DataFileRoundTrip, testing::ValuesIn(AllCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(AllLevels, DataFileProtected, testing::ValuesIn(ProtectedCases()),
                         CaseName);

// ---- password rules of the format ------------------------------------------------------

TEST_F(DataFileTest, PasswordCaseAndLengthRules) {
  // At level 3 the case of the letters does not count but the length does. At level 4 case counts,
  // and ten characters are significant: Zehn-Zeich has exactly ten, so the longer password with
  // the same beginning opens the table too. A classic password ignores case in its text, while its
  // number has to match. An empty password at level 4 gives an unprotected table.
  struct {
    int16_t Level;
    M Security;
    const char16_t* Created;
    const char16_t* Opened;
    int Code;
    // The security level the opened table reports. It is compared only when the open succeeds; in
    // rows with code 38 it has no effect.
    M Seen;
  } cases[] = {
      {3, M::temProtection, u"Geheim", u"gEHEIM", 0, M::temProtection},
      {3, M::temProtection, u"Geheim", u"Geheimer", 38, M::temProtection},
      {4, M::temProtection, u"Geheim", u"geheim", 38, M::temProtection},
      {4, M::temProtection, u"Zehn-Zeich", u"Zehn-Zeichen-und-mehr", 0, M::temProtection},
      {2, M::temClassic, u"Text;815", u"TEXT;815", 0, M::temClassic},
      {2, M::temClassic, u"Text;815", u"Text;abc", 38, M::temClassic},
      {4, M::temClassic, u"Text;815", u"Text;815", 0, M::temFastEncrypt},
      {5, M::temProtection, u"Geheim", u"geheim", 38, M::temProtection},
      {4, M::temProtection, u"", u"", 0, M::temNone},
  };
  for (const auto& c : cases) {
    fs_.DeleteFile("p.dat");
    auto file = NewFile("p.dat");
    file->SetLevel(c.Level);
    file->SetSecurityLevel(c.Security);
    file->SetPassword(c.Created);
    ASSERT_EQ(file->AddColumn("Name", ctString, 10, 0, "", ""), 0);
    ASSERT_EQ(file->CreateFile(keys_, foreign_), 0);
    file->Close();
    auto opened = NewFile("p.dat");
    opened->SetPassword(c.Opened);
    EXPECT_EQ(OpenCode(*opened), c.Code) << c.Level << " " << static_cast<int>(c.Security);
    if (c.Code == 0) {
      EXPECT_EQ(opened->SecurityLevel(), c.Seen);
    }
  }
}

TEST_F(DataFileTest, SecurityLevelsARefusedWhereTheFormatCannotHoldThem) {
  // Two kinds of refusal: -117 when the level has no such security level, -186 when the password
  // does not fit it. Classic needs a number after the semicolon, the block ciphers need a password
  // at all, and a protection password with a semicolon is accepted at level 4 but not at level 3.
  struct {
    int16_t Level;
    M Security;
    const char16_t* Password;
    int Result;
  } cases[] = {
      {3, M::temFastEncrypt, u"x", -117},
      {3, M::temBlowfish, u"x", -117},
      {2, M::temClassic, u"ohneZahl", -186},
      {5, M::temClassic, u"ohneZahl", -186},
      {5, M::temBlowfish, u"", -186},
      {4, M::temBlowfish, u"", -186},
      {3, M::temProtection, u"mit;Semikolon", -186},
      {2, M::temClassic, u"Text;keineZahl", -186},
      {4, M::temProtection, u"mit;Semikolon", 0},
      {4, M::temFastEncrypt, u"x", 0},
  };
  for (const auto& c : cases) {
    fs_.DeleteFile("s.dat");
    auto file = NewFile("s.dat");
    file->SetLevel(c.Level);
    file->SetSecurityLevel(c.Security);
    file->SetPassword(c.Password);
    ASSERT_EQ(file->AddColumn("Name", ctString, 10, 0, "", ""), 0);
    EXPECT_EQ(file->CreateFile(keys_, foreign_), c.Result);
    // A refused CreateFile must not leave a file behind, since a second try under the same name
    // would then end with -72.
    EXPECT_EQ(fs_.Exists("s.dat"), c.Result == 0);
  }
}

// ---- records and the AutoInc counter ----------------------------------------------------

class DataFileRecords : public DataFileTest {
 protected:
  // Level-L table: Nummer AutoInc (counter 42), Text string of 95.
  std::unique_ptr<TCvdDataFile1> NewTable(int16_t level, bool withAutoInc = true) {
    // The sizes are chosen for easy sums: 4 bytes for the AutoInc and 96 for the string with its
    // length byte give records of exactly 100 bytes. Several tests below count on that number.
    auto file = NewFile();
    file->SetLevel(level);
    file->SetSecurityLevel(M::temNone);
    if (withAutoInc) {
      EXPECT_EQ(file->AddColumn("Nummer", ctAutoInc, 42, 0, "", ""), 0);
    }
    EXPECT_EQ(file->AddColumn("Text", ctString, 95, 0, "", ""), 0);
    EXPECT_EQ(file->CreateFile(keys_, foreign_), 0);
    file->Close();
    // Closed and opened again, so that the returned object has its state from the file and not
    // from creating it.
    EXPECT_EQ(OpenCode(*file), 0);
    return file;
  }

  std::vector<uint8_t> Record(TCvdDataFile1& file, int32_t number, char fill) {
    std::vector<uint8_t> r(file.RecordSize(), static_cast<uint8_t>(fill));
    const size_t text = file.ColumnOffsets().back();
    // Text is the last column with or without the AutoInc column, so back() finds it in both
    // tables. Its length byte must not keep the fill value: 95 is the largest length the column
    // allows, and the first record is checked at the next open.
    r[text] = 95;
    if (file.HasAutoInc()) file.SetAutoIncValue(r.data(), number);
    return r;
  }
};

TEST_F(DataFileRecords, AppendReadModifyRemoveLast) {
  auto file = NewTable(4);
  // In an empty table first, last and remove-last all answer -19, which is also the answer for
  // stepping beyond either end further down. Reading a record number outside the table gives -2
  // instead, writing one gives -3.
  EXPECT_EQ(file->FirstRecordNo(), -19);
  EXPECT_EQ(file->LastRecordNo(), -19);
  EXPECT_EQ(file->RemoveLastRecord(), -19);
  const uint64_t d = file->DataOffset();
  for (int32_t n = 1; n <= 100; ++n) {
    auto r = Record(*file, n, static_cast<char>('A' + n % 26));
    ASSERT_EQ(file->AppendRecord(r.data()), n);
  }
  EXPECT_EQ(file->GetRecordCount(), 100);
  EXPECT_EQ(file->GetFileSize(), static_cast<int64_t>(d + 100 * 100));
  EXPECT_EQ(file->FirstRecordNo(), 1);
  EXPECT_EQ(file->LastRecordNo(), 100);
  EXPECT_EQ(file->NextRecordNo(100), -19);
  EXPECT_EQ(file->NextRecordNo(7), 8);
  EXPECT_EQ(file->PriorRecordNo(1), -19);
  EXPECT_EQ(file->PriorRecordNo(8), 7);

  std::vector<uint8_t> buffer(file->RecordSize());
  ASSERT_EQ(file->ReadRecord(37, buffer.data()), 0);
  EXPECT_EQ(buffer, Record(*file, 37, static_cast<char>('A' + 37 % 26)));
  EXPECT_EQ(file->ReadRecord(0, buffer.data()), -2);
  EXPECT_EQ(file->ReadRecord(101, buffer.data()), -2);

  auto changed = Record(*file, 37, 'z');
  // A copy from before the write, to show that WriteRecord hands the caller's buffer back
  // unchanged.
  const auto plain = changed;
  ASSERT_EQ(file->WriteRecord(37, changed.data()), 0);
  EXPECT_EQ(changed, plain);
  EXPECT_EQ(file->WriteRecord(0, changed.data()), -3);
  ASSERT_EQ(file->ReadRecord(37, buffer.data()), 0);
  EXPECT_EQ(buffer, plain);

  for (int i = 0; i < 60; ++i) ASSERT_EQ(file->RemoveLastRecord(), 0);
  EXPECT_EQ(file->GetRecordCount(), 40);
  EXPECT_EQ(file->Flush(), 0);
  // The file keeps the pages the 40 records need and no more.
  const uint64_t end = d + 40 * 100;
  // Adding 8191 before dividing rounds up to whole pages: an end at 8192 needs one page, at 8193
  // two. Removing 60 of the 100 records must have given the surplus pages back.
  EXPECT_EQ(file->Storage().SizeInBytes() / 8192, static_cast<int64_t>((end + 8191) / 8192));
  EXPECT_TRUE(file->IsConsistent());
  file->Close();
  ASSERT_EQ(OpenCode(*file), 0);
  EXPECT_EQ(file->GetRecordCount(), 40);
  ASSERT_EQ(file->ReadRecord(37, buffer.data()), 0);
  EXPECT_EQ(buffer, plain);
  // Offset 10 follows from the level-4 header: four bytes magic, two bytes level, four bytes
  // language driver.
  EXPECT_EQ(ThvMemory::ReadInteger(Bytes().data(), 10), 40);  // stored count of level 4

  EXPECT_EQ(file->DeleteAllRecords(), 0);
  EXPECT_EQ(file->GetRecordCount(), 0);
}

TEST_F(DataFileRecords, AppendedCountReachesTheFileAtTheFlush) {
  auto file = NewTable(4);
  // Copies the bytes; a reference would follow the file and the comparison below would prove
  // nothing.
  const std::vector<uint8_t> before = Bytes();
  for (int32_t n = 1; n <= 3; ++n) {
    auto r = Record(*file, n, 'c');
    ASSERT_EQ(file->AppendRecord(r.data()), n);
  }
  EXPECT_EQ(file->GetRecordCount(), 3);
  EXPECT_EQ(Bytes(), before);  // no limit: nothing is written before the flush
  ASSERT_EQ(file->Flush(), 0);
  // Discarded appends leave the stored count alone.
  auto r = Record(*file, 4, 'd');
  ASSERT_EQ(file->AppendRecord(r.data()), 4);
  // The discard drops the fourth record and the reload takes the state from the file again. The
  // flush after them must not bring back the count of 4.
  ASSERT_EQ(file->DiscardChanges(), 0);
  ASSERT_EQ(file->Reload(), 0);
  ASSERT_EQ(file->Flush(), 0);
  EXPECT_EQ(file->GetRecordCount(), 3);
  file->Close();
  EXPECT_EQ(OpenCode(*file), 0);
  EXPECT_EQ(file->GetRecordCount(), 3);
  EXPECT_EQ(file->ReadRecord(3, r.data()), 0);
  // The buffer was filled with d before the read, so a c in its last byte must have come from the
  // stored third record.
  EXPECT_EQ(r.back(), 'c');
}

TEST_F(DataFileRecords, AutoIncCounterOperations) {
  for (int16_t level : {1, 4, 5}) {
    fs_.DeleteFile("t.dat");
    auto file = NewTable(level);
    // Level 5 keeps the counter at 15, the others just before the records.
    const size_t at = level == 5 ? 15 : file->DataOffset() - 4;
    EXPECT_EQ(file->ReadAutoIncCounter(), 42);
    EXPECT_EQ(ThvMemory::ReadInteger(Bytes().data(), at), 42);

    auto r = Record(*file, 50, 'x');
    file->AdjustAutoIncCounter(r.data());  // 42 <= 50: next is 51
    EXPECT_EQ(file->ReadAutoIncCounter(), 51);
    r = Record(*file, 10, 'x');
    file->AdjustAutoIncCounter(r.data());  // 51 > 10: unchanged
    EXPECT_EQ(file->ReadAutoIncCounter(), 51);

    file->AssignAutoIncValue(r.data());  // 51 > 10: the record gets 51
    int32_t value = 0;
    EXPECT_EQ(file->GetAutoIncValue(r.data(), value), 4);
    EXPECT_EQ(value, 51);
    EXPECT_EQ(file->ReadAutoIncCounter(), 52);
    r = Record(*file, 60, 'x');
    file->AssignAutoIncValue(r.data());  // 52 <= 60: keeps 60
    EXPECT_EQ(file->GetAutoIncValue(r.data(), value), 4);
    EXPECT_EQ(value, 60);
    EXPECT_EQ(file->ReadAutoIncCounter(), 61);

    file->ReleaseAutoIncValue(60);  // the last one given: back to 60
    EXPECT_EQ(file->ReadAutoIncCounter(), 60);
    file->ReleaseAutoIncValue(10);  // not the last: nothing
    EXPECT_EQ(file->ReadAutoIncCounter(), 60);

    // SetAutoIncCounter changes the value AutoIncCounter answers, but the file keeps its own:
    // after the flush the stored counter is still the 60 left by ReleaseAutoIncValue. The two are
    // separate, so a caller must not expect this call to reach the file.
    EXPECT_EQ(file->SetAutoIncCounter(7), 0);
    EXPECT_EQ(file->AutoIncCounter(), 7u);
    EXPECT_EQ(file->Flush(), 0);
    EXPECT_EQ(ThvMemory::ReadInteger(Bytes().data(), at), 60);
  }
}

TEST_F(DataFileRecords, NoAutoIncColumn) {
  auto file = NewTable(4, false);
  std::vector<uint8_t> r(file->RecordSize(), 1);
  int32_t value = 0;
  EXPECT_EQ(file->GetAutoIncValue(r.data(), value), -1);
  // Without an AutoInc column the output is set to INT32_MIN and does not keep the caller's 0.
  EXPECT_EQ(value, INT32_MIN);
  EXPECT_EQ(file->SetAutoIncValue(r.data(), 5), -1);
  // The header's last bytes are no counter here and stay as they are.
  const std::vector<uint8_t> before = Bytes();
  EXPECT_EQ(file->WriteAutoIncCounter(9), -1);
  EXPECT_EQ(file->Flush(), 0);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(DataFileRecords, CreateOnExistingFileLeavesItAlone) {
  auto file = NewTable(4);
  file->Close();
  const std::vector<uint8_t> before = Bytes();
  auto again = NewFile();
  ASSERT_EQ(again->AddColumn("Text", ctString, 5, 0, "", ""), 0);
  EXPECT_EQ(again->CreateFile(keys_, foreign_), -72);
  EXPECT_EQ(Bytes(), before);
}

// A record count larger than the file holds is lowered in memory; only an
// exclusive writer puts the lowered count into the file.
TEST_F(DataFileRecords, TruncatedFileOpensWithClampedCount) {
  // The three levels keep the count in three different places: at 6 behind magic and level, at 7
  // where level 5 adds the security byte, and at 10 where level 4 adds the language driver.
  for (int16_t level : {2, 4, 5}) {
    fs_.DeleteFile("t.dat");
    auto file = NewTable(level);
    const uint64_t d = file->DataOffset();
    for (int32_t n = 1; n <= 300; ++n) {
      auto r = Record(*file, n, 'q');
      ASSERT_EQ(file->AppendRecord(r.data()), n);
    }
    ASSERT_EQ(file->Flush(), 0);
    file->Close();
    const size_t countAt = level == 2 ? 6 : level == 5 ? 7 : 10;
    // Cuts on a page boundary and leaves at least one full page of records. With a data offset of
    // 16384 the cut is at (2 + 2) * 8192 = 32768, and (32768 - 16384) / 100 leaves 163 whole
    // records of the 300; the rest of the division is a torn record that does not count.
    const uint64_t cut = (d / 8192 + 2) * 8192;
    Bytes().resize(cut);
    const std::vector<uint8_t> truncated = Bytes();
    const auto whole = static_cast<int32_t>((cut - d) / 100);

    // The first pass opens read-only and shared, the second writable but shared, the third
    // writable and exclusive. The first two must leave the file byte for byte as it was.
    ASSERT_EQ(OpenCode(*file, true, false), 0);
    EXPECT_EQ(file->GetRecordCount(), whole);
    EXPECT_TRUE(file->RecordCountClamped());
    std::vector<uint8_t> buffer(file->RecordSize());
    EXPECT_EQ(file->ReadRecord(whole, buffer.data()), 0);
    EXPECT_EQ(file->ReadRecord(whole + 1, buffer.data()), -2);
    file->Close();
    EXPECT_EQ(Bytes(), truncated);

    ASSERT_EQ(OpenCode(*file, false, false), 0);  // shared writer: still no write-back
    EXPECT_EQ(file->Flush(), 0);
    file->Close();
    EXPECT_EQ(Bytes(), truncated);

    ASSERT_EQ(OpenCode(*file, false, true), 0);
    EXPECT_EQ(file->GetRecordCount(), whole);
    EXPECT_EQ(file->Flush(), 0);
    EXPECT_EQ(ThvMemory::ReadInteger(Bytes().data(), countAt), whole);
    file->Close();
  }
}

// A first record that cannot be a decrypted record refuses the table like a
// wrong password.
TEST_F(DataFileRecords, ImplausibleFirstRecordIsRefused) {
  struct {
    const char* Name;
    // Changes the otherwise zero record before it is appended. The offsets follow from the
    // columns: Nummer at 0, Kunde at 4, the length byte of Text at 8, where 11 is one more than
    // the column holds.
    void (*Spoil)(uint8_t* record);
    int Code;
  } cases[] = {
      {"plain", [](uint8_t*) {}, 0},
      {"negative AutoInc", [](uint8_t* r) { ThvMemory::WriteInteger(r, 0, -5); }, 38},
      {"negative Link", [](uint8_t* r) { ThvMemory::WriteInteger(r, 4, -1); }, 38},
      {"String longer than its column", [](uint8_t* r) { r[8] = 11; }, 38},
  };
  for (const auto& c : cases) {
    fs_.DeleteFile("t.dat");
    auto file = NewFile();
    file->SetLevel(2);
    ASSERT_EQ(file->AddColumn("Nummer", ctAutoInc, 1, 0, "", ""), 0);
    ASSERT_EQ(file->AddColumn("Kunde", ctLink, 0, 0, "Kunden.dat", ""), 0);
    ASSERT_EQ(file->AddColumn("Text", ctString, 10, 0, "", ""), 0);
    ASSERT_EQ(file->CreateFile(keys_, foreign_), 0);
    std::vector<uint8_t> record(file->RecordSize(), 0);
    c.Spoil(record.data());
    ASSERT_EQ(file->AppendRecord(record.data()), 1);
    ASSERT_EQ(file->Flush(), 0);
    file->Close();
    // The table has no password, so the 38 can only come from the look at the first record.
    EXPECT_EQ(OpenCode(*file), c.Code) << c.Name;
  }
}

TEST_F(DataFileTest, MissingFileIsReported) {
  auto file = NewFile("fehlt.dat");
  EXPECT_EQ(OpenCode(*file), 37);
  EXPECT_FALSE(file->IsOpen());
}

// ---- column definitions ---------------------------------------------------------------

TEST_F(DataFileTest, AddColumnRules) {
  // Each row is one AddColumn call on an empty table. Negative results name the rule: -117 for
  // something the level or type does not allow, -143 for a string without a size, -144 for an
  // unknown type, -173 for a name the level does not take, -70 for a range text that cannot be
  // read.
  struct {
    int16_t Level;
    const char* Name;
    int16_t Type;
    int32_t Size;
    uint16_t Flags;
    const char* Text;
    const char* Default;
    int16_t Result;
    // The size is the column's bytes minus one. A String of 10 has 11 bytes and so 10; a nullable
    // one at level 4 has one byte more. A String of 300 gets 301, which leaves two bytes for its
    // length, and a WideString of 20 gets 2 * 20 + 2 - 1 = 41. A Float takes six bytes at level 1
    // and eight from level 2 on.
    uint16_t ExpectSize;
    uint16_t ExpectLength;
    uint32_t ExpectFlags;
  } cases[] = {
      {4, "s", ctString, 10, 0, "", "", 0, 10, 10, 0},
      {4, "s", ctString, 300, 0, "", "", 0, 301, 40, 0},
      {4, "s", ctString, 10, kcfNullable, "", "", 0, 11, 10, kcfNullable | kcfNullIndicator},
      {3, "s", ctString, 10, kcfNullable, "", "", 0, 10, 10, 0},
      {3, "s", ctString, 256, 0, "", "", -117, 0, 0, 0},
      {4, "s", ctString, 0, 0, "", "", -143, 0, 0, 0},
      {4, "w", ctWideString, 20, 0, "", "", 0, 41, 20, 0},
      {4, "d", ctDate, 0, kcfNullable | kcfNullIndicator, "", "", 0, 3, 2, kcfNullable},
      {4, "t", ctTime, 0, 0, "", "", 0, 3, 3, 0},
      {3, "t", ctTime, 0, 0, "", "", 0, 1, 2, 0},
      {1, "f", ctFloat, 3, 0, "", "", 0, 5, 3, 0},
      {2, "f", ctFloat, 3, 0, "", "", 0, 7, 3, 0},
      {4, "e", ctEnum, 0, 0, "a, b ,c", "", 0, 0, 3, 0},
      {4, "r", ctRelation, 0, 0, "x\\Ziel.rel", "", 0, 0xFFFF, 0, 0},
      {2, "l", ctLongInt, 0, 0, "", "", -117, 0, 0, 0},
      {4, "x", 14, 0, 0, "", "", -144, 0, 0, 0},
      {4, "x", 22, 0, 0, "", "", -144, 0, 0, 0},
      {3, "x", ctSmallInt, 0, 0, "", "5", -117, 0, 0, 0},
      {4, "x", ctMemo, 0, 0, "", "5", -117, 0, 0, 0},
      {4, "Betrag Netto", ctSmallInt, 0, 0, "", "", 0, 1, 2, 0},
      {3, "Betrag Netto", ctSmallInt, 0, 0, "", "", -173, 0, 0, 0},
      {3, "1a", ctSmallInt, 0, 0, "", "", -173, 0, 0, 0},
      {4, "p", ctFloat, 2, kcfRangeCheck, "", "1-100", -70, 7, 2, kcfRangeCheck},
  };
  for (const auto& c : cases) {
    auto file = NewFile();
    file->SetLevel(c.Level);
    // Cleared for each row, because the callback leaves the code of the row before in place.
    lastErrorCode_ = 0;
    EXPECT_EQ(file->AddColumn(c.Name, c.Type, c.Size, c.Flags, c.Text, c.Default), c.Result)
        << c.Level << " " << c.Name << " " << c.Type << " " << c.Size;
    if (c.Result < 0) {
      // The callback receives the same code as the result, but positive.
      EXPECT_EQ(lastErrorCode_, -c.Result);
    }
    // An unreadable range is reported, yet the column is added with its flag. The other refusals
    // in this table add no column.
    if (c.Result == 0 || c.Result == -70) {
      ASSERT_EQ(file->ColumnCount(), 1);
      const auto& d = file->GetColumnDefinition(1);
      EXPECT_EQ(d.Size, c.ExpectSize) << c.Name;
      EXPECT_EQ(d.Length, c.ExpectLength) << c.Name;
      EXPECT_EQ(d.Flags, c.ExpectFlags) << c.Name;
    } else {
      EXPECT_EQ(file->ColumnCount(), 0);
    }
  }
}

TEST_F(DataFileTest, AddColumnTableRules) {
  auto file = NewFile();
  file->SetLevel(4);
  // Sixteen values are one more than an Enum may have.
  EXPECT_EQ(file->AddColumn("e", ctEnum, 0, 0, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", ""), -117);
  EXPECT_EQ(file->ColumnCount(), 1);  // stays; the caller abandons the table
  // Names are compared without regard to case: E collides with the e that stayed in the table.
  EXPECT_EQ(file->AddColumn("E", ctString, 5, 0, "", ""), -71);
  EXPECT_EQ(file->AddColumn("a", ctAutoInc, 100, 0, "", ""), 0);
  EXPECT_EQ(file->AutoIncColumn(), 2);
  EXPECT_EQ(file->AutoIncCounter(), 100u);
  // With a second AutoInc column the table no longer has a counter column: the number falls back
  // to 0. The counter now holds the start value of the later column, where the given -1 has become
  // 1.
  EXPECT_EQ(file->AddColumn("b", ctAutoInc, -1, 0, "", ""), 0);
  EXPECT_EQ(file->AutoIncColumn(), 0);
  EXPECT_EQ(file->AutoIncCounter(), 1u);
  EXPECT_EQ(file->GetColumnDefinition(3).Length, 0);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(file->AddColumn("k" + std::to_string(i), ctLink, 0, 0, "T.dat", ""), 0);
  // Nine indexed Link columns are accepted, the tenth is refused with -73. A Link with
  // kcfNotIndexedLink does not count towards that limit.
  EXPECT_EQ(file->AddColumn("k9", ctLink, 0, 0, "T.dat", ""), -73);
  EXPECT_EQ(file->AddColumn("k9", ctLink, 0, kcfNotIndexedLink, "T.dat", ""), 0);
  EXPECT_EQ(file->AddColumn("p", ctFloat, 2, kcfRangeCheck, "", "1;100"), 0);
  ASSERT_EQ(file->RangeChecks().size(), 1u);
  EXPECT_EQ(file->RangeChecks()[0],
            (TCvdRangeCheck{static_cast<uint16_t>(file->ColumnCount()), 1, 100}));
  // The text 1;100 has become a range check entry and is not kept as a default text as well.
  EXPECT_TRUE(file->GetColumnDefinition(file->ColumnCount()).DefaultText.empty());
  EXPECT_EQ(file->AddColumn("big", ctString, 32765, 0, "", ""), -59);

  std::u16string values;
  // Blanks around the values are dropped, the values are joined by line feeds, and their number is
  // returned.
  EXPECT_EQ(ParseEnumValues(" a, b ,c ", values), 3);
  EXPECT_EQ(values, u"a\nb\nc");
}

// ---- golden headers, written by hand from the layout ------------------------------------

class TGolden {
 public:
  // The header's full size is given up front and all bytes start as zero, so a layout below only
  // names the bytes that differ from zero. Everything is placed by absolute offset, in any order.
  explicit TGolden(size_t size) : b_(size, 0) {}
  TGolden& U8(size_t at, uint8_t v) {
    // Uses at(), so an offset beyond the header throws instead of writing past the vector.
    b_.at(at) = v;
    return *this;
  }
  TGolden& U16(size_t at, uint16_t v) { return U8(at, v & 0xFF).U8(at + 1, v >> 8); }
  TGolden& U32(size_t at, uint32_t v) { return U16(at, v & 0xFFFF).U16(at + 2, v >> 16); }
  // A length byte, then the characters.
  TGolden& Short(size_t at, std::initializer_list<uint8_t> chars) {
    U8(at, static_cast<uint8_t>(chars.size()));
    // The offset is advanced before the write, so the first character lands behind the length
    // byte. Raw below advances after the write and starts at the offset itself.
    for (uint8_t c : chars) U8(++at, c);
    return *this;
  }
  TGolden& Short(size_t at, const char* text) {
    U8(at, static_cast<uint8_t>(std::strlen(text)));
    for (const char* p = text; *p; ++p) U8(++at, static_cast<uint8_t>(*p));
    return *this;
  }
  TGolden& Raw(size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t c : bytes) U8(at++, c);
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// Level 1: no magic; names in code page 850; a Real48 range.
//   0 count, 4 record size 16, 6 three columns; 8 index block (one name);
//   75, 121, 167 descriptors; 213 security field; 224 two enum values;
//   266 the range 1 .. 100 as Real48; D = 278.
std::vector<uint8_t> GoldenLevel1() {
  TGolden g(278);
  g.U32(0, 0).U16(4, 16).U16(6, 3);
  g.U16(8, 1).Short(10, "PREIS");
  // Each descriptor takes 46 bytes: two leading bytes, the name with its length byte and room for
  // 40 characters, then size, length and a byte that combines flags and type. So the size of the
  // one starting at 75 is at 77 + 41 = 118 and the next one starts at 121. The record size of 16
  // is 9 bytes of string, 6 of Real48 and 1 of Enum.
  g.Raw(75, {1, 1}).Short(77, {0x8E, 'p', 'f', 'e', 'l'}).U8(118, 8).U8(119, 8).U8(120, 0x01);
  g.Raw(121, {1, 2}).Short(123, "Preis").U8(164, 5).U8(165, 0xF2).U8(166, 0x23);
  g.Raw(167, {1, 3}).Short(169, "Farbe").U8(210, 0).U8(211, 2).U8(212, 0x08);
  g.Short(224, "rot").Short(245, "blau");
  // Real48 has its exponent, biased by 129, in the first byte and the top of the fraction in the
  // last. 1 is 2^0, so 0x81 and no fraction. 100 is 2^6 * 1.5625, so 0x87, and 0.5625 is binary
  // 0.1001, which gives 0x48 below the sign bit.
  g.Raw(266, {0x81, 0, 0, 0, 0, 0}).Raw(272, {0x87, 0, 0, 0, 0, 0x48});
  return g.Bytes();
}

// Level 2: magic and level; a computed column's text; a Link column's
//   "name(target)"; Time stores 5 as its length. D = 1142.
std::vector<uint8_t> GoldenLevel2() {
  TGolden g(1142);
  g.Raw(0, {0x64, 0xAA, 0x57, 0xFF}).U16(4, 2).U32(6, 0).U16(10, 19).U16(12, 4);
  g.U16(14, 2).Short(16, "NAME").Short(61, "ZAHL");
  g.Raw(691, {1, 1}).Short(693, "Name").U8(734, 10).U8(735, 10).U8(736, 0x01);
  // The last byte holds the flags in its high half and the type in its low half: 0x12 is a
  // computed SmallInt. The record size of 19 is the sum of the sizes plus one each: 11 + 2 + 2 +
  // 4.
  g.Raw(737, {1, 2}).Short(739, "Zahl").U8(780, 1).U8(781, 2).U8(782, 0x12);
  g.Raw(783, {1, 3}).Short(785, "Wann").U8(826, 1).U8(827, 5).U8(828, 0x0D);
  g.Raw(829, {1, 4}).Short(831, "Kunde(Kunden)").U8(872, 3).U8(873, 1).U8(874, 0x0A);
  // The fourth descriptor ends at 875 and the security field takes 11 bytes, hence 886. The text
  // has a field of 256 bytes, which leads to the end at 1142.
  g.Short(886, "1+1");
  return g.Bytes();
}

// Level 3: language driver; 54-byte descriptors with u16 size and length;
//   a nullable LongInt (flag 8 in the nibble); an AutoInc column, so the ID
//   index and the counter close the header. D = 922.
std::vector<uint8_t> GoldenLevel3() {
  TGolden g(922);
  g.Raw(0, {0x64, 0xAA, 0x57, 0xFF}).U16(4, 3).Short(6, "DE").U32(10, 0).U16(14, 21).U16(16, 3);
  g.U16(18, 1).Short(20, "NUMMER");
  g.Raw(695, {1, 1}).Short(697, "Nummer").U16(738, 3).U16(740, 10).U8(742, 9).U8(743, 0);
  g.Raw(749, {1, 2}).Short(751, "Betrag").U16(792, 4).U16(794, 2).U8(796, 16).U8(797, 8);
  g.Raw(803, {1, 3}).Short(805, "Text").U16(846, 11).U16(848, 5).U8(850, 18).U8(851, 0);
  // One entry of five bytes: column 1, length 4, type 9. With room for ten entries the block ends
  // at 868 + 50 = 918, where the AutoInc counter follows.
  g.Raw(868, {1, 0, 4, 0, 9});
  g.U32(918, 1);
  return g.Bytes();
}

struct TGoldenCase {
  int16_t Level;
  // A function and not the bytes themselves, so the header is built when the test runs.
  std::vector<uint8_t> (*Bytes)();
};

class DataFileGolden : public DataFileTest, public testing::WithParamInterface<TGoldenCase> {
 protected:
  // Describes the same table as the golden bytes, once for the writer and once as the expectation
  // for the reader; the two have to be changed together. An ASSERT that fails in here leaves only
  // this helper, and the test goes on.
  void Define(TCvdDataFile1& file) {
    file.SetLevel(GetParam().Level);
    file.SetSecurityLevel(M::temNone);
    switch (GetParam().Level) {
      case 1:
        // 0xC4 is the Ä of the Windows code page; the level-1 file holds it as 0x8E in code page
        // 850. The escape ends before the p because p is no hex digit, whereas a letter from a to
        // f would be read as part of it.
        ASSERT_EQ(file.AddColumn("\xC4pfel", ctString, 8, 0, "", ""), 0);
        ASSERT_EQ(file.AddColumn("Preis", ctFloat, 2, kcfRangeCheck, "", "1;100"), 0);
        ASSERT_EQ(file.AddColumn("Farbe", ctEnum, 0, 0, "rot,blau", ""), 0);
        file.IndexNames() = {"PREIS"};
        break;
      case 2:
        ASSERT_EQ(file.AddColumn("Name", ctString, 10, 0, "", ""), 0);
        ASSERT_EQ(file.AddColumn("Zahl", ctSmallInt, 0, kcfComputed, "", "1+1"), 0);
        ASSERT_EQ(file.AddColumn("Wann", ctTime, 1, 0, "", ""), 0);
        ASSERT_EQ(file.AddColumn("Kunde", ctLink, 0, 0, "Kunden.dat", ""), 0);
        file.IndexNames() = {"NAME", "ZAHL"};
        break;
      case 3: {
        file.SetLanguageDriver("DE");
        ASSERT_EQ(file.AddColumn("Nummer", ctAutoInc, 1, 0, "", ""), 0);
        ASSERT_EQ(file.AddColumn("Betrag", ctLongInt, 0, kcfNullable, "", ""), 0);
        ASSERT_EQ(file.AddColumn("Text", ctWideString, 5, 0, "", ""), 0);
        file.IndexNames() = {"NUMMER"};
        TCvdIndexFields id{1, 0, 4, 0, 9};
        file.SetIdIndexColumns(id);
        break;
      }
    }
  }
};

TEST_P(DataFileGolden, WriterProducesTheBytes) {
  auto file = NewFile();
  Define(*file);
  ASSERT_EQ(file->CreateFile(keys_, foreign_), 0);
  const std::vector<uint8_t> golden = GetParam().Bytes();
  EXPECT_EQ(file->DataOffset(), golden.size());
  file->Close();
  const std::vector<uint8_t>& data = Bytes();
  ASSERT_GE(data.size(), golden.size());
  // The file may be longer than its header, so just the first golden.size() bytes are compared.
  EXPECT_EQ(
      std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(golden.size())),
      golden);
}

TEST_P(DataFileGolden, ReaderTakesTheBytes) {
  PutFile("g.dat", GetParam().Bytes());
  auto file = NewFile("g.dat");
  ASSERT_EQ(OpenCode(*file), 0);
  EXPECT_EQ(file->Level(), GetParam().Level);
  EXPECT_EQ(file->DataOffset(), GetParam().Bytes().size());
  EXPECT_EQ(file->GetRecordCount(), 0);

  // This object is never created on disk or opened; it serves to let AddColumn produce the
  // definitions the reader should arrive at.
  auto defined = NewFile("unused.dat");
  Define(*defined);
  ASSERT_EQ(file->ColumnCount(), defined->ColumnCount());
  for (int i = 1; i <= file->ColumnCount(); ++i) {
    EXPECT_EQ(file->GetColumnDefinition(i),
              AsRead(defined->GetColumnDefinition(i), GetParam().Level));
  }
  EXPECT_EQ(file->RangeChecks(), defined->RangeChecks());
  EXPECT_EQ(file->IndexNames(), defined->IndexNames());
  if (GetParam().Level == 3) {
    EXPECT_EQ(file->LanguageDriver(), "DE");
    EXPECT_EQ(file->ReadAutoIncCounter(), 1);
  }
  // Rewriting the index names in place leaves the bytes as they were.
  EXPECT_EQ(file->WriteIndexNames(), 0);
  EXPECT_EQ(file->Flush(), 0);
  const std::vector<uint8_t> golden = GetParam().Bytes();
  EXPECT_EQ(
      std::vector<uint8_t>(Bytes("g.dat").begin(),
                           Bytes("g.dat").begin() + static_cast<std::ptrdiff_t>(golden.size())),
      golden);
}

INSTANTIATE_TEST_SUITE_P(Levels, DataFileGolden,
                         testing::Values(TGoldenCase{1, GoldenLevel1}, TGoldenCase{2, GoldenLevel2},
                                         TGoldenCase{3, GoldenLevel3}),
                         [](const testing::TestParamInfo<TGoldenCase>& info) {
                           return "Level" + std::to_string(info.param.Level);
                         });

TEST_F(DataFileTest, Level1SideFileHoldsNamesSixAndOn) {
  auto file = NewFile();
  file->SetLevel(1);
  ASSERT_EQ(file->AddColumn("Name", ctString, 10, 0, "", ""), 0);
  file->IndexNames() = {"I1", "I2", "I3", "I4", "I5", "I6", "I7"};
  ASSERT_EQ(file->CreateFile(keys_, foreign_), 0);
  file->Close();
  const std::vector<uint8_t>& cin = Bytes("t.cin");
  // Ten slots of 13 bytes. Together with the five in the header they make room for 15 names, and a
  // slot that is not used still takes its place.
  ASSERT_EQ(cin.size(), 130u);
  EXPECT_EQ(std::vector<uint8_t>(cin.begin(), cin.begin() + 3),
            (std::vector<uint8_t>{2, 'I', '6'}));
  EXPECT_EQ(std::vector<uint8_t>(cin.begin() + 13, cin.begin() + 16),
            (std::vector<uint8_t>{2, 'I', '7'}));
  // The count in the header covers all seven names, including the two in the side file.
  EXPECT_EQ(ThvMemory::ReadSmallInt(Bytes().data(), 8), 7);

  // Without a sixth name the side file is not read, even when it is gone.
  file->IndexNames().clear();
  ASSERT_EQ(OpenCode(*file), 0);
  // Cuts the list back to the names the header can hold. Written that way, the table opens with
  // five names after t.cin has been deleted.
  file->IndexNames().resize(5);
  EXPECT_EQ(file->WriteIndexNames(), 0);
  EXPECT_EQ(file->Flush(), 0);
  file->Close();
  fs_.DeleteFile("t.cin");
  ASSERT_EQ(OpenCode(*file), 0);
  EXPECT_EQ(file->IndexNames().size(), 5u);
}

// ---- damaged headers ----------------------------------------------------------------------

struct TDamage {
  const char* Name;
  std::vector<uint8_t> (*Base)();
  // Changes the bytes in place after Base has built a fresh copy, so no row sees the damage of
  // another.
  void (*Patch)(std::vector<uint8_t>&);
  int Code;
};

// A one-column table of Level, temNone, as a fresh process would write it.
std::vector<uint8_t> SmallTable(int16_t level, const char* defaultText) {
  // A file system and a page manager of its own, so the bytes do not depend on the fixture. The
  // bytes are copied out by the return before all three objects are destroyed, the file first.
  test::TMemoryFileSystem fs;
  TCvdPageManager manager;
  auto storage = std::make_unique<TCvdClientStorage>(manager, 1, fs);
  storage->SetFileName(u"b.dat");
  TCvdDataFile1 file(std::move(storage), nullptr);
  file.SetLevel(level);
  EXPECT_EQ(file.AddColumn("a", ctSmallInt, 0, 0, "", defaultText), 0);
  TCvdNamedDefs none;
  EXPECT_EQ(file.CreateFile(none, none), 0);
  file.Close();
  return fs.Contents("b.dat");
}

// Level 4: one SmallInt "a" with the default text "1".
//   22 index block; 2274 descriptor ("a": 2274 name, 2277 size, 2279 type,
//   2280 flags); 2284 security field; 2295 check block; 2377 default count,
//   2379 its column number, 2381 the text.
std::vector<uint8_t> Level4Base() { return SmallTable(4, "1"); }

// Level 5 (the body of a temNone table is plain): 4525 L; 4529 body: check
//   block, 4611 security field, 4693 language driver, 4695 capacity, 4703
//   record size, 4707 ID-index text, 4709 column count, 4711 first column
//   type, 4712 its name's count.
std::vector<uint8_t> Level5Base() { return SmallTable(5, ""); }

// Each row changes one thing in a header that opens otherwise, so the code points to that one
// check. SizesDoNotSum, for instance, states 20 where the columns need 19, and
// DefaultColumnOutOfRange names column 2 in a table with one column. Fields are written by the
// offsets listed at the bases; a change in a base shifts them.
const TDamage kDamages[] = {
    {"UnknownLevel", GoldenLevel2, [](auto& b) { b[4] = 6; }, 134},
    {"LevelOne", GoldenLevel2, [](auto& b) { b[4] = 1; }, 134},
    {"NoColumns", GoldenLevel2, [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 12, 0); }, 134},
    {"TooManyColumns", GoldenLevel2, [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 12, 1001); },
     134},
    {"RecordSizeZero", GoldenLevel2, [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 10, 0); },
     134},
    {"RecordSizeTooLarge", GoldenLevel2,
     [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 10, 40000); }, 134},
    {"SizesDoNotSum", GoldenLevel2, [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 10, 20); },
     134},
    {"LongIntOfSevenBytes", GoldenLevel3,
     [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 792, 6); }, 134},
    {"UnknownType", GoldenLevel3, [](auto& b) { b[796] = 30; }, 134},
    {"NameLongerThanField", GoldenLevel2, [](auto& b) { b[693] = 41; }, 134},
    {"TooManyIndexNames", GoldenLevel2, [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 14, 16); },
     134},
    {"EnumWith16Values", GoldenLevel1, [](auto& b) { b[211] = 16; }, 134},
    {"CutInsideHeader", GoldenLevel2, [](auto& b) { b.resize(900); }, 134},
    {"CutInsideFixedPart", GoldenLevel2, [](auto& b) { b.resize(5); }, 134},
    {"OutdatedMemo", GoldenLevel3,
     [](auto& b) {
       // Turns the column Betrag into a Memo. Its size field stays at 4, that is five bytes, so
       // the record size still adds up to 21 and the refusal comes from the memo check with its
       // own code 124.
       b[796] = ctMemo;
       ThvMemory::WriteSmallInt(b.data(), 792, 4);
     },
     124},
    {"CapacityZero", Level4Base, [](auto& b) { ThvMemory::WriteInteger(b.data(), 18, 0); }, 134},
    {"TooManyIndexNames4", Level4Base, [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 22, 51); },
     134},
    {"DefaultColumnOutOfRange", Level4Base,
     [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 2379, 2); }, 134},
    {"DefaultColumnZero", Level4Base, [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 2379, 0); },
     134},
    {"MoreDefaultsThanColumns", Level4Base,
     [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 2377, 2); }, 134},
    {"DefaultTextPastEnd", Level4Base,
     [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 2381, 0xFFFF); }, 134},
    {"CheckBlockCount", Level4Base, [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 2295, 39); },
     134},
    {"BodyLongerThanFile", Level5Base,
     [](auto& b) { ThvMemory::WriteInteger(b.data(), 4525, 0x7FFFFFFF); }, 134},
    {"BodyColumnCountZero", Level5Base,
     [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 4709, 0); }, 134},
    {"BodyMoreColumns", Level5Base, [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 4709, 3); },
     134},
    {"BodyNamePastEnd", Level5Base,
     [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 4712, 0xFFFF); }, 134},
    {"BodyRecordSize", Level5Base, [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 4703, 9); },
     134},
    {"BodyIndexNames", Level5Base, [](auto& b) { ThvMemory::WriteSmallInt(b.data(), 23, 51); },
     134},
    {"BodySecurityLevel", Level5Base, [](auto& b) { b[6] = 7; }, 134},
};

class DataFileDamaged : public DataFileTest, public testing::WithParamInterface<TDamage> {};

TEST_P(DataFileDamaged, IsRefused) {
  std::vector<uint8_t> bytes = GetParam().Base();
  GetParam().Patch(bytes);
  PutFile("d.dat", bytes);
  auto file = NewFile("d.dat");
  EXPECT_EQ(OpenCode(*file), GetParam().Code);
  EXPECT_FALSE(file->IsOpen());
  // A refused open must not leave half-read columns in the object.
  EXPECT_TRUE(file->Columns().empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DataFileDamaged, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<TDamage>& info) {
                           return std::string(info.param.Name);
                         });

// The control for the table of damages: were a base refused by itself, its rows would pass without
// testing anything. This is a TEST_F on a parameterized fixture, so it must not call GetParam.
TEST_F(DataFileDamaged, UndamagedBasesOpen) {
  for (auto base : {GoldenLevel1, GoldenLevel2, GoldenLevel3, Level4Base, Level5Base}) {
    PutFile("d.dat", base());
    auto file = NewFile("d.dat");
    EXPECT_EQ(OpenCode(*file), 0);
  }
}

// The data file's Size is the column's bytes minus one, so a Relation
// column (no bytes) has 0xFFFF; level 5 stores Size + 1, which wraps to 0.
TEST_F(DataFileTest, RelationSizeWrapsInSixteenBits) {
  auto file = NewFile();
  file->SetLevel(5);
  ASSERT_EQ(file->AddColumn("a", ctSmallInt, 0, 0, "", ""), 0);
  ASSERT_EQ(file->AddColumn("r", ctRelation, 0, 0, "T.rel", ""), 0);
  // The two bytes of the SmallInt alone; the Relation adds nothing.
  EXPECT_EQ(file->RecordSize(), 2);
  ASSERT_EQ(file->CreateFile(keys_, foreign_), 0);
  file->Close();
  // Body: 4711 column 1 (type, "a", flags, size 2, no default) = 13 bytes;
  // 4724 column 2: type, "r", flags, then its stored size at 4733.
  EXPECT_EQ(Bytes()[4724], ctRelation);
  // Counted from 4711: type 1 byte, name 2 + 2, flags 4, which puts the stored size at 4720. With
  // it and the empty default, two bytes each, the next column begins at 4724, and the same steps
  // lead to 4733.
  EXPECT_EQ(ThvMemory::ReadSmallInt(Bytes().data(), 4720), 2);
  EXPECT_EQ(ThvMemory::ReadSmallInt(Bytes().data(), 4733), 0);
  ASSERT_EQ(OpenCode(*file), 0);
  EXPECT_EQ(file->GetColumnDefinition(2).Size, 0xFFFF);
  // The Relation gets the offset at which a following column would begin, so offsets need not
  // differ between columns.
  EXPECT_EQ(file->ColumnOffsets(), (std::vector<uint16_t>{0, 2}));
}

// Random damage anywhere in a header ends in a clean answer: the table
// opens, or it is refused with one of the header's error codes.
TEST_F(DataFileDamaged, RandomByteDamageNeverReadsOutOfBounds) {
  // The fixed seed gives the same sequence in every run, so a failing round can be repeated.
  std::mt19937 random(20261213);
  for (auto base : {GoldenLevel1, GoldenLevel2, GoldenLevel3, Level4Base, Level5Base}) {
    const std::vector<uint8_t> clean = base();
    // The level-5 header reaches to 16384 but is mostly padding. The limit keeps the changes in
    // the part that carries fields.
    const size_t headerEnd = std::min<size_t>(clean.size(), 4800);
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> bytes = clean;
      // One to four bytes are overwritten. A new value can equal the old one or hit a field that
      // is not checked, which is why code 0 is an accepted outcome.
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i) bytes[random() % headerEnd] = static_cast<uint8_t>(random());
      PutFile("r.dat", bytes);
      auto file = NewFile("r.dat");
      const int code = OpenCode(*file);
      EXPECT_TRUE(code == 0 || code == 2 || code == 38 || code == 124 || code == 134) << code;
      if (code == 0) {
        EXPECT_TRUE(file->IsConsistent());
      }
    }
  }
}

TEST_F(DataFileTest, Level5HeaderEndsOnAPageMultiple) {
  auto file = NewFile();
  file->SetLevel(5);
  ASSERT_EQ(file->AddColumn("a", ctSmallInt, 0, 0, "", ""), 0);
  ASSERT_EQ(file->CreateFile(keys_, foreign_), 0);
  EXPECT_EQ(file->DataOffset(), 16384u);
  file->Close();
  // The length field at 4525 counts the bytes behind itself, 16384 - 4529 = 11855, padding
  // included.
  EXPECT_EQ(ThvMemory::ReadInteger(Bytes().data(), 4525), 16384 - 4529);

  // Many columns make a body above one scrambler call's 65535 bytes.
  fs_.DeleteFile("t.dat");
  auto big = NewFile();
  big->SetLevel(5);
  big->SetSecurityLevel(M::temFastEncrypt);
  big->SetPassword(u"lang");
  // The names have 31 to 33 characters. With two bytes for each and 11 bytes for the other fields
  // a column takes at least 73 bytes, so a thousand of them exceed 65535 well before padding.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(
        big->AddColumn("Spalte mit einem langen Namen " + std::to_string(i), ctByte, 0, 0, "", ""),
        0);
  }
  ASSERT_EQ(big->CreateFile(keys_, foreign_), 0);
  EXPECT_EQ(big->DataOffset() % 8192, 0u);
  EXPECT_GT(big->DataOffset(), 65536u);
  big->Close();
  auto reopened = OpenWith(u"lang");
  EXPECT_EQ(reopened->ColumnCount(), 1000);
  // The loop counts from 0, so column 1000 carries the number 999. It lies near the end of the
  // body and comes out right only if the part beyond the first 65535 bytes was unscrambled
  // correctly too.
  EXPECT_EQ(reopened->GetColumnDefinition(1000).Name, "Spalte mit einem langen Namen 999");
}

}  // namespace
}  // namespace cvd
