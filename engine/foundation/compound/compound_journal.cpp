// The compound file's rollback journal: saving tiles before they are
// overwritten in place, removing the journal at the end of a commit, and
// rolling back a journal that a dead writer left behind.
#include "engine/foundation/compound/compound_journal.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/compound/compound_format.h"
#include "engine/foundation/files/file_system.h"
#include "platform/os/random.h"
#include "platform/os/os_error.h"

namespace cvd {

namespace {

constexpr char kMagic[8] = {'C', 'V', 'D', 'J', 'R', 'N', 'L', '1'};
constexpr int64_t kJournalHeaderSize = 32;
constexpr int64_t kRecordHeaderSize = 16;
constexpr int64_t kRecordSize = kRecordHeaderSize + kTileSize;

// FNV-1a, 64 bits: enough to tell a record that reached the disk whole from
// a torn or stale one.
uint64_t Checksum(const uint8_t* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

uint64_t RecordChecksum(uint32_t nonce, int32_t tile, const uint8_t* content) {
  uint8_t head[8];
  ThvMemory::WriteInteger(head, 0, int32_t(nonce));
  ThvMemory::WriteInteger(head, 4, tile);
  return Checksum(content, kTileSize, Checksum(head, sizeof head));
}

// The committed content of a tile; the lock area of tile 0 is never read.
void ReadTileContent(ThvCompoundHost& file, int32_t tile, uint8_t* out) {
  std::memset(out, 0, kTileSize);
  if (tile == 0) {
    file.ReadAt(out, kLockAreaStart, 0);
    file.ReadAt(out + kLockAreaEnd, kTileSize - kLockAreaEnd, kLockAreaEnd);
  } else {
    file.ReadAt(out, kTileSize, int64_t(tile) * kTileSize);
  }
}

void WriteTileContent(ThvCompoundHost& file, int32_t tile, const uint8_t* content) {
  bool ok;
  if (tile == 0) {
    ok = file.WriteAt(content, kLockAreaStart, 0) == size_t(kLockAreaStart) &&
         file.WriteAt(content + kLockAreaEnd, kTileSize - kLockAreaEnd, kLockAreaEnd) ==
             size_t(kTileSize - kLockAreaEnd);
  } else {
    ok = file.WriteAt(content, kTileSize, int64_t(tile) * kTileSize) == size_t(kTileSize);
  }
  if (!ok) {
    throw EhvCompoundFileError("Compound file rollback cannot write tile " + std::to_string(tile) +
                               ": " + file.LastErrorText());
  }
}

std::atomic<bool> gJournalEnabled{true};

// Whether Header (32 bytes) starts a journal whose records may be rolled
// back; its committed size and tile count in BaseSize and BaseTiles.
bool ValidHeader(const uint8_t* header, size_t size, int64_t& baseSize, int32_t& baseTiles) {
  if (size != size_t(kJournalHeaderSize) || std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
      uint32_t(ThvMemory::ReadInteger(header, 28)) != uint32_t(Checksum(header, 28)) ||
      ThvMemory::ReadInteger(header, 12) != kTileSize) {
    return false;
  }
  baseSize = ThvMemory::ReadInt64(header, 16);
  baseTiles = ThvMemory::ReadInteger(header, 24);
  return baseSize >= 0 && baseTiles >= 2 && baseSize <= int64_t(baseTiles) * kTileSize;
}

}  // namespace

void SetCompoundJournalEnabled(bool enabled) { gJournalEnabled = enabled; }

ThvCompoundJournal::ThvCompoundJournal(ThvCompoundHostFactory& hosts, ThvCompoundHost& file,
                                       std::string name)
    : hosts_(hosts), file_(file), name_(std::move(name)) {}

ThvCompoundJournal::~ThvCompoundJournal() = default;

size_t ThvCompoundJournal::ReadAt(void* buffer, size_t count, int64_t position) {
  return file_.ReadAt(buffer, count, position);
}

bool ThvCompoundJournal::NeedsSaving(int32_t tile) const {
  return active_ && tile >= 0 && tile < baseTiles_ && saved_.count(tile) == 0 &&
         fresh_.count(tile) == 0;
}

size_t ThvCompoundJournal::WriteAt(const void* buffer, size_t count, int64_t position) {
  if (active_ && count > 0 && position < int64_t(baseTiles_) * kTileSize) {
    std::vector<int32_t> tiles;
    int64_t last = std::min<int64_t>((position + int64_t(count) - 1) / kTileSize, baseTiles_ - 1);
    for (int64_t t = position / kTileSize; t <= last; ++t) {
      if (NeedsSaving(int32_t(t))) tiles.push_back(int32_t(t));
    }
    SaveTiles(tiles, false);
  }
  // Nothing reaches the compound file before the journal that can undo it.
  if (unsynced_ && syncing_) {
    journal_->Sync();
    unsynced_ = false;
  }
  return file_.WriteAt(buffer, count, position);
}

void ThvCompoundJournal::Truncate(int64_t size) {
  if (active_) {
    int64_t current = file_.Size();
    if (size < current) {
      std::vector<int32_t> tiles;
      int64_t end = std::min<int64_t>((current + kTileSize - 1) / kTileSize, baseTiles_);
      for (int64_t t = size / kTileSize; t < end; ++t) {
        if (NeedsSaving(int32_t(t))) tiles.push_back(int32_t(t));
      }
      SaveTiles(tiles, false);
    }
  }
  if (unsynced_ && syncing_) {
    journal_->Sync();
    unsynced_ = false;
  }
  file_.Truncate(size);
}

void ThvCompoundJournal::Begin(int32_t baseTiles) {
  if (journal_ != nullptr) End();
  active_ = gJournalEnabled;
  baseTiles_ = baseTiles;
  baseSize_ = file_.Size();
  saved_.clear();
  fresh_.clear();
  records_ = 0;
}

void ThvCompoundJournal::MarkFresh(int32_t tile) {
  if (active_ && tile < baseTiles_ && saved_.count(tile) == 0) fresh_.insert(tile);
}

void ThvCompoundJournal::Save(const std::vector<int32_t>& tiles) {
  std::vector<int32_t> needed;
  for (int32_t t : tiles) {
    if (NeedsSaving(t)) needed.push_back(t);
  }
  SaveTiles(needed, true);
}

void ThvCompoundJournal::Create() {
  int32_t error = 0;
  ThvFileIdentity identity;
  // The file stays between commits (its header zeroed): its name reaches the
  // disk once, when it is first made.
  nameNew_ = !hosts_.Identify(name_, identity);
  journal_ = hosts_.Create(name_, error);
  if (journal_ == nullptr) {
    throw EhvCompoundFileError("Cannot create the journal " + name_ + " (system error " +
                               std::to_string(error) + ").");
  }
  os::RandomBytes(&nonce_, sizeof nonce_);
  uint8_t header[kJournalHeaderSize] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  ThvMemory::WriteInteger(header, 8, int32_t(nonce_));
  ThvMemory::WriteInteger(header, 12, kTileSize);
  ThvMemory::WriteInt64(header, 16, baseSize_);
  ThvMemory::WriteInteger(header, 24, baseTiles_);
  ThvMemory::WriteInteger(header, 28, int32_t(uint32_t(Checksum(header, 28))));
  std::memcpy(header_, header, sizeof header_);
  restoreHeader_ = false;
  if (journal_->WriteAt(header, sizeof header, 0) < sizeof header) {
    throw EhvCompoundFileError("Cannot write the journal " + name_ + ": " +
                               journal_->LastErrorText());
  }
  records_ = 0;
}

void ThvCompoundJournal::SaveTiles(const std::vector<int32_t>& tiles, bool sync) {
  if (!tiles.empty()) {
    bool created = journal_ == nullptr;
    if (created) Create();
    std::vector<uint8_t> record(kRecordSize);
    for (int32_t t : tiles) {
      std::fill(record.begin(), record.end(), 0);
      ReadTileContent(file_, t, record.data() + kRecordHeaderSize);
      ThvMemory::WriteInteger(record.data(), 0, t);
      ThvMemory::WriteInt64(record.data(), 8,
                            int64_t(RecordChecksum(nonce_, t, record.data() + kRecordHeaderSize)));
      int64_t at = kJournalHeaderSize + records_ * kRecordSize;
      if (journal_->WriteAt(record.data(), record.size(), at) < record.size()) {
        throw EhvCompoundFileError("Cannot write the journal " + name_ + ": " +
                                   journal_->LastErrorText());
      }
      ++records_;
      saved_.insert(t);
    }
    unsynced_ = true;
    if (created && (syncing_ || nameNew_)) {
      journal_->Sync();
      unsynced_ = false;
      // A journal whose name a power loss forgets cannot roll anything back.
      if (nameNew_) hosts_.SyncDirectory(name_);
    }
  }
  if (sync && unsynced_ && syncing_) {
    journal_->Sync();
    unsynced_ = false;
  }
}

void ThvCompoundJournal::End() {
  if (journal_ != nullptr) {
    // A zeroed header ends the journal, and it is synced before the commit
    // counts as made: a power loss that undid it would leave the journal
    // hot, and the next opener would roll back a commit its writer was
    // told had reached the disk.
    const uint8_t zero[kJournalHeaderSize] = {};
    try {
      if (journal_->WriteAt(zero, sizeof zero, 0) < sizeof zero) {
        throw EhvCompoundFileError("Cannot write the journal " + name_ + ": " +
                                   journal_->LastErrorText());
      }
      if (syncing_) journal_->Sync();
    } catch (...) {
      // Whether the zeroed header reached the disk is unknown: the commit
      // is answered as failed, so a rollback must find the journal whole.
      restoreHeader_ = true;
      throw;
    }
    journal_.reset();
  }
  unsynced_ = false;
  active_ = false;
  saved_.clear();
  fresh_.clear();
  records_ = 0;
}

void ThvCompoundJournal::RollBack() {
  if (restoreHeader_ && journal_ != nullptr) {
    // An end that failed may have zeroed the header: it is written again
    // (synced) before the records are read back by it.
    if (journal_->WriteAt(header_, sizeof header_, 0) < sizeof header_) {
      throw EhvCompoundFileError("Cannot write the journal " + name_ + ": " +
                                 journal_->LastErrorText());
    }
    journal_->Sync();
    restoreHeader_ = false;
  }
  if (journal_ != nullptr || rollingBack_) {
    // The records reach the compound file the way a later opener would put
    // them there, so a failure halfway leaves a journal that still does it
    // (and that the next try reads again).
    rollingBack_ = true;
    journal_.reset();
    // A journal without a whole header (its making failed) never let a
    // write in place happen: only tiles appended since go.
    if (Recover(hosts_, file_, name_) == TRecovery::None && file_.Size() > baseSize_) {
      file_.Truncate(baseSize_);
      file_.Sync();
    }
    rollingBack_ = false;
  } else if (active_ && file_.Size() > baseSize_) {
    // Nothing was overwritten in place: only tiles appended since go.
    file_.Truncate(baseSize_);
  }
  unsynced_ = false;
  active_ = false;
  saved_.clear();
  fresh_.clear();
  records_ = 0;
}

bool ThvCompoundJournal::IsHot(ThvCompoundHostFactory& hosts, const std::string& name) {
  int32_t error = 0;
  std::unique_ptr<ThvCompoundHost> journal = hosts.Open(name, fmOpenRead | fmShareDenyNone, error);
  if (journal == nullptr) return false;
  uint8_t header[kJournalHeaderSize] = {};
  int64_t baseSize = 0;
  int32_t baseTiles = 0;
  return ValidHeader(header, journal->ReadAt(header, sizeof header, 0), baseSize, baseTiles);
}

ThvCompoundJournal::TRecovery ThvCompoundJournal::Recover(ThvCompoundHostFactory& hosts,
                                                          ThvCompoundHost& file,
                                                          const std::string& name) {
  int32_t error = 0;
  std::unique_ptr<ThvCompoundHost> journal = hosts.Open(name, fmOpenRead | fmShareDenyNone, error);
  if (journal == nullptr) {
    if (error == os::kErrorFileNotFound || error == os::kErrorPathNotFound) return TRecovery::None;
    throw EhvCompoundFileError("Cannot open the journal " + name + " (system error " +
                               std::to_string(error) + ").");
  }
  uint8_t header[kJournalHeaderSize] = {};
  int64_t baseSize = 0;
  int32_t baseTiles = 0;
  // A torn header never let its commit write in place: nothing to undo.
  if (!ValidHeader(header, journal->ReadAt(header, sizeof header, 0), baseSize, baseTiles)) {
    return TRecovery::None;
  }
  {
    uint32_t nonce = uint32_t(ThvMemory::ReadInteger(header, 8));
    std::vector<uint8_t> record(kRecordSize);
    for (int64_t i = 0;; ++i) {
      if (journal->ReadAt(record.data(), record.size(), kJournalHeaderSize + i * kRecordSize) <
          record.size()) {
        break;
      }
      int32_t tile = ThvMemory::ReadInteger(record.data(), 0);
      const uint8_t* content = record.data() + kRecordHeaderSize;
      if (tile < 0 || tile >= baseTiles ||
          uint64_t(ThvMemory::ReadInt64(record.data(), 8)) !=
              RecordChecksum(nonce, tile, content)) {
        break;  // never synced, and so never followed by a write in place
      }
      WriteTileContent(file, tile, content);
    }
    if (file.Size() != baseSize) file.Truncate(baseSize);
    file.Sync();
  }
  journal.reset();
  // The rollback is done once the journal's header is zero on disk.
  std::unique_ptr<ThvCompoundHost> writable =
      hosts.Open(name, fmOpenReadWrite | fmShareDenyNone, error);
  const uint8_t zero[kJournalHeaderSize] = {};
  if (writable == nullptr || writable->WriteAt(zero, sizeof zero, 0) < sizeof zero) {
    throw EhvCompoundFileError("Cannot end the journal " + name + ".");
  }
  writable->Sync();
  return TRecovery::RolledBack;
}

}  // namespace cvd
