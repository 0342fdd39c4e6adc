// A database in a temporary folder of its own, made and opened through the
// handle API on a session of the test engine: the set-up the API benchmarks
// share. The folder goes with the object.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/language/runtime/language_runtime.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/testing/session_engine.h"
#include "platform/os/path.h"

namespace cvd::bench {

class TApiDatabase {
 public:
  // Name: the folder's name, made unique to the process.
  explicit TApiDatabase(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "db");
    CvdEng::Initialize(engine_.Parts());
    place_ = os::EngineName((dir_ / "db").string());
    session_ = CvdEng::OpenSession(place_.c_str());
    if (session_ <= 0 || CvdEng::CreateDatabase(session_, 0, place_.c_str(), 1, 1, u"") != 0 ||
        CvdEng::OpenDatabase(session_, place_.c_str(), u"", u"", 0, 0) != 0)
      throw std::runtime_error("no database");
  }
  ~TApiDatabase() {
    CvdEng::CloseSession(session_);
    CvdEng::Finalize();
    std::filesystem::remove_all(dir_);
  }
  TApiDatabase(const TApiDatabase&) = delete;
  TApiDatabase& operator=(const TApiDatabase&) = delete;

  const std::filesystem::path& Dir() const noexcept { return dir_; }
  // The database's place as the engine names it.
  const std::string& Place() const noexcept { return place_; }
  int16_t Session() const noexcept { return session_; }
  // For a benchmark that lists a part of the layers above.
  TCvdEngineParts& Parts() noexcept { return engine_.Parts(); }

 private:
  TCvdRuntimeLanguageFactory language_;
  testing::TSessionTestEngine engine_{language_};
  std::filesystem::path dir_;
  std::string place_;
  int16_t session_ = 0;
};

}  // namespace cvd::bench
