// Sequential write and read of a 256 MiB file inside a compound file, against
// the same file through the operating system's file system as the peer.
// Transfers are 64 KiB. Every timed write starts from an empty folder (the
// last run's files are removed untimed, on both sides) and includes the
// creation of its files: the compound file and the file inside it, or the
// plain file. The compound file's timings include committing (its data, its
// allocation table and header, with their flushes to disk); the synced peer
// writes and fdatasyncs once. BM_CompoundWriteNotCommitted times the creation
// and the writes alone: nothing in it is committed or durable when its clock
// stops (the commit on closing the last handle is untimed), so its peer is
// the plain write without sync. Throughput is on wall time; every run works
// in a private folder that is removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/compound/compound_journal.h"
#include "engine/foundation/files/os_file_system.h"
#include "platform/os/file.h"
#include "platform/os/path.h"

namespace {

constexpr int64_t kFileSize = int64_t(256) << 20;
constexpr int32_t kChunk = 64 << 10;

std::filesystem::path PrivateDirectory() {
  return std::filesystem::temp_directory_path() /
         ("cvd_compound_bench_" + std::to_string(getpid()));
}

// Removes the run's folder when the program ends.
struct TDirectoryCleanup {
  ~TDirectoryCleanup() {
    std::error_code ignored;
    std::filesystem::remove_all(PrivateDirectory(), ignored);
  }
} gCleanup;

// The side's own subfolder, emptied: the engine name.
std::string EmptyFolder(const char* side) {
  const std::filesystem::path dir = PrivateDirectory() / side;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return cvd::os::EngineName(dir.string());
}

std::vector<char> Chunk() {
  std::vector<char> v(kChunk);
  for (size_t i = 0; i < v.size(); ++i) v[i] = char(i * 131 + 7);
  return v;
}

void WriteWhole(cvd::ThvFileSystem& fs, int32_t h, const std::vector<char>& chunk) {
  for (int64_t pos = 0; pos < kFileSize; pos += kChunk) {
    if (fs.WriteFile(h, chunk.data(), pos, kChunk) != kChunk) throw std::runtime_error("write");
  }
}

void ReadWhole(cvd::ThvFileSystem& fs, int32_t h, std::vector<char>& chunk) {
  for (int64_t pos = 0; pos < kFileSize; pos += kChunk) {
    if (fs.ReadFile(h, chunk.data(), pos, kChunk) != kChunk) throw std::runtime_error("read");
  }
}

std::unique_ptr<cvd::ThvCompoundFileIntf> OpenCompound(const std::string& folder, bool create) {
  auto fs = std::make_unique<cvd::ThvCompoundFileIntf>();
  fs->FileName = folder + "\\bench.cvc";
  if (create) fs->CreateCompoundFile();
  fs->Open();
  return fs;
}

void BM_CompoundWrite(benchmark::State& state) {
  std::vector<char> chunk = Chunk();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = EmptyFolder("compound");
    state.ResumeTiming();
    auto fs = OpenCompound(folder, true);
    int32_t h = fs->CreateFile("big.dat");
    WriteWhole(*fs, h, chunk);
    fs->CloseFile(h);
    fs->Close();  // commits
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Creation and writes, the clock stopped before the commit: not durable.
void BM_CompoundWriteNotCommitted(benchmark::State& state) {
  std::vector<char> chunk = Chunk();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = EmptyFolder("compound");
    state.ResumeTiming();
    auto fs = OpenCompound(folder, true);
    int32_t h = fs->CreateFile("big.dat");
    WriteWhole(*fs, h, chunk);
    state.PauseTiming();
    fs->CloseFile(h);  // the last handle: commits
    fs->Close();
    state.ResumeTiming();
  }
  state.SetLabel("not committed, not durable");
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Sync: the peer of the committed compound write, the same bytes written,
// then one fdatasync; without, the peer of the write that is not committed.
void OsWrite(benchmark::State& state, bool sync) {
  std::vector<char> chunk = Chunk();
  for (auto _ : state) {
    state.PauseTiming();
    cvd::ThvOSFileSystem fs;
    fs.SetRootDirectory(EmptyFolder("os"));
    state.ResumeTiming();
    int32_t h = fs.CreateFile("big.dat");
    WriteWhole(fs, h, chunk);
    if (sync && !fs.Sync(h)) throw std::runtime_error("sync");
    fs.CloseFile(h);
  }
  if (!sync) state.SetLabel("not durable");
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
void BM_OsWrite(benchmark::State& state) { OsWrite(state, false); }
void BM_OsWriteSynced(benchmark::State& state) { OsWrite(state, true); }

void BM_CompoundRead(benchmark::State& state) {
  std::vector<char> chunk = Chunk();
  const std::string folder = EmptyFolder("compound");
  {
    auto fs = OpenCompound(folder, true);
    int32_t h = fs->CreateFile("big.dat");
    WriteWhole(*fs, h, chunk);
  }
  auto fs = OpenCompound(folder, false);
  for (auto _ : state) {
    int32_t h = fs->OpenFile("big.dat", cvd::fmOpenRead | cvd::fmShareDenyNone);
    ReadWhole(*fs, h, chunk);
    fs->CloseFile(h);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_OsRead(benchmark::State& state) {
  std::vector<char> chunk = Chunk();
  cvd::ThvOSFileSystem fs;
  fs.SetRootDirectory(EmptyFolder("os"));
  int32_t w = fs.CreateFile("big.dat");
  WriteWhole(fs, w, chunk);
  fs.CloseFile(w);
  for (auto _ : state) {
    int32_t h = fs.OpenFile("big.dat", cvd::fmOpenRead | cvd::fmShareDenyNone);
    ReadWhole(fs, h, chunk);
    fs.CloseFile(h);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// The commit benchmarks commit every 4 MiB: with the rollback journal, with
// the journal switched off (commits as before it, not crash-safe), and the
// peer: raw OS writes with an fdatasync at the same points.
constexpr int64_t kCommitEvery = int64_t(4) << 20;

void CompoundWriteCommitting(benchmark::State& state, bool journal) {
  cvd::SetCompoundJournalEnabled(journal);
  std::vector<char> chunk = Chunk();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = EmptyFolder("compound");
    state.ResumeTiming();
    auto fs = OpenCompound(folder, true);
    int32_t h = fs->CreateFile("big.dat");
    for (int64_t pos = 0; pos < kFileSize; pos += kChunk) {
      if (fs->WriteFile(h, chunk.data(), pos, kChunk) != kChunk) throw std::runtime_error("write");
      if ((pos + kChunk) % kCommitEvery == 0) fs->Impl()->CommitAll();
    }
    fs->CloseFile(h);
    fs->Close();
  }
  cvd::SetCompoundJournalEnabled(true);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_CompoundCommitsWithJournal(benchmark::State& state) {
  CompoundWriteCommitting(state, true);
}
void BM_CompoundCommitsWithoutJournal(benchmark::State& state) {
  CompoundWriteCommitting(state, false);
}

void BM_OsWriteSyncedEvery4MiB(benchmark::State& state) {
  std::vector<char> chunk = Chunk();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = cvd::os::NativePath(EmptyFolder("os") + "\\raw.dat");
    state.ResumeTiming();
    cvd::os::THandle h =
        cvd::os::FileCreate(path, cvd::os::kDenyAll, cvd::os::TCreateDisposition::CreateAlways);
    for (int64_t pos = 0; pos < kFileSize; pos += kChunk) {
      if (cvd::os::FileWrite(h, chunk.data(), pos, kChunk) != kChunk) {
        throw std::runtime_error("write");
      }
      if ((pos + kChunk) % kCommitEvery == 0) cvd::os::FileSync(h);
    }
    cvd::os::FileClose(h);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(BM_CompoundWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CompoundWriteNotCommitted)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OsWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OsWriteSynced)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CompoundRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OsRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CompoundCommitsWithJournal)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_CompoundCommitsWithoutJournal)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_OsWriteSyncedEvery4MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
