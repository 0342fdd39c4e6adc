// Benchmark-only POSIX file system (see the header).
#include "posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cvd::bench {

// Maps file operations onto single POSIX calls, with the descriptor itself as the handle and the
// position passed on each transfer, so no call depends on a current file offset. A failed open or
// transfer returns -1 and leaves a code in lastError_, which a later success does not clear.
int32_t TPosixBenchFileSystem::CreateFile(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) lastError_ = errno == ENOENT ? 3 : 5;
  return fd;
}

int32_t TPosixBenchFileSystem::OpenFile(const std::string& name, uint8_t mode) {
  // Only the low two bits of mode select the access, and anything but fmOpenRead there opens for
  // reading and writing.
  int fd = ::open(name.c_str(), ((mode & 3) == fmOpenRead ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) lastError_ = errno == ENOENT ? 2 : 5;
  return fd;
}

int32_t TPosixBenchFileSystem::ReadFile(int32_t handle, void* buffer, int64_t position, int32_t count) {
  ssize_t n;
  do {
    // A signal before any byte moved restarts the read. A short count is returned as it is, and 0
    // means the position is at or past the end.
    n = ::pread(handle, buffer, static_cast<size_t>(count), position);
  } while (n < 0 && errno == EINTR);
  if (n < 0) lastError_ = 5;
  return static_cast<int32_t>(n);
}

int32_t TPosixBenchFileSystem::WriteFile(int32_t handle, const void* buffer, int64_t position,
                                         int32_t count) {
  ssize_t n;
  do {
    // A partial write is not continued, so the caller has to compare the result with count.
    n = ::pwrite(handle, buffer, static_cast<size_t>(count), position);
  } while (n < 0 && errno == EINTR);
  if (n < 0) lastError_ = 5;
  return static_cast<int32_t>(n);
}

int64_t TPosixBenchFileSystem::GetFileSize(int32_t handle) {
  struct stat st {};
  // A failed fstat gives 0, the same answer as for an empty file.
  return ::fstat(handle, &st) == 0 ? st.st_size : 0;
}

void TPosixBenchFileSystem::SetFileSize(int32_t handle, int64_t size) {
  // Only ever shrinks: with 8192 bytes on disk, a size of 4096 cuts the file, while 16384 changes
  // nothing and sets no error.
  if (GetFileSize(handle) > size && ::ftruncate(handle, size) != 0) lastError_ = 5;
}

void TPosixBenchFileSystem::CloseFile(int32_t handle) { ::close(handle); }

bool TPosixBenchFileSystem::FindFirst(const std::string& path, uint32_t, ThvFindFileRec& rec) {
  struct stat st {};
  // The path is looked up literally as one name, without wildcard matching.
  if (::stat(path.c_str(), &st) != 0) return false;
  rec.Name = path;
  rec.Size = st.st_size;
  rec.Attr = S_ISDIR(st.st_mode) ? faDirectory : 0;
  return true;
}

bool TPosixBenchFileSystem::DeleteFile(const std::string& name) { return ::unlink(name.c_str()) == 0; }

std::string TPosixBenchFileSystem::FileIdentity(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  // Inode numbers are unique only within a device, hence both parts. Hard links to one file give
  // equal strings.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace cvd::bench
