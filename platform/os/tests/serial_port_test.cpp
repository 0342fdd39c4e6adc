// Serial lines over pseudo terminal pairs: the test plays the device on the
// master side, the port opens the slave. The exclusive open is checked from
// a second open in this process and from a second process.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/file.h"
#include "platform/os/os_error.h"
#include "platform/os/serial_port.h"

namespace cvd::os {
namespace {

class SerialPort : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
  }
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST_F(SerialPort, OneOpenAtATimeInThisProcessAndAnother) {
  auto first = OpenSerialPort(path_);
  ASSERT_NE(first, nullptr) << GetLastError();
  EXPECT_EQ(OpenSerialPort(path_), nullptr);
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);

  // A second process is kept out too; it reports what it saw by its status.
  const auto openElsewhere = [this] {
    std::string program = CVD_OS_RACE_PEER_PATH, mode = "serial", path = path_, span = "0";
    char* argv[] = {program.data(), mode.data(), path.data(), span.data(), nullptr};
    pid_t child = -1;
    EXPECT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(openElsewhere(), 1);

  // The hold is the share-mode lock of every other open, not a lock of its
  // own kind: another description of the device sees the share bytes held.
  const int other = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kShareBytes;
  probe.l_len = kShareByteCount;
  ASSERT_EQ(::fcntl(other, F_OFD_GETLK, &probe), 0);
  EXPECT_NE(probe.l_type, F_UNLCK);
  ::close(other);

  // The refused opens left the holder's raw line alone.
  termios tio{};
  ASSERT_EQ(::tcgetattr(slave_, &tio), 0);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);

  first.reset();
  EXPECT_EQ(openElsewhere(), 0);
  EXPECT_NE(OpenSerialPort(path_), nullptr);  // free again once closed
}

TEST_F(SerialPort, NothingButATerminalDeviceOpens) {
  char tmpl[] = "/tmp/cvd_serial_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string file = dir + "/line";
  std::ofstream(file) << "data";
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  const struct {
    std::string Path;
    int32_t Error;
  } cases[] = {
      {file, kErrorAccessDenied},
      {dir, kErrorAccessDenied},
      {dir + "/fifo", kErrorAccessDenied},  // would wait for a writer
      {"/dev/null", kErrorAccessDenied},    // a character device, no terminal
      {dir + "/missing", kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenSerialPort(c.Path), nullptr) << c.Path;
    EXPECT_EQ(GetLastError(), c.Error) << c.Path;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(SerialPort, BytesPassUnchangedAndReadsNeverWait) {
  auto port = OpenSerialPort(path_);
  ASSERT_NE(port, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(port->Read(buffer, sizeof buffer), 0);  // nothing there: no wait
  EXPECT_EQ(port->InQueue(), 0);

  const std::string sent("a\r\n\x03\x00\xff", 6);  // no translation, no signals
  ASSERT_EQ(::write(master_, sent.data(), sent.size()), 6);
  for (int i = 0; i < 200 && port->InQueue() < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(port->InQueue(), 6);
  ASSERT_EQ(port->Read(buffer, 2), 2);
  ASSERT_EQ(port->Read(buffer + 2, sizeof buffer - 2), 4);
  EXPECT_EQ(std::string(buffer, 6), sent);

  EXPECT_EQ(port->Write("x\ny", 3), 3);
  char echoed[8] = {};
  ssize_t got = 0;
  for (int i = 0; i < 200 && got < 3; ++i) {
    const ssize_t n = ::read(master_, echoed + got, sizeof echoed - static_cast<size_t>(got));
    if (n > 0) got += n;
  }
  EXPECT_EQ(std::string(echoed, static_cast<size_t>(got)), "x\ny");
  EXPECT_EQ(port->OutQueue(), 0);
  TLineErrorCounts counts;
  EXPECT_FALSE(port->ErrorCounts(counts));  // a pty keeps no counters
}

TEST(SerialLine, SettingsBecomeTheDriverBits) {
  const struct {
    TSerialLine Line;
    speed_t Speed;
    tcflag_t Size, Parity;
    bool TwoStops;
  } cases[] = {
      {{115200, 8, TParity::None, false, {}}, B115200, CS8, 0, false},
      {{19200, 7, TParity::Even, true, {}}, B19200, CS7, PARENB, true},
      {{50, 5, TParity::Odd, false, {}}, B50, CS5, PARENB | PARODD, false},
      {{1000000, 6, TParity::None, true, {}}, B1000000, CS6, 0, true},
  };
  for (const auto& c : cases) {
    termios tio{};
    tio.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS;
    tio.c_iflag = IXON;
    ASSERT_TRUE(ApplySerialLine(c.Line, tio)) << c.Line.Baud;
    EXPECT_EQ(cfgetospeed(&tio), c.Speed);
    EXPECT_EQ(cfgetispeed(&tio), c.Speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.Size);
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD), c.Parity);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.TwoStops);
    // Without a flow setting the flow bits stay as they were.
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(tio.c_iflag & IXON, 0u);
  }

  TSerialLine flow;
  flow.Flow = TSerialFlow{false, false, true};
  termios tio{};
  tio.c_cflag = CRTSCTS;
  tio.c_iflag = IXON;
  ASSERT_TRUE(ApplySerialLine(flow, tio));
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXOFF));
  flow.Flow = TSerialFlow{true, true, false};
  ASSERT_TRUE(ApplySerialLine(flow, tio));
  EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON));

  // Rates without a driver constant and sizes outside 5..8 are refused and
  // leave the block alone.
  for (const TSerialLine bad : {TSerialLine{12345, 8, TParity::None, false, {}},
                                TSerialLine{9600, 4, TParity::None, false, {}},
                                TSerialLine{9600, 9, TParity::None, false, {}}}) {
    termios before{};
    before.c_cflag = CS7;
    termios after = before;
    EXPECT_FALSE(ApplySerialLine(bad, after)) << bad.Baud << " " << bad.Bits;
    EXPECT_EQ(after.c_cflag, before.c_cflag);
  }
}

}  // namespace
}  // namespace cvd::os
