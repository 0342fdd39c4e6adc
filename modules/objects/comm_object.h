// ":Comm": the global script class of serial ports. A program opens a
// terminal device and gets a channel number, sets its line, reads what has
// arrived, writes bytes and asks for the queues and the line's error mask.
//
// Channels are numbers of this object's own port table, never descriptors:
// a program cannot reach a file or table by guessing a number. Only
// character devices that are terminals open, each at most once (the OS
// layer's exclusive open), without becoming the controlling terminal.
//
// Reads never wait: they take what the driver holds, up to the count asked.
//
// Thread-safety: an object belongs to its session's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/language/objects/script_objects.h"
#include "platform/os/serial_port.h"

namespace cvd {

// The declarations of the 8 members, in member order.
std::span<const ScriptFunctionDecl> CommMemberDeclarations();

// The device a port name stands for: "COMn" (any case, n >= 1) is
// /dev/ttyS(n-1); any other name is taken as the path it is.
std::string CommDevicePath(std::string_view name);

// The line a CommMode call asks for: Baud 0 is 9600, Bits 0 is 8, parity
// 1 odd and 2 even (mark and space are none), stop bits 2 (and one and a
// half, which the line does not know) are two; Flags 0 leaves the flow
// control as it is.
os::TSerialLine CommLineSettings(int64_t baud, int64_t bits, int64_t parity, int64_t stopBits,
                                 int64_t flags);

// How the object opens a device; tests wrap the real port to replace one
// of its driver calls.
using TCommOpener = std::function<std::unique_ptr<os::TSerialPort>(const std::string& path)>;

class TCommMelloObject final : public TMelloObject {
 public:
  TCommMelloObject(uint16_t ownerId, uint16_t classId, TCommOpener opener = os::OpenSerialPort)
      : TMelloObject(ownerId, classId), opener_(std::move(opener)) {}
  int16_t Invoke(uint16_t member, TUserStack& stack, bool execute, bool isGet) override;

 private:
  struct TPort {
    std::unique_ptr<os::TSerialPort> Line;
    // The driver's error counters at the last query.
    os::TLineErrorCounts Seen;
  };

  TPort* PortOf(int64_t channel);
  // The error bits that arose since the last query (frame 8, overrun 2,
  // parity 4, break 16); 0 where the driver keeps no counters.
  int32_t TakeErrors(TPort& port);
  int64_t Open(std::string_view name);

  TCommOpener opener_;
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
