// The start block: a fixed record inside the program's initialised data
// that names the project a runtime executable opens and the mode it opens
// it in. It is 523 bytes:
//   project file name  256 bytes, 8-bit, zero-terminated and zero-padded,
//                      relative to the executable's folder
//   start mode         signed 16-bit little-endian; must be > 0, its low
//                      byte is the frame mode
//   master password    261 bytes, scrambled (the engine's text scrambler),
//                      zero-terminated once unscrambled
//   project key        unsigned 32-bit little-endian, exclusive-or'd with
//                      kProjectKeyMask
//
// The block lives in its own section ".cvd_start" of the executable, after
// a 16-byte marker, so that tools/mkruntime can replace the section's bytes
// in a copy of the kernel with objcopy. The kernel's own copy is all zeros:
// no project, so it refuses to run until a block was written.
//
// The scrambling hides the password from a casual look at the executable
// only; anybody who has the file can recover it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "app/model/project/secret_text.h"

namespace cvd::shell {

inline constexpr size_t kStartBlockSize = 523;
inline constexpr size_t kStartFileNameSize = 256;
inline constexpr size_t kStartPasswordSize = 261;
inline constexpr size_t kStartMarkerSize = 16;
inline constexpr size_t kStartSectionSize = kStartMarkerSize + kStartBlockSize;
// The engine's text scrambler reads at most this many bytes.
inline constexpr size_t kStartPasswordMax = 255;
inline constexpr uint32_t kProjectKeyMask = 0x5EC7A91Du;
inline constexpr char kStartSectionName[] = ".cvd_start";
// The marker before the block (no zero inside, so tools find it as text).
inline constexpr std::array<uint8_t, kStartMarkerSize> kStartMarker = {
    'C', 'V', 'D', '-', 'S', 'T', 'A', 'R', 'T', '-', 'B', 'L', 'O', 'C', 'K', '\x1A'};

using TStartBlockBytes = std::array<uint8_t, kStartBlockSize>;

struct TStartBlock {
  // Up to its first zero byte, as stored (backslashes kept).
  std::string ProjectFileName;
  int16_t StartMode = 0;
  TSecretText MasterPassword;
  uint32_t ProjectKey = 0;
  // The stored password was cut by the scrambler (a zero byte inside its
  // scrambled form, or longer than the scrambler reads): what would be
  // compared is not the author's password.
  bool PasswordCut = false;
};

// Unscrambles a copy of Bytes; Bytes stay as they are.
TStartBlock DecodeStartBlock(std::span<const uint8_t, kStartBlockSize> bytes);

// Raised by EncodeStartBlock for values the block cannot hold.
class EStartBlockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The stored form. Refuses a file name of 256 bytes or more, a password
// longer than the scrambler reads or one it would cut.
TStartBlockBytes EncodeStartBlock(const std::string& projectFileName, int16_t startMode,
                                  const TSecretText& masterPassword, uint32_t projectKey);
// The section's contents: the marker, then the block.
std::array<uint8_t, kStartSectionSize> StartSectionBytes(const TStartBlockBytes& block);
// The block after the marker of a section's bytes; false when Section is
// not a start section.
bool BlockOfSection(std::span<const uint8_t> section, TStartBlockBytes& block);

// The block of this program, read once from its section into a copy and
// unscrambled there; the section stays as stored.
TStartBlock ReadStartBlock();

// The project file the block names: ExeDir, then the name with its
// backslashes as '/'. Empty when the block names none.
std::string StartProjectPath(const TStartBlock& block, const std::string& exeDir);

}  // namespace cvd::shell
