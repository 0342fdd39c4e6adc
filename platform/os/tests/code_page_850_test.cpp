// Regenerates the code page 850 tables from the system's iconv and compares
// them with the built-in ones, then checks the fixed look-alike entries.
#include "platform/os/text_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cvd::os {
namespace {

// The Unicode character of every byte in CodePage, or nothing where iconv
// says the byte is undefined. Bytes are sent one per line so that a byte
// dropped by "-c" keeps the positions; the line feed itself is ASCII in both
// code pages and is not asked.
std::optional<std::vector<std::optional<char16_t>>> UnicodeOf(const std::string& codePage) {
  const std::string input = ::testing::TempDir() + "cp_" + codePage + ".bin";
  {
    std::ofstream f(input, std::ios::binary);
    for (int b = 0; b < 256; ++b) {
      f.put(b == '\n' ? 'A' : static_cast<char>(b));
      f.put('\n');
    }
  }
  const std::string command =
      "iconv -c -f " + codePage + " -t UTF-16LE '" + input + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) bytes.append(chunk, got);
  pclose(pipe);
  std::remove(input.c_str());

  std::vector<std::optional<char16_t>> table(256);
  int b = 0;
  std::u16string line;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t u = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u != u'\n') {
      line.push_back(u);
      continue;
    }
    if (b > 255) return std::nullopt;
    if (line.size() == 1) table[b] = line[0];
    line.clear();
    ++b;
  }
  if (b != 256) return std::nullopt;
  table['\n'] = u'\n';
  return table;
}

// The byte of To holding the same character as byte From of the source.
std::map<int, int> Published(const std::vector<std::optional<char16_t>>& from,
                             const std::vector<std::optional<char16_t>>& to) {
  std::map<int, int> result;
  for (int f = 0; f < 256; ++f)
    for (int t = 0; t < 256 && from[f]; ++t)
      if (to[t] == from[f]) result[f] = t;
  return result;
}

void ExpectTable(unsigned char (*table)(unsigned char), const std::map<int, int>& published,
                 const std::map<int, int>& fixed, const char* name) {
  for (int c = 0; c < 256; ++c) {
    auto f = fixed.find(c);
    if (f != fixed.end()) {
      EXPECT_EQ(table(static_cast<unsigned char>(c)), f->second) << name << " fixed " << c;
      continue;
    }
    auto p = published.find(c);
    ASSERT_NE(p, published.end()) << name << ": no published value and no fixed one for " << c;
    EXPECT_EQ(table(static_cast<unsigned char>(c)), p->second) << name << " " << c;
  }
}

std::map<int, int> Entries(std::initializer_list<std::pair<std::initializer_list<int>, int>> rows) {
  std::map<int, int> out;
  for (const auto& [from, to] : rows)
    for (int c : from) out[c] = to;
  return out;
}

TEST(CodePage850, TablesEqualIconvPlusTheFixedEntries) {
  auto oem = UnicodeOf("CP850");
  auto ansi = UnicodeOf("CP1252");
  if (!oem || !ansi) GTEST_SKIP() << "iconv with CP850 and CP1252 is not available";

  const auto oemFixed = Entries({
      {{15}, 164},
      {{20}, 182},
      {{21}, 167},
      {{255}, 255},
      {{176, 177, 178, 179, 180, 185, 186, 204, 219, 254}, 166},
      {{187, 188, 191, 192, 195, 197, 200, 201, 206, 217, 218}, 43},
      {{193, 194, 196, 202, 203, 205}, 45},
      {{213}, 105},
      {{220}, 95},
      {{223}, 175},
      {{242}, 61},
  });
  const auto ansiFixed = Entries({
      {{128, 129, 141, 143, 144, 157}, 95},
      {{130, 145, 146}, 39},
      {{132, 147, 148}, 34},
      {{133}, 46},
      {{134}, 197},
      {{135}, 206},
      {{136}, 94},
      {{137}, 37},
      {{138}, 83},
      {{139}, 60},
      {{140}, 79},
      {{142}, 90},
      {{149}, 7},
      {{150, 151}, 45},
      {{152}, 126},
      {{153}, 84},
      {{154}, 115},
      {{155}, 62},
      {{156}, 111},
      {{158}, 122},
      {{159}, 89},
      {{255}, 255},
  });
  ExpectTable(OemCharToAnsi, Published(*oem, *ansi), oemFixed, "OEM to ANSI");
  ExpectTable(AnsiCharToOem, Published(*ansi, *oem), ansiFixed, "ANSI to OEM");
}

TEST(CodePage850, TextsTranslateByteForByte) {
  EXPECT_EQ(OemToAnsi("M\x81ller \x8E\xC4"), "M\xFCller \xC4-");
  EXPECT_EQ(AnsiToOem("\x80 \xE4\xDF"), "_ \x84\xE1");
  EXPECT_EQ(OemCharToAnsi(142), 196);
  EXPECT_EQ(AnsiCharToOem(228), 132);
}

}  // namespace
}  // namespace cvd::os
