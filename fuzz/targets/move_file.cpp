// The record-move file: moves that other sessions published (whole records
// or a torn last one) read by a session that had the table open before.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/targets/lock_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  fuzz::TFuzzInput input(data, size);
  const bool alternative = (input.Byte() & 1) != 0;
  const std::string name = alternative ? "t.rmv" : "t.mov";
  fuzz::TStorageBench bench;
  // What was there before the session opened, then what came after.
  bench.Put(name, input.Part());
  const std::vector<uint8_t> published = input.Rest();
  try {
    auto session = fuzz::LockSession(bench, 0x1313);
    session->Open("t.dat", alternative);
    auto& bytes = bench.Files.Contents(name);
    const auto before = static_cast<int64_t>(bytes.size());
    bytes.insert(bytes.end(), published.begin(), published.end());
    int32_t source = 0;
    int32_t target = 0;
    int64_t moves = 0;
    while (session->ReadChange(source, target)) {
      fuzz::Check(++moves <= static_cast<int64_t>(published.size()) / kMoveRecordSize + 1 +
                                 before / kMoveRecordSize,
                  "more moves read than the file holds");
    }
    session->AppendChange(source, target);
    session->ReadChange(source, target);
    session->Close();
  } catch (const std::runtime_error&) {
    // Failed transfers answer with the engine's error.
  }
  return 0;
}
