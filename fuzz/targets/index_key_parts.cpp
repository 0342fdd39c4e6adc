// Key parts as an index file holds them: two parts of one type and length
// compared and tested for equality. Stored counts inside the parts may claim
// anything; the comparison must stay inside each part (the parts sit in
// buffers of exactly their length) and agree with itself when swapped.
//
// The same bytes then make two whole keys of an index over (X, Y) or
// (-X, Y), X a column of that type and Y a LongInt: the prepared order of
// the index (its straight-line first part, its build prefix) must stay
// inside the keys and give the part-by-part order.
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/testing/table/relation_doubles.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace cvd;

bool ColumnType(uint16_t type, int16_t level) {
  switch (type) {
    case ctWideString:
    case ctLargeInt:
    case ctGuid:
    case ctTimeStamp: return level >= 4;
    case ctMemo:
    case ctBlob:
    case ctRelation:
    case ctWideMemo:
    case ctFormPlaceholder14:
    case ctFormPlaceholder15: return false;
    default: return type <= ctGuid;
  }
}

// One relation per level, type and null rule, made on first use.
test::TMemoryRelation& RelationFor(test::TDoublesEnvironment& env, int16_t level, uint16_t type,
                                   bool nullable) {
  static std::map<std::tuple<int16_t, uint16_t, bool>, std::unique_ptr<test::TMemoryRelation>>
      relations;
  auto& r = relations[{level, type, nullable}];
  if (!r) {
    r = std::make_unique<test::TMemoryRelation>(*env.services, static_cast<uint16_t>(level),
                                                "Keys.dat");
    const uint32_t flags = nullable ? (kcfNullIndicator | kcfNullable) : 0u;
    if (type == ctString || type == ctWideString) {
      r->AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("X", 6, flags, type));
    } else {
      r->AddColumnPrototype(std::make_unique<TCvdColumnDef>("X", flags, type));
    }
    r->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Y", flags, ctLongInt));
    r->Open(false);
  }
  return *r;
}

void CheckWholeKeys(int16_t level, uint16_t type, bool nullable, bool descending,
                    const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  static test::TDoublesEnvironment env;
  if (!ColumnType(type, level)) return;
  test::TMemoryRelation& r = RelationFor(env, level, type, nullable);
  if (!r.IsOpen()) return;
  TCvdIndexFields fields;
  if (r.CompileIndexFieldsText(descending ? "-X, Y" : "X, Y", fields) != 0) return;
  const TCvdKeyComparer comparer(r, fields);
  const auto size = static_cast<size_t>(comparer.KeySize());
  // Exactly sized, so the sanitizer sees a read past either key.
  auto x = std::make_unique<uint8_t[]>(size);
  auto y = std::make_unique<uint8_t[]>(size);
  for (size_t i = 0; i < size; ++i) {
    x[i] = i < a.size() ? a[i] : 0;
    y[i] = i < b.size() ? b[i] : 0;
  }
  int32_t offset = 4;
  bool expected = ThvMemory::ReadInteger(x.get(), 0) < ThvMemory::ReadInteger(y.get(), 0);
  bool expectedUnique = false;
  for (int i = 1; i <= 2; ++i) {
    const TCvdColumnDef& def = r.GetColumnDef(i);
    const int32_t length = index_fields::Length(fields, i);
    int c = CompareFieldValues(*env.services, level, x.get() + offset, y.get() + offset,
                               def.HasNullIndicator(), def.Size(), length,
                               index_fields::TypeCode(fields, i));
    if (i == 1 && descending) c = -c;
    if (c != 0) {
      expected = c < 0;
      expectedUnique = true;
      break;
    }
    offset += length;
  }
  bool unique = true;
  if (comparer.Less(x.get(), y.get(), unique) != expected || unique != expectedUnique) {
    fuzz::Broken("prepared order differs from the part-by-part order");
  }
  if (comparer.HasOrderPrefix()) {
    const uint64_t px = comparer.OrderPrefix(x.get());
    const uint64_t py = comparer.OrderPrefix(y.get());
    if (px != py && (px < py) != expected) fuzz::Broken("build prefix differs from the order");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  static TCvdServices services(1);
  fuzz::TFuzzInput input(data, size);
  const auto level = static_cast<int16_t>(1 + input.Byte() % 5);
  const uint16_t type = static_cast<uint16_t>(input.Byte() % 26);
  const bool nullByte = (input.Byte() & 1) != 0;
  const int32_t columnSize = input.Word() % 2048;
  const std::vector<uint8_t> a = input.Part();
  const std::vector<uint8_t> b = input.Part();
  const int32_t length = static_cast<int32_t>(std::min(a.size(), b.size()));
  if (length == 0) return 0;
  auto pa = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
  auto pb = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
  std::copy(a.begin(), a.begin() + length, pa.get());
  std::copy(b.begin(), b.begin() + length, pb.get());
  const int ab =
      CompareFieldValues(services, level, pa.get(), pb.get(), nullByte, columnSize, length, type);
  const int ba =
      CompareFieldValues(services, level, pb.get(), pa.get(), nullByte, columnSize, length, type);
  if (ab != -ba && !(type == ctFloat)) fuzz::Broken("comparison not antisymmetric");
  FieldValuesEqual(services, level, pa.get(), pb.get(), nullByte, type, length);
  CheckWholeKeys(level, type, nullByte, (input.Byte() & 1) != 0, a, b);
  return 0;
}
