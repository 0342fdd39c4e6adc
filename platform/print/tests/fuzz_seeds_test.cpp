// The display-list fuzz check over its seeds (the fixed pages and a few
// hostile lists), inside the test harness whose Qt warnings fail the test;
// CVD_UPDATE_GOLDENS=1 writes the seeds afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "platform/print/tests/fuzz_display_list_play.h"
#include "platform/print/tests/three_pages.h"

namespace {

using namespace cvd::print;

// Pairs each seed's file name with its encoded bytes: one entry per fixed page, numbered from
// page1, then the hostile list. The test looks up the checked-in file by this name, so a renamed
// seed no longer finds its file.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Seeds() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  int page = 0;
  for (const auto& p : fixture::ThreePages()) {
    seeds.emplace_back("page" + std::to_string(++page), fuzzing::EncodeForFuzzing(p.List));
  }
  TDisplayList hostile(254, 2100, 2970);
  const double inf = std::numeric_limits<double>::infinity();
  hostile.Add(TSetPenOp{{0xFF, 1e30, TPenStyle::DashDot}});
  hostile.Add(TLineOp{{-inf, std::nan("")}, {inf, 1e30}});
  hostile.Add(TSetFontOp{{"", 1e9, 0x0F, 0}});
  // The length is given because the text holds a zero byte: taken as a plain literal it would end
  // after two of its five bytes.
  hostile.Add(TTextOp{{-1e20, 5}, std::string("\xFF\xFE\0x\n", 5), kTextOpaque});
  hostile.Add(TClipOp{{5, 5, -5, -5}, false});
  // Three bytes that start like a bitmap and then stop, in a rectangle far larger than the page.
  hostile.Add(TImageOp{{0, 0, 1e30, 1e30},
                       std::make_shared<const cvd::image::TPicture>(cvd::image::TPicture::FromBytes({'B', 'M', 0xFF}))});
  seeds.emplace_back("hostile", fuzzing::EncodeForFuzzing(hostile));
  return seeds;
}

TEST(DisplayListFuzz, SeedsPlayAndMatchTheCheckedInCorpus) {
  const std::filesystem::path dir = std::filesystem::path(CVD_TEST_DATA_DIR) / "display_list_play";
  for (const auto& [name, bytes] : Seeds()) {
    if (std::getenv("CVD_UPDATE_GOLDENS")) {
      std::filesystem::create_directories(dir);
      // The temporary stream closes at the end of this statement, so the read below sees the whole
      // file.
      std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
    }
    std::ifstream in(dir / name, std::ios::binary);
    // A missing file reads as no bytes and so fails the comparison.
    const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored, bytes) << name;
    fuzzing::PlayFuzzInput(bytes.data(), bytes.size());
  }
}

}  // namespace
