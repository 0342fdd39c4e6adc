// The runtime kernel as a user starts it, on a copy of the built sample:
// offscreen, with private home and configuration folders. The sample's
// OnOpenProject runs its self-test when CVD_SELFTEST names a file; then
// SIGTERM closes the frame as its close command does, which writes the
// settings file and the project's configuration.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/project/ui_configuration.h"
#include "platform/ipc/dde_client.h"
#include "engine/foundation/testing/temp_directory.h"

namespace cvd::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string FileText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A started runtime with its own environment; standard error goes to a
// file.
class TRuntime {
 public:
  TRuntime(const std::string& program, const std::vector<std::string>& env, const std::string& errFile) {
    std::vector<std::string> strings = env;
    std::vector<char*> envp;
    for (std::string& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TRuntime() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  bool Running() {
    if (pid_ <= 0) return false;
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) pid_ = -1;
    return pid_ > 0;
  }
  // Only a child not yet reaped: kill(-1, ...) would reach every process.
  void Signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
  }
  // The wait status once it ended within Limit; -1 otherwise.
  int Wait(std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (!Running()) return status_;
      std::this_thread::sleep_for(100ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

class SampleSelftest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(CVD_SAMPLE_DIR, dir_.Native("sample"), fs::copy_options::recursive);
    for (const char* folder : {"home", "home/.config", "home/run", "home/data", "home/cache"}) {
      fs::create_directories(dir_.Native(folder));
      chmod(dir_.Native(folder).c_str(), 0700);
    }
  }
  std::vector<std::string> Environment() const {
    return {"HOME=" + dir_.Native("home"),
            "XDG_CONFIG_HOME=" + dir_.Native("home/.config"),
            "XDG_RUNTIME_DIR=" + dir_.Native("home/run"),
            "XDG_DATA_HOME=" + dir_.Native("home/data"),
            "XDG_CACHE_HOME=" + dir_.Native("home/cache"),
            "QT_QPA_PLATFORM=offscreen",
            "CVD_SELFTEST=" + dir_.Native("selftest.txt"),
            std::string("ASAN_OPTIONS=") + (getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : ""),
            std::string("LSAN_OPTIONS=") + (getenv("LSAN_OPTIONS") ? getenv("LSAN_OPTIONS") : ""),
            std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  }
  std::string Settings() const {
    return dir_.Native("home/.config/Halvorn/CorvoDB Studio/corvodb-runtime.ini");
  }
  std::string Configuration() const { return dir_.Native("home/.config/Halvorn/CorvoDB Studio/Beispiel.cfg"); }

  testing_support::TTempDirectory dir_;
};

// Window geometry depends on the screen: the keys and numbers that carry it
// are left out of the comparison.
std::string WithoutGeometry(const std::string& text) {
  std::string out, line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string key = line.substr(0, line.find('='));
    if (key == "Left" || key == "Top" || key == "Width" || key == "Height" || key == "WindowState") continue;
    // A configuration entry's " at X,Y WxH".
    if (const size_t at = line.find(" at "); at != std::string::npos && line.find('\'') < at) line.erase(at);
    out += line + "\n";
  }
  return out;
}

// Starts the sample's runtime, waits for its self-test's "done", runs
// WhileRunning (when given), ends it with SIGTERM and expects exit code 0.
void RunToDoneAndTerminate(const std::string& program, const std::vector<std::string>& env,
                           const std::string& result, const std::string& errFile, int sig = SIGTERM,
                           const std::function<void()>& whileRunning = {}) {
  TRuntime runtime(program, env, errFile);
  ASSERT_TRUE(runtime.Started());
  bool done = false;
  for (auto end = std::chrono::steady_clock::now() + 180s; !done && std::chrono::steady_clock::now() < end;) {
    done = FileText(result).find("done\r\n") != std::string::npos;
    if (!done && !runtime.Running()) break;
    if (!done) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(done) << FileText(errFile);
  if (whileRunning) whileRunning();
  runtime.Signal(sig);
  const int status = runtime.Wait(60s);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << FileText(errFile);
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(errFile);
}

TEST_F(SampleSelftest, TheRuntimeRunsTheSelfTestAndSigtermClosesItWritingSettingsAndConfiguration) {
  const std::string result = dir_.Native("selftest.txt");
  RunToDoneAndTerminate(dir_.Native("sample/corvodb-runtime"), Environment(), result, dir_.Native("stderr.txt"));
  if (HasFatalFailure()) return;

  EXPECT_EQ(FileText(result), FileText(std::string(CVD_TEST_DATA_DIR) + "/selftest.golden"));
  // Opening and closing the sample shows no box (offscreen, each goes to
  // standard error): its tables, links and program are sound.
  EXPECT_EQ(FileText(dir_.Native("stderr.txt")).find("corvodb-runtime: ["), std::string::npos)
      << FileText(dir_.Native("stderr.txt"));
  ASSERT_TRUE(fs::exists(Settings()));
  EXPECT_EQ(WithoutGeometry(FileText(Settings())),
            WithoutGeometry(FileText(std::string(CVD_TEST_DATA_DIR) + "/corvodb-runtime.ini.golden")));
  ASSERT_TRUE(fs::exists(Configuration()));
  TLmxUIConfiguration config;
  LoadConfigurationFile(config, Configuration());
  EXPECT_EQ(WithoutGeometry(config.Dump()),
            WithoutGeometry(FileText(std::string(CVD_TEST_DATA_DIR) + "/Beispiel.cfg.golden")));
  // The per-user folder is the user's alone.
  struct stat st {};
  ASSERT_EQ(stat(dir_.Native("home/.config/Halvorn/CorvoDB Studio").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// The windows the configuration left open come back, and only those: the
// card form of KUNDEN, whose table also has a module of the same name.
TEST_F(SampleSelftest, TheRuntimeReopensTheWindowsItsConfigurationLeftOpen) {
  TLmxUIConfiguration saved;
  std::unique_ptr<TLmxFormConfiguration> card = TLmxUIConfiguration::CreateConfiguration(4, 0);
  card->ElementName = "KUNDEN.Kunden";
  card->WindowKind = 4;
  card->OpenFlag = 1;
  card->Width = 500;
  card->Height = 400;
  saved.MoveToFront(std::move(card));
  SaveConfigurationFile(saved, Configuration());
  // Ctrl+C closes it the same way.
  RunToDoneAndTerminate(dir_.Native("sample/corvodb-runtime"), Environment(), dir_.Native("selftest.txt"),
                        dir_.Native("stderr.txt"), SIGINT);
  if (HasFatalFailure()) return;
  TLmxUIConfiguration config;
  LoadConfigurationFile(config, Configuration());
  EXPECT_EQ(WithoutGeometry(config.Dump()),
            "child state 0\n* 'KUNDEN.Kunden' kind=4 open=1 design=0\n  grids of '' index='' page=-1\n");
}

// Another program of the same user reaches the open customer form through
// the kernel's IPC service (named after the executable, the form's caption
// its topic): it runs a procedure of the form's module, and only that, and
// asks for values of expressions of the form's record.
TEST_F(SampleSelftest, AnotherProgramRunsTheFormsProceduresAndReadsItsValuesOverIpc) {
  std::vector<std::string> lines;
  auto step = [&] {
    ipc::TDdeClientConv client(dir_.Native("home/run/corvodb-dde"));
    client.TimeoutMs = 30000;
    std::string problem;
    // The form window opens after the project's procedure has run.
    bool open = false;
    for (auto end = std::chrono::steady_clock::now() + 60s; !open && std::chrono::steady_clock::now() < end;) {
      open = client.Open("corvodb-runtime", "Kunden", problem);
      if (!open) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(open) << problem;
    auto request = [&](const std::string& item) {
      const std::optional<std::string> value = client.RequestData(item);
      return item + " = " + (value ? *value : std::string("(keine Antwort)"));
    };
    lines.push_back(request("Fernaufrufe"));
    lines.push_back(std::string("Fernaufruf: ") + (client.ExecuteMacro("Fernaufruf\r\n") ? "ok" : "Fehler"));
    lines.push_back(request("Fernaufrufe"));
    // Only a procedure's name runs; a statement is refused before the form
    // sees it, an unknown name finds no procedure.
    lines.push_back(std::string("Fernaufrufe := 9: ") + (client.ExecuteMacro("Fernaufrufe := 9") ? "ok" : "abgelehnt"));
    lines.push_back(std::string("Gibtsnicht: ") + (client.ExecuteMacro("Gibtsnicht") ? "ok" : "abgelehnt"));
    lines.push_back(request("Fernaufrufe"));
    lines.push_back(request("Name(KUNDEN)"));
    // Name(object) reads as object.name; any other text as it stands.
    lines.push_back(request("FileSize(KUNDEN) + 0"));
  };
  RunToDoneAndTerminate(dir_.Native("sample/corvodb-runtime"), Environment(), dir_.Native("selftest.txt"),
                        dir_.Native("stderr.txt"), SIGTERM, step);
  if (HasFatalFailure()) return;
  EXPECT_EQ(lines, (std::vector<std::string>{"Fernaufrufe = 0", "Fernaufruf: ok", "Fernaufrufe = 1",
                                             "Fernaufrufe := 9: abgelehnt", "Gibtsnicht: abgelehnt",
                                             "Fernaufrufe = 1", "Name(KUNDEN) = Anna M\xFCller",
                                             "FileSize(KUNDEN) + 0 = 40"}));
}

// A damaged project file: the box says so (offscreen on standard error),
// the frame stays empty until it is closed, and no file changes.
TEST_F(SampleSelftest, ADamagedProjectFileIsReportedAndChangesNothing) {
  const std::string project = dir_.Native("sample/Beispiel/Beispiel.cvd");
  std::ofstream(project, std::ios::binary | std::ios::trunc) << "kein Projekt";
  const std::string artikel = FileText(dir_.Native("sample/Beispiel/ARTIKEL.dat"));
  TRuntime runtime(dir_.Native("sample/corvodb-runtime"), Environment(), dir_.Native("stderr.txt"));
  ASSERT_TRUE(runtime.Started());
  bool reported = false;
  for (auto end = std::chrono::steady_clock::now() + 180s; !reported && runtime.Running() &&
                                                          std::chrono::steady_clock::now() < end;) {
    reported = FileText(dir_.Native("stderr.txt")).find("Projekt kann nicht ge") != std::string::npos;
    if (!reported) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(reported) << FileText(dir_.Native("stderr.txt"));
  EXPECT_TRUE(runtime.Running()) << "the empty frame stays until it is closed";
  runtime.Signal(SIGTERM);
  const int status = runtime.Wait(60s);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(dir_.Native("stderr.txt"));
  EXPECT_EQ(FileText(project), "kein Projekt");
  EXPECT_EQ(FileText(dir_.Native("sample/Beispiel/ARTIKEL.dat")), artikel);
  EXPECT_FALSE(fs::exists(dir_.Native("selftest.txt")));
}

// The kernel itself carries an empty start block: it names no project, so
// the kernel refuses to run with its message and exit code 1, and saves
// nothing.
TEST_F(SampleSelftest, TheKernelWithoutAStartBlockRefusesToRunAndSavesNothing) {
  TRuntime runtime(CVD_KERNEL, Environment(), dir_.Native("stderr.txt"));
  ASSERT_TRUE(runtime.Started());
  const int status = runtime.Wait(120s);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = FileText(dir_.Native("stderr.txt"));
  EXPECT_NE(err.find("CorvoDB Studio Runtime kann nicht ausgef\xC3\xBChrt werden."), std::string::npos) << err;
  EXPECT_NE(err.find("names no project"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(Settings()));
}

}  // namespace
}  // namespace cvd::shell
