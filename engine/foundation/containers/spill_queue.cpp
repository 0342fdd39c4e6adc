/*
 * Keeps records as one byte stream, the oldest part in a temporary file and the rest in memory.
 * Push adds a 4-byte length and the record's bytes to the memory, after moving everything there to
 * the file if the budget would be passed. Next moves a single position through the file and then
 * the memory, and Read hides which of the two the bytes come from. The first call of Next ends the
 * writing phase for good.
 */
#include "engine/foundation/containers/spill_queue.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "platform/os/file.h"
#include "platform/os/temp_dir.h"

namespace cvd {

namespace {

// The file is written and read in pieces of this size at least.
constexpr std::size_t kChunkBytes = 256 * 1024;

}  // namespace

TCvdSpillQueue::TCvdSpillQueue(std::size_t memoryBudget) : budget_(memoryBudget) {}

TCvdSpillQueue::~TCvdSpillQueue() {
  if (file_ != os::kInvalidHandle) os::FileClose(file_);
}

void TCvdSpillQueue::Push(std::span<const std::span<const std::uint8_t>> parts) {
  std::size_t bytes = 0;
  for (const auto& part : parts) bytes += part.size();
  if (reading_ || bytes > UINT32_MAX) RaiseEngineError(kErrInternal, std::string_view("spill queue"));
  const auto length = static_cast<std::uint32_t>(bytes);
  // With a budget of 100 and 60 bytes held, a 50-byte record makes 60 + 4 + 50 = 114, so the 60 go
  // to the file first. A record larger than the whole budget still goes into empty memory and is
  // written out by the next Push.
  if (!memory_.empty() && memory_.size() + sizeof length + bytes > budget_) Spill();
  const std::size_t at = memory_.size();
  memory_.resize(at + sizeof length + bytes);
  std::memcpy(memory_.data() + at, &length, sizeof length);
  std::size_t to = at + sizeof length;
  for (const auto& part : parts) {
    // An empty span may have a null data(), which memcpy must not get even for zero bytes.
    if (part.empty()) continue;
    std::memcpy(memory_.data() + to, part.data(), part.size());
    to += part.size();
  }
  ++count_;
}

void TCvdSpillQueue::Spill() {
  if (file_ == os::kInvalidHandle) {
    std::string path;
    file_ = os::CreateTempFile("spill", ".tmp", path);
    if (file_ == os::kInvalidHandle) RaiseEngineError(kErrOpenFailed, std::string_view("spill file"));
    // Nameless from now on: the file goes with the handle, even in a crash.
    os::FileDeleteOpen(file_, path);
  }
  for (std::size_t done = 0; done < memory_.size();) {
    const auto bytes = static_cast<std::int32_t>(std::min(memory_.size() - done, kChunkBytes));
    if (os::FileWrite(file_, memory_.data() + done, fileSize_, bytes) != bytes)
      RaiseEngineError(kErrWriteFailed, std::string_view("spill file"));
    fileSize_ += bytes;
    done += static_cast<std::size_t>(bytes);
  }
  // clear() keeps the capacity, so the next records fill the same allocation.
  memory_.clear();
}

void TCvdSpillQueue::Read(std::uint8_t* out, std::size_t count) {
  while (count > 0) {
    std::size_t taken;
    if (position_ < fileSize_) {
      // The chunk starts out empty, so the first read loads it. A file of 300000 bytes comes in as
      // 262144 bytes, then 37856; a record cut by that border is put together by the loop.
      if (position_ < chunkAt_ || position_ >= chunkAt_ + static_cast<std::int64_t>(chunk_.size())) {
        chunkAt_ = position_;
        chunk_.resize(static_cast<std::size_t>(
            std::min<std::int64_t>(fileSize_ - position_, static_cast<std::int64_t>(kChunkBytes))));
        const auto bytes = static_cast<std::int32_t>(chunk_.size());
        if (os::FileRead(file_, chunk_.data(), chunkAt_, bytes) != bytes)
          RaiseEngineError(kErrReadFailed, std::string_view("spill file"));
      }
      const auto offset = static_cast<std::size_t>(position_ - chunkAt_);
      taken = std::min(count, chunk_.size() - offset);
      std::memcpy(out, chunk_.data() + offset, taken);
    } else {
      // fileSize_ no longer changes here, since Push refuses once reading has begun; the offset
      // into the memory depends on that.
      const auto offset = static_cast<std::size_t>(position_ - fileSize_);
      taken = std::min(count, memory_.size() - offset);
      std::memcpy(out, memory_.data() + offset, taken);
    }
    out += taken;
    count -= taken;
    position_ += static_cast<std::int64_t>(taken);
  }
}

bool TCvdSpillQueue::Next(std::vector<std::uint8_t>& record) {
  // Set even when the queue turns out to be empty, so a Push after any Next raises an error.
  reading_ = true;
  if (position_ >= fileSize_ + static_cast<std::int64_t>(memory_.size())) return false;
  std::uint32_t length = 0;
  Read(reinterpret_cast<std::uint8_t*>(&length), sizeof length);
  // A record of length 0 gives an empty vector and still answers true; only the end of the stream
  // answers false.
  record.resize(length);
  Read(record.data(), length);
  return true;
}

}  // namespace cvd
