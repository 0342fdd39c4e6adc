// errno translation table and the thread-local last error.
#include "platform/os/os_error.h"

#include <cerrno>

namespace cvd::os {

namespace {

thread_local int32_t tLastError = 0;

struct TErrnoRow {
  int Errno;
  int32_t Code;
};

// The one errno table. ENOENT answers "file not found"; callers that know a
// directory of the path is missing correct it to "path not found".
constexpr TErrnoRow kErrnoTable[] = {
    {0, kErrorSuccess},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {ELOOP, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EXDEV, kErrorNotSameDevice},
    {EROFS, kErrorWriteProtect},
    {EIO, kErrorGenFailure},
    {EBUSY, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {EAGAIN, kErrorLockViolation},
    {EDEADLK, kErrorLockViolation},
    {ENOLCK, kErrorNotSupported},  // no byte locks here: retrying changes nothing
    {EOPNOTSUPP, kErrorNotSupported},
    {ENOSYS, kErrorNotSupported},
    {EINVAL, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {EILSEQ, kErrorInvalidName},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EEXIST, kErrorAlreadyExists},
    {ENAMETOOLONG, kErrorFilenameTooLong},
    {EFBIG, kErrorFileTooLarge},
    {EOVERFLOW, kErrorFileTooLarge},
};

}  // namespace

int32_t ErrorFromErrno(int err) {
  for (const TErrnoRow& row : kErrnoTable) {
    if (row.Errno == err) return row.Code;
  }
  return kErrorGenFailure;
}

int32_t GetLastError() { return tLastError; }

void SetLastError(int32_t code) { tLastError = code; }

int32_t SetLastErrorFromErrno(int err) {
  tLastError = ErrorFromErrno(err);
  return tLastError;
}

}  // namespace cvd::os
