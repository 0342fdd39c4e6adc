// Pending memo, blob and wide-memo values of the accessor: chunked writes
// and reads in chunks of several sizes against the whole value, the bound
// checks of every transfer request with guard bytes around the caller's
// buffer, one entry per column, and copies between accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

// Column numbers in the order the fixture adds the columns, starting at 1.
constexpr int kValuesNr = 1, kMemo = 2, kBlob = 3, kWide = 4;
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

// A caller's buffer with guard bytes on both sides.
class TGuarded {
 public:
  // The whole block starts out filled with the guard byte, and Span hands out only the middle. A
  // size of 0 gives an empty span that still has guards around it.
  explicit TGuarded(size_t size) : bytes_(size + 2 * kGuard, kGuardByte), size_(size) {}
  std::span<uint8_t> Span() { return {bytes_.data() + kGuard, size_}; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes_[i] != kGuardByte || bytes_[kGuard + size_ + i] != kGuardByte) return false;
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t size_;
};

class AccessorValuesTest : public ::testing::Test, protected TDoublesEnvironment {
 protected:
  AccessorValuesTest() {
    relation = std::make_unique<TMemoryRelation>(*services, 4, "Akten.dat");
    relation->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
    relation->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Notiz", 0u, ctMemo));
    relation->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Bild", 0u, ctBlob));
    relation->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Text", 0u, ctWideMemo));
    EXPECT_EQ(relation->Open(false), 0);
    relation->SetAccessMode(kamRights);
    session->Register(3, *relation);
    a = std::make_unique<TCvdAccessor>(*services, "A", 3);
  }
  // The accessor goes first because it works on the relation.
  ~AccessorValuesTest() override {
    a.reset();
    relation.reset();
  }

  // The bytes lie in 1 to 255, so no zero byte occurs inside a value. The seed makes each value
  // repeatable.
  static std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random() % 255 + 1);
    return s;
  }

  std::unique_ptr<TMemoryRelation> relation;
  std::unique_ptr<TCvdAccessor> a;
};

TEST_F(AccessorValuesTest, ChunkedWritesAndReadsEqualTheWholeValue) {
  // One new record serves all nine combinations. Each write to a column replaces that column's
  // earlier pending value, which is why only three entries remain at the end.
  ASSERT_EQ(a->NewRecord(), 0);
  for (const int column : {kMemo, kBlob, kWide}) {
    for (const int32_t chunk : {1, 7, 4096}) {
      SCOPED_TRACE(std::to_string(column) + " in chunks of " + std::to_string(chunk));
      // A blob carries its two type bytes first; a wide memo whole
      // characters.
      const std::string value = RandomBytes(column == kWide ? 10002 : 10001, 21 + chunk);
      const auto length = static_cast<int32_t>(value.size());
      ASSERT_EQ(a->BeginTransferWrite(column, length), 0);
      for (int32_t at = 0; at < length; at += chunk) {
        const int32_t n = std::min(chunk, length - at);
        ASSERT_EQ(a->WriteTransferChunk(
                      at, n, {reinterpret_cast<const uint8_t*>(value.data()) + at, size_t(n)}),
                  0);
      }
      // Ends the transfer but keeps what was written: the value now waits as a pending value of
      // its column.
      a->ResetTransfer();
      EXPECT_TRUE(a->HasPendingValue(column));

      uint16_t blobType = 0;
      // The limit -1 loads everything. For a blob the returned length leaves out the two type
      // bytes, 9999 for 10001 written, and the type is handed back separately.
      const int32_t loaded = a->LoadTransfer(column, -1, blobType);
      const int32_t typeBytes = column == kBlob ? 2 : 0;
      ASSERT_EQ(loaded, length - typeBytes);
      if (column == kBlob) {
        EXPECT_EQ(blobType, ThvMemory::ReadSmallInt(value.data(), 0));
      }
      std::string back;
      // Offsets count from the content, so a blob's type bytes lie at -2 and -1. Starting there
      // reads back all 10001 bytes; the other columns start at 0.
      for (int32_t at = -typeBytes; at < loaded; at += chunk) {
        TGuarded buffer(static_cast<size_t>(chunk));
        const int32_t got = a->ReadTransferChunk(at, chunk, buffer.Span());
        ASSERT_EQ(got, std::min(chunk, loaded - at));
        ASSERT_TRUE(buffer.GuardsIntact());
        back.append(reinterpret_cast<const char*>(buffer.Span().data()), size_t(got));
      }
      a->EndTransfer();
      EXPECT_TRUE(back == value);
      EXPECT_TRUE(a->HasPendingValue(column)) << "a written value stays after a read";
    }
  }
  std::string memo, blob;
  std::u16string wide;
  ASSERT_EQ(a->ReadMemo(kMemo, memo, -1), 0);
  ASSERT_EQ(a->ReadBlob(kBlob, blob, -1), 0);
  ASSERT_EQ(a->ReadWideMemo(kWide, wide, -1), 0);
  // Unlike LoadTransfer, ReadBlob includes the type bytes in its result. The wide memo counts
  // characters, so 10002 bytes are 5001.
  EXPECT_EQ(memo.size(), 10001u);
  EXPECT_EQ(blob.size(), 10001u);
  EXPECT_EQ(wide.size(), 5001u);
  EXPECT_EQ(a->PendingValues().size(), 3u) << "one entry per column";
}

TEST_F(AccessorValuesTest, TransferRequestsAreCheckedAgainstContentAndBuffer) {
  ASSERT_EQ(a->NewRecord(), 0);
  const std::string value = "0123456789";
  const auto* source = reinterpret_cast<const uint8_t*>(value.data());
  TGuarded none(0);
  // Without an open transfer both directions are refused, even with a valid offset. A column that
  // holds no memo or blob is refused with its own code, -168.
  EXPECT_EQ(a->ReadTransferChunk(0, 1, none.Span()), -100) << "no transfer under way";
  EXPECT_EQ(a->WriteTransferChunk(0, 1, {source, 1}), -100);
  EXPECT_EQ(a->BeginTransferWrite(kValuesNr, 4), -168);
  EXPECT_EQ(a->BeginTransferWrite(kMemo, -1), -100);

  // This one transfer of 10 bytes serves both tables below, since what has been written can be
  // read back without loading it first.
  ASSERT_EQ(a->BeginTransferWrite(kMemo, 10), 0);
  struct Write {
    const char* name;
    int32_t offset, count;
    size_t sourceSize;
    int16_t expected;
  };
  // Offset plus count may reach the declared length but not pass it: 5 + 6 is 11 and fails, 10 + 0
  // fits. The source must also hold as many bytes as the count claims.
  const Write writes[] = {
      {"whole", 0, 10, 10, 0},
      {"past the end", 5, 6, 10, -100},
      {"beyond the end", 11, 0, 10, -100},
      {"negative offset", -1, 2, 10, -100},
      {"negative count", 0, -1, 10, -100},
      {"count beyond the source", 0, 8, 4, -100},
      {"empty at the end", 10, 0, 10, 0},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(a->WriteTransferChunk(w.offset, w.count, {source, w.sourceSize}), w.expected);
  }
  struct Read {
    const char* name;
    int32_t offset, count;
    size_t bufferSize;
    int32_t expected;
    const char* text;
  };
  // Reads are more lenient than writes. Too large a count is cut to what is left or to the
  // caller's buffer, and an offset past the end yields 0 bytes. Only negative values are errors.
  const Read reads[] = {
      {"whole", 0, 10, 10, 10, "0123456789"},
      {"cut at the end", 7, 100, 100, 3, "789"},
      {"at the end", 10, 5, 5, 0, ""},
      {"far beyond", 1 << 30, 5, 5, 0, ""},
      {"cut to the caller's buffer", 2, 10, 4, 4, "2345"},
      {"negative offset", -1, 2, 2, -100, ""},
      {"negative count", 0, -5, 2, -100, ""},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.name);
    TGuarded buffer(r.bufferSize);
    EXPECT_EQ(a->ReadTransferChunk(r.offset, r.count, buffer.Span()), r.expected);
    EXPECT_TRUE(buffer.GuardsIntact());
    if (r.expected > 0) {
      EXPECT_EQ(
          std::string(reinterpret_cast<const char*>(buffer.Span().data()), size_t(r.expected)),
          r.text);
    }
  }
  std::string memo;
  a->ResetTransfer();
  ASSERT_EQ(a->ReadMemo(kMemo, memo, -1), 0);
  EXPECT_EQ(memo, value) << "refused writes changed nothing";

  // Column maps: at most 1000 pairs in a buffer of the full size.
  auto b = std::make_unique<TCvdAccessor>(*services, "B", 3);
  std::vector<uint8_t> map(TCvdAccessor::kColumnMapSize, 0);
  // First a count one above the limit in a full buffer, then a valid count in a buffer one byte
  // too short. Either fault alone is enough for a refusal.
  ThvMemory::WriteSmallInt(map.data(), 0, 1001);
  EXPECT_EQ(a->CopyColumns(*b, map, false), -100);
  ThvMemory::WriteSmallInt(map.data(), 0, 1);
  EXPECT_EQ(a->CopyColumns(*b, {map.data(), map.size() - 1}, false), -100);
}

TEST_F(AccessorValuesTest, PendingValuesLiveFromTheirSetToPostOrCancel) {
  ASSERT_EQ(a->NewRecord(), 0);
  ASSERT_EQ(a->SetMemo(kMemo, "erst"), 0);
  ASSERT_EQ(a->SetMemo(kMemo, ""), 0);
  EXPECT_TRUE(a->HasPendingValue(kMemo)) << "an empty memo is a value to write";
  EXPECT_EQ(a->PendingValues().size(), 1u);
  uint16_t type = 0;
  // Loading an empty value gives length 0 and leaves no transfer open, which the column number 0
  // shows.
  EXPECT_EQ(a->LoadTransfer(kMemo, -1, type), 0);
  EXPECT_EQ(a->TransferColumn(), 0);

  // A blob's type bytes come first and count in its size.
  ASSERT_EQ(a->SetBlob(kBlob, std::string("\x07\x01"
                                          "abc",
                                          5)),
            0);
  EXPECT_EQ(a->GetBlobSize(kBlob), 5);
  // The low byte comes first: 0x07 followed by 0x01 makes 0x0107.
  EXPECT_EQ(a->GetBlobType(kBlob), 0x0107);
  struct Case {
    int32_t max;
    std::string expected;
  };
  // The limit counts the type bytes too, so 1 returns just the first of them and 4 returns both
  // plus "ab". The literals are split because a hex escape would otherwise swallow the letters
  // "abc" as further digits.
  for (const Case& c : {Case{1, "\x07"},
                        Case{-1, std::string("\x07\x01"
                                             "abc",
                                             5)},
                        Case{4, std::string("\x07\x01"
                                            "ab",
                                            4)}}) {
    std::string s;
    ASSERT_EQ(a->ReadBlob(kBlob, s, c.max), 0);
    EXPECT_EQ(s, c.expected) << c.max;
  }
  ASSERT_EQ(a->SetWideMemo(kWide, u"Grüße"), 0);
  // Five characters of two bytes each. The size is in bytes, while the limit of 3 given to
  // ReadWideMemo below counts characters.
  EXPECT_EQ(a->GetBlobSize(kWide), 10);
  std::u16string wide;
  ASSERT_EQ(a->ReadWideMemo(kWide, wide, 3), 0);
  EXPECT_EQ(wide, u"Grü");

  // Cancel and Post both end the life of pending values: Cancel discards them, and after Post the
  // list must be empty as well.
  a->Cancel();
  EXPECT_TRUE(a->PendingValues().empty());
  ASSERT_EQ(a->NewRecord(), 0);
  ASSERT_EQ(a->SetAsString(kMemo, "x", false), 0);
  ASSERT_EQ(a->Post(), 0);
  EXPECT_TRUE(a->PendingValues().empty());

  // A stored empty memo leaves no entry behind.
  EXPECT_EQ(a->LoadTransfer(kMemo, -1, type), 0);
  EXPECT_EQ(a->FindPendingValue(kMemo), -1);
  EXPECT_EQ(a->LoadTransfer(kValuesNr, -1, type), -168);
}

TEST_F(AccessorValuesTest, CopyColumnsCopiesValuesAndContentsByTheMap) {
  auto source = std::make_unique<TCvdAccessor>(*services, "Quelle", 3);
  ASSERT_EQ(source->NewRecord(), 0);
  ASSERT_EQ(source->SetAsString(kValuesNr, "42", false), 0);
  ASSERT_EQ(source->SetAsString(kMemo, "Notiz", false), 0);
  ASSERT_EQ(source->SetWideMemo(kWide, u"breit"), 0);
  ASSERT_EQ(a->NewRecord(), 0);
  std::vector<uint8_t> map(TCvdAccessor::kColumnMapSize, 0);
  // Each pair is source column, then target column. The memo is written twice, first from the memo
  // and then from the wide memo, so "breit" remains. The last pair reads the source's memo, not
  // the target's overwritten one, and so gives "Notiz".
  const int pairs[][2] = {{kValuesNr, kValuesNr}, {kMemo, kMemo}, {kWide, kMemo}, {kMemo, kWide}};
  ThvMemory::WriteSmallInt(map.data(), 0, 4);
  // The map holds the count in its first two bytes, then 1000 source numbers from byte 2 and 1000
  // target numbers from byte 2002. Pair 2 thus has its source at byte 6 and its target at byte
  // 2006.
  for (size_t i = 0; i < 4; ++i) {
    ThvMemory::WriteSmallInt(map.data(), 2 + 2 * i, static_cast<uint16_t>(pairs[i][0]));
    ThvMemory::WriteSmallInt(map.data(), 2 + 2 * (1000 + i), static_cast<uint16_t>(pairs[i][1]));
  }
  ASSERT_EQ(a->CopyColumns(*source, map, false), 0);
  int32_t nr = 0;
  relation->GetIntegerValue(a->GetRecordBuffer(), kValuesNr, nr);
  EXPECT_EQ(nr, 42);
  std::string memo;
  std::u16string wide;
  ASSERT_EQ(a->ReadMemo(kMemo, memo, -1), 0);
  ASSERT_EQ(a->ReadWideMemo(kWide, wide, -1), 0);
  EXPECT_EQ(memo, "breit") << "the later pair wins";
  EXPECT_EQ(wide, u"Notiz");
}

}  // namespace
}  // namespace cvd::test
