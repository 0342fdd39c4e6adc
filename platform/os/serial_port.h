// Serial lines: a terminal character device opened exclusively, without
// becoming the controlling terminal, in raw mode and never waiting.
//
// The exclusive open is the share-mode protocol of file.h (read and write
// access, both denied to others): a second open of the same device, by this
// process or another, is refused with 32 while the first one holds it.
//
// TSerialPort is an interface so that a test can wrap a real port and
// replace one driver call (TSerialPortWrapper forwards everything else).
//
// Thread-safety: a port belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct termios;

namespace cvd::os {

enum class TParity : uint8_t { None, Odd, Even };

struct TSerialFlow {
  bool RtsCts = false;      // hardware handshake
  bool XonXoffOut = false;  // the line's XOFF stops our output
  bool XonXoffIn = false;   // we send XOFF when our input fills up
};

struct TSerialLine {
  int64_t Baud = 9600;
  int32_t Bits = 8;  // 5..8
  TParity Parity = TParity::None;
  bool TwoStopBits = false;
  std::optional<TSerialFlow> Flow;  // none: the flow control stays as it is
};

// The driver's error counters since the device was set up.
struct TLineErrorCounts {
  int64_t Frame = 0;
  int64_t Overrun = 0;
  int64_t Parity = 0;
  int64_t Break = 0;
};

// Writes Line into Tio's speed, size, parity, stop and flow bits and leaves
// the rest alone. False (and Tio untouched) for a rate without a driver
// constant or a size outside 5..8.
bool ApplySerialLine(const TSerialLine& line, termios& tio);

class TSerialPort {
 public:
  virtual ~TSerialPort() = default;
  // Up to Count bytes the driver already holds: their number, 0 when none
  // waits, -1 on failure.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Hands up to Count bytes to the driver: the number taken, 0 when its
  // queue is full, -1 on failure.
  virtual int32_t Write(const void* data, int32_t count) = 0;
  // Bytes waiting to be read, and bytes not yet sent; -1 on failure.
  virtual int32_t InQueue() = 0;
  virtual int32_t OutQueue() = 0;
  // Sets speed, size, parity, stop bits and flow control at once.
  virtual bool SetLine(const TSerialLine& line) = 0;
  // False where the driver keeps no counters (a pseudo terminal).
  virtual bool ErrorCounts(TLineErrorCounts& counts) = 0;
};

// Opens the device at Path for reading and writing, exclusively. Nothing but
// a character device that is a terminal is opened (5 otherwise, 2 or 3 when
// it is missing, 32 while another open holds it). The reason of a failure
// is left in GetLastError().
std::unique_ptr<TSerialPort> OpenSerialPort(const std::string& path);

class TSerialPortWrapper : public TSerialPort {
 public:
  explicit TSerialPortWrapper(std::unique_ptr<TSerialPort> target) : target_(std::move(target)) {}
  int32_t Read(void* buffer, int32_t count) override { return target_->Read(buffer, count); }
  int32_t Write(const void* data, int32_t count) override { return target_->Write(data, count); }
  int32_t InQueue() override { return target_->InQueue(); }
  int32_t OutQueue() override { return target_->OutQueue(); }
  bool SetLine(const TSerialLine& line) override { return target_->SetLine(line); }
  bool ErrorCounts(TLineErrorCounts& counts) override { return target_->ErrorCounts(counts); }

 private:
  std::unique_ptr<TSerialPort> target_;
};

}  // namespace cvd::os
