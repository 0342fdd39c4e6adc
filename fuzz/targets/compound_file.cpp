// The compound file: a host image as another process or a damaged disk may
// have left it, opened through in-memory hosts; every directory listed, every
// file read to its end, then a file written, renamed and deleted so that the
// allocation and directory code runs over the damaged structures as well.
// With bit 1 of the first byte, a journal left beside the file (a 16-bit
// length, then its bytes) is rolled back first.
#include <string>
#include <vector>

#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/compound/compound_journal.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace cvd;

constexpr int kMaxEntries = 4096;  // listing budget per input
constexpr int32_t kChunk = 4096;

void ReadWhole(ThvCompoundFileIntf& fs, const std::string& name) {
  const int32_t handle = fs.OpenFile(name, fmOpenRead | fmShareDenyNone);
  if (handle < 0) return;
  const int64_t size = fs.GetFileSize(handle);
  std::vector<uint8_t> buffer(kChunk);
  // A size beyond the host's bytes must end in short reads, not endless ones.
  for (int64_t at = 0; at < size && at < (int64_t(1) << 26); at += kChunk) {
    if (fs.ReadFile(handle, buffer.data(), at, kChunk) <= 0) break;
  }
  fs.IsEndOfFile(handle, size);
  fs.CloseFile(handle);
}

void Walk(ThvCompoundFileIntf& fs, const std::string& directory, int depth, int& budget) {
  if (depth > 16) return;
  ThvFindFileRec rec;
  std::vector<std::string> files;
  std::vector<std::string> directories;
  if (fs.FindFirst(directory + "*", faAnyFile, rec)) {
    do {
      if (--budget < 0) break;
      if (rec.Name == "." || rec.Name == "..") continue;
      ((rec.Attr & faDirectory) != 0 ? directories : files).push_back(directory + rec.Name);
    } while (fs.FindNext(rec));
    fs.FindClose(rec);
  }
  for (const auto& name : files) ReadWhole(fs, name);
  for (const auto& name : directories) Walk(fs, name + "\\", depth + 1, budget);
}

void Change(ThvCompoundFileIntf& fs) {
  const int32_t handle = fs.CreateFile("\\fuzz.tmp");
  if (handle >= 0) {
    const std::vector<uint8_t> bytes(5000, 0x5A);
    fs.WriteFile(handle, bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    fs.SetFileSize(handle, 100);
    fs.CloseFile(handle);
  }
  fs.CreateDirectory("\\fuzzdir");
  fs.RenameFile("\\fuzz.tmp", "\\fuzzdir\\moved.tmp");
  fs.DeleteFile("\\fuzzdir\\moved.tmp");
  fs.RemoveDirectory("\\fuzzdir");
}

struct TFastTimings {
  TFastTimings() {
    TCompoundTimings timings;
    timings.LockRounds = 1;
    timings.RetryBaseMs = 0;
    timings.RetryJitterMs = 0;
    SetCompoundTimings(timings);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFastTimings fast;
  fuzz::TFuzzInput input(data, size);
  const uint8_t flags = input.Byte();
  const bool readOnly = (flags & 1) != 0;
  fuzz::TFuzzHosts hosts;
  if ((flags & 2) != 0) hosts.SetBytes(ThvCompoundJournal::NameFor("db.cvc"), input.Part());
  hosts.SetBytes("db.cvc", input.Rest());
  try {
    ThvCompoundFileIntf fs(hosts);
    fs.FileName = "db.cvc";
    fs.SharedOpen = false;
    fs.ReadOnly = readOnly;
    fs.Open();
    if (!fs.IsAttached()) return 0;
    int budget = kMaxEntries;
    Walk(fs, "\\", 0, budget);
    if (!readOnly) Change(fs);
    fs.Close();
  } catch (const std::runtime_error&) {
    // A damaged compound file is refused; that is the answer we want.
  }
  return 0;
}
