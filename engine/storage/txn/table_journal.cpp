// Flush groups and their rollback journal:
//   1. journal bytes (checksum, encode, decode)
//   2. the group's flush
//   3. recovery
//   4. super-journals of transactions over several tables
#include "engine/storage/txn/table_journal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <zlib.h>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "platform/os/random.h"
#include "platform/os/text_codec.h"
#include "platform/os/os_error.h"

namespace cvd {

namespace {

constexpr char kMagic[8] = {'C', 'v', 'd', 'T', 'J', 'r', 'n', '1'};
// A segment of a flush that is part of a transaction over several tables:
// its header names the transaction's super-journal as well.
constexpr char kMagicWithSuper[8] = {'C', 'v', 'd', 'T', 'J', 'r', 'n', '2'};
constexpr size_t kFixedHeader = 20;
constexpr size_t kRecordHead = 20;
// The byte a writer locks while its journal is being written and used; far
// beyond any journal's bytes.
constexpr int64_t kWriterLockByte = int64_t{1} << 40;

// ===== 1. journal bytes =====================================================

// zlib's CRC-32: every page a flush overwrites passes through it, so its
// speed shows in every write bracket.
uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
  while (size > 0) {
    const auto step = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = static_cast<uint32_t>(crc32(crc, data, step));
    data += step;
    size -= step;
  }
  return crc;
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
  const bool super = !image.SuperJournal.empty();
  std::vector<uint8_t> out(super ? kMagicWithSuper : kMagic, (super ? kMagicWithSuper : kMagic) + 8);
  PutU32(out, image.Nonce);
  PutU32(out, static_cast<uint32_t>(image.Files.size()));
  PutU32(out, recordCount);
  if (super) {
    const auto length = static_cast<uint16_t>(std::min<size_t>(image.SuperJournal.size(), 0xFFFF));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.insert(out.end(), image.SuperJournal.begin(), image.SuperJournal.begin() + length);
  }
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

namespace {

// One segment from `at` on, whole, into Segment; `at` moves past it.
bool DecodeSegment(const uint8_t* data, size_t size, size_t& at, TCvdJournalImage& segment) {
  segment = TCvdJournalImage();
  const size_t start = at;
  if (size - start < kFixedHeader + 4) return false;
  const bool super = std::memcmp(data + start, kMagicWithSuper, 8) == 0;
  if (!super && std::memcmp(data + start, kMagic, 8) != 0) return false;
  segment.Nonce = GetU32(data, start + 8);
  const uint32_t fileCount = GetU32(data, start + 12);
  const uint32_t recordCount = GetU32(data, start + 16);
  at = start + kFixedHeader;
  if (super) {
    if (size - at < 2) return false;
    const size_t length = data[at] | (size_t{data[at + 1]} << 8);
    at += 2;
    if (length == 0 || size - at < length) return false;
    segment.SuperJournal.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  // Every entry and record takes bytes: counts beyond them are damage, not
  // something to allocate for.
  if (fileCount > (size - at) / 10 || recordCount > (size - start) / kRecordHead) return false;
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
    segment.Files.push_back(std::move(file));
  }
  if (size - at < 4 || GetU32(data, at) != Crc(segment.Nonce, data + start, at - start))
    return false;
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
    uint32_t crc = Crc(segment.Nonce, data + at, 16);
    crc = Crc(crc, data + at + kRecordHead, length);
    if (crc != stored) return false;
    record.Data.assign(data + at + kRecordHead, data + at + kRecordHead + length);
    at += kRecordHead + length;
    segment.Records.push_back(std::move(record));
  }
  return true;
}

}  // namespace

bool DecodeTableJournal(const uint8_t* data, size_t size, TCvdJournalImage& image) {
  size_t at = 0;
  if (!DecodeSegment(data, size, at, image)) {
    image = TCvdJournalImage();
    return false;
  }
  // Later segments (pages written back before the bracket's flush, then the
  // flush) join while whole; a torn one ends the journal: its pages were
  // never written in place. A file named again keeps its first old size.
  TCvdJournalImage segment;
  while (at < size && DecodeSegment(data, size, at, segment)) {
    if (!segment.SuperJournal.empty() && image.SuperJournal.empty())
      image.SuperJournal = segment.SuperJournal;
    std::vector<uint32_t> index(segment.Files.size());
    for (size_t i = 0; i < segment.Files.size(); ++i) {
      auto known = std::find_if(image.Files.begin(), image.Files.end(),
                                [&](const auto& f) { return f.Name == segment.Files[i].Name; });
      if (known == image.Files.end()) {
        index[i] = static_cast<uint32_t>(image.Files.size());
        image.Files.push_back(std::move(segment.Files[i]));
      } else {
        index[i] = static_cast<uint32_t>(known - image.Files.begin());
      }
    }
    for (auto& record : segment.Records) {
      record.File = index[record.File];
      image.Records.push_back(std::move(record));
    }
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
    throw ECvdPageManager(context, "Cannot write journal", kErrWriteFailed);
}

void Sync(ThvFileSystem& fs, int32_t handle, const char* context) {
  if (!fs.Sync(handle)) throw ECvdPageManager(context, "Cannot sync file", kErrWriteFailed);
}

// The journal's last act: empty it (the point where its flush or rollback is
// complete, made durable at Full), then remove it.
void RetireJournal(ThvFileSystem& fs, TJournalHandle& journal, const std::string& name) {
  fs.SetFileSize(journal.Handle(), 0);
  if (Full()) Sync(fs, journal.Handle(), "Retiring journal");
  journal.Close();
  fs.DeleteFile(name);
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
    throw ECvdPageManager("Writing journal", "Not beside the journal: " + path, kErrWriteFailed);
  return path.substr(DirectoryOf(path).size());
}
TCvdJournalRecovery RollBack(ThvFileSystem& fs, const std::string& journalName,
                             const TOpenFiles& openFiles);
bool SuperJournalIsLive(ThvFileSystem& fs, const std::string& path);

}  // namespace

TCvdFlushGroup::TCvdFlushGroup(ThvFileSystem& fileSystem, std::string journalName)
    : fileSystem_(fileSystem), journalName_(std::move(journalName)) {}

TCvdFlushGroup::~TCvdFlushGroup() {
  // A bracket neither flushed nor discarded leaves its journal hot: the next
  // opener rolls its early writes back.
  CloseJournal();
  for (TCvdClientStorage* member : members_) member->SetEarlyWriter(nullptr);
}

void TCvdFlushGroup::Add(TCvdClientStorage& storage) {
  if (&storage.FileSystem() != &fileSystem_ ||
      (!members_.empty() && &members_.front()->PageManager() != &storage.PageManager())) {
    throw ECvdPageManager("Adding to a flush group",
                          "Not on the group's file system and page manager");
  }
  std::lock_guard guard(storage.PageManager().Lock());
  if (std::find(members_.begin(), members_.end(), &storage) == members_.end())
    members_.push_back(&storage);
  // Pages written back on the cache's own would escape the journal: they go
  // through it (WriteEarly) or wait for the flush.
  storage.SetHoldChanges(true);
  storage.SetEarlyWriter(earlyWriteBack_ ? this : nullptr);
}

void TCvdFlushGroup::Remove(TCvdClientStorage& storage) {
  std::lock_guard guard(storage.PageManager().Lock());
  if (std::erase(members_, &storage) > 0) {
    storage.SetEarlyWriter(nullptr);
    storage.SetHoldChanges(false);
  }
}

void TCvdFlushGroup::SetEarlyWriteBack(bool on) {
  earlyWriteBack_ = on;
  for (TCvdClientStorage* member : members_) member->SetEarlyWriter(on ? this : nullptr);
}

void TCvdFlushGroup::CloseJournal() {
  if (journalHandle_ < 0) return;
  if (journalLocked_)
    fileSystem_.UnlockRange(journalHandle_, true, kWriterLockByte, kWriterLockByte + 1);
  fileSystem_.CloseFile(journalHandle_);
  journalHandle_ = -1;
  journalLocked_ = false;
}

void TCvdFlushGroup::ForgetJournal() {
  journalEnd_ = 0;
  journaled_.clear();
}

TCvdFlushGroup::TJournaledFile& TCvdFlushGroup::JournaledFile(TCvdClientStorage& client,
                                                              int64_t sizeOnDisk) {
  const std::string name = NameBesideJournal(journalName_, os::WideToAnsi(client.Storage().Name));
  auto it = std::find_if(journaled_.begin(), journaled_.end(),
                         [&](const TJournaledFile& f) { return f.Name == name; });
  if (it != journaled_.end()) return *it;
  // Met first in this bracket: nothing of it was written yet, so its size on
  // disk is its size before the bracket.
  journaled_.push_back({name, sizeOnDisk, {}, &client, false});
  return journaled_.back();
}

void TCvdFlushGroup::AppendSegment(const std::vector<TJournaledFile*>& files,
                                   const std::vector<TJournalPiece>& pieces) {
  // Pages past a file's old size need no old bytes (the rollback cuts them),
  // and old bytes already journaled keep their first record: such a segment
  // would only repeat what a whole, synced one before it says.
  if (pieces.empty() && journalEnd_ > 0 &&
      std::all_of(files.begin(), files.end(), [](const TJournaledFile* f) { return f->InJournal; }))
    return;
  if (journalHandle_ < 0) {
    int32_t handle = fileSystem_.CreateNewFile(journalName_);
    if (handle < 0 && fileSystem_.GetLastError() == os::kErrorAlreadyExists) {
      // A journal left by a writer that is gone, which recovery at open or at
      // the dead session's clean-up should have met first. Its flush is
      // undone now, but the files changed under this process's cache, so
      // this write is refused rather than put over them; the caller reloads.
      if (RecoverTableJournal(fileSystem_, journalName_) == TCvdJournalRecovery::Busy)
        throw ECvdPageManager("Writing journal", "Journal in use: " + journalName_,
                              kErrWriteFailed);
      throw ECvdPageManager("Writing journal", "Rolled back a crashed flush: " + journalName_,
                            kErrWriteFailed);
    }
    if (handle < 0)
      throw ECvdPageManager("Writing journal", "Cannot create " + journalName_, kErrWriteFailed);
    journalHandle_ = handle;
    journalEnd_ = 0;
    journalLocked_ =
        fileSystem_.LockRange(journalHandle_, true, kWriterLockByte, kWriterLockByte + 1) == 1;
    if (!journalLocked_) {
      CloseJournal();
      fileSystem_.DeleteFile(journalName_);
      throw ECvdPageManager("Writing journal", "Journal in use", kErrWriteFailed);
    }
  }
  TCvdJournalImage image;
  image.SuperJournal = superJournal_;
  for (const TJournaledFile* file : files) image.Files.push_back({file->Name, file->OldSize});
  std::random_device entropy;
  image.Nonce = entropy();
  // Written after the segments before it; the journal claims it only once it
  // is whole (a torn segment ends the journal when it is read).
  std::vector<uint8_t> header = EncodeJournalHeader(image, static_cast<uint32_t>(pieces.size()));
  int64_t at = journalEnd_;
  Write(fileSystem_, journalHandle_, header, at, "Writing journal");
  at += static_cast<int64_t>(header.size());
  TCvdJournalImage::TRecord record;
  for (const TJournalPiece& piece : pieces) {
    record.File = piece.File;
    record.Position = piece.Position;
    record.Data.resize(static_cast<size_t>(piece.Count));
    if (fileSystem_.ReadFile(piece.Handle, record.Data.data(), piece.Position, piece.Count) !=
        piece.Count)
      throw ECvdPageManager("Journaling tile", "Cannot read tile from storage");
    std::vector<uint8_t> bytes = EncodeJournalRecord(image.Nonce, record);
    Write(fileSystem_, journalHandle_, bytes, at, "Writing journal");
    at += static_cast<int64_t>(bytes.size());
  }
  if (Full()) Sync(fileSystem_, journalHandle_, "Writing journal");
  journalEnd_ = at;
  for (TJournaledFile* file : files) file->InJournal = true;
}

void TCvdFlushGroup::AddPieces(TJournaledFile& file, uint32_t fileIndex, int32_t handle,
                               int64_t from, int64_t to, int32_t piece,
                               std::vector<TJournalPiece>& pieces) {
  // Bytes beyond the size before the bracket need none (a rollback cuts
  // them); bytes journaled before in this bracket keep their first record.
  to = std::min(to, file.OldSize);
  for (int64_t at = from; at < to; at += piece) {
    if (!file.Positions.insert(at).second) continue;
    pieces.push_back(
        {handle, fileIndex, at, static_cast<int32_t>(std::min<int64_t>(piece, to - at))});
  }
}

bool TCvdFlushGroup::WriteEarly(const std::vector<TCvdEarlyPages>& batch) {
  struct TEarly {
    TCvdClientStorage* Client;
    const std::vector<TCvdStoragePage*>* Pages;
  };
  std::vector<TEarly> work;
  for (const TCvdEarlyPages& item : batch) {
    auto member = std::find_if(members_.begin(), members_.end(), [&](TCvdClientStorage* c) {
      return c->IsOpen() && c->StorageHandle() == item.StorageHandle && !c->IsReadOnly();
    });
    if (member != members_.end() && !item.Pages.empty()) work.push_back({*member, &item.Pages});
  }
  if (work.empty()) return false;
  TCvdPageManager& manager = work.front().Client->PageManager();
  std::lock_guard guard(manager.Lock());
  try {
    std::vector<TJournaledFile*> files;
    std::vector<std::set<int64_t>> before;
    std::vector<TJournalPiece> pieces;
    for (const TEarly& early : work) {
      TCvdStorage& storage = early.Client->Storage();
      TJournaledFile& file = JournaledFile(*early.Client, fileSystem_.GetFileSize(storage.Handle));
      const auto fileIndex = static_cast<uint32_t>(files.size());
      files.push_back(&file);
      before.push_back(file.Positions);
      for (TCvdStoragePage* page : *early.Pages) {
        const int64_t from = static_cast<int64_t>(page->FirstUnit) * storage.UnitSize;
        AddPieces(file, fileIndex, storage.Handle, from, from + page->Size(), page->Size(), pieces);
      }
    }
    try {
      AppendSegment(files, pieces);
    } catch (...) {
      for (size_t i = 0; i < files.size(); ++i) files[i]->Positions = before[i];
      throw;
    }
    for (TJournaledFile* file : files) file->WrittenEarly = true;
    for (const TEarly& early : work) {
      manager.WritePages(early.Client->StorageHandle(), *early.Pages, early.Client->Cipher());
    }
  } catch (const std::exception&) {
    // The pages that were not written stay changed and in the cache; the
    // bracket's flush takes them (or reports what keeps it from writing).
    return std::any_of(work.begin(), work.end(), [](const TEarly& early) {
      return std::any_of(early.Pages->begin(), early.Pages->end(),
                         [](auto* p) { return p->State == 0; });
    });
  }
  return true;
}

void TCvdFlushGroup::Flush() {
  if (members_.empty()) return;
  TCvdPageManager& manager = members_.front()->PageManager();
  std::lock_guard guard(manager.Lock());

  // 1. Plans, and the journal's segment of what they overwrite.
  struct TMember {
    TCvdClientStorage* Client;
    TCvdFlushPlan Plan;
  };
  std::vector<TMember> work;
  std::vector<TJournaledFile*> segment;
  std::vector<TJournalPiece> pieces;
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
    TJournaledFile& file = JournaledFile(*client, plan.DiskSize);
    const auto fileIndex = static_cast<uint32_t>(segment.size());
    segment.push_back(&file);
    for (TCvdStoragePage* page : plan.Pages) {
      const int64_t from = static_cast<int64_t>(page->FirstUnit) * storage.UnitSize;
      AddPieces(file, fileIndex, storage.Handle, from, from + page->Size(), page->Size(), pieces);
    }
    if (plan.Cut)
      AddPieces(file, fileIndex, storage.Handle, plan.CutTo, plan.DiskSize, storage.TileSize,
                pieces);
    work.push_back({client, std::move(plan)});
  }
  // Pages written back early are in their files already: those files are
  // synced with the rest before the journal goes.
  std::vector<TCvdClientStorage*> written;
  for (const TJournaledFile& file : journaled_) {
    if (file.WrittenEarly && file.Client->IsOpen()) written.push_back(file.Client);
  }
  for (auto& member : work) {
    if (std::find(written.begin(), written.end(), member.Client) == written.end())
      written.push_back(member.Client);
  }
  if (work.empty() && journalHandle_ < 0) return;

  // 2. The journal's last segment, whole and synced before any page of it
  // is written in place.
  bool hot = journalEnd_ > 0;
  try {
    if (!work.empty()) AppendSegment(segment, pieces);
    hot = journalEnd_ > 0;

    // 3. The pages in place, then every file synced.
    for (auto& member : work) manager.WriteFlush(member.Plan, member.Client->Cipher());
    if (Full()) {
      for (TCvdClientStorage* client : written) manager.SyncStorage(client->StorageHandle());
    }

    // Part of a transaction over several tables: the journal stays hot
    // until the super-journal's commit point (RetireJournal) or a rollback.
    if (!superJournal_.empty()) return;
    // 4. Done: the journal goes.
    if (journalHandle_ >= 0) {
      fileSystem_.SetFileSize(journalHandle_, 0);
      if (Full()) Sync(fileSystem_, journalHandle_, "Retiring journal");
      CloseJournal();
      fileSystem_.DeleteFile(journalName_);
    }
    ForgetJournal();
  } catch (...) {
    CloseJournal();
    try {
      if (hot) {
        TOpenFiles openFiles;
        for (TCvdClientStorage* client : members_) {
          if (!client->IsOpen()) continue;
          const TCvdStorage& storage = client->Storage();
          openFiles[NameBesideJournal(journalName_, os::WideToAnsi(storage.Name))] = storage.Handle;
        }
        RollBack(fileSystem_, journalName_, openFiles);
      } else {
        fileSystem_.DeleteFile(journalName_);
      }
    } catch (...) {
      // The journal stays for the next opener; the first failure is the one
      // to report.
    }
    ForgetJournal();
    throw;
  }
}

void TCvdFlushGroup::RetireJournal() noexcept {
  try {
    if (journalHandle_ >= 0) {
      fileSystem_.SetFileSize(journalHandle_, 0);
      if (Full()) Sync(fileSystem_, journalHandle_, "Retiring journal");
      CloseJournal();
      fileSystem_.DeleteFile(journalName_);
    }
  } catch (...) {
    // Past the commit point a journal left behind names a super-journal
    // that is gone: the next opener removes it without rolling back.
    CloseJournal();
  }
  ForgetJournal();
}

void TCvdFlushGroup::Discard(bool reload) {
  if (members_.empty()) return;
  TCvdPageManager& manager = members_.front()->PageManager();
  std::lock_guard guard(manager.Lock());
  const bool hot = journalEnd_ > 0;
  if (journalHandle_ >= 0) {
    CloseJournal();
    if (hot) {
      TOpenFiles openFiles;
      for (TCvdClientStorage* client : members_) {
        if (!client->IsOpen()) continue;
        const TCvdStorage& storage = client->Storage();
        openFiles[NameBesideJournal(journalName_, os::WideToAnsi(storage.Name))] = storage.Handle;
      }
      ForgetJournal();
      // Throws when a file cannot be restored: the journal stays hot for the
      // next opener.
      RollBack(fileSystem_, journalName_, openFiles);
    } else {
      fileSystem_.DeleteFile(journalName_);
    }
  }
  ForgetJournal();
  // Written back early: the cached clean copies hold the bracket's bytes.
  for (TCvdClientStorage* client : members_) {
    if (!client->IsOpen()) continue;
    if (hot || reload) {
      client->Reload();
    } else {
      client->DiscardChanges();
    }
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
  if (!image.SuperJournal.empty()) {
    if (!IsValidFileNamePart(image.SuperJournal))
      throw ECvdPageManager("Rolling back", "Journal names a file elsewhere: " + journalName);
    // The transaction committed once its super-journal went (or was
    // emptied): this table's flush stays, only its journal goes.
    if (!SuperJournalIsLive(fs, directory + image.SuperJournal)) {
      RetireJournal(fs, journal, journalName);
      RemoveSuperJournalIfDone(fs, directory + image.SuperJournal);
      return TCvdJournalRecovery::Committed;
    }
  }
  for (uint32_t i = 0; i < image.Files.size(); ++i) {
    const auto& file = image.Files[i];
    const auto known = openFiles.find(file.Name);
    const bool own = known != openFiles.end();
    int32_t h =
        own ? known->second : fs.OpenFile(directory + file.Name, fmOpenReadWrite | fmShareDenyNone);
    if (h < 0) throw ECvdPageManager("Rolling back", "Cannot open " + file.Name);
    try {
      // Last to first: when a range was journaled twice, its first record
      // holds the bytes from before the bracket, and it is written last.
      for (auto record = image.Records.rbegin(); record != image.Records.rend(); ++record) {
        if (record->File != i) continue;
        Write(fs, h, record->Data, record->Position, "Rolling back");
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
  if (!image.SuperJournal.empty()) RemoveSuperJournalIfDone(fs, directory + image.SuperJournal);
  return TCvdJournalRecovery::RolledBack;
}

}  // namespace

TCvdJournalRecovery RecoverTableJournal(ThvFileSystem& fs, const std::string& journalName) {
  return RollBack(fs, journalName, {});
}

}  // namespace cvd

namespace cvd {

// ===== 4. super-journals ====================================================

namespace {

constexpr char kSuperMagic[8] = {'C', 'v', 'd', 'S', 'J', 'r', 'n', '1'};
constexpr char kSuperExtension[] = ".sjn";

}  // namespace

std::vector<uint8_t> EncodeSuperJournal(const std::vector<std::string>& journals, uint32_t nonce) {
  std::vector<uint8_t> out(kSuperMagic, kSuperMagic + 8);
  PutU32(out, nonce);
  PutU32(out, static_cast<uint32_t>(journals.size()));
  for (const std::string& name : journals) {
    const auto length = static_cast<uint16_t>(std::min<size_t>(name.size(), 0xFFFF));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.insert(out.end(), name.begin(), name.begin() + length);
  }
  PutU32(out, Crc(nonce, out.data(), out.size()));
  return out;
}

bool DecodeSuperJournal(const std::vector<uint8_t>& bytes, std::vector<std::string>& journals) {
  journals.clear();
  const size_t size = bytes.size();
  if (size < 20 || std::memcmp(bytes.data(), kSuperMagic, 8) != 0) return false;
  const uint32_t nonce = GetU32(bytes.data(), 8);
  const uint32_t count = GetU32(bytes.data(), 12);
  size_t at = 16;
  if (count > (size - at) / 2) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 2) return false;
    const size_t length = bytes[at] | (size_t{bytes[at + 1]} << 8);
    at += 2;
    if (size - at < length) return false;
    journals.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length;
  }
  return size - at == 4 && GetU32(bytes.data(), at) == Crc(nonce, bytes.data(), at);
}

namespace {

std::optional<std::vector<uint8_t>> ReadWholeFile(ThvFileSystem& fs, int32_t handle) {
  const int64_t size = fs.GetFileSize(handle);
  if (size < 0 || size > (int64_t{1} << 24)) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && fs.ReadFile(handle, bytes.data(), 0, static_cast<int32_t>(size)) != size)
    return std::nullopt;
  return bytes;
}

std::string NameOf(std::string_view path) { return std::string(path.substr(DirectoryOf(path).size())); }

}  // namespace

namespace {

// A super-journal with content: its transaction has not reached its commit
// point (a damaged one counts too: only the writer's commit empties it).
bool SuperJournalIsLive(ThvFileSystem& fs, const std::string& path) {
  const int32_t handle = fs.OpenFile(path, fmOpenReadWrite | fmShareDenyNone);
  if (handle < 0) {
    if (!fs.FileExists(path)) return false;
    throw ECvdPageManager("Rolling back", "Cannot open " + path);
  }
  const int64_t size = fs.GetFileSize(handle);
  fs.CloseFile(handle);
  return size > 0;
}

}  // namespace

void RemoveSuperJournalIfDone(ThvFileSystem& fs, const std::string& path) {
  const int32_t handle = fs.OpenFile(path, fmOpenReadWrite | fmShareDenyNone);
  if (handle < 0) return;
  TJournalHandle super(fs, handle);
  // Its writer still commits (or rolls back) through it.
  if (!super.Lock()) return;
  const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(fs, handle);
  if (!bytes) return;
  std::vector<std::string> journals;
  // A damaged one was never synced whole: no journal can name it hot.
  if (!bytes->empty() && DecodeSuperJournal(*bytes, journals)) {
    const std::string directory = DirectoryOf(path);
    const std::string name = NameOf(path);
    for (const std::string& journal : journals) {
      if (!IsValidFileNamePart(journal)) continue;
      const int32_t h = fs.OpenFile(directory + journal, fmOpenRead | fmShareDenyNone);
      if (h < 0) continue;
      const std::optional<std::vector<uint8_t>> child = ReadWholeFile(fs, h);
      fs.CloseFile(h);
      TCvdJournalImage image;
      // A child still hot under this transaction rolls back by it later.
      if (!child || (DecodeTableJournal(child->data(), child->size(), image) &&
                     image.SuperJournal == name))
        return;
    }
  }
  // Emptied first: a power loss between the two leaves an empty one, which
  // counts as none.
  if (!bytes->empty()) {
    fs.SetFileSize(handle, 0);
    if (Full() && !fs.Sync(handle)) return;
  }
  super.Close();
  fs.DeleteFile(path);
}

void RemoveStaleSuperJournals(ThvFileSystem& fs, const std::string& directory) {
  std::vector<std::string> found;
  ThvFindFileRec rec;
  if (fs.FindFirst(directory + "*" + kSuperExtension, 0, rec)) {
    do found.push_back(rec.Name);
    while (fs.FindNext(rec));
  }
  fs.FindClose(rec);
  for (const std::string& name : found) {
    try {
      RemoveSuperJournalIfDone(fs, directory + name);
    } catch (...) {
      // A leftover is harmless: the next look tries again.
    }
  }
}

TCvdSuperJournal::TCvdSuperJournal(ThvFileSystem& fileSystem, std::string directory)
    : fileSystem_(fileSystem), directory_(std::move(directory)) {}

TCvdSuperJournal::~TCvdSuperJournal() {
  // Neither committed nor given up (a child's rollback failed): it stays,
  // with its content, for the hot children's recovery.
  Close();
}

void TCvdSuperJournal::Close() noexcept {
  if (handle_ < 0) return;
  if (locked_) fileSystem_.UnlockRange(handle_, true, kWriterLockByte, kWriterLockByte + 1);
  fileSystem_.CloseFile(handle_);
  handle_ = -1;
  locked_ = false;
}

void TCvdSuperJournal::Write(const std::vector<std::string>& journals) {
  for (int attempt = 0; handle_ < 0; ++attempt) {
    uint8_t random[8];
    os::RandomBytes(random, sizeof random);
    static const char kHex[] = "0123456789abcdef";
    std::string name = "CvdTx";
    for (uint8_t b : random) {
      name += kHex[b >> 4];
      name += kHex[b & 15];
    }
    name += kSuperExtension;
    const int32_t handle = fileSystem_.CreateNewFile(directory_ + name);
    if (handle < 0) {
      if (attempt < 8 && fileSystem_.GetLastError() == os::kErrorAlreadyExists) continue;
      throw ECvdPageManager("Writing super-journal", "Cannot create " + directory_ + name,
                            kErrWriteFailed);
    }
    handle_ = handle;
    name_ = name;
  }
  locked_ = fileSystem_.LockRange(handle_, true, kWriterLockByte, kWriterLockByte + 1) == 1;
  if (!locked_) {
    Remove();
    throw ECvdPageManager("Writing super-journal", "Super-journal in use", kErrWriteFailed);
  }
  std::random_device entropy;
  ::cvd::Write(fileSystem_, handle_, EncodeSuperJournal(journals, entropy()), 0,
               "Writing super-journal");
  // Its name must survive a power loss with its content: a hot journal that
  // names a super-journal that is gone counts as committed.
  if (Full()) Sync(fileSystem_, handle_, "Writing super-journal");
  // A sweep of another process could have removed it before the lock was
  // taken; this transaction cannot rely on a name that is gone.
  if (!fileSystem_.IsSameFile(handle_, directory_ + name_)) {
    Close();
    name_.clear();
    throw ECvdPageManager("Writing super-journal", "Super-journal removed", kErrWriteFailed);
  }
}

void TCvdSuperJournal::Commit() {
  if (handle_ < 0) return;
  // The commit point: once the emptied super-journal is durable, every hot
  // journal naming it counts as committed.
  fileSystem_.SetFileSize(handle_, 0);
  if (Full()) Sync(fileSystem_, handle_, "Committing super-journal");
  Remove();
}

void TCvdSuperJournal::Remove() noexcept {
  if (handle_ < 0) return;
  Close();
  fileSystem_.DeleteFile(directory_ + name_);
}

}  // namespace cvd
