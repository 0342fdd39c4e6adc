// The table lock file as other sessions (live, dead or broken) left it:
// header and slots read at Open, levels and record locks taken over them,
// dead slots cleared, the lock information built, and the session closed.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/targets/lock_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.Byte();
  const bool alternative = (options & 1) != 0;
  fuzz::TStorageBench bench;
  bench.Put(alternative ? "t.rnt" : "t.net", input.Rest());
  try {
    auto session = fuzz::LockSession(bench, 0x1313);
    session->Open("t.dat", alternative);
    session->HasChanged();
    if (session->Acquire((options & 2) != 0 ? 2 : 1, true)) {
      session->LockRecord(static_cast<int32_t>(options >> 2) + 1);
      session->UnlockRecord();
      session->ChangeLevel(session->CurrentLevel(), 0);
    }
    std::vector<uint8_t> info;
    session->GetLockInfo(info);
    session->RemoveDeadSlots();
    session->IsConsistent();
    session->Close();
  } catch (const std::runtime_error&) {
    // Another format, inconsistent slots or a busy mutex: the engine's error.
  }
  return 0;
}
