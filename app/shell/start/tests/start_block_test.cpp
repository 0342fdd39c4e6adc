/*
 * Pins the stored layout of the start block with literal offsets (256 mode, 258 password, 519
 * key), so a shifted field fails here even if encoder and decoder still agree with each other.
 * Blocks the encoder would refuse are built by hand, to test the decoder on its own. The last test
 * reads the section linked into the test program itself.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/model/project/project.h"
#include "app/shell/start/start_block.h"

namespace cvd::shell {
namespace {

// A password whose scrambled form holds a zero byte: the engine's scrambler
// would end it early.
std::string CutPassword() {
  // Tries 1 to 255 as the middle byte. Zero is left out because the encoder refuses a zero in the
  // clear text by a separate check. The result is empty if no candidate is refused.
  for (int c = 1; c < 256; ++c) {
    std::string p = std::string("ab") + static_cast<char>(c) + "cd";
    if (!PasswordStorable(p)) return p;
  }
  return {};
}

TEST(StartBlock, EncodeDecodeRoundTrip) {
  const TStartBlockBytes bytes = EncodeStartBlock("Beispiel\\Beispiel.cvd", 2, TSecretText("Geheim\xE4"), 123456789u);
  // The fields at their offsets: name, mode little-endian, password
  // scrambled (not in clear), key masked.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "Beispiel\\Beispiel.cvd");
  EXPECT_EQ(bytes[256], 2);
  EXPECT_EQ(bytes[257], 0);
  // The - 1 drops the literal's own terminating zero. With it the search would look for "Geheim"
  // followed by zero and miss a clear password, where E4 follows.
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin("Geheim"), std::end("Geheim") - 1), bytes.end());
  const uint32_t storedKey = bytes[519] | bytes[520] << 8 | bytes[521] << 16 | static_cast<uint32_t>(bytes[522]) << 24;
  EXPECT_EQ(storedKey, 123456789u ^ kProjectKeyMask);

  const TStartBlock block = DecodeStartBlock(bytes);
  EXPECT_EQ(block.ProjectFileName, "Beispiel\\Beispiel.cvd");
  EXPECT_EQ(block.StartMode, 2);
  EXPECT_EQ(block.MasterPassword.Text(), "Geheim\xE4");
  EXPECT_EQ(block.ProjectKey, 123456789u);
  EXPECT_FALSE(block.PasswordCut);
}

TEST(StartBlock, ModesAreSigned16Bit) {
  // 256 has a zero low byte and so shows that the high byte is kept; -1 shows the sign. The
  // encoder does not judge the mode, and 0 is stored like the others.
  for (int16_t mode : {int16_t{1}, int16_t{2}, int16_t{256}, int16_t{-1}, int16_t{0}}) {
    EXPECT_EQ(DecodeStartBlock(EncodeStartBlock("P.cvd", mode, TSecretText(), 0)).StartMode, mode);
  }
  TStartBlockBytes raw{};
  raw[256] = 0xFF;
  raw[257] = 0xFF;
  EXPECT_EQ(DecodeStartBlock(raw).StartMode, -1);
}

TEST(StartBlock, AnAllZeroBlockNamesNothing) {
  const TStartBlock block = DecodeStartBlock(TStartBlockBytes{});
  EXPECT_EQ(block.ProjectFileName, "");
  EXPECT_EQ(block.StartMode, 0);
  EXPECT_TRUE(block.MasterPassword.Empty());
  EXPECT_FALSE(block.PasswordCut);
}

TEST(StartBlock, ACutPasswordIsSeenAndNeverWritten) {
  const std::string cut = CutPassword();
  // Without this guard an empty result would reach the encoder, which accepts an empty password,
  // and the next check would fail for a misleading reason.
  ASSERT_FALSE(cut.empty());
  EXPECT_THROW(EncodeStartBlock("P.cvd", 1, TSecretText(cut), 0), EStartBlockError);

  // A block written by something that did not check.
  TStartBlockBytes raw{};
  const std::string scrambled = ScramblePassword(cut);
  // Decoding stops at the zero inside the scrambled text; the non-zero bytes behind it set
  // PasswordCut.
  std::copy(scrambled.begin(), scrambled.end(), raw.begin() + 258);
  EXPECT_TRUE(DecodeStartBlock(raw).PasswordCut);

  // No zero in the first 255 bytes: longer than the scrambler reads.
  std::fill(raw.begin() + 258, raw.begin() + 258 + 261, 'x');
  EXPECT_TRUE(DecodeStartBlock(raw).PasswordCut);
  EXPECT_THROW(EncodeStartBlock("P.cvd", 1, TSecretText(std::string(256, 'x')), 0), EStartBlockError);
  EXPECT_NO_THROW(EncodeStartBlock("P.cvd", 1, TSecretText(std::string(255, 'x')), 0));
}

TEST(StartBlock, NamesTheBlockCannotHoldAreRefused) {
  EXPECT_THROW(EncodeStartBlock(std::string(256, 'a'), 1, TSecretText(), 0), EStartBlockError);
  EXPECT_NO_THROW(EncodeStartBlock(std::string(255, 'a'), 1, TSecretText(), 0));
  // A name without its terminating zero reads as its 256 bytes only.
  TStartBlockBytes raw{};
  std::fill(raw.begin(), raw.begin() + 256, 'n');
  EXPECT_EQ(DecodeStartBlock(raw).ProjectFileName, std::string(256, 'n'));
}

TEST(StartBlock, SectionIsMarkerThenBlock) {
  const TStartBlockBytes block = EncodeStartBlock("P.cvd", 1, TSecretText("pw"), 7);
  const auto section = StartSectionBytes(block);
  TStartBlockBytes back{};
  ASSERT_TRUE(BlockOfSection(section, back));
  EXPECT_EQ(back, block);
  auto damaged = section;
  // Changes one marker byte, '-' (0x2D) to ',' (0x2C). The check after it keeps the marker intact
  // and fails on the size alone, one byte short.
  damaged[3] ^= 1;
  EXPECT_FALSE(BlockOfSection(damaged, back));
  EXPECT_FALSE(BlockOfSection(std::span<const uint8_t>(section.data(), section.size() - 1), back));
}

TEST(StartBlock, ProjectPathLiesBelowTheExecutablesFolder) {
  TStartBlock block;
  block.ProjectFileName = "Beispiel\\Beispiel.cvd";
  EXPECT_EQ(StartProjectPath(block, "/opt/app"), "/opt/app/Beispiel/Beispiel.cvd");
  EXPECT_EQ(StartProjectPath(block, "/opt/app/"), "/opt/app/Beispiel/Beispiel.cvd");
  block.ProjectFileName.clear();
  EXPECT_EQ(StartProjectPath(block, "/opt/app"), "");
}

// gStartSection spells out only its marker, so the block behind it is zeros. This holds as long as
// no block has been written into the test executable.
TEST(StartBlock, ThisProgramsOwnBlockIsEmpty) {
  const TStartBlock block = ReadStartBlock();
  EXPECT_EQ(block.ProjectFileName, "");
  EXPECT_EQ(block.StartMode, 0);
}

}  // namespace
}  // namespace cvd::shell
