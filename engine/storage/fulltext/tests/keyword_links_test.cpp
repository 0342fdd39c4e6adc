// Keyword links on real level-3 tables: a source table T, a keyword table K
// (with and without the direct ID layout) and a relation table L. Searches
// are compared with word sets computed here from the record texts, apart
// from the scanner; the bulk and append builds must agree, down to the
// bytes of L's keyword index.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/containers/bit_array.h"
#include "engine/foundation/testing/sweep_points.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/fulltext/keyword_links.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/relation/relation_list.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/crash_file_system.h"
#include "engine/storage/testing/table/relation_doubles.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

using CvdFullText::TKeywordLinkSettings;

// Checks keyword links by building them on disk tables and comparing searches with word sets drawn
// from the record titles. The fixture creates the source, keyword and relation tables, opens them
// in one session and enters the relation table in the process-wide relation list. A test then
// appends records, runs Build and compares Search with Model, or compares index keys and whole
// index files between two builds. Each fixture test runs with both layouts of the keyword table's
// ID index. The table pointers belong to the session, so NewSession forgets them and OpenTables
// must set them again.
constexpr int kNr = 1, kTitel = 2, kKat = 3, kDatei = 4, kNotiz = 6;
constexpr int kWordLength = 20;

// The cast to unsigned char is needed because toupper is undefined for the negative values a plain
// char can have.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits at everything that is not a letter and returns each word once, in upper case: "Haus,
// haus" gives just HAUS, as a record gets one link per word. The blank added at the end closes the
// last word. A digit ends a word here, so the result fits only titles made of letters.
std::set<std::string> WordsOf(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += c;
    } else if (!word.empty()) {
      words.insert(Upper(word));
      word.clear();
    }
  }
  return words;
}

// Haus, Hausboot and Hausflur share a beginning so that the prefix queries have something to tell
// apart.
const char* const kVocabulary[] = {"Haus",  "Hausboot", "Hausflur", "Auto", "Motor",
                                   "Rad",   "Brot",     "Wasser",   "Baum", "Garten",
                                   "Stein", "Weg",      "Feld",     "Hof",  "Tor"};

// A solver whose only link chain goes from a text's category to the place
// record of that number; the chain's step bytes are not looked at.
class TPlaceSolver final : public test::TInertSolver {
 public:
  TPlaceSolver(TCvdAccessor& texts, TCvdAccessor& places) : texts_(texts), places_(places) {}
  int16_t ConvertValue(TCvdVariant&, const TCvdVariant&, TMelloType, bool) override { return -44; }
  bool IsAssignable(TMelloType, TMelloType, bool) override { return false; }
  // Takes the category from the record on which the accessor of the texts stands and moves the
  // places accessor to the record of that number. So the caller must have moved the texts accessor
  // to the record it scans. A category below 1 has no place and gives -19. The step bytes must
  // number three per step plus three: one step needs 6, and any other length gives -7.
  int16_t FollowLinkChain(std::string_view steps, int stepCount) override {
    ++chains;
    if (steps.size() != static_cast<size_t>(stepCount + 1) * 3) return -7;
    int16_t place = 0;
    texts_.GetRelation().GetSmallIntValue(texts_.GetRecordBuffer(), 3, place);
    return place < 1 ? static_cast<int16_t>(-19) : places_.GotoRecord(place);
  }
  TCvdAccessor* AccessorOfHandle(uint16_t handle) override {
    if (handle == texts_.RelationHandle()) return &texts_;
    return handle == places_.RelationHandle() ? &places_ : nullptr;
  }
  // Counts every call, including those that fail.
  int chains = 0;

 private:
  TCvdAccessor& texts_;
  TCvdAccessor& places_;
};

// Compiles a column list of names ("Titel, Datei") of one table into
// column entries; anything else is refused with error 25.
class TNamesCoder final : public TCvdCoder {
 public:
  explicit TNamesCoder(TCvdRelation& table) : table_(table) {}
  bool SameCode(uint16_t, std::u16string_view a, std::u16string_view b) override { return a == b; }
  int16_t CompileText(int, uint16_t, const TCvdRelationSet&, std::string&, TCvdRelationSet&,
                      std::u16string_view, uint16_t&) override {
    return -25;
  }
  // Turns each name into four bytes, 185, the table handle and the column number with its low byte
  // first, and puts commas between the entries. "Titel, Datei" becomes 185, handle, 2, 0, a comma,
  // 185, handle, 4, 0. An unknown name, another table's handle or an empty text gives -25.
  int16_t Compile(int, uint16_t handle, std::string& code, TCvdRelationSet&,
                  std::u16string_view text) override {
    code.clear();
    std::string rest = os::WideToAnsi(text);
    while (!rest.empty()) {
      // Without a further comma find returns npos, and the minimum makes the last name reach to
      // the end of the text.
      const size_t comma = std::min(rest.find(','), rest.size());
      std::string name = rest.substr(0, comma);
      name.erase(0, name.find_first_not_of(' '));
      // For a name that is now empty find_last_not_of returns npos, and adding 1 wraps to 0, so
      // the erase stays within the string.
      name.erase(name.find_last_not_of(' ') + 1);
      rest.erase(0, std::min(comma + 1, rest.size()));
      const int16_t column = table_.ColumnNoByName(name);
      if (column <= 0 || handle != table_.Handle()) return -25;
      if (!code.empty()) code += ',';
      code += static_cast<char>(185);
      code += static_cast<char>(handle);
      code += static_cast<char>(column & 0xFF);
      code += static_cast<char>(column >> 8);
    }
    return code.empty() ? static_cast<int16_t>(-25) : static_cast<int16_t>(0);
  }
  // Index key texts as the table itself reads them.
  int16_t CompileIndexFields(std::string_view text, uint16_t handle,
                             TCvdIndexFields& fields) override {
    if (handle != table_.Handle()) return -25;
    // The table's own parser does the work; a text it cannot read without a language is refused
    // with -25 here.
    const int16_t rc = table_.ParseIndexFieldsLocally(text, fields);
    return rc == TCvdRelation::kNeedsLanguage ? static_cast<int16_t>(-25) : rc;
  }
  int16_t CompileShortKeyFields(std::string_view, uint16_t, TCvdIndexFields&) override {
    return -25;
  }

 private:
  TCvdRelation& table_;
};

// The parameter chooses the layout of the keyword table's ID index: true puts the whole word and
// its id into the key, false only the first 20 of the word's 21 bytes.
class KeywordLinks : public ::testing::TestWithParam<bool> {
 protected:
  // A lock held elsewhere is given up on after a few quick tries.
  KeywordLinks() {
    saved_ = DefaultLockTimings();
    TCvdLockTimings timings = saved_;
    timings.RetryInterval = 1;
    timings.MaxTries = 3;
    SetDefaultLockTimings(timings);
  }
  // The default timings apply to the whole process, so the saved ones are put back for the tests
  // that follow.
  ~KeywordLinks() override { SetDefaultLockTimings(saved_); }
  void SetUp() override { Make(GetParam()); }
  // The relation list outlives the session and would go on pointing to a table that is gone. links
  // is null when the tables did not open, and then nothing was entered.
  void TearDown() override {
    if (links != nullptr) TRelationList::Instance().ClearRelation(LinkHandle());
  }

  // Direct: K's ID index is the whole keyword column and the AutoInc value.
  void Make(bool direct) {
    ASSERT_EQ(Create("Texte.dat",
                     {{"Nr", ctAutoInc, 0, ""},
                      {"Titel", ctString, 60, ""},
                      {"Kat", ctSmallInt, 0, ""},
                      {"Datei", ctString, 60, ""},
                      {"Worte", ctRelation, 0, "Worte.dat"},
                      {"Notiz", ctMemo, 0, ""}},
                     nullptr),
              0)
        << session->Services().ErrorText();
    TCvdIndexFields id;
    ClearIndexFields(id);
    // A 20-character string column takes 21 bytes.
    index_fields::SetEntry(id, 1, 1, direct ? kWordLength + 1 : kWordLength, ctString);
    // The second field is column 3, the four-byte AutoInc number. With it a key holds both the
    // word and its id, and the keyword can be read without a record in the table.
    if (direct) index_fields::SetEntry(id, 2, 3, 4, ctAutoInc);
    ASSERT_EQ(Create("Worte.dat",
                     {{"Wort", ctString, kWordLength, ""},
                      {"Anzahl", ctSmallInt, 0, ""},
                      {"Nr", ctAutoInc, 0, ""}},
                     &id),
              0)
        << session->Services().ErrorText();
    // Column 1 of a link names the source record and column 2 the keyword. The tests reach the
    // link table's index by source as number 1 and the one by keyword as number 2.
    ASSERT_EQ(
        Create("Worte.rel", {{"Quelle", ctLink, 0, "Texte.dat"}, {"Wort", ctLink, 0, "Worte.dat"}},
               nullptr),
        0)
        << session->Services().ErrorText();
    ASSERT_TRUE(OpenTables(direct));
  }

  // The three tables of the session's directory opened; false when one is
  // refused.
  bool OpenTables(bool direct) {
    table = session->Open("Texte.dat");
    dictionary = session->Open("Worte.dat");
    TCvdTableRelation& rel = session->NewTable("Worte.rel", 0x0F);
    // Set before Open, so that the table is opened as a relation table.
    rel.SetRelationTable(true);
    links = rel.Open(false) < 0 ? nullptr : &rel;
    // If one table is refused, links goes back to null even when its own Open worked: TearDown and
    // NewSession take a non-null links as one entered in the relation list.
    if (table == nullptr || dictionary == nullptr || links == nullptr) {
      links = nullptr;
      return false;
    }
    // A search is given only handles, so the link table has to be found through this list.
    TRelationList::Instance().SetRelation(LinkHandle(), links);
    const TCvdIndexFields& f = dictionary->GetIndex(dictionary->IdIndexSlot())->Fields();
    EXPECT_EQ(CvdFullText::IsDirectIdLayout(*dictionary), direct)
        << index_fields::Length(f, 1) << " " << dictionary->ColumnSize(1) << " "
        << index_fields::TypeCode(f, 2) << " " << index_fields::FieldColumn(f, 2);
    return true;
  }

  // A new session over Directory, whose database files pass through a
  // crash-point file system when Crash is set; the tables are forgotten.
  void NewSession(const std::string& directory, bool crash) {
    // The order matters: the list entry goes while links still points to an open table, then the
    // session, which may be using crash_ as its file system, then crash_, and last the file system
    // it wraps.
    if (links != nullptr) TRelationList::Instance().ClearRelation(LinkHandle());
    table = dictionary = links = nullptr;
    session.reset();
    crash_.reset();
    crashTarget_.reset();
    session = std::make_unique<test::TBareTableSession>(directory, 41);
    if (!crash) return;
    crashTarget_ = std::make_unique<ThvOSFileSystem>();
    crashTarget_->SetRootDirectory(directory);
    crash_ = std::make_unique<test::TCrashFileSystem>(*crashTarget_);
    // The deleter does nothing because crash_ stays owned by the fixture.
    session->Services().SetDatabaseFileSystem(
        ThvFileSystemRef(crash_.get(), [](ThvFileSystem*) {}));
  }

  // Needs links to be set, so it may not be called after a refused open.
  TCvdTableHandle LinkHandle() { return static_cast<TCvdTableHandle>(links->GetGlobalHandle()); }

  // Link names the table a link or relation column leads to and is empty for the other types.
  struct TColumn {
    std::string Name;
    int16_t Type;
    int32_t Size;
    std::string Link;
  };
  // Creates the files of a table and leaves it closed, so the caller opens it anew. The first
  // failing AddColumn ends the work with its negative code; otherwise the result is that of
  // CreateFiles. A name ending in .rel makes a relation table.
  int16_t Create(const std::string& name, const std::vector<TColumn>& columns,
                 const TCvdIndexFields* id) {
    TCvdTableRelation& t = session->NewTable(name, 0x10F);
    t.SetRelationTable(name.ends_with(".rel"));
    t.PrepareCreate(3);
    for (const TColumn& c : columns) {
      if (const int16_t r = t.DataFile().AddColumn(c.Name, c.Type, c.Size, 0, c.Link, ""); r < 0)
        return r;
    }
    if (id != nullptr) t.DataFile().SetIdIndexColumns(*id);
    TCvdNamedDefs keys, foreignKeys;
    const int16_t r = t.CreateFiles(keys, foreignKeys);
    if (t.IsOpen()) t.Close();
    return r;
  }

  // Returns the number of the new record. The AutoInc value is assigned before the append, as it
  // is part of the record's bytes. The memo travels apart from the record, and an empty one is not
  // passed at all.
  int32_t Append(const std::string& titel, int16_t kat = 0, const std::string& datei = "",
                 const std::string& notiz = "") {
    std::vector<uint8_t> record(table->GetRecordSize());
    table->InitRecord(record.data());
    table->PutStringValue(record.data(), kTitel, false, titel);
    table->PutSmallIntValue(record.data(), kKat, false, kat);
    table->PutStringValue(record.data(), kDatei, false, datei);
    EXPECT_EQ(table->AssignAutoInc(record.data()), 0);
    TCvdBlobDataList memos;
    if (!notiz.empty()) memos.push_back({kNotiz, notiz, u""});
    const int32_t n = table->AppendRecord(record.data(), memos);
    EXPECT_GT(n, 0) << session->Services().ErrorText();
    return n;
  }

  // The delete wants the old contents together with the number, so the record is read first.
  // Afterwards another record may carry this number, so a test must not keep record numbers across
  // a call.
  void Delete(int32_t recordNo) {
    std::vector<uint8_t> record(table->GetRecordSize());
    ASSERT_EQ(table->ReadRecord(recordNo, record.data()), 0);
    ASSERT_EQ(table->DeleteRecord(record.data(), recordNo), 0);
  }

  // Writes the same four-byte entries as TNamesCoder, but from column numbers: column 2 becomes
  // 185, handle, 2, 0.
  std::string Code(std::initializer_list<int> columns) {
    std::string code;
    for (int column : columns) {
      if (!code.empty()) code += ',';
      code += static_cast<char>(185);
      code += static_cast<char>(table->Handle());
      code += static_cast<char>(column & 0xFF);
      code += static_cast<char>(column >> 8);
    }
    return code;
  }

  // Scans Titel and Datei. The result is the number of links appended, 0 for a bulk build that
  // went through, and negative on an error. Without a category column the links are filed under
  // category 0.
  int32_t Build(uint16_t options, int32_t maxFrequency = 0, bool files = false,
                bool category = true) {
    TKeywordLinkSettings settings;
    code_ = Code({kTitel, kDatei});
    settings.ColumnCode = code_;
    settings.Options = options;
    settings.MaxFrequency = maxFrequency;
    settings.ReadFileValues = files;
    settings.CategoryColumn = category ? kKat : 0;
    return CvdFullText::BuildLinks(session->Services(), *table, *links, *dictionary, settings);
  }

  // The record numbers found, or the code in the first element as {code}.
  std::set<int32_t> Search(std::u16string_view text, int32_t* code = nullptr, uint16_t mask = 0) {
    TCvdBitArray result(static_cast<size_t>(table->GetRecordCount()) + 1, false);
    // Only slot 0 holds a link table; a handle of 0 marks a slot as unused.
    std::array<uint16_t, CvdFullText::kLinkTableSlots> handles{};
    handles[0] = static_cast<uint16_t>(LinkHandle());
    const int32_t r =
        CvdFullText::SearchFullText(*table, *dictionary, text, result, mask, handles, u"", "");
    if (code != nullptr) *code = r;
    std::set<int32_t> found;
    // Bits count from 0 and records from 1: bit 1 means record 2.
    for (int32_t i = 0; i < static_cast<int32_t>(result.Size()); ++i) {
      if (result.IsSet(i)) found.insert(i + 1);
    }
    // A result that is not negative is the number of hits and must equal the bits set. A negative
    // one is an error code, which the caller gets through code.
    if (r >= 0) {
      EXPECT_EQ(r, static_cast<int32_t>(found.size()));
    }
    return found;
  }

  // Records by number whose title words satisfy Holds and whose category
  // passes Mask.
  template <class Holds>
  std::set<int32_t> Model(Holds holds, uint16_t mask = 0) {
    // Reads each title again and applies the predicate to its words, without touching links or
    // keywords. Datei is not looked at although Build scans it, so the comparison with Search
    // holds only while Datei is empty.
    std::set<int32_t> found;
    std::vector<uint8_t> record(table->GetRecordSize());
    for (int32_t n = 1; n <= table->GetRecordCount(); ++n) {
      EXPECT_EQ(table->ReadRecord(n, record.data()), 0);
      std::string titel;
      table->GetStringValue(record.data(), kTitel, titel);
      int16_t category = 0;
      table->GetSmallIntValue(record.data(), kKat, category);
      // Mask 0 lets every category through; otherwise one common bit is enough. Category 3 passes
      // mask 2, category 0 passes no mask but 0.
      if (mask != 0 && (mask & static_cast<uint16_t>(category)) == 0) continue;
      if (holds(WordsOf(titel))) found.insert(n);
    }
    return found;
  }

  // Keywords of K, from its records or, in K's bulk mode, its ID keys.
  std::set<std::string> Keywords() {
    std::set<std::string> words;
    TCvdIndexFile* index = dictionary->GetIndex(dictionary->IdIndexSlot());
    EXPECT_TRUE(dictionary->EnsureIndexOpen(dictionary->IdIndexSlot(), false));
    std::vector<uint8_t> key(index->KeySize());
    std::vector<uint8_t> record(dictionary->GetRecordSize());
    // Walks the ID index because its keys are there in both modes, while the keyword table may
    // have no records after a bulk build.
    for (int r = index->FirstKey(key.data()); r == 0; r = index->NextKey(key.data())) {
      dictionary->InitRecord(record.data());
      // Puts the key's fields back into an empty record, so that the word can be read like any
      // other column.
      dictionary->KeyToRecord(dictionary->IdIndexSlot(), key.data(), record.data());
      std::string word;
      dictionary->GetStringValue(record.data(), 1, word);
      words.insert(Upper(word));
    }
    return words;
  }

  // The keys of L's index of logical number Logical (its slot), in order.
  std::vector<std::string> LinkKeys(int logical) {
    const auto slot = static_cast<int16_t>(logical);
    EXPECT_TRUE(links->EnsureIndexOpen(slot, false));
    TCvdIndexFile* index = links->GetIndex(slot);
    std::vector<std::string> keys;
    std::vector<uint8_t> key(index->KeySize());
    for (int r = index->FirstKey(key.data()); r == 0; r = index->NextKey(key.data())) {
      // The raw key bytes are kept, so a comparison also covers parts that no column of the link
      // table shows, such as the category.
      keys.emplace_back(key.begin(), key.end());
    }
    return keys;
  }

  std::string IndexBytes(int logical) {
    return FileBytes(links->GetIndex(static_cast<int16_t>(logical))->FileName());
  }
  std::string IdIndexBytes() {
    return FileBytes(dictionary->GetIndex(dictionary->IdIndexSlot())->FileName());
  }
  std::string FileBytes(const std::string& fileName) {
    // The name is resolved in dir, so this does not serve a session that NewSession opened over
    // another directory.
    std::ifstream in(dir.Native(fileName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // One write bracket spares a lock round per record.
  void Fill(int count, std::mt19937& random) {
    ASSERT_EQ(table->BeginWrite(), 0);
    for (int i = 0; i < count; ++i) {
      std::string titel;
      // One to four words of at most 8 letters with separators of at most 2 characters make 38
      // characters at most, within the 60 of the title column.
      const int words = 1 + static_cast<int>(random() % 4);
      for (int w = 0; w < words; ++w) {
        if (!titel.empty()) titel += random() % 2 ? " " : ", ";
        // A word can come twice in one title, in another case too, and must still give a single
        // link.
        std::string word = kVocabulary[random() % std::size(kVocabulary)];
        if (random() % 3 == 0) word = Upper(word);
        titel += word;
      }
      // The categories 0 to 3 cover every combination of the two lowest mask bits.
      Append(titel, static_cast<int16_t>(random() % 4));
    }
    table->EndWrite();
  }

  // Declared first and so destroyed last, after the session that has files open in it.
  testing_support::TTempDirectory dir;
  // Destroyed after the session, whose database file system it may be.
  std::unique_ptr<ThvOSFileSystem> crashTarget_;
  std::unique_ptr<test::TCrashFileSystem> crash_;
  std::unique_ptr<test::TBareTableSession> session =
      std::make_unique<test::TBareTableSession>(dir.EngineName(), 41);
  // These three belong to the session; they are null between NewSession and OpenTables.
  TCvdTableRelation* table = nullptr;
  TCvdTableRelation* dictionary = nullptr;
  TCvdTableRelation* links = nullptr;
  std::string code_;
  TCvdLockTimings saved_;
};

// A condition and the same condition as a predicate over the upper-case words of one record.
struct TQuery {
  std::u16string Text;
  std::function<bool(const std::set<std::string>&)> Holds;
};

// In a condition the comma means both, the plus sign either, and the minus sign the first without
// the second. A star stands for any run of characters and a question mark for one. The predicates
// compare with upper-case words because WordsOf returns them that way.
std::vector<TQuery> Queries() {
  auto has = [](const char* w) {
    return [w](const std::set<std::string>& s) { return s.count(w) > 0; };
  };
  return {
      {u"Auto", has("AUTO")},
      {u"auto , motor",
       [](const std::set<std::string>& s) { return s.count("AUTO") && s.count("MOTOR"); }},
      {u"Brot+Wasser",
       [](const std::set<std::string>& s) { return s.count("BROT") || s.count("WASSER"); }},
      {u"Haus*-Hausboot",
       [](const std::set<std::string>& s) {
         bool prefix = false;
         // rfind with position 0 looks at the start only, so this is true just for words that
         // begin with HAUS.
         for (const auto& w : s) prefix = prefix || w.rfind("HAUS", 0) == 0;
         return prefix && !s.count("HAUSBOOT");
       }},
      {u"(Baum + Garten) ,- Stein",
       [](const std::set<std::string>& s) {
         // The comma directly followed by a minus sign counts as one "and not".
         return (s.count("BAUM") || s.count("GARTEN")) && !s.count("STEIN");
       }},
      {u"H?f", has("HOF")},
      {u"*e*",
       [](const std::set<std::string>& s) {
         for (const auto& w : s)
           if (w.find('E') != std::string::npos) return true;
         return false;
       }},
  };
}

TEST_P(KeywordLinks, BulkAndAppendBuildsAgreeWithTheModel) {
  std::mt19937 random(7);
  Fill(60 * testing_support::TestScale(), random);
  const int32_t appended = Build(0);
  int32_t pairs = 0;
  // Model serves here only to visit every title: the predicate stores the word set and returns
  // false. The sizes of the sets add up to the links a build must write, one for each different
  // word of a record.
  for (const auto& words : [&] {
         std::vector<std::set<std::string>> all;
         Model([&](const std::set<std::string>& s) {
           all.push_back(s);
           return false;
         });
         return all;
       }()) {
    pairs += static_cast<int32_t>(words.size());
  }
  EXPECT_EQ(appended, pairs);
  EXPECT_EQ(links->GetRecordCount(), pairs);
  const std::set<std::string> keywords = Keywords();
  EXPECT_EQ(keywords.size(), std::size(kVocabulary));
  // Read before the bulk build below writes the index anew.
  const std::string appendIndex = IndexBytes(2);
  std::map<std::u16string, std::set<int32_t>> appendResults;
  for (const TQuery& q : Queries()) {
    appendResults[q.Text] = Search(q.Text);
    EXPECT_EQ(appendResults[q.Text], Model(q.Holds)) << os::WideToAnsi(q.Text);
  }

  // A bulk build writes index keys but no link records, so both its result and the record count
  // are 0.
  EXPECT_EQ(Build(CvdFullText::kBulkMode), 0);
  EXPECT_EQ(links->GetRecordCount(), 0);
  EXPECT_EQ(Keywords(), keywords);
  if (GetParam()) {
    // With the direct layout the keys say all there is to know about a word, and the keyword table
    // itself stays empty.
    EXPECT_EQ(dictionary->GetRecordCount(), 0);
  }
  EXPECT_FALSE(appendIndex.empty());
  const std::string bulkIndex = IndexBytes(2);
  size_t firstDifference = 0;
  // Finds the place to name in the failure message; the loop stops at the end of the shorter file.
  while (firstDifference < std::min(bulkIndex.size(), appendIndex.size()) &&
         bulkIndex[firstDifference] == appendIndex[firstDifference]) {
    ++firstDifference;
  }
  EXPECT_TRUE(bulkIndex == appendIndex)
      << "the keyword index differs between the modes: sizes " << appendIndex.size() << " and "
      << bulkIndex.size() << ", first difference at " << firstDifference;
  for (const TQuery& q : Queries()) {
    EXPECT_EQ(Search(q.Text), appendResults[q.Text]) << os::WideToAnsi(q.Text);
  }

  // Sorted in runs on disk, a few keys to a run: the same file.
  links->SetIndexBuildMemory(256);
  dictionary->SetIndexBuildMemory(256);
  // Kept from the build with the normal memory limit, as the next build replaces the file.
  const std::string idIndex = IdIndexBytes();
  EXPECT_EQ(Build(CvdFullText::kBulkMode), 0);
  EXPECT_TRUE(IndexBytes(2) == bulkIndex);
  EXPECT_TRUE(IdIndexBytes() == idIndex);
}

// L's own key builder makes the keys the build writes, and the categories
// that only the build knows stay in them: L deletes its rows, moves its last
// rows into the holes, checks and rebuilds its indexes without a key
// changing, in either mode. T's AutoInc values differ from its record
// numbers here (deletes moved records).
TEST_P(KeywordLinks, TheLinksTableKeepsTheKeysTheBuildWrote) {
  std::mt19937 random(36);
  Fill(40, random);
  ASSERT_EQ(table->BeginWrite(), 0);
  // Deleting moves other records into the holes, so record numbers and AutoInc values drift apart
  // and a link that confused the two would show.
  for (const int32_t r : {3, 10, 17, 24}) Delete(r);
  table->EndWrite();
  // Builds both indexes of the link table from its own rows, the one by source first.
  auto rebuild = [&] {
    for (const int16_t slot : {1, 2}) ASSERT_EQ(links->BuildIndex(slot, 0, nullptr, true), 0);
  };
  // Mask 2 passes the categories 2 and 3 of the four.
  const uint16_t masks[] = {0, 2};

  for (const bool category : {false, true}) {
    SCOPED_TRACE(category ? "with categories" : "without categories");
    // Worked out once from the titles and used again after the bulk build at the end, so the
    // source table must by then hold the same records.
    std::map<std::pair<std::u16string, uint16_t>, std::set<int32_t>> results;
    for (const TQuery& q : Queries()) {
      for (const uint16_t mask : masks) {
        // Without a category every link has category 0, which no mask passes.
        results[{q.Text, mask}] = category || mask == 0 ? Model(q.Holds, mask) : std::set<int32_t>{};
      }
    }
    auto searchesHold = [&] {
      for (const TQuery& q : Queries()) {
        for (const uint16_t mask : masks) {
          EXPECT_EQ(Search(q.Text, nullptr, mask), (results[{q.Text, mask}]))
              << os::WideToAnsi(q.Text) << " mask " << mask;
        }
      }
    };

    const int32_t rows = Build(0, 0, false, category);
    // Ten rows are deleted below, and some must be left for the checks after that.
    ASSERT_GT(rows, 10);
    const std::vector<std::string> byKeyword = LinkKeys(2);
    EXPECT_EQ(LinkKeys(1).size(), static_cast<size_t>(rows));
    EXPECT_EQ(byKeyword.size(), static_cast<size_t>(rows));
    searchesHold();
    EXPECT_EQ(test::CheckReport(*session, *links), std::vector<std::string>{});

    // Rows deleted through L take their keys along; the last rows move.
    ASSERT_EQ(links->BeginWrite(), 0);
    std::vector<uint8_t> row(links->GetRecordSize());
    for (int i = 0; i < 10; ++i) {
      // The range shrinks with every delete, so the number drawn always belongs to an existing
      // row.
      const int32_t r = 1 + static_cast<int32_t>(random() % links->GetRecordCount());
      ASSERT_EQ(links->ReadRecord(r, row.data()), 0);
      EXPECT_EQ(links->DeleteRecord(row.data(), r), 0) << session->Services().ErrorText();
    }
    // A row changed through L keeps its category.
    ASSERT_EQ(links->ReadRecord(1, row.data()), 0);
    std::vector<uint8_t> changed = row;
    int32_t keyword = 0;
    links->GetLinkValue(row.data(), 2, keyword);
    // The link goes to the next keyword number and then back. Both changes replace keys, so a key
    // left behind or lost shows in the size check and the check report that follow.
    links->PutLinkValue(changed.data(), 2, false, keyword + 1);
    EXPECT_EQ(links->ModifyRecord(changed.data(), row.data(), 1), 0)
        << session->Services().ErrorText();
    EXPECT_EQ(links->ModifyRecord(row.data(), changed.data(), 1), 0)
        << session->Services().ErrorText();
    links->EndWrite();
    const std::vector<std::string> keptBySource = LinkKeys(1);
    const std::vector<std::string> keptByKeyword = LinkKeys(2);
    EXPECT_EQ(keptByKeyword.size(), static_cast<size_t>(rows - 10));
    EXPECT_EQ(test::CheckReport(*session, *links), std::vector<std::string>{});
    // Taken from searches and not from Model: the deletes hit links at random, and the titles know
    // nothing of that.
    std::map<std::pair<std::u16string, uint16_t>, std::set<int32_t>> kept;
    for (const TQuery& q : Queries()) {
      for (const uint16_t mask : masks) kept[{q.Text, mask}] = Search(q.Text, nullptr, mask);
    }
    rebuild();
    EXPECT_EQ(LinkKeys(1), keptBySource);
    EXPECT_EQ(LinkKeys(2), keptByKeyword);
    for (const TQuery& q : Queries()) {
      for (const uint16_t mask : masks) {
        EXPECT_EQ(Search(q.Text, nullptr, mask), (kept[{q.Text, mask}]))
            << os::WideToAnsi(q.Text) << " mask " << mask;
      }
    }

    // A record indexed on its own adds keys a rebuild makes the same way.
    Append("Motor Zebra", 2);
    TCvdAccessor accessor(session->Services(), "T", table->Handle());
    // IndexRecord works on the record the accessor stands on, here the one just appended.
    ASSERT_EQ(accessor.GotoRecord(table->GetRecordCount()), 0);
    TKeywordLinkSettings settings;
    code_ = Code({kTitel});
    settings.ColumnCode = code_;
    settings.CategoryColumn = category ? kKat : 0;
    ASSERT_EQ(CvdFullText::IndexRecord(accessor, *dictionary, *links, settings), 0);
    const std::set<int32_t> last{table->GetRecordCount()};
    EXPECT_EQ(Search(u"Zebra"), last);
    // Category 2 shares a bit with mask 2 and none with mask 1. Without a category column the link
    // has category 0, which neither mask passes.
    EXPECT_EQ(Search(u"Zebra", nullptr, 2), category ? last : std::set<int32_t>{});
    EXPECT_TRUE(Search(u"Zebra", nullptr, 1).empty());
    const std::vector<std::string> indexed = LinkKeys(2);
    rebuild();
    EXPECT_EQ(LinkKeys(2), indexed);
    EXPECT_EQ(Search(u"Zebra", nullptr, 2), category ? last : std::set<int32_t>{});

    // The bulk build writes the keys of the rows the append build wrote.
    Delete(table->GetRecordCount());
    // The record added for Zebra is gone again, so the source table matches the keys and results
    // taken at the start of this pass.
    EXPECT_EQ(Build(CvdFullText::kBulkMode, 0, false, category), 0);
    EXPECT_EQ(links->GetRecordCount(), 0);
    EXPECT_EQ(LinkKeys(2), byKeyword);
    searchesHold();
  }
}

// The rewritten keyword table's counter stands at the id after the last.
TEST_P(KeywordLinks, TheKeywordCounterFollowsTheLastId) {
  Append("Auto Motor");
  Append("Rad Motor");
  // Auto, Motor and Rad take the ids 1 to 3 and the counter stands at 4. The two records have two
  // links each, as Motor is shared by both.
  ASSERT_EQ(Build(0), 4);
  EXPECT_EQ(dictionary->GetNextAutoInc(), 4);
  Append("Boot");
  // The three known words keep their ids and Boot gets 4; the fifth link is that of the new
  // record.
  ASSERT_EQ(Build(CvdFullText::kKeepKeywords), 5);
  EXPECT_EQ(dictionary->GetNextAutoInc(), 5);
  ASSERT_EQ(Build(CvdFullText::kBulkMode), 0);
  EXPECT_EQ(dictionary->GetNextAutoInc(), 5);
  // A word added now gets the next id.
  EXPECT_EQ(CvdFullText::FindOrAddKeyword(*dictionary, u"Zebra", 0), 5);
}

// The direct layout: the ID index's first field is column 1 over all of its
// bytes and the second the AutoInc value, and nothing follows.
TEST_P(KeywordLinks, TheDirectLayoutNeedsTheWholeKeywordColumn) {
  // The test makes its own keyword tables, so one of the two parameters is enough.
  if (!GetParam()) return;
  // The first case is the direct layout, and each of the others breaks one condition: a field one
  // byte short, a field of half the length, no AutoInc field, and a third field after it.
  struct TCase {
    int16_t Length;
    int16_t SecondColumn;
    int16_t ThirdColumn;
    bool Direct;
  } cases[] = {{kWordLength + 1, 3, 0, true},
               {kWordLength, 3, 0, false},
               {kWordLength / 2, 3, 0, false},
               {kWordLength + 1, 0, 0, false},
               {kWordLength + 1, 3, 2, false}};
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(n);
    TCvdIndexFields id;
    ClearIndexFields(id);
    index_fields::SetEntry(id, 1, 1, c.Length, ctString);
    if (c.SecondColumn > 0) index_fields::SetEntry(id, 2, c.SecondColumn, 4, ctAutoInc);
    if (c.ThirdColumn > 0) index_fields::SetEntry(id, 3, c.ThirdColumn, 2, ctSmallInt);
    // Each case needs a table name of its own, since the files of the earlier cases stay in the
    // directory.
    const std::string name = "K" + std::to_string(n++) + ".dat";
    ASSERT_EQ(Create(name,
                     {{"Wort", ctString, kWordLength, ""},
                      {"Anzahl", ctSmallInt, 0, ""},
                      {"Nr", ctAutoInc, 0, ""}},
                     &id),
              0)
        << session->Services().ErrorText();
    TCvdTableRelation* k = session->Open(name);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(CvdFullText::IsDirectIdLayout(*k), c.Direct);
    EXPECT_EQ(k->Close(), 0);
  }
}

TEST_P(KeywordLinks, SearchesFollowDeletedAndMovedRecords) {
  std::mt19937 random(11);
  Fill(40, random);
  for (const uint16_t options : {uint16_t{0}, CvdFullText::kBulkMode}) {
    // The second round links anew what the deletes of the first have left, 32 of the 40 records.
    ASSERT_GE(Build(options), 0);
    ASSERT_EQ(table->BeginWrite(), 0);
    for (int i = 0; i < 8; ++i)
      Delete(1 + static_cast<int32_t>(random() % table->GetRecordCount()));
    table->EndWrite();
    // No build runs between the deletes and these searches: a link to a deleted record must give
    // no hit, and one to a moved record must give its new number.
    for (const TQuery& q : Queries()) {
      EXPECT_EQ(Search(q.Text), Model(q.Holds)) << os::WideToAnsi(q.Text) << " " << options;
    }
  }
}

TEST_P(KeywordLinks, AWordInMoreRecordsThanMaxFrequencyIsNeitherLinkedNorKept) {
  ASSERT_EQ(table->BeginWrite(), 0);
  for (int i = 0; i < 150; ++i) Append(i < 3 ? "Haus Selten" : "Haus");
  table->EndWrite();
  // Haus stands in 150 records, more than the limit of 100, and loses all its links; only the
  // three links of Selten are written.
  EXPECT_EQ(Build(0, 100), 3);
  int32_t code = 0;
  EXPECT_TRUE(Search(u"Haus", &code).empty());
  // A word that was dropped for its frequency is not an error, just a search without hits.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Search(u"Selten"), (std::set<int32_t>{1, 2, 3}));
  EXPECT_EQ(Keywords(), (std::set<std::string>{"SELTEN"}));
}

TEST_P(KeywordLinks, KnownKeywordsOnlyAddsAndLinksNoNewWord) {
  Append("Auto Motor");
  ASSERT_EQ(Build(0), 2);
  Append("Auto Fahrrad");
  // The first record links both its words and the second only Auto, which makes 3; Fahrrad is
  // unknown and stays out.
  EXPECT_EQ(Build(CvdFullText::kKeepKeywords | CvdFullText::kKnownKeywordsOnly), 3);
  EXPECT_EQ(Keywords(), (std::set<std::string>{"AUTO", "MOTOR"}));
  EXPECT_EQ(Search(u"Auto"), (std::set<int32_t>{1, 2}));
  EXPECT_TRUE(Search(u"Fahrrad").empty());
}

TEST_P(KeywordLinks, CategoriesFilterTheLinks) {
  Append("Auto", 1);
  Append("Auto", 2);
  Append("Auto", 0);
  for (const uint16_t options : {uint16_t{0}, CvdFullText::kBulkMode}) {
    ASSERT_GE(Build(options), 0);
    EXPECT_EQ(Search(u"Auto", nullptr, 0), (std::set<int32_t>{1, 2, 3}));
    EXPECT_EQ(Search(u"Auto", nullptr, 2), (std::set<int32_t>{2}));
    // Mask 3 has the bits of categories 1 and 2; the record with category 0 is found only without
    // a mask.
    EXPECT_EQ(Search(u"Auto", nullptr, 3), (std::set<int32_t>{1, 2}));
  }
}

TEST_P(KeywordLinks, ConditionCodes) {
  Append("Auto Motor");
  Append("Auto");
  ASSERT_EQ(Build(0), 3);
  // Two words without an operator leave text after the condition, and so does a closing
  // parenthesis too many. In "(Auto+(Motor)" the only closing one belongs to the inner group.
  // Blanks and tabs around words and operators are skipped. The 1 is a hit count: record 1 for the
  // comma, record 2 for the minus sign.
  const std::pair<std::u16string, int32_t> cases[] = {
      {u"Auto Motor", CvdFullText::kTextAfterCondition},
      {u"Auto,Motor", 1},
      {u"(Auto", CvdFullText::kMissingParenthesis},
      {u"(Auto+(Motor)", CvdFullText::kMissingParenthesis},
      {u"Auto)", CvdFullText::kTextAfterCondition},
      {u" ( Auto\t-Motor ) ", 1},
  };
  for (const auto& [text, expected] : cases) {
    int32_t code = 0;
    Search(text, &code);
    EXPECT_EQ(code, expected) << os::WideToAnsi(text);
  }
  std::array<uint16_t, CvdFullText::kLinkTableSlots> handles{};
  TCvdBitArray result(8, false);
  // Slot 3 and not slot 0, to see that the later slots are checked as well.
  handles[3] = static_cast<uint16_t>(table->GetGlobalHandle());  // open, but no relation table
  EXPECT_EQ(CvdFullText::SearchFullText(*table, *dictionary, u"Auto", result, 0, handles, u"", ""),
            CvdFullText::kNotARelationTable);
  handles[3] = 250;  // nothing there
  EXPECT_EQ(CvdFullText::SearchFullText(*table, *dictionary, u"Auto", result, 0, handles, u"", ""),
            CvdFullText::kNotARelationTable);
  handles[3] = 0;
  // A keyword table without AutoInc column: the source table's links are no keywords.
  EXPECT_EQ(CvdFullText::SearchFullText(*table, *links, u"Auto", result, 0, handles, u"", ""),
            CvdFullText::kNoKeywordAutoInc);
  // Own operator characters.
  TCvdBitArray own(8, false);
  handles[0] = static_cast<uint16_t>(LinkHandle());
  // The operator text replaces comma, plus and minus in this order, so the condition reads Auto
  // and not Motor. That is record 2, which is bit 1.
  EXPECT_EQ(
      CvdFullText::SearchFullText(*table, *dictionary, u"Auto&!Motor", own, 0, handles, u"&|!", ""),
      1);
  EXPECT_TRUE(own.IsSet(1));
}

TEST_P(KeywordLinks, FileValuesAreReadOnlyInsideTheDatabaseDirectory) {
  testing_support::TTempDirectory outside;
  {
    // The third line is cut after 128 characters inside "Zusammen".
    std::ofstream(dir.Native("innen.txt")) << "Drinnen Zeile\nzweite Zeile\n"
                                           << std::string(124, ' ') << "Zusammen\n";
    std::ofstream(outside.Native("geheim.txt")) << "Geheimnis\n";
  }
  const std::string absolute = outside.Native("geheim.txt");
  // The last part of the other directory's path: a name of the form ../directory/file then climbs
  // out of the database directory and down into a neighbour.
  const std::string sibling = outside.Native().substr(outside.Native().rfind('/') + 1);
  Append("Eins", 0, "#innen.txt");
  Append("Zwei", 0, "#../" + sibling + "/geheim.txt");
  Append("Drei", 0, "#" + absolute);
  Append("Vier", 0, "#/etc/passwd");
  Append("Fuenf", 0, "#..\\geheim.txt");

  ASSERT_GE(Build(0, 0, false), 0);
  EXPECT_TRUE(Search(u"Drinnen").empty()) << "file values are off by default";
  // With file reading off the value is ordinary text, and the words of the file's name are
  // indexed.
  EXPECT_EQ(Search(u"innen"), (std::set<int32_t>{1}));

  ASSERT_GE(Build(0, 0, true), 0);
  EXPECT_EQ(Search(u"Drinnen"), (std::set<int32_t>{1}));
  EXPECT_EQ(Search(u"zweite"), (std::set<int32_t>{1}));
  EXPECT_EQ(Search(u"Zusammen"), (std::set<int32_t>{1}));
  // The four letters before the cut must not be entered as a word of their own.
  EXPECT_TRUE(Search(u"Zusa").empty());
  EXPECT_TRUE(Search(u"Geheimnis").empty());
  EXPECT_TRUE(Search(u"root").empty());
  // Refused names are indexed as the plain text they are.
  EXPECT_EQ(Search(u"passwd"), (std::set<int32_t>{4}));
  // The word stands in the names of records 2, 3 and 5, whose files were not read.
  EXPECT_EQ(Search(u"geheim"), (std::set<int32_t>{2, 3, 5}));
}

TEST_P(KeywordLinks, BulkBuildOfNewWordsWritesNoLinkRecords) {
  Append("Auto Motor");
  Append("Motor");
  EXPECT_EQ(Build(CvdFullText::kBulkMode), 0);
  EXPECT_EQ(links->GetRecordCount(), 0);
  EXPECT_EQ(Search(u"Motor"), (std::set<int32_t>{1, 2}));
}

TEST_P(KeywordLinks, ProgressAndTheRewriteOnlyOption) {
  ASSERT_EQ(table->BeginWrite(), 0);
  // The titles run through 26 words, Worta to Wortz. The a comes at 0, 26 and so on up to 234,
  // which is the ten hits expected at the end.
  for (int i = 0; i < 250; ++i) Append("Wort" + std::string(1, static_cast<char>('a' + i % 26)));
  table->EndWrite();
  std::vector<std::pair<int32_t, int32_t>> calls;
  TKeywordLinkSettings settings;
  code_ = Code({kTitel});
  settings.ColumnCode = code_;
  // Every call is recorded, so the order of the steps can be checked as well as their values.
  settings.Progress = [&](int32_t done, int32_t total) { calls.emplace_back(done, total); };
  ASSERT_EQ(CvdFullText::BuildLinks(session->Services(), *table, *links, *dictionary, settings),
            250);
  // 250 records: an interval of 2, a total of 254.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front(), std::make_pair(0, 254));
  EXPECT_EQ(calls[1], std::make_pair(2, 254));
  EXPECT_EQ(calls.back(), std::make_pair(254, 254));
  // The records end at 250; two closing steps of one interval each bring the count to 252 and 254.
  EXPECT_EQ(calls[calls.size() - 2], std::make_pair(252, 254));
  EXPECT_EQ(calls[calls.size() - 3], std::make_pair(250, 254));

  // Option 16 with option 1: K is written again from itself, L is untouched.
  settings.Progress = nullptr;
  settings.Options = CvdFullText::kRewriteKeywordsOnly | CvdFullText::kKeepKeywords;
  const std::set<std::string> before = Keywords();
  // No links are written in this call, hence the 0, and the 250 from the first build must still be
  // there and searchable.
  EXPECT_EQ(CvdFullText::BuildLinks(session->Services(), *table, *links, *dictionary, settings), 0);
  EXPECT_EQ(links->GetRecordCount(), 250);
  EXPECT_EQ(Keywords(), before);
  EXPECT_EQ(Search(u"Worta").size(), 10u);
}

TEST_P(KeywordLinks, AnUnreadableColumnListEndsTheBuildWithoutLocks) {
  Append("Auto");
  TKeywordLinkSettings settings;
  // An entry that begins with an unknown byte, a separator that is not a comma, an entry of three
  // bytes where four are needed, and a chain entry that ends before its steps. The last string
  // gets its length given because it contains a zero byte.
  const std::string bad[] = {std::string(1, '\x01'), Code({kTitel}) + ";",
                             Code({kTitel}).substr(0, 3), std::string("\xFE\x01\x00", 3)};
  for (const std::string& code : bad) {
    settings.ColumnCode = code;
    EXPECT_LT(CvdFullText::BuildLinks(session->Services(), *table, *links, *dictionary, settings),
              0);
    // A refused column list must leave no lock behind on any of the three tables, or later builds
    // would be blocked.
    EXPECT_EQ(table->ReadLockCount(), 0);
    EXPECT_EQ(links->WriteLockCount(), 0);
    EXPECT_EQ(dictionary->WriteLockCount(), 0);
  }
  // A column outside the table.
  code_ = Code({9});
  settings.ColumnCode = code_;
  EXPECT_LT(CvdFullText::BuildLinks(session->Services(), *table, *links, *dictionary, settings), 0);
}

TEST_P(KeywordLinks, IndexRecordAddsTheLinksOfOneRecord) {
  Append("Auto Motor");
  ASSERT_EQ(Build(0), 2);
  // Appended after the build, so nothing links this record until IndexRecord runs.
  Append("Motor Boot");
  TCvdAccessor accessor(session->Services(), "T", table->Handle());
  ASSERT_EQ(accessor.GotoRecord(2), 0);
  TKeywordLinkSettings settings;
  code_ = Code({kTitel});
  settings.ColumnCode = code_;
  EXPECT_EQ(CvdFullText::IndexRecord(accessor, *dictionary, *links, settings), 0);
  EXPECT_EQ(Search(u"Motor"), (std::set<int32_t>{1, 2}));
  EXPECT_EQ(Search(u"Boot"), (std::set<int32_t>{2}));
  // Two links from the build and two from the single record; Motor has one for each record.
  EXPECT_EQ(links->GetRecordCount(), 4);
  // The counts of K: Motor twice.
  if (!GetParam()) return;
  EXPECT_EQ(CvdFullText::FindOrAddKeyword(*dictionary, u"MOTOR", CvdFullText::kKnownKeywordsOnly),
            CvdFullText::FindOrAddKeyword(*dictionary, u"motor", CvdFullText::kKnownKeywordsOnly));
  // With this option a word that is not there gives id 0 and is not added.
  EXPECT_EQ(CvdFullText::FindOrAddKeyword(*dictionary, u"Neu", CvdFullText::kKnownKeywordsOnly), 0);
}

TEST_P(KeywordLinks, ChainEntriesReadTheReachedRecordAndPutItsAccessorBack) {
  ASSERT_EQ(Create("Orte.dat", {{"Ort", ctString, 30, ""}}, nullptr), 0);
  TCvdTableRelation* places = session->Open("Orte.dat");
  ASSERT_NE(places, nullptr);
  for (const char* name : {"Berlin", "Paris"}) {
    std::vector<uint8_t> record(places->GetRecordSize());
    places->InitRecord(record.data());
    places->PutStringValue(record.data(), 1, false, name);
    ASSERT_GT(places->AppendRecord(record.data()), 0);
  }
  // The category is the number of the place: Auto leads to Paris, Motor to Berlin, and Rad to
  // none.
  Append("Auto", 2);
  Append("Motor", 1);
  Append("Rad", 0);
  TCvdAccessor texts(session->Services(), "T", table->Handle());
  TCvdAccessor placesAccessor(session->Services(), "O", places->Handle());
  // Both accessors are put on records of their own choice, so the checks can tell whether the
  // build brings them back, after a failure too.
  ASSERT_EQ(texts.GotoRecord(3), 0);
  ASSERT_EQ(placesAccessor.GotoRecord(1), 0);
  auto solver = std::make_unique<TPlaceSolver>(texts, placesAccessor);
  // Taken before the move: the solver then belongs to the services, and this reference remains the
  // way to its counter.
  TPlaceSolver& chains = *solver;
  session->Services().AttachSolver(std::move(solver));
  // Titel, then one step to the place's column 1.
  std::string code = Code({kTitel}) + ",";
  // A chain entry is 254, the number of steps, three bytes per step and three more, then the
  // handle and column of the table it reaches. For one step that is 6 bytes in between, the length
  // the solver asks for.
  code += static_cast<char>(254);
  code += static_cast<char>(1);
  code += std::string(6, '\x07');
  code += static_cast<char>(places->Handle());
  code += std::string("\x01\x00", 2);
  TKeywordLinkSettings settings;
  settings.ColumnCode = code;
  // Record 3 has no place: its chain fails and ends the build.
  EXPECT_EQ(CvdFullText::BuildLinks(session->Services(), *table, *links, *dictionary, settings),
            -19);
  EXPECT_EQ(table->ReadLockCount(), 0);
  EXPECT_EQ(texts.RecordNo(), 3);
  EXPECT_EQ(placesAccessor.RecordNo(), 1);
  // Rad is the last record, so the other two keep their numbers and their places.
  Delete(3);
  ASSERT_EQ(texts.GotoRecord(2), 0);
  EXPECT_EQ(CvdFullText::BuildLinks(session->Services(), *table, *links, *dictionary, settings), 4);
  // Three calls from the build that failed at record 3, and two from this one.
  EXPECT_EQ(chains.chains, 5);
  EXPECT_EQ(Search(u"Paris"), (std::set<int32_t>{1}));
  EXPECT_EQ(Search(u"Berlin,Motor"), (std::set<int32_t>{2}));
  EXPECT_EQ(texts.RecordNo(), 2);
  EXPECT_EQ(placesAccessor.RecordNo(), 1);
  // The solver refers to the accessors of this test, so it is detached before they go out of
  // scope.
  session->Services().AttachSolver(nullptr);
}

TEST_P(KeywordLinks, ALockHeldByAnotherSessionGivesMinus104AndLeavesNoLock) {
  Append("Auto");
  // A second session over the same directory stands for another user of the tables.
  test::TBareTableSession other(dir.EngineName(), 42);
  TCvdTableRelation* otherDictionary = other.Open("Worte.dat");
  ASSERT_NE(otherDictionary, nullptr);
  ASSERT_EQ(otherDictionary->BeginWrite(), 0);
  // The fixture allows only three quick tries, so the refusal comes without a long wait. The
  // tables that could be locked must have been released again.
  EXPECT_EQ(Build(0), -kErrTableLocked);
  EXPECT_EQ(dictionary->WriteLockCount(), 0);
  EXPECT_EQ(links->WriteLockCount(), 0);
  EXPECT_EQ(table->ReadLockCount(), 0);
  otherDictionary->EndWrite();
  otherDictionary->Close();
  // The same build goes through once the other session has let go, so the failed one left nothing
  // that stands in its way.
  EXPECT_EQ(Build(0), 1);
}

TEST_P(KeywordLinks, CreateLinksCompilesTheColumnTextForTheRelationColumn) {
  Append("Auto Motor");
  Append("Motor");
  const int16_t column = table->ColumnNoByName("Worte");
  ASSERT_GT(column, 0);
  // The relation column is given the handles of the link and the keyword table, as CreateLinks is
  // told only the column's name.
  dynamic_cast<TCvdAdlColumnDef&>(table->GetColumnDef(column))
      .SetLinkHandles(links->Handle(), dictionary->Handle(), 0);
  session->Services().AttachCoder(std::make_unique<TNamesCoder>(*table));
  const auto created =
      CvdFullText::CreateLinks(session->Services(), *table, "Worte", u"Titel, Datei", {});
  // Three links for two different words in two records.
  EXPECT_EQ(created.Result, 3);
  EXPECT_EQ(created.KeywordCount, 2);
  EXPECT_EQ(created.RecordCount, 2);
  EXPECT_EQ(Search(u"Motor"), (std::set<int32_t>{1, 2}));
  // Titel is no relation column and gives -83; a name the coder does not know brings the coder's
  // own -25 through.
  EXPECT_EQ(CvdFullText::CreateLinks(session->Services(), *table, "Titel", u"Titel", {}).Result,
            -83);
  EXPECT_EQ(CvdFullText::CreateLinks(session->Services(), *table, "Worte", u"Unbekannt", {}).Result,
            -25);
  // Detached because the coder refers to a table of this fixture.
  session->Services().AttachCoder(nullptr);
}

TEST_P(KeywordLinks, IndexRecordInBulkModeEntersKeysOnly) {
  Append("Auto Motor");
  ASSERT_EQ(Build(CvdFullText::kBulkMode), 0);
  Append("Motor Boot");
  TCvdAccessor accessor(session->Services(), "T", table->Handle());
  ASSERT_EQ(accessor.GotoRecord(2), 0);
  TKeywordLinkSettings settings;
  code_ = Code({kTitel});
  settings.ColumnCode = code_;
  settings.Options = CvdFullText::kBulkMode;
  // The option must match the bulk build before it: the record gets index keys but no link rows,
  // and searches find it with the others.
  EXPECT_EQ(CvdFullText::IndexRecord(accessor, *dictionary, *links, settings), 0);
  EXPECT_EQ(links->GetRecordCount(), 0);
  EXPECT_EQ(Search(u"Motor"), (std::set<int32_t>{1, 2}));
  EXPECT_EQ(Search(u"Boot"), (std::set<int32_t>{2}));
}

TEST_P(KeywordLinks, ExcludedWordsAndFlushesAfterEveryRecord) {
  // Datei serves as the list of words to leave out, and it counts for its own record only. Record
  // 1 keeps Auto and Rad, record 2 keeps both its words, and record 3 nothing, which makes 4
  // links.
  Append("Auto Motor Rad", 0, "Motor");
  Append("Motor Rad", 0, "");
  Append("Rad", 0, "Rad");
  for (const uint16_t options : {uint16_t{0}, CvdFullText::kBulkMode}) {
    TKeywordLinkSettings settings;
    code_ = Code({kTitel});
    const std::string exclude = Code({kDatei});
    settings.ColumnCode = code_;
    settings.ExcludeCode = exclude;
    // A limit of one byte is passed with the first words, so the links of one keyword are written
    // in several flushes and must still come out together.
    settings.FlushBytes = 1;
    settings.Options = options;
    EXPECT_EQ(CvdFullText::BuildLinks(session->Services(), *table, *links, *dictionary, settings),
              options == 0 ? 4 : 0);
    EXPECT_EQ(Search(u"Motor"), (std::set<int32_t>{2}));
    EXPECT_EQ(Search(u"Rad"), (std::set<int32_t>{1, 2}));
    EXPECT_EQ(Search(u"Auto"), (std::set<int32_t>{1}));
  }
}

// Builds stopped at the N-th change of a database file (the process dies
// there): the tables the build wrote open again or are refused with an
// engine error, and a build run again on what opened gives the right links.
// A bulk build writes L's keyword index in one commit: what opens holds no
// link or all of them. A first build without a stop counts the changes; by
// default the stops are the first and last few, the first of every phase
// (each kind of change to each kind of file, before and after that file's
// sync: the dictionary, the link table, their indexes and journals) and a stride
// through the rest whose offset moves from run to run; at CVD_TEST_SCALE
// >= 10 every change.
TEST_P(KeywordLinks, ABuildStoppedAtAnyWriteCanBeRunAgain) {
  for (const uint16_t options : {uint16_t{0}, CvdFullText::kBulkMode}) {
    SCOPED_TRACE(options);
    // Three records of two words each. In this test the name hides the fixture's pointer to the
    // link table.
    const int32_t links = options == 0 ? 6 : 0;
    int64_t total = 0;
    int points = 0;
    int rebuilt = 0;
    int refused = 0;
    std::vector<std::string> complete;
    std::vector<int64_t> stops{0};  // 0: the build without a stop
    // The list grows while the loop runs: the first pass, without a stop, adds the points for all
    // the others. That is why the loop goes by index and asks for the size each time.
    for (size_t next = 0; next < stops.size(); ++next) {
      const int64_t n = stops[next];
      testing_support::TTempDirectory root;
      NewSession(root.EngineName(), true);
      Make(GetParam());
      ASSERT_EQ(table->BeginWrite(), 0);
      Append("Auto Motor", 1);
      Append("Motor Rad", 2);
      Append("Haus Hausboot", 3);
      table->EndWrite();
      // Creating and filling the tables already changed files; those changes and events are left
      // out, so that the stops fall inside the build.
      const int64_t before = crash_->ChangeCount();
      const size_t firstEvent = crash_->Events().size();
      crash_->CrashAt(n, false, test::TCrashKind::Dead);
      const int32_t built = Build(options);
      if (n == 0) {
        ASSERT_EQ(built, links);
        // The keys of an undisturbed build, against which every later pass is compared.
        complete = LinkKeys(2);
        total = crash_->ChangeCount() - before;
        ASSERT_GT(total, 0);
        const std::vector<std::string> phases = crash_->ChangePhases(firstEvent);
        ASSERT_EQ(int64_t(phases.size()), total);
        const auto sweep = testing_support::SweepPoints(1, total, phases, 4, 2);
        EXPECT_EQ(sweep.PhasesVisited, sweep.Phases);
        stops.insert(stops.end(), sweep.Points.begin(), sweep.Points.end());
        continue;
      }
      ++points;
      // Opens the same directory through an ordinary file system, as a new process would after the
      // stop.
      NewSession(root.EngineName(), false);
      if (!OpenTables(GetParam())) {
        ++refused;
        // Leaves the directory of this pass before it is removed at the end of the block.
        NewSession(dir.EngineName(), false);
        continue;
      }
      ++rebuilt;
      // Append builds are not held to this, as they write link rows step by step and may leave
      // some of them.
      if (options != 0) {
        const std::vector<std::string> found = LinkKeys(2);
        EXPECT_TRUE(found.empty() || found == complete) << n << ": " << found.size() << " keys";
      }
      // The repeated build must not add to what the stopped one left: same result, same keys.
      EXPECT_EQ(Build(options), links) << n;
      EXPECT_EQ(LinkKeys(2), complete) << n;
      EXPECT_EQ(Search(u"Motor"), (std::set<int32_t>{1, 2})) << n;
      // Record 3 has both words, so the minus sign removes the only record that Haus* finds.
      EXPECT_EQ(Search(u"Haus*-Hausboot"), (std::set<int32_t>{})) << n;
      EXPECT_EQ(Search(u"Haus*", nullptr, 1), (std::set<int32_t>{3})) << n;
      NewSession(dir.EngineName(), false);
    }
    EXPECT_EQ(rebuilt + refused, points);
    // If every stop led to a refusal, the checks of the repeated build would not have run at all.
    EXPECT_GT(rebuilt, 0);
  }
}

TEST_P(KeywordLinks, OtherColumnsAreScannedInTheirTextForm) {
  Append("Auto", 12);
  Append("Rad", 7);
  code_ = Code({kTitel, kKat});
  TKeywordLinkSettings settings;
  settings.ColumnCode = code_;
  // The category 12 is scanned as the text 12, so each record has two links, one for its title and
  // one for its number.
  ASSERT_EQ(CvdFullText::BuildLinks(session->Services(), *table, *links, *dictionary, settings), 4);
  EXPECT_EQ(Search(u"12"), (std::set<int32_t>{1}));
  EXPECT_EQ(Search(u"7+Auto"), (std::set<int32_t>{1, 2}));
}

TEST_P(KeywordLinks, MemosAreScannedLineByLine) {
  // Ende stands more than 300 characters into its line, so a long line has to be read to its end,
  // and the line break must separate Zeile from Zweite.
  Append("Eins", 0, "", "Erste Zeile\r\nZweite" + std::string(300, ' ') + "Ende");
  Append("Zwei", 0, "", "");
  code_ = Code({kTitel, kNotiz});
  TKeywordLinkSettings settings;
  settings.ColumnCode = code_;
  ASSERT_GE(CvdFullText::BuildLinks(session->Services(), *table, *links, *dictionary, settings), 5);
  EXPECT_EQ(Search(u"Zweite,Ende,Zeile"), (std::set<int32_t>{1}));
  EXPECT_EQ(Search(u"Eins+Zwei"), (std::set<int32_t>{1, 2}));
}

// Runs every fixture test twice; the names tell in the output which layout failed.
INSTANTIATE_TEST_SUITE_P(IdLayouts, KeywordLinks, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Direct" : "KeywordOnly"; });

// ---- the condition on its own ----

TEST(KeywordCondition, PatternsAndFileNames) {
  struct TCase {
    std::u16string Pattern, Word;
    bool Match;
  };
  // Case does not count. A star may also stand for nothing, so it matches the empty word. In
  // aXbYbc the second star has to reach past the second b to find the c at the end; aXbYb has no c
  // there and fails.
  const TCase cases[] = {{u"Haus*", u"hausboot", true}, {u"Haus*", u"Bauhaus", false},
                         {u"*haus", u"Bauhaus", true},  {u"H?f", u"hof", true},
                         {u"H?f", u"Hoof", false},      {u"*", u"", true},
                         {u"a*b*c", u"aXbYbc", true},   {u"a*b*c", u"aXbYb", false}};
  for (const TCase& c : cases) {
    EXPECT_EQ(CvdFullText::MatchesPattern(c.Pattern, c.Word), c.Match)
        << os::WideToAnsi(c.Pattern) << " " << os::WideToAnsi(c.Word);
  }
  // A relative name is joined to the directory, with backslashes turned into slashes, and ramtext
  // comes back as it is. An empty path means refused: names that climb out, even by way of a
  // subdirectory, absolute names, drive and server names, the empty name and one with a line
  // break.
  const std::pair<const char*, const char*> names[] = {{"datei.txt", "/db/datei.txt"},
                                                       {"sub\\datei.txt", "/db/sub/datei.txt"},
                                                       {"ramtext", "ramtext"},
                                                       {"../x", ""},
                                                       {"/etc/passwd", ""},
                                                       {"C:\\boot.ini", ""},
                                                       {"\\\\server\\share\\x", ""},
                                                       {"sub/../../x", ""},
                                                       {"", ""},
                                                       {"a\nb", ""}};
  for (const auto& [name, path] : names) {
    EXPECT_EQ(CvdFullText::ResolveFileValue("/db", name), path) << name;
  }
}

}  // namespace
}  // namespace cvd
