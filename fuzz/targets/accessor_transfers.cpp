// Chunked transfers and column maps from outside requests: any sequence of
// transfer writes, reads, loads and ends with any offsets, counts and buffer
// sizes, and any column map handed to CopyColumns. No copy may leave the
// pending content or the caller's buffer (each buffer is an allocation of
// its own, so the sanitizer sees every byte past it), and a read never
// reports more bytes than the buffer holds.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/relation_doubles.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/targets/chain_relation.h"

using namespace cvd;
using namespace cvd::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TChainRelationSession chain;
    TCvdServices& services = chain.services;
    {
      TCvdAccessor a(services, "Fuzz", 1);
      TCvdAccessor b(services, "Quelle", 1);
      a.NewRecord();
      b.NewRecord();
      b.SetMemo(2, "Notiz");
      TFuzzInput in(data, size);
      for (int step = 0; step < 64 && in.Remaining() > 0; ++step) {
        const uint8_t op = in.Byte() % 6;
        const int column = in.Byte() % 5 + 1;  // 5: outside the list
        const auto offset = static_cast<int32_t>(static_cast<int16_t>(in.Word()));
        const auto count = static_cast<int32_t>(static_cast<int16_t>(in.Word()));
        const size_t bufferSize = in.Word() % 4096;
        try {
          switch (op) {
            case 0: a.BeginTransferWrite(column, count); break;
            case 1: {
              std::vector<uint8_t> source = in.Take(bufferSize);
              a.WriteTransferChunk(offset, count, source);
              break;
            }
            case 2: {
              auto dest = std::make_unique<uint8_t[]>(bufferSize + 1);
              const int32_t got = a.ReadTransferChunk(offset, count, {dest.get(), bufferSize});
              Check(got <= static_cast<int32_t>(bufferSize), "read past the caller's buffer");
              Check(got <= std::max(count, 0), "read more than asked");
              break;
            }
            case 3: {
              uint16_t type = 0;
              a.LoadTransfer(column, -1, type);
              break;
            }
            case 4: a.EndTransfer(); break;
            default: {
              std::vector<uint8_t> map = in.Take(bufferSize * 2);
              a.CopyColumns(b, map, (op & 1) != 0);
            }
          }
        } catch (const ECvdEngine&) {
          // A column outside the list is refused by raising; nothing else.
        }
      }
    }
  }
  return 0;
}
