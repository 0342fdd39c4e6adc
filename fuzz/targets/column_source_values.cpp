// Column values from outside: texts parsed by SetColumnText and values of
// every source form stored by PutColumnValue into a record of one column
// of each type. A text may say anything and a native value hold any bytes;
// nothing may be written outside the column's bytes, and the record must
// read back without fault.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/session/services.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/testing/table/stub_relation.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace cvd;

// Stores one input-made value in one column of a record and looks for bytes changed elsewhere. The
// input's first three bytes choose the level, the column and the source form with its null flag;
// the rest is the value. The record lies between two guard areas, and everything is filled with
// one known byte before the write. After the scan the column is read back as wide text.
const std::vector<std::string> kValues = {"Rot", "Gruen"};

// A relation that is only its columns, laid out one after another.
class TColumnsOnly final : public test::TStubRelation {
 public:
  TColumnsOnly(TCvdServices& services, uint16_t level)
      : test::TStubRelation(services), level_(level) {
    // Below level 4 the columns carry no null flags; those given 0u below have none at any level.
    const uint32_t n = level >= 4 ? kcfNullIndicator | kcfNullable : 0;
    std::vector<std::unique_ptr<TCvdColumnDef>> defs;
    defs.push_back(std::make_unique<TCvdStringColumnDef>("c0", 1, n, ctChar));
    defs.push_back(std::make_unique<TCvdStringColumnDef>("c1", 300, n, ctString));
    defs.push_back(std::make_unique<TCvdColumnDef>("c2", n, ctSmallInt));
    defs.push_back(std::make_unique<TCvdNumberColumnDef>("c3", 2, n, ctFloat));
    defs.push_back(std::make_unique<TCvdColumnDef>("c4", n, ctByte));
    defs.push_back(std::make_unique<TCvdColumnDef>("c5", n, ctBoolean));
    defs.push_back(std::make_unique<TCvdColumnDef>("c6", n, ctDate));
    defs.push_back(std::make_unique<TCvdColumnDef>("c7", 0u, ctMemo));
    defs.push_back(std::make_unique<TCvdEnumColumnDef>("c8", &kValues, n, ctEnum));
    defs.push_back(std::make_unique<TCvdRecordIdColumnDef>("c9", "", n, ctAutoInc));
    defs.push_back(std::make_unique<TCvdAdlColumnDef>("c10", "t", 0u, ctLink));
    defs.push_back(std::make_unique<TCvdColumnDef>("c11", 0u, ctBlob));
    defs.push_back(std::make_unique<TCvdAdlColumnDef>("c12", "r", 0u, ctRelation));
    defs.push_back(std::make_unique<TCvdTimeColumnDef>("c13", 4, n, ctTime));
    defs.push_back(std::make_unique<TCvdColumnDef>("c14", 0u, ctFormPlaceholder14));
    defs.push_back(std::make_unique<TCvdColumnDef>("c15", 0u, ctFormPlaceholder15));
    defs.push_back(std::make_unique<TCvdColumnDef>("c16", n, ctLongInt));
    defs.push_back(std::make_unique<TCvdColumnDef>("c17", n, ctTimeStamp));
    defs.push_back(std::make_unique<TCvdStringColumnDef>("c18", 7, n, ctWideString));
    defs.push_back(std::make_unique<TCvdColumnDef>("c19", 0u, ctWideMemo));
    defs.push_back(std::make_unique<TCvdColumnDef>("c20", n, ctLargeInt));
    defs.push_back(std::make_unique<TCvdColumnDef>("c21", n, ctGuid));
    // Each offset is the sum of the sizes before it, so the columns touch and a write running over
    // one end lands in a neighbour or a guard.
    uint32_t offset = 0;
    for (auto& def : defs) {
      def->SetOffset(offset);
      offset += def->Size();
      Columns().Add(std::move(def));
    }
    size_ = static_cast<uint16_t>(offset);
    UpdateColumnInfo();
  }
  uint16_t GetLevel() override { return level_; }
  uint16_t GetRecordSize() override { return size_; }
  bool IsOpen() override { return true; }

 private:
  uint16_t level_;
  uint16_t size_ = 0;
};

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and kept for later inputs, while the relation is new for each one.
  static TCvdServices services(1);
  fuzz::TFuzzInput input(data, size);
  const auto level = static_cast<uint16_t>(1 + input.Byte() % 5);
  TColumnsOnly relation(services, level);
  // Columns count from 1: with the 22 columns above, a byte of 25 gives 1 + 25 % 22 = 4, the
  // column "c3".
  const int column = 1 + input.Byte() % relation.ColumnCount();
  const uint8_t mode = input.Byte();
  const bool isNull = (mode & 0x80) != 0;
  // The top bit is masked off first, so 0x8F means null with kind 7.
  const uint16_t kind = static_cast<uint16_t>((mode & 0x7F) % 8);  // 7: SetColumnText
  std::vector<uint8_t> value = input.Rest();
  const TCvdColumnDef& def = relation.GetColumnDef(column);
  // A native value is the column's bytes; texts end with a zero.
  if (kind == tvkNative || kind == tvkInteger || kind == tvkDouble || kind == tvkInt64) {
    // Short input is padded with zeros to the column's size and at least 8 bytes, while longer
    // input keeps its length.
    value.resize(std::max<size_t>({value.size(), def.Size(), 8}), 0);
  } else if (kind == tvkShortString) {
    // An empty input must gain a byte before value[0] can be read as the length.
    value.resize(std::max<size_t>(value.size(), 1), 0);
    // The length byte's claim is made true: the two bytes {5, 'a'} grow to six.
    value.resize(std::max<size_t>(value.size(), size_t{value[0]} + 1), 0);
  }
  // Two zeros, and a third if the size is odd, end the value for wide readers too: 3 bytes become
  // 6, whose last 16-bit unit is zero. With 5 bytes the halving below would drop the last one and
  // leave no ending unit.
  value.push_back(0);
  value.push_back(0);
  if (value.size() % 2 != 0) value.push_back(0);

  // The other columns start with the guard byte as well, so the scan covers them like the guards.
  std::vector<uint8_t> buffer(relation.GetRecordSize() + 2 * kGuard, kGuardByte);
  uint8_t* record = buffer.data() + kGuard;
  std::vector<char16_t> wide(value.size() / 2);
  std::memcpy(wide.data(), value.data(), wide.size() * 2);
  if (kind == 7) {
    relation.SetColumnText(record, column, isNull, reinterpret_cast<const char*>(value.data()));
  } else {
    // Wide text is read from the char16_t copy, which has the alignment that type needs; the byte
    // vector does not promise it.
    const void* source = kind == tvkPWideChar ? static_cast<const void*>(wide.data())
                                              : static_cast<const void*>(value.data());
    relation.PutColumnValue(record, column, kind, source, isNull);
  }
  for (size_t i = 0; i < buffer.size(); ++i) {
    // The offset is shifted by the front guard: a column at offset 10 with size 4 owns buffer
    // bytes 74 to 77.
    const bool inColumn = i >= kGuard + def.Offset() && i < kGuard + def.Offset() + def.Size();
    if (!inColumn && buffer[i] != kGuardByte) fuzz::Broken("a write outside the column");
  }
  std::u16string text;
  // The text is not compared with anything; the read only has to cope with whatever was stored,
  // null included.
  relation.GetValueWideText(record, column, text);
  return 0;
}
