// The fuzz target of the language's text-file readers: any file content,
// read in any encoding by lines and by characters, ends at the end of the
// file; raw and UTF-16 contents read whole and written back give the same
// bytes; the RAM file's line reader and string reader over the same bytes
// move forward and stay within their limits. Linked into the tests here and
// into the libFuzzer driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/foundation/files/ram_file.h"
#include "engine/language/io/mello_file.h"
#include "platform/os/path.h"

namespace cvd {
namespace {

[[noreturn]] void FuzzBroken(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// One private folder for the whole run, removed when the process ends.
const std::string& FuzzDirectory() {
  struct TFolder {
    TFolder() {
      char tmpl[] = "/tmp/cvd-fuzz-text-XXXXXX";
      if (!mkdtemp(tmpl)) FuzzBroken("no temporary directory");
      path = tmpl;
    }
    ~TFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };
  static const TFolder folder;
  return folder.path;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void FuzzRamFile(const std::string& bytes, int maxLine) {
  TCvdRamFile file;
  file.Buffer = bytes;
  file.Loaded = true;
  std::string line;
  size_t steps = 0;
  while (!RamFileEof(file)) {
    const size_t before = file.Position;
    const uint8_t kind = RamFileReadLine(file, line, maxLine);
    if (kind > 2 || line.size() > static_cast<size_t>(maxLine) || file.Position <= before) {
      FuzzBroken("RAM-file line reader");
    }
    if (++steps > bytes.size() + 1) FuzzBroken("RAM-file line reader never ends");
  }
  RamFileSeek(file, 0);
  std::string s;
  while (RamFileReadString(file, s)) {
  }
  if (file.Result != kRamFileOutOfBounds || file.Position > bytes.size()) {
    FuzzBroken("RAM-file string reader");
  }
}

}  // namespace

int FuzzTextFile(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t encoding = data[0] % 5;
  const uint8_t pattern = data[1];
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  FuzzRamFile(bytes, pattern % 255 + 1);

  const std::string native = FuzzDirectory() + "/in.txt";
  std::ofstream(native, std::ios::binary | std::ios::trunc) << bytes;
  const std::string name = os::EngineName(native);
  TCvdMemoryText ramText;
  TCvdMelloFiles files(ramText);

  // By lines and characters mixed as the pattern says.
  const int16_t handle = files.OpenFile(name, kFileRead, encoding);
  size_t steps = 0;
  while (files.IsEof(handle) == 0) {
    if (pattern & (1u << (steps % 8))) {
      files.ReadLine(handle);
    } else if (files.ReadChars(pattern % 7 + 1, handle).empty() && encoding != 0) {
      FuzzBroken("no characters before the end");
    }
    if (++steps > bytes.size() + 1) FuzzBroken("text file never ends");
  }
  files.CloseFile(handle);

  // Whole, and written back where the encoding keeps every byte.
  const int16_t in = files.OpenFile(name, kFileRead, encoding);
  const std::u16string text = files.ReadChars(0, in);
  files.CloseFile(in);
  if (encoding >= 2) {
    const std::string copy = FuzzDirectory() + "/out.txt";
    const int16_t out = files.OpenFile(os::EngineName(copy), kFileRewrite, encoding);
    files.WriteText(text, out);
    files.CloseFile(out);
    const size_t whole = encoding == 2 ? bytes.size() : bytes.size() & ~size_t{1};
    if (Contents(copy) != bytes.substr(0, whole)) FuzzBroken("round trip");
  }
  return 0;
}

}  // namespace cvd
