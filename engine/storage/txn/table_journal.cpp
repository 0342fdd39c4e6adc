// Flush groups and their rollback journal:
//   1. journal bytes (checksum, encode, decode)
//   2. the group's flush
//   3. recovery
#include "engine/storage/txn/table_journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/files/file_utils.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr char kMagic[8] = {'C', 'v', 'd', 'T', 'J', 'r', 'n', '1'};
constexpr size_t kFixedHeader = 20;
constexpr size_t kRecordHead = 20;
// The byte a writer locks while its journal is being written and used; far
// beyond any journal's bytes.
constexpr int64_t kWriterLockByte = int64_t{1} << 40;

// ===== 1. journal bytes =====================================================

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto kCrcTable = MakeCrcTable();

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  size_t at = out.size();
  out.resize(at + 4);
  ThvMemory::WriteInteger(out.data(), at, static_cast<int32_t>(v));
}
void PutI64(std::vector<uint8_t>& out, int64_t v) {
  size_t at = out.size();
  out.resize(at + 8);
  ThvMemory::WriteInt64(out.data(), at, v);
}
uint32_t GetU32(const uint8_t* p, size_t at) {
  return static_cast<uint32_t>(ThvMemory::ReadInteger(p, at));
}

}  // namespace

std::vector<uint8_t> EncodeJournalHeader(const TCvdJournalImage& image, uint32_t recordCount) {
  std::vector<uint8_t> out(kMagic, kMagic + 8);
  PutU32(out, image.Nonce);
  PutU32(out, static_cast<uint32_t>(image.Files.size()));
  PutU32(out, recordCount);
  for (const auto& file : image.Files) {
    const auto length = static_cast<uint16_t>(std::min<size_t>(file.Name.size(), 0xFFFF));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.insert(out.end(), file.Name.begin(), file.Name.begin() + length);
    PutI64(out, file.OldSize);
  }
  PutU32(out, Crc(image.Nonce, out.data(), out.size()));
  return out;
}

std::vector<uint8_t> EncodeJournalRecord(uint32_t nonce, const TCvdJournalImage::TRecord& record) {
  std::vector<uint8_t> out;
  out.reserve(kRecordHead + record.Data.size());
  PutU32(out, record.File);
  PutI64(out, record.Position);
  PutU32(out, static_cast<uint32_t>(record.Data.size()));
  uint32_t crc = Crc(nonce, out.data(), out.size());
  crc = Crc(crc, record.Data.data(), record.Data.size());
  PutU32(out, crc);
  out.insert(out.end(), record.Data.begin(), record.Data.end());
  return out;
}

bool DecodeTableJournal(const uint8_t* data, size_t size, TCvdJournalImage& image) {
  image = TCvdJournalImage();
  if (size < kFixedHeader + 4 || std::memcmp(data, kMagic, 8) != 0) return false;
  image.Nonce = GetU32(data, 8);
  const uint32_t fileCount = GetU32(data, 12);
  const uint32_t recordCount = GetU32(data, 16);
  size_t at = kFixedHeader;
  // Every entry and record takes bytes: counts beyond them are damage, not
  // something to allocate for.
  if (fileCount > (size - at) / 10 || recordCount > size / kRecordHead) return false;
  for (uint32_t i = 0; i < fileCount; ++i) {
    if (size - at < 2) return false;
    const size_t length = data[at] | (size_t{data[at + 1]} << 8);
    at += 2;
    if (size - at < length + 8) return false;
    TCvdJournalImage::TFile file;
    file.Name.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
    file.OldSize = ThvMemory::ReadInt64(data, at);
    at += 8;
    if (file.OldSize < 0) return false;
    image.Files.push_back(std::move(file));
  }
  if (size - at < 4 || GetU32(data, at) != Crc(image.Nonce, data, at)) return false;
  at += 4;
  for (uint32_t i = 0; i < recordCount; ++i) {
    if (size - at < kRecordHead) return false;
    TCvdJournalImage::TRecord record;
    record.File = GetU32(data, at);
    record.Position = ThvMemory::ReadInt64(data, at + 4);
    const uint32_t length = GetU32(data, at + 12);
    const uint32_t stored = GetU32(data, at + 16);
    if (record.File >= fileCount || record.Position < 0 || length > size - at - kRecordHead)
      return false;
    uint32_t crc = Crc(image.Nonce, data + at, 16);
    crc = Crc(crc, data + at + kRecordHead, length);
    if (crc != stored) return false;
    record.Data.assign(data + at + kRecordHead, data + at + kRecordHead + length);
    at += kRecordHead + length;
    image.Records.push_back(std::move(record));
  }
  return true;
}

std::string TableJournalName(std::string_view dataFileName, bool alternative) {
  return ReplaceFileExtension(dataFileName, alternative ? ".rjn" : ".jnl");
}

// ===== 2. the group's flush =================================================

namespace {

bool Full() { return TableDurability() == TCvdDurability::Full; }

// The journal's open handle with the writer's lock; closes on every path.
class TJournalHandle {
 public:
  TJournalHandle(ThvFileSystem& fs, int32_t handle) : fs_(fs), handle_(handle) {}
  ~TJournalHandle() { Close(); }
  TJournalHandle(const TJournalHandle&) = delete;
  TJournalHandle& operator=(const TJournalHandle&) = delete;
  int32_t Handle() const { return handle_; }
  bool Lock() {
    locked_ = fs_.LockRange(handle_, true, kWriterLockByte, kWriterLockByte + 1) == 1;
    return locked_;
  }
  void Close() {
    if (handle_ < 0) return;
    if (locked_) fs_.UnlockRange(handle_, true, kWriterLockByte, kWriterLockByte + 1);
    fs_.CloseFile(handle_);
    handle_ = -1;
    locked_ = false;
  }

 private:
  ThvFileSystem& fs_;
  int32_t handle_;
  bool locked_ = false;
};

void Write(ThvFileSystem& fs, int32_t handle, const std::vector<uint8_t>& bytes, int64_t at,
           const char* context) {
  const auto count = static_cast<int32_t>(bytes.size());
  if (count > 0 && fs.WriteFile(handle, bytes.data(), at, count) != count)
    throw ECvdPageManager(context, "Cannot write journal");
}

void Sync(ThvFileSystem& fs, int32_t handle, const char* context) {
  if (!fs.Sync(handle)) throw ECvdPageManager(context, "Cannot sync file");
}

// The journal's last act: empty it (the point where its flush or rollback is
// complete, made durable at Full), then remove it.
void RetireJournal(ThvFileSystem& fs, TJournalHandle& journal, const std::string& name) {
  fs.SetFileSize(journal.Handle(), 0);
  if (Full()) Sync(fs, journal.Handle(), "Retiring journal");
  journal.Close();
  fs.DeleteFile(name);
}

// One journal record still to be read from its file: the old bytes
// [Position, Position + Count). Read only as it is written, so that a flush
// of many pages holds one page's old bytes at a time.
struct TPiece {
  int32_t Handle;
  uint32_t File;
  int64_t Position;
  int32_t Count;
};

// Old bytes [from, to) of a file, in pieces of at most Piece bytes.
void JournalRange(int32_t handle, uint32_t fileIndex, int64_t from, int64_t to, int32_t piece,
                  std::vector<TPiece>& pieces) {
  for (int64_t at = from; at < to; at += piece)
    pieces.push_back(
        {handle, fileIndex, at, static_cast<int32_t>(std::min<int64_t>(piece, to - at))});
}

// Files the caller already has open, by the names the journal holds: a
// writer that rolls back its own failed flush uses its handles, which its
// share mode may keep others (and a second handle of its own) out of.
using TOpenFiles = std::map<std::string, int32_t>;

// A journal names its files by their names alone, beside the journal: a
// journal is outside input (anyone who can write the table's folder can
// leave one), and a rollback must never write a file elsewhere.
std::string DirectoryOf(std::string_view path) {
  std::string dir, name, ext;
  SplitFileName(path, dir, name, ext);
  return dir;
}

std::string NameBesideJournal(const std::string& journalName, const std::string& path) {
  auto folded = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c == '\\') c = '/';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  if (folded(DirectoryOf(path)) != folded(DirectoryOf(journalName)))
    throw ECvdPageManager("Writing journal", "Not beside the journal: " + path);
  return path.substr(DirectoryOf(path).size());
}
TCvdJournalRecovery RollBack(ThvFileSystem& fs, const std::string& journalName,
                             const TOpenFiles& openFiles);

}  // namespace

TCvdFlushGroup::TCvdFlushGroup(ThvFileSystem& fileSystem, std::string journalName)
    : fileSystem_(fileSystem), journalName_(std::move(journalName)) {}

void TCvdFlushGroup::Add(TCvdClientStorage& storage) {
  if (&storage.FileSystem() != &fileSystem_ ||
      (!members_.empty() && &members_.front()->PageManager() != &storage.PageManager())) {
    throw ECvdPageManager("Adding to a flush group",
                          "Not on the group's file system and page manager");
  }
  if (std::find(members_.begin(), members_.end(), &storage) == members_.end())
    members_.push_back(&storage);
  // Pages written back early would escape the journal.
  storage.SetHoldChanges(true);
}

void TCvdFlushGroup::Remove(TCvdClientStorage& storage) {
  if (std::erase(members_, &storage) > 0) storage.SetHoldChanges(false);
}

void TCvdFlushGroup::Flush() {
  if (members_.empty()) return;
  TCvdPageManager& manager = members_.front()->PageManager();
  std::lock_guard guard(manager.Lock());

  // 1. Plans, and the journal's image of what they overwrite.
  struct TMember {
    TCvdClientStorage* Client;
    TCvdFlushPlan Plan;
  };
  std::vector<TMember> work;
  TCvdJournalImage image;
  std::vector<TPiece> pieces;
  std::vector<int32_t> planned;
  for (TCvdClientStorage* client : members_) {
    if (client->IsOpen() && !client->IsReadOnly()) client->PrepareFlush();
  }
  for (TCvdClientStorage* client : members_) {
    if (!client->IsOpen() || client->IsReadOnly()) continue;
    // Two clients of one file share its pages: it is planned once.
    if (std::find(planned.begin(), planned.end(), client->StorageHandle()) != planned.end())
      continue;
    planned.push_back(client->StorageHandle());
    TCvdFlushPlan plan = manager.PlanFlush(client->StorageHandle());
    if (plan.Pages.empty() && !plan.Cut) continue;
    TCvdStorage& storage = client->Storage();
    const auto fileIndex = static_cast<uint32_t>(image.Files.size());
    image.Files.push_back(
        {NameBesideJournal(journalName_, os::WideToAnsi(storage.Name)), plan.DiskSize});
    for (TCvdStoragePage* page : plan.Pages) {
      const int64_t from = static_cast<int64_t>(page->FirstTile) * storage.TileSize;
      const int64_t to = std::min<int64_t>(from + page->Size(), plan.DiskSize);
      if (from < to) JournalRange(storage.Handle, fileIndex, from, to, page->Size(), pieces);
    }
    if (plan.Cut)
      JournalRange(storage.Handle, fileIndex, plan.CutTo, plan.DiskSize, storage.TileSize, pieces);
    work.push_back({client, std::move(plan)});
  }
  if (work.empty()) return;
  std::random_device entropy;
  image.Nonce = entropy();

  // 2. The journal, whole and synced before any page is written in place.
  int32_t handle = fileSystem_.CreateNewFile(journalName_);
  if (handle < 0 && fileSystem_.GetLastError() == 183) {
    // A journal left by a writer that is gone, which recovery at open or at
    // the dead session's clean-up should have met first. Its flush is undone
    // now, but the files changed under this process's cache, so this flush
    // is refused rather than written over them; the caller reloads.
    if (RecoverTableJournal(fileSystem_, journalName_) == TCvdJournalRecovery::Busy)
      throw ECvdPageManager("Writing journal", "Journal in use: " + journalName_);
    throw ECvdPageManager("Writing journal", "Rolled back a crashed flush: " + journalName_);
  }
  if (handle < 0) throw ECvdPageManager("Writing journal", "Cannot create " + journalName_);
  TJournalHandle journal(fileSystem_, handle);
  bool valid = false;
  try {
    if (!journal.Lock()) throw ECvdPageManager("Writing journal", "Journal in use");
    std::vector<uint8_t> header = EncodeJournalHeader(image, static_cast<uint32_t>(pieces.size()));
    Write(fileSystem_, handle, header, 0, "Writing journal");
    int64_t at = static_cast<int64_t>(header.size());
    TCvdJournalImage::TRecord record;
    for (const TPiece& piece : pieces) {
      record.File = piece.File;
      record.Position = piece.Position;
      record.Data.resize(static_cast<size_t>(piece.Count));
      if (fileSystem_.ReadFile(piece.Handle, record.Data.data(), piece.Position, piece.Count) !=
          piece.Count)
        throw ECvdPageManager("Journaling tile", "Cannot read tile from storage");
      std::vector<uint8_t> bytes = EncodeJournalRecord(image.Nonce, record);
      Write(fileSystem_, handle, bytes, at, "Writing journal");
      at += static_cast<int64_t>(bytes.size());
    }
    if (Full()) Sync(fileSystem_, handle, "Writing journal");
    valid = true;

    // 3. The pages in place, then every file synced.
    for (auto& member : work) manager.WriteFlush(member.Plan, member.Client->Cipher());
    if (Full()) {
      for (auto& member : work) manager.SyncStorage(member.Client->StorageHandle());
    }

    // 4. Done: the journal goes.
    RetireJournal(fileSystem_, journal, journalName_);
  } catch (...) {
    journal.Close();
    try {
      if (valid) {
        TOpenFiles openFiles;
        for (auto& member : work) {
          const TCvdStorage& storage = member.Client->Storage();
          openFiles[NameBesideJournal(journalName_, os::WideToAnsi(storage.Name))] =
              storage.Handle;
        }
        RollBack(fileSystem_, journalName_, openFiles);
      } else {
        fileSystem_.DeleteFile(journalName_);
      }
    } catch (...) {
      // The journal stays for the next opener; the first failure is the one
      // to report.
    }
    throw;
  }
}

// ===== 3. recovery ==========================================================

namespace {

TCvdJournalRecovery RollBack(ThvFileSystem& fs, const std::string& journalName,
                             const TOpenFiles& openFiles) {
  int32_t handle = fs.OpenFile(journalName, fmOpenReadWrite | fmShareDenyNone);
  if (handle < 0) {
    if (!fs.FileExists(journalName)) return TCvdJournalRecovery::None;
    throw ECvdPageManager("Rolling back", "Cannot open " + journalName);
  }
  TJournalHandle journal(fs, handle);
  if (!journal.Lock()) return TCvdJournalRecovery::Busy;
  const int64_t size = fs.GetFileSize(handle);
  if (size <= 0) {
    journal.Close();
    fs.DeleteFile(journalName);
    return TCvdJournalRecovery::None;
  }
  if (size > int64_t{1} << 31) throw ECvdPageManager("Rolling back", "Journal too large");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (fs.ReadFile(handle, bytes.data(), 0, static_cast<int32_t>(size)) != size)
    throw ECvdPageManager("Rolling back", "Cannot read " + journalName);
  TCvdJournalImage image;
  if (!DecodeTableJournal(bytes.data(), bytes.size(), image)) {
    // Torn: it was never synced whole, so its flush never wrote in place.
    journal.Close();
    fs.DeleteFile(journalName);
    return TCvdJournalRecovery::Torn;
  }
  for (const auto& file : image.Files) {
    if (!IsValidFileNamePart(file.Name))
      throw ECvdPageManager("Rolling back", "Journal names a file elsewhere: " + journalName);
  }
  const std::string directory = DirectoryOf(journalName);
  for (uint32_t i = 0; i < image.Files.size(); ++i) {
    const auto& file = image.Files[i];
    const auto known = openFiles.find(file.Name);
    const bool own = known != openFiles.end();
    int32_t h = own ? known->second
                    : fs.OpenFile(directory + file.Name, fmOpenReadWrite | fmShareDenyNone);
    if (h < 0) throw ECvdPageManager("Rolling back", "Cannot open " + file.Name);
    try {
      for (const auto& record : image.Records) {
        if (record.File != i) continue;
        Write(fs, h, record.Data, record.Position, "Rolling back");
      }
      // Pages the flush appended go; bytes a cut removed came back above.
      if (fs.GetFileSize(h) > file.OldSize) fs.SetFileSize(h, file.OldSize);
      if (Full()) Sync(fs, h, "Rolling back");
    } catch (...) {
      if (!own) fs.CloseFile(h);
      throw;
    }
    if (!own) fs.CloseFile(h);
  }
  RetireJournal(fs, journal, journalName);
  return TCvdJournalRecovery::RolledBack;
}

}  // namespace

TCvdJournalRecovery RecoverTableJournal(ThvFileSystem& fs, const std::string& journalName) {
  return RollBack(fs, journalName, {});
}

}  // namespace cvd
