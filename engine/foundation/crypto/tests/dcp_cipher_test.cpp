/*
 * Runs the Rijndael and Blowfish block ciphers against published vectors and checks the chaining
 * modes, key sizes and error states they share through TDCP_blockcipher. A typical test sets a
 * mode, calls Init with a key size in bits and a start vector or nullptr, and passes bytes through
 * a member-function pointer. The cipher object carries a chaining value from call to call, so the
 * tests call Reset before decrypting what they have just encrypted in a chaining mode. Before
 * Init, and again after Burn, the operations raise EDCP_blockcipher.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/crypto/dcp_base64.h"
#include "engine/foundation/crypto/dcp_blowfish.h"
#include "engine/foundation/crypto/dcp_rijndael.h"
#include "engine/foundation/testing/hex_bytes.h"

namespace cvd {
namespace {

using test::Bytes;
using test::FromHex;
using test::ToHex;
using test::Upper;

using ModeOp = void (TDCP_blockcipher::*)(const void*, void*, uint32_t);

// The output gets a separate buffer of exactly the input's length, since the modes add no padding.
// The call moves the cipher's chaining value on, so a second call without Reset continues the same
// stream instead of starting over.
Bytes Apply(TDCP_blockcipher& cipher, ModeOp op, const Bytes& in) {
  Bytes out(in.size());
  (cipher.*op)(in.data(), out.data(), static_cast<uint32_t>(in.size()));
  return out;
}

Bytes EncryptBlock(TDCP_blockcipher& cipher, const Bytes& block) {
  Bytes out(block.size());
  // EncryptECB takes no length, so block must hold one whole cipher block: 16 bytes for Rijndael,
  // 8 for Blowfish.
  cipher.EncryptECB(block.data(), out.data());
  return out;
}

// Asserts that f raises E with the given message.
template <typename E>
void ExpectRaises(const std::function<void()>& f, const char* message) {
  // An exception of a type other than E is not caught here; it leaves the function and GoogleTest
  // fails the running test. A call that returns normally reaches ADD_FAILURE.
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// ---------------------------------------------------------------------------
// Rijndael

TEST(Rijndael, Fips197AppendixC) {
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  // One 32-byte key serves the three sizes, because the shorter keys are its prefixes: 128 bits
  // use the first 16 bytes, 192 the first 24, 256 the whole.
  const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::pair<uint32_t, const char*> cases[] = {
      {128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {256, "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& [bits, expected] : cases) {
    TDCP_rijndael cipher;
    cipher.Init(key.data(), bits, nullptr);
    Bytes block = plain;
    // Source and destination are the same block, so ECB must also work in place, in both
    // directions.
    cipher.EncryptECB(block.data(), block.data());
    EXPECT_EQ(ToHex(block), Upper(expected)) << bits;
    cipher.DecryptECB(block.data(), block.data());
    EXPECT_EQ(block, plain) << bits;
  }
}

TEST(Rijndael, DescribesItselfAndPassesSelfTest) {
  TDCP_rijndael cipher;
  EXPECT_EQ(cipher.Id(), 9);
  EXPECT_EQ(cipher.Algorithm(), "Rijndael");
  EXPECT_EQ(cipher.MaxKeySize(), 256);
  EXPECT_EQ(cipher.BlockSize(), 128);
  // A new cipher is in cmCBC, so Encrypt chains blocks unless SetCipherMode says otherwise. The
  // two sizes above are in bits: a block of 128 is 16 bytes.
  EXPECT_EQ(cipher.CipherMode(), TDCP_ciphermode::cmCBC);
  EXPECT_TRUE(cipher.SelfTest());
}

// NIST SP 800-38A, AES-128: F.2.1/F.2.2 (CBC), F.3.7/F.3.8 (CFB8),
// F.3.13/F.3.14 (CFB128), F.4.1/F.4.2 (OFB), F.5.1/F.5.2 (CTR).
struct ModeCase {
  const char* name;
  TDCP_ciphermode mode;
  // The vector, plain and cipher fields are hex text, in which blanks only separate blocks. The
  // last two must describe the same number of bytes, because the output is as long as the input.
  const char* iv;
  const char* plain;
  const char* cipher;
};

constexpr const char* kSp800Key = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr const char* kSp800Iv = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kSp800Plain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

// The CFB8 case is 18 bytes, so it ends in a partial block. The CTR vector ends in FE FF, so its
// first increment already carries into the next byte and gives FF 00.
const ModeCase kSp800Cases[] = {
    {"CBC", TDCP_ciphermode::cmCBC, kSp800Iv, kSp800Plain,
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {"CFB8", TDCP_ciphermode::cmCFB8bit, kSp800Iv, "6bc1bee22e409f96e93d7e117393172aae2d",
     "3b79424c9c0dd436bace9e0ed4586a4f32b9"},
    {"CFB128", TDCP_ciphermode::cmCFBblock, kSp800Iv, kSp800Plain,
     "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"OFB", TDCP_ciphermode::cmOFB, kSp800Iv, kSp800Plain,
     "3b3fd92eb72dad20333449f8e83cfb4a 7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc 304c6528f659c77866a510d9c1d6ae5e"},
    {"CTR", TDCP_ciphermode::cmCTR, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", kSp800Plain,
     "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee"},
};

TEST(BlockCipherModes, Sp800_38aVectorsWholeInPlaceAndInPieces) {
  const Bytes key = FromHex(kSp800Key);
  for (const auto& c : kSp800Cases) {
    SCOPED_TRACE(c.name);
    const Bytes iv = FromHex(c.iv);
    const Bytes plain = FromHex(c.plain);
    const Bytes expected = FromHex(c.cipher);
    TDCP_rijndael cipher;
    // The mode is chosen before Init here, while ModeDispatchMatchesTheModeOperations chooses it
    // afterwards; both orders have to work.
    cipher.SetCipherMode(c.mode);
    cipher.Init(key.data(), 128, iv.data());

    EXPECT_EQ(ToHex(Apply(cipher, &TDCP_blockcipher::Encrypt, plain)), ToHex(expected));
    // Encrypt has left the chaining value at the end of the message. Reset returns it to the
    // vector given to Init; without that, at least the first block would decrypt wrongly.
    cipher.Reset();
    EXPECT_EQ(Apply(cipher, &TDCP_blockcipher::Decrypt, expected), plain);

    // In place, and in pieces of one block: the chaining value carries over.
    cipher.Reset();
    Bytes buffer = plain;
    // Pieces other than the last must be whole blocks, because CBC treats a shorter piece as the
    // tail of the message. The 64-byte cases take four calls; the 18-byte one takes pieces of 16
    // and 2.
    for (size_t at = 0; at < buffer.size(); at += 16) {
      const auto n = static_cast<uint32_t>(std::min<size_t>(16, buffer.size() - at));
      cipher.Encrypt(buffer.data() + at, buffer.data() + at, n);
    }
    EXPECT_EQ(buffer, expected);
    cipher.Reset();
    // Text encrypted in several calls is decrypted in one, so the split must leave no trace in the
    // output.
    cipher.Decrypt(buffer.data(), buffer.data(), static_cast<uint32_t>(buffer.size()));
    EXPECT_EQ(buffer, plain);
  }
}

TEST(BlockCipherModes, ModeDispatchMatchesTheModeOperations) {
  const Bytes key = FromHex(kSp800Key);
  // These 30 bytes are one whole Rijndael block and a tail of 14, so the comparison covers the
  // partial-block path of the modes too.
  const Bytes plain = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d");
  const std::pair<TDCP_ciphermode, ModeOp> modes[] = {
      {TDCP_ciphermode::cmCBC, &TDCP_blockcipher::EncryptCBC},
      {TDCP_ciphermode::cmCFB8bit, &TDCP_blockcipher::EncryptCFB8bit},
      {TDCP_ciphermode::cmCFBblock, &TDCP_blockcipher::EncryptCFBblock},
      {TDCP_ciphermode::cmOFB, &TDCP_blockcipher::EncryptOFB},
      {TDCP_ciphermode::cmCTR, &TDCP_blockcipher::EncryptCTR},
  };
  for (const auto& [mode, op] : modes) {
    TDCP_rijndael cipher;
    cipher.Init(key.data(), 128, nullptr);
    // A mode operation called by name ignores the mode that is set: the cipher is still in its
    // initial cmCBC while op runs, for instance, EncryptCTR.
    const Bytes direct = Apply(cipher, op, plain);
    cipher.Reset();
    // The Reset before this brings back the start vector, so that Encrypt and the direct call
    // begin from the same chaining value and differ only in how the mode is picked.
    cipher.SetCipherMode(mode);
    EXPECT_EQ(Apply(cipher, &TDCP_blockcipher::Encrypt, plain), direct);
    cipher.Reset();
    EXPECT_EQ(Apply(cipher, &TDCP_blockcipher::Decrypt, direct), plain);
  }
}

TEST(BlockCipherModes, CbcTailIsXoredWithTheEncryptedChainingValue) {
  const Bytes key = FromHex(kSp800Key);
  const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172a 01020304");
  TDCP_rijndael cipher;
  // The temporary holding the vector dies at the end of this statement, yet the Reset below has to
  // return to it, so Init must keep its own copy.
  cipher.Init(key.data(), 128, FromHex(kSp800Iv).data());
  const Bytes out = Apply(cipher, &TDCP_blockcipher::EncryptCBC, plain);
  ASSERT_EQ(out.size(), 20u);
  // The full block is SP 800-38A's first CBC block; the tail uses E(C1).
  EXPECT_EQ(ToHex(out.data(), 16), Upper("7649abac8119b246cee98e9b12e9197d"));
  // After one full block the chaining value is that ciphertext block, C1. Enciphering it once more
  // gives the pad, of which the four tail bytes use the first four: out[16] is 01 XOR pad[0].
  const Bytes pad = EncryptBlock(cipher, Bytes(out.begin(), out.begin() + 16));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[16 + i], plain[16 + i] ^ pad[i]);
  cipher.Reset();
  // The tail can be undone because C1 is part of the ciphertext: decryption enciphers it again and
  // XORs the same pad away.
  EXPECT_EQ(Apply(cipher, &TDCP_blockcipher::DecryptCBC, out), plain);

  // Shorter than a block: the input XORed with E(IV), where IV = E(0).
  TDCP_blowfish blowfish;
  blowfish.Init(key.data(), 128, nullptr);
  // Init without a vector starts from the enciphered zero block, so the test can compute the
  // starting value itself. With only five bytes there is no ciphertext block to chain from, and
  // this value supplies the pad.
  const Bytes iv = EncryptBlock(blowfish, Bytes(8, 0));
  const Bytes five = FromHex("0102030405");
  const Bytes shortOut = Apply(blowfish, &TDCP_blockcipher::EncryptCBC, five);
  const Bytes ivPad = EncryptBlock(blowfish, iv);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(shortOut[i], five[i] ^ ivPad[i]);
}

TEST(BlockCipherModes, CtrCounterCarriesTowardsTheFirstByte) {
  const Bytes key = FromHex(kSp800Key);
  TDCP_rijndael cipher;
  cipher.SetCipherMode(TDCP_ciphermode::cmCTR);
  // The counter is a big-endian number across the whole block: the ending 00 FF FF plus one
  // becomes 01 00 00, with the carry passing two bytes.
  cipher.Init(key.data(), 128, FromHex("000102030405060708090a0b0c00ffff").data());
  Bytes block(16);
  cipher.Encrypt(block.data(), block.data(), 16);
  Bytes cv(16);
  // GetIV answers the current chaining value, not the vector passed to Init; in CTR that is the
  // counter for the next block.
  cipher.GetIV(cv.data());
  EXPECT_EQ(ToHex(cv), Upper("000102030405060708090a0b0c010000"));

  TDCP_blowfish blowfish;
  blowfish.SetCipherMode(TDCP_ciphermode::cmCTR);
  // Adding one to a counter of all one bits wraps to zero without an error. The 64-bit size makes
  // Init use just the first eight bytes of the key.
  blowfish.Init(key.data(), 64, FromHex("ffffffffffffffff").data());
  blowfish.Encrypt(block.data(), block.data(), 3);  // a partial block counts too
  Bytes cv8(8);
  blowfish.GetIV(cv8.data());
  EXPECT_EQ(ToHex(cv8), "0000000000000000");
}

TEST(BlockCipher, InitWithoutVectorUsesTheEncryptedZeroBlock) {
  const Bytes key = FromHex(kSp800Key);
  TDCP_rijndael a;
  TDCP_rijndael b;
  // Two separate objects with the same key must agree, which rules out a random start vector.
  // Messages that begin alike under one key therefore also begin alike in ciphertext when no
  // vector is given.
  a.Init(key.data(), 128, nullptr);
  b.Init(key.data(), 128, nullptr);
  Bytes ivA(16);
  Bytes ivB(16);
  a.GetIV(ivA.data());
  b.GetIV(ivB.data());
  EXPECT_EQ(ivA, ivB);
  EXPECT_EQ(ivA, EncryptBlock(a, Bytes(16, 0)));

  // SetIV replaces the vector and resets.
  const Bytes iv = FromHex(kSp800Iv);
  // This moves the chaining value away from the start, with ivB as mere scratch space, so that the
  // GetIV below can only match if SetIV really sets the new value.
  a.Encrypt(ivB.data(), ivB.data(), 16);
  a.SetIV(iv.data());
  a.GetIV(ivA.data());
  EXPECT_EQ(ivA, iv);
}

TEST(BlockCipher, StringOperationsUseCfb8AndBase64) {
  const Bytes key = FromHex(kSp800Key);
  TDCP_rijndael cipher;
  cipher.SetCipherMode(TDCP_ciphermode::cmCTR);  // ignored by the string operations
  cipher.Init(key.data(), 128, FromHex(kSp800Iv).data());
  // The bytes and their ciphertext are those of the CFB8 entry in kSp800Cases, so the string form
  // is tied to the same vector. Were the CTR setting honoured, the result would differ.
  const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d");
  const Bytes cfb8 = FromHex("3b79424c9c0dd436bace9e0ed4586a4f32b9");
  const std::string text(plain.begin(), plain.end());
  const std::string encrypted = cipher.EncryptString(text);
  EXPECT_EQ(encrypted, Base64EncodeStr(std::string(cfb8.begin(), cfb8.end())));
  // The string operations advance the chaining value like the buffer ones, so DecryptString needs
  // the start vector back.
  cipher.Reset();
  EXPECT_EQ(cipher.DecryptString(encrypted), text);
}

// ---------------------------------------------------------------------------
// Blowfish

// Eric Young's ECB test data (key, clear, cipher).
const char* const kBlowfishEcb[][3] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(Blowfish, EricYoungEcbVectors) {
  for (const auto& [keyHex, plainHex, cipherHex] : kBlowfishEcb) {
    const Bytes key = FromHex(keyHex);
    const Bytes plain = FromHex(plainHex);
    TDCP_blowfish cipher;
    // The size counts bits, so 64 means the eight bytes of the table's key. ECB needs no start
    // vector, hence nullptr.
    cipher.Init(key.data(), 64, nullptr);
    Bytes block(8);
    cipher.EncryptECB(plain.data(), block.data());
    // ToHex writes upper-case digits, as this table does, so no Upper is needed. The lower-case
    // vectors above do need it.
    EXPECT_EQ(ToHex(block), cipherHex) << keyHex;
    cipher.DecryptECB(block.data(), block.data());
    EXPECT_EQ(block, plain) << keyHex;
  }
}

TEST(Blowfish, EricYoungVariableKeyLengths) {
  // set_key test data: clear FEDCBA9876543210, key = the first n bytes.
  const char* const expected[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  const Bytes key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const Bytes plain = FromHex("FEDCBA9876543210");
  // The size n * 8 grows a byte at a time: n = 1 uses only F0 and must give expected[0], n = 24
  // uses 192 bits and must give expected[23].
  for (uint32_t n = 1; n <= 24; ++n) {
    TDCP_blowfish cipher;
    cipher.Init(key.data(), n * 8, nullptr);
    EXPECT_EQ(ToHex(EncryptBlock(cipher, plain)), expected[n - 1]) << n;
  }
}

TEST(Blowfish, EricYoungChainingModes) {
  const Bytes key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  const Bytes iv = FromHex("FEDCBA9876543210");
  // "7654321 Now is the time for " with its terminating zero.
  const Bytes data = FromHex("37363534333231204E6F77206973207468652074696D6520666F722000");
  Bytes padded = data;
  // The data is 29 bytes, three blocks of 8 and 5 more. The CBC vector covers four whole blocks,
  // so zeros fill it up to 32.
  padded.resize(32, 0);
  const std::pair<TDCP_ciphermode, const char*> cases[] = {
      {TDCP_ciphermode::cmCBC, "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC"},
      {TDCP_ciphermode::cmCFBblock, "E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3"},
      {TDCP_ciphermode::cmOFB, "E73214A2822139CA62B343CC5B65587310DD908D0C241B2263C2CF80DA"},
  };
  for (const auto& [mode, expected] : cases) {
    TDCP_blowfish cipher;
    cipher.SetCipherMode(mode);
    cipher.Init(key.data(), 128, iv.data());
    // CFB and OFB take the 29 bytes as they are. CBC needs the padded copy, because this class
    // would otherwise XOR the last five bytes with a pad, and the published last block would not
    // appear.
    const Bytes& in = mode == TDCP_ciphermode::cmCBC ? padded : data;
    const Bytes out = Apply(cipher, &TDCP_blockcipher::Encrypt, in);
    EXPECT_EQ(ToHex(out), expected);
    cipher.Reset();
    EXPECT_EQ(Apply(cipher, &TDCP_blockcipher::Decrypt, out), in);
  }
}

TEST(Blowfish, DescribesItselfAndPassesSelfTest) {
  TDCP_blowfish cipher;
  EXPECT_EQ(cipher.Id(), 5);
  EXPECT_EQ(cipher.Algorithm(), "Blowfish");
  // Sizes are in bits again: keys up to 56 bytes and blocks of 8.
  EXPECT_EQ(cipher.MaxKeySize(), 448);
  EXPECT_EQ(cipher.BlockSize(), 64);
  EXPECT_TRUE(cipher.SelfTest());
}

// ---------------------------------------------------------------------------
// Errors and states

std::unique_ptr<TDCP_blockcipher> MakeCipher(bool blowfish) {
  // The flag picks the class: true gives Blowfish, false Rijndael. Callers see only the base
  // class, so the tests below exercise the shared interface.
  if (blowfish) return std::make_unique<TDCP_blowfish>();
  return std::make_unique<TDCP_rijndael>();
}

TEST(BlockCipher, EveryOperationBeforeInitRaisesNotInitialized) {
  for (bool blowfish : {true, false}) {
    auto cipher = MakeCipher(blowfish);
    uint8_t buffer[32] = {};
    // The list holds the two dispatching operations and the ten named ones, because a caller may
    // enter through either and both must check the state.
    const ModeOp ops[] = {
        &TDCP_blockcipher::Encrypt,         &TDCP_blockcipher::Decrypt,
        &TDCP_blockcipher::EncryptCBC,      &TDCP_blockcipher::DecryptCBC,
        &TDCP_blockcipher::EncryptCFB8bit,  &TDCP_blockcipher::DecryptCFB8bit,
        &TDCP_blockcipher::EncryptCFBblock, &TDCP_blockcipher::DecryptCFBblock,
        &TDCP_blockcipher::EncryptOFB,      &TDCP_blockcipher::DecryptOFB,
        &TDCP_blockcipher::EncryptCTR,      &TDCP_blockcipher::DecryptCTR,
    };
    // Twenty bytes fit the 32-byte buffer and give both ciphers whole blocks and a tail: 2 * 8 + 4
    // for Blowfish, 16 + 4 for Rijndael.
    for (ModeOp op : ops)
      ExpectRaises<EDCP_blockcipher>([&] { (cipher.get()->*op)(buffer, buffer, 20); },
                                     "Cipher not initialized");
    ExpectRaises<EDCP_blockcipher>([&] { cipher->Reset(); }, "Cipher not initialized");
    ExpectRaises<EDCP_blockcipher>([&] { cipher->SetIV(buffer); }, "Cipher not initialized");
    ExpectRaises<EDCP_blockcipher>([&] { cipher->GetIV(buffer); }, "Cipher not initialized");
    ExpectRaises<EDCP_blockcipher>([&] { cipher->EncryptECB(buffer, buffer); },
                                   "Cipher not initialized");
    ExpectRaises<EDCP_blockcipher>([&] { cipher->DecryptECB(buffer, buffer); },
                                   "Cipher not initialized");

    // Burn takes the cipher back to that state.
    cipher->Init(buffer, 128, nullptr);
    // Burn must clear the initialized state as well as follow a working Init, so the refusal that
    // comes next cannot be left over from construction.
    cipher->Burn();
    EXPECT_FALSE(cipher->Initialized());
    ExpectRaises<EDCP_blockcipher>([&] { cipher->EncryptCBC(buffer, buffer, 8); },
                                   "Cipher not initialized");
  }
}

TEST(BlockCipher, InvalidKeySizesAreRefusedAndLeaveTheCipherUninitialised) {
  const uint8_t key[64] = {};
  // Blowfish takes whole bytes from 8 to 448 bits: 36 is no multiple of 8, and 456 is one byte too
  // long. Rijndael takes three sizes only, so even 160, a whole number of bytes between two valid
  // sizes, is refused.
  const std::pair<bool, uint32_t> cases[] = {
      {true, 0},   {true, 4},    {true, 36},   {true, 452},  {true, 456},  {false, 0},
      {false, 64}, {false, 132}, {false, 160}, {false, 257}, {false, 264},
  };
  for (const auto& [blowfish, bits] : cases) {
    auto cipher = MakeCipher(blowfish);
    // Starting from a valid key shows that the refused Init does not leave the old key in use; a
    // caller that ignores the exception gets a cipher that is not initialized.
    cipher->Init(key, blowfish ? 64 : 128, nullptr);  // a failed re-Init burns
    ExpectRaises<EDCP_cipher>([&] { cipher->Init(key, bits, nullptr); }, "Invalid key size");
    EXPECT_FALSE(cipher->Initialized()) << blowfish << " " << bits;
  }
  // The two ends of the Blowfish range are accepted. The key array has 64 bytes, enough for the 56
  // that 448 bits need.
  for (uint32_t bits : {8u, 448u}) EXPECT_NO_THROW(TDCP_blowfish().Init(key, bits, nullptr));
  for (uint32_t bits : {128u, 192u, 256u})
    EXPECT_NO_THROW(TDCP_rijndael().Init(key, bits, nullptr));
}

}  // namespace
}  // namespace cvd
