// The host file under a compound file: positioned I/O, exact size, flush to
// disk and non-waiting exclusive byte locks, plus the factory that opens such
// files by name. The operating system supplies the real one; tests may supply
// an in-memory double.
//
// Lock semantics follow the OS layer: a lock is exclusive, a second lock on an
// overlapping range of the same host fails, an unlock names exactly a range
// that was locked, and nothing waits.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>

namespace cvd {

// Identity of a host file, independent of the name it was reached by.
struct ThvFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  auto operator<=>(const ThvFileIdentity&) const = default;
};

class ThvCompoundHost {
 public:
  virtual ~ThvCompoundHost() = default;
  // Reads up to Count bytes; fewer only at the end of the file. Throws
  // EhvCompoundFileError when the read fails.
  virtual size_t ReadAt(void* buffer, size_t count, int64_t position) = 0;
  // Writes Count bytes; the result is less than Count only on failure, with
  // the reason in LastErrorText().
  virtual size_t WriteAt(const void* buffer, size_t count, int64_t position) = 0;
  // Throw EhvCompoundFileError on failure.
  virtual int64_t Size() = 0;
  virtual void Truncate(int64_t size) = 0;  // sets the exact size
  virtual void Sync() = 0;                  // data reaches the disk
  // True when the range [start, start + length) was locked by this host.
  virtual bool TryLock(int64_t start, int64_t length) = 0;
  virtual void Unlock(int64_t start, int64_t length) = 0;
  virtual ThvFileIdentity Identity() = 0;
  // The system's text for the last failure.
  virtual std::string LastErrorText() = 0;
};

class ThvCompoundHostFactory {
 public:
  virtual ~ThvCompoundHostFactory() = default;
  // Opens an existing file with the open-mode byte of the file system
  // interface (access bits 0-1, sharing bits 4-7). nullptr with Error set to a
  // system error number on failure.
  virtual std::unique_ptr<ThvCompoundHost> Open(const std::string& name, uint8_t mode,
                                                int32_t& error) = 0;
  // Creates or replaces a file, read and write, not shared.
  virtual std::unique_ptr<ThvCompoundHost> Create(const std::string& name, int32_t& error) = 0;
  // Identity of an existing file; false when it cannot be reached.
  virtual bool Identify(const std::string& name, ThvFileIdentity& identity) = 0;
  // Removes a file nobody has open; true when it is gone (also when it was
  // never there).
  virtual bool Remove(const std::string& name) = 0;
  // Makes the creation of the file Name durable (its directory reaches the
  // disk).
  virtual void SyncDirectory(const std::string& name) = 0;
};

// The operating system's host files. Thread-safe.
ThvCompoundHostFactory& OSCompoundHosts();

}  // namespace cvd
