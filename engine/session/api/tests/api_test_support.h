// Test-only: the engine every API test runs on (set up once per test
// process, as a program calls Initialize), the session factories the
// session and table suites run over, and record builders.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/api/api_remote.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/remote/remote_session.h"
#include "engine/session/remote/testing/server_process.h"
#include "engine/session/remote/testing/tls_files.h"
#include "engine/session/testing/session_engine.h"
#include "engine/storage/record/definition_records.h"

namespace cvd::apitest {

// The engine of the test process: the real layers with the runtime
// language. Tests may list a remote-session factory on it for a while.
inline testing::TSessionTestEngine& ApiEngine() {
  static TCvdRuntimeLanguageFactory language;
  static testing::TSessionTestEngine engine(language);
  return engine;
}

// How a suite opens its session on a database place: the local factory
// gives the place as it is; a remote one adds its server.
struct TApiSessionFactory {
  std::string Name;
  std::function<std::string(const std::string& place)> Location;
};

inline void PrintTo(const TApiSessionFactory& factory, std::ostream* os) { *os << factory.Name; }

// The remote factory: one cvd-server child for the test process (started
// on first use, its root /tmp where the tests' databases lie), whose
// sessions the engine of the tests makes for "<place>@localhost".
inline std::string RemotePlace(const std::string& place) {
  // Listed anew each time: tests list factories of their own for a while.
  ApiEngine().Parts().Add(remote::testing::SharedServerFactory());
  return place + "@localhost";
}

// The same over TCP: a server on a free port of 127.0.0.1 with TLS, its
// certificate and CA made for the run, and sessions for
// "<place>@127.0.0.1" that trust that CA.
inline std::string RemoteTlsPlace(const std::string& place) {
  struct TServer {
    testing_support::TTempDirectory Dir;
    remote::testing::TCvdServerProcess Process;
    TCvdRemoteSessionFactory Factory;
    TServer() {
      std::string error;
      remote::testing::TTestTlsFiles files;
      if (!remote::testing::MakeTestTlsFiles(Dir.Native(), "api", files, error) ||
          !Process.Start(Dir.Native(), "/tmp", remote::testing::TlsConfigLines(files), error))
        ADD_FAILURE() << error;
      remote::TRemoteSettings settings;
      settings.ReplyTimeoutMs = 20000;
      settings.Port = Process.TcpPort();
      settings.Trust.CaFile = files.CaFile;
      Factory = remote::MakeRemoteSessionFactory(settings);
    }
  };
  static TServer server;
  ApiEngine().Parts().Add(server.Factory);
  return place + "@127.0.0.1";
}

// Local always; with CVD_API_REMOTE=unix or tcp the remote one as well.
inline std::vector<TApiSessionFactory> ApiSessionFactories() {
  std::vector<TApiSessionFactory> factories = {
      {"Local", [](const std::string& place) { return place; }}};
  const char* mode = std::getenv("CVD_API_REMOTE");
  if (mode != nullptr && std::string(mode) == "unix") factories.push_back({"Unix", RemotePlace});
  if (mode != nullptr && std::string(mode) == "tcp") factories.push_back({"Tcp", RemoteTlsPlace});
  return factories;
}

inline std::string FactoryName(const ::testing::TestParamInfo<TApiSessionFactory>& info) {
  return info.param.Name;
}

// A session of the factory on a new directory database with catalog.
class TApiSessionTest : public ::testing::TestWithParam<TApiSessionFactory> {
 protected:
  void SetUp() override {
    place_ = dir_.EngineName();
    session_ = CvdEng::OpenSession(GetParam().Location(place_).c_str());
    ASSERT_GT(session_, 0);
    ASSERT_EQ(CvdEng::CreateDatabase(session_, 0, place_.c_str(), 1, 1, u""), 0) << LastError();
    ASSERT_EQ(CvdEng::OpenDatabase(session_, place_.c_str(), u"", u"", 0, 0), 0) << LastError();
  }
  void TearDown() override {
    if (session_ > 0) CvdEng::CloseSession(session_);
  }

  std::string LastError() const {
    int16_t code = 0;
    char text[256] = {};
    CvdEng::GetLastError(session_, code, text, 255);
    return std::to_string(code) + " " + text;
  }

  testing_support::TTempDirectory dir_;
  std::string place_;
  int16_t session_ = 0;
};

// ---- records -----------------------------------------------------------------------
struct TApiTableRecords {
  std::array<uint8_t, kTableInfoRecordSize> Info{};
  std::vector<uint8_t> Fields, Keys, Checks, Rules;
};

inline TCvdFieldSpec ApiField(std::string name, uint16_t type, int32_t length = 0) {
  TCvdFieldSpec f;
  f.Name = std::move(name);
  f.Type = type;
  f.Length = length;
  return f;
}

inline void AppendField(TApiTableRecords& r, const TCvdFieldSpec& f) {
  std::array<uint8_t, kFieldSpecSize> b{};
  EncodeFieldSpec(f, b);
  r.Fields.insert(r.Fields.end(), b.begin(), b.end());
}
inline void AppendKey(TApiTableRecords& r, const TCvdKeySpec& k) {
  std::array<uint8_t, kKeySpecSize> b{};
  EncodeKeySpec(k, b);
  r.Keys.insert(r.Keys.end(), b.begin(), b.end());
}
inline void AppendCheck(TApiTableRecords& r, const TCvdCheckSpec& c) {
  std::array<uint8_t, kCheckSpecSize> b{};
  EncodeCheckSpec(c, b);
  r.Checks.insert(r.Checks.end(), b.begin(), b.end());
}
inline void AppendRule(TApiTableRecords& r, const TCvdIntegrityRuleSpec& c) {
  std::array<uint8_t, kIntegrityRuleSpecSize> b{};
  EncodeIntegrityRuleSpec(c, b);
  r.Rules.insert(r.Rules.end(), b.begin(), b.end());
}
inline void SetInfo(TApiTableRecords& r, std::string file, uint16_t level) {
  TCvdTableInfoRecord info;
  info.FileName = std::move(file);
  info.Level = level;
  info.LanguageDriver = "*";
  info.EncryptionMethod = TCvdEncryptionMethod::temNone;
  info.Capacity = 1000;
  EncodeTableInfoRecord(info, r.Info);
}

inline int16_t CreateApiTable(int16_t session, const TApiTableRecords& r) {
  return CvdEng::CreateTable(session, r.Info.data(), u"", r.Fields, r.Keys, r.Checks, r.Rules);
}

}  // namespace cvd::apitest
