// Data sources, field links and connections.
#include <gtest/gtest.h>

#include "platform/db/connection.h"
#include "platform/db/testing/mem_dataset.h"

namespace cvd::db {
namespace {

// Builds small in-memory data sets and checks what data sources, links and a connection report
// while those sets open, move, post, close or disappear. Names has to open its set to append the
// rows N1, N2 and so on, but returns it closed, so that a test can attach its links first and then
// watch the opening. Two of the tests collect callbacks in a log and compare the whole sequence,
// so the order of events counts as much as their presence.
std::unique_ptr<TMemDataSet> Names(int rows) {
  auto ds = std::make_unique<TMemDataSet>();
  ds->FieldDefs().Add("Nr", TFieldType::ftInteger);
  ds->FieldDefs().Add("Name", TFieldType::ftString, 20);
  ds->Open();
  for (int i = 1; i <= rows; ++i) ds->AppendRecord({i, "N" + std::to_string(i)});
  ds->Close();
  return ds;
}

TEST(DbFieldDataLink, AControlSeesItsFieldAndHandsBackItsEdits) {
  auto ds = Names(3);
  TDataSource source;
  source.SetDataSet(ds.get());
  std::vector<std::string> log;
  std::string shown;
  std::string typed;
  TFieldDataLink link;
  link.SetFieldName("Name");
  link.OnDataChange = [&](TFieldDataLink& l) { shown = l.Field() ? l.Field()->AsString() : "-"; };
  link.OnEditingChange = [&](TFieldDataLink& l) { log.push_back(l.Editing() ? "editing" : "browsing"); };
  link.OnActiveChange = [&](TFieldDataLink& l) { log.push_back(l.Active() ? "active" : "inactive"); };
  link.OnUpdateData = [&](TFieldDataLink& l) { l.Field()->SetAsString(typed); };
  std::vector<TDataSetState> states;
  source.OnStateChange = [&](TDataSource& s) { states.push_back(s.State()); };
  // The callbacks are in place before this call, yet attaching to a closed data set reports
  // nothing: both expected sequences below begin with the opening.
  link.SetDataSource(&source);
  EXPECT_EQ(link.Field(), nullptr);
  ds->Open();
  EXPECT_EQ(shown, "N1");
  EXPECT_EQ(link.Field(), &ds->FieldByName("Name"));
  ds->Next();
  EXPECT_EQ(shown, "N2");
  // The control edits: the link puts the data set into edit mode, and the
  // typed text reaches the field when the record is posted.
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
  // The text changes only after Edit has succeeded; OnUpdateData copies it into the field while
  // Post runs.
  typed = "Zwei";
  link.Modified();
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Zwei");
  EXPECT_EQ(shown, "Zwei");
  // The two refusals are tested one at a time: first AutoEdit off with a writable link, then
  // ReadOnly with AutoEdit on again.
  source.AutoEdit = false;
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  link.ReadOnly = true;
  source.AutoEdit = true;
  EXPECT_FALSE(link.Edit());
  link.ReadOnly = false;
  // Disabling the source looks like a closing to the link, although the data set itself stays
  // open.
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  source.SetEnabled(true);
  EXPECT_TRUE(link.Active());
  ds->Close();
  EXPECT_EQ(link.Field(), nullptr);
  // In order: Open, Edit, Post, source disabled, source enabled, Close. The two refused Edit calls
  // add no entry.
  EXPECT_EQ(log, (std::vector<std::string>{"active", "editing", "browsing", "inactive", "active", "inactive"}));
  EXPECT_EQ(states, (std::vector<TDataSetState>{TDataSetState::dsBrowse, TDataSetState::dsEdit,
                                                TDataSetState::dsBrowse, TDataSetState::dsInactive,
                                                TDataSetState::dsBrowse, TDataSetState::dsInactive}));
}

// The link is declared outside the block and so outlives both partners. The data set dies first,
// while still open, and must vanish from the source; the source dies at the end of the block and
// must vanish from the link.
TEST(DbFieldDataLink, DestroyingEitherSideCutsTheLink) {
  TFieldDataLink link;
  {
    auto ds = Names(1);
    TDataSource source;
    source.SetDataSet(ds.get());
    link.SetDataSource(&source);
    link.SetFieldName("Nr");
    ds->Open();
    EXPECT_TRUE(link.Active());
    ds.reset();
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
  }
  EXPECT_EQ(link.DataSource(), nullptr);
}

// A connection without a database that logs the two calls its base class makes. The log pointer
// must be set before the first Open, because both overrides use it unchecked.
class TTestConnection : public TCustomConnection {
 public:
  std::vector<std::string>* log = nullptr;
  bool failConnect = false;

 protected:
  void DoConnect() override {
    log->push_back("DoConnect");
    // Throws before connected_ is set, so a failed attempt still reads as disconnected.
    if (failConnect) DatabaseError("keine Verbindung");
    connected_ = true;
  }
  void DoDisconnect() override {
    log->push_back("DoDisconnect");
    connected_ = false;
  }
  bool GetConnected() override { return connected_; }

 private:
  bool connected_ = false;
};

// A grid grown taller at the end of the data set: the ring fetches the
// records before the active one, and the link's window takes them in.
TEST(DbDataLink, AWindowGrownAtTheEndShowsTheRecordsFetchedBeforeIt) {
  auto ds = Names(10);
  TDataSource source;
  source.SetDataSet(ds.get());
  TDataLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  ds->Open();
  ds->Last();
  EXPECT_EQ(link.RecordCount(), 3);
  link.SetBufferCount(6);
  EXPECT_EQ(link.RecordCount(), 6);
  // Rows of the window count from 0, so N10 sits in row 5 and row 0 holds record 10 - 5 = N5.
  EXPECT_EQ(link.ActiveRecord(), 5);
  link.SetActiveRecord(0);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "N5");
  // Goes back to N10 before shrinking, since the shrunk window is expected to keep whichever
  // record is active.
  link.SetActiveRecord(5);
  // Shrunk again, the window keeps the active record.
  link.SetBufferCount(2);
  EXPECT_EQ(link.RecordCount(), 2);
  EXPECT_EQ(link.ActiveRecord(), 1);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "N10");
  EXPECT_TRUE(ds->IsConsistent());
}

TEST(DbConnection, DisconnectingClosesTheDataSetsLastFirst) {
  std::vector<std::string> log;
  TTestConnection conn;
  conn.log = &log;
  // The text pointer is captured by value because the parameter is gone by the time the callback
  // runs; the log is shared by reference.
  auto note = [&](const char* what) { return [&log, what](TCustomConnection&) { log.push_back(what); }; };
  conn.BeforeConnect = note("BeforeConnect");
  conn.AfterConnect = note("AfterConnect");
  conn.BeforeDisconnect = note("BeforeDisconnect");
  conn.AfterDisconnect = note("AfterDisconnect");
  auto first = Names(1), second = Names(1);
  first->AfterClose = [&](TDataSet&) { log.push_back("close first"); };
  second->AfterClose = [&](TDataSet&) { log.push_back("close second"); };
  int other = 0;
  conn.RegisterClient(*first, [&](TCustomConnection&, bool on) { log.push_back(on ? "first on" : "first off"); });
  // A client that is no data set: it is registered, but DataSetCount leaves it out, and the second
  // data set gets index 1 although it registered third.
  conn.RegisterClient(&other);
  conn.RegisterClient(*second);
  EXPECT_EQ(conn.DataSetCount(), 2);
  EXPECT_EQ(&conn.DataSets(1), second.get());

  conn.failConnect = true;
  EXPECT_THROW(conn.Open(), EDatabaseError);
  EXPECT_FALSE(conn.Connected());
  conn.failConnect = false;
  // Drops what the failed attempt logged, so the expected sequence starts with the successful
  // Open.
  log.clear();
  conn.Open();
  first->Open();
  second->Open();
  conn.Close();
  // Clients hear of the disconnect before the data sets close, and the sets close in reverse order
  // of registration while the connection is still up; DoDisconnect comes after them.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "DoConnect", "first on", "AfterConnect",
                                           "BeforeDisconnect", "first off", "close second", "close first",
                                           "DoDisconnect", "AfterDisconnect"}));
  conn.UnRegisterClient(first.get());
  EXPECT_EQ(conn.DataSetCount(), 1);
  EXPECT_THROW(conn.DataSets(1), EDatabaseError);

  // Read from a stored form, the connection connects once loading ends.
  log.clear();
  conn.BeginLoading();
  // While loading, the request is only remembered; EndLoading carries it out.
  conn.SetConnected(true);
  EXPECT_FALSE(conn.Connected());
  conn.EndLoading();
  EXPECT_TRUE(conn.Connected());
  conn.Close();
}

}  // namespace
}  // namespace cvd::db
