/*
 * Exercises the engine's variant value: copying, moving and clearing, its conversions to text,
 * time stamp, float and value buffer, and the stack built from it. Copies behave as independent
 * values even where they share text, and automation objects are counted up and down as values
 * holding them come and go. Most tests set a value through one of the free functions and read it
 * back through the accessors, often over leftovers of an earlier value to show that these do not
 * survive.
 */
#include "engine/foundation/session/variant.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {
namespace {

// The count starts at 1 for the test itself. Release never deletes, so the object can live on the
// stack.
class CountedAutomation final : public ICvdAutomation {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  uint32_t refs = 1;
};

TEST(Variant, ListCopyIsIndependentOfItsSource) {
  TCvdVariant source;
  SetVariantList(source);
  for (int32_t item : {4, 8, 15}) AppendToVariantList(source, item);
  // For a list, Extra holds the number of items.
  EXPECT_EQ(source.Extra(), 3);

  TCvdVariant copy;
  AssignVariant(copy, source);
  AppendToVariantList(copy, 16);
  ClearVariant(source);

  EXPECT_TRUE(VariantIsEmpty(source));
  ASSERT_EQ(copy.ValueType(), mtList);
  EXPECT_EQ(copy.Extra(), 4);
  EXPECT_EQ(std::vector<int32_t>(copy.ListItems().begin(), copy.ListItems().end()),
            (std::vector<int32_t>{4, 8, 15, 16}));

  TCvdVariant other;
  CopyVariantList(other, copy);
  ClearVariantList(copy);
  EXPECT_EQ(copy.Extra(), 0);
  EXPECT_EQ(other.ListItems().size(), 4u);
}

TEST(Variant, TextWrittenThroughOneCopyLeavesTheOtherAlone) {
  TCvdVariant a;
  SetVariantString(a, u"Kunde", false);
  TCvdVariant b = a;
  // MutableText gives b a text of its own before the change, so a keeps \"Kunde\".
  b.MutableText() += u"n";
  EXPECT_EQ(a.Text(), u"Kunde");
  EXPECT_EQ(b.Text(), u"Kunden");
  // Setting a shared text replaces it in the setter's value only.
  SetVariantString(a, u"Artikel", false);
  EXPECT_EQ(b.Text(), u"Kunden");
  TCvdVariant moved = std::move(b);
  // A moved-from value is guaranteed to be empty here, which is more than a standard string
  // promises.
  EXPECT_TRUE(VariantIsEmpty(b));
  EXPECT_EQ(moved.Text(), u"Kunden");
  a = a;
  EXPECT_EQ(a.Text(), u"Artikel");
}

TEST(Variant, AutomationReferencesFollowTheValues) {
  CountedAutomation object;
  TCvdVariant a;
  SetVariantOleObject(a, &object, false);
  // One reference is the test's and one the variant's. Each copy adds one, and clearing, leaving
  // scope or setting another type gives it back.
  EXPECT_EQ(object.refs, 2u);
  TCvdVariant b;
  AssignVariant(b, a);
  EXPECT_EQ(object.refs, 3u);
  ClearVariant(a);
  EXPECT_EQ(object.refs, 2u);
  {
    TCvdVariant c = b;
    EXPECT_EQ(object.refs, 3u);
  }
  EXPECT_EQ(object.refs, 2u);
  SetVariantInteger(b, false, 1);
  EXPECT_EQ(object.refs, 1u);
}

TEST(Variant, BlobsKeepTheirExactBytes) {
  const uint8_t bytes[5] = {1, 2, 0xFF, 0, 5};
  TCvdVariant v;
  SetVariantBlob(v, bytes, 5, false);
  EXPECT_EQ(v.ValueType(), mtBlob);
  // Bytes are stored in 16-bit units, so 5 bytes take 3 of them; Data keeps the exact length, as
  // the unit count alone could not tell 5 from 6.
  EXPECT_EQ(v.Text().size(), 3u);
  EXPECT_EQ(v.Data(), 5);
  TCvdVariant copy;
  AssignVariant(copy, v);
  ClearVariant(v);
  ASSERT_EQ(copy.BlobBytes().size(), 5u);
  EXPECT_EQ(std::memcmp(copy.BlobBytes().data(), bytes, 5), 0);

  // The tag goes in front with its low byte first: 2 bytes of tag and 3 of data make 5.
  SetVariantTaggedBlob(v, bytes, 0x1234, false, 3);
  ASSERT_EQ(v.Data(), 5);
  const std::array<uint8_t, 5> tagged = {0x34, 0x12, 1, 2, 0xFF};
  EXPECT_TRUE(std::equal(tagged.begin(), tagged.end(), v.BlobBytes().begin()));

  // The null flag wins over the bytes passed with it.
  SetVariantBlob(v, bytes, 5, true);
  EXPECT_TRUE(VariantIsNull(v));
}

TEST(Variant, TextForms) {
  CountedAutomation object;
  struct Case {
    const char* name;
    void (*set)(TCvdVariant&, ICvdAutomation*);
    const char* expected;
  };
  const Case cases[] = {
      {"null", [](TCvdVariant& v, ICvdAutomation*) { SetVariantNull(v); }, "<null>"},
      {"empty automation",
       [](TCvdVariant& v, ICvdAutomation*) { SetVariantOleObject(v, nullptr, false); }, "<Null>"},
      {"automation", [](TCvdVariant& v, ICvdAutomation* o) { SetVariantOleObject(v, o, false); },
       "<OleObject>"},
      {"minus five", [](TCvdVariant& v, ICvdAutomation*) { SetVariantInteger(v, false, -5); },
       "-5"},
      {"empty", [](TCvdVariant& v, ICvdAutomation*) { ClearVariant(v); }, ""},
      {"float 0.1", [](TCvdVariant& v, ICvdAutomation*) { SetVariantFloat(v, false, 2, 0.1); },
       "0.1"},
      {"float 2", [](TCvdVariant& v, ICvdAutomation*) { SetVariantFloat(v, false, 2, 2.0); }, "2"},
      {"float -1.5", [](TCvdVariant& v, ICvdAutomation*) { SetVariantFloat(v, false, 2, -1.5); },
       "-1.5"},
      {"date 0", [](TCvdVariant& v, ICvdAutomation*) { SetVariantDate(v, 0); }, ""},
      {"date", [](TCvdVariant& v, ICvdAutomation*) { SetVariantDate(v, 730486); }, "01.01.2000"},
      {"thirty hours",
       [](TCvdVariant& v, ICvdAutomation*) { SetVariantTime(v, 30 * kTicksPerHour); },
       "30:00:00.000"},
      {"time",
       [](TCvdVariant& v, ICvdAutomation*) {
         // 12 hours are 43,200,000 ms, 34 minutes 2,040,000 and 56.789 seconds 56,789, together
         // 45,296,789. Hours are not wrapped at 24, as the thirty-hour case shows.
         SetVariantTime(v, 45'296'789 * kTicksPerMillisecond);
       },
       "12:34:56.789"},
      {"time stamp",
       [](TCvdVariant& v, ICvdAutomation*) {
         SetVariantTimeStamp(v, {EncodeDatePacked(2026, 1, 31), 86'399'999});
       },
       "31.01.2026_23:59:59.999"},
      {"object", [](TCvdVariant& v, ICvdAutomation*) { SetVariantObject(v, 7, 42, false); }, "42"},
      {"class object",
       [](TCvdVariant& v, ICvdAutomation*) { SetVariantObject(v, 1003, -3, false); }, "-3"},
      {"string",
       [](TCvdVariant& v, ICvdAutomation*) {
         // The result has one byte per character: the euro sign becomes 0x80.
         SetVariantString(v, u"Gr\u00FC\u00DFe \u20AC", false);
       },
       "Gr\xFC\xDF"
       "e \x80"},
  };
  for (const Case& c : cases) {
    TCvdVariant v;
    c.set(v, &object);
    // The old text tells a value that writes an empty string from one that leaves the text alone.
    std::string s = "old";
    VariantToString(v, s);
    EXPECT_EQ(s, c.expected) << c.name;
  }

  // Values without a text form leave the text alone.
  TCvdVariant v;
  std::string s = "old";
  SetVariantList(v);
  VariantToString(v, s);
  SetVariantBlob(v, "ab", 2, false);
  VariantToString(v, s);
  SetVariantDefault(v, mtUntyped);
  EXPECT_EQ(v.ValueType(), mtInteger);
  EXPECT_EQ(s, "old");
}

TEST(Variant, TimeStampConversions) {
  TCvdVariant v;
  TCvdTimeStamp ts{99, 99};
  // At 10,000 ticks per millisecond this is 1500 ms. A time alone has date 0, and a date alone has
  // time 0.
  SetVariantTime(v, 15'000'000);
  VariantToTimeStamp(v, ts);
  EXPECT_EQ(ts, (TCvdTimeStamp{0, 1500}));

  SetVariantDate(v, 730486);
  VariantToTimeStamp(v, ts);
  EXPECT_EQ(ts, (TCvdTimeStamp{EncodeDatePacked(2000, 1, 1), 0}));

  const TCvdTimeStamp stamp{EncodeDatePacked(1999, 12, 31), 1234};
  SetVariantTimeStamp(v, stamp);
  VariantToTimeStamp(v, ts);
  EXPECT_EQ(ts, stamp);
  EXPECT_EQ(v.Extra(), stamp.Date);

  SetVariantString(v, u"31.12.1999", false);
  try {
    VariantToTimeStamp(v, ts);
    // Reached only if the text was converted after all; a string is refused even when it looks
    // like a date.
    FAIL();
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), kErrTypeMismatch);
    EXPECT_STREQ(e.what(), "Variant is not a date/time value");
  }
}

TEST(Variant, NegateDefaultsAndFloats) {
  TCvdVariant v;
  SetVariantNull(v);
  EXPECT_TRUE(NegateVariant(v));
  EXPECT_TRUE(VariantIsNull(v));
  SetVariantString(v, u"x", false);
  EXPECT_FALSE(NegateVariant(v));
  EXPECT_EQ(v.Text(), u"x");
  // The smallest integer has no positive counterpart, so negating it succeeds and leaves it
  // unchanged.
  SetVariantInteger(v, false, INT64_MIN);
  EXPECT_TRUE(NegateVariant(v));
  EXPECT_EQ(v.AsInteger(), INT64_MIN);
  SetVariantFloat(v, false, 2, 2.5);
  EXPECT_TRUE(NegateVariant(v));
  EXPECT_EQ(VariantToFloat(v), -2.5);
  // This number needs 63 bits, more than the 53 of a usual double, so a detour through double
  // would lose the final 1.
  SetVariantInteger(v, false, (int64_t{1} << 62) + 1);
  EXPECT_EQ(VariantToFloat(v), static_cast<long double>((int64_t{1} << 62) + 1));
  // Text is not parsed; it simply counts as 0.
  SetVariantString(v, u"7", false);
  EXPECT_EQ(VariantToFloat(v), 0);

  SetVariantInteger(v, false, 3);
  // There is no default for a list, so the earlier 3 stays in place.
  SetVariantDefault(v, mtList);
  EXPECT_EQ(v.AsInteger(), 3);
  SetVariantDefault(v, mtTimeStamp);
  EXPECT_EQ(v.AsTimeStamp(), TCvdTimeStamp{});
  SetVariantDefault(v, 1200);
  EXPECT_EQ(v.ValueType(), 1200);
  EXPECT_EQ(v.ObjectId(), 0);
  SetVariantDefault(v, mtOleObject);
  EXPECT_EQ(v.ValueType(), mtOleObject);
  EXPECT_EQ(v.Disp(), nullptr);
}

TEST(Variant, ValueBufferForm) {
  std::array<uint8_t, kValueBufferSize> buffer;
  buffer.fill(0xAA);
  uint16_t typeWord = 99;
  bool isNull = true;
  TCvdVariant v;
  // The buffer starts with a two-byte length, and 2 + 255 * 2 is 512, so 300 units are cut to 255.
  // Length and units are stored low byte first: 0x20AC becomes AC 20.
  SetVariantString(v, std::u16string(300, u'\u20AC'), false);
  VariantToValueBuffer(v, typeWord, buffer, isNull);
  EXPECT_EQ(typeWord, 3);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(buffer[0], 255);
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(buffer[2], 0xAC);
  EXPECT_EQ(buffer[3], 0x20);
  EXPECT_EQ(buffer[511], 0x20);  // the 255th unit fills the buffer exactly

  SetVariantInteger(v, false, -2);
  VariantToValueBuffer(v, typeWord, buffer, isNull);
  EXPECT_EQ(typeWord, 1);
  EXPECT_EQ(buffer[0], 0xFE);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(buffer[i], 0xFF);

  // Null clears the buffer to its end, where the last byte of the long string had been.
  SetVariantNull(v);
  VariantToValueBuffer(v, typeWord, buffer, isNull);
  EXPECT_EQ(typeWord, 255);
  EXPECT_TRUE(isNull);
  EXPECT_EQ(buffer[511], 0);

  buffer[0] = 7;
  // A date has no form in this buffer: the type word is 255 as for null, but the buffer is not
  // touched.
  SetVariantDate(v, 5);
  VariantToValueBuffer(v, typeWord, buffer, isNull);
  EXPECT_EQ(typeWord, 255);
  EXPECT_EQ(buffer[0], 7);
}

TEST(Variant, WideBufferNeverReadsPastItsEnd) {
  TCvdVariant v;
  const uint8_t whole[] = {2, 0, 'a', 0, 0xFC, 0};
  SetVariantFromWideBuffer(v, whole);
  EXPECT_EQ(v.Text(), u"a\u00FC");
  // Claims 200 units but holds one and a half. The whole one is taken and the odd byte ignored.
  const uint8_t shortOne[] = {200, 0, 'b', 0, 'c'};
  SetVariantFromWideBuffer(v, shortOne);
  EXPECT_EQ(v.Text(), u"b");
  SetVariantFromWideBuffer(v, {});
  EXPECT_EQ(v.ValueType(), mtString);
  EXPECT_EQ(v.Text(), u"");
}

TEST(VariantStack, GrowsByTenAndClearsDroppedValues) {
  TCvdVariantStack stack;
  for (int i = 0; i < 10; ++i) SetVariantInteger(*stack.Push(), false, i);
  EXPECT_EQ(stack.Capacity(), 10);
  // The eleventh value exceeds the first ten slots and adds ten more; a pushed slot is always
  // handed out empty.
  TCvdVariant* top = stack.Push();
  EXPECT_TRUE(VariantIsEmpty(*top));
  EXPECT_EQ(stack.Capacity(), 20);
  EXPECT_EQ(stack.Count(), 11);
  SetVariantString(*stack.Top(), u"top", false);
  // Of 11 values 9 remain, so the top is index 8 with the value 8, and the dropped slot 9 holds
  // nothing any more.
  stack.Drop(2);
  EXPECT_EQ(stack.Count(), 9);
  EXPECT_EQ(stack.Top()->AsInteger(), 8);
  EXPECT_TRUE(VariantIsEmpty(stack[9]));

  stack.EnsureCapacity(25);
  EXPECT_GE(stack.Capacity(), 25);
  // EnsureCapacity never shrinks the stack. SetCapacity does, and it cuts the count from 9 to 4
  // along with it.
  stack.EnsureCapacity(5);
  EXPECT_GE(stack.Capacity(), 25);
  stack.SetCapacity(4);
  EXPECT_EQ(stack.Count(), 4);
}

}  // namespace
}  // namespace cvd
