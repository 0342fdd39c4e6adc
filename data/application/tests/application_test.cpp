// The application object as a program builds it: remote places reach a
// cvd-server child through the factory the application registers itself,
// and two applications in one process keep their own data parts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/application/application.h"
#include "data/components/database.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/remote/testing/server_process.h"

namespace cvd {
namespace {

std::string LastError(int16_t session) {
  int16_t code = 0;
  char text[256] = {};
  CvdEng::GetLastError(session, code, text, 255);
  return std::to_string(code) + " " + text;
}

TEST(Application, OpensARemotePlaceThroughItsOwnSessionFactory) {
  testing_support::TTempDirectory serverDir, database;
  remote::testing::TCvdServerProcess server;
  std::string error;
  ASSERT_TRUE(server.Start(serverDir.Native(), "/tmp", "", error)) << error;
  // Only where the server listens is configured; nothing is registered by
  // hand.
  TCvdApplicationSettings settings;
  settings.Remote.SocketPath = server.SocketPath();
  TCvdApplication application(settings);

  const std::string place = database.EngineName() + "@localhost";
  const int16_t s = CvdEng::OpenSession(place.c_str());
  ASSERT_GT(s, 0);
  ASSERT_EQ(CvdEng::CreateDatabase(s, 0, database.EngineName().c_str(), 1, 1, u""), 0) << LastError(s);
  ASSERT_EQ(CvdEng::OpenDatabase(s, database.EngineName().c_str(), u"", u"", 0, 0), 0) << LastError(s);
  ASSERT_EQ(data::testing::CreateTable(s, {"Kunden", 5, {data::testing::Column("Nr", ctLongInt)}, {}}), 0)
      << LastError(s);
  EXPECT_EQ(CvdEng::TableExists(s, "Kunden"), 1);
  EXPECT_EQ(CvdEng::CloseSession(s), 0);

  // The database component reaches a server the same way.
  testing_support::TTempDirectory other;
  data::TCvdDatabase component;
  component.SetDatabaseName("Fern");
  component.SetLocation(other.EngineName() + "@localhost");
  component.SystemCatalog = true;
  component.CreateDatabase();
  component.Open();
  ASSERT_GT(component.SessionHandle, 0);
  EXPECT_EQ(api::RouteSession(component.SessionHandle).Route, api::TRoute::Remote);
}

TEST(Application, TwoApplicationsKeepTheirOwnDatabasesAndHandlers) {
  testing_support::TTempDirectory dirA, dirB;
  auto a = std::make_unique<TCvdApplication>();
  auto b = std::make_unique<TCvdApplication>();
  EXPECT_TRUE(b->IsCurrent());
  struct TAsked {
    std::string Who;
  } asked;
  auto handler = [](void* data, data::TCvdDatabase*, const std::string& table, std::u16string&, bool& retry) {
    static_cast<TAsked*>(data)->Who += table;
    retry = false;
  };
  a->Data().PasswordHandler = handler;
  a->Data().PasswordData = &asked;
  b->Data().PasswordHandler = handler;
  b->Data().PasswordData = &asked;

  auto open = [](const testing_support::TTempDirectory& dir, const std::string& name) {
    auto database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName(name);
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    return database;
  };
  auto inB = open(dirB, "Daten");
  a->MakeCurrent();
  // The same name again: another application's list does not see the first.
  auto inA = open(dirA, "Daten");
  EXPECT_EQ(a->Data().Databases, std::vector<data::TCvdDatabase*>{inA.get()});
  EXPECT_EQ(b->Data().Databases, std::vector<data::TCvdDatabase*>{inB.get()});
  EXPECT_EQ(data::FindDatabase("Daten"), inA.get());
  EXPECT_GT(inA->SessionHandle, 0);
  EXPECT_GT(inB->SessionHandle, 0);
  EXPECT_NE(inA->SessionHandle, inB->SessionHandle);

  // Each engine asks its own application's handler.
  EXPECT_EQ(data::PasswordCallback(static_cast<uint16_t>(inA->SessionHandle), "A", nullptr), 1);
  b->MakeCurrent();
  EXPECT_EQ(data::FindDatabase("Daten"), inB.get());
  EXPECT_EQ(data::PasswordCallback(static_cast<uint16_t>(inB->SessionHandle), "B", nullptr), 1);
  EXPECT_EQ(asked.Who, "AB");
  b->Data().PasswordHandler = nullptr;
  EXPECT_EQ(data::PasswordCallback(static_cast<uint16_t>(inB->SessionHandle), "B", nullptr), 1);
  EXPECT_EQ(asked.Who, "AB");

  // An application that is not the handle API's closes its own sessions
  // before it goes.
  a->MakeCurrent();
  inA.reset();
  b->MakeCurrent();
  a.reset();
  EXPECT_TRUE(b->IsCurrent());
  inB.reset();
}

}  // namespace
}  // namespace cvd
