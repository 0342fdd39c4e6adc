// The record codec: a record buffer laid out by column definitions from a
// stream, every column read as an engine value, written back into a copy and
// read again; the second reading must equal the first.
#include <memory>
#include <vector>

#include "engine/foundation/base/memory_stream.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/field_variant.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace cvd;

constexpr int kMaxColumns = 64;

bool SameValue(uint16_t type, const TCvdVariant& a, const TCvdVariant& b) {
  // A Char column stores the empty text as NULL.
  if (type == ctChar && a.ValueType() == mtString && a.Text().empty()) {
    return b.ValueType() == mtNull || (b.ValueType() == mtString && b.Text().empty());
  }
  if (a.ValueType() != b.ValueType()) return false;
  if (a.ValueType() == mtString) return a.Text() == b.Text();
  // Floats may not survive a 6-byte real; compare their bits only at the
  // levels that store doubles (the caller skips the others).
  return a.Data() == b.Data() && a.Extra() == b.Extra();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const auto level = static_cast<int16_t>(1 + input.Byte() % 5);
  const std::vector<uint8_t> stream = input.Part();
  ThvMemoryStream defsStream;
  if (!stream.empty()) defsStream.Write(stream.data(), static_cast<int32_t>(stream.size()));
  defsStream.SetPosition(0);
  TCvdColumnDefs defs;
  uint32_t offset = 0;
  try {
    while (defsStream.Position() < defsStream.GetSize() && defs.Count() < kMaxColumns) {
      auto def = TCvdColumnDef::CreateFromStream(defsStream);
      def->SetOffset(offset);
      offset += def->Size();
      defs.Add(std::move(def));
    }
  } catch (const std::runtime_error&) {
    // The stream ended early or named no column type.
  }
  std::vector<uint8_t> record = input.Rest();
  record.resize(offset + 1u);
  for (int i = 0; i < defs.Count(); ++i) {
    const TCvdColumnDef& def = defs.Items(i);
    TCvdVariant value;
    CvdRelation::GetFieldVariant(record.data(), def.Type(), def.Offset(), value, def.Size(),
                                 def.HasNullIndicator(), level);
    CvdRelation::ValueFitsColumn(def, value);
    std::vector<uint8_t> copy(record);
    if (CvdRelation::PutFieldVariant(copy.data(), def.Type(), def.Offset(), def.Size(), value,
                                     level, def.HasNullIndicator()) != 0) {
      continue;
    }
    TCvdVariant again;
    CvdRelation::GetFieldVariant(copy.data(), def.Type(), def.Offset(), again, def.Size(),
                                 def.HasNullIndicator(), level);
    if (value.ValueType() != mtFloat || level >= 2) {
      fuzz::Check(SameValue(def.Type(), value, again), "a column value changes when written back");
    }
  }
  return 0;
}
