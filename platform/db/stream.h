// TStream, the platform's byte stream, and TMemoryStream over a vector.
//
// Positions and sizes are 64-bit. Read and Write move as many bytes as they
// can and say how many; ReadBuffer and WriteBuffer insist on all of them and
// raise EDatabaseError otherwise ("Stream read error" / "Stream write error").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cvd::db {

enum class TSeekOrigin { Beginning, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;

  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // The new position. A target before 0 raises EDatabaseError; one past the
  // end is allowed (a write there fills the gap with zeros).
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t size) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::Beginning); }
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies Count bytes from Source's position (0: the whole of Source from
  // its start, as far as it reads); the number copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
  // The whole content as bytes, read from the start as far as it reads (a
  // stream may hide a header that Size counts); the position ends there.
  std::string ReadAll();
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(bytes.begin(), bytes.end()) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;
  void Clear() {
    data_.clear();
    position_ = 0;
  }
  const std::vector<std::uint8_t>& Memory() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t position_ = 0;
};

}  // namespace cvd::db
