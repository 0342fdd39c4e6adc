// The conformance suite of the data-set contract: every data set runs it.
//
// A typed GoogleTest suite over a data-set type T. The tests of a data set
// specialise TConformanceTraits<T> and instantiate the suite:
//
//   template <> struct TConformanceTraits<TMyDataSet> { … };
//   INSTANTIATE_TYPED_TEST_SUITE_P(My, DataSetConformance, ::testing::Types<TMyDataSet>);
//
// The traits provide (all data sets come back closed):
//   static std::unique_ptr<T> Make(int rows);
//       fields Nr (ftInteger, required), Name (ftString, 20, required) and
//       Notiz (ftMemo), rows Nr = 1..rows, Name = "R<Nr>", in the order of Nr,
//       new records placed where they are inserted or at the end;
//   static std::unique_ptr<T> MakeDetail(const std::vector<std::pair<int, std::string>>& rows);
//       fields Nr (ftInteger), MasterNr (ftInteger), Text (ftString, 20);
//   static void LinkDetail(T& detail, TDataSource& master, const std::string& masterFields,
//                          const std::string& detailFields);
//   static bool LogHooks(T& dataSet, std::vector<std::string>* log);
//       the names of the Internal… hooks into Log as they run; false when
//       the data set cannot tell (the expected orders then leave them out);
//   static bool FailHook(T& dataSet, const std::string& hook);
//       the next run of Hook raises EDatabaseError; false when not possible.
// and may provide
//   static bool Supports(const std::string& feature);
//       false for a feature the data set does not have yet ("Locate" with
//       Lookup and the Find calls, "Blobs", "MasterDetail"), or for
//       "StableBookmarks" when a deleted record's bookmark may come to name
//       another record; the checks of that feature are then skipped.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/data_link.h"
#include "platform/db/dataset.h"

namespace cvd::db {

// Drives a data set through its public calls and checks the order of its events, its state after a
// call, the ring of buffered records and the values its fields read. Build makes the data set
// through the traits, attaches a source and a link, and lets hooks, event handlers and link write
// to one shared log, so their relative order can be compared. Take hands that log over and empties
// it, so a test calls it before a step whose events it wants on their own. Ring and CheckRing read
// the buffered records through the link. Build leaves the data set closed, and the tests open it
// themselves.
template <class T>
struct TConformanceTraits;

// Traits without a Supports member count as having the feature, so a data set has to opt out by
// name. The requires expression decides this at compile time, and the call is not compiled where
// the member does not exist.
template <class T>
bool ConformanceSupports(const std::string& feature) {
  if constexpr (requires { TConformanceTraits<T>::Supports(feature); })
    return TConformanceTraits<T>::Supports(feature);
  else
    return true;
}

// Logs every data event it gets, and what the link calls of its own.
class TConformanceLink : public TDataLink {
 public:
  // The log is borrowed and has to outlive the link. Null is allowed and gives a link that records
  // its scrolls but no events.
  explicit TConformanceLink(std::vector<std::string>* log) : log_(log) {}
  std::vector<int> scrolls;

 protected:
  // The event is logged before the base class handles it, so anything the handling sets off comes
  // later in the log. The base call has to stay, or the link would no longer follow the data set.
  void DataEvent(TDataEvent event, std::intptr_t info) override {
    if (log_ != nullptr) log_->push_back(DataEventName(event));
    TDataLink::DataEvent(event, info);
  }
  void DataSetScrolled(int distance) override { scrolls.push_back(distance); }

 private:
  std::vector<std::string>* log_;
};

template <class T>
class DataSetConformance : public ::testing::Test {
 protected:
  using Traits = TConformanceTraits<T>;

  // A data set of Rows rows with every event logged, a data source and a
  // logging link of Buffers buffers.
  void Build(int rows, int buffers = 1) {
    // On a repeated Build the data set is replaced first, then the source, then the link. Entries
    // the old data set writes while it goes away stay in the log until the next Take.
    ds = Traits::Make(rows);
    hooksLogged = Traits::LogHooks(*ds, &log);
    Watch(*ds);
    source = std::make_unique<TDataSource>();
    source->SetDataSet(ds.get());
    link = std::make_unique<TConformanceLink>(&log);
    // The buffer count is set before the link joins the source, so the data set meets a link that
    // already asks for its final number of buffers.
    link->SetBufferCount(buffers);
    link->SetDataSource(source.get());
  }

  // Each handler keeps the fixture pointer and the pointer to the name, which is why the names are
  // string literals. A test that assigns one of these events replaces the logging handler, and
  // setting the event to nullptr afterwards does not bring the logging back.
  void Watch(TDataSet& d) {
    auto note = [this](const char* name) { return [this, name](TDataSet&) { log.push_back(name); }; };
    d.BeforeOpen = note("BeforeOpen");
    d.AfterOpen = note("AfterOpen");
    d.BeforeClose = note("BeforeClose");
    d.AfterClose = note("AfterClose");
    d.BeforeInsert = note("BeforeInsert");
    d.AfterInsert = note("AfterInsert");
    d.BeforeEdit = note("BeforeEdit");
    d.AfterEdit = note("AfterEdit");
    d.BeforePost = note("BeforePost");
    d.AfterPost = note("AfterPost");
    d.BeforeCancel = note("BeforeCancel");
    d.AfterCancel = note("AfterCancel");
    d.BeforeDelete = note("BeforeDelete");
    d.AfterDelete = note("AfterDelete");
    d.BeforeScroll = note("BeforeScroll");
    d.AfterScroll = note("AfterScroll");
    d.OnNewRecord = note("OnNewRecord");
  }

  // The log since the last call, without hook names when the data set
  // cannot report them.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    // The swap leaves the member empty, so the next Take starts with the step after this one.
    out.swap(log);
    return out;
  }
  // Removes the hook names from an expected order when the data set cannot report them. rfind with
  // start 0 can match only at the front, so it is a prefix test: BeforeClose, InternalClose,
  // deUpdateState, AfterClose becomes the same list without InternalClose.
  std::vector<std::string> Expect(std::vector<std::string> steps) const {
    if (!hooksLogged) std::erase_if(steps, [](const std::string& s) { return s.rfind("Internal", 0) == 0; });
    return steps;
  }

  int Nr() { return ds->FieldByName("Nr").AsInteger(); }

  // The Nr of every record in the ring, in ring order.
  std::vector<int> Ring() {
    std::vector<int> out;
    int saved = link->ActiveRecord();
    for (int i = 0; i < ds->RecordCountInRing(); ++i) {
      // A link counts from its own first record, so ring index i is i - FirstRecord() for the
      // link. With FirstRecord 2, ring index 0 is asked for as -2, a place above the link's
      // window.
      link->SetActiveRecord(i - link->FirstRecord());
      out.push_back(Nr());
    }
    // Puts the link back on the record it stood on; otherwise reading the ring would change what
    // the following checks see.
    link->SetActiveRecord(saved);
    return out;
  }

  // The ring holds consecutive records around the expected active one.
  void CheckRing(int rows, int buffers, int activeNr, const char* step) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(ds->IsConsistent());
    EXPECT_EQ(Nr(), activeNr);
    std::vector<int> ring = Ring();
    // The ring is full or holds the whole data set, whichever is smaller: 12 rows with 10 buffers
    // give 10 records. The size is asserted because the index taken from ActiveRecord below
    // depends on it.
    ASSERT_EQ(static_cast<int>(ring.size()), std::min(rows, buffers));
    for (size_t i = 1; i < ring.size(); ++i) EXPECT_EQ(ring[i], ring[i - 1] + 1);
    // The active number is checked a second time through the data set's own ring index, so a field
    // that reads the right record cannot hide a wrong index.
    EXPECT_EQ(ring[static_cast<size_t>(ds->ActiveRecord())], activeNr);
    EXPECT_GE(link->ActiveRecord(), 0);
    EXPECT_LT(link->ActiveRecord(), buffers);
  }

  // The log outlives the data set, which may still report while it closes.
  std::vector<std::string> log;
  bool hooksLogged = false;
  // The order of these members matters: they are destroyed backwards, the link first, then the
  // source it hangs on, then the data set.
  std::unique_ptr<T> ds;
  std::unique_ptr<TDataSource> source;
  std::unique_ptr<TConformanceLink> link;
};

TYPED_TEST_SUITE_P(DataSetConformance);

// Complete sequences are compared, so an added, missing or swapped step fails the test, not just a
// wrong end state.
TYPED_TEST_P(DataSetConformance, OpenEditPostAndCloseRunInTheirOrder) {
  this->Build(5);
  this->ds->Open();
  EXPECT_EQ(this->Take(),
            this->Expect({"BeforeOpen", "InternalOpen", "deUpdateState", "AfterOpen", "AfterScroll"}));
  EXPECT_EQ(this->ds->State(), TDataSetState::dsBrowse);
  this->ds->Edit();
  // BeforeEdit and InternalEdit come ahead of deUpdateState, so when either of them refuses, no
  // link has yet been told of an edit.
  EXPECT_EQ(this->Take(), this->Expect({"deCheckBrowseMode", "BeforeEdit", "InternalEdit", "deUpdateState",
                                        "deRecordChange", "AfterEdit"}));
  this->ds->FieldByName("Name").SetAsString("Neu");
  EXPECT_EQ(this->Take(), this->Expect({"deFieldChange"}));
  EXPECT_TRUE(this->ds->Modified());
  this->ds->Post();
  // deUpdateRecord comes before BeforePost, so a value that a link writes on that event is already
  // in the record when the handler looks at it.
  EXPECT_EQ(this->Take(), this->Expect({"deUpdateRecord", "deCheckBrowseMode", "BeforePost", "InternalPost",
                                        "deUpdateState", "deDataSetChange", "AfterPost"}));
  EXPECT_EQ(this->ds->FieldByName("Name").AsString(), "Neu");
  this->ds->Close();
  EXPECT_EQ(this->Take(), this->Expect({"BeforeClose", "InternalClose", "deUpdateState", "AfterClose"}));
  EXPECT_FALSE(this->ds->Active());
  EXPECT_TRUE(this->ds->IsConsistent());
}

TYPED_TEST_P(DataSetConformance, InsertAppendCancelAndDeleteRunInTheirOrder) {
  this->Build(5);
  this->ds->Open();
  this->ds->MoveBy(2);
  this->Take();
  // Insert and Append are held to the same sequence; they differ in where the new record goes,
  // which the Nr after each Cancel shows.
  const std::vector<std::string> insert = {"deCheckBrowseMode", "BeforeInsert", "BeforeScroll",
                                           "InternalInitRecord", "InternalInsert", "deUpdateState",
                                           "OnNewRecord", "deDataSetChange", "AfterInsert", "AfterScroll"};
  this->ds->Insert();
  EXPECT_EQ(this->Take(), this->Expect(insert));
  EXPECT_EQ(this->ds->State(), TDataSetState::dsInsert);
  this->ds->Cancel();
  EXPECT_EQ(this->Take(), this->Expect({"deCheckBrowseMode", "BeforeCancel", "BeforeScroll", "InternalCancel",
                                        "deUpdateState", "deDataSetChange", "AfterCancel", "AfterScroll"}));
  // MoveBy(2) had gone from Nr 1 to Nr 3, and cancelling the insert has to return there.
  EXPECT_EQ(this->Nr(), 3);
  this->ds->Append();
  EXPECT_EQ(this->Take(), this->Expect(insert));
  this->ds->Cancel();
  this->Take();
  // Cancelling an Append lands on the last record and not on Nr 3, where Append was called.
  EXPECT_EQ(this->Nr(), 5);
  this->ds->Delete();
  EXPECT_EQ(this->Take(), this->Expect({"deCheckBrowseMode", "BeforeDelete", "BeforeScroll", "InternalDelete",
                                        "deDataSetChange", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(this->ds->RecordCount(), 4);
  // Nr 5 was the last of five records, so its delete leaves four and shows Nr 4.
  EXPECT_EQ(this->Nr(), 4);
}

TYPED_TEST_P(DataSetConformance, EveryMovePostsAModifiedRecordAndCancelsAnUnmodifiedOne) {
  this->Build(5);
  this->ds->Open();
  this->ds->Edit();
  this->ds->FieldByName("Name").SetAsString("Geaendert");
  this->Take();
  this->ds->Next();
  std::vector<std::string> steps = this->Take();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "AfterPost"), steps.end());
  EXPECT_EQ(this->ds->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(this->Nr(), 2);
  // This edit changes nothing, so the First that follows has to cancel it. The log must then hold
  // AfterCancel and no AfterPost.
  this->ds->Edit();
  this->ds->First();
  steps = this->Take();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "AfterCancel"), steps.end());
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "AfterPost"), steps.end());
  // First is back on Nr 1, whose new name was stored by the Next above.
  EXPECT_EQ(this->ds->FieldByName("Name").AsString(), "Geaendert");
  // Locate and GotoBookmark are moves too.
  TBookmark third;
  this->ds->MoveBy(2);
  third = this->ds->GetBookmark();
  this->ds->Edit();
  this->ds->FieldByName("Name").SetAsString("Drei");
  this->ds->First();
  this->ds->Edit();
  this->ds->FieldByName("Name").SetAsString("Eins");
  // Nr 1 still holds the unsaved name Eins here, and the jump has to post it before it leaves. The
  // First below reads it back.
  this->ds->GotoBookmark(third);
  EXPECT_EQ(this->ds->FieldByName("Name").AsString(), "Drei");
  this->ds->First();
  EXPECT_EQ(this->ds->FieldByName("Name").AsString(), "Eins");
}

TYPED_TEST_P(DataSetConformance, TheRingFollowsMoveByAndResyncWithOneThreeAndTenBuffers) {
  const int rows = 12;
  // One buffer leaves the active record without neighbours, three make the ring scroll after a few
  // steps, and ten are still fewer than the 12 rows, so the ring has to move in each round.
  for (int buffers : {1, 3, 10}) {
    SCOPED_TRACE(buffers);
    this->Build(rows, buffers);
    this->ds->Open();
    EXPECT_EQ(this->ds->BufferCount(), buffers);
    this->CheckRing(rows, buffers, 1, "open");
    EXPECT_TRUE(this->ds->Bof());
    EXPECT_EQ(this->ds->MoveBy(5), 5);
    this->CheckRing(rows, buffers, 6, "+5");
    EXPECT_EQ(this->ds->MoveBy(-2), -2);
    this->CheckRing(rows, buffers, 4, "-2");
    // Only eight records follow Nr 4, so MoveBy answers the 8 it went and not the 20 it was asked
    // for. In the same way -20 from Nr 7 answers -6 further down.
    EXPECT_EQ(this->ds->MoveBy(20), 8);
    this->CheckRing(rows, buffers, 12, "+20");
    EXPECT_TRUE(this->ds->Eof());
    // A move that cannot go anywhere answers 0 and stays on Nr 12; the step back after it has to
    // clear Eof.
    EXPECT_EQ(this->ds->MoveBy(1), 0);
    EXPECT_EQ(this->ds->MoveBy(-5), -5);
    EXPECT_FALSE(this->ds->Eof());
    this->CheckRing(rows, buffers, 7, "-5");
    EXPECT_EQ(this->ds->MoveBy(-20), -6);
    EXPECT_TRUE(this->ds->Bof());
    this->CheckRing(rows, buffers, 1, "-20");
    this->ds->Last();
    this->CheckRing(rows, buffers, 12, "last");
    EXPECT_EQ(this->ds->ActiveRecord(), buffers - 1);
    this->ds->MoveBy(-6);
    // Resync rebuilds the ring around the record the cursor stands on.
    this->ds->UpdateCursorPos();
    this->ds->Resync(rmCenter);
    this->CheckRing(rows, buffers, 6, "centre");
    // The middle is rounded down: 1, 3 and 10 buffers give index 0, 1 and 4. With ten buffers Nr 6
    // at index 4 means a ring from Nr 2 to Nr 11, which fits into the 12 rows without shifting.
    EXPECT_EQ(this->ds->ActiveRecord(), (buffers - 1) / 2);
    // UpdateCursorPos goes before each Resync so that the cursor stands on the active record when
    // the ring is rebuilt; Nr 6 has to stay active.
    this->ds->UpdateCursorPos();
    this->ds->Resync(rmExact);
    this->CheckRing(rows, buffers, 6, "exact");
    this->ds->First();
    this->CheckRing(rows, buffers, 1, "first");
    this->ds->Close();
  }
}

// The ring is as large as the largest link asks for, here three, while the second link shows a
// window of two records inside it. The window has to slide so that the active record stays visible
// in both links.
TYPED_TEST_P(DataSetConformance, TwoLinksKeepTheirWindowsWhileThreeBuffersScrollPastBothEnds) {
  this->Build(8, 3);
  TConformanceLink second(nullptr);
  second.SetBufferCount(2);
  second.SetDataSource(this->source.get());
  this->ds->Open();
  EXPECT_EQ(this->ds->BufferCount(), 3);
  auto inWindow = [&](TDataLink& l) { return l.ActiveRecord() >= 0 && l.ActiveRecord() < l.BufferCount(); };
  // From Nr 1 these steps lead to 6, 8, 3, 1, 6, 1 and 1, so moves are cut short at the end and at
  // the start, and the last one does not move at all.
  for (int step : {5, 5, -5, -5, 5, -5, -5}) {
    this->ds->MoveBy(step);
    EXPECT_TRUE(inWindow(*this->link)) << step;
    EXPECT_TRUE(inWindow(second)) << step;
    EXPECT_TRUE(this->ds->IsConsistent());
  }
  // Scrolls the links are told of add up to where their windows stand.
  this->ds->MoveBy(7);
  EXPECT_EQ(this->Nr(), 8);
  // On Nr 8 the ring holds 6, 7, 8, so the first link has it at index 2. The second link shows 7
  // and 8 and has it at index 1.
  EXPECT_EQ(this->link->ActiveRecord(), 2);
  EXPECT_EQ(second.ActiveRecord(), 1);
  EXPECT_FALSE(this->link->scrolls.empty());
  // An insert at the end, then Cancel: the ring is back as it was.
  std::vector<int> before = this->Ring();
  this->ds->Append();
  EXPECT_TRUE(this->ds->FieldByName("Nr").IsNull());
  // The appended record takes the last place of the ring, so the index stays 2 although the record
  // there is new and its Nr is null.
  EXPECT_EQ(this->ds->ActiveRecord(), 2);
  EXPECT_TRUE(inWindow(second));
  this->ds->Cancel();
  EXPECT_EQ(this->Ring(), before);
  EXPECT_EQ(this->Nr(), 8);
  EXPECT_TRUE(inWindow(second));
  // A link that grows the ring sees more records at once.
  second.SetBufferCount(5);
  EXPECT_EQ(this->ds->BufferCount(), 5);
  // The ring refills without a move: with Nr 8 active at the end, two more records have to come in
  // from the front.
  EXPECT_EQ(this->ds->RecordCountInRing(), 5);
  EXPECT_EQ(this->Nr(), 8);
  second.SetBufferCount(1);
  // The first link still asks for three buffers, so the ring shrinks to three and not to the one
  // the second link now wants.
  EXPECT_EQ(this->ds->BufferCount(), 3);
  EXPECT_EQ(this->Nr(), 8);
  EXPECT_TRUE(this->ds->IsConsistent());
}

TYPED_TEST_P(DataSetConformance, InsertsGoInTheMiddleAndAtTheEnd) {
  this->Build(6, 3);
  this->ds->Open();
  this->ds->MoveBy(3);  // on Nr 4
  std::vector<int> before = this->Ring();
  int active = this->ds->ActiveRecord();
  this->ds->Insert();
  // The new record takes over the active ring index, so a link keeps its highlighted row where it
  // was.
  EXPECT_EQ(this->ds->ActiveRecord(), active);
  EXPECT_TRUE(this->ds->FieldByName("Nr").IsNull());
  // A record that is not posted yet has no place in the data set and therefore the number 0.
  EXPECT_EQ(this->ds->RecNo(), 0);
  this->ds->FieldByName("Nr").SetAsInteger(100);
  this->ds->FieldByName("Name").SetAsString("Mitte");
  this->ds->Post();
  EXPECT_EQ(this->ds->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(this->Nr(), 100);
  EXPECT_EQ(this->ds->RecordCount(), 7);
  // Looks for the record the insert was made on, to show that the new one was added and did not
  // replace it.
  if (ConformanceSupports<TypeParam>("Locate")) {
    EXPECT_TRUE(this->ds->Locate("Nr", TVariant(4), 0));
  }
  this->ds->Last();
  this->ds->Next();
  // With Eof set, Insert has to work at the end as well, where there is no further record to go in
  // front of.
  EXPECT_TRUE(this->ds->Eof());
  this->ds->Insert();
  this->ds->FieldByName("Nr").SetAsInteger(200);
  this->ds->FieldByName("Name").SetAsString("Ende");
  this->ds->Post();
  EXPECT_EQ(this->Nr(), 200);
  this->ds->Append();
  this->ds->FieldByName("Nr").SetAsInteger(300);
  this->ds->FieldByName("Name").SetAsString("Angehaengt");
  this->ds->Post();
  EXPECT_EQ(this->Nr(), 300);
  // Six records plus Nr 100, 200 and 300.
  EXPECT_EQ(this->ds->RecordCount(), 9);
  this->ds->Last();
  EXPECT_EQ(this->Nr(), 300);
  EXPECT_TRUE(this->ds->IsConsistent());
  // Into an empty data set.
  this->Build(0, 3);
  this->ds->Open();
  EXPECT_TRUE(this->ds->IsEmpty());
  // With no record to stand on, Insert has to create the first one, and the post has to make it
  // the active record.
  this->ds->Insert();
  this->ds->FieldByName("Nr").SetAsInteger(1);
  this->ds->FieldByName("Name").SetAsString("Erster");
  this->ds->Post();
  EXPECT_EQ(this->ds->RecordCount(), 1);
  EXPECT_EQ(this->Nr(), 1);
  (void)before;
}

TYPED_TEST_P(DataSetConformance, DeletingTheLastRowShowsTheOneBefore) {
  this->Build(4, 3);
  this->ds->Open();
  this->ds->Last();
  this->ds->Delete();
  EXPECT_EQ(this->Nr(), 3);
  EXPECT_EQ(this->ds->RecordCount(), 3);
  EXPECT_TRUE(this->ds->IsConsistent());
  while (!this->ds->IsEmpty()) this->ds->Delete();
  // An empty data set stands at both of its ends at once.
  EXPECT_TRUE(this->ds->Bof());
  EXPECT_TRUE(this->ds->Eof());
  EXPECT_EQ(this->ds->RecordCount(), 0);
  // Without an active record a field still answers, as null and as 0, whereas Delete has to raise.
  EXPECT_TRUE(this->ds->FieldByName("Nr").IsNull());
  EXPECT_EQ(this->ds->FieldByName("Nr").AsInteger(), 0);
  EXPECT_THROW(this->ds->Delete(), EDatabaseError);
  EXPECT_TRUE(this->ds->IsConsistent());
}

TYPED_TEST_P(DataSetConformance, AFailedPostIsRetriedOrAborted) {
  this->Build(3);
  this->ds->Open();
  this->ds->Insert();
  this->ds->FieldByName("Nr").SetAsInteger(10);
  // Name is required.
  EXPECT_THROW(this->ds->Post(), EDatabaseError);
  // The failed post must keep the insert and the Nr already entered, because the retry below adds
  // nothing but the name.
  EXPECT_EQ(this->ds->State(), TDataSetState::dsInsert);
  int calls = 0;
  // The handler repairs the record and asks for another try. A count of one shows that the second
  // try went through without raising the error again. The counter is a local variable, so the
  // handler is replaced and finally set to null before the test ends.
  this->ds->OnPostError = [&](TDataSet& d, EDatabaseError&, TDataAction& action) {
    ++calls;
    d.FieldByName("Name").SetAsString("Nachgetragen");
    action = TDataAction::daRetry;
  };
  this->ds->Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(this->ds->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(this->ds->FieldByName("Name").AsString(), "Nachgetragen");
  EXPECT_EQ(this->ds->RecordCount(), 4);

  this->ds->OnPostError = [](TDataSet&, EDatabaseError&, TDataAction& action) { action = TDataAction::daAbort; };
  this->ds->Edit();
  this->ds->FieldByName("Name").Clear();
  // daAbort turns the database error into EAbort, while the edit stays open for the Cancel that
  // follows.
  EXPECT_THROW(this->ds->Post(), EAbort);
  EXPECT_EQ(this->ds->State(), TDataSetState::dsEdit);
  this->ds->Cancel();
  EXPECT_EQ(this->ds->FieldByName("Name").AsString(), "Nachgetragen");
  this->ds->OnPostError = nullptr;

  // A vetoing BeforePost leaves the edit as it is.
  this->ds->Edit();
  this->ds->FieldByName("Name").SetAsString("Nie");
  this->ds->BeforePost = [](TDataSet&) { Abort(); };
  // BeforePost runs ahead of InternalPost, so the veto comes before anything is stored and the
  // typed name is still in the edit.
  EXPECT_THROW(this->ds->Post(), EAbort);
  EXPECT_EQ(this->ds->State(), TDataSetState::dsEdit);
  EXPECT_EQ(this->ds->FieldByName("Name").AsString(), "Nie");
  this->ds->BeforePost = nullptr;
  this->ds->Cancel();
  EXPECT_EQ(this->ds->FieldByName("Name").AsString(), "Nachgetragen");
}

TYPED_TEST_P(DataSetConformance, AFailingHookLeavesTheStateAsBeforeTheCall) {
  this->Build(5, 3);
  using Traits = TConformanceTraits<TypeParam>;
  // This first call also finds out whether the data set can fail on demand. FailHook arms one
  // failure only, which is why the second Open below succeeds.
  if (!Traits::FailHook(*this->ds, "InternalOpen")) GTEST_SKIP() << "the data set cannot fail its hooks on demand";
  EXPECT_THROW(this->ds->Open(), EDatabaseError);
  EXPECT_FALSE(this->ds->Active());
  EXPECT_TRUE(this->ds->IsConsistent());
  this->ds->Open();
  this->ds->MoveBy(2);
  std::vector<int> ring = this->Ring();
  // The calls are plain function pointers; lambdas without a capture convert to them and get the
  // data set as their argument.
  struct TCase {
    const char* hook;
    void (*call)(TDataSet&);
    TDataSetState before;
  };
  const TCase cases[] = {
      {"InternalEdit", [](TDataSet& d) { d.Edit(); }, TDataSetState::dsBrowse},
      {"InternalInitRecord", [](TDataSet& d) { d.Insert(); }, TDataSetState::dsBrowse},
      {"InternalInsert", [](TDataSet& d) { d.Insert(); }, TDataSetState::dsBrowse},
      {"InternalInsert", [](TDataSet& d) { d.Append(); }, TDataSetState::dsBrowse},
      {"InternalDelete", [](TDataSet& d) { d.Delete(); }, TDataSetState::dsBrowse},
      {"InternalRefresh", [](TDataSet& d) { d.Refresh(); }, TDataSetState::dsBrowse},
      {"InternalClose", [](TDataSet& d) { d.Close(); }, TDataSetState::dsBrowse},
  };
  // The cases share one data set. Each one starts from what the failed call before it left behind,
  // so Nr 3, the ring and the five records have to be intact again after each. InternalInsert is
  // listed twice because both Insert and Append run it.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.hook);
    ASSERT_TRUE(Traits::FailHook(*this->ds, c.hook));
    EXPECT_THROW(c.call(*this->ds), EDatabaseError);
    EXPECT_EQ(this->ds->State(), c.before);
    EXPECT_EQ(this->Nr(), 3);
    EXPECT_EQ(this->Ring(), ring);
    EXPECT_EQ(this->ds->RecordCount(), 5);
    EXPECT_TRUE(this->ds->IsConsistent());
  }
  // Posting and cancelling keep the edit when their hook fails.
  this->ds->Edit();
  this->ds->FieldByName("Name").SetAsString("Halb");
  ASSERT_TRUE(Traits::FailHook(*this->ds, "InternalPost"));
  EXPECT_THROW(this->ds->Post(), EDatabaseError);
  EXPECT_EQ(this->ds->State(), TDataSetState::dsEdit);
  // The edit has now outlived a failed post, and it has to outlive a failed cancel too. The third
  // call finds no armed failure, and it brings back the stored name R3.
  ASSERT_TRUE(Traits::FailHook(*this->ds, "InternalCancel"));
  EXPECT_THROW(this->ds->Cancel(), EDatabaseError);
  EXPECT_EQ(this->ds->State(), TDataSetState::dsEdit);
  this->ds->Cancel();
  EXPECT_EQ(this->ds->FieldByName("Name").AsString(), "R3");
  // A failing OnNewRecord leaves no new record behind.
  this->ds->OnNewRecord = [](TDataSet&) { DatabaseError("kein neuer Datensatz"); };
  // OnNewRecord runs after InternalInsert and after the change of state, so Insert has to take
  // both back when the handler raises.
  EXPECT_THROW(this->ds->Insert(), EDatabaseError);
  EXPECT_EQ(this->ds->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(this->Nr(), 3);
  EXPECT_EQ(this->Ring(), ring);
  EXPECT_EQ(this->ds->RecordCount(), 5);
}

TYPED_TEST_P(DataSetConformance, CallsTheStateDoesNotAllowAreRefused) {
  this->Build(3);
  // Build leaves the data set closed, so the first three calls have no record or count to work on.
  EXPECT_THROW(this->ds->Next(), EDatabaseError);
  EXPECT_THROW(this->ds->Edit(), EDatabaseError);
  EXPECT_THROW(this->ds->RecordCount(), EDatabaseError);
  this->ds->Open();
  // Open but in dsBrowse, the data set has nothing to post, and a field write is refused for lack
  // of an edit.
  EXPECT_THROW(this->ds->Post(), EDatabaseError);
  EXPECT_THROW(this->ds->FieldByName("Name").SetAsString("x"), EDatabaseError);
  EXPECT_THROW(this->ds->FieldByName("Fehlt"), EDatabaseError);
  EXPECT_THROW(this->ds->UpdateRecord(), EDatabaseError);
  // The refusal is expected from the creation of the stream, not from a later write. This check
  // does not ask for the Blobs feature, so a data set without blob streams has to raise
  // EDatabaseError here as well.
  EXPECT_THROW(this->ds->CreateBlobStream(this->ds->FieldByName("Notiz"), TBlobStreamMode::bmWrite),
               EDatabaseError);
  this->ds->Edit();
  this->ds->Cancel();
  this->ds->Cancel();  // nothing to cancel in browse mode
  EXPECT_EQ(this->ds->State(), TDataSetState::dsBrowse);
}

TYPED_TEST_P(DataSetConformance, BookmarksOutliveTheDeleteOfAnotherRecord) {
  this->Build(6, 3);
  this->ds->Open();
  this->ds->MoveBy(2);
  // From Nr 1 the moves go to 3, 5 and 6, and each bookmark is named after the Nr it was taken on.
  TBookmark b3 = this->ds->GetBookmark();
  this->ds->MoveBy(2);
  TBookmark b5 = this->ds->GetBookmark();
  this->ds->Next();
  TBookmark b6 = this->ds->GetBookmark();
  EXPECT_EQ(this->ds->CompareBookmarks(b5, b6), -1);
  EXPECT_EQ(this->ds->CompareBookmarks(b6, b5), 1);
  EXPECT_EQ(this->ds->CompareBookmarks(TBookmark(), TBookmark()), 0);
  // An empty bookmark sorts behind a real one, and two empty ones are equal.
  EXPECT_EQ(this->ds->CompareBookmarks(TBookmark(), b5), 1);
  EXPECT_EQ(this->ds->CompareBookmarks(b5, TBookmark()), -1);
  this->ds->GotoBookmark(b3);
  EXPECT_EQ(this->Nr(), 3);
  this->ds->Delete();
  // A data set may reuse the place of a deleted record for another one, and then b3 stays valid;
  // such a data set declines StableBookmarks. The bookmark of Nr 5 has to keep naming Nr 5 in
  // either case.
  if (ConformanceSupports<TypeParam>("StableBookmarks")) {
    EXPECT_FALSE(this->ds->BookmarkValid(b3));
    EXPECT_THROW(this->ds->GotoBookmark(b3), EDatabaseError);
  }
  EXPECT_TRUE(this->ds->BookmarkValid(b5));
  EXPECT_EQ(this->ds->State(), TDataSetState::dsBrowse);
  this->ds->GotoBookmark(b5);
  EXPECT_EQ(this->Nr(), 5);
  EXPECT_TRUE(this->ds->IsConsistent());
  this->ds->Insert();
  // A record being inserted has no bookmark before it is posted.
  EXPECT_TRUE(this->ds->GetBookmark().empty());
  this->ds->Cancel();
}

TYPED_TEST_P(DataSetConformance, CalculatedFieldsAreComputedInTheirOwnState) {
  // Goes without Build, since no source, link or log takes part. The data set comes closed, and
  // the field is added before Open so that the record buffers have room for it.
  this->ds = TConformanceTraits<TypeParam>::Make(4);
  // The template keyword is needed because the type of ds depends on the test's type parameter.
  TIntegerField& twice = this->ds->template AddField<TIntegerField>("Doppelt", TFieldKind::fkCalculated);
  std::vector<TDataSetState> seen;
  // Notes the state of each run and writes the calculated field, which the test shows to be
  // refused in dsBrowse and dsEdit. A null Nr writes nothing, so the field stays null on a fresh
  // insert.
  this->ds->OnCalcFields = [&](TDataSet& d) {
    seen.push_back(d.State());
    TField& nr = d.FieldByName("Nr");
    if (!nr.IsNull()) d.FieldByName("Doppelt").SetAsInteger(nr.AsInteger() * 2);
  };
  this->ds->Open();
  EXPECT_EQ(this->ds->FieldCount(), 4);
  EXPECT_EQ(twice.AsInteger(), 2);
  this->ds->Next();
  EXPECT_EQ(twice.AsInteger(), 4);
  EXPECT_THROW(twice.SetAsInteger(7), EDatabaseError);
  this->ds->Edit();
  EXPECT_THROW(twice.SetAsInteger(7), EDatabaseError);
  this->ds->FieldByName("Nr").SetAsInteger(21);
  // The write to Nr recalculates at once: 21 gives 42. Cancel has to bring back the value for the
  // stored Nr 2, which is 4.
  EXPECT_EQ(twice.AsInteger(), 42);
  this->ds->Cancel();
  EXPECT_EQ(twice.AsInteger(), 4);
  this->ds->Insert();
  EXPECT_TRUE(twice.IsNull());
  this->ds->FieldByName("Nr").SetAsInteger(5);
  EXPECT_EQ(twice.AsInteger(), 10);
  this->ds->Cancel();
  this->ds->AutoCalcFields = false;
  this->ds->Edit();
  this->ds->FieldByName("Nr").SetAsInteger(30);
  // With AutoCalcFields off the write of 30 leaves the old 4 standing, and the post brings the
  // field up to date with 60.
  EXPECT_EQ(twice.AsInteger(), 4);
  this->ds->Post();
  EXPECT_EQ(twice.AsInteger(), 60);
  // Without this the loop over the states would pass when the handler had not run at all.
  ASSERT_FALSE(seen.empty());
  for (TDataSetState s : seen) EXPECT_EQ(s, TDataSetState::dsCalcFields);
  this->ds->Close();
  // The calculated field is persistent: it survives closing.
  EXPECT_EQ(this->ds->FindField("Doppelt"), &twice);
}

TYPED_TEST_P(DataSetConformance, DisableControlsCountsAndTellsTheLinksOnceAtTheEnd) {
  this->Build(5);
  this->ds->Open();
  this->Take();
  this->ds->DisableControls();
  this->ds->DisableControls();
  this->ds->Next();
  this->ds->Edit();
  this->ds->FieldByName("Name").SetAsString("Still");
  this->ds->Post();
  this->ds->EnableControls();
  // Two calls to DisableControls need two to EnableControls; after the first the links are still
  // cut off.
  EXPECT_TRUE(this->ds->ControlsDisabled());
  std::vector<std::string> quiet = this->Take();
  // The link events start with a lower-case de, and the event handlers with a capital, so this
  // counts link events alone. The handlers may go on running while controls are disabled.
  EXPECT_EQ(std::count_if(quiet.begin(), quiet.end(), [](const std::string& s) { return s.rfind("de", 0) == 0; }), 0);
  this->ds->EnableControls();
  EXPECT_FALSE(this->ds->ControlsDisabled());
  // A move, an edit and a post shrink to one event. No deUpdateState comes with it, because the
  // state is dsBrowse again as it was at the start.
  EXPECT_EQ(this->Take(), (std::vector<std::string>{"deDataSetChange"}));
  // A state changed while disabled is told first.
  this->ds->DisableControls();
  this->ds->Edit();
  // Drops what Edit itself logged, so that the comparison below sees just the events sent by
  // EnableControls.
  this->Take();
  this->ds->EnableControls();
  EXPECT_EQ(this->Take(), (std::vector<std::string>{"deUpdateState", "deDataSetChange"}));
  EXPECT_TRUE(this->link->Editing());
  this->ds->Cancel();
  this->ds->EnableControls();  // unbalanced: ignored
  EXPECT_FALSE(this->ds->ControlsDisabled());
}

TYPED_TEST_P(DataSetConformance, ADetailFollowsItsMaster) {
  using Traits = TConformanceTraits<TypeParam>;
  if (!ConformanceSupports<TypeParam>("MasterDetail")) GTEST_SKIP() << "no master/detail link yet";
  this->Build(3, 1);
  // The number in each pair is the MasterNr: master 1 has a, c and e, master 2 has b and d, and
  // master 3 has no records.
  std::unique_ptr<TypeParam> detail = Traits::MakeDetail({{1, "a"}, {2, "b"}, {1, "c"}, {2, "d"}, {1, "e"}});
  Traits::LinkDetail(*detail, *this->source, "Nr", "MasterNr");
  this->ds->Open();
  detail->Open();
  // Walks the detail from first to last and joins the texts, so it also moves the detail's active
  // record. The result shows both which records the link lets through and their order.
  auto texts = [&] {
    std::string out;
    for (detail->First(); !detail->Eof(); detail->Next()) out += detail->FieldByName("Text").AsString();
    return out;
  };
  EXPECT_EQ(texts(), "ace");
  EXPECT_EQ(detail->RecordCount(), 3);
  this->ds->Next();
  EXPECT_EQ(texts(), "bd");
  this->ds->Next();
  EXPECT_TRUE(detail->IsEmpty());
  // A new detail record belongs to the master's record.
  detail->Insert();
  // The link fills in the master's key, 3, without the test writing it.
  EXPECT_EQ(detail->FieldByName("MasterNr").AsInteger(), 3);
  detail->FieldByName("Nr").SetAsInteger(6);
  detail->FieldByName("Text").SetAsString("f");
  // Moving the master posts the detail first.
  this->ds->First();
  // The move from master 3 to master 1 has to post the pending record before the detail switches
  // to its new range; Last then finds f under master 3.
  EXPECT_EQ(detail->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(texts(), "ace");
  this->ds->Last();
  EXPECT_EQ(texts(), "f");
  // A closed master shows every detail record.
  this->ds->Close();
  // The five records from the start and the one inserted above.
  EXPECT_EQ(detail->RecordCount(), 6);
  detail->Close();
}

TYPED_TEST_P(DataSetConformance, LocateLookupFindAndFilterSeeTheSameRecords) {
  if (!ConformanceSupports<TypeParam>("Locate")) GTEST_SKIP() << "no Locate, Lookup or Find yet";
  this->Build(8, 3);
  this->ds->Open();
  EXPECT_TRUE(this->ds->Locate("Name", TVariant("r5"), loCaseInsensitive));
  EXPECT_EQ(this->Nr(), 5);
  // Without loCaseInsensitive r5 does not match R5, and a failed search has to stay on the record
  // it started from.
  EXPECT_FALSE(this->ds->Locate("Name", TVariant("r5"), 0));
  EXPECT_EQ(this->Nr(), 5);
  EXPECT_TRUE(this->ds->Locate("Name", TVariant("R"), loPartialKey));
  // The partial key R matches all eight names. The result is Nr 1 although the search began on Nr
  // 5, so Locate looks from the first record on.
  EXPECT_EQ(this->Nr(), 1);
  // Several key fields are separated by semicolons, and their values come as an array in the same
  // order.
  EXPECT_TRUE(this->ds->Locate("Nr;Name", TVariant(TVariant::TArray{7, "R7"}), 0));
  EXPECT_EQ(this->Nr(), 7);
  EXPECT_EQ(this->ds->Lookup("Nr", TVariant(3), "Name").AsString(), "R3");
  EXPECT_TRUE(this->ds->Lookup("Nr", TVariant(99), "Name").IsNull());
  // Lookup answers a value without moving, whether it finds a record or not.
  EXPECT_EQ(this->Nr(), 7);
  auto even = [](TDataSet& d, bool& accept) { accept = d.FieldByName("Nr").AsInteger() % 2 == 0; };
  this->ds->SetOnFilterRecord(even);
  // Filtered is still off here: the Find calls use the filter handler all the same, while ordinary
  // moves see the eight records.
  EXPECT_TRUE(this->ds->FindFirst());
  EXPECT_TRUE(this->ds->Found());
  EXPECT_EQ(this->Nr(), 2);
  EXPECT_TRUE(this->ds->FindNext());
  EXPECT_EQ(this->Nr(), 4);
  EXPECT_TRUE(this->ds->FindLast());
  EXPECT_EQ(this->Nr(), 8);
  // Nr 8 is the last even number, so there is nothing more to find. FindPrior then reaches 6,
  // which shows that the failed call stayed on 8.
  EXPECT_FALSE(this->ds->FindNext());
  EXPECT_FALSE(this->ds->Found());
  EXPECT_TRUE(this->ds->FindPrior());
  EXPECT_EQ(this->Nr(), 6);
  this->ds->SetFiltered(true);
  EXPECT_EQ(this->ds->RecordCount(), 4);
  std::vector<int> seen;
  for (this->ds->First(); !this->ds->Eof(); this->ds->Next()) seen.push_back(this->Nr());
  EXPECT_EQ(seen, (std::vector<int>{2, 4, 6, 8}));
  // Nr 3 exists but the filter hides it, so Locate must not find it.
  EXPECT_FALSE(this->ds->Locate("Nr", TVariant(3), 0));
  this->ds->SetFiltered(false);
  EXPECT_EQ(this->ds->RecordCount(), 8);
}

TYPED_TEST_P(DataSetConformance, BlobFieldsWriteThroughTheirStream) {
  if (!ConformanceSupports<TypeParam>("Blobs")) GTEST_SKIP() << "no blob streams yet";
  this->Build(2);
  this->ds->Open();
  // The cast relies on the traits to make Notiz an ftMemo field, whose class derives from
  // TBlobField.
  auto& memo = static_cast<TBlobField&>(this->ds->FieldByName("Notiz"));
  EXPECT_TRUE(memo.IsNull());
  this->ds->Edit();
  // The line break and the byte E4, which is above the ASCII range, show that the text comes back
  // byte for byte.
  memo.SetAsString("Zeile 1\r\nZeile \xE4");
  EXPECT_TRUE(memo.Modified);
  EXPECT_TRUE(this->ds->Modified());
  this->ds->Post();
  this->ds->Next();
  // The same field object now reads the second record, so its content has to come from the active
  // record and not from the field.
  EXPECT_TRUE(memo.IsNull());
  this->ds->Prior();
  EXPECT_EQ(memo.AsString(), "Zeile 1\r\nZeile \xE4");
  EXPECT_EQ(memo.Value().AsString(), "Zeile 1\r\nZeile \xE4");
  this->ds->Edit();
  {
    // The inner block destroys the stream before Post, so whatever the stream does at its end is
    // done before the record is stored. bmReadWrite keeps the old content, and the seek to the end
    // puts the new character behind it.
    std::unique_ptr<TStream> s = this->ds->CreateBlobStream(memo, TBlobStreamMode::bmReadWrite);
    s->Seek(0, TSeekOrigin::End);
    s->WriteBuffer("!", 1);
  }
  this->ds->Post();
  EXPECT_EQ(memo.AsString(), "Zeile 1\r\nZeile \xE4!");
  std::unique_ptr<TStream> reader = this->ds->CreateBlobStream(memo, TBlobStreamMode::bmRead);
  // Holds for a stream whose Write raises by itself and for one whose Write takes no bytes, since
  // WriteBuffer raises on a short count.
  EXPECT_THROW(reader->WriteBuffer("x", 1), EDatabaseError);
  this->ds->Edit();
  memo.Clear();
  this->ds->Post();
  EXPECT_TRUE(memo.IsNull());
}

// A new TYPED_TEST_P has to be added to this list too, because GoogleTest instantiates the tests
// registered here.
REGISTER_TYPED_TEST_SUITE_P(DataSetConformance, OpenEditPostAndCloseRunInTheirOrder,
                            InsertAppendCancelAndDeleteRunInTheirOrder,
                            EveryMovePostsAModifiedRecordAndCancelsAnUnmodifiedOne,
                            TheRingFollowsMoveByAndResyncWithOneThreeAndTenBuffers,
                            TwoLinksKeepTheirWindowsWhileThreeBuffersScrollPastBothEnds,
                            InsertsGoInTheMiddleAndAtTheEnd, DeletingTheLastRowShowsTheOneBefore,
                            AFailedPostIsRetriedOrAborted, AFailingHookLeavesTheStateAsBeforeTheCall,
                            CallsTheStateDoesNotAllowAreRefused, BookmarksOutliveTheDeleteOfAnotherRecord,
                            CalculatedFieldsAreComputedInTheirOwnState,
                            DisableControlsCountsAndTellsTheLinksOnceAtTheEnd, ADetailFollowsItsMaster,
                            LocateLookupFindAndFilterSeeTheSameRecords, BlobFieldsWriteThroughTheirStream);

}  // namespace cvd::db
