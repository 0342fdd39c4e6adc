// ":Comm": the global script class of serial ports. A program opens a
// terminal device and gets a channel number, sets its line, reads what has
// arrived, writes bytes and asks for the queues and the line's error mask.
//
// Channels are numbers of this object's own port table, never descriptors:
// a program cannot reach a file or table by guessing a number. Only
// character devices that are terminals open, each at most once (an
// exclusive flock), without becoming the controlling terminal.
//
// Reads never wait: they take what the driver holds, up to the count asked.
//
// Thread-safety: an object belongs to its session's thread.
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/language/objects/script_objects.h"

namespace cvd {

// The declarations of the 8 members, in member order.
std::span<const ScriptFunctionDecl> CommMemberDeclarations();

// The device a port name stands for: "COMn" (any case, n >= 1) is
// /dev/ttyS(n-1); any other name is taken as the path it is.
std::string CommDevicePath(std::string_view name);

// The termios bits of a line setting, as CommMode sets them. False for a
// baud rate without a Bxxx constant or a byte size outside 5..8.
bool ApplyLineSettings(termios& tio, int64_t baud, int64_t bits, int64_t parity, int64_t stopBits,
                       int64_t flags);

// Where CommMode hands its settings to the driver; tests put their own.
using TCommSetAttr = std::function<int(int fd, int action, const termios& tio)>;
void SetCommSetAttr(TCommSetAttr setter);

// Where the line's error counters are read (frame, overrun, parity, break
// in this order): 0, or -1 where the driver keeps none. Tests put their own.
using TCommCounters = std::function<int(int fd, int64_t (&counters)[4])>;
void SetCommCounters(TCommCounters reader);

class TCommMelloObject final : public TMelloObject {
 public:
  TCommMelloObject(uint16_t ownerId, uint16_t classId) noexcept : TMelloObject(ownerId, classId) {}
  ~TCommMelloObject() override;
  int16_t Invoke(uint16_t member, TUserStack& stack, bool execute, bool isGet) override;

 private:
  struct TPort {
    int Fd = -1;
    // The driver's error counters at the last query.
    int64_t Frame = 0, Overrun = 0, Parity = 0, Break = 0;
  };

  TPort* PortOf(int64_t channel);
  // The error bits that arose since the last query (frame 8, overrun 2,
  // parity 4, break 16); 0 where the driver keeps no counters.
  int32_t TakeErrors(TPort& port);
  int64_t Open(std::string_view name);

  std::map<int64_t, TPort> ports_;
  int64_t nextChannel_ = 1;
  int32_t errorMask_ = 0;
};

class TCommMelloObjectClass final : public TMelloObjectClass {
 public:
  explicit TCommMelloObjectClass(std::vector<TMemberAttributes> members)
      : TMelloObjectClass(":Comm", std::move(members), std::string()) {}
  std::unique_ptr<TMelloObject> CreateInstance(uint16_t ownerId, uint16_t classId) override {
    return std::make_unique<TCommMelloObject>(ownerId, classId);
  }
};

}  // namespace cvd
