// A running program in the runtime kernel as a user stops it: a copy of
// the sample whose form procedure "Fernaufruf" loops for ever, started over
// the kernel's IPC service as another program would. Ctrl+U, typed into the
// kernel under a private X server (Xvfb, xdotool), ends the loop and the
// kernel stays; SIGTERM ends the loop and then the kernel, which writes its
// settings and the project's configuration as a closing does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/testing/temp_directory.h"
#include "platform/ipc/dde_client.h"
#include "tools/selftest/child_process.h"

namespace cvd::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string FileText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using TProcess = selftest::TChildProcess;

std::string Replaced(std::string text, const std::string& what, const std::string& by) {
  const size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), by);
  return text;
}

class MacroBreak : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample with a form procedure that never ends by itself: it says
    // so in a file, then loops.
    fs::copy(CVD_SAMPLE_SOURCE_DIR, dir_.Native("src"), fs::copy_options::recursive);
    const std::string module = dir_.Native("src/Kunden.mod");
    const std::string looping = Replaced(FileText(module), "procedure Fernaufruf\n Fernaufrufe := Fernaufrufe + 1\nendproc",
                    "procedure Fernaufruf\n"
                    " Fernaufrufe := 1\n"
                    " var h = Rewrite(GetEnv(\"CVD_SCHLEIFE\"))\n"
                    " Writeln(h, \"Schleife\")\n"
                    " Close(h)\n"
                    " while Fernaufrufe > 0\n"
                    "  Fernaufrufe := 3 - Fernaufrufe\n"
                    " end\n"
                    "endproc");
    // The project's start procedure runs a while longer, so that the
    // request can come while it runs and looks at its input: the request
    // waits for its end, and the loop it starts still hears the break.
    const std::string slowStart = Replaced(looping, "procedure OnOpenProject\n",
                                           "procedure OnOpenProject\n"
                                           " var i = 0\n"
                                           " while i < 2000000\n"
                                           "  i := i + 1\n"
                                           " end\n");
    std::ofstream(module, std::ios::binary | std::ios::trunc) << slowStart;
    fs::create_directories(dir_.Native("sample"));
    TProcess build({CVD_MKSAMPLE, dir_.Native("src"), dir_.Native("sample/Beispiel")}, BaseEnvironment(),
                   dir_.Native("mksample.txt"));
    const int status = build.Wait(300s);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << FileText(dir_.Native("mksample.txt"));
    fs::copy_file(std::string(CVD_SAMPLE_DIR) + "/corvodb-runtime", dir_.Native("sample/corvodb-runtime"));
    for (const char* folder : {"home", "home/.config", "home/run", "home/data", "home/cache"}) {
      fs::create_directories(dir_.Native(folder));
      chmod(dir_.Native(folder).c_str(), 0700);
    }
  }

  std::vector<std::string> BaseEnvironment() const {
    return {"HOME=" + dir_.Native("home"),
            "XDG_CONFIG_HOME=" + dir_.Native("home/.config"),
            "XDG_RUNTIME_DIR=" + dir_.Native("home/run"),
            "XDG_DATA_HOME=" + dir_.Native("home/data"),
            "XDG_CACHE_HOME=" + dir_.Native("home/cache"),
            "CVD_SCHLEIFE=" + dir_.Native("schleife.txt"),
            std::string("ASAN_OPTIONS=") + (getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : ""),
            std::string("LSAN_OPTIONS=") + (getenv("LSAN_OPTIONS") ? getenv("LSAN_OPTIONS") : ""),
            std::string("UBSAN_OPTIONS=") + (getenv("UBSAN_OPTIONS") ? getenv("UBSAN_OPTIONS") : ""),
            std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  }

  // Starts the loop over the IPC service of the card form's topic on a
  // thread of its own (the call returns when the procedure has ended) and
  // waits until the loop runs.
  void StartLoop() {
    caller_ = std::thread([this] {
      ipc::TDdeClientConv client(dir_.Native("home/run/corvodb-dde"));
      client.TimeoutMs = 120000;
      std::string problem;
      bool open = false;
      for (const auto end = Clock::now() + 120s; !open && Clock::now() < end;) {
        open = client.Open("corvodb-runtime", "Kunden", problem);
        if (!open) std::this_thread::sleep_for(100ms);
      }
      if (!open) {
        callProblem_ = problem;
        return;
      }
      client.ExecuteMacro("Fernaufruf\r\n");
      loopEnded_ = Clock::now().time_since_epoch().count();
    });
    for (const auto end = Clock::now() + 150s; Clock::now() < end && !callProblem_.size();) {
      if (FileText(dir_.Native("schleife.txt")).find("Schleife") != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
  }
  bool LoopRunning() { return FileText(dir_.Native("schleife.txt")).find("Schleife") != std::string::npos; }
  void JoinCaller() {
    if (caller_.joinable()) caller_.join();
  }
  void TearDown() override { JoinCaller(); }

  std::string Settings() const { return dir_.Native("home/.config/Halvorn/CorvoDB Studio/corvodb-runtime.ini"); }
  std::string Configuration() const { return dir_.Native("home/.config/Halvorn/CorvoDB Studio/Beispiel.cfg"); }

  testing_support::TTempDirectory dir_;
  std::thread caller_;
  std::string callProblem_;
  std::atomic<Clock::rep> loopEnded_{0};
};

TEST_F(MacroBreak, SigtermEndsARunningLoopAndThenTheKernelWritingSettingsAndConfiguration) {
  if (HasFatalFailure()) return;
  std::vector<std::string> env = BaseEnvironment();
  env.push_back("QT_QPA_PLATFORM=offscreen");
  TProcess kernel({dir_.Native("sample/corvodb-runtime")}, env, dir_.Native("stderr.txt"));
  ASSERT_TRUE(kernel.Started());
  StartLoop();
  ASSERT_TRUE(LoopRunning()) << callProblem_ << FileText(dir_.Native("stderr.txt"));
  // The loop owns the kernel: it keeps running until something stops it.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(kernel.Running());
  EXPECT_EQ(loopEnded_.load(), 0);
  const auto signalled = Clock::now();
  kernel.Signal(SIGTERM);
  const int status = kernel.Wait(2s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
  ASSERT_NE(status, -1) << "the kernel still runs 2 s after SIGTERM\n" << FileText(dir_.Native("stderr.txt"));
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << FileText(dir_.Native("stderr.txt"));
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(dir_.Native("stderr.txt"));
  EXPECT_LE(took, 2000);
  RecordProperty("sigterm_ms", static_cast<int>(took));
  EXPECT_TRUE(fs::exists(Settings()));
  EXPECT_TRUE(fs::exists(Configuration()));
}

// A private X server for the kernel; skipped where there is none.
class TXServer {
 public:
  TXServer() {
    int fds[2];
    if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0) return;
    server_ = std::make_unique<TProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"},
        std::vector<std::string>{"PATH=/usr/bin:/bin"}, "/dev/null");
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) Display = ":" + number;
  }
  std::string Display;

 private:
  std::unique_ptr<TProcess> server_;
};

// What a command prints on standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST_F(MacroBreak, CtrlUEndsARunningLoopWithinHalfASecondAndTheKernelStays) {
  if (HasFatalFailure()) return;
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
  TXServer x;
  if (x.Display.empty()) GTEST_SKIP() << "no Xvfb";
  std::vector<std::string> env = BaseEnvironment();
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back("DISPLAY=" + x.Display);
  // What the X libraries keep to the end is theirs.
  for (std::string& variable : env)
    if (variable.rfind("ASAN_OPTIONS=", 0) == 0) variable += ":detect_leaks=0";
  TProcess kernel({dir_.Native("sample/corvodb-runtime")}, env, dir_.Native("stderr.txt"));
  ASSERT_TRUE(kernel.Started());
  StartLoop();
  ASSERT_TRUE(LoopRunning()) << callProblem_ << FileText(dir_.Native("stderr.txt"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(kernel.Running());
  EXPECT_EQ(loopEnded_.load(), 0);
  // The frame has the keyboard (there is no window manager to give it).
  const std::string xdotool = "DISPLAY=" + x.Display + " /usr/bin/xdotool";
  const std::string frame = Output(xdotool + " search --onlyvisible --name 'Beispiel' 2>/dev/null | head -1");
  ASSERT_FALSE(frame.empty()) << FileText(dir_.Native("stderr.txt"));
  Output(xdotool + " windowfocus --sync " + frame);
  const Clock::rep pressed = Clock::now().time_since_epoch().count();
  Output(xdotool + " key ctrl+u");
  for (const auto end = Clock::now() + 5s; loopEnded_.load() == 0 && Clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  ASSERT_NE(loopEnded_.load(), 0) << "Ctrl+U did not end the loop\n" << FileText(dir_.Native("stderr.txt"));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(loopEnded_.load() - pressed));
  EXPECT_LE(took.count(), 500);
  // The kernel goes on: a break is no end.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(kernel.Running());
  kernel.Signal(SIGTERM);
  const int status = kernel.Wait(60s);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << FileText(dir_.Native("stderr.txt"));
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(dir_.Native("stderr.txt"));
}

}  // namespace
}  // namespace cvd::shell
