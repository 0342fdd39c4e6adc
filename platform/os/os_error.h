// The system's error numbers and the calling thread's last error.
//
// Everything above this layer speaks the error numbers of the platform the
// engine was designed for; errno is translated here, in one table, and
// nowhere else.
#pragma once

#include <cstdint>

namespace cvd::os {

inline constexpr int32_t kErrorSuccess = 0;
inline constexpr int32_t kErrorInvalidFunction = 1;
inline constexpr int32_t kErrorFileNotFound = 2;
inline constexpr int32_t kErrorPathNotFound = 3;
inline constexpr int32_t kErrorTooManyOpenFiles = 4;
inline constexpr int32_t kErrorAccessDenied = 5;
inline constexpr int32_t kErrorInvalidHandle = 6;
inline constexpr int32_t kErrorNotEnoughMemory = 8;
inline constexpr int32_t kErrorNotSameDevice = 17;
inline constexpr int32_t kErrorNoMoreFiles = 18;
inline constexpr int32_t kErrorWriteProtect = 19;
inline constexpr int32_t kErrorWriteFault = 29;
inline constexpr int32_t kErrorGenFailure = 31;
inline constexpr int32_t kErrorSharingViolation = 32;
inline constexpr int32_t kErrorLockViolation = 33;
inline constexpr int32_t kErrorNotSupported = 50;
inline constexpr int32_t kErrorInvalidParameter = 87;
inline constexpr int32_t kErrorDiskFull = 112;
inline constexpr int32_t kErrorInvalidName = 123;
inline constexpr int32_t kErrorNegativeSeek = 131;
inline constexpr int32_t kErrorDirNotEmpty = 145;
inline constexpr int32_t kErrorNotLocked = 158;
inline constexpr int32_t kErrorAlreadyExists = 183;
inline constexpr int32_t kErrorFilenameTooLong = 206;
inline constexpr int32_t kErrorFileTooLarge = 223;
inline constexpr int32_t kErrorDirectoryName = 267;

// errno -> system error number. Unknown values answer kErrorGenFailure.
int32_t ErrorFromErrno(int err);

// The calling thread's last error, as the operations of this layer leave it.
int32_t GetLastError();
void SetLastError(int32_t code);

// Sets the last error from errno (captured by the caller) and answers it.
int32_t SetLastErrorFromErrno(int err);

}  // namespace cvd::os
