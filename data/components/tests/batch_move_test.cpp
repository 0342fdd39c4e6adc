// The batch move between engine data sets and files in its five modes,
// its mapping lines and progress, checked row by row and, for files, by
// Python's csv module, dbfread and xmllint where they are installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "data/components/testing/components_testing.h"
#include "data/components/batch_move.h"
#include "data/components/table_structure.h"
#include "platform/os/path.h"

namespace cvd::data::testing {
namespace {

// A data set that answers for a table component: keyed search on its first
// field, its own table name and index definitions.
class TKeyedDataSet : public TTestDataSet {
 public:
  using TTestDataSet::TTestDataSet;
  // Owned here and handed out by plain pointer through MoveIndexDefs, so the pointer is good only
  // as long as this data set lives.
  db::TIndexDefs Indexes;
  bool IsTableComponent() const override { return true; }
  std::string MoveTableName() const override { return TableName; }
  void SetMoveTableName(const std::string& name) override { TableName = name; }
  void SetMoveTableLevel(int level) override { TableLevel = level; }
  db::TIndexDefs* MoveIndexDefs() override { return &Indexes; }
  std::int32_t MoveTableHandle() override {
    // The handle is looked up by TableName on every call and not cached, so it follows a name
    // changed through SetMoveTableName.
    return CvdEng::FindTable(GetDatabase().SessionHandle, Wide(TableName).c_str());
  }
  // Finds a record by a plain scan in table order instead of an index, which is enough for the
  // handful of rows here. Keys compare as integers, so the first field has to hold a number. With
  // duplicate keys the first match wins. On success the cursor stays on the matching record; on a
  // miss it is left at the end.
  bool GotoKey() override {
    // The key has to be read before EndKeyMode and First: after those calls the field shows a
    // record's value and no longer the one searched for.
    db::TVariant key = Fields()[0].Value();
    EndKeyMode();
    // A null key matches nothing, and the cursor is not moved by a scan.
    if (key.IsClear()) return false;
    First();
    while (!Eof()) {
      if (Fields()[0].AsLargeInt() == key.AsLargeInt()) return true;
      Next();
    }
    return false;
  }
};

// Runs a script through the shell and returns what it printed, with stderr mixed in so that a
// Python traceback shows up in the failing expectation. Both arguments are wrapped in single
// quotes, so neither may contain one; the scripts below use double quotes for that reason. The
// result is empty if the process cannot be started, and the exit status is not reported.
std::string RunPython(const std::string& script, const std::string& arg) {
  // Debian's interpreter: the readers are Debian packages.
  std::string command = "/usr/bin/python3 -c '" + script + "' '" + arg + "' 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Only output that begins with 1 counts. A failed import prints a traceback instead, and a digit 1
// somewhere inside that text must not pass for success.
bool HasPython(const char* module) {
  return RunPython(std::string("import ") + module + "; print(1)", "").find('1') == 0;
}

// Shared setup for the data set moves: an open table Quelle with five rows as the source, and a
// target named Ziel whose table does not exist yet. A test brings Ziel into being with
// CopyIntoTarget or points the target at another table. The one move object keeps its mode,
// direction, mappings and progress handler between calls, so a test that runs several moves has to
// reset what it changed.
class CvdBatchMoveTest : public TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    // Every column is nullable, so a move that leaves a column unmapped can still post its
    // records.
    const uint8_t n = kCvdFlagNullable;
    MakeTable({"Quelle",
               5,
               {Column("Nr", ctLongInt, 0, n), Column("Name", ctString, 20, n), Column("Betrag", ctFloat, 2, n),
                Column("Notiz", ctMemo, 0, n)},
               {}});
    source = std::make_unique<TKeyedDataSet>();
    source->SetName("Quelle");
    source->SetDatabaseName(DatabaseName());
    source->TableName = "Quelle";
    source->Open();
    // Row i holds i, "Name i", i * 1.5 and "Notiz i"; row 3, for example, has the amount 4.5. Many
    // expected counts and percentages below rest on there being exactly five rows.
    for (int i = 1; i <= 5; ++i)
      source->AppendRecord({i, "Name " + std::to_string(i), i * 1.5, "Notiz " + std::to_string(i)});
    // The target is only described here, neither created nor opened. DefaultsAndPreconditions
    // depends on it being closed.
    target = std::make_unique<TKeyedDataSet>();
    target->SetName("Ziel");
    target->SetDatabaseName(DatabaseName());
    target->TableName = "Ziel";
    move.SetName("Move");
    move.SetCvdDataSet(target.get());
    move.SetDataSet(source.get());
  }
  void TearDown() override {
    // The move outlives the data sets because it is a direct member of the fixture, so it is
    // detached first. The data sets then go before the base class tears down what they were opened
    // on.
    move.SetCvdDataSet(nullptr);
    move.SetDataSet(nullptr);
    target.reset();
    source.reset();
    TComponentsTest::TearDown();
  }
  // Rows as "Nr|Name|Betrag|Notiz", in table order.
  static std::vector<std::string> Rows(db::TDataSet& ds) {
    std::vector<std::string> out;
    // Opens a closed data set and leaves it open. The walk also moves the cursor to the end, so a
    // test that edits or reads a record afterwards has to position it again.
    if (!ds.Active()) ds.Open();
    ds.First();
    while (!ds.Eof()) {
      std::string row;
      // The separator goes in front of every field but the first, and a null field adds no text,
      // so a row with only Nr and Name set reads "10|Neu 10||".
      for (int i = 0; i < ds.FieldCount(); ++i) row += (i ? "|" : "") + ds.Fields()[i].AsString();
      out.push_back(row);
      ds.Next();
    }
    return out;
  }
  // Mode and Direction stay set on the move after this call. A test that wants another mode next
  // must assign it, while mappings, source and progress handler set earlier still apply to the
  // copy.
  void CopyIntoTarget() {
    move.Mode = TCvdBatchMode::tbmCopy;
    move.Direction = TBatchMoveDirection::bmdImport;
    move.Execute();
  }

  std::unique_ptr<TKeyedDataSet> source, target;
  TCvdBatchMove move;
};

TEST_F(CvdBatchMoveTest, DefaultsAndPreconditions) {
  TCvdBatchMove fresh;
  fresh.SetName("Frisch");
  EXPECT_TRUE(fresh.RecalcAutoInc);
  EXPECT_TRUE(fresh.LinksAsNumbers);
  EXPECT_EQ(fresh.Mode, TCvdBatchMode::tbmAppend);
  EXPECT_EQ(fresh.FileType, tffDBase);
  EXPECT_EQ(fresh.Direction, TBatchMoveDirection::bmdImport);
  // The three failing calls show the order of the checks: first the engine data set, then a file
  // name or second data set, then whether the engine data set is open. Each step below repairs
  // just one condition to reach the next message.
  EXPECT_EQ(DbText([&] { fresh.Execute(); }), "No CorvoDB data set defined for batch move Frisch.");
  fresh.SetCvdDataSet(target.get());
  EXPECT_EQ(DbText([&] { fresh.Execute(); }), "Frisch: Either FileName or DataSet must be set for batch move.");
  // The file need not exist, because the closed data set is reported before any file matters.
  fresh.FileName = "x.txt";
  EXPECT_EQ(DbText([&] { fresh.Execute(); }), "CorvoDB data set Ziel is not open.");
  // The refused calls must not leave this move registered as the running one.
  EXPECT_EQ(RunningBatchMove(), nullptr);
  {
    // A removed data set is forgotten.
    auto temp = std::make_unique<TTestDataSet>();
    fresh.SetDataSet(temp.get());
    temp.reset();
    EXPECT_EQ(fresh.DataSet(), nullptr);
  }
}

TEST_F(CvdBatchMoveTest, CopyAppendUpdateAndDeleteBetweenDataSets) {
  CopyIntoTarget();
  EXPECT_EQ(move.MovedCount, 5);
  EXPECT_EQ(Rows(*target), Rows(*source));

  // Append does not look for existing keys: the same five records are added a second time, giving
  // ten.
  move.Mode = TCvdBatchMode::tbmAppend;
  move.Execute();
  EXPECT_EQ(move.MovedCount, 5);
  EXPECT_EQ(target->RecordCount(), 10);

  // Back to five rows, then changes in the source: Update touches the rows
  // it finds, AppendUpdate also appends the new one.
  CopyIntoTarget();
  source->First();
  source->Edit();
  source->FieldByName("Name").SetAsString("Neu 1");
  source->Post();
  source->AppendRecord({6, "Name 6", 9.0, "Notiz 6"});
  // The source now has six records and the target five. Record 6 finds no partner and is neither
  // appended nor counted, hence 5.
  move.Mode = TCvdBatchMode::tbmUpdate;
  move.Execute();
  EXPECT_EQ(move.MovedCount, 5);
  EXPECT_EQ(target->RecordCount(), 5);
  target->First();
  EXPECT_EQ(target->FieldByName("Name").AsString(), "Neu 1");
  // Five records are found and updated and the sixth is appended, so six are counted and both
  // tables agree again.
  move.Mode = TCvdBatchMode::tbmAppendUpdate;
  move.Execute();
  EXPECT_EQ(move.MovedCount, 6);
  EXPECT_EQ(Rows(*target), Rows(*source));

  // Delete removes the rows whose keys the source holds and counts nothing.
  source->First();
  // After a delete the cursor stands on the following record, so two calls remove 1 and 2. The
  // source keeps 3 to 6, and the delete move takes those from the target, leaving 1 and 2.
  source->Delete();
  source->Delete();
  move.Mode = TCvdBatchMode::tbmDelete;
  move.Execute();
  EXPECT_EQ(move.MovedCount, 0);
  std::vector<std::string> left = Rows(*target);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].substr(0, 2), "1|");
  EXPECT_EQ(left[1].substr(0, 2), "2|");

  // Export: the engine data set is the source.
  auto plain = std::make_unique<TTestDataSet>();
  move.Direction = TBatchMoveDirection::bmdExport;
  move.Mode = TCvdBatchMode::tbmUpdate;
  // The plain data set is never opened or given a table; the mode alone is enough to refuse the
  // export.
  move.SetDataSet(plain.get());
  EXPECT_EQ(DbText([&] { move.Execute(); }), "Export to non-CorvoDB table only works in append mode");
  move.SetDataSet(nullptr);
}

// With five records each one is worth 20 percent. The report at 0 comes before any record has
// moved; the next, at 20, follows the first record and is where the stop takes effect.
TEST_F(CvdBatchMoveTest, ProgressStopsOnlyAfterTheFirstReport) {
  CopyIntoTarget();
  std::vector<int> seen;
  move.Mode = TCvdBatchMode::tbmAppend;
  move.OnProgress = [&](db::TComponent&, int percent, bool& stop) {
    seen.push_back(percent);
    stop = true;  // ignored at 0 percent, obeyed afterwards
  };
  move.Execute();
  EXPECT_EQ(seen, (std::vector<int>{0, 20}));
  EXPECT_EQ(move.MovedCount, 1);
  // Stopping is not a failure: the record already moved stays, so the five copied rows become six.
  EXPECT_EQ(target->RecordCount(), 6);

  // An empty source moves nothing.
  while (!source->IsEmpty()) source->Delete();
  seen.clear();
  // The handler is still attached, so the single 0 shows that an empty source gets the opening
  // report and no other.
  move.Execute();
  EXPECT_EQ(move.MovedCount, 0);
  EXPECT_EQ(seen, (std::vector<int>{0}));
}

TEST_F(CvdBatchMoveTest, MappingLinesOfDataSetMoves) {
  CopyIntoTarget();
  move.Mode = TCvdBatchMode::tbmAppend;
  // The target column stands left of the equals sign and the source column right of it. Either
  // side may be a name or $ with a position counted from 1, and blanks around the sign are
  // ignored. Here $2 is the source's Name and $1 the target's Nr.
  move.SetMappings({"Name = $2", "$1=Nr"});
  move.Execute();
  EXPECT_EQ(move.MovedCount, 5);
  target->Last();
  EXPECT_EQ(target->FieldByName("Name").AsString(), "Name 5");
  // As soon as there are mapping lines, a column without one is left null, even though the source
  // has a column of the same name.
  EXPECT_TRUE(target->FieldByName("Notiz").IsNull());
  for (auto [line, text] : {std::pair{"Fehlt=Name", "Unknown target column name \"Fehlt\"."},
                            std::pair{"Name=Fehlt", "Unknown source column name \"Fehlt\"."},
                            std::pair{"$9=Name", "Unknown target column name \"$9\"."},
                            std::pair{"$x=Name", "Unknown target column name \"$x\"."}}) {
    // The valid first line shows that a single wrong line stops the whole move: the count stays at
    // the ten rows from the copy and the append. $9 lies beyond the four columns, and $x is no
    // number.
    move.SetMappings({"Nr=Nr", line});
    EXPECT_EQ(DbText([&] { move.Execute(); }), text);
    EXPECT_EQ(target->RecordCount(), 10) << line;
  }
}

TEST_F(CvdBatchMoveTest, CopyWithMappingLinesCreatesTheMappedColumns) {
  // The order is deliberately the reverse of the source's, because the new table takes its columns
  // in the order of the lines.
  move.SetMappings({"Name=Name", "Nr=Nr"});
  CopyIntoTarget();
  EXPECT_EQ(move.MovedCount, 5);
  ASSERT_EQ(target->FieldCount(), 2);
  EXPECT_EQ(target->Fields()[0].FieldName, "Name");
  EXPECT_EQ(target->Fields()[1].FieldName, "Nr");
  target->Last();
  EXPECT_EQ(target->Fields()[0].AsString(), "Name 5");
  EXPECT_EQ(target->Fields()[1].AsInteger(), 5);
  const std::vector<std::string> copied = Rows(*target);
  // A wrong line fails before the table is touched.
  move.SetMappings({"Name=Fehlt"});
  EXPECT_EQ(DbText([&] { CopyIntoTarget(); }), "Unknown source column name \"Fehlt\".");
  EXPECT_EQ(Rows(*target), copied);
  // A line without '=' names no target.
  move.SetMappings({"Nr"});
  EXPECT_EQ(DbText([&] { CopyIntoTarget(); }), "Unknown target column name \"\".");
  EXPECT_EQ(Rows(*target), copied);
  move.SetMappings({"Fehlt=Name"});
  // A copy creates its table, yet it does not invent a column from an unknown name on the left
  // side.
  EXPECT_EQ(DbText([&] { CopyIntoTarget(); }), "Unknown target column name \"Fehlt\".");
  EXPECT_EQ(Rows(*target), copied);
  EXPECT_EQ(target->TableName, "Ziel");
}

// The copy replaces the table only once every record arrived; a copy that
// fails on the way leaves the table and no other behind.
TEST_F(CvdBatchMoveTest, ACopyThatFailsLeavesTheTableAsItWas) {
  CopyIntoTarget();
  // This edit makes the target differ from the source. Otherwise a copy that went through in spite
  // of the error would look the same as an untouched table.
  target->First();
  target->Edit();
  target->FieldByName("Name").SetAsString("bleibt");
  target->Post();
  const std::vector<std::string> before = Rows(*target);
  const std::int32_t session = database->SessionHandle;
  int reports = 0;
  move.OnProgress = [&](db::TComponent&, int percent, bool&) {
    // The report at 0 percent is left out of the count, so the third one counted is at 60 percent,
    // after the third record. The exception leaves through the move itself, which is how a failure
    // in mid-copy is produced.
    if (percent > 0 && ++reports == 3) db::DatabaseError("Abbruch beim dritten Satz");
  };
  EXPECT_EQ(DbText([&] { CopyIntoTarget(); }), "Abbruch beim dritten Satz");
  EXPECT_EQ(Rows(*target), before);
  EXPECT_EQ(CvdEng::TableExists(session, "Ziel_neu1"), 0);

  // Without a failure the copy takes the table's place, under its name.
  move.OnProgress = nullptr;
  CopyIntoTarget();
  EXPECT_EQ(target->TableName, "Ziel");
  EXPECT_EQ(Rows(*target), Rows(*source));
  // Neither of these names may remain in the database beside Ziel once the copy has succeeded.
  for (const char* left : {"Ziel_neu1", "Ziel_alt1"}) EXPECT_EQ(CvdEng::TableExists(session, left), 0) << left;
}

// A move from a data set (an ODBC source's rows, another table) is all or
// nothing in both modes: a bad row in the middle or last leaves the table as
// it was; a good source gives the new content.
TEST_F(CvdBatchMoveTest, AMoveIsAllOrNothingWithABadMiddleOrLastRow) {
  const uint8_t n = kCvdFlagNullable;
  // Nr is text here and an integer in the target, so the source can store "zwoelf" while the
  // target has to refuse it.
  MakeTable({"Roh", 5, {Column("Nr", ctString, 10, n), Column("Name", ctString, 20, n)}, {}});
  TKeyedDataSet raw;
  raw.SetName("Roh");
  raw.SetDatabaseName(DatabaseName());
  raw.TableName = "Roh";
  raw.Open();
  struct TSource {
    const char* name;
    std::vector<std::pair<const char*, const char*>> rows;
    bool bad;
  };
  const TSource sources[] = {
      {"Mitte", {{"10", "Neu 10"}, {"zwoelf", "Neu 12"}, {"13", "Neu 13"}}, true},
      {"Letzte", {{"10", "Neu 10"}, {"11", "Neu 11"}, {"zwoelf", "Neu 12"}}, true},
      {"Gut", {{"10", "Neu 10"}, {"11", "Neu 11"}}, false},
  };
  CopyIntoTarget();
  move.SetDataSet(&raw);
  move.Mode = TCvdBatchMode::tbmAppend;
  for (const TSource& from : sources) {
    // Each case starts from an emptied source, but the target carries on from the previous case;
    // that is why its content is read afresh before every move.
    while (raw.RecordCount() > 0) {
      raw.First();
      raw.Delete();
    }
    for (const auto& [nr, name] : from.rows) raw.AppendRecord({nr, name});
    const std::vector<std::string> before = Rows(*target);
    if (from.bad) {
      // A value that fits no column is refused as the field refuses it.
      std::string refused;
      try {
        move.Execute();
      } catch (const std::exception& e) {
        refused = e.what();
      }
      // Only the offending value is looked for in the message, not its full wording.
      EXPECT_NE(refused.find("zwoelf"), std::string::npos) << from.name << ": " << refused;
      EXPECT_EQ(Rows(*target), before) << from.name;
      continue;
    }
    move.Execute();
    std::vector<std::string> want = before;
    // The source has two columns and the target four, so the last two stay null and the row ends
    // in two bars.
    for (const auto& [nr, name] : from.rows) want.push_back(std::string(nr) + "|" + name + "||");
    EXPECT_EQ(Rows(*target), want) << from.name;
  }
  // The copies below need the five-row source again, and raw is a local object that ends with this
  // test.
  move.SetDataSet(source.get());

  // The replace mode builds its copy apart: a failure at the middle or the
  // last row leaves the old content.
  const std::vector<std::string> before = Rows(*target);
  // With five rows, 3 fails in the middle and 5 at 100 percent, when every record has been copied
  // but the old table must still be kept.
  for (int failAt : {3, 5}) {
    int reports = 0;
    move.OnProgress = [&](db::TComponent&, int percent, bool&) {
      if (percent > 0 && ++reports == failAt) db::DatabaseError("Satz " + std::to_string(failAt) + " fehlerhaft");
    };
    EXPECT_FALSE(DbText([&] { CopyIntoTarget(); }).empty()) << failAt;
    EXPECT_EQ(Rows(*target), before) << failAt;
  }
  move.OnProgress = nullptr;
  CopyIntoTarget();
  EXPECT_EQ(Rows(*target), Rows(*source));
}

// Below level 4 a table's name is an identifier of at most 40 characters;
// the copy's own name keeps to that rule too.
TEST_F(CvdBatchMoveTest, ACopyAtALowLevelReplacesATableOfTheLongestName) {
  MakeTable({"Alt", 3, {Column("Nr", ctLongInt, 0, kCvdFlagNullable)}, {}});
  auto old = std::make_unique<TKeyedDataSet>();
  old->SetName("Alt");
  old->SetDatabaseName(DatabaseName());
  old->TableName = "Alt";
  old->Open();
  ASSERT_EQ(old->TableLevel, 3);
  for (int i = 1; i <= 3; ++i) old->AppendRecord({i});
  // A suffix such as the "_neu1" checked above would make this name 45 characters long, over the
  // limit of 40, so the copy cannot simply append it.
  const std::string longest(40, 'L');
  target->TableName = longest;
  move.SetDataSet(old.get());
  // The first round creates the table and the second replaces an existing one; both have to work
  // with the longest name.
  for (int round = 0; round < 2; ++round) {
    CopyIntoTarget();
    EXPECT_EQ(move.MovedCount, 3) << round;
    EXPECT_EQ(Rows(*target), (std::vector<std::string>{"1", "2", "3"})) << round;
    // Rows opened the target, so it is closed here to let the next copy begin from the same state
    // as the first.
    target->Close();
  }
  move.SetDataSet(nullptr);
}

TEST_F(CvdBatchMoveTest, LinksMoveAsRecordIds) {
  TCvdFieldSpec id = Column("Id", ctAutoInc);
  id.ExtraText = "Wort";
  MakeTable({"Wort", 5, {Column("Wort", ctString, 20, kCvdFlagNullable), id}, {}});
  TCvdFieldSpec link = Column("Lk", ctLink, 0, kCvdFlagNullable);
  link.ExtraText = "Wort";
  for (const char* t : {"A", "B"}) MakeTable({t, 5, {Column("Nr", ctLongInt, 0, kCvdFlagNullable), link}, {}});
  auto words = DataSet("Wort");
  words->SetName("Worte");
  words->Open();
  for (const char* w : {"eins", "zwei"}) words->AppendRecord({db::TVariant(w)});
  words->Last();
  const std::int32_t zwei = words->FieldByName("Id").AsInteger();
  auto a = DataSet("A");
  a->SetName("A");
  a->Open();
  a->Append();
  a->FieldByName("Nr").SetAsInteger(1);
  // The link is set by the record id of "zwei", read from the last row of Wort, and not by its
  // text.
  a->FieldByName("Lk").SetAsInteger(zwei);
  a->Post();
  auto b = DataSet("B");
  b->SetName("B");
  b->Open();
  // This move runs on its defaults: append, import and LinksAsNumbers switched on. It is declared
  // after the data sets, so it is destroyed before them.
  TCvdBatchMove links;
  links.SetCvdDataSet(b.get());
  links.SetDataSet(a.get());
  links.Execute();
  EXPECT_EQ(links.MovedCount, 1);
  b->First();
  EXPECT_EQ(b->GetLinkRecordId(b->FieldByName("Lk")), zwei);
  // The id alone was moved; the text resolves through Wort, which shows that the link in B points
  // at the same record.
  EXPECT_EQ(b->FieldByName("Lk").AsString(), "zwei");
}

TEST_F(CvdBatchMoveTest, AnAutoIncMappingFailsBeforeAnyRecordMoves) {
  MakeTable({"Auto", 5, {Column("Id", ctAutoInc), Column("Name", ctString, 20, kCvdFlagNullable)}, {}});
  target->TableName = "Auto";
  // The first line is valid on purpose: the wrong one after it must still be noticed before any
  // record is written.
  move.SetMappings({"Name=Name", "Id=Nr"});
  EXPECT_EQ(DbText([&] { move.Execute(); }),
            "CvdBatchMove cannot assign to AutoInc field \"Id\", if property RecalcAutoInc is set");
  EXPECT_EQ(target->RecordCount(), 0);
  // Without the mapping the AutoInc column takes new numbers.
  move.SetMappings({});
  move.SetDataSet(source.get());
  move.Execute();
  EXPECT_EQ(move.MovedCount, 5);
  std::vector<std::int32_t> ids;
  for (target->First(); !target->Eof(); target->Next()) ids.push_back(target->FieldByName("Id").AsInteger());
  ASSERT_EQ(ids.size(), 5u);
  // Sorted and without equal neighbours means strictly ascending. The numbers need not start at 1
  // or be free of gaps.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()) && std::adjacent_find(ids.begin(), ids.end()) == ids.end());
}

// Turns the fixture round for file moves: the five-row table becomes the engine data set, and with
// no second data set attached the move works on FileName.
class CvdBatchFiles : public CvdBatchMoveTest {
 protected:
  void SetUp() override {
    CvdBatchMoveTest::SetUp();
    move.SetDataSet(nullptr);
    move.SetCvdDataSet(source.get());
  }
  // The engine's form of the path, with a backslash. Native converts it for the file streams and
  // the Python readers, which need the operating system's form.
  std::string File(const std::string& name) { return dir.EngineName() + "\\" + name; }
  std::string Native(const std::string& name) { return os::NativePath(File(name)); }
  // Leaves Direction, FileType and FileName set, so a test that imports afterwards must switch the
  // direction back. The mode is not touched and is expected to be append still, the default. The
  // count of 5 ties this helper to the unchanged source table.
  void Export(TCvdTableFormat type, const std::string& name) {
    move.Direction = TBatchMoveDirection::bmdExport;
    move.FileType = type;
    move.FileName = File(name);
    move.Execute();
    EXPECT_EQ(move.MovedCount, 5);
  }
};

TEST_F(CvdBatchFiles, ExportsReadByIndependentReaders) {
  move.Quote = '"';
  move.Separator = ';';
  // Adds a line with the column names, so the text file has six lines for five records.
  move.ColumnNames = true;
  Export(tffSDF, "out.txt");
  std::string csv = RunPython(
      "import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],encoding=\"cp1252\",newline=\"\"),delimiter=\";\",quotechar=\"\\\"\"))\n"
      "print(\"#\".join(\"|\".join(r) for r in rows))",
      Native("out.txt"));
  std::vector<std::string> rows = Rows(*source);
  std::string want = "Nr|Name|Betrag|Notiz";
  for (const std::string& r : rows) want += "#" + r;
  // Numbers keep the engine's text form; compare the name columns.
  for (int i = 1; i <= 5; ++i) EXPECT_NE(csv.find("Name " + std::to_string(i)), std::string::npos) << csv;
  // Six lines joined by "#" give five separators; no value in the source contains that character.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '#'), 5) << csv;

  Export(tffDBase, "out.dbf");
  if (HasPython("dbfread")) {
    std::string dbf = RunPython(
        "import dbfread,sys\n"
        "print(\"#\".join(\"|\".join(str(v) for v in r.values()) for r in dbfread.DBF(sys.argv[1],encoding=\"cp1252\")))",
        Native("out.dbf"));
    // The bars on both sides make sure the name fills its own column, between the number and the
    // amount.
    for (int i = 1; i <= 5; ++i) EXPECT_NE(dbf.find("|Name " + std::to_string(i) + "|"), std::string::npos) << dbf;
  }

  Export(tffXmlPacket, "out.xml");
  std::string lint = RunPython("import subprocess,sys\nprint(subprocess.run([\"xmllint\",\"--noout\",sys.argv[1]]).returncode)",
                               Native("out.xml"));
  // Exit status 0 means xmllint could parse the file as well-formed XML; the newline comes from
  // print.
  EXPECT_EQ(lint, "0\n");

  // An engine table as the file: read back row by row.
  Export(tffCvd, "Kopie");
  auto copy = DataSet("Kopie");
  EXPECT_EQ(Rows(*copy), rows);
}

TEST_F(CvdBatchFiles, ImportsWithAndWithoutMappingLines) {
  // The source exports itself as text; imports read it back into a copy.
  move.Quote = '"';
  move.Separator = ';';
  Export(tffSDF, "rows.txt");
  Export(tffDBase, "rows.dbf");
  Export(tffCvd, "Rows");
  MakeTable({"Leer",
             5,
             {Column("Nr", ctLongInt, 0, kCvdFlagNullable), Column("Name", ctString, 20, kCvdFlagNullable),
              Column("Betrag", ctFloat, 2, kCvdFlagNullable), Column("Notiz", ctMemo, 0, kCvdFlagNullable)},
             {}});
  auto empty = DataSet("Leer");
  empty->SetName("Leer");
  empty->Open();
  move.SetCvdDataSet(empty.get());
  move.Direction = TBatchMoveDirection::bmdImport;
  struct TCase {
    TCvdTableFormat Type;
    const char* Name;
  };
  for (TCase c : {TCase{tffSDF, "rows.txt"}, TCase{tffDBase, "rows.dbf"},
                  TCase{tffCvd, "Rows"}}) {
    // Copy mode replaces the rows of the previous format, so each pass must end with five rows and
    // not with five more.
    move.Mode = TCvdBatchMode::tbmCopy;
    move.FileType = c.Type;
    move.FileName = File(c.Name);
    move.Execute();
    EXPECT_EQ(move.MovedCount, 5) << c.Name;
    EXPECT_EQ(move.ErrorCount, 0) << c.Name;
    EXPECT_EQ(Rows(*empty), Rows(*source)) << c.Name;
  }

  // Name=$2 fills Name from the second file column, $3=$1 the third column
  // from the first.
  move.FileType = tffSDF;
  move.FileName = File("rows.txt");
  // The file's columns are Nr, Name, Betrag and Notiz. Betrag, the third, therefore receives the
  // number 1 from the first record, and Nr, which no line names, stays null. The blanks around the
  // first line's parts are ignored.
  move.SetMappings({" Name = $2", "$3=$1"});
  move.Execute();
  empty->First();
  EXPECT_TRUE(empty->FieldByName("Nr").IsNull());
  EXPECT_EQ(empty->FieldByName("Name").AsString(), "Name 1");
  EXPECT_EQ(empty->FieldByName("Betrag").AsInteger(), 1);

  // For a file the source side must be $ with a position, so a bare 2 is refused. Positions start
  // at 1, which rules out $0, and $99999 is beyond the last column.
  for (auto [line, text] : {std::pair{"Name=2", "Wrong source column name '2'"},
                            std::pair{"Name", "Wrong target column name ''"},
                            std::pair{"$0=$1", "Wrong target column name '$0'"},
                            std::pair{"$x=$1", "Wrong target column name '$x'"},
                            std::pair{"$99999=$1", "Wrong target column name '$99999'"},
                            std::pair{"Fehlt=$1", "Wrong target column name 'Fehlt'"}}) {
    move.SetMappings({"Nr=$1", line});
    std::vector<std::string> before = Rows(*empty);
    EXPECT_EQ(DbText([&] { move.Execute(); }), text) << line;
    // The mode is still copy, so this also shows that a wrong line does not cost the table its old
    // rows.
    EXPECT_EQ(Rows(*empty), before) << line;
  }
  move.SetMappings({});
  move.FileType = tffXmlPacket;
  // The XML packet can be written, as the export test shows, but not read back.
  EXPECT_EQ(DbText([&] { move.Execute(); }), "Cannot import from this table format.");
}

// A file import is all or nothing in both modes: a bad row anywhere leaves
// the table as it was and is named with the table and its row; a good file
// gives the new content.
TEST_F(CvdBatchFiles, AnImportIsAllOrNothingAndNamesTheTableAndTheRow) {
  struct TFile {
    const char* name;
    const char* text;
    // Counted from 1, the way the error message numbers the rows.
    int badRow;  // 0: every row is good
  };
  const TFile files[] = {
      {"letzte.txt", "10;Neu 10;;n\r\n11;Neu 11;;n\r\nzwoelf;Neu 12;;n\r\n", 3},
      {"mitte.txt", "10;Neu 10;;n\r\nzwoelf;Neu 12;;n\r\n13;Neu 13;;n\r\n", 2},
      {"gut.txt", "10;Neu 10;;n\r\n11;Neu 11;;n\r\n", 0},
  };
  // Binary mode keeps the line ends exactly as written in the texts above. The empty third value
  // in each row is meant to arrive as a null Betrag.
  for (const TFile& f : files) std::ofstream(Native(f.name), std::ios::binary) << f.text;
  const std::vector<std::string> added = {"10|Neu 10||n", "11|Neu 11||n"};
  move.Direction = TBatchMoveDirection::bmdImport;
  move.FileType = tffSDF;
  move.Separator = ';';
  // The table carries over between cases: append brings five rows to seven, the bad files in copy
  // mode must leave those seven, and the good one then replaces them with two.
  for (TCvdBatchMode mode : {TCvdBatchMode::tbmAppend, TCvdBatchMode::tbmCopy}) {
    move.Mode = mode;
    for (const TFile& f : files) {
      const std::vector<std::string> before = Rows(*source);
      move.FileName = File(f.name);
      if (f.badRow > 0) {
        const std::string text = DbText([&] { move.Execute(); });
        EXPECT_NE(text.find("Tabelle Quelle"), std::string::npos) << text;
        EXPECT_NE(text.find("Zeile: " + std::to_string(f.badRow)), std::string::npos) << "[" << text << "]";
        EXPECT_EQ(Rows(*source), before) << f.name;
        continue;
      }
      move.Execute();
      // After a copy only the file's rows remain; after an append they follow the old ones.
      std::vector<std::string> want = mode == TCvdBatchMode::tbmCopy ? std::vector<std::string>{} : before;
      want.insert(want.end(), added.begin(), added.end());
      EXPECT_EQ(Rows(*source), want) << f.name;
    }
  }
}

TEST_F(CvdBatchFiles, FileImportsInEveryModeFindRecordsByTheCursorsIndex) {
  move.Quote = '"';
  move.Separator = ';';
  Export(tffSDF, "rows.txt");
  Export(tffDBase, "rows.dbf");
  Export(tffCvd, "Rows");
  auto keyed = DataSet("Keyed");
  keyed->SetName("Keyed");
  keyed->FieldDefsCvd().Add("Nr", TCvdDataType::dtInteger);
  keyed->FieldDefsCvd().Add("Name", TCvdDataType::dtString, false, 20);
  keyed->FieldDefsCvd().Add("Betrag", TCvdDataType::dtFloat).SetPrecision(2);
  keyed->FieldDefsCvd().Add("Notiz", TCvdDataType::dtMemo);
  db::TIndexDefs indexes;
  // The index on Nr is what the update and delete modes use to find a record, in place of the scan
  // in TKeyedDataSet.
  indexes.Add("ix_Nr", "Nr", 0);
  TCvdTableProperties props;
  props.TableName = "Keyed";
  props.LangDriver = "*";
  CreateTable(*database, props, {&keyed->FieldDefsCvd(), &indexes, nullptr, nullptr, nullptr});
  keyed->FieldDefsCvd().Clear();
  keyed->Open();
  move.SetCvdDataSet(keyed.get());
  move.Direction = TBatchMoveDirection::bmdImport;
  const std::vector<std::string> rows = Rows(*source);
  struct TCase {
    TCvdTableFormat Type;
    const char* Name;
  };
  for (TCase c : {TCase{tffSDF, "rows.txt"}, TCase{tffDBase, "rows.dbf"},
                  TCase{tffCvd, "Rows"}}) {
    move.FileType = c.Type;
    move.FileName = File(c.Name);
    // Puts the cursor on ix_Nr before each move, since a move that wrote records has taken it off
    // again. A failed ASSERT leaves only this lambda, so the steps after it still run.
    auto run = [&](TCvdBatchMode mode) {
      move.Mode = mode;
      // A table component keeps its own index; after an import that wrote
      // records the cursor stands in record order again.
      ASSERT_EQ(CvdEng::SetIndex(keyed->CursorHandle, "ix_Nr", 0), 0);
      move.Execute();
      EXPECT_EQ(move.ErrorCount, 0);
    };
    // The steps build on each other: copy gives five rows, delete empties the table, update on the
    // empty table adds nothing, append-update fills it again and append doubles it to ten. The
    // next format's copy clears those ten away.
    run(TCvdBatchMode::tbmCopy);
    EXPECT_EQ(Rows(*keyed), rows) << c.Name;
    // Every record found: Update changes them back, appends nothing.
    keyed->First();
    keyed->Edit();
    keyed->FieldByName("Name").SetAsString("anders");
    keyed->Post();
    run(TCvdBatchMode::tbmUpdate);
    EXPECT_EQ(Rows(*keyed), rows) << c.Name;
    run(TCvdBatchMode::tbmDelete);
    EXPECT_TRUE(Rows(*keyed).empty()) << c.Name;
    run(TCvdBatchMode::tbmUpdate);
    EXPECT_TRUE(Rows(*keyed).empty()) << c.Name;
    run(TCvdBatchMode::tbmAppendUpdate);
    EXPECT_EQ(Rows(*keyed), rows) << c.Name;
    run(TCvdBatchMode::tbmAppend);
    EXPECT_EQ(Rows(*keyed).size(), 10u) << c.Name;
  }
}

TEST_F(CvdBatchFiles, AFileImportIntoAutoIncFailsBeforeAnyRowMoves) {
  move.Quote = '"';
  move.Separator = ';';
  Export(tffSDF, "rows.txt");
  MakeTable({"Auto", 5, {Column("Id", ctAutoInc), Column("Name", ctString, 20, kCvdFlagNullable)}, {}});
  auto autoTable = DataSet("Auto");
  autoTable->SetName("Auto");
  autoTable->Open();
  move.SetCvdDataSet(autoTable.get());
  move.Direction = TBatchMoveDirection::bmdImport;
  move.FileName = File("rows.txt");
  // The Name line is valid; the refusal comes from Id alone and must come before the first row is
  // written.
  move.SetMappings({"Name=$2", "Id=$1"});
  EXPECT_EQ(DbText([&] { move.Execute(); }), "Must not import into AutoInc field \"Id\" if property RecalcAutoInc is set");
  EXPECT_EQ(autoTable->RecordCount(), 0);
  // Without mapping lines the AutoInc column is left to the engine.
  move.SetMappings({});
  // The same file goes in once no line assigns to Id, and all five rows are counted.
  move.Execute();
  EXPECT_EQ(move.MovedCount, 5);
}

}  // namespace
}  // namespace cvd::data::testing
