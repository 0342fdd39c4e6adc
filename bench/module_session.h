// The module benchmarks' engine side: a session of a real engine on a fresh
// directory database, with a module compiler over it.
#pragma once

#include <memory>
#include <stdexcept>

#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/runtime/engine.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/database.h"
#include "engine/session/database/table_maker.h"
#include "modules/compiler/module_compiler.h"

namespace cvd::bench {

// Brings up an engine, a session on it, a newly created database and a compiler in the
// constructor, so a benchmark only has to hold the object and ask for its compiler. The destructor
// undoes this in the opposite order, and the reference from Compiler() is good only while the
// object lives.
class TBenchSession {
 public:
  TBenchSession() {
    auto owned = std::make_unique<TCvdLocalSession>();
    // Taken before the move below, since owned is null afterwards.
    session_ = owned.get();
    handle_ = Sessions().Add(std::move(owned));
    // The order counts: the handle must be positive before Open gets it, and the session open
    // before a database is created through it.
    if (handle_ <= 0 || session_->Open(static_cast<TCvdSessionHandle>(handle_), engine_.Parts()) != 0 ||
        CreateDatabase(*session_, 0, dir_.EngineName(), true, kNoEncryption, u"") != 0) {
      throw std::runtime_error("session");
    }
    session_->DatabasePath = dir_.EngineName();
    if (OpenDatabase(*session_) != 0) throw std::runtime_error("database");
    compiler_ = std::make_unique<TCvdCompiler>(*session_);
  }
  ~TBenchSession() {
    // The compiler was built on a reference to the session, so it goes first.
    compiler_.reset();
    Sessions().Remove(handle_);
  }
  TBenchSession(const TBenchSession&) = delete;
  TBenchSession& operator=(const TBenchSession&) = delete;

  TCvdCompiler& Compiler() { return *compiler_; }

 private:
  // Declared before the engine, so the directory is destroyed after it.
  testing_support::TTempDirectory dir_;
  TCvdEngine engine_;
  TCvdLocalSession* session_ = nullptr;
  int handle_ = 0;
  std::unique_ptr<TCvdCompiler> compiler_;
};

}  // namespace cvd::bench
