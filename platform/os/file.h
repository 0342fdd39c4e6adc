// Open files of the operating system with the semantics the engine expects:
// share modes, handle-owned exclusive byte-range locks that never wait, and
// delete/rename that refuse a file somebody has open.
//
// Paths here are native (UTF-8, '/'); the engine's names are mapped by
// path.h first. Every operation that fails leaves the reason in
// GetLastError() (os_error.h) as a system error number.
//
// How the emulation works:
//  - Every descriptor is opened read-write where the file allows it, so that
//    exclusive locks are possible; read-only or write-only access is enforced
//    here from the access the caller asked for.
//  - Byte-range locks are open-file-description locks (F_OFD_SETLK): they
//    belong to the handle, not to the process, so two handles of one process
//    exclude each other and closing one descriptor never drops the locks of
//    another. Locks are always exclusive (a file this user may only read
//    takes read locks instead: they still keep out every handle that can
//    write, but not other read-only handles). A handle may not lock a range that
//    overlaps one it already holds (the kernel would silently merge them),
//    and an unlock must name a held range exactly.
//  - Share modes live on four reserved bytes far beyond any data
//    (kShareBytes): one per access (read, write) and one per deny (read,
//    write). An open takes a shared lock on the byte of each access it has
//    and of each deny it asks for, then checks that nobody else holds the
//    opposite byte (a deny against its access, an access against its deny).
//    Shared locks let any number of readers that deny writing coexist. Two
//    opens racing against each other may both be refused, never both admitted.
//    A conflict answers kErrorSharingViolation.
//  - Linux has no mandatory locks: reads and writes never check the ranges.
//    The engine's own protocols never touch bytes that another handle holds.
//
// Thread-safety: all functions may be called from any thread; a handle may be
// used by several threads, but closing it while another thread uses it is the
// caller's fault (the descriptor stays valid until the last call returns).
#pragma once

#include <cstdint>
#include <string>

namespace cvd::os {

using THandle = int32_t;
inline constexpr THandle kInvalidHandle = -1;

// Access bits.
inline constexpr uint8_t kAccessRead = 0x01;
inline constexpr uint8_t kAccessWrite = 0x02;
// Deny bits.
inline constexpr uint8_t kDenyNone = 0x00;
inline constexpr uint8_t kDenyRead = 0x01;
inline constexpr uint8_t kDenyWrite = 0x02;
inline constexpr uint8_t kDenyAll = kDenyRead | kDenyWrite;

// The share-mode bytes: read access, write access, deny read, deny write.
// Lock ranges must end at or before kLockableLimit.
inline constexpr int64_t kShareBytes = int64_t{1} << 62;
inline constexpr int64_t kShareByteCount = 4;
inline constexpr int64_t kLockableLimit = kShareBytes;

// Opens an existing regular file. kInvalidHandle on failure (2 missing file,
// 3 missing directory, 5 no permission or a directory, 32 share conflict).
THandle FileOpen(const std::string& path, uint8_t access, uint8_t deny);

enum class TCreateDisposition {
  CreateAlways,  // create, or empty an existing file once its share check passed
  CreateNew,     // fail with 183 when the name exists (O_EXCL; no symlink followed)
};

// Creates a file with read and write access. Permissions apply to a new
// file only (umask as usual).
THandle FileCreate(const std::string& path, uint8_t deny, TCreateDisposition disposition,
                   uint32_t permissions = 0666);

// Closes the handle; its locks vanish. False (6) for an unknown handle.
bool FileClose(THandle handle);

// Reads up to Count bytes at Position; fewer only at the end of the file.
// Answers the bytes read, or -1 on failure. A negative position answers 0 (131).
int32_t FileRead(THandle handle, void* buffer, int64_t position, int32_t count);
// Writes Count bytes at Position; answers Count, or -1 on failure.
int32_t FileWrite(THandle handle, const void* buffer, int64_t position, int32_t count);
// One buffer of a gathered write.
struct TWritePiece {
  const void* Data;
  int32_t Count;
};
// Writes the pieces one after another from Position, without joining them
// first; answers their total, or -1 on failure (87 for a total beyond 32
// bits).
int32_t FileWriteGather(THandle handle, const TWritePiece* pieces, int32_t pieceCount,
                        int64_t position);

// The file's size, or -1 on failure.
int64_t FileSize(THandle handle);
// Sets the file's size exactly (shrinks or extends with zeros).
bool FileTruncate(THandle handle, int64_t size);
// Makes the written data durable (fdatasync); for a file this handle
// created, the first sync makes its name in the directory durable as well.
bool FileSync(THandle handle);

// Locks [Start, Stop) exclusively for this handle without waiting. False with
// 33 when another handle holds a byte of it or this handle holds an
// overlapping range; 87 for an empty or out-of-bounds range.
bool FileLockRange(THandle handle, int64_t start, int64_t stop);
// Releases a range previously locked with exactly these bounds; False with
// 158 otherwise.
bool FileUnlockRange(THandle handle, int64_t start, int64_t stop);

enum class TRangeState { Free, HeldHere, HeldElsewhere, Error };
// Whether a byte of [Start, Stop) is locked, and by whom. A pure query: it
// never takes or releases a lock.
TRangeState FileRangeState(THandle handle, int64_t start, int64_t stop);

// A file's identity; names are never used to tell files apart.
struct TFileId {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  friend bool operator==(const TFileId&, const TFileId&) = default;
};
bool FileIdentity(THandle handle, TFileId& id);
bool PathIdentity(const std::string& path, TFileId& id);

// Deletes a file. Refused with 32 while any handle (of any process) has it
// open; 5 for a directory.
bool FileDelete(const std::string& path);
// Renames a file or directory; never replaces an existing target (183). A
// file that any handle has open is refused with 32.
bool FileRename(const std::string& oldPath, const std::string& newPath);

// Deletes Path, which Handle has open, unless another handle (of any
// process) has the same file open too (32), or Path no longer names the
// handle's file (2). Handle stays valid on the nameless file. Lets the last
// user of a shared file remove it while still holding its locks.
bool FileDeleteOpen(THandle handle, const std::string& path);

// Copies Source over Dest (created or emptied, subject to Dest's share check).
bool FileCopy(const std::string& source, const std::string& dest);

// Replaces the file at Path with Bytes so that a crash at any moment leaves
// either the whole old file or the whole new one under the name, never a
// mixture. Order: the new bytes go to `.<name>.<pid>.tmp` in the same folder
// (created new, with the old file's mode bits), are synced, the temporary is
// renamed over Path, and the folder is synced. Refused with 32 while a
// handle denies writing to Path (or holds it exclusively). On failure the
// temporary is gone and the old file is untouched.
bool FileReplace(const std::string& path, const void* data, int64_t size);

// The steps of FileReplace a test may make fail (with 29) before they run.
enum class TReplaceStep { CreateTemporary, Write, Sync, Rename, SyncFolder };
using TReplaceFaultHook = bool (*)(TReplaceStep step);  // true: fail this step
// Installs Hook for every FileReplace of the process (nullptr removes it);
// answers the previous one. Tests only.
TReplaceFaultHook SetReplaceFaultHook(TReplaceFaultHook hook);

// The number of open handles of this process (for leak checks in tests).
int32_t OpenFileCount();

}  // namespace cvd::os
