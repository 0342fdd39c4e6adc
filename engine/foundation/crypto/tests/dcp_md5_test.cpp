/*
 * Checks the MD5 class against known digests, with messages fed whole and in pieces, and checks
 * its states. A digest takes Init, any number of updates and Final; Final or Burn ends that cycle,
 * and further use needs a new Init.
 */
#include "engine/foundation/crypto/dcp_md5.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/testing/hex_bytes.h"

namespace cvd {
namespace {

using test::ToHex;
using test::Upper;

struct Md5Case {
  const char* message;
  const char* digest;
};

// RFC 1321, appendix A.5.
const Md5Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Feeds the message in pieces of at most pieceSize bytes and answers the digest as upper-case hex.
// The size must not be zero, or the loop would never advance. An empty message skips the loop, so
// Final directly follows Init.
std::string DigestOf(TDCP_md5& hash, const std::string& message, size_t pieceSize) {
  hash.Init();
  for (size_t at = 0; at < message.size(); at += pieceSize)
    hash.UpdateStr(std::string_view(message).substr(at, pieceSize));
  uint8_t digest[16];
  hash.Final(digest);
  return ToHex(digest, sizeof digest);
}

TEST(Md5, Rfc1321SuiteWholeAndInPieces) {
  TDCP_md5 hash;  // reused: every Init starts afresh
  for (const auto& c : kRfc1321Suite) {
    const std::string message = c.message;
    // The extra one keeps the piece size above zero for the empty message and still passes any
    // other message in one piece.
    EXPECT_EQ(DigestOf(hash, message, message.size() + 1), Upper(c.digest)) << message;
    // Pieces that straddle the 64-byte block buffer.
    for (size_t piece : {1u, 3u, 63u, 64u})
      EXPECT_EQ(DigestOf(hash, message, piece), Upper(c.digest)) << message << " / " << piece;
  }
}

TEST(Md5, DescribesItselfAndPassesSelfTest) {
  TDCP_md5 hash;
  EXPECT_EQ(hash.Id(), 16);
  EXPECT_EQ(hash.Algorithm(), "MD5");
  EXPECT_EQ(hash.HashSize(), 128);
  EXPECT_TRUE(hash.SelfTest());
}

TEST(Md5, UpdateAndFinalNeedInit) {
  TDCP_md5 hash;
  uint8_t digest[16];
  // The inner handler checks the message and throws again, because EXPECT_THROW sees only an
  // exception that leaves the block.
  EXPECT_THROW(
      {
        try {
          hash.Update("x", 1);
        } catch (const EDCP_hash& e) {
          EXPECT_STREQ(e.what(), "Hash not initialized");
          throw;
        }
      },
      EDCP_hash);
  EXPECT_THROW(hash.Final(digest), EDCP_hash);

  // Final burns: the next Update needs a new Init.
  hash.Init();
  hash.UpdateStr("abc");
  hash.Final(digest);
  EXPECT_FALSE(hash.Initialized());
  EXPECT_THROW(hash.UpdateStr("abc"), EDCP_hash);

  // Init comes first so that the refusal is due to Burn.
  hash.Init();
  hash.Burn();
  EXPECT_THROW(hash.Final(digest), EDCP_hash);
}

}  // namespace
}  // namespace cvd
