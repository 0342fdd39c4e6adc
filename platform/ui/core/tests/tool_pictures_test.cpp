// The tool-bar pictures drawn in code: each one shows something, no two
// look alike, and they scale to the size asked for.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <vector>

#include "platform/ui/core/tool_pictures.h"

namespace {

using cvd::ui::PaintToolPicture;
using cvd::ui::TToolPicture;

int Inked(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  return count;
}

TEST(ToolPictures, EachIsItsOwnAndScales) {
  const int last = static_cast<int>(cvd::ui::kLastToolPicture);
  EXPECT_EQ(Inked(PaintToolPicture(TToolPicture::None)), 0);
  std::vector<QImage> pictures;
  for (int i = 1; i <= last; ++i) {
    const QImage picture = PaintToolPicture(static_cast<TToolPicture>(i));
    EXPECT_EQ(picture.size(), QSize(20, 20));
    // Something to see, yet not a filled square.
    EXPECT_GT(Inked(picture), 20) << i;
    EXPECT_LT(Inked(picture), 400) << i;
    for (size_t j = 0; j < pictures.size(); ++j) EXPECT_NE(picture, pictures[j]) << i << " looks like " << j + 1;
    pictures.push_back(picture);
    const QImage large = PaintToolPicture(static_cast<TToolPicture>(i), 40);
    EXPECT_EQ(large.size(), QSize(40, 40));
    EXPECT_GT(Inked(large), 2 * Inked(picture)) << i;
  }
  EXPECT_EQ(PaintToolPicture(TToolPicture::Cut, 0).size(), QSize(1, 1));
  EXPECT_EQ(PaintToolPicture(TToolPicture::Cut, -5).size(), QSize(1, 1));
}

}  // namespace
