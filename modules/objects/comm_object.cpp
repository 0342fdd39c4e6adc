#include "modules/objects/comm_object.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace cvd {

namespace {

// Invoke answers a member without implementation with the engine error of
// the number 128 (kErrBadFullTextCondition), which the interpreter reports.
constexpr int16_t kBadFullTextConditionForMember = static_cast<int16_t>(-kErrBadFullTextCondition);

constexpr int32_t kMaxReadCount = 32767;

const ScriptFunctionDecl kCommMembers[] = {
    {1, "CommClose", "CommClose", "Kanalnummer: Integer", 1, 0, "Integer", "Schlie\xDFt den Kommunikationskanal mit der \xFC" "bergebenen Kanalnummer."},
    {2, "CommIn", "CommIn", "Kanalnummer: Integer", 1, 0, "Integer", "Liefert die Anzahl der Zeichen im Lesepuffer."},
    {3, "CommMode", "CommMode", "Kanalnummer, Baudrate, Bits, Parity, Stopbits, Timeout, Flags: Integer", 3, 0, "Integer", "Initialisiert die Schnittstelle."},
    {4, "CommOpen", "CommOpen", "Ger\xE4t : String; LesePuffer, SchreibPuffer: Integer", 1, 0, "Integer", "\xD6" "ffnet eine Schnittstelle und liefert eine Kanalnummer f\xFCr das gew\xFCnschte Ger\xE4t."},
    {5, "CommOut", "CommOut", "Kanalnummer: Integer", 1, 0, "Integer", "Liefert die Anzahl der Zeichen im Schreibpuffer."},
    {6, "CommRead", "CommRead", "Kanalnummer, AnzahlZeichen: Integer", 2, 0, "String", "Liest AnzahlZeichen Zeichen aus dem Kommunikationskanal."},
    {7, "CommState", "CommState", "Kanalnummer: Integer", 1, 0, "Integer", "Liefert das Status-Flag des Kommunikationskanals."},
    {8, "CommWrite", "CommWrite", "CommHandle: Integer; Ausgabe: String", 2, 0, "Integer", "Schreibt den \xFC" "bergebenen String in den Kommunikationskanal."},
};

struct TSetAttrSlot {
  std::mutex Lock;
  TCommSetAttr Setter;
};

TSetAttrSlot& SetAttrSlot() {
  static TSetAttrSlot slot;
  return slot;
}

struct TCountersSlot {
  std::mutex Lock;
  TCommCounters Reader;
};

TCountersSlot& CountersSlot() {
  static TCountersSlot slot;
  return slot;
}

int ReadCounters(int fd, int64_t (&counters)[4]) {
  TCountersSlot& slot = CountersSlot();
  TCommCounters reader;
  {
    const std::lock_guard<std::mutex> lock(slot.Lock);
    reader = slot.Reader;
  }
  if (reader) return reader(fd, counters);
  serial_icounter_struct icount {};
  if (ioctl(fd, TIOCGICOUNT, &icount) != 0) return -1;
  counters[0] = icount.frame;
  counters[1] = int64_t{icount.overrun} + icount.buf_overrun;
  counters[2] = icount.parity;
  counters[3] = icount.brk;
  return 0;
}

int SetAttr(int fd, int action, const termios& tio) {
  TSetAttrSlot& slot = SetAttrSlot();
  TCommSetAttr setter;
  {
    const std::lock_guard<std::mutex> lock(slot.Lock);
    setter = slot.Setter;
  }
  return setter ? setter(fd, action, tio) : tcsetattr(fd, action, &tio);
}

TUserStackEntry& Arg(TUserStack& stack, int n) { return stack.Entries[static_cast<size_t>(n + 1)]; }
bool HasArg(const TUserStack& stack, int n) { return n + 1 < stack.Count; }
int64_t IntArg(TUserStack& stack, int n) { return HasArg(stack, n) ? Arg(stack, n).Integer : 0; }
std::u16string TextArg(TUserStack& stack, int n) {
  return HasArg(stack, n) && Arg(stack, n).Kind == kStackString ? WideBufferText(Arg(stack, n).Text)
                                                                 : std::u16string();
}

// Port bytes are 8-bit characters one to one: every byte value goes
// through a script text and back unchanged.
std::u16string BytesToText(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const char c : bytes) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return text;
}
std::string TextToBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const char16_t c : text) bytes.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return bytes;
}

speed_t SpeedOf(int64_t baud, bool& known) {
  static constexpr struct {
    int64_t Rate;
    speed_t Speed;
  } kRates[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                {150, B150},       {200, B200},       {300, B300},       {600, B600},
                {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
                {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
  for (const auto& r : kRates) {
    if (r.Rate == baud) {
      known = true;
      return r.Speed;
    }
  }
  known = false;
  return B9600;
}

// Flag bits of the control block programs pass.
constexpr int64_t kFlagOutxCtsFlow = 0x0004;
constexpr int64_t kFlagOutX = 0x0100;
constexpr int64_t kFlagInX = 0x0200;
constexpr int64_t kFlagRtsControlMask = 0x3000;
constexpr int64_t kFlagRtsHandshake = 0x2000;

}  // namespace

std::span<const ScriptFunctionDecl> CommMemberDeclarations() { return kCommMembers; }

void SetCommCounters(TCommCounters reader) {
  TCountersSlot& slot = CountersSlot();
  const std::lock_guard<std::mutex> lock(slot.Lock);
  slot.Reader = std::move(reader);
}

void SetCommSetAttr(TCommSetAttr setter) {
  TSetAttrSlot& slot = SetAttrSlot();
  const std::lock_guard<std::mutex> lock(slot.Lock);
  slot.Setter = std::move(setter);
}

std::string CommDevicePath(std::string_view name) {
  if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm')) {
    int64_t n = 0;
    bool digits = name.size() <= 7;
    for (size_t i = 3; i < name.size() && digits; ++i) {
      if (name[i] < '0' || name[i] > '9') {
        digits = false;
      } else {
        n = n * 10 + (name[i] - '0');
      }
    }
    if (digits && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  return std::string(name);
}

bool ApplyLineSettings(termios& tio, int64_t baud, int64_t bits, int64_t parity, int64_t stopBits,
                       int64_t flags) {
  bool known = false;
  const speed_t speed = SpeedOf(baud <= 0 ? 9600 : baud, known);
  if (!known) return false;
  if (bits < 1) bits = 8;
  tcflag_t size = 0;
  switch (bits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
  }
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tio.c_cflag = (tio.c_cflag & ~CSIZE) | size;
  tio.c_cflag &= ~(PARENB | PARODD);
  if (parity == 1) tio.c_cflag |= PARENB | PARODD;
  if (parity == 2) tio.c_cflag |= PARENB;
  // The line knows one or two stop bits; one and a half becomes two.
  if (stopBits == 2 || stopBits == 3) {
    tio.c_cflag |= CSTOPB;
  } else {
    tio.c_cflag &= ~CSTOPB;
  }
  if (flags != 0) {
    const bool rtsCts =
        (flags & kFlagOutxCtsFlow) != 0 || (flags & kFlagRtsControlMask) == kFlagRtsHandshake;
    if (rtsCts) {
      tio.c_cflag |= CRTSCTS;
    } else {
      tio.c_cflag &= ~CRTSCTS;
    }
    if (flags & kFlagOutX) {
      tio.c_iflag |= IXON;
    } else {
      tio.c_iflag &= ~IXON;
    }
    if (flags & kFlagInX) {
      tio.c_iflag |= IXOFF;
    } else {
      tio.c_iflag &= ~IXOFF;
    }
  }
  return true;
}

TCommMelloObject::~TCommMelloObject() {
  for (auto& [channel, port] : ports_) close(port.Fd);
}

TCommMelloObject::TPort* TCommMelloObject::PortOf(int64_t channel) {
  const auto it = ports_.find(channel);
  return it == ports_.end() ? nullptr : &it->second;
}

int32_t TCommMelloObject::TakeErrors(TPort& port) {
  int64_t counters[4] = {};
  if (ReadCounters(port.Fd, counters) != 0) return 0;
  int32_t mask = 0;
  if (counters[0] != port.Frame) mask |= 8;
  if (counters[1] != port.Overrun) mask |= 2;
  if (counters[2] != port.Parity) mask |= 4;
  if (counters[3] != port.Break) mask |= 16;
  port.Frame = counters[0];
  port.Overrun = counters[1];
  port.Parity = counters[2];
  port.Break = counters[3];
  return mask;
}

int64_t TCommMelloObject::Open(std::string_view name) {
  const std::string path = CommDevicePath(name);
  if (path.empty() || path.size() > 255) return -1;
  struct stat st {};
  // Nothing but a character device is even opened.
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd) || tcgetattr(fd, &tio) != 0 ||
      flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  // Bytes pass as they are: no line editing, echo or translation.
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (SetAttr(fd, TCSANOW, tio) != 0) {
    close(fd);
    return -1;
  }
  TPort port;
  port.Fd = fd;
  (void)TakeErrors(port);
  const int64_t channel = nextChannel_++;
  ports_.emplace(channel, port);
  errorMask_ = 0;
  return channel;
}

int16_t TCommMelloObject::Invoke(uint16_t member, TUserStack& stack, bool, bool) {
  if (stack.Count < 2) return kBadFullTextConditionForMember;
  TUserStackEntry& result = stack.Entries[0];
  if (member == 0) {
    SetWideBuffer(result.Text, u"");
    return 0;
  }
  if (member > 8) return kBadFullTextConditionForMember;
  if (member == 4) {
    result.Integer = Open(TextToBytes(TextArg(stack, 1)));
    return 0;
  }
  TPort* port = PortOf(IntArg(stack, 1));
  if (port == nullptr) {
    if (member == 6) {
      SetWideBuffer(result.Text, u"");
    } else {
      result.Integer = -1;
    }
    return 0;
  }
  switch (member) {
    case 1:
      close(port->Fd);
      ports_.erase(IntArg(stack, 1));
      result.Integer = 0;
      return 0;
    case 2:
    case 5: {
      errorMask_ = TakeErrors(*port);
      int count = 0;
      if (errorMask_ != 0) {
        result.Integer = -1;
      } else if (ioctl(port->Fd, member == 2 ? FIONREAD : TIOCOUTQ, &count) != 0) {
        result.Integer = -1;
      } else {
        result.Integer = count;
      }
      return 0;
    }
    case 3: {
      termios tio {};
      if (tcgetattr(port->Fd, &tio) != 0 ||
          !ApplyLineSettings(tio, IntArg(stack, 2), IntArg(stack, 3), IntArg(stack, 4), IntArg(stack, 5),
                             IntArg(stack, 7)) ||
          SetAttr(port->Fd, TCSANOW, tio) != 0) {
        result.Integer = -1;
      } else {
        result.Integer = 0;
      }
      return 0;
    }
    case 6: {
      const int64_t wanted = IntArg(stack, 2);
      std::string bytes;
      if (wanted >= 1) {
        bytes.resize(static_cast<size_t>(std::min<int64_t>(wanted, kMaxReadCount)));
        const ssize_t n = read(port->Fd, bytes.data(), bytes.size());
        if (n >= 0) {
          bytes.resize(static_cast<size_t>(n));
          errorMask_ = 0;
        } else {
          bytes.clear();
          errorMask_ = errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
      }
      const std::u16string text = BytesToText(bytes);
      SetWideBuffer(result.Text, text.c_str());
      return 0;
    }
    case 7:
      errorMask_ = TakeErrors(*port);
      result.Integer = errorMask_;
      return 0;
    case 8: {
      const std::string bytes = TextToBytes(TextArg(stack, 2));
      size_t written = 0;
      while (written < bytes.size()) {
        const ssize_t n = write(port->Fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
      }
      if (written == bytes.size()) {
        result.Integer = static_cast<int64_t>(written);
      } else {
        result.Integer = written == 0 ? -1 : -static_cast<int64_t>(written);
      }
      return 0;
    }
    default: return kBadFullTextConditionForMember;
  }
}

}  // namespace cvd
