// TCvdApplication: the composition root above the engine. A program (the
// kernel, cvd-server, a test) builds one; it owns the TCvdEngine and every
// part the layers above the engine register with it, and lists each among
// the engine's parts, where its users find it (FindEnginePart) through the
// services of their session or through the handle API's engine:
//   CvdData                   the data exchange's external tables and the
//                             language's dBase routines
//   TCvdRemoteSessionFactory  sessions on "<path>@<host>", to a cvd-server
//   data::TCvdDataParts       the data-access components' database list,
//                             password handler, module evaluator and
//                             relation calls
// A layer further up adds its own with Own (the modules' host, drive map,
// scripting routes: modules/application).
//
// The handle API keeps one engine per process: the constructor makes this
// application's engine the API's, MakeCurrent makes it so again after
// another application took it over. Two applications in one process share
// nothing else; sessions stay with the engine they were opened on.
//
// Invariant: the application outlives every session and component made on
// it; its parts are complete before the first session opens.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "data/components/database.h"
#include "data/exchange/data_exchange.h"
#include "engine/runtime/engine.h"
#include "engine/session/api/api_remote.h"
#include "engine/session/remote/remote_session.h"

namespace cvd {

struct TCvdApplicationSettings {
  // Where remote sessions find their servers.
  remote::TRemoteSettings Remote;
};

class TCvdApplication {
 public:
  explicit TCvdApplication(TCvdApplicationSettings settings = {});
  // Closes what the handle API holds when its engine is this one.
  virtual ~TCvdApplication();
  TCvdApplication(const TCvdApplication&) = delete;
  TCvdApplication& operator=(const TCvdApplication&) = delete;

  TCvdEngine& Engine() noexcept { return engine_; }
  TCvdEngineParts& Parts() noexcept { return engine_.Parts(); }
  data::TCvdDataParts& Data() noexcept { return data_; }
  data::CvdData& Exchange() noexcept { return exchange_; }

  // The handle API's engine becomes this application's.
  void MakeCurrent() noexcept;
  bool IsCurrent() const noexcept;

  // Keeps Part for the application's life and lists it under T.
  template <class T>
  T& Own(std::unique_ptr<T> part) {
    T& ref = *part;
    owned_.Parts.push_back(std::shared_ptr<void>(std::move(part)));
    engine_.Parts().Add<T>(ref);
    return ref;
  }

 private:
  TCvdEngine engine_;
  data::CvdData exchange_;
  TCvdRemoteSessionFactory remote_;
  data::TCvdDataParts data_;
  // Freed first, in reverse order of their adding.
  struct TOwned {
    std::vector<std::shared_ptr<void>> Parts;
    void Clear() {
      while (!Parts.empty()) Parts.pop_back();
    }
    ~TOwned() { Clear(); }
  };
  TOwned owned_;
};

}  // namespace cvd
