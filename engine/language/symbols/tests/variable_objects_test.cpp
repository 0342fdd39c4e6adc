// Variable objects: scalar values and their checks, array element storage of
// every element type, re-dimensioning, record-number lists and sorting.
#include "engine/language/symbols/variable_objects.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/containers/sorter.h"
#include "engine/foundation/session/bookmark_list.h"
#include "engine/foundation/testing/variant_samples.h"
#include "engine/language/values/mello_types.h"

namespace cvd {
namespace {

using testing::Int;
using testing::Real;
using testing::Str;

// Checks scalar, statistic and array variables by writing values through their public calls and
// reading them back through variants. This helper builds the array headers for the tests, working
// out dimension count, element size and byte size from a list of bounds. Scalar calls report
// misuse by throwing, while array calls return a code: 0 for success, -81 for an index or size
// that does not fit, -44 for a value of the wrong type. The array tests go from single elements to
// whole-array work, where resizing, record-number lists and sorting rely on the same element
// layout.
TCvdArrayHeader Header(std::vector<int32_t> bounds, int32_t elementSize, TMelloType type = mtInteger) {
  TCvdArrayHeader h;
  int64_t count = 1;
  for (size_t d = 0; d < bounds.size(); ++d) {
    h.Bounds[d] = bounds[d];
    // Bounds are the highest valid index, not a length, so {2, 3} gives 3 * 4 = 12 elements.
    count *= bounds[d] + 1;
  }
  h.DimensionCount = static_cast<uint8_t>(bounds.size());
  h.ElementSize = elementSize;
  // Bits are packed eight to a byte and rounded up: a bound of 19 means 20 bits, so (20 + 7) / 8 =
  // 3 bytes. The element size plays no part there and is passed as 0.
  h.ByteSize = static_cast<int32_t>(type == mtBit ? (count + 7) / 8 : count * elementSize);
  return h;
}

// ---- scalars ------------------------------------------------------------------------

TEST(ScalarVariable, RefusesTypesItCannotHold) {
  for (TMelloType bad : {TMelloType{0}, TMelloType{9}, TMelloType{10}, TMelloType{255}, TMelloType{999}}) {
    EXPECT_THROW(TCvdSingleVariable("x", 0, 0, bad), EhvPreconditionFailed) << bad;
  }
  // 999 is refused above and 1000 accepted here, which pins the edge between the two ranges.
  for (TMelloType good : {mtInteger, mtTimeStamp, mtObject, mtOleObject, mtUntyped, TMelloType{1000}}) {
    EXPECT_NO_THROW(TCvdSingleVariable("x", 0, 0, good)) << good;
  }
}

TEST(ScalarVariable, StartsAtZeroAndSetValueKeepsTheDeclaredType) {
  TCvdSingleVariable s("s", 0, 3, mtString);
  TCvdVariant v;
  s.GetValue(v);
  EXPECT_EQ(v.ValueType(), mtString);
  // The value takes on the type of what is assigned, while the declared Type stays as it was.
  // Reset relies on that declared type to return to an empty string variable rather than an
  // integer one.
  s.SetValue(Int(5));
  s.GetValue(v);
  EXPECT_EQ(v.ValueType(), mtInteger);
  EXPECT_EQ(s.Type, mtString);
  s.Reset();
  s.GetValue(v);
  EXPECT_EQ(v.ValueType(), mtString);
}

TEST(ScalarVariable, SetTextAndSetNumberCheckTheType) {
  TCvdSingleVariable n("n", 0, 0, mtInteger);
  EXPECT_THROW(n.SetText("abc"), ECvdEngine);
  EXPECT_THROW(n.SetNumber(1.0), ECvdEngine);
  TCvdSingleVariable s("s", 0, 0, mtString);
  // The input holds one byte per character; FC and DF must come back as the UTF-16 characters ü
  // and ß.
  s.SetText("Gr\xFC\xDF");
  TCvdVariant v;
  s.GetValue(v);
  EXPECT_EQ(v.Text(), u"Grüß");
  TCvdSingleVariable o("o", 0, 0, mtObject);
  // The number is rounded, not cut off: 41.6 becomes object id 42, where truncation would give 41.
  o.SetNumber(41.6);
  o.GetValue(v);
  EXPECT_EQ(v.ValueType(), mtObject);
  EXPECT_EQ(v.ObjectId(), 42);
}

TEST(ScalarVariable, ReferenceSharesTheBoundValueAndOutlivesItsOwner) {
  auto owner = std::make_unique<TCvdSingleVariable>("a", 0, 0, mtInteger);
  TCvdSingleVariable ref("b", kVarReference, 0, mtInteger);
  TCvdVariant v;
  ref.GetValue(v);
  EXPECT_EQ(v.ValueType(), mtEmpty) << "an unbound reference has no value";
  ref.BindTo(*owner);
  ref.SetValue(Int(7));
  owner->GetValue(v);
  EXPECT_EQ(v.AsInteger(), 7);
  // The reference must share ownership of the value. If it merely pointed into its owner, the read
  // after this line would touch freed memory.
  owner.reset();
  ref.GetValue(v);
  EXPECT_EQ(v.AsInteger(), 7);
  TCvdArrayVariable array("c", Header({1}, 8), kVarArray, 0, mtInteger);
  EXPECT_THROW(ref.BindTo(array), ECvdEngine);
}

TEST(StatisticFunction, KeepsTwoValuesForMaxNMinNAndAverageOnly) {
  const TCvdDefinition def{};
  for (uint8_t code = 0; code < 12; ++code) {
    // Building the name from a character list keeps code 0 as a real second character; a C string
    // would end there.
    TCvdStatisticFunction f(std::string{'\xE3', static_cast<char>(code)}, def, 1, mtFloat);
    const bool two = code == 7 || code == 8 || code == 10;
    EXPECT_EQ(f.Values.size(), two ? 2u : 0u) << int(code);
    EXPECT_EQ(f.Flags, kVarStatistic);
    EXPECT_EQ(f.FlagB, 1);
  }
}

// ---- arrays: element access -----------------------------------------------------------

TEST(ArrayVariable, LastIndexVariesFastest) {
  TCvdArrayVariable a("a", Header({2, 3}, 8), kVarArray, 0, mtInteger);
  EXPECT_EQ(a.ElementCount(), 12);
  size_t offset = 0;
  const int32_t at[] = {1, 2};
  ASSERT_EQ(a.ElementAddress(at, offset), 0);
  // Each step of the first index skips a whole row of four, so {1, 2} is element 1 * 4 + 2 = 6, at
  // byte 48.
  EXPECT_EQ(offset, 6u * 8);
  struct Case {
    std::vector<int32_t> index;
    int16_t expected;
  } cases[] = {{{2, 3}, 0}, {{3, 0}, -81}, {{0, 4}, -81}, {{-1, 0}, -81}, {{0, -1}, -81}};
  for (const Case& c : cases) EXPECT_EQ(a.CheckIndices(c.index), c.expected);
  TCvdVariant v;
  EXPECT_EQ(a.GetElement(std::vector<int32_t>{0, 4}, v), -81);
  EXPECT_EQ(v.ValueType(), mtEmpty);
}

// One value per element type, read back as the element type gives it.
struct ElementCase {
  TMelloType type;
  int32_t size;
  TCvdVariant (*make)(int n);
};

TCvdVariant MakeTime(int n) {
  TCvdVariant v;
  SetVariantTime(v, 10'000'000LL * n + 1);
  return v;
}
TCvdVariant MakeDate(int n) {
  TCvdVariant v;
  SetVariantDate(v, 730'000 + n);
  return v;
}
TCvdVariant MakeStamp(int n) {
  TCvdVariant v;
  SetVariantTimeStamp(v, {730'000 + n, 1000 * n});
  return v;
}
TCvdVariant MakeObject(int n) {
  TCvdVariant v;
  // Ids start at 1, so even element 0 differs from a zeroed buffer.
  SetVariantObject(v, mtObject, n + 1, false);
  return v;
}
TCvdVariant MakeClassObject(int n) {
  TCvdVariant v;
  SetVariantObject(v, 1001, n + 3, false);
  return v;
}

// Compares the text as well as type, extra and data, so that a string element cannot pass on its
// numeric parts alone.
bool SameValue(const TCvdVariant& a, const TCvdVariant& b) {
  return a.ValueType() == b.ValueType() && a.Extra() == b.Extra() && a.Data() == b.Data() &&
         a.Text() == b.Text();
}

TEST(ArrayVariable, EveryElementTypeInOneToTenDimensionsKeepsEachElement) {
  const ElementCase cases[] = {
      {mtInteger, 8, [](int n) { return Int(n * 1000003LL - 7); }},
      {mtFloat, 8, [](int n) { return Real(n + 0.25); }},
      {mtString, 4, [](int n) { return Str(u"s" + std::u16string(static_cast<size_t>(n % 7), u'ä')); }},
      {mtTime, 8, MakeTime},
      {mtDate, 4, MakeDate},
      {mtTimeStamp, 8, MakeStamp},
      {mtObject, 4, MakeObject},
      {TMelloType{1001}, 4, MakeClassObject},
  };
  for (const ElementCase& c : cases) {
    for (int dims = 1; dims <= 10; ++dims) {
      std::vector<int32_t> bounds(static_cast<size_t>(dims), 1);
      bounds[0] = 2;  // 3 x 2^(dims-1) elements
      TCvdArrayVariable a("a", Header(bounds, c.size, c.type), kVarArray, 0, c.type);
      const int64_t count = a.ElementCount();
      // Walk every element in buffer order with an odometer of indices.
      auto forEach = [&](auto&& body) {
        std::vector<int32_t> index(static_cast<size_t>(dims), 0);
        for (int n = 0; n < count; ++n) {
          body(index, n);
          // Raises the last index first and carries leftwards when it passes its bound. With
          // bounds {2, 1} the walk is (0,0), (0,1), (1,0), (1,1), (2,0), (2,1), which is buffer
          // order, so n is also the element number.
          for (int d = dims - 1; d >= 0; --d) {
            if (++index[d] <= bounds[d]) break;
            index[d] = 0;
          }
        }
      };
      forEach([&](const std::vector<int32_t>& index, int n) {
        // A failed ASSERT inside the lambda leaves only this call of the body; the walk goes on
        // with the next element.
        ASSERT_EQ(a.SetElement(index, c.make(n)), 0) << c.type << " dims " << dims;
        size_t offset = 0;
        ASSERT_EQ(a.ElementAddress(index, offset), 0);
        EXPECT_EQ(offset, static_cast<size_t>(n) * c.size);
      });
      // Reading starts only after all elements are written, so a write that spilled into a
      // neighbour shows up here.
      forEach([&](const std::vector<int32_t>& index, int n) {
        TCvdVariant v;
        ASSERT_EQ(a.GetElement(index, v), 0);
        EXPECT_TRUE(SameValue(v, c.make(n))) << "type " << c.type << " dims " << dims << " element " << n;
      });
    }
  }
}

TEST(ArrayVariable, SetElementConvertsOnlyWhatTheLanguageAllows) {
  TCvdArrayVariable ints("i", Header({3}, 8), kVarArray, 0, mtInteger);
  const int32_t i0[] = {0};
  struct Case {
    double in;
    // Halves go to the even neighbour: 2.5 gives 2 but 3.5 gives 4, and -2.5 gives -2.
    int64_t out;
  } rounding[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {1.4999, 1}};
  for (const Case& c : rounding) {
    ASSERT_EQ(ints.SetElement(i0, Real(c.in)), 0);
    TCvdVariant v;
    ints.GetElement(i0, v);
    EXPECT_EQ(v.AsInteger(), c.out) << c.in;
  }
  // A real is an allowed type here, but 1e300 does not fit a 64-bit integer, so the code is the
  // range one, not the type one.
  EXPECT_EQ(ints.SetElement(i0, Real(1e300)), -81);
  EXPECT_EQ(ints.SetElement(i0, Str(u"1")), -44);
  TCvdArrayVariable reals("r", Header({3}, 8), kVarArray, 0, mtFloat);
  ASSERT_EQ(reals.SetElement(i0, Int(3)), 0);
  TCvdVariant v;
  reals.GetElement(i0, v);
  EXPECT_EQ(v.ValueType(), mtFloat);
  EXPECT_EQ(v.AsFloat(), 3.0);
  TCvdArrayVariable objects("o", Header({3}, 4), kVarArray, 0, mtObject);
  EXPECT_EQ(objects.SetElement(i0, MakeClassObject(1)), 0);
  EXPECT_EQ(objects.SetElement(i0, Int(1)), -44);
  TCvdArrayVariable strings("s", Header({3}, 4), kVarArray, 0, mtString);
  // Text that is too long is cut to 255 characters and still reported as success.
  ASSERT_EQ(strings.SetElement(i0, Str(std::u16string(300, u'x'))), 0);
  strings.GetElement(i0, v);
  EXPECT_EQ(v.Text(), std::u16string(255, u'x'));
  EXPECT_EQ(strings.SetElement(i0, Int(1)), -44);
}

TEST(ArrayVariable, BitArrayUsesTheFirstIndexAndIntegersOnly) {
  TCvdArrayVariable bits("b", Header({19}, 0, mtBit), kVarArray, 0, mtBit);
  const int32_t at[] = {13};
  TCvdVariant v;
  // Any nonzero integer is stored as a set bit, so 7 reads back as 1.
  ASSERT_EQ(bits.SetElement(at, Int(7)), 0);
  bits.GetElement(at, v);
  EXPECT_EQ(v.AsInteger(), 1);
  ASSERT_EQ(bits.SetElement(at, Int(0)), 0);
  bits.GetElement(at, v);
  EXPECT_EQ(v.AsInteger(), 0);
  EXPECT_EQ(bits.SetElement(at, Real(1.0)), -44);
  // Twenty bits take three bytes, so bit 20 would still fall inside the buffer; the bound has to
  // refuse it, not the byte size.
  const int32_t beyond[] = {20};
  EXPECT_EQ(bits.SetElement(beyond, Int(1)), -81);
  // 99 is a marker: the call returns 0 yet must leave the offset unwritten.
  size_t offset = 99;
  EXPECT_EQ(bits.ElementAddress(at, offset), 0);
  EXPECT_EQ(offset, 99u) << "Bit arrays have no element address";
}

TEST(ArrayVariable, ElementsBeyondAShortBufferAreRefused) {
  // A header whose byte size is smaller than its bounds claim.
  TCvdArrayHeader h = Header({9}, 8);
  // 40 bytes hold five 8-byte elements, so index 4 is the last that fits although the bound allows
  // 9.
  h.ByteSize = 40;
  TCvdArrayVariable a("a", h, kVarArray, 0, mtInteger);
  EXPECT_EQ(a.SetElement(std::vector<int32_t>{4}, Int(1)), 0);
  EXPECT_EQ(a.SetElement(std::vector<int32_t>{5}, Int(1)), -81);
}

// ---- arrays: whole-array operations --------------------------------------------------------

TEST(ArrayVariable, RedimensionKeepsBytesInPlace) {
  TCvdArrayVariable a("a", Header({9}, 8), kVarArray, 0, mtInteger);
  for (int32_t i = 0; i <= 9; ++i) a.SetElement(std::vector<int32_t>{i}, Int(i + 100));
  ASSERT_EQ(a.Redimension({4}), 0);
  EXPECT_EQ(a.Header().ByteSize, 40);
  EXPECT_EQ(a.SetElement(std::vector<int32_t>{5}, Int(1)), -81);
  // Growing again must give zeros for elements 5 to 9, not the numbers 105 to 109 they held before
  // the cut.
  ASSERT_EQ(a.Redimension({9}), 0);
  for (int32_t i = 0; i <= 9; ++i) {
    TCvdVariant v;
    a.GetElement(std::vector<int32_t>{i}, v);
    EXPECT_EQ(v.AsInteger(), i <= 4 ? i + 100 : 0) << i;
  }
  // Two dimensions: bytes, not indices, stay where they are.
  TCvdArrayVariable m("m", Header({1, 1}, 8), kVarArray, 0, mtInteger);
  m.SetElement(std::vector<int32_t>{1, 0}, Int(5));  // element 2
  ASSERT_EQ(m.Redimension({1, 2}), 0);
  TCvdVariant v;
  // Rows were two wide, so {1, 0} was 1 * 2 + 0 = 2; they are now three wide, so element 2 is
  // reached as {0, 2}.
  m.GetElement(std::vector<int32_t>{0, 2}, v);  // element 2 now
  EXPECT_EQ(v.AsInteger(), 5);
  EXPECT_EQ(m.Redimension({65535, 65535}), -81) << "byte size beyond 32 bits";
  // A refused resize leaves the old bounds in force.
  EXPECT_EQ(m.GetBound(2), 2);
}

TEST(ArrayVariable, ShrinkingAStringArrayDropsTheCutTexts) {
  TCvdArrayVariable a("s", Header({3}, 4), kVarArray, 0, mtString);
  for (int32_t i = 0; i <= 3; ++i) a.SetElement(std::vector<int32_t>{i}, Str(u"t" + std::u16string(1, u'0' + i)));
  // The texts at 2 and 3 must go with their elements, or growing back would bring them up again.
  ASSERT_EQ(a.Redimension({1}), 0);
  ASSERT_EQ(a.Redimension({3}), 0);
  std::vector<std::u16string> texts;
  for (int32_t i = 0; i <= 3; ++i) {
    TCvdVariant v;
    a.GetElement(std::vector<int32_t>{i}, v);
    texts.push_back(v.Text());
  }
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"t0", u"t1", u"", u""}));
}

TEST(ArrayVariable, RecordNumbersGoInAndOut) {
  TCvdArrayVariable ints("i", Header({2}, 8), kVarArray, 0, mtInteger);
  TCvdBookmarkList marks;
  for (int32_t r : {5, 9, 2, 14, 3}) marks.Add(r);
  // Removes the entry at position 1, the 9, leaving 5, 2, 14 and 3 before 77 is added.
  marks.Delete(1);  // a hole: only live entries count
  marks.Add(77);
  ASSERT_EQ(ints.FromBookmarks(marks), 0);
  EXPECT_EQ(ints.GetBound(1), 4) << "grown to the five live entries";
  TCvdBookmarkList back;
  ints.ToBookmarks(back);
  std::vector<int32_t> got(static_cast<size_t>(back.LiveCount()));
  back.CopyLiveTo(got);
  EXPECT_EQ(got, (std::vector<int32_t>{5, 2, 14, 3, 77}));

  TCvdArrayVariable reals("r", Header({3}, 8), kVarArray, 0, mtFloat);
  // Only positive numbers come out as records: 2.5 rounds to 2 and 6.6 to 7, while -4 and 0 are
  // skipped.
  const std::vector<std::pair<int32_t, double>> values = {{0, 2.5}, {1, -4}, {2, 0}, {3, 6.6}};
  for (const auto& [i, x] : values) reals.SetElement(std::vector<int32_t>{i}, Real(x));
  TCvdBookmarkList fromReals;
  reals.ToBookmarks(fromReals);
  got.assign(static_cast<size_t>(fromReals.LiveCount()), 0);
  fromReals.CopyLiveTo(got);
  EXPECT_EQ(got, (std::vector<int32_t>{2, 7}));

  // In a bit array the index is the record number itself, so 32 bits cover records 0 to 31. Number
  // 40 is dropped without an error, and the list comes back in ascending order.
  TCvdArrayVariable bits("b", Header({31}, 0, mtBit), kVarArray, 0, mtBit);
  TCvdBookmarkList some;
  for (int32_t r : {1, 4, 31, 40}) some.Add(r);  // 40 lies beyond the bits
  ASSERT_EQ(bits.FromBookmarks(some), 0);
  TCvdBookmarkList fromBits;
  bits.ToBookmarks(fromBits);
  got.assign(static_cast<size_t>(fromBits.LiveCount()), 0);
  fromBits.CopyLiveTo(got);
  EXPECT_EQ(got, (std::vector<int32_t>{1, 4, 31}));

  TCvdBookmarkList empty;
  // An empty list counts as success and does not shrink the array.
  EXPECT_EQ(ints.FromBookmarks(empty), 0);
  EXPECT_EQ(ints.GetBound(1), 4);
}

TEST(ArrayVariable, SortStringsOrdersWithoutRegardToCaseAndKeepsTheSorterBalanced) {
  TCvdStack stack;
  TCvdSorter sorter(stack);
  TCvdArrayVariable a("s", Header({5}, 4), kVarArray, 0, mtString);
  const std::u16string in[] = {u"birne", u"Apfel", u"", u"Äpfel", u"apfel", u"Zitrone"};
  for (int32_t i = 0; i <= 5; ++i) a.SetElement(std::vector<int32_t>{i}, Str(in[i]));
  // The 4 is the last index to sort, not a count: elements 0 to 4 take part and element 5 stays
  // put.
  ASSERT_EQ(a.SortStrings(sorter, 4), 0);
  std::vector<std::u16string> out;
  for (int32_t i = 0; i <= 5; ++i) {
    TCvdVariant v;
    a.GetElement(std::vector<int32_t>{i}, v);
    out.push_back(v.Text());
  }
  EXPECT_EQ(out[0], u"");
  EXPECT_EQ(out[3], u"Äpfel") << "accented letters sort after their plain forms";
  EXPECT_EQ(out[4], u"birne");
  EXPECT_EQ(out[5], u"Zitrone") << "beyond n: untouched";
  // The two spellings compare as equal, so either order is accepted.
  EXPECT_TRUE((out[1] == u"Apfel" && out[2] == u"apfel") || (out[1] == u"apfel" && out[2] == u"Apfel"));
  // The sort has to hand back the stack and the sorter as it found them, with nothing left on
  // either for the next user.
  EXPECT_TRUE(stack.Empty());
  EXPECT_EQ(sorter.SavedLevels(), 0u);
}

}  // namespace
}  // namespace cvd
