// The remote session against a raw loopback ping-pong of the same message
// sizes over the same transport (a Unix stream socket with the u32 length
// framing), in the same run:
//   GetRecordNo              one 6-byte request, one 8-byte reply
//   scan of 10^5 records     MoveBy + GetRecordBuffer per record; and
//                            ReadRecords in batches of 10, 100 and 1000,
//                            beside the same scan of a table of this
//                            process's own local session (the local API)
//   10 MiB ReadBlob/WriteBlob   4 KB read pieces, 32 KB write pieces
// The server is a cvd-server child on a socket of a temporary directory.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/remote/channel.h"
#include "engine/session/remote/protocol.h"
#include "engine/session/remote/remote_session.h"
#include "engine/session/remote/testing/definition_bytes.h"
#include "engine/session/remote/testing/server_process.h"
#include "engine/session/testing/session_engine.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"

namespace {

using namespace cvd;

constexpr int kScanRecords = 100000;
constexpr size_t kContentSize = 10u << 20;

// ---- the remote side -------------------------------------------------------------

struct TWorld {
  // Declared before Server, so it is destroyed after it: the server's directory outlives the
  // server.
  testing_support::TTempDirectory Dir;
  remote::testing::TCvdServerProcess Server;
  TCvdRuntimeLanguageFactory Language;
  std::unique_ptr<testing::TSessionTestEngine> Engine;
  TCvdRemoteSessionFactory Factory;
  int16_t Session = 0;
  int16_t Cursor = 0;     // on the scan table
  int16_t Contents = 0;   // on the table with the blob
  int32_t RecordSize = 0;
  // Set once the server, both remote tables and their records are in place. The remote benchmarks
  // check it and skip themselves otherwise.
  bool Ready = false;
  // The same content table in a local session of this process: what the
  // engine itself spends, without the server and the wire.
  testing_support::TTempDirectory LocalDir;
  // The local handles stay 0 or turn negative when their setup fails; the local benchmarks test
  // for a value above 0.
  int16_t LocalSession = 0;
  int16_t LocalContents = 0;
  int16_t LocalScan = 0;

  // Builds both sides. A failure on the remote side returns early with Ready still false, and the
  // local side is then not built either. A local failure comes after Ready is set and disables
  // only the local benchmarks.
  TWorld() {
    std::string error;
    if (!Server.Start(Dir.Native(), "/tmp", "", error)) {
      std::fprintf(stderr, "server: %s\n", error.c_str());
      return;
    }
    Engine = std::make_unique<testing::TSessionTestEngine>(Language);
    Factory = remote::MakeRemoteSessionFactory({Server.SocketPath(), 60000});
    // The factory has to be among the engine's parts before Initialize receives them, as the
    // session opened next is a remote one.
    Engine->Parts().Add(Factory);
    CvdEng::Initialize(Engine->Parts());
    const std::string place = Dir.EngineName();
    // The "@localhost" suffix asks for a remote session; the local session below is opened with a
    // bare directory name.
    Session = CvdEng::OpenSession((place + "@localhost").c_str());
    if (Session <= 0 || CvdEng::CreateDatabase(Session, 0, place.c_str(), 1, 1, u"") != 0 ||
        CvdEng::OpenDatabase(Session, place.c_str(), u"", u"", 0, 0) != 0)
      return;
    Cursor = MakeTable("Scan", ctLongInt);
    Contents = MakeTable("Inhalt", ctBlob);
    if (Cursor <= 0 || Contents <= 0) return;
    // The records are posted without setting any field, since the scans depend only on their
    // number and size. This runs through the server, once, outside any timed loop that checks
    // Ready first.
    for (int i = 0; i < kScanRecords; ++i)
      if (CvdEng::NewRecord(Cursor) != 0 || CvdEng::PostNewRecord(Cursor) != 0) return;
    if (CvdEng::NewRecord(Contents) != 0 || CvdEng::PostNewRecord(Contents) != 0) return;
    // Leaves the cursor on a record, which BM_RemoteGetRecordNo then asks about without moving it.
    CvdEng::FirstRecord(Cursor);
    // The scan benchmarks size their buffers by this, and BM_RawScan its replies, so a size of 0
    // or less leaves Ready false.
    RecordSize = CvdEng::GetRecordSize(Cursor);
    Ready = RecordSize > 0;
    const std::string local = LocalDir.EngineName();
    LocalSession = CvdEng::OpenSession(local.c_str());
    if (LocalSession > 0 && CvdEng::CreateDatabase(LocalSession, 0, local.c_str(), 1, 1, u"") == 0 &&
        CvdEng::OpenDatabase(LocalSession, local.c_str(), u"", u"", 0, 0) == 0) {
      LocalContents = MakeTable("Inhalt", ctBlob, LocalSession);
      LocalScan = MakeTable("Scan", ctLongInt, LocalSession);
      // Filled without a sync per record: only the scan is measured.
      SetTableDurability(TCvdDurability::Off);
      // LocalScan is part of the condition: a table that could not be made skips the loop, and a
      // failed record sets it to 0, which ends the loop and makes BM_LocalScan skip itself.
      for (int i = 0; LocalScan > 0 && i < kScanRecords; ++i)
        if (CvdEng::NewRecord(LocalScan) != 0 || CvdEng::PostNewRecord(LocalScan) != 0) LocalScan = 0;
      // Back to full durability before any benchmark runs, because BM_LocalWriteBlob is meant to
      // include the commit to disk.
      SetTableDurability(TCvdDurability::Full);
      // The blob benchmarks edit or read an existing record, so the table gets exactly one.
      // Failing that, the handle is cleared.
      if (LocalContents > 0 &&
          (CvdEng::NewRecord(LocalContents) != 0 || CvdEng::PostNewRecord(LocalContents) != 0))
        LocalContents = 0;
    }
  }

  // Creates a table of two fields and opens a cursor on it. Session 0 stands for the remote
  // session. Returns the cursor, -1 if the table cannot be created, or OpenTable's own result if
  // that is not positive, so callers test for a value above 0.
  int16_t MakeTable(const std::string& name, uint16_t type, int16_t session = 0) {
    if (session == 0) session = Session;
    const std::vector<uint8_t> info = remote::testing::TableInfoBytes(name, kScanRecords);
    // The field descriptions are laid end to end, "Nr" first and "Wert" second; that is why the
    // blob calls below name field 2.
    std::vector<uint8_t> fields = remote::testing::FieldSpecBytes("Nr", ctLongInt);
    const std::vector<uint8_t> second = remote::testing::FieldSpecBytes("Wert", type);
    fields.insert(fields.end(), second.begin(), second.end());
    if (CvdEng::CreateTable(session, info.data(), u"", fields, {}, {}, {}) != 0) return -1;
    const std::u16string wide(name.begin(), name.end());
    const int16_t t = CvdEng::OpenTable(session, wide.c_str(), u"", 0x0F, 0, 0);
    return t > 0 ? CvdEng::OpenCursor(t, "bench") : t;
  }
};

// Built on the first call and shared by all benchmarks. They call it ahead of their timed loops,
// so starting the server and filling the tables is not measured.
TWorld& World() {
  static TWorld world;
  return world;
}

// ---- the raw side: an echo peer that answers each message with Size bytes -----

struct TRawPeer {
  // Stays null when socketpair fails, and then no thread is started; the destructor allows for
  // both.
  std::unique_ptr<remote::TCvdSocketChannel> Client;
  std::thread Peer;

  TRawPeer() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    Client = std::make_unique<remote::TCvdSocketChannel>(fds[0]);
    // The descriptor is captured by value because the array is gone once the constructor returns.
    // The thread owns its end through its own channel.
    Peer = std::thread([fd = fds[1]] {
      remote::TCvdSocketChannel server(fd);
      std::vector<uint8_t> request;
      std::vector<uint8_t> reply;
      while (server.Receive(request, remote::kMaxMessageSize, -1) == remote::TReceive::Ok) {
        // The first four bytes of a request name the size of its reply.
        if (request.size() < 4) break;
        // Least significant byte first, matching RoundTrip: E8 03 00 00 is 1000. The top byte is
        // widened to unsigned before the shift, since as an int a value of 128 or more would run
        // into the sign bit.
        const uint32_t size = request[0] | (request[1] << 8) | (request[2] << 16) |
                              (static_cast<uint32_t>(request[3]) << 24);
        // Only the length of the reply matters; the filler byte is never checked.
        reply.assign(size, 0x5A);
        if (!server.Send(reply)) break;
      }
    });
  }
  // Closing the client ends the peer's Receive, so its loop finishes and join can return. Joining
  // first would wait for a thread that is itself waiting, and destroying an unjoined thread
  // terminates the process.
  ~TRawPeer() {
    if (Client) Client->Close();
    if (Peer.joinable()) Peer.join();
  }
  // One round trip: a request of RequestSize bytes, a reply of ReplySize.
  bool RoundTrip(size_t requestSize, uint32_t replySize, std::vector<uint8_t>& reply) {
    // Never shorter than 4 bytes, because the reply size travels in the first four. RoundTrip(6,
    // 8) sends 08 00 00 00 00 00 and gets 8 bytes back.
    std::vector<uint8_t> request(std::max<size_t>(requestSize, 4), 0);
    for (int i = 0; i < 4; ++i) request[i] = static_cast<uint8_t>(replySize >> (8 * i));
    return Client->Send(request) &&
           Client->Receive(reply, remote::kMaxMessageSize, 60000) == remote::TReceive::Ok;
  }
};

TRawPeer& Raw() {
  static TRawPeer peer;
  return peer;
}

// ---- GetRecordNo -----------------------------------------------------------------

void BM_RemoteGetRecordNo(benchmark::State& state) {
  if (!World().Ready) return state.SkipWithError("no server");
  for (auto _ : state) benchmark::DoNotOptimize(CvdEng::GetRecordNo(World().Cursor));
}
BENCHMARK(BM_RemoteGetRecordNo);

void BM_RawGetRecordNo(benchmark::State& state) {
  std::vector<uint8_t> reply;
  // The same sizes as the remote call, so the difference between the two benchmarks is what client
  // and server add to the bare transport.
  for (auto _ : state) benchmark::DoNotOptimize(Raw().RoundTrip(6, 8, reply));
}
BENCHMARK(BM_RawGetRecordNo);

// ---- the scan --------------------------------------------------------------------

void BM_RemoteScan(benchmark::State& state) {
  if (!World().Ready) return state.SkipWithError("no server");
  std::vector<uint8_t> image(static_cast<size_t>(World().RecordSize));
  for (auto _ : state) {
    // Every iteration goes back to the first record, as the previous one ended past the last.
    CvdEng::FirstRecord(World().Cursor);
    for (int i = 0; i < kScanRecords; ++i) {
      // Two API calls per record, which BM_RawScan mirrors with two round trips.
      benchmark::DoNotOptimize(CvdEng::GetRecordBuffer(World().Cursor, image));
      CvdEng::MoveBy(World().Cursor, 1);
    }
  }
  state.SetItemsProcessed(state.iterations() * kScanRecords);
}
BENCHMARK(BM_RemoteScan)->Unit(benchmark::kMillisecond)->Iterations(3);

// Rows a scan in batches of Batch records per ReadRecords call meets.
int ScanInBatches(int16_t cursor, int32_t batch, std::vector<uint8_t>& images,
                  std::vector<int32_t>& numbers) {
  int rows = 0;
  // The first call starts at the top of the table and later ones continue from there, until one
  // delivers nothing. With full batches of 1000, 100 calls bring the 100,000 rows and one more
  // ends the loop. An error ends it just the same, so the caller has to compare the total.
  for (int32_t r = CvdEng::ReadRecords(cursor, CvdEng::kReadFirst, batch, images, numbers); r > 0;
       r = CvdEng::ReadRecords(cursor, CvdEng::kReadNext, batch, images, numbers))
    rows += r;
  return rows;
}

void BM_RemoteBatchScan(benchmark::State& state) {
  if (!World().Ready) return state.SkipWithError("no server");
  const auto batch = static_cast<int32_t>(state.range(0));
  // Room for a whole batch, allocated once ahead of the timing: batch images one after another,
  // and one number for each.
  std::vector<uint8_t> images(static_cast<size_t>(World().RecordSize) * static_cast<size_t>(batch));
  std::vector<int32_t> numbers(static_cast<size_t>(batch));
  for (auto _ : state)
    if (ScanInBatches(World().Cursor, batch, images, numbers) != kScanRecords) state.SkipWithError("rows missing");
  state.SetItemsProcessed(state.iterations() * kScanRecords);
}
BENCHMARK(BM_RemoteBatchScan)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The local API's scan of the same table: MoveBy + GetRecordBuffer.
void BM_LocalScan(benchmark::State& state) {
  if (World().LocalScan <= 0) return state.SkipWithError("no local table");
  const int16_t c = World().LocalScan;
  std::vector<uint8_t> image(static_cast<size_t>(CvdEng::GetRecordSize(c)));
  for (auto _ : state) {
    int rows = 0;
    // Runs until a move returns a negative value instead of counting to a fixed number, so the row
    // count below proves that the whole table was seen.
    for (int32_t r = CvdEng::FirstRecord(c); r >= 0; r = CvdEng::MoveBy(c, 1)) {
      benchmark::DoNotOptimize(CvdEng::GetRecordBuffer(c, image));
      ++rows;
    }
    if (rows != kScanRecords) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * kScanRecords);
}
BENCHMARK(BM_LocalScan)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RawScan(benchmark::State& state) {
  // The echo peer needs no server, but the size of its replies comes from the remote table's
  // record.
  if (!World().Ready) return state.SkipWithError("no server");
  // The record image plus 10 bytes around it: a 9-byte record would make a 19-byte reply.
  const auto recordReply = static_cast<uint32_t>(4 + 2 + 4 + World().RecordSize);
  std::vector<uint8_t> reply;
  for (auto _ : state) {
    for (int i = 0; i < kScanRecords; ++i) {
      // One round trip for GetRecordBuffer with the record in its reply, then one for MoveBy with
      // a short reply.
      benchmark::DoNotOptimize(Raw().RoundTrip(10, recordReply, reply));
      benchmark::DoNotOptimize(Raw().RoundTrip(10, 8, reply));
    }
  }
  state.SetItemsProcessed(state.iterations() * kScanRecords);
}
BENCHMARK(BM_RawScan)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- contents ----------------------------------------------------------------------

void BM_RemoteWriteBlob(benchmark::State& state) {
  if (!World().Ready) return state.SkipWithError("no server");
  const std::vector<uint8_t> content(kContentSize, 0x42);
  for (auto _ : state) {
    // The write needs an open edit on the current record, and PostEdit completes it. Each
    // iteration overwrites the same field, so the table stays at one record.
    CvdEng::FirstRecord(World().Contents);
    CvdEng::EditRecord(World().Contents);
    if (CvdEng::WriteBlob(World().Contents, 2, content) != 0) return state.SkipWithError("write");
    CvdEng::PostEdit(World().Contents);
  }
  // Five iterations of 10,485,760 bytes make 52,428,800, from which the library derives the
  // throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContentSize));
}
BENCHMARK(BM_RemoteWriteBlob)->Unit(benchmark::kMillisecond)->Iterations(5);

// The engine's own share of the remote write: the same calls on a local
// session (the content stored and the edit committed to disk).
void BM_LocalWriteBlob(benchmark::State& state) {
  if (World().LocalContents <= 0) return state.SkipWithError("no local table");
  const std::vector<uint8_t> content(kContentSize, 0x42);
  for (auto _ : state) {
    // The same four calls in the same order as in BM_RemoteWriteBlob; keep both in step, or their
    // difference no longer shows the cost of the server and the wire.
    CvdEng::FirstRecord(World().LocalContents);
    CvdEng::EditRecord(World().LocalContents);
    if (CvdEng::WriteBlob(World().LocalContents, 2, content) != 0)
      return state.SkipWithError("write");
    CvdEng::PostEdit(World().LocalContents);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContentSize));
}
BENCHMARK(BM_LocalWriteBlob)->Unit(benchmark::kMillisecond)->Iterations(5);

// The engine's share of the remote GetRecordNo: the call on a local cursor.
void BM_LocalGetRecordNo(benchmark::State& state) {
  if (World().LocalContents <= 0) return state.SkipWithError("no local table");
  for (auto _ : state) benchmark::DoNotOptimize(CvdEng::GetRecordNo(World().LocalContents));
}
BENCHMARK(BM_LocalGetRecordNo);

void BM_RemoteReadBlob(benchmark::State& state) {
  if (!World().Ready) return state.SkipWithError("no server");
  // Sized for the full content. The record was posted without one; BM_RemoteWriteBlob, registered
  // earlier, stores the 10 MiB that are read here.
  std::vector<uint8_t> content(kContentSize);
  for (auto _ : state) {
    int16_t type = 0;
    CvdEng::FirstRecord(World().Contents);
    // BeginBlobRead opens field 2 and must succeed before ReadBlob fills the buffer; a negative
    // result skips the read.
    if (CvdEng::BeginBlobRead(World().Contents, 2, 0, type) < 0 ||
        CvdEng::ReadBlob(World().Contents, content) != 0)
      return state.SkipWithError("read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContentSize));
}
BENCHMARK(BM_RemoteReadBlob)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RawReadPieces(benchmark::State& state) {
  std::vector<uint8_t> reply;
  // One round trip per piece, rounded up. Pieces of 4 KB make 2560 round trips for 10 MiB, each
  // with a small request and the piece in the reply.
  for (auto _ : state)
    for (size_t offset = 0; offset < kContentSize; offset += remote::kBlobReadPiece)
      benchmark::DoNotOptimize(Raw().RoundTrip(14, 6 + remote::kBlobReadPiece, reply));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContentSize));
}
BENCHMARK(BM_RawReadPieces)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RawWritePieces(benchmark::State& state) {
  std::vector<uint8_t> reply;
  // The reverse of the read: the piece travels in the request and the reply is short. Pieces of 32
  // KB make 320 round trips.
  for (auto _ : state)
    for (size_t offset = 0; offset < kContentSize; offset += remote::kBlobWritePiece)
      benchmark::DoNotOptimize(Raw().RoundTrip(14 + remote::kBlobWritePiece, 6, reply));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContentSize));
}
BENCHMARK(BM_RawWritePieces)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
