// In-memory host files for compound file tests.
#include "engine/foundation/testing/memory_compound_host.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/compound/compound_format.h"
#include "engine/foundation/files/file_system.h"
#include "platform/os/os_error.h"

namespace cvd::test {

namespace {

// One open handle on a shared TData. It keeps the data alive through a shared pointer, so a handle
// still works on its old bytes after Restore has replaced the file, but it holds the factory by
// raw pointer, so the TMemoryHosts must outlive it. The factory locks its own mutex first and a
// file's mutex second; the methods here therefore call the locking factory methods only while they
// do not hold the file's mutex, or two threads could deadlock.
class TMemoryHost final : public ThvCompoundHost {
 public:
  TMemoryHost(TMemoryHosts* hosts, std::shared_ptr<TMemoryHosts::TData> data, int owner,
              bool exclusive)
      : hosts_(hosts), data_(std::move(data)), owner_(owner), exclusive_(exclusive) {}
  ~TMemoryHost() override {
    std::lock_guard lock(data_->Mutex);
    // Closing gives back just the locks of this owner; those of other handles stay. erase returns
    // the next entry, which keeps the iterator valid in the loop.
    for (auto it = data_->Locks.begin(); it != data_->Locks.end();) {
      it = it->second == owner_ ? data_->Locks.erase(it) : std::next(it);
    }
    --data_->Openers;
    if (exclusive_) data_->ExclusiveOpen = false;
  }
  size_t ReadAt(void* buffer, size_t count, int64_t position) override {
    std::lock_guard lock(data_->Mutex);
    int64_t size = int64_t(data_->Bytes.size());
    if (position >= size) return 0;
    // A read across the end is cut short: with 10 bytes in the file, 5 requested at position 8
    // return 2.
    size_t n = size_t(std::min<int64_t>(int64_t(count), size - position));
    std::memcpy(buffer, data_->Bytes.data() + position, n);
    return n;
  }
  size_t WriteAt(const void* buffer, size_t count, int64_t position) override {
    // The stop point comes before the injected failure: a stopped process throws here, so the
    // count kept by FailsHere does not move. Both come before the first change to the data.
    hosts_->CountChange("write", data_->Name);
    if (hosts_->FailsHere()) return 0;
    std::lock_guard lock(data_->Mutex);
    // A value of 2 lets two writes through and then fails each later one, as the count stays at 0.
    // A negative value is never counted down, so it sets no limit.
    if (data_->FailWritesAfter == 0) return 0;
    if (data_->FailWritesAfter > 0) --data_->FailWritesAfter;
    data_->Log.emplace_back(position, count);
    // The resize fills a gap between the old end and position with zeros.
    if (data_->Bytes.size() < size_t(position) + count)
      data_->Bytes.resize(size_t(position) + count);
    std::memcpy(data_->Bytes.data() + position, buffer, count);
    // The operation needs its own copy of the bytes, because CrashImage may replay it long after
    // the caller's buffer has gone.
    if (hosts_->Durability()) {
      const auto* in = static_cast<const uint8_t*>(buffer);
      data_->Pending.push_back({false, position, std::vector<uint8_t>(in, in + count)});
    }
    return count;
  }
  int64_t Size() override {
    std::lock_guard lock(data_->Mutex);
    return int64_t(data_->Bytes.size());
  }
  void Truncate(int64_t size) override {
    hosts_->CountChange("size", data_->Name);
    if (hosts_->FailsHere()) throw EhvCompoundFileError("injected size change failure");
    std::lock_guard lock(data_->Mutex);
    data_->Bytes.resize(size_t(size));
    if (hosts_->Durability()) data_->Pending.push_back({true, size, {}});
  }
  void Sync() override {
    // A sync is not counted as a changing call. It fails once the stop point has been hit, but
    // cannot hit it itself.
    if (hosts_->Stopped()) throw TCrashStop();
    if (hosts_->FailsHere()) throw EhvCompoundFileError("injected sync failure");
    {
      // This lock must end before CountSync, which takes the factory's mutex; holding both in this
      // order would be the reverse of Open.
      std::lock_guard lock(data_->Mutex);
      data_->Durable = data_->Bytes;
      // The synced bytes already contain these operations; left in the list, they would be
      // replayed over them by CrashImage.
      data_->Pending.clear();
      ++data_->SyncCount;
      data_->Log.emplace_back(-1, 0);
      if (data_->SnapshotOnSync) data_->Snapshots.push_back(data_->Bytes);
    }
    hosts_->CountSync(data_->Name);
  }
  bool TryLock(int64_t start, int64_t length) override {
    std::lock_guard lock(data_->Mutex);
    // Checks the whole range before taking any byte, so a refused call leaves no partial lock. A
    // byte this same handle already holds refuses the call too.
    for (int64_t b = start; b < start + length; ++b) {
      if (data_->Locks.count(b)) return false;
    }
    for (int64_t b = start; b < start + length; ++b) data_->Locks[b] = owner_;
    return true;
  }
  void Unlock(int64_t start, int64_t length) override {
    std::lock_guard lock(data_->Mutex);
    for (int64_t b = start; b < start + length; ++b) {
      auto it = data_->Locks.find(b);
      // Bytes that are free or belong to another owner are passed over without an error.
      if (it != data_->Locks.end() && it->second == owner_) data_->Locks.erase(it);
    }
  }
  // Must stay the same pair that Identify builds, so a file found by name and one found through a
  // handle compare as equal.
  ThvFileIdentity Identity() override { return {7, data_->Id}; }
  std::string LastErrorText() override { return "injected write failure"; }

 private:
  TMemoryHosts* hosts_;
  std::shared_ptr<TMemoryHosts::TData> data_;
  int owner_;
  bool exclusive_;
};

}  // namespace

std::shared_ptr<TMemoryHosts::TData> TMemoryHosts::Data(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : it->second;
}

// The name must exist: the result of Data is used without a null test.
std::vector<uint8_t> TMemoryHosts::Bytes(const std::string& name) {
  auto data = Data(name);
  std::lock_guard lock(data->Mutex);
  return data->Bytes;
}

// Ids come from a counter that only rises, so a file removed and created again under the same name
// gets a new identity. The reference points into the map and is good until that entry is erased.
std::shared_ptr<TMemoryHosts::TData>& TMemoryHosts::Made(const std::string& name) {
  auto& data = files_[name];
  if (data == nullptr) {
    data = std::make_shared<TData>();
    data->Id = nextId_++;
    data->Name = name;
  }
  return data;
}

// Sets the contents from outside the simulated process: it is not counted as a changing call,
// cannot be stopped or failed, and leaves Durable and Pending as they were.
void TMemoryHosts::SetBytes(const std::string& name, std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  auto& data = Made(name);
  std::lock_guard dataLock(data->Mutex);
  data->Bytes = std::move(bytes);
}

std::unique_ptr<ThvCompoundHost> TMemoryHosts::Open(const std::string& name, uint8_t mode,
                                                    int32_t& error) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(name);
  if (it == files_.end()) {
    error = os::kErrorFileNotFound;
    return nullptr;
  }
  // The sharing bits decide alone; the access bits are not looked at. The two modes named here
  // need the file to themselves, while the others differ in nothing and are just counted as
  // openers.
  bool exclusive = (mode & 0xF0) == fmShareExclusive || (mode & 0xF0) == fmShareCompat;
  std::lock_guard dataLock(it->second->Mutex);
  if (it->second->ExclusiveOpen || (exclusive && it->second->Openers > 0)) {
    error = os::kErrorSharingViolation;
    return nullptr;
  }
  ++it->second->Openers;
  if (exclusive) it->second->ExclusiveOpen = true;
  // A fresh owner number for each open is what makes two handles on one file conflict in TryLock.
  return std::make_unique<TMemoryHost>(this, it->second, nextOwner_++, exclusive);
}

std::unique_ptr<ThvCompoundHost> TMemoryHosts::Create(const std::string& name, int32_t& error) {
  CountChange("create", name);
  {
    // CountChange before this block and Open after it both lock mutex_, which is not recursive, so
    // the lock has to be confined to the block.
    std::lock_guard lock(mutex_);
    bool existed = files_.count(name) != 0;
    auto& data = Made(name);
    // A file that already existed keeps its state: its name may be on disk although its contents
    // are being replaced.
    if (!existed && durability_) data->NameDurable = false;
    std::lock_guard dataLock(data->Mutex);
    if (data->Openers > 0) {
      error = os::kErrorSharingViolation;
      return nullptr;
    }
    data->Bytes.clear();
    // Emptying the file is itself an unsynced operation, so after a power loss the old synced
    // bytes may come back.
    if (durability_) data->Pending.push_back({true, 0, {}});
  }
  return Open(name, fmOpenReadWrite | fmShareExclusive, error);
}

bool TMemoryHosts::Identify(const std::string& name, ThvFileIdentity& identity) {
  auto data = Data(name);
  if (data == nullptr) return false;
  identity = {7, data->Id};
  return true;
}

}  // namespace cvd::test

namespace cvd::test {

// A missing file counts as removed, and the call is counted as a change even then. An open file is
// refused.
bool TMemoryHosts::Remove(const std::string& name) {
  CountChange("remove", name);
  std::lock_guard lock(mutex_);
  auto it = files_.find(name);
  if (it == files_.end()) return true;
  {
    // The inner block releases the file's mutex before the erase below, which may destroy the
    // TData and the mutex with it.
    std::lock_guard dataLock(it->second->Mutex);
    if (it->second->Openers > 0) return false;
    // A name that never became durable need not be kept, since a power loss could not bring it
    // back from the disk.
    if (durability_ && it->second->NameDurable) removed_[name] = it->second;
  }
  files_.erase(it);
  return true;
}

void TMemoryHosts::SyncDirectory(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (stopped_) throw TCrashStop();
  // Makes the pending removals of all names final, whatever directory they are in, while a
  // creation becomes durable just for the name passed.
  removed_.clear();
  auto it = files_.find(name);
  if (it != files_.end()) {
    std::lock_guard dataLock(it->second->Mutex);
    it->second->NameDurable = true;
  }
}

void TMemoryHosts::StopAt(int64_t op) {
  std::lock_guard lock(mutex_);
  stopAt_ = op;
  changes_ = 0;
  stopped_ = false;
  synced_.clear();
  phases_.clear();
}

int64_t TMemoryHosts::ChangingCalls() {
  std::lock_guard lock(mutex_);
  return changes_;
}

bool TMemoryHosts::Stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// With stopAt_ at 2, calls 0 and 1 pass and the third throws; stopped_ then makes each later call
// throw as well. The throw comes before the count and the phase, so changes_ and phases_ cover the
// calls that went through.
void TMemoryHosts::CountChange(const char* kind, const std::string& name) {
  std::lock_guard lock(mutex_);
  if (stopped_) throw TCrashStop();
  if (stopAt_ >= 0 && changes_ >= stopAt_) {
    stopped_ = true;
    throw TCrashStop();
  }
  ++changes_;
  // Gives texts such as "write .dat" or, once CountSync has seen the name, "write .dat after its
  // sync".
  const size_t dot = name.find_last_of('.');
  phases_.push_back(std::string(kind) + " " + (dot == std::string::npos ? "" : name.substr(dot)) +
                    (synced_.count(name) != 0 ? " after its sync" : ""));
}

void TMemoryHosts::FailChangeAt(int64_t n) {
  std::lock_guard lock(mutex_);
  failAt_ = n;
  failCount_ = 0;
  failed_ = false;
}

bool TMemoryHosts::ChangeFailed() {
  std::lock_guard lock(mutex_);
  return failed_;
}

bool TMemoryHosts::FailsHere() {
  std::lock_guard lock(mutex_);
  // Calls are counted only while armed. With failAt_ at 3 the third call fails and the count then
  // moves past 3, so the failure happens once.
  if (failAt_ <= 0 || ++failCount_ != failAt_) return false;
  failed_ = true;
  return true;
}

void TMemoryHosts::CountSync(const std::string& name) {
  std::lock_guard lock(mutex_);
  synced_.insert(name);
}

std::vector<std::string> TMemoryHosts::ChangePhases() {
  std::lock_guard lock(mutex_);
  return phases_;
}

// Takes the present state as the synced baseline; without it, files made earlier would have an
// empty Durable and lose everything in CrashImage.
void TMemoryHosts::TrackDurability() {
  std::lock_guard lock(mutex_);
  durability_ = true;
  for (auto& [name, data] : files_) {
    std::lock_guard dataLock(data->Mutex);
    data->Durable = data->Bytes;
    data->Pending.clear();
    data->NameDurable = true;
  }
}

std::map<std::string, std::vector<uint8_t>> TMemoryHosts::CrashImage(bool powerLoss,
                                                                     std::mt19937& random) {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::vector<uint8_t>> image;
  // Replays a random choice of the unsynced operations, in order, over the synced bytes. Take 100
  // synced bytes, then a truncate to 0 and a write of 10 bytes at 50: keeping both gives 60 bytes,
  // keeping just the write gives 100.
  auto survivor = [&](TData& data) {
    std::vector<uint8_t> bytes = data.Durable;
    for (const TOp& op : data.Pending) {
      if (random() % 2 == 0) continue;  // lost
      if (op.Truncate) {
        bytes.resize(size_t(op.Position));
      } else {
        if (bytes.size() < op.Position + op.Bytes.size())
          bytes.resize(op.Position + op.Bytes.size());
        std::copy(op.Bytes.begin(), op.Bytes.end(), bytes.begin() + op.Position);
      }
    }
    return bytes;
  };
  for (auto& [name, data] : files_) {
    std::lock_guard dataLock(data->Mutex);
    // When only the process dies, written data survives without a sync, so the current bytes are
    // the image.
    if (!powerLoss) {
      image[name] = data->Bytes;
    } else if (data->NameDurable || random() % 2 == 0) {
      image[name] = survivor(*data);
    }
  }
  if (powerLoss) {
    for (auto& [name, data] : removed_) {
      std::lock_guard dataLock(data->Mutex);
      // An undone removal must not replace a newer file of that name that is already in the image.
      // The old file can return when the new one's name was lost.
      if (random() % 2 == 0 && !image.count(name)) image[name] = survivor(*data);
    }
  }
  return image;
}

// Handles still open keep their old TData and no longer see the named files. Durability tracking
// and an armed FailChangeAt stay on, and ids continue from where they were.
void TMemoryHosts::Restore(const std::map<std::string, std::vector<uint8_t>>& files) {
  std::lock_guard lock(mutex_);
  files_.clear();
  removed_.clear();
  stopAt_ = -1;
  changes_ = 0;
  stopped_ = false;
  for (const auto& [name, bytes] : files) {
    auto& data = Made(name);
    data->Bytes = bytes;
    data->Durable = bytes;
  }
}

}  // namespace cvd::test
