// Byte records of any length kept in the order they come and read back
// once in that order: in memory up to a budget, and beyond it the oldest
// part on a temporary file, so that an operator that has to hold a whole
// result for a moment (rows copied out before their table is rewritten)
// holds at most the budget in memory.
//
// The temporary file lies in the private temporary directory (mode 0600)
// and loses its name as soon as it is made: nothing is left behind, even
// after a crash.
//
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cvd {

class TCvdSpillQueue {
 public:
  explicit TCvdSpillQueue(std::size_t memoryBudget);
  ~TCvdSpillQueue();
  TCvdSpillQueue(const TCvdSpillQueue&) = delete;
  TCvdSpillQueue& operator=(const TCvdSpillQueue&) = delete;

  // Adds one record made of Parts one after another. Writes the memory out
  // first when it would pass the budget: throws ECvdEngine 1 when no
  // temporary file can be made, 3 when it cannot be written.
  // REQUIRES: no record read yet.
  void Push(std::span<const std::span<const std::uint8_t>> parts);
  void Push(std::span<const std::uint8_t> record) { Push({&record, 1}); }
  // The next record in the order of Push into Record; false after the
  // last. Throws ECvdEngine 2 when the file cannot be read.
  bool Next(std::vector<std::uint8_t>& record);

  std::int64_t Count() const noexcept { return count_; }
  // Bytes written to the temporary file so far.
  std::int64_t SpilledBytes() const noexcept { return fileSize_; }

 private:
  void Spill();
  // Copies the next Count bytes of the stream (file, then memory).
  void Read(std::uint8_t* out, std::size_t count);

  std::size_t budget_;
  std::vector<std::uint8_t> memory_;  // the stream's tail after the file
  std::int32_t file_ = -1;
  std::int64_t fileSize_ = 0;
  std::int64_t count_ = 0;
  bool reading_ = false;
  std::int64_t position_ = 0;  // in the stream
  std::vector<std::uint8_t> chunk_;  // the file's bytes from chunkAt_
  std::int64_t chunkAt_ = 0;
};

}  // namespace cvd
