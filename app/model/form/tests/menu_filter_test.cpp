// The three filter streams byte for byte, their counts and the nesting
// limit, and the accelerator flags.
#include <gtest/gtest.h>

#include "app/model/form/lmx_mask.h"

namespace cvd::forms {
namespace {

using TBytes = std::vector<uint8_t>;

// A string as the streams store it: a 16-bit length, low byte first, then the characters without a
// terminator. "Neu" gives 03 00 4E 65 75.
TBytes Str(const std::string& s) {
  TBytes b = {static_cast<uint8_t>(s.size()), static_cast<uint8_t>(s.size() >> 8)};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

template <typename TFilter>
TBytes Save(const TFilter& f) {
  TLmxWriteStream out;
  f.SaveToStream(out);
  return out.Bytes();
}

TEST(MenuFilterStream, NoFilterEmptyAndSubMenuBytes) {
  // The count field doubles as the flag: FF FF, or -1, stands for no filter, while 00 00 is an
  // active filter with an empty list.
  TMenuFilter none;
  EXPECT_EQ(Save(none), (TBytes{0xFF, 0xFF}));

  TMenuFilter empty;
  empty.NoFilter = false;
  EXPECT_EQ(Save(empty), (TBytes{0x00, 0x00}));
  const TBytes emptyBytes = Save(empty);
  TLmxReadStream in(emptyBytes);
  TMenuFilter back;
  back.LoadFromStream(in);
  EXPECT_FALSE(back.NoFilter);
  EXPECT_TRUE(back.Items.empty());

  // A sub-menu of two commands and a separator.
  TMenuFilter menu;
  menu.NoFilter = false;
  auto sub = std::make_unique<TSubFilterItem>();
  sub->Name = "Datei";
  EXPECT_FALSE(sub->SubMenu->NoFilter);
  for (const auto& [id, name] : std::vector<std::pair<uint16_t, std::string>>{
           {301, "Neu"}, {302, ""}, {0, "-"}}) {
    auto item = std::make_unique<TFilterItem>(id);
    item->Name = name;
    sub->SubMenu->Items.push_back(std::move(item));
  }
  menu.Items.push_back(std::move(sub));
  auto user = std::make_unique<TAdditionalFilterItem>();
  user->Name = "Mein";
  user->ActionText = "Tu()";
  menu.Items.push_back(std::move(user));
  // After the count of 2, FF FF marks a sub-menu, whose name, own count and entries follow in
  // place. FE FF marks a user entry with name and action; the other numbers are command ids, 301
  // being 2D 01.
  const TBytes expected = Cat({{0x02, 0x00, 0xFF, 0xFF}, Str("Datei"), {0x03, 0x00},
                               {0x2D, 0x01}, Str("Neu"), {0x2E, 0x01}, Str(""), {0x00, 0x00}, Str("-"),
                               {0xFE, 0xFF}, Str("Mein"), Str("Tu()")});
  EXPECT_EQ(Save(menu), expected);
  TLmxReadStream in2(expected);
  TMenuFilter read;
  read.LoadFromStream(in2);
  EXPECT_EQ(Save(read), expected);
  ASSERT_EQ(read.Items.size(), 2u);
  auto* readSub = dynamic_cast<TSubFilterItem*>(read.Items[0].get());
  ASSERT_NE(readSub, nullptr);
  EXPECT_EQ(readSub->SubMenu->Items[1]->Kind, 302);
  EXPECT_NE(dynamic_cast<TAdditionalFilterItem*>(read.Items[1].get()), nullptr);
}

TEST(MenuFilterStream, NegativeCountsAreEmptyListsWithTheFlagCleared) {
  // Read as signed numbers these are -32768 and -2; -1 is kept apart as the no-filter mark. Just
  // the two count bytes are consumed.
  for (const uint16_t count : {0x8000, 0xFFFE}) {
    const TBytes bytes = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    TLmxReadStream m(bytes), t(bytes), a(bytes);
    TMenuFilter menu;
    TToolbarFilter tools;
    TAccelFilter accels;
    menu.LoadFromStream(m);
    tools.LoadFromStream(t);
    accels.LoadFromStream(a);
    EXPECT_FALSE(menu.NoFilter);
    EXPECT_FALSE(tools.NoFilter);
    EXPECT_FALSE(accels.NoFilter);
    EXPECT_TRUE(menu.Items.empty() && tools.Items.empty() && accels.Items.empty());
    EXPECT_EQ(m.Left(), 0u);
  }
}

TEST(MenuFilterStream, SubMenusDeeperThan32AreRefused) {
  const auto nested = [](int depth) {
    TBytes b;
    // A level adds a list of one sub-menu named s, and the closing FF FF is the no-filter list of
    // the innermost menu. 32 levels load and save unchanged; 33 throw.
    for (int i = 0; i < depth; ++i) b = Cat({b, {0x01, 0x00, 0xFF, 0xFF}, Str("s")});
    return Cat({b, {0xFF, 0xFF}});
  };
  const TBytes deepest = nested(32);
  TLmxReadStream ok(deepest);
  TMenuFilter menu;
  menu.LoadFromStream(ok);
  EXPECT_EQ(ok.Left(), 0u);
  EXPECT_EQ(Save(menu), nested(32));
  const TBytes deep = nested(33);
  TLmxReadStream tooDeep(deep);
  EXPECT_THROW(menu.LoadFromStream(tooDeep), EFormError);
}

TEST(ToolbarFilterStream, BitmapsByTheirSizeAndEntriesWithout) {
  // A picture of one 24-bit pixel: 14 bytes of file header, 12 of info header and 4 of padded
  // pixel data, together the 30 in its size field.
  TBytes bmp = {'B', 'M', 30, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 24, 0,
                0x11, 0x22, 0x33, 0x00};
  TToolbarFilter tools;
  tools.NoFilter = false;
  tools.Items.push_back({501, bmp, ""});
  tools.Items.push_back({0, {}, ""});
  tools.Items.push_back({0xFFFE, {}, "Makro()"});
  // The word after the command number is 99 where a bitmap follows and 0 where none does. The
  // stream adds no length for the bitmap, so the reader depends on the size field inside it.
  const TBytes expected = Cat({{0x03, 0x00, 0xF5, 0x01, 99, 0}, bmp, Str(""), {0x00, 0x00, 0x00, 0x00},
                               Str(""), {0xFE, 0xFF, 0x00, 0x00}, Str("Makro()")});
  EXPECT_EQ(Save(tools), expected);
  TLmxReadStream in(expected);
  TToolbarFilter back;
  back.LoadFromStream(in);
  ASSERT_EQ(back.Items.size(), 3u);
  EXPECT_EQ(back.Items[0].Bitmap, bmp);
  EXPECT_TRUE(back.Items[1].Bitmap.empty());
  EXPECT_EQ(back.Items[2].ActionText, "Makro()");

  // A size beyond the bytes, or below the file header, is refused.
  for (const uint8_t size : {200, 10}) {
    TBytes bad = expected;
    // Offset 8 is the low byte of that size field, after 2 bytes of count, 4 of number and mark
    // and the letters BM. 200 runs past the end of the stream, and 10 is less than the 14-byte
    // file header.
    bad[8] = size;
    TLmxReadStream badIn(bad);
    TToolbarFilter refused;
    EXPECT_THROW(refused.LoadFromStream(badIn), std::runtime_error) << int{size};
  }
}

TEST(AccelFilterStream, EntriesAndShiftStates) {
  TAccelFilter accels;
  accels.NoFilter = false;
  accels.Items.push_back({0xFFFE, 0x70, 12, "Hilfe()"});
  const TBytes expected = Cat({{0x01, 0x00, 0xFE, 0xFF, 0x70, 0x00, 12}, Str("Hilfe()")});
  EXPECT_EQ(Save(accels), expected);
  TLmxReadStream in(expected);
  TAccelFilter back;
  back.LoadFromStream(in);
  EXPECT_EQ(Save(back), expected);

  // The bits 4, 8 and 16 map to the three states in order, so 12 sets the first two; bit 1 has no
  // state and is dropped.
  EXPECT_EQ(AccelFlagsToShiftState(12), (TShiftState{true, true, false}));
  EXPECT_EQ(AccelFlagsToShiftState(16), (TShiftState{false, false, true}));
  EXPECT_EQ(AccelFlagsToShiftState(1), TShiftState{});
  EXPECT_EQ(ShiftStateToAccelFlags({false, true, true}), 24);
  EXPECT_EQ(ShiftStateToAccelFlags({true, false, false}), 4);
}

TEST(FilterStream, ThreeNoFiltersEndTheFormStream) {
  TLmxMask mask;
  // A new form has no filter of any kind, so its stream ends with three FF FF marks.
  TLmxWriteStream out;
  mask.SaveToStream(out);
  const TBytes& b = out.Bytes();
  ASSERT_GE(b.size(), 6u);
  EXPECT_EQ(TBytes(b.end() - 6, b.end()), (TBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(FilterStream, WritersRefuseMoreThan32767Entries) {
  TAccelFilter accels;
  accels.NoFilter = false;
  // The count is a signed 16-bit number, so 32768 would read back as negative. 32767 is 0x7FFF,
  // written low byte first.
  accels.Items.resize(32768);
  TLmxWriteStream out;
  EXPECT_THROW(accels.SaveToStream(out), EFormError);
  accels.Items.resize(32767);
  TLmxWriteStream ok;
  accels.SaveToStream(ok);
  EXPECT_EQ(ok.Bytes()[0], 0xFF);
  EXPECT_EQ(ok.Bytes()[1], 0x7F);
}

}  // namespace
}  // namespace cvd::forms
