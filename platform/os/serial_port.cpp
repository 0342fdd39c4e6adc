// Serial lines over termios: the exclusive open, the line settings, the
// queue counts and the driver's error counters.
#include "platform/os/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/file.h"
#include "platform/os/os_error.h"
#include "platform/os/share_mode.h"

namespace cvd::os {

namespace {

// Only an exact rate matches: 9600 gives B9600, while 14400 is not in the table and gives nullopt,
// which ApplySerialLine turns into a refusal.
std::optional<speed_t> SpeedOf(int64_t baud) {
  static constexpr struct {
    int64_t Rate;
    speed_t Speed;
  } kRates[] = {{50, B50},         {75, B75},         {110, B110},        {134, B134},
                {150, B150},       {200, B200},       {300, B300},        {600, B600},
                {1200, B1200},     {1800, B1800},     {2400, B2400},      {4800, B4800},
                {9600, B9600},     {19200, B19200},   {38400, B38400},    {57600, B57600},
                {115200, B115200}, {230400, B230400}, {460800, B460800},  {500000, B500000},
                {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
  for (const auto& r : kRates) {
    if (r.Rate == baud) return r.Speed;
  }
  return std::nullopt;
}

void SetBit(tcflag_t& flags, tcflag_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

// Owns the descriptor. The share-mode locks belong to its open file description, so the close in
// the destructor also lets the next opener in. Copying is deleted because two owners would close
// the same number twice.
class TDeviceSerialPort final : public TSerialPort {
 public:
  explicit TDeviceSerialPort(int fd) : fd_(fd) {}
  // Never retry close(): on Linux the descriptor is gone even on EINTR.
  ~TDeviceSerialPort() override { ::close(fd_); }
  TDeviceSerialPort(const TDeviceSerialPort&) = delete;
  TDeviceSerialPort& operator=(const TDeviceSerialPort&) = delete;

  // Returns 0 without a system call for a count of 0 or less, which also keeps a negative count
  // from becoming a huge size_t. A signal repeats the call, and a descriptor with nothing to give
  // is 0, not a failure.
  int32_t Read(void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    ssize_t n;
    do {
      n = ::read(fd_, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    SetLastErrorFromErrno(errno);
    return -1;
  }
  // May take fewer bytes than asked, so the caller has to send the rest again from the returned
  // offset.
  int32_t Write(const void* data, int32_t count) override {
    if (count <= 0) return 0;
    ssize_t n;
    do {
      n = ::write(fd_, data, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    SetLastErrorFromErrno(errno);
    return -1;
  }
  int32_t InQueue() override { return Queue(FIONREAD); }
  int32_t OutQueue() override { return Queue(TIOCOUTQ); }
  bool SetLine(const TSerialLine& line) override {
    // Starts from the settings in force, so that the raw mode made by OpenSerialPort, and the flow
    // bits when line.Flow is empty, survive the change.
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (!ApplySerialLine(line, tio)) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    return true;
  }
  bool ErrorCounts(TLineErrorCounts& counts) override {
    serial_icounter_struct icount{};
    if (::ioctl(fd_, TIOCGICOUNT, &icount) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    counts.Frame = icount.frame;
    // Adds the overruns of the hardware and of the driver's buffer, widened first so that the sum
    // cannot overflow an int.
    counts.Overrun = int64_t{icount.overrun} + icount.buf_overrun;
    counts.Parity = icount.parity;
    counts.Break = icount.brk;
    return true;
  }

 private:
  int32_t Queue(unsigned long request) {
    int count = 0;
    if (::ioctl(fd_, request, &count) != 0) {
      SetLastErrorFromErrno(errno);
      return -1;
    }
    return count;
  }

  int fd_;
};

bool IsTerminalDevice(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::isatty(fd) == 1;
}

}  // namespace

bool ApplySerialLine(const TSerialLine& line, termios& tio) {
  // Rate and size are both checked before the first write to tio, which is what leaves it
  // untouched on a refusal.
  const std::optional<speed_t> speed = SpeedOf(line.Baud);
  if (!speed) return false;
  tcflag_t size = 0;
  switch (line.Bits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
  }
  ::cfsetispeed(&tio, *speed);
  ::cfsetospeed(&tio, *speed);
  // The size is a field of several bits, not a flag: without clearing CSIZE first, going from CS8
  // to CS7 would leave CS8 set.
  tio.c_cflag = (tio.c_cflag & ~CSIZE) | size;
  // PARENB turns parity on and PARODD picks its kind: Even sets the first alone, Odd sets both,
  // None clears both.
  SetBit(tio.c_cflag, PARENB, line.Parity != TParity::None);
  SetBit(tio.c_cflag, PARODD, line.Parity == TParity::Odd);
  SetBit(tio.c_cflag, CSTOPB, line.TwoStopBits);
  if (line.Flow) {
    SetBit(tio.c_cflag, CRTSCTS, line.Flow->RtsCts);
    SetBit(tio.c_iflag, IXON, line.Flow->XonXoffOut);
    SetBit(tio.c_iflag, IXOFF, line.Flow->XonXoffIn);
  }
  return true;
}

std::unique_ptr<TSerialPort> OpenSerialPort(const std::string& path) {
  struct stat st {};
  // Nothing but a character device is even opened: opening a fifo would
  // wait, and opening some devices has effects of its own.
  if (::stat(path.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  if (!S_ISCHR(st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting for a carrier, and stays set so that Read and Write
    // do not wait either. O_NOCTTY keeps the line from becoming the controlling terminal.
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  // Owns the descriptor from here on: every refusal below closes it.
  auto port = std::make_unique<TDeviceSerialPort>(fd);
  termios tio{};
  // The name may have changed between stat() and open(): check what is open.
  if (!IsTerminalDevice(fd) || ::tcgetattr(fd, &tio) != 0) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  // Taken before any setting is changed, so a refused open does not disturb the line of the port
  // that holds the device.
  if (!TakeDeviceShareMode(fd, kAccessRead | kAccessWrite, kDenyAll)) return nullptr;
  // Bytes pass as they are: no line editing, echo or translation.
  ::cfmakeraw(&tio);
  // CLOCAL ignores the modem control lines, so a missing carrier does not hang up the port; CREAD
  // turns the receiver on.
  tio.c_cflag |= CLOCAL | CREAD;
  // With VMIN and VTIME both 0, a read returns at once with what is there, even if that is
  // nothing.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  return port;
}

}  // namespace cvd::os
