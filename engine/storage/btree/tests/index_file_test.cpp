// Index files: header bytes written by hand from the layout, counters and the
// distinct flag, locked operations, and enciphered node pages.
#include "engine/storage/btree/index_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "engine/storage/testing/btree_test_keys.h"
#include "engine/storage/testing/low_work_factors.h"
#include "engine/storage/testing/memory_file_system.h"
#include "engine/storage/testing/xor_cipher.h"

namespace cvd {
namespace {

// Checks index files end to end against an in-memory file system: headers byte by byte, key
// operations, damage reports and enciphered node pages. The fixture owns the file system, the page
// manager and one index, wired with a name, a file name and a key comparison. Tests set the fields
// first, then create the index, commit and inspect the raw bytes. To prove that something was
// stored, they close the index, call Make for a new object over the same file system and open it
// again.
struct IndexFixture {
  explicit IndexFixture(int16_t level, TCvdEncryption* cipher = nullptr) { Make(level, cipher); }

  // Replaces the index object but keeps fs and manager, so files written earlier stay readable.
  // The new storage is built before the old index is destroyed, which is why tests call Close
  // first. Fields, the unique setting and hooks such as OnError are not set here; they must be set
  // again or come from the header on Open.
  void Make(int16_t level, TCvdEncryption* cipher = nullptr) {
    index = std::make_unique<TCvdIndexFile>(std::make_unique<TCvdClientStorage>(manager, 1, fs),
                                            cipher);
    index->SetLevel(level);
    index->SetName("Kunde_Nr");
    index->SetFileName("kunde.i01");
    index->OnCompare = &test::CompareIndexKeys;
  }

  // One 4-byte LongInt field (type 16) on column 2.
  void SetOneField() {
    TCvdIndexFields fields{};
    index_fields::SetEntry(fields, 1, 2, 4, 16);
    ASSERT_EQ(index->SetFields(fields), 0);
  }

  // Builds an 8-byte key: the record number in native byte order, then the field value with its
  // highest byte first. On a little-endian machine Key(1, 100) gives 01 00 00 00 00 00 00 64 in
  // hex.
  std::vector<uint8_t> Key(int32_t record, uint32_t field) {
    std::vector<uint8_t> key(8);
    std::memcpy(key.data(), &record, 4);
    for (int i = 0; i < 4; ++i)
      key[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(field >> (24 - 8 * i));
    return key;
  }

  // Declared before index because the storage is handed fs and manager by reference. Members are
  // destroyed in reverse order, so the index goes first while both still exist.
  test::TMemoryFileSystem fs;
  TCvdPageManager manager;
  std::unique_ptr<TCvdIndexFile> index;
};

TEST(IndexFile, Level3HeaderBytes) {
  IndexFixture f(3);
  f.SetOneField();
  // Has to precede CreateIndex for the mark to reach the header; at level 3 it occupies the last
  // byte of field entry 10 instead of a flag of its own.
  f.index->SetUnique(true);
  ASSERT_EQ(f.index->CreateIndex(f.index->Tree().NodeSizeFor(f.index->KeySize())), 0);
  ASSERT_EQ(f.index->Commit(), 0);
  // The fixed part takes 14 bytes, the ten 5-byte field entries run from offset 14 to 63, and the
  // distinct flag follows at 64. The division rounds down: 4092 / 10 is 409, half of that is 204,
  // and the maximum is twice the minimum, 408.
  const std::vector<uint8_t> expected = {
      0x00, 0x10,  // node size 4096
      0x08, 0x00,  // key size: record number + 4 field bytes
      0x0A, 0x00,  // entry size: key + 2-byte page
      0x00, 0x00,  // height
      0x00, 0x00,  // node count
      0xCC, 0x00,  // minimum entries ((4096 - 4) / 10) / 2 = 204
      0x98, 0x01,  // maximum entries 408
      // owner area: field entry 1 {column 2, length 4, type 16}
      0x02, 0x00, 0x04, 0x00, 0x10,
      // entries 2..9 empty
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0xFF,  // entry 10: the unique mark
      0x01,                                                     // distinct flag
      0x00, 0x00, 0x00, 0x00,                                   // key count
      0x08, 0x00,                                               // key size
  };
  const auto& file = f.fs.Contents("kunde.i01");
  ASSERT_EQ(file.size(), 8192u);  // header page rounded to one tile
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(expected.size())),
            expected);
  // At level 3 the free head sits in the last two bytes of the 4096-byte header page, away from
  // the other counters; at level 4 it is at offset 24.
  EXPECT_EQ(file[4094], 0);  // free head
  EXPECT_EQ(file[4095], 0);

  // From here on the values must come from the file: the new object gets no fields and no unique
  // setting before Open.
  f.index->Close();
  f.Make(3);
  ASSERT_EQ(f.index->Open(), 0);
  EXPECT_TRUE(f.index->IsUnique());
  EXPECT_EQ(f.index->FieldCount(), 1);
  EXPECT_EQ(f.index->KeySize(), 8);
  EXPECT_EQ(f.index->FieldLength(1), 4);
  EXPECT_EQ(f.index->FieldType(1), 16);
  // Field numbers start at 1. Out-of-range numbers are answered with fixed values, 157 for the
  // type and -1 for the length, rather than with an error.
  EXPECT_EQ(f.index->FieldType(0), 157);
  EXPECT_EQ(f.index->FieldType(257), 157);
  EXPECT_EQ(f.index->FieldLength(257), -1);
}

TEST(IndexFile, Level4HeaderBytes) {
  IndexFixture f(4);
  f.SetOneField();
  ASSERT_EQ(f.index->CreateIndex(4096), 0);
  ASSERT_EQ(f.index->Commit(), 0);
  // The fixed part is 30 bytes long here, so the owner area starts at offset 30. Unlike level 3,
  // it stores a field count and just the entries in use, which puts the key size directly after
  // the single entry.
  const std::vector<uint8_t> expected = {
      0xAF, 0x37, 0xE5, 0x00,  // magic
      0x04, 0x00,              // table level
      0x00, 0x10, 0x00, 0x00,  // node size 4096
      0x08, 0x00,              // key size
      0x0C, 0x00,              // entry size: key + 4-byte page
      0x00, 0x00,              // height
      0x00, 0x00, 0x00, 0x00,  // node count
      0xAA, 0x00,              // minimum entries ((4096 - 6) / 12) / 2 = 170
      0x54, 0x01,              // maximum entries 340
      0x00, 0x00, 0x00, 0x00,  // free head
      0x00, 0x00,              // reserved
      // owner area
      0x00, 0x00, 0x00, 0x00,        // key count
      0x01,                          // distinct flag
      0x00,                          // expression flag
      0x00,                          // unique flag
      0x01, 0x00,                    // field count
      0x02, 0x00, 0x04, 0x00, 0x10,  // field entry
      0x08, 0x00,                    // key size
  };
  const auto& file = f.fs.Contents("kunde.i01");
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(expected.size())),
            expected);
}

TEST(IndexFile, Level4ExpressionHeader) {
  IndexFixture f(4);
  TCvdIndexFields fields{};
  // The entry gives the result's length 20 and type 1. The expression text follows in the same
  // array with one byte per character: its length at byte 10, the characters from byte 11.
  index_fields::SetEntry(fields, 1, index_fields::kExpressionColumn, 20, 1);
  fields[10] = 3;
  std::memcpy(&fields[11], "(a)", 3);
  ASSERT_EQ(f.index->SetFields(fields), 0);
  // The key size is 260 although the entry's length is 20, so it can't be worked out as 4 + 20 the
  // way plain fields would suggest.
  EXPECT_EQ(f.index->KeySize(), 260);
  ASSERT_EQ(f.index->CreateIndex(f.index->Tree().NodeSizeFor(260)), 0);
  ASSERT_EQ(f.index->Commit(), 0);
  const auto& file = f.fs.Contents("kunde.i01");
  // An expression entry differs from a plain one: type before length, no column number, then a
  // 2-byte character count and the text widened to two bytes per character. The three characters
  // therefore take six bytes.
  const std::vector<uint8_t> owner = {0,    0,   0,   0, 1,   1, 0,   1,
                                      0,             // counters, flags, one field
                                      0x01, 20,  0,  // type and length of the expression
                                      3,    0,   '(', 0, 'a', 0, ')', 0,  // UTF-16 text
                                      0x04, 0x01};                        // key size 260
  EXPECT_EQ(
      std::vector<uint8_t>(file.begin() + 30, file.begin() + 30 + static_cast<long>(owner.size())),
      owner);
  f.index->Close();
  f.Make(4);
  ASSERT_EQ(f.index->Open(), 0);
  EXPECT_TRUE(f.index->IsExpressionIndex());
  EXPECT_EQ(f.index->ExpressionText(), u"(a)");
  EXPECT_EQ(f.index->FieldLength(1), 20);
}

TEST(IndexFile, EmptyExpressionIsStoredAndReadBack) {
  IndexFixture f(4);
  TCvdIndexFields fields{};
  // No text length is written at byte 10, which keeps its zero from the initialisation. The index
  // must still be recognised as an expression index after reopening, with the same key size of
  // 260.
  index_fields::SetEntry(fields, 1, index_fields::kExpressionColumn, 20, 1);
  ASSERT_EQ(f.index->SetFields(fields), 0);
  ASSERT_EQ(f.index->CreateIndex(f.index->Tree().NodeSizeFor(260)), 0);
  ASSERT_EQ(f.index->Commit(), 0);
  f.index->Close();
  f.Make(4);
  ASSERT_EQ(f.index->Open(), 0);
  EXPECT_TRUE(f.index->IsExpressionIndex());
  EXPECT_EQ(f.index->ExpressionText(), u"");
  EXPECT_EQ(f.index->KeySize(), 260);
}

TEST(IndexFile, FieldListLimitsBelowLevel4) {
  IndexFixture f(3);
  TCvdIndexFields fields{};
  for (int i = 1; i <= 11; ++i) index_fields::SetEntry(fields, i, static_cast<uint16_t>(i), 2, 2);
  EXPECT_EQ(f.index->SetFields(fields), -61);
  // Zeroing entry 11 takes it out of the list, leaving ten fields, the most that level 3 accepts.
  index_fields::SetEntry(fields, 11, 0, 0, 0);
  ASSERT_EQ(f.index->SetFields(fields), 0);
  // Ten fields and the unique mark would share entry 10.
  f.index->SetUnique(true);
  // The conflict is reported by CreateIndex, not by SetUnique, so the setting can be taken back
  // and the creation tried again on the same object.
  EXPECT_EQ(f.index->CreateIndex(4096), -61);
  f.index->SetUnique(false);
  EXPECT_EQ(f.index->CreateIndex(4096), 0);
  // Ten fields of 2 bytes plus the 4-byte record number make 24.
  EXPECT_EQ(f.index->KeySize(), 24);
}

TEST(IndexFile, CountersDistinctFlagAndLocking) {
  IndexFixture f(4);
  f.SetOneField();
  std::vector<std::string> calls;
  int16_t refuse = 0;
  // Both hooks log into calls, upper case for lock and lower case for unlock. The lambda captures
  // refuse by reference, so the test can change the lock's answer later without replacing the
  // hook.
  f.index->OnLock = [&](bool write) {
    calls.push_back(write ? "W" : "R");
    return refuse;
  };
  f.index->OnUnlock = [&](bool write) {
    calls.push_back(write ? "w" : "r");
    return int16_t{0};
  };
  ASSERT_EQ(f.index->CreateIndex(4096), 0);
  std::vector<uint8_t> key(8);
  // Reads of an empty index answer 1 without taking the lock.
  EXPECT_EQ(f.index->FirstKey(key.data()), 1);
  EXPECT_EQ(f.index->FindKey(key.data()), 1);
  // The hooks were set before CreateIndex, so this also shows that creating the index calls
  // neither of them.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(f.index->InsertKey(f.Key(1, 100).data()), 0);
  EXPECT_EQ(f.index->ReadDistinctFlag(), 1);
  // The same record number and field value form an identical key, so the insert answers 1 and the
  // count stays at 1.
  EXPECT_EQ(f.index->InsertKey(f.Key(1, 100).data()), 1);
  EXPECT_EQ(f.index->ReadKeyCount(), 1);
  EXPECT_EQ(f.index->InsertKeyLocked(f.Key(2, 100).data()), 0);  // same field value
  // The two keys differ in record number but share the field value 100, and that alone clears the
  // distinct flag.
  EXPECT_EQ(f.index->ReadDistinctFlag(), 0);
  EXPECT_EQ(f.index->ReadKeyCount(), 2);
  // The three pairs belong to the three inserts. InsertKey passes false to the hooks, also when it
  // meets a duplicate, while InsertKeyLocked passes true. The reads of the flag and the count in
  // between add no calls.
  EXPECT_EQ((std::vector<std::string>{"R", "r", "R", "r", "W", "w"}), calls);
  EXPECT_EQ(f.index->ReadDistinctFlag(), 0);
  EXPECT_EQ(f.index->DeleteKey(f.Key(1, 100).data()), 0);
  EXPECT_EQ(f.index->DeleteKey(f.Key(1, 100).data()), 1);
  EXPECT_EQ(f.index->ReadKeyCount(), 1);
  ASSERT_EQ(f.index->FirstKey(key.data()), 0);
  EXPECT_EQ(key, f.Key(2, 100));
  refuse = -104;
  // The hook's code comes back unchanged and nothing is inserted, so the count below is still 1.
  EXPECT_EQ(f.index->InsertKey(f.Key(3, 7).data()), -104);
  EXPECT_EQ(f.index->ReadKeyCount(), 1);
  refuse = 0;
  // Clear also sets the distinct flag back to 1, although the duplicate field value had cleared
  // it, and reads answer 1 again as on a new index.
  f.index->Clear();
  EXPECT_EQ(f.index->ReadKeyCount(), 0);
  EXPECT_EQ(f.index->ReadDistinctFlag(), 1);
  EXPECT_EQ(f.index->LastKey(key.data()), 1);
}

TEST(IndexFile, TreeFailureReportsThroughOnError) {
  IndexFixture f(4);
  f.SetOneField();
  ASSERT_EQ(f.index->CreateIndex(4096), 0);
  // With 8-byte keys a node holds at most 340 entries, so 500 keys force a split and give the tree
  // a root with two leaves.
  for (uint32_t v = 0; v < 500; ++v)
    ASSERT_EQ(f.index->InsertKey(f.Key(static_cast<int32_t>(v), v).data()), 0);
  ASSERT_EQ(f.index->Commit(), 0);
  f.index->Close();
  // Damage the counts of both leaves (pages 2 and 3 under the root).
  for (size_t page : {2, 3}) {
    // Bytes 4 and 5 of a node page hold its entry count. Together they become 65535, far above the
    // maximum of 340. The index is closed at this point, so the change goes straight into the
    // stored file.
    f.fs.Contents("kunde.i01")[4096 * page + 4] = 0xFF;
    f.fs.Contents("kunde.i01")[4096 * page + 5] = 0xFF;
  }
  f.Make(4);
  std::vector<std::pair<int, std::string>> errors;
  // Set after Make, since the hook belongs to the index object that Make has just replaced.
  f.index->OnError = [&](int code, const std::string& text) { errors.emplace_back(code, text); };
  std::vector<uint8_t> key = f.Key(0, 0);
  EXPECT_EQ(f.index->FindKey(key.data()), -1);  // opened implicitly; damaged node
  EXPECT_EQ(f.index->InsertKey(f.Key(9999, 9999).data()), -1);
  ASSERT_EQ(errors.size(), 2u);
  // A failed search reports code 91 and a failed insert 90; the text passed along with the search
  // error is the index name. Both calls themselves return just -1.
  EXPECT_EQ(errors[0], std::make_pair(91, std::string("Kunde_Nr")));
  EXPECT_EQ(errors[1].first, 90);
  // A missing file: open fails with -2 and key operations with -1.
  f.index->Close();
  f.index->SetFileName("missing.i01");
  EXPECT_EQ(f.index->Open(), -2);
  EXPECT_TRUE(f.index->OpenFailed());
  EXPECT_EQ(f.index->FindKey(key.data()), -1);
}

using test::TXorCipher;

// Holds a factory instead of a cipher, so that each test run builds and owns its own instance.
struct CipherCase {
  const char* Name;
  std::function<std::unique_ptr<TCvdEncryption>()> Make;
};

class EncryptedIndex : public ::testing::TestWithParam<CipherCase> {};

TEST_P(EncryptedIndex, HoldsNoKeyBytesInClear) {
  // Declared before the fixture, which receives a plain pointer to the cipher; the index is thus
  // destroyed while the cipher still exists.
  auto owned = GetParam().Make();
  TCvdEncryption& cipher = *owned;
  IndexFixture f(4, &cipher);
  TCvdIndexFields fields{};
  index_fields::SetEntry(fields, 1, 3, 8, 1);
  ASSERT_EQ(f.index->SetFields(fields), 0);
  ASSERT_EQ(f.index->CreateIndex(4096), 0);
  std::vector<uint8_t> key(12);
  // The two letters vary with the record: record 27 gets "BB", from 27 % 26 = 1 and 27 / 26 = 1.
  // They repeat after 676 records, but the record number in front keeps the keys distinct, so all
  // 3000 inserts succeed.
  for (int32_t r = 0; r < 3000; ++r) {
    std::memcpy(key.data(), &r, 4);
    std::memcpy(key.data() + 4, "SECRET", 6);
    key[10] = static_cast<uint8_t>('A' + r % 26);
    key[11] = static_cast<uint8_t>('A' + (r / 26) % 26);
    ASSERT_EQ(f.index->InsertKey(key.data()), 0);
  }
  ASSERT_EQ(f.index->Commit(), 0);
  f.index->Close();
  const auto& file = f.fs.Contents("kunde.i01");
  const std::string secret = "SECRET";
  // Searches the whole file, header included; since every key contains this text, a single node
  // page written in clear would be found.
  EXPECT_EQ(std::search(file.begin(), file.end(), secret.begin(), secret.end()), file.end());
  EXPECT_EQ(file[0], 0xAF);  // the header page stays plain

  // A fresh cache reads it back through the cipher.
  TCvdPageManager fresh;
  TCvdIndexFile again(std::make_unique<TCvdClientStorage>(fresh, 1, f.fs), &cipher);
  again.SetLevel(4);
  again.SetFileName("kunde.i01");
  again.OnCompare = &test::CompareIndexKeys;
  ASSERT_EQ(again.Open(), 0);
  int32_t count = 0;
  int32_t errors = 0;
  again.Tree().CheckOrder(count, errors);
  EXPECT_EQ(count, 3000);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(again.ReadKeyCount(), 3000);
  // Without the cipher the nodes are garbage: damaged, never a crash.
  TCvdPageManager plain;
  // Gets its own page manager, so it has to read the enciphered bytes from the file and can't meet
  // pages already deciphered for the other two indexes.
  TCvdIndexFile without(std::make_unique<TCvdClientStorage>(plain, 1, f.fs));
  without.SetLevel(4);
  without.SetFileName("kunde.i01");
  without.OnCompare = &test::CompareIndexKeys;
  const int opened = without.Open();
  // What the garbage looks like depends on the cipher, so either outcome is accepted: Open refuses
  // the root, or the tree opens and the walk shows an error, wrong order or a wrong count.
  if (opened == 0) {
    without.Tree().CheckOrder(count, errors);
    EXPECT_TRUE(without.Tree().ErrorCode() != 0 || errors > 0 || count != 3000);
  } else {
    EXPECT_EQ(opened, -2);  // the root is damage already
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, EncryptedIndex,
    ::testing::Values(
        CipherCase{"TestCipher", [] { return std::make_unique<TXorCipher>(); }},
        CipherCase{"Rijndael",
                   [] { return test::MakeTableCipher<TCvdRijndaelEncryption>(u"Geheim"); }},
        CipherCase{"Fast", [] { return std::make_unique<TCvdFastEncryption>(0x12345678u); }}),
    [](const auto& info) { return std::string(info.param.Name); });

// Equal node pages must not give equal bytes on disk: each page's IV comes
// from its place in the file.
TEST(IndexFile, EqualNodePagesEncipherDifferently) {
  auto cipher = test::MakeTableCipher<TCvdRijndaelEncryption>(u"Geheim");
  const TCvdPageCipher pages{cipher.get(), 4096, 1};
  std::vector<uint8_t> plain(3 * 4096);
  // The remainder is taken before the multiplication, so the pattern restarts on each page: bytes
  // 1, 4097 and 8193 are all 7. The three pages are identical, which the comparison below relies
  // on.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i % 4096 * 7);
  std::vector<uint8_t> bytes = plain;
  ApplyPageCipher(pages, bytes.data(), 0, static_cast<int32_t>(bytes.size()), true);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 4096, plain.begin()));  // the header page
  // Compares the second page with the third. Their plain bytes are equal, so a difference can come
  // only from their positions.
  EXPECT_FALSE(std::equal(bytes.begin() + 4096, bytes.begin() + 8192, bytes.begin() + 8192));
  EXPECT_FALSE(std::equal(bytes.begin() + 4096, bytes.begin() + 8192, plain.begin() + 4096));
  // Deciphering needs the same start offset, 0, as enciphering, because each page's IV depends on
  // its place in the file.
  ApplyPageCipher(pages, bytes.data(), 0, static_cast<int32_t>(bytes.size()), false);
  EXPECT_EQ(bytes, plain);
}

TEST(IndexFile, KeyHelpers) {
  TCvdIndexFields a{};
  index_fields::SetEntry(a, 1, 5, 4, 16);
  index_fields::SetEntry(a, 2, 0x8007, 10, 1);
  // The 4-byte record number plus fields of 4 and 10 bytes make 18. With 0 as second argument the
  // ten bytes of the second field are not counted, which leaves 8.
  EXPECT_EQ(index_fields::KeySizeOf(a, 255), 18);
  EXPECT_EQ(index_fields::KeySizeOf(a, 0), 8);
  uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Zeroes the field bytes but keeps the first four, the record number.
  index_fields::ClearKey(key, 8);
  EXPECT_EQ(std::vector<uint8_t>(key, key + 8), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace cvd
