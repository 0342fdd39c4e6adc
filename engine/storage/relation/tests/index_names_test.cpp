// Index names: their kinds at both level families, system and temporary
// names, logical numbers, index file names and the names that may not
// become file names.
#include <gtest/gtest.h>

#include "engine/foundation/session/services.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

class IndexNamesTest : public ::testing::Test {
 protected:
  IndexNamesTest() : services(2) {}
  // The caller owns the relation. Held as a local of the test body it is destroyed before
  // services, which belongs to the fixture.
  std::unique_ptr<TMemoryRelation> Make(uint16_t level, const char* file) {
    auto r = std::make_unique<TMemoryRelation>(services, level, file);
    r->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
    EXPECT_EQ(r->Open(false), 0);
    return r;
  }
  TCvdServices services;
};

TEST_F(IndexNamesTest, NamesAreClassifiedByLevel) {
  // Below level 4 the extension decides the kind, from level 4 on the prefix does, in either
  // letter case for sys_. The value -9999 means that the name has no system number. A temporary
  // name needs its digits: tmp007 is one, TmpX is an ordinary name. sys_In0 keeps the kind of a
  // reserved name but has no number.
  struct TCase {
    uint16_t level;
    const char* name;
    int kind;
    int32_t systemNo;
  } cases[] = {
      {4, "Name.ind", 0, -9999},   {4, "tmp007", 2, -9999},     {4, "SYS_ID", 3, -2},
      {4, "sys_In3", 3, 3},        {4, "sys_Inr", 3, -1},       {4, "sys_Primary", 4, -3},
      {4, "sys_In0", 4, -9999},    {4, "TmpX", 1, -9999},       {4, "ByName", 1, -9999},
      {3, "ORDERS.$07", 2, -9999}, {3, "ORDERS.in4", 3, 4},     {3, "ORDERS.in0", 0, -9999},
      {3, "ORDERS", 1, -9999},     {3, "ORDERS.IND", 1, -9999}, {3, "ORDERS.$$i", 1, -9999},
      {3, "ORDERS.inr", 3, -1},    {3, "ORDERS.ID", 3, -2},     {3, "ORDERS.txt", 0, -9999},
  };
  auto r3 = Make(3, "ORDERS.dat");
  auto r4 = Make(4, "orders.dat");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryRelation& r = c.level < 4 ? *r3 : *r4;
    EXPECT_EQ(r.ClassifyIndexName(c.name), c.kind);
    EXPECT_EQ(r.SystemIndexNo(c.name), c.systemNo);
  }
}

TEST_F(IndexNamesTest, SystemAndTemporaryNamesRoundTrip) {
  auto r4 = Make(4, "Kunden.dat");
  auto r3 = Make(3, "KUNDEN.dat");
  auto r1 = Make(1, "Kundenkartei.dat");
  std::string name;
  r4->SystemIndexName(-2, name);
  EXPECT_EQ(name, "sys_Id");
  r4->SystemIndexName(4, name);
  EXPECT_EQ(name, "sys_In4");
  // Number 10 has no system name. The output is emptied, so the sys_In4 from the call before does
  // not remain in it.
  r4->SystemIndexName(10, name);
  EXPECT_EQ(name, "");
  r3->SystemIndexName(-1, name);
  EXPECT_EQ(name, "KUNDEN.inr");
  // At level 1 the base name is cut to eight characters: Kundenkartei becomes Kundenka.
  r1->SystemIndexName(2, name);
  EXPECT_EQ(name, "Kundenka.in2");
  // Three digits after tmp at level 4, two after .$ at level 3. TempIndexNumber reads the number
  // back, and gives -1 when the digits are not digits.
  r4->TempIndexName(3, name);
  EXPECT_EQ(name, "tmp003");
  EXPECT_EQ(r4->TempIndexNumber(name), 3);
  r3->TempIndexName(1, name);
  EXPECT_EQ(name, "KUNDEN.$01");
  EXPECT_EQ(r3->TempIndexNumber(name), 1);
  EXPECT_EQ(r4->TempIndexNumber("ByName"), -1);
  EXPECT_EQ(r4->TempIndexNumber("tmpX12"), -1);
  EXPECT_EQ(r3->TempIndexNumber("KUNDEN.$AB"), -1);
}

TEST_F(IndexNamesTest, LogicalNumbersCountAboveTheSystemSlots) {
  auto r = Make(4, "k.dat");
  EXPECT_EQ(r->PhysicalIndexNo(0), -1);
  EXPECT_EQ(r->PhysicalIndexNo(1), 0);
  // Assigns two system slots. Logical numbers count from 1 above them, so 1 means slot 2 and 2
  // means slot 3, where 1 meant slot 0 before.
  r->SetRecordNoIndexSlot(0);
  r->SetIdIndexSlot(1);
  EXPECT_EQ(r->PhysicalIndexNo(-2), 1);
  EXPECT_EQ(r->PhysicalIndexNo(-3), -1);
  EXPECT_EQ(r->PhysicalIndexNo(2), 3);
  // Setting the slot numbers creates no index, so slot 0 still counts as free.
  EXPECT_EQ(r->FirstFreeIndexSlot(), 0);
  EXPECT_EQ(r->FindIndex("ByName"), -6);
}

TEST_F(IndexNamesTest, IndexFileNamesAndNamesThatCannotBeFiles) {
  auto r5 = Make(5, "Kunden.dat");
  r5->directoryText = "C:\\Db\\";
  std::string file;
  r5->GetIndexFileName("ByName", file);
  // At level 5 the file name joins directory, relation name, an exclamation mark and the index
  // name. Level 3 uses the index name itself and adds .ind when it has no extension.
  EXPECT_EQ(file, "C:\\Db\\Kunden!ByName.ind");
  auto r3 = Make(3, "KUNDEN.dat");
  r3->GetIndexFileName("KUNDEN", file);
  EXPECT_EQ(file, "KUNDEN.ind");
  r3->GetIndexFileName("KUNDEN.$01", file);
  EXPECT_EQ(file, "KUNDEN.$01");
  for (const char* bad : {"", "..\\x", "a/b", "x:y", "ab\x01", "x\\y", "..", "a*", "a?b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(r5->CheckIndexFileName(bad), -176);
    EXPECT_EQ(services.ErrorCode(), -176);
  }
  EXPECT_EQ(r5->CheckIndexFileName("ByName"), 0);
  EXPECT_EQ(r5->CheckIndexFileName("a.b"), 0);
  // The index file name, directory included, is kept to 255 characters: a
  // longer name would be cut into the name of another file.
  const size_t longest5 = 255 - std::string("C:\\Db\\Kunden!.ind").size();
  const size_t longest3 = 255 - std::string(".ind").size();
  EXPECT_EQ(r5->MaxIndexNameLength(), longest5);
  EXPECT_EQ(r3->MaxIndexNameLength(), longest3);
  EXPECT_EQ(r5->CheckIndexFileName(std::string(longest5, 'a')), 0);
  EXPECT_EQ(r5->CheckIndexFileName(std::string(longest5 + 1, 'a')), -176);
  EXPECT_EQ(r3->CheckIndexFileName(std::string(longest3, 'a')), 0);
  EXPECT_EQ(r3->CheckIndexFileName(std::string(longest3 + 1, 'a')), -176);
  // The longest accepted name fills the 255 characters exactly, and the intact ending shows that
  // nothing was cut.
  r5->GetIndexFileName(std::string(longest5, 'a'), file);
  EXPECT_EQ(file.size(), 255u);
  EXPECT_TRUE(file.ends_with("a.ind"));
}

}  // namespace
}  // namespace cvd::test
