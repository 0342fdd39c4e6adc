// The share-mode protocol of file.h for the OS layer's own openers of
// things that are no regular files (serial lines): they open the descriptor
// themselves and join the same locks, so that an exclusive open of a device
// keeps out every other open of it, in this process or another, exactly as
// it does for a file.
#pragma once

#include <cstdint>

namespace cvd::os {

// Takes the share-mode locks of an open with Access that denies Deny on Fd,
// a descriptor opened read-write. The locks belong to Fd's open file
// description and vanish when it closes. False with 32 when another open
// conflicts, 87 for bad bits, or the system's reason.
bool TakeDeviceShareMode(int fd, uint8_t access, uint8_t deny);

}  // namespace cvd::os
