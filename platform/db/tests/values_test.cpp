// Variants, date forms, Format, the errors, streams and the owner tree.
#include <gtest/gtest.h>

#include "platform/db/component.h"
#include "platform/db/db_errors.h"
#include "platform/db/stream.h"
#include "platform/db/variant.h"

namespace cvd::db {
namespace {

// Pins down the value layer with literal results: variant conversions and equality, time stamps,
// message formatting, the memory stream and component ownership. Most checks pair an accepted
// value with a neighbour that must throw, so they mark the exact border of what is allowed. The
// stream and component tests are sequences in which each step depends on the position, names or
// owners left by the one before.
TEST(DbVariant, ConversionsFollowThePlatform) {
  EXPECT_EQ(TVariant("42").AsInteger(), 42);
  EXPECT_EQ(TVariant(" 2.5 ").AsFloat(), 2.5);
  EXPECT_EQ(TVariant(true).AsInteger(), -1);
  EXPECT_EQ(TVariant(std::int64_t{1} << 40).AsString(), "1099511627776");
  EXPECT_TRUE(TVariant("TRUE").AsBoolean());
  EXPECT_EQ(TVariant(2.5).AsInteger(), 2);  // half to even
  EXPECT_EQ(TVariant(3.5).AsInteger(), 4);
  EXPECT_EQ(TVariant(std::string("\xE4")).AsWideString(), u"\u00E4");
  EXPECT_EQ(TVariant(std::u16string(u"\u20AC")).AsString(), "\x80");
  EXPECT_THROW(TVariant("4x").AsInteger(), EConvertError);
  EXPECT_THROW(TVariant(std::int64_t{1} << 40).AsInteger(), EConvertError);
  EXPECT_THROW(TVariant::Null().AsString(), EConvertError);
  EXPECT_THROW(TVariant().AsFloat(), EConvertError);
  EXPECT_TRUE(TVariant(std::int32_t{3}) == TVariant(3.0));
  EXPECT_TRUE(TVariant("a") == TVariant(std::u16string(u"a")));
  EXPECT_FALSE(TVariant::Null() == TVariant());
  EXPECT_TRUE(TVariant::Null() == TVariant::Null());
}

TEST(DbVariant, TimeStampsCountFromYearOne) {
  EXPECT_EQ(EncodeDate(1899, 12, 30).Value, 0);
  TTimeStamp ts = DateTimeToTimeStamp(EncodeDate(1, 1, 1));
  EXPECT_EQ(ts.Date, 1);
  // Day 0, 1899-12-30, is day 693594 when 0001-01-01 counts as day 1.
  EXPECT_EQ(DateTimeToTimeStamp(TDateTime{0}).Date, 693594);
  // A negative date-time keeps its time of day counting forward.
  ts = DateTimeToTimeStamp(TDateTime{-1.25});
  // The whole part -1 gives 693594 - 1, and the fraction .25 gives 06:00 on that day, not 18:00 on
  // the day before.
  EXPECT_EQ(ts.Date, 693593);
  EXPECT_EQ(ts.Time, 6 * 3600 * 1000);
  EXPECT_EQ(TimeStampToDateTime(ts).Value, -1.25);
  TDateTime noon{EncodeDate(2024, 2, 29).Value + 0.5};
  // Passes through all four time-stamp functions, there and back, and must return the same double.
  EXPECT_EQ(TimeStampToDateTime(MSecsToTimeStamp(TimeStampToMSecs(DateTimeToTimeStamp(noon)))).Value, noon.Value);
  EXPECT_EQ(DateTimeToText(noon), "2024-02-29 12:00:00");
  EXPECT_EQ(TVariant("2024-02-29 12:00:00").AsDateTime().Value, noon.Value);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(TimeStampToDateTime(TTimeStamp{0, 0}), EConvertError);
  // -700000 + 693594 = -6406, which lies before day 1.
  EXPECT_THROW(DateTimeToTimeStamp(TDateTime{-700000}), EConvertError);
}

TEST(DbErrors, FormatAndTheComponentPrefix) {
  EXPECT_EQ(Format("%s hat %d Zeilen, %5d|%-3s|%%", {"T", 3, 42, "a"}), "T hat 3 Zeilen,    42|a  |%");
  // One argument for two placeholders is an error, as is an unknown placeholder letter.
  EXPECT_THROW(Format("%d %d", {1}), EConvertError);
  EXPECT_THROW(Format("%q", {1}), EConvertError);
  TComponent named;
  named.SetName("Kunden");
  try {
    DatabaseErrorFmt("Datensatz %d nicht gefunden", {7}, &named);
    // Reached only if nothing was thrown; the try block is there because the message text is
    // checked too.
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Kunden: Datensatz 7 nicht gefunden");
  }
  EXPECT_THROW(Abort(), EAbort);
}

TEST(DbStream, MemoryStreamSeeksBeyondFourGigabytesAndGrowsOnWrite) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::End), 4);
  char two[2];
  s.ReadBuffer(two, 2);
  EXPECT_EQ(std::string(two, 2), "ef");
  // The position is at the end: ReadBuffer insists on the full count and throws, while Read
  // further down just returns 0.
  EXPECT_THROW(s.ReadBuffer(two, 1), EDatabaseError);
  // Seeking past the end is allowed and moves only the position; the data does not grow until
  // something is written.
  EXPECT_EQ(s.Seek(std::int64_t{5} << 32, TSeekOrigin::Beginning), std::int64_t{5} << 32);
  EXPECT_EQ(s.Read(two, 2), 0);
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::Beginning), EDatabaseError);
  // Two bytes past the end of the six: the write fills bytes 6 and 7 with zeros and makes the size
  // 9. The expected string needs an explicit length because of those zeros.
  s.SetPosition(8);
  s.WriteBuffer("x", 1);
  EXPECT_EQ(s.ReadAll(), std::string("abcdef\0\0x", 9));
  s.SetSize(3);
  EXPECT_EQ(s.Position(), 3);
  TMemoryStream copy;
  // A count of 0 copies the whole source from its start, although s stands at its end.
  copy.CopyFrom(s, 0);
  EXPECT_EQ(copy.ReadAll(), "abc");
}

// Records what it is told about other components.
class TWatcher : public TComponent {
 public:
  using TComponent::TComponent;
  std::vector<std::string> log;
  TComponent* watched = nullptr;

 protected:
  void Notification(TComponent& c, TOperation op) override {
    log.push_back((op == TOperation::opInsert ? "+" : "-") + c.Name());
    // Clears the pointer before the component is gone, so it cannot dangle.
    if (op == TOperation::opRemove && &c == watched) watched = nullptr;
  }
  void Loaded() override { log.push_back("loaded"); }
};

TEST(DbComponent, OwnerDestroysLastFirstAndFreeNotificationsClearPointers) {
  std::vector<std::string> order;
  struct TTracked : TComponent {
    TTracked(TComponent* o, std::vector<std::string>& out) : TComponent(o), out_(out) {}
    // The name is still readable here, since the base class is destroyed after this body.
    ~TTracked() override { out_.push_back(Name()); }
    std::vector<std::string>& out_;
  };
  TWatcher outsider;
  {
    TWatcher owner;
    auto& a = owner.Own(std::make_unique<TTracked>(&owner, order));
    a.SetName("A");
    auto& b = owner.Own(std::make_unique<TTracked>(&owner, order));
    b.SetName("B");
    // Names are compared without regard to case, so "a" collides with "A" and b keeps its old
    // name.
    EXPECT_THROW(b.SetName("a"), EDatabaseError);
    EXPECT_EQ(owner.FindComponent("b"), &b);
    // Own accepts only a component that was constructed with this same owner.
    EXPECT_THROW(owner.Own(std::make_unique<TTracked>(nullptr, order)), EDatabaseError);
    // The refused component logged its own destruction; that entry must not count below.
    order.clear();
    outsider.watched = &a;
    // The outsider owns neither component, so it hears of A's end only through this request and
    // hears nothing of B.
    a.FreeNotification(outsider);
    // Release hands B over to back, which is declared after owner and therefore destroyed before
    // it: B goes first, then A with its owner.
    std::unique_ptr<TComponent> back = owner.Release(b);
    EXPECT_EQ(back->Owner(), nullptr);
    EXPECT_EQ(owner.ComponentCount(), 1);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(outsider.watched, nullptr);
  EXPECT_EQ(outsider.log, (std::vector<std::string>{"-A"}));

  TWatcher loading;
  loading.BeginLoading();
  EXPECT_TRUE(loading.Loading());
  loading.EndLoading();
  EXPECT_FALSE(loading.Loading());
  EXPECT_EQ(loading.log, (std::vector<std::string>{"loaded"}));
}

}  // namespace
}  // namespace cvd::db
