// A cursor's requests from outside: record images of any bytes, transfers
// with any column, length, count and buffer size, and moves, inserts and
// edits in any order. A record image never changes the memo, blob or
// wide-memo block numbers the record holds (only -1 comes through, as 0),
// and no request reads or writes past a buffer.
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/relation_doubles.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/targets/chain_relation.h"

using namespace cvd;
using namespace cvd::fuzz;

namespace {

// Columns 2 to 4 are the ones whose block numbers the record image step compares. That step writes
// the same range out in its loops, so the two must change together.
bool IsBlobColumn(int column) { return column >= 2 && column <= 4; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TChainRelationSession chain;
    TCvdServices& services = chain.services;
    test::TMemoryRelation& relation = chain.relation;
    {
      // The cursor has a block of its own inside the chain's, so it is destroyed before the
      // services and the relation it works on.
      TCvdCursor cursor(1, "Fuzz", 1, services);
      cursor.Open();
      const auto recordSize = static_cast<size_t>(cursor.GetRecordSize());
      TFuzzInput in(data, size);
      for (int step = 0; step < 64 && in.Remaining() > 0; ++step) {
        const uint8_t op = in.Byte() % 9;
        const int column = in.Byte() % 6;  // 0 and 5: outside the list
        // The step through int16_t keeps the sign: a word of 0xFFFF becomes -1, not 65535, so
        // negative lengths, positions and record numbers are tried too.
        const auto value = static_cast<int32_t>(static_cast<int16_t>(in.Word()));
        const size_t bufferSize = in.Word() % 4096;
        try {
          switch (op) {
            case 0: {
              std::vector<uint8_t> image = in.Take(recordSize);
              // Input that runs short is filled up with zero bytes, because the block numbers
              // below are read from a whole record.
              image.resize(recordSize);
              // Five slots let the column number serve as the index; slots 0 and 1 stay unused.
              std::vector<int32_t> before(5, 0), given(5, 0), after(5, 0);
              std::vector<uint8_t> current(recordSize);
              cursor.Accessor().CopyRecordTo(current);
              for (int c = 2; c <= 4; ++c) {
                relation.GetBlockNo(current.data(), c, before[size_t(c)]);
                relation.GetBlockNo(image.data(), c, given[size_t(c)]);
              }
              cursor.PutRecordImage(image);
              cursor.Accessor().CopyRecordTo(current);
              for (int c = 2; c <= 4; ++c) {
                relation.GetBlockNo(current.data(), c, after[size_t(c)]);
                // With 7 in the record and 12 in the image, 7 must remain; with -1 in the image
                // the result must be 0, whatever the record held.
                Check(after[size_t(c)] == (given[size_t(c)] == -1 ? 0 : before[size_t(c)]),
                      "a record image moved a block number");
              }
              break;
            }
            case 1: {
              // The heap block is exactly one record long, so a sanitizer build reports a write
              // even one byte beyond it.
              auto dest = std::make_unique<uint8_t[]>(recordSize);
              cursor.GetRecordImage({dest.get(), recordSize});
              break;
            }
            case 2: cursor.BeginTransferWrite(column, value); break;
            case 3: {
              std::vector<uint8_t> source = in.Take(bufferSize);
              // The value is drawn independently of the source, so it may be negative or larger
              // than the source is long.
              cursor.WriteTransferChunk(value, static_cast<int32_t>(source.size()), source);
              break;
            }
            case 4: {
              uint16_t type = 0;
              cursor.LoadTransfer(column, -1, type);
              auto dest = std::make_unique<uint8_t[]>(bufferSize + 1);
              const int32_t got = cursor.ReadTransfer({dest.get(), bufferSize}, value);
              // Only the upper bound is tested; a negative result passes.
              Check(got <= static_cast<int32_t>(bufferSize), "read past the caller's buffer");
              break;
            }
            case 5: {
              std::vector<uint8_t> source = in.Take(bufferSize);
              // The bytes are taken before the column is tested, so a skipped write uses up as
              // much input as one that is carried out.
              if (IsBlobColumn(column)) cursor.WriteBlob(column, source);
              break;
            }
            // The remainder keeps the sign of the value, so the range is -7 to 7: -9 gives -1.
            case 6: cursor.GotoRecord(value % 8); break;
            case 7:
              if (value & 1)
                cursor.NewRecord();
              else
                cursor.Edit();
              break;
            default:
              if (value & 1)
                cursor.PostInsert();
              else
                cursor.PostEdit();
          }
        } catch (const ECvdEngine&) {
          // A column outside the list is refused by raising; nothing else.
        }
      }
      // The steps may end with an edit or insert still open. This call stands outside the try
      // block, so an exception from it ends the run as a finding.
      cursor.CancelAll();
    }
  }
  return 0;
}
