/*
 * Turns the fixed start record into a TStartBlock and back, frames the record as a marked section,
 * and builds the project path from the stored name. DecodeStartBlock takes whatever bytes it gets
 * and only flags a cut password, while EncodeStartBlock checks its values and throws before it
 * builds the record. Both directions run the same ScramblePassword and the same exclusive-or, so
 * each must undo itself for a round trip to hold.
 */
#include "app/shell/start/start_block.h"

#include <algorithm>
#include <cstring>

#include "app/model/project/project.h"

namespace cvd::shell {

namespace {

// Each byte is widened before its shift: as a plain int, p[3] << 24 would reach the sign bit from
// 0x80 on.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

constexpr size_t kModeOffset = kStartFileNameSize;
constexpr size_t kPasswordOffset = kModeOffset + 2;
constexpr size_t kKeyOffset = kPasswordOffset + kStartPasswordSize;
static_assert(kKeyOffset + 4 == kStartBlockSize);

}  // namespace

TStartBlock DecodeStartBlock(std::span<const uint8_t, kStartBlockSize> bytes) {
  TStartBlock block;
  const uint8_t* name = bytes.data();
  // The search ends with the field, so a name without a zero gives 256 bytes and does not run on
  // into the mode.
  size_t nameLength = std::find(name, name + kStartFileNameSize, 0) - name;
  block.ProjectFileName.assign(reinterpret_cast<const char*>(name), nameLength);
  // The cast brings the sign back: FF FF is 0xFFFF and becomes -1.
  block.StartMode = static_cast<int16_t>(bytes[kModeOffset] | bytes[kModeOffset + 1] << 8);

  // The engine's scrambler reads up to the first zero, at most 255 bytes.
  const uint8_t* field = bytes.data() + kPasswordOffset;
  size_t length = std::find(field, field + kStartPasswordMax, 0) - field;
  // A zero inside the scrambled form, or a longer text, leaves bytes after
  // the end the scrambler saw.
  block.PasswordCut = std::any_of(field + length, field + kStartPasswordSize, [](uint8_t b) { return b != 0; });
  std::string clear = ScramblePassword(std::string_view(reinterpret_cast<const char*>(field), length));
  block.MasterPassword = TSecretText(clear);
  // The plain text is wiped once MasterPassword has been built from it, so that this local string
  // does not leave it behind in freed memory.
  WipeBytes(clear.data(), clear.size());
  block.ProjectKey = ReadU32(bytes.data() + kKeyOffset) ^ kProjectKeyMask;
  return block;
}

TStartBlockBytes EncodeStartBlock(const std::string& projectFileName, int16_t startMode,
                                  const TSecretText& masterPassword, uint32_t projectKey) {
  // 255 bytes is the longest name, as the last byte of the field must stay zero to end it.
  if (projectFileName.size() >= kStartFileNameSize)
    throw EStartBlockError("The project file name is longer than 255 bytes.");
  if (projectFileName.find('\0') != std::string::npos)
    throw EStartBlockError("The project file name holds a zero byte.");
  const std::string& password = masterPassword.Text();
  if (password.size() > kStartPasswordMax) throw EStartBlockError("The master password is longer than 255 bytes.");
  if (password.find('\0') != std::string::npos || !PasswordStorable(password))
    throw EStartBlockError(kPasswordNotStorableText);
  // Starting from zeros supplies the name's terminator and the padding after the password;
  // decoding would take non-zero bytes there for a cut password.
  TStartBlockBytes b{};
  std::copy(projectFileName.begin(), projectFileName.end(), b.begin());
  const auto mode = static_cast<uint16_t>(startMode);
  b[kModeOffset] = static_cast<uint8_t>(mode & 0xFF);
  b[kModeOffset + 1] = static_cast<uint8_t>(mode >> 8);
  std::string scrambled = ScramblePassword(password);
  std::copy(scrambled.begin(), scrambled.end(), b.begin() + kPasswordOffset);
  WipeBytes(scrambled.data(), scrambled.size());
  const uint32_t key = projectKey ^ kProjectKeyMask;
  for (int i = 0; i < 4; ++i) b[kKeyOffset + i] = static_cast<uint8_t>(key >> (8 * i));
  return b;
}

std::array<uint8_t, kStartSectionSize> StartSectionBytes(const TStartBlockBytes& block) {
  std::array<uint8_t, kStartSectionSize> s{};
  std::copy(kStartMarker.begin(), kStartMarker.end(), s.begin());
  std::copy(block.begin(), block.end(), s.begin() + kStartMarkerSize);
  return s;
}

bool BlockOfSection(std::span<const uint8_t> section, TStartBlockBytes& block) {
  // The size is checked first because the comparison and the copy below rely on it. On false,
  // block keeps its old contents.
  if (section.size() != kStartSectionSize) return false;
  if (!std::equal(kStartMarker.begin(), kStartMarker.end(), section.begin())) return false;
  std::copy(section.begin() + kStartMarkerSize, section.end(), block.begin());
  return true;
}

std::string StartProjectPath(const TStartBlock& block, const std::string& exeDir) {
  if (block.ProjectFileName.empty()) return {};
  std::string name = block.ProjectFileName;
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string dir = exeDir;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + name;
}

}  // namespace cvd::shell
