// The byte streams.
#include "platform/db/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/db/db_errors.h"

namespace cvd::db {

// Builds the shared helpers of a stream on its Read, Write and Seek, and then supplies those
// primitives over a byte vector. Size finds the end by seeking there and back, which leaves the
// position as it was. ReadBuffer and WriteBuffer turn a short count into an exception, and
// CopyFrom relies on them for its chunks.
std::int64_t TStream::Size() {
  std::int64_t here = Seek(0, TSeekOrigin::Current);
  std::int64_t end = Seek(0, TSeekOrigin::End);
  Seek(here, TSeekOrigin::Beginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count < 0 || Read(buffer, count) != count) DatabaseError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count < 0 || Write(buffer, count) != count) DatabaseError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  char chunk[8192];
  if (count == 0) {
    // To the end, as far as Read goes: a stream's Size may count bytes that
    // lie before its position 0 (a header it hides).
    source.SetPosition(0);
    std::int64_t done = 0;
    for (std::int64_t n; (n = source.Read(chunk, sizeof chunk)) > 0; done += n) WriteBuffer(chunk, n);
    return done;
  }
  std::int64_t done = 0;
  // A source that ends early raises in ReadBuffer, with the chunks before it already written. A
  // negative count copies nothing.
  while (done < count) {
    std::int64_t n = std::min<std::int64_t>(count - done, sizeof chunk);
    source.ReadBuffer(chunk, n);
    WriteBuffer(chunk, n);
    done += n;
  }
  return done;
}

std::string TStream::ReadAll() {
  SetPosition(0);
  // Size serves as an upper bound here; the string is cut to what Read delivered.
  std::string out(static_cast<size_t>(std::max<std::int64_t>(Size(), 0)), '\0');
  std::int64_t done = 0;
  for (std::int64_t n; done < static_cast<std::int64_t>(out.size()) &&
                       (n = Read(out.data() + done, static_cast<std::int64_t>(out.size()) - done)) > 0;)
    done += n;
  out.resize(static_cast<size_t>(done));
  return out;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  std::int64_t size = Size();
  if (count <= 0 || position_ >= size) return 0;
  std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // A position past the end makes resize fill the gap: size 3, position 5 and count 2 give 7
  // bytes, with bytes 3 and 4 zero.
  if (position_ + count > Size()) data_.resize(static_cast<size_t>(position_ + count));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::Beginning ? 0 : origin == TSeekOrigin::Current ? position_ : Size();
  // Neither test can overflow: a negative offset meets a base of at least 0, and a positive one is
  // subtracted from INT64_MAX.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) DatabaseError("Stream seek error");
  position_ = base + offset;
  return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) DatabaseError("Stream write error");
  data_.resize(static_cast<size_t>(size));
  // Shrinking pulls the position back to the new end.
  position_ = std::min(position_, size);
}

}  // namespace cvd::db
