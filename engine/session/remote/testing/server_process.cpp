// The server child: spawn, the ready line, the end.
#include "engine/session/remote/testing/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/remote/remote_session.h"

extern char** environ;

namespace cvd::remote::testing {

const char* ServerBinary() { return CVD_SERVER_BINARY; }

// Asks with SIGTERM and polls for up to 500 rounds of 10 ms, about 5 s, before it falls back to
// Kill. Once waitpid has reaped the child, pid_ becomes -1, which ends the loop and keeps a later
// signal from reaching a process that got the same number.
TCvdServerProcess::~TCvdServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
      else ::usleep(10000);
    }
    if (pid_ > 0) Kill();
  }
  if (output_ >= 0) ::close(output_);
  if (lifeline_ >= 0) ::close(lifeline_);
}

bool TCvdServerProcess::Start(const std::string& dir, const std::string& root,
                              const std::string& extraLines, std::string& error) {
  socket_ = dir + "/sock/CorvoDBServer";
  config_ = dir + "/server.conf";
  log_ = dir + "/server.log";
  tcpPort_ = 0;
  {
    // LoadServerConfig refuses a file that group or others may read, hence 0600.
    const int fd = ::open(config_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = "cannot write " + config_;
      return false;
    }
    // The extra lines come last, and in the configuration a later line wins, so a test can replace
    // the root given here.
    const std::string text = "socket = " + socket_ + "\nroot = " + root + "\n" + extraLines;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
      error = "cannot write " + config_;
      return false;
    }
  }
  int pipeFds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy that adddup2 makes
  // on descriptor 1 stays open there.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The child's standard input ends when this process does, however it ends.
  int lifeline[2];
  // Only this process may hold the write end. If the child inherited it too, its standard input
  // would never come to an end and --watch-stdin would have nothing to notice.
  if (::pipe2(lifeline, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_adddup2(&actions, lifeline[0], 0);
  lifeline_ = lifeline[1];
  std::vector<std::string> args = {ServerBinary(), "--config", config_, "--watch-stdin"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before posix_spawn
  // returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int r = posix_spawn(&pid_, ServerBinary(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  ::close(lifeline[0]);
  output_ = pipeFds[0];
  // posix_spawn returns its error number instead of setting errno. pid_ goes back to -1 so that
  // the destructor signals nothing.
  if (r != 0) {
    pid_ = -1;
    error = std::string("cannot start the server: ") + std::strerror(r);
    return false;
  }
  std::string line;
  // Only polls that bring nothing count towards the 10 s, in steps of 100 ms. The line may arrive
  // in pieces, so reading goes on until a newline is there.
  for (int waited = 0; waited < 10000 && line.find('\n') == std::string::npos;) {
    pollfd p{output_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) {
      waited += 100;
      continue;
    }
    char buffer[64];
    const ssize_t n = ::read(output_, buffer, sizeof(buffer));
    // The parent closed its copy of the write end above, so a server that dies early shows up here
    // as end of file rather than after the full wait.
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  if (line.rfind("ready", 0) != 0) {
    // The child is ended and reaped first, so the log read next holds all it wrote.
    Kill();
    std::ifstream log(log_);
    error = "the server did not get ready: " + line +
            std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    return false;
  }
  // The port follows the 10 characters of "ready tcp ": a line "ready tcp 4711" gives 4711. On the
  // socket tcpPort_ stays 0.
  if (line.rfind("ready tcp ", 0) == 0) tcpPort_ = static_cast<uint16_t>(std::stoi(line.substr(10)));
  return true;
}

int TCvdServerProcess::Wait() {
  int status = 0;
  if (pid_ <= 0) return -1;
  // A signal that interrupts the wait only restarts it.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TCvdServerProcess::Terminate() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  return Wait();
}

void TCvdServerProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  (void)Wait();
}

TCvdRemoteSessionFactory& SharedServerFactory() {
  struct TServer {
    // Members are destroyed in reverse order, so the folder outlives the server whose socket,
    // configuration and log lie in it.
    testing_support::TTempDirectory Dir;
    TCvdServerProcess Process;
    TCvdRemoteSessionFactory Factory;
    TServer() {
      std::string error;
      // ADD_FAILURE records the failure but does not stop, so the factory below is made in either
      // case.
      if (!Process.Start(Dir.Native(), "/tmp", "", error)) ADD_FAILURE() << error;
      Factory = MakeRemoteSessionFactory({Process.SocketPath(), 20000});
    }
  };
  static TServer server;
  return server.Factory;
}

}  // namespace cvd::remote::testing
