// The in-memory compound hosts of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include "platform/os/os_error.h"

namespace cvd::fuzz {

namespace {

// A host is one open view of a shared TFile. Bytes and locks live in the TFile, so two hosts
// opened on one name see each other's writes at once. own_ repeats the locks this host took, so
// that closing it gives back its own and leaves those of other hosts in place.
class TFuzzHost final : public ThvCompoundHost {
 public:
  explicit TFuzzHost(std::shared_ptr<TFuzzHosts::TFile> file) : file_(std::move(file)) {}
  ~TFuzzHost() override {
    for (const auto& range : own_) Release(range.first, range.second);
  }

  size_t ReadAt(void* buffer, size_t count, int64_t position) override {
    const auto size = static_cast<int64_t>(file_->Bytes.size());
    if (position < 0 || position >= size) return 0;
    // Reads past the end are shortened: with 100 bytes stored, a read of 30 at position 90 copies
    // 10 and returns 10.
    const auto n =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size - position));
    std::memcpy(buffer, file_->Bytes.data() + position, n);
    return n;
  }
  size_t WriteAt(const void* buffer, size_t count, int64_t position) override {
    // A fuzzed header may place writes anywhere; keep memory bounded.
    if (position < 0 || static_cast<uint64_t>(position) + count > kMaxSize) return 0;
    // A write past the end grows the file first, and resize fills the gap with zeros. A write of 4
    // bytes at position 10 into an empty file leaves 14 bytes, the first ten zero.
    if (file_->Bytes.size() < static_cast<size_t>(position) + count)
      file_->Bytes.resize(static_cast<size_t>(position) + count);
    std::memcpy(file_->Bytes.data() + position, buffer, count);
    return count;
  }
  int64_t Size() override { return static_cast<int64_t>(file_->Bytes.size()); }
  void Truncate(int64_t size) override {
    if (size >= 0 && static_cast<uint64_t>(size) <= kMaxSize)
      file_->Bytes.resize(static_cast<size_t>(size));
  }
  void Sync() override {}
  bool TryLock(int64_t start, int64_t length) override {
    const int64_t end = start + length;
    for (const auto& range : file_->Locks) {
      // Ranges are half-open, so neighbours do not collide: 0 to 10 and 10 to 20 can both be held,
      // 0 to 10 and 9 to 12 cannot. The host's own earlier locks count as well.
      if (start < range.second && range.first < end) return false;
    }
    file_->Locks.emplace_back(start, end);
    own_.emplace_back(start, end);
    return true;
  }
  void Unlock(int64_t start, int64_t length) override {
    const std::pair<int64_t, int64_t> range(start, start + length);
    // Only an exact range that this host took can be released; a part of one, or another host's
    // range, is ignored.
    const auto it = std::find(own_.begin(), own_.end(), range);
    if (it == own_.end()) return;
    own_.erase(it);
    Release(range.first, range.second);
  }
  // The pair must stay equal to the one TFuzzHosts::Identify builds, so that an open host and a
  // lookup by name agree on the file.
  ThvFileIdentity Identity() override { return {13, file_->Id}; }
  std::string LastErrorText() override { return "write beyond the fuzz host's limit"; }

 private:
  static constexpr uint64_t kMaxSize = 64u << 20;

  void Release(int64_t start, int64_t end) {
    auto& locks = file_->Locks;
    const auto it = std::find(locks.begin(), locks.end(), std::make_pair(start, end));
    if (it != locks.end()) locks.erase(it);
  }

  std::shared_ptr<TFuzzHosts::TFile> file_;
  std::vector<std::pair<int64_t, int64_t>> own_;
};

}  // namespace

std::unique_ptr<ThvCompoundHost> TFuzzHosts::Open(const std::string& name, uint8_t,
                                                  int32_t& error) {
  const auto it = files_.find(name);
  if (it == files_.end()) {
    error = os::kErrorFileNotFound;
    return nullptr;
  }
  return std::make_unique<TFuzzHost>(it->second);
}

std::unique_ptr<ThvCompoundHost> TFuzzHosts::Create(const std::string& name, int32_t& error) {
  // On an existing name this replaces the bytes but keeps the TFile, with its Id, its locks and
  // the hosts open on it.
  SetBytes(name, {});
  return Open(name, 0, error);
}

bool TFuzzHosts::Identify(const std::string& name, ThvFileIdentity& identity) {
  const auto it = files_.find(name);
  if (it == files_.end()) return false;
  identity = {13, it->second->Id};
  return true;
}

bool TFuzzHosts::Remove(const std::string& name) {
  // Open hosts keep their TFile through the shared pointer; creating the name again makes a new
  // one with a new Id.
  files_.erase(name);
  return true;
}

void TFuzzHosts::SetBytes(const std::string& name, std::vector<uint8_t> bytes) {
  auto& file = files_[name];
  if (file == nullptr) {
    file = std::make_shared<TFile>();
    file->Id = nextId_++;
  }
  file->Bytes = std::move(bytes);
}

std::vector<uint8_t> TFuzzHosts::Bytes(const std::string& name) {
  const auto it = files_.find(name);
  return it == files_.end() ? std::vector<uint8_t>{} : it->second->Bytes;
}

}  // namespace cvd::fuzz
