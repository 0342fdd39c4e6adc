// The database component: error texts, connecting, the database list,
// opening tables with the password loop, names and expressions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "data/components/testing/components_testing.h"
#include "engine/foundation/time/date_time.h"
#include "engine/storage/record/field_codec.h"

namespace cvd::data {
namespace {

using testing::Column;
using testing::TComponentsTest;
using testing::TTableSpec;
using testing::Wide;

// Returns a copy of the exception so that a test can check its fields. E must be constructible
// from a text and two numbers, for the dummy returned after a failure. ADD_FAILURE records the
// failure without ending the test.
template <class E, class F>
E Caught(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "other exception: " << other.what();
  }
  ADD_FAILURE() << "nothing raised";
  return E("", 0, 0);
}

using testing::DbText;

// The base fixture hands each test a database that is already connected and named "Test", in a
// temporary directory of its own.
class CvdDatabaseTest : public TComponentsTest {};

TEST_F(CvdDatabaseTest, EngineErrorsReadAsOperationCodeTextAndSessionError) {
  const int16_t s = database->SessionHandle;
  // No session error: the code's text alone.
  ECorvoDBError plain = Caught<ECorvoDBError>([&] { RaiseCorvoDBError(s, "Lesen", -12); });
  EXPECT_STREQ(plain.what(), "Lesen: Falsches Passwort");
  EXPECT_EQ(plain.ErrorCode, -12);
  // The engine code is 0 because the session holds no error at this point; ErrorCode keeps the
  // result that was passed in.
  EXPECT_EQ(plain.EngineErrorCode, 0);
  // Codes of a lost session or server raise the plain database error.
  std::string lost = DbText([&] { RaiseCorvoDBErrorFmt(s, "Sitzung %d", {7}, -105); });
  EXPECT_EQ(lost, "Sitzung 7: Der Sitzungs-Handle ist ung\xFCltig");
  // Catching ECorvoDBError first separates the two classes: code -106 must not arrive as an engine
  // error.
  try {
    RaiseCorvoDBError(s, "Server", -106);
  } catch (const ECorvoDBError&) {
    ADD_FAILURE() << "a lost server is no engine error";
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Server: Der Datenbank-Server ist nicht verf\xFCgbar");
  }
  // Zero and positive results pass without an exception. Only the negative result below raises,
  // with the operation text filled in from its arguments.
  CheckResultFmt(0, s, "nie", {});
  CheckResultFmt(5, s, "nie", {});
  EXPECT_EQ(DbText([&] { CheckResultFmt(-11, s, "Satz %s", {"x"}); }), "Satz x: Datensatz existiert nicht");
}

TEST_F(CvdDatabaseTest, ASessionErrorIsAppendedOrStandsAloneForCodeMinus100) {
  const int16_t s = database->SessionHandle;
  // An engine failure leaves its error in the session.
  EXPECT_LT(CvdEng::OpenTable(s, u"Fehlt", u"", 0, 1, 0), 0);
  // The session's error is read directly from the engine, so the expected messages are built from
  // its real text and not from a fixed one. The limit of 255 leaves a zero at the end of the
  // buffer.
  int16_t engineCode = 0;
  char text2[256] = {};
  CvdEng::GetLastError(s, engineCode, text2, 255);
  ASSERT_NE(engineCode, 0);
  ECorvoDBError both = Caught<ECorvoDBError>([&] { RaiseCorvoDBError(s, "Tabelle", -1); });
  EXPECT_EQ(std::string(both.what()), std::string("Tabelle: Cannot open table. ") + text2);
  // The engine hands out its code as a signed 16-bit number and the exception holds it unsigned,
  // so the cast is needed to compare codes above 32767.
  EXPECT_EQ(both.EngineErrorCode, static_cast<uint16_t>(engineCode));
  // Code -100 adds no text of its own. The session's error is still there after the first
  // exception, so the same text appears again.
  ECorvoDBError alone = Caught<ECorvoDBError>([&] { RaiseCorvoDBError(s, "Engine", -100); });
  EXPECT_EQ(std::string(alone.what()), std::string("Engine: ") + text2);
  EXPECT_EQ(alone.ErrorCode, -100);
}

TEST_F(CvdDatabaseTest, AnExpressionErrorShowsTheLineUpToTheErrorPosition) {
  const int16_t s = database->SessionHandle;
  std::vector<uint8_t> code(512);
  const std::u16string text = u"1 + * 2";
  // The '*' after the '+' cannot be parsed, so this call fails and leaves an error text and a
  // position in the session for the checks below.
  int16_t r = CvdEng::ExecuteStatements(s, 0, nullptr, code, text.c_str());
  ASSERT_NE(r, 0);
  char16_t line[256] = {};
  int16_t position = CvdEng::GetErrorLine(s, line, 255);
  int16_t engineCode = 0;
  char text2[256] = {};
  CvdEng::GetLastError(s, engineCode, text2, 255);
  std::u16string cut(line);
  // Keeps the characters up to and including the one at the error position: position 4 would leave
  // the five characters "1 + *". The minimum stops resize from lengthening a shorter line.
  cut.resize(std::min<size_t>(cut.size(), static_cast<size_t>(position + 1)));
  try {
    RaiseExpressionError(s, text, -7);
    FAIL();
  } catch (const ECorvoDBExpressionError& e) {
    // The message has the heading, the whole expression, the part up to the error and the engine's
    // text, each on its own line. The exception also offers the parts separately.
    EXPECT_EQ(std::string(e.what()), "Ung\xFCltiger Ausdruck\r\n1 + * 2\r\nHinter\r\n" +
                                         std::string(cut.begin(), cut.end()) + "\r\n" + text2);
    EXPECT_EQ(e.Expression, text);
    EXPECT_EQ(e.ErrorLine, cut);
    EXPECT_EQ(e.EngineMessage, text2);
    EXPECT_EQ(e.ErrorCode, -7);
  }
}

TEST_F(CvdDatabaseTest, DefaultsAndTheSettersThatRefuseWhileConnected) {
  TCvdDatabase fresh;
  EXPECT_EQ(fresh.IndexPageSize(), 4096);
  EXPECT_EQ(fresh.BlobBlockSize(), 512);
  EXPECT_EQ(fresh.CacheSizeKB, 40960u);
  EXPECT_EQ(fresh.LockTimeout, 20000u);
  EXPECT_EQ(fresh.DatabaseType(), TCvdDatabaseType::dbtDirectory);
  EXPECT_FALSE(fresh.Connected());
  EXPECT_EQ(fresh.SessionHandle, 0);
  // As long as no database name has been set, the component's name serves as one.
  fresh.SetName("Projekt");
  EXPECT_EQ(fresh.DatabaseName(), "Projekt");

  // The literal is split after \xF6 because the following 'f' characters are hexadecimal digits
  // and would otherwise be read as part of the escape.
  EXPECT_EQ(DbText([&] { database->SetDatabaseName("Neu"); }),
            "Der Datenbankname kann nicht ge\xE4ndert werden solange die Datenbank ge\xF6" "ffnet ist");
  EXPECT_EQ(DbText([&] { database->SetLocation("/tmp"); }), "Cannot change location while database is open");
  EXPECT_EQ(DbText([&] { database->SetPrivateDir("/tmp"); }),
            "Cannot change private directory while database is open");
  EXPECT_EQ(DbText([&] { database->CreateDatabase(); }),
            "Der Datenbankname kann nicht ge\xE4ndert werden solange die Datenbank ge\xF6" "ffnet ist");
  EXPECT_EQ(DbText([&] { database->SetAutoDatabaseName(true); }),
            "Der Datenbankname kann nicht ge\xE4ndert werden solange die Datenbank ge\xF6" "ffnet ist");
  EXPECT_TRUE(database->SystemCatalog);
  // ReadOnly closes on every assignment, Exclusive only on a change.
  database->SetExclusive(false);
  EXPECT_TRUE(database->Connected());
  // The value was false already, so this closes the database without any change; the same kind of
  // call to SetExclusive just above did not.
  database->SetReadOnly(false);
  EXPECT_FALSE(database->Connected());
  database->SetReadOnly(true);
  database->Open();
  EXPECT_TRUE(database->ReadOnly());
  database->SetExclusive(true);
  EXPECT_FALSE(database->Connected());
}

TEST_F(CvdDatabaseTest, TwoConnectedDatabasesCannotShareAName) {
  TCvdDatabase second;
  second.SetName("Zweite");
  second.SetDatabaseName("Test");
  // Both databases use the same directory, so the name alone causes the refusal. The message
  // quotes the component's name "Zweite", not the shared name "Test".
  second.SetLocation(dir.EngineName());
  EXPECT_EQ(DbText([&] { second.Open(); }), "Doppelter Datenbank-Name: \"Zweite\"");
  EXPECT_FALSE(second.Connected());
  EXPECT_EQ(second.SessionHandle, 0);
  // A name that differs in case only is another name here.
  second.SetDatabaseName("TEST");
  // With its new name the second database opens the same directory in a session of its own.
  second.Open();
  EXPECT_TRUE(second.Connected());
  EXPECT_NE(second.SessionHandle, database->SessionHandle);
  second.Close();
}

TEST_F(CvdDatabaseTest, TheListFindsDatabasesIgnoringCase) {
  TCvdDatabase other;
  // The new database is never opened, yet the list finds it: being constructed is enough.
  other.SetDatabaseName("Andere");
  EXPECT_EQ(FindDatabase("test"), database.get());
  EXPECT_EQ(FindDatabase("ANDERE"), &other);
  EXPECT_EQ(FindDatabase("Keine"), nullptr);
  int index = FindDatabaseIndex("andere", nullptr);
  ASSERT_GE(index, 0);
  EXPECT_EQ(GetDatabaseByIndex(index), &other);
  // The second argument is a database to leave out of the search. No other one has this name, so
  // the answer is -1.
  EXPECT_EQ(FindDatabaseIndex("andere", &other), -1);
  // An index below zero or equal to the count gives null, not an error.
  EXPECT_EQ(GetDatabaseByIndex(-1), nullptr);
  EXPECT_EQ(GetDatabaseByIndex(DatabaseCount()), nullptr);
}

TEST_F(CvdDatabaseTest, AMissingDatabaseIsTriedReadOnlyAndExclusiveThenReported) {
  TCvdDatabase missing;
  missing.SetDatabaseName("Fehlt");
  missing.SetLocation(dir.EngineName() + "\\gibtesnicht");
  std::string text = DbText([&] { missing.Open(); });
  // The expected string ends with whatever the actual text has after the known beginning, so only
  // that beginning is really compared and the session's own message may follow. The minimum keeps
  // substr from throwing when the text is shorter.
  EXPECT_EQ(text, "Opening database \"" + missing.Location() + "\": Datenbank nicht gefunden" +
                      text.substr(std::min(text.size(), ("Opening database \"" + missing.Location() +
                                                          "\": Datenbank nicht gefunden")
                                                             .size())));
  EXPECT_FALSE(missing.Connected());
  EXPECT_EQ(missing.SessionHandle, 0);
  // After the failed attempts both properties must read as they did before Open.
  EXPECT_FALSE(missing.ReadOnly());
  EXPECT_FALSE(missing.Exclusive());
}

TEST_F(CvdDatabaseTest, CreatingWhereNoDatabaseCanBeReportsTheEngineResult) {
  TCvdDatabase again;
  // A plain file stands where the database's directory would go.
  std::ofstream(dir.Native("Sperre")) << "x";
  // The parent of this path is a plain file, so no directory can be made below it and the engine
  // has to fail.
  const std::string place = dir.EngineName() + "\\Sperre\\Daten";
  again.SetLocation(place);
  std::string text = DbText([&] { again.CreateDatabase(); });
  const std::string head = "Creating database \"" + place + "\": ";
  // Only the operation text is compared; the engine's reason after it is left open.
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  EXPECT_FALSE(again.Connected());
  EXPECT_EQ(again.SessionHandle, 0);
}

TEST_F(CvdDatabaseTest, TableNamesAreReadWithoutLeavingTheDatabaseConnected) {
  MakeTable({"Kunden", 5, {Column("Nr", ctLongInt)}, {}});
  MakeTable({"Artikel", 4, {Column("Nr", ctLongInt)}, {}});
  // Starting from a closed database shows that GetTableNames connects by itself and restores the
  // closed state when it is done.
  database->Close();
  std::vector<std::string> names;
  database->GetTableNames(names, false);
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 2u);
  EXPECT_NE(std::find(names.begin(), names.end(), "Kunden"), names.end()) << ::testing::PrintToString(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "Artikel"), names.end());
  EXPECT_FALSE(database->Connected());
  // The list still holds the table names from the first call, so an empty result also shows that
  // the old entries are removed.
  database->GetTableNames(names, true);
  EXPECT_TRUE(names.empty());
}

TEST_F(CvdDatabaseTest, TableOpenModeCombinesRightsExclusiveAndFlushMode) {
  // The rights fill the low four bits over a base of 0xF8F0: 15 gives 0xF8FF, and 0 leaves the
  // base as it is.
  EXPECT_EQ(database->TableOpenMode(false, 15, TCvdFlushMode::tfmDefault), 0xF8FF);
  EXPECT_EQ(database->TableOpenMode(false, 0, TCvdFlushMode::tfmFast), 0xF8F0);
  // Exclusive adds 0x0100 and the secure flush mode 0x0200, which turns F8 into FB. The rights
  // 0x1F end in the same FF as 15, since bit 0x10 is already set in the base.
  EXPECT_EQ(database->TableOpenMode(true, 0x1F, TCvdFlushMode::tfmSecure), 0xFBFF);
  database->FlushMode = TCvdFlushMode::tfmSecure;
  // The default mode takes the database's own setting, so 0x0200 appears; an explicit fast mode
  // overrides that setting and the bit is gone.
  EXPECT_EQ(database->TableOpenMode(false, 1, TCvdFlushMode::tfmDefault), 0xFAF1);
  EXPECT_EQ(database->TableOpenMode(false, 1, TCvdFlushMode::tfmFast), 0xF8F1);
}

TEST_F(CvdDatabaseTest, OpeningATableOpensTheTablesItsLinkColumnsLeadTo) {
  MakeTable({"Ziel", 5, {Column("Wort", ctString, 20), Column("Id", ctAutoInc)}, {}});
  TCvdFieldSpec link = Column("Verweis", ctLink);
  link.ExtraText = "Ziel";
  MakeTable({"Quelle", 5, {Column("Nr", ctAutoInc), link}, {}});
  // Creating the tables may leave them open. They are closed here, so that finding "Ziel" later
  // can only be due to the opening of "Quelle".
  CvdEng::CloseUnusedTables(database->SessionHandle);
  ASSERT_LE(CvdEng::FindTable(database->SessionHandle, u"Ziel"), 0);
  database->OpenTable(u"Quelle", u"", TCvdFlushMode::tfmDefault, 15, false);
  int16_t source = CvdEng::FindTable(database->SessionHandle, u"Quelle");
  EXPECT_GT(source, 0);
  EXPECT_GT(CvdEng::FindTable(database->SessionHandle, u"Ziel"), 0);
  // An open table is answered as it is.
  EXPECT_EQ(database->OpenTableHandle(u"Quelle", u"", 0, 0xF8FF), source);
  // The first 24 characters reach just into the error text, to the 'C' after the colon; the rest
  // is not fixed here.
  EXPECT_EQ(DbText([&] { database->OpenTable(u"Fehlt", u"", TCvdFlushMode::tfmDefault, 15, false); })
                .substr(0, 24),
            "Opening table \"Fehlt\": C");
  database->CloseTables();
  database->Close();
  // On a closed database both calls refuse to work and do not connect by themselves, unlike
  // GetTableNames.
  EXPECT_EQ(DbText([&] { database->CloseTables(); }),
            "Aktion kann auf geschlossener Datenbank nicht ausgef\xFChrt werden");
  EXPECT_EQ(DbText([&] { database->OpenTable(u"Quelle", u"", TCvdFlushMode::tfmDefault, 15, false); }),
            "Aktion kann auf geschlossener Datenbank nicht ausgef\xFChrt werden");
}

TEST_F(CvdDatabaseTest, APasswordHandlerThatKeepsRetryingIsAskedAgainUntilItStops) {
  std::array<uint8_t, kTableInfoRecordSize> info{};
  TCvdTableInfoRecord record;
  record.FileName = "Geheim";
  record.Level = 5;
  record.LanguageDriver = "*";
  record.Capacity = 100;
  record.EncryptionMethod = TCvdEncryptionMethod::temBlowfish;
  EncodeTableInfoRecord(record, info);
  std::array<uint8_t, kFieldSpecSize> field{};
  EncodeFieldSpec(Column("Nr", ctLongInt), field);
  // The table is created directly through the engine, which takes the encoded description and the
  // key.
  ASSERT_EQ(CvdEng::CreateTable(database->SessionHandle, info.data(), u"schluessel", field, {}, {}, {}), 0)
      << LastError();
  // The table must be closed, or the next opening would find it open and need no password.
  CvdEng::CloseUnusedTables(database->SessionHandle);
  // The script: two wrong keys with Retry, then the right one.
  std::vector<std::u16string> script = {u"falsch", u"auch falsch", u"schluessel"};
  size_t asked = 0;
  std::vector<bool> senders;
  // The key arrives empty on each call, so the last wrong key is not handed back. The handler puts
  // in the next key of the script and asks for another try; the loop ends when the third key opens
  // the table.
  database->OnPassword = [&](TCvdDatabase* sender, const std::string& table, std::u16string& key, bool& retry) {
    EXPECT_NE(table.find("Geheim"), std::string::npos) << table;
    EXPECT_TRUE(key.empty());
    senders.push_back(sender == database.get());
    if (asked < script.size()) {
      key = script[asked++];
      retry = true;
    }
  };
  database->OpenTable(u"Geheim", u"", TCvdFlushMode::tfmDefault, 15, false);
  EXPECT_EQ(asked, script.size());
  EXPECT_GT(CvdEng::FindTable(database->SessionHandle, u"Geheim"), 0);
  // Closing the table again makes the next opening ask for the key afresh.
  CvdEng::CloseUnusedTables(database->SessionHandle);
  // A handler that gives up: the open fails with the wrong-key result.
  int calls = 0;
  database->OnPassword = [&](TCvdDatabase*, const std::string&, std::u16string& key, bool& retry) {
    ++calls;
    key = u"nein";
    // Asks for another try on the first and second call and gives up on the third.
    retry = calls < 3;
  };
  std::string text = DbText([&] { database->OpenTable(u"Geheim", u"", TCvdFlushMode::tfmDefault, 15, false); });
  // The first 40 characters are compared: 24 for the operation text and 16 of the message for code
  // -12.
  EXPECT_EQ(text.substr(0, 40), "Opening table \"Geheim\": Falsches Passwor") << text;
  EXPECT_GE(calls, 3);
}

TEST(CvdPasswordCallback, AnswersTheKeyOfTheSessionsHandlerOrTheApplicationsOne) {
  testing::Engine();
  std::array<char16_t, 256> key{};
  // Nobody answers: give up.
  EXPECT_EQ(PasswordCallback(999, "T", key.data()), 1);
  struct TGlobal {
    int Calls = 0;
  } global;
  TCvdDataParts& parts = testing::Application().Data();
  parts.PasswordData = &global;
  // The handler captures nothing; its counter reaches it through the data pointer. The sender is
  // null because no database has session 999.
  parts.PasswordHandler = [](void* data, TCvdDatabase* sender, const std::string&, std::u16string& k,
                              bool& retry) {
    ++static_cast<TGlobal*>(data)->Calls;
    EXPECT_EQ(sender, nullptr);
    k = std::u16string(100, u'x');
    retry = true;
  };
  EXPECT_EQ(PasswordCallback(999, "T", key.data()), 0);
  EXPECT_EQ(global.Calls, 1);
  // The handler's 100 characters arrive as 80: the callback cuts a longer key and ends it with a
  // zero.
  EXPECT_EQ(std::u16string(key.data()), std::u16string(80, u'x'));
  // With the handler gone the callback gives up again and does not answer with the key from
  // before.
  parts.PasswordHandler = nullptr;
  EXPECT_EQ(PasswordCallback(999, "T", key.data()), 1);
}

TEST_F(CvdDatabaseTest, AutoDatabaseNameAppendsANumberAboveEveryOther) {
  db::TComponent owner;
  auto& first = owner.Own(std::make_unique<TCvdDatabase>(&owner));
  first.SetDatabaseName("Form");
  // The highest number in use is 6, set on a database that does not belong to this owner, so the
  // new one gets 6 + 1 = 7.
  database->AutoNameNumber = 6;
  first.SetAutoDatabaseName(true);
  EXPECT_EQ(first.AutoNameNumber, 7);
  EXPECT_EQ(first.DatabaseName(), "Form_7");
  auto& ds = owner.Own(std::make_unique<testing::TTestDataSet>(&owner));
  ds.SetDatabaseName("Form_1");
  // Renaming replaces the part before the number and keeps the number. The data set of the same
  // owner follows, although it was given "Form_1" and not "Form_7".
  first.SetDatabaseName("Karte");
  EXPECT_EQ(first.DatabaseName(), "Karte_7");
  EXPECT_EQ(ds.DatabaseName(), "Karte_7");
  db::TComponent crowded;
  auto& a = crowded.Own(std::make_unique<TCvdDatabase>(&crowded));
  crowded.Own(std::make_unique<TCvdDatabase>(&crowded));
  // A second database under the same owner makes the request fail, and the property stays off.
  EXPECT_EQ(DbText([&] { a.SetAutoDatabaseName(true); }),
            "Cannot enable AutoSessionName property with more than one session on a form or data-module");
  EXPECT_FALSE(a.AutoDatabaseName());
}

TEST_F(CvdDatabaseTest, ADataSetWithoutADatabaseOfItsNameUsesATemporaryOne) {
  MakeTable({"Kunden", 5, {Column("Nr", ctLongInt)}, {}});
  database->Close();
  auto ds = std::make_unique<testing::TTestDataSet>();
  const std::string place = dir.EngineName();
  // The trailing backslash is dropped, so the name equals the directory as it is written
  // elsewhere.
  ds->SetDatabaseName(place + "\\");
  EXPECT_EQ(ds->DatabaseName(), place);
  ds->TableName = "Kunden";
  const int before = DatabaseCount();
  // No database in the list is named after this path. The fixture's database has the same location
  // but another name, so a temporary one is created with the path as both name and location.
  ds->Open();
  TCvdDatabase* temporary = FindDatabase(place);
  ASSERT_NE(temporary, nullptr);
  EXPECT_TRUE(temporary->Temporary);
  EXPECT_EQ(temporary->Location(), place);
  EXPECT_TRUE(temporary->Connected());
  EXPECT_EQ(DatabaseCount(), before + 1);
  EXPECT_EQ(ds->GetDatabaseDirectory(), place);
  ds->Close();
  // The temporary database lives only as long as the data set needs it: closing the data set takes
  // it off the list and the count returns to its old value.
  EXPECT_EQ(FindDatabase(place), nullptr);
  EXPECT_EQ(DatabaseCount(), before);
}

// ---- expressions -----------------------------------------------------------------

TEST_F(CvdDatabaseTest, AnExpressionsValueBecomesAVariantByItsType) {
  // One case holds the type code the evaluator reports, a function that writes the raw value and a
  // check of the resulting variant.
  struct TCase {
    int16_t Type;
    std::function<uint16_t(uint8_t*)> Fill;  // the value's bytes, answers their size
    std::function<void(const db::TVariant&)> Check;
  };
  namespace C = CvdFieldCodec;
  // A date, a time and a time stamp all become a date-time: half past twelve is 0.5 + 1/48 of a
  // day, and 3600000 milliseconds are one o'clock. The large integers lie beyond 32 bits or are
  // null. The last type is not converted, so the variant keeps what it held.
  const TCase cases[] = {
      {3, [](uint8_t* b) { C::PutFloatField(b, 0, 8, false, 2.5, 5, false); return uint16_t{8}; },
       [](const db::TVariant& v) { EXPECT_DOUBLE_EQ(v.AsFloat(), 2.5); }},
      {6, [](uint8_t* b) { C::PutIntegerField(b, 0, 4, false, EncodeDatePacked(2024, 2, 29), 5, false); return uint16_t{4}; },
       [](const db::TVariant& v) { EXPECT_EQ(db::DateTimeToText(v.AsDateTime()), "2024-02-29"); }},
      {13, [](uint8_t* b) { C::PutTimeField(b, 0, 8, false, 12 * kTicksPerHour + 30 * kTicksPerMinute, 5, false); return uint16_t{8}; },
       [](const db::TVariant& v) { EXPECT_DOUBLE_EQ(v.AsDateTime().Value, 0.5 + 1.0 / 48); }},
      {17, [](uint8_t* b) { TCvdTimeStamp ts{EncodeDatePacked(1999, 12, 31), 3600000}; C::PutTimeStampField(b, 0, 8, false, ts, 5, false); return uint16_t{8}; },
       [](const db::TVariant& v) { EXPECT_EQ(db::DateTimeToText(v.AsDateTime()), "1999-12-31 01:00:00"); }},
      {18, [](uint8_t* b) { C::PutWideStringField(b, 0, 20, false, u"\u20ACuro", 5, false); return uint16_t{20}; },
       [](const db::TVariant& v) { EXPECT_EQ(v.AsWideString(), u"\u20ACuro"); }},
      {20, [](uint8_t* b) { C::PutLargeIntField(b, 0, 9, false, -(int64_t{1} << 40), 5, true); return uint16_t{9}; },
       [](const db::TVariant& v) { EXPECT_EQ(v.AsLargeInt(), -(int64_t{1} << 40)); }},
      {20, [](uint8_t* b) { C::PutLargeIntField(b, 0, 9, true, 0, 5, true); return uint16_t{9}; },
       [](const db::TVariant& v) { EXPECT_TRUE(v.IsNull()); }},
      {1, [](uint8_t*) { return uint16_t{4}; }, [](const db::TVariant& v) { EXPECT_EQ(v.AsString(), "alt"); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    TCvdDataParts& parts = testing::Application().Data();
    parts.GetObjectClassId = [](int32_t module) { return static_cast<int16_t>(module + 100); };
    // Takes the place of the real evaluator, so "1 + 1" is only compiled and the value comes from
    // the case. The lambda refers to the loop variable and is replaced on each pass.
    parts.EvaluateCompiled = [&c](int32_t, int16_t*, std::span<const uint8_t> code, std::span<uint8_t> value, int16_t& type,
             uint16_t& size, bool& nullable) -> int32_t {
          EXPECT_EQ(code.size(), 512u);
          EXPECT_EQ(value.size(), 8192u);
          type = c.Type;
          // Only the type 20 cases are written as nullable, in 9 bytes where the integer itself
          // needs 8, so the flag has to match what Fill wrote.
          nullable = c.Type == 20;
          size = c.Fill(value.data());
          return 0;
        };
    // The variant starts with a text, so that the last case can prove it was left alone.
    db::TVariant v("alt");
    EvaluateExpression(database->SessionHandle, nullptr, 0, v, u"1 + 1");
    c.Check(v);
  }
  // The hooks are removed before the last two checks, which need an application without an
  // evaluator.
  testing::Application().Data().GetObjectClassId = nullptr;
  testing::Application().Data().EvaluateCompiled = nullptr;
  db::TVariant v;
  // This expression compiles and fails only for want of an evaluator. The next one already fails
  // to compile, which raises the engine's error class.
  EXPECT_THROW(EvaluateExpression(database->SessionHandle, nullptr, 0, v, u"1 + 1"), db::EDatabaseError);
  EXPECT_THROW(EvaluateExpression(database->SessionHandle, nullptr, 0, v, u"1 + * 2"), ECorvoDBError);
}

}  // namespace
}  // namespace cvd::data
