// The kind word of picture and sound blobs: the worked examples of its
// layout, the two forms for every format, and what short or odd stored
// bytes read as.
#include "engine/storage/tablefile/blob_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace cvd {
namespace {

TEST(BlobKind, WorkedExamplesOfTheLayout) {
  EXPECT_EQ(EncodeEmbeddedBlob(bfBitmap, "abc"), std::string("\x02\x00" "abc", 5));
  std::string link;
  ASSERT_TRUE(EncodeLinkedBlob(bfBitmap, "x.bmp", link));
  EXPECT_EQ(link, std::string("\x01\x00\x05\x00" "x.bmp", 9));
}

TEST(BlobKind, EveryFormatHasAnEvenAndAnOddKind) {
  for (uint16_t format = bfBitmap; format <= bfJpeg; ++format) {
    const std::string embedded = EncodeEmbeddedBlob(format, "data");
    EXPECT_EQ(BlobKindOf(embedded), 2 * format);
    EXPECT_FALSE(IsLinkedBlobKind(BlobKindOf(embedded)));
    EXPECT_EQ(BlobFormatOfKind(BlobKindOf(embedded)), format);
    EXPECT_EQ(BlobContent(embedded), "data");
    EXPECT_EQ(LinkedBlobName(embedded), "");
    std::string linked;
    ASSERT_TRUE(EncodeLinkedBlob(format, "C:\\Bilder\\a b.gif", linked));
    EXPECT_EQ(BlobKindOf(linked), 2 * format - 1);
    EXPECT_TRUE(IsLinkedBlobKind(BlobKindOf(linked)));
    EXPECT_EQ(BlobFormatOfKind(BlobKindOf(linked)), format);
    EXPECT_EQ(LinkedBlobName(linked), "C:\\Bilder\\a b.gif");
  }
}

TEST(BlobKind, StoredBytesReadSafely) {
  const std::pair<std::string, std::string> names[] = {
      {std::string(), ""},
      {std::string("\x05", 1), ""},                                   // shorter than the word
      {std::string("\x05\x00\x03", 3), ""},                           // no length yet
      {std::string("\x05\x00\x03\x00" "ab", 6), "ab"},                // stated past the end
      {std::string("\x05\x00\x01\x00" "abc", 7), "a"},                // stated shorter
      {std::string("\xFF\xFF\x02\x00" "xy", 6), "xy"},                // any odd kind links
      {std::string("\x06\x00\x02\x00" "xy", 6), ""},                  // even: data
  };
  for (const auto& [blob, name] : names) EXPECT_EQ(LinkedBlobName(blob), name) << blob.size();
  EXPECT_EQ(BlobKindOf(std::string("\x0C", 1)), 0);
  EXPECT_EQ(BlobKindOf(std::string("\x42\x4D", 2)), 0x4D42);
  EXPECT_EQ(BlobContent(std::string("\x02", 1)), "");
  // A name whose length no 16-bit word states is refused.
  std::string untouched = "before";
  EXPECT_FALSE(EncodeLinkedBlob(bfGif, std::string(65536, 'n'), untouched));
  EXPECT_EQ(untouched, "before");
  ASSERT_TRUE(EncodeLinkedBlob(bfGif, std::string(65535, 'n'), untouched));
  EXPECT_EQ(LinkedBlobName(untouched).size(), 65535u);
}

}  // namespace
}  // namespace cvd
