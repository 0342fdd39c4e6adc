// ":Comm" over a pseudo terminal pair: the program's side is the slave, the
// test plays the device on the master. Line settings are read back from the
// driver; parity, which a pty drops, is checked on the setting handed to it.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "modules/objects/comm_object.h"
#include "modules/objects/tests/system_fixture.h"

namespace cvd::test {
namespace {

// A real port whose line setting and error counters a test may take over.
struct TPortHooks {
  std::function<bool(const os::TSerialLine&)> SetLine;  // empty: the driver's
  std::function<bool(os::TLineErrorCounts&)> ErrorCounts;
};

class THookedPort final : public os::TSerialPortWrapper {
 public:
  THookedPort(std::unique_ptr<os::TSerialPort> port, const TPortHooks& hooks)
      : TSerialPortWrapper(std::move(port)), hooks_(hooks) {}
  bool SetLine(const os::TSerialLine& line) override {
    return hooks_.SetLine ? hooks_.SetLine(line) : TSerialPortWrapper::SetLine(line);
  }
  bool ErrorCounts(os::TLineErrorCounts& counts) override {
    return hooks_.ErrorCounts ? hooks_.ErrorCounts(counts) : TSerialPortWrapper::ErrorCounts(counts);
  }

 private:
  const TPortHooks& hooks_;
};

TCommOpener HookedOpener(const TPortHooks& hooks) {
  return [&hooks](const std::string& path) -> std::unique_ptr<os::TSerialPort> {
    auto port = os::OpenSerialPort(path);
    if (port == nullptr) return nullptr;
    return std::make_unique<THookedPort>(std::move(port), hooks);
  };
}

class CommObject : public TSystemObjectFixture {
 protected:
  void SetUp() override {
    TSystemObjectFixture::SetUp();
    char name[256] = {};
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
  }
  void TearDown() override {
    close(master_);
    close(slave_);
    TSystemObjectFixture::TearDown();
  }

  // A member of Object with integer arguments: its integer result.
  int64_t Call(TCommMelloObject& object, uint16_t member, std::initializer_list<int64_t> args) {
    TUserStackBuilder frame;
    frame.Init();
    frame.PushInteger(0);
    frame.PushInteger(0);
    for (const int64_t a : args) frame.PushInteger(a);
    EXPECT_EQ(object.Invoke(member, frame.Stack(), true, false), 0);
    return frame.Stack().Entries[0].Integer;
  }
  int64_t Open(TCommMelloObject& object, const std::string& device) {
    TUserStackBuilder frame;
    frame.Init();
    frame.PushInteger(0);
    frame.PushInteger(0);
    frame.PushString(os::Utf8ToWide(device));
    frame.PushInteger(0);
    frame.PushInteger(0);
    EXPECT_EQ(object.Invoke(4, frame.Stack(), true, false), 0);
    return frame.Stack().Entries[0].Integer;
  }
  std::string ReadMaster() {
    std::string got;
    char buffer[256];
    for (int i = 0; i < 50; ++i) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
      if (n <= 0 && !got.empty()) break;
      if (n <= 0) usleep(10'000);
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST_F(CommObject, AProgramWritesAndReadsBytesOverTheLine) {
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  ASSERT_EQ(Run("var ch = CommOpen(\"" + path_ + "\", 0, 0)\n"
                "var mode = CommMode(ch, 115200, 8, 0, 1, 0, 0)\n"
                "var w = CommWrite(ch, \"hello\")\nvar nothing = CommRead(ch, 5)\n"),
            0)
      << compiler_->ErrorArgument();
  EXPECT_EQ(Value("ch"), "1");
  EXPECT_EQ(Value("mode"), "0");
  EXPECT_EQ(Value("w"), "5");
  EXPECT_EQ(Value("nothing"), "");  // nothing has arrived: no wait
  EXPECT_EQ(ReadMaster(), "hello");

  const std::string sent = "ab\x01\x80\xff";
  ASSERT_EQ(write(master_, sent.data(), sent.size()), 5);
  usleep(50'000);
  ASSERT_EQ(Run("var waiting = CommIn(1)\nvar none = CommRead(1, 0)\nvar part = CommRead(1, 2)\n"
                "var rest = CommRead(1, 100)\nvar state = CommState(1)\nvar queued = CommOut(1)\n"
                "var closed = CommClose(1)\nvar after = CommIn(1)\n"),
            0)
      << compiler_->ErrorArgument();
  EXPECT_EQ(Value("waiting"), "5");
  EXPECT_EQ(Value("none"), "");
  EXPECT_EQ(Value("part"), "ab");
  // Every byte is the character of the same code.
  EXPECT_EQ(Value("rest"), os::WideToUtf8(u"\u0001\u0080\u00ff"));
  EXPECT_EQ(Value("state"), "0");  // a pty keeps no error counters
  EXPECT_EQ(Value("queued"), "0");
  EXPECT_EQ(Value("closed"), "0");
  EXPECT_EQ(Value("after"), "-1");  // the channel is gone
}

TEST_F(CommObject, LineSettingsReachTheDriver) {
  TPortHooks hooks;
  TCommMelloObject object(static_cast<uint16_t>(handle_), 0, HookedOpener(hooks));
  const int64_t ch = Open(object, path_);
  ASSERT_GT(ch, 0);
  ASSERT_EQ(Call(object, 3, {ch, 115200, 8, 0, 2, 0, 0}), 0);
  termios tio {};
  ASSERT_EQ(tcgetattr(slave_, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);  // raw bytes
  // Baud 0 is 9600, Bits 0 is 8, stop bits 1 is one.
  ASSERT_EQ(Call(object, 3, {ch, 0, 0, 0, 1, 0, 0}), 0);
  ASSERT_EQ(tcgetattr(slave_, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
  // Rates without a driver constant and sizes outside 5..8 are refused.
  EXPECT_EQ(Call(object, 3, {ch, 12345, 8, 0, 1, 0, 0}), -1);
  EXPECT_EQ(Call(object, 3, {ch, 9600, 9, 0, 1, 0, 0}), -1);
  EXPECT_EQ(Call(object, 3, {ch + 1, 9600, 8, 0, 1, 0, 0}), -1);

  std::optional<os::TSerialLine> handed;
  hooks.SetLine = [&](const os::TSerialLine& line) {
    handed = line;
    return true;
  };
  const struct {
    int64_t Parity, Stop, Bits;
    os::TParity Expected;
    bool TwoStops;
  } cases[] = {
      {2, 3, 7, os::TParity::Even, true},  // one and a half stop bits become two
      {1, 1, 8, os::TParity::Odd, false},
      {0, 2, 5, os::TParity::None, true},
      {3, 0, 6, os::TParity::None, false},  // mark: the line has none
  };
  for (const auto& c : cases) {
    handed.reset();
    ASSERT_EQ(Call(object, 3, {ch, 19200, c.Bits, c.Parity, c.Stop, 500, 0}), 0);
    ASSERT_TRUE(handed.has_value());
    EXPECT_EQ(handed->Parity, c.Expected) << c.Parity;
    EXPECT_EQ(handed->TwoStopBits, c.TwoStops) << c.Stop;
    EXPECT_EQ(handed->Bits, c.Bits);
    EXPECT_EQ(handed->Baud, 19200);
    EXPECT_FALSE(handed->Flow.has_value());  // flags 0 keep the flow control
  }
  // Flow control from the control block's bits: RTS handshake, CTS output
  // flow and XON/XOFF each way.
  const struct {
    int64_t Flags;
    bool RtsCts, XonOut, XonIn;
  } flows[] = {
      {0x2000 | 0x0100, true, true, false},
      {0x0200, false, false, true},
      {0x0004, true, false, false},
      {0x1000, false, false, false},  // RTS on, no handshake
  };
  for (const auto& f : flows) {
    ASSERT_EQ(Call(object, 3, {ch, 9600, 8, 0, 1, 0, f.Flags}), 0);
    ASSERT_TRUE(handed->Flow.has_value()) << f.Flags;
    EXPECT_EQ(handed->Flow->RtsCts, f.RtsCts) << f.Flags;
    EXPECT_EQ(handed->Flow->XonXoffOut, f.XonOut) << f.Flags;
    EXPECT_EQ(handed->Flow->XonXoffIn, f.XonIn) << f.Flags;
  }
  // A driver that refuses the setting gives -1.
  hooks.SetLine = [](const os::TSerialLine&) { return false; };
  EXPECT_EQ(Call(object, 3, {ch, 9600, 8, 0, 1, 0, 0}), -1);
}

// A driver with error counters: what arose since the last query shows
// once, as -1 from the queue counts and as bits from CommState.
TEST_F(CommObject, LineErrorsShowOnceAndAreThenCleared) {
  int64_t counters[4] = {0, 0, 0, 0};
  TPortHooks hooks;
  hooks.ErrorCounts = [&](os::TLineErrorCounts& out) {
    out.Frame = counters[0];
    out.Overrun = counters[1];
    out.Parity = counters[2];
    out.Break = counters[3];
    return true;
  };
  TCommMelloObject object(static_cast<uint16_t>(handle_), 0, HookedOpener(hooks));
  const int64_t ch = Open(object, path_);
  ASSERT_GT(ch, 0);
  EXPECT_EQ(Call(object, 2, {ch}), 0);
  counters[2] = 1;  // a parity error
  EXPECT_EQ(Call(object, 2, {ch}), -1);
  EXPECT_EQ(Call(object, 2, {ch}), 0);  // cleared by the query
  counters[0] = 3;  // framing
  counters[3] = 1;  // break
  EXPECT_EQ(Call(object, 7, {ch}), 8 | 16);
  EXPECT_EQ(Call(object, 7, {ch}), 0);
  counters[1] = 5;  // overrun
  EXPECT_EQ(Call(object, 5, {ch}), -1);
  EXPECT_EQ(Call(object, 5, {ch}), 0);
}

TEST_F(CommObject, OnlyTerminalDevicesOpenAndEachOnlyOnce) {
  TCommMelloObject object(static_cast<uint16_t>(handle_), 0);
  const int64_t first = Open(object, path_);
  ASSERT_GT(first, 0);
  EXPECT_EQ(Open(object, path_), -1);
  TCommMelloObject other(static_cast<uint16_t>(handle_), 0);
  EXPECT_EQ(Open(other, path_), -1);
  const std::string file = Folder() + "/table.dat";
  std::ofstream(file) << "data";
  EXPECT_EQ(Open(object, file), -1);
  EXPECT_EQ(Open(object, Folder()), -1);
  EXPECT_EQ(Open(object, "/dev/null"), -1);  // a character device, no terminal
  EXPECT_EQ(Open(object, Folder() + "/missing"), -1);
  EXPECT_EQ(Call(object, 1, {first}), 0);
  EXPECT_EQ(Call(object, 1, {first}), -1);
  EXPECT_GT(Open(other, path_), 0);  // free again once closed

  EXPECT_EQ(CommDevicePath("COM1"), "/dev/ttyS0");
  EXPECT_EQ(CommDevicePath("com12"), "/dev/ttyS11");
  EXPECT_EQ(CommDevicePath("COM0"), "COM0");
  EXPECT_EQ(CommDevicePath("COMX"), "COMX");

  TUserStackBuilder frame;
  frame.Init();
  frame.PushInteger(0);
  frame.PushInteger(0);
  EXPECT_EQ(object.Invoke(9, frame.Stack(), true, false), -128);
}

TEST_F(CommObject, TheMemberTableHoldsTheEightDeclaredRecords) {
  const TMelloObjectClass* cls = ObjectClasses().GetClass(ObjectClasses().IndexOfName(":Comm"));
  ASSERT_NE(cls, nullptr);
  ASSERT_EQ(cls->MemberCount(), 8);
  const struct {
    int Id;
    const char* Name;
    int Required;
    TMelloType Result;
    size_t Parameters;
  } expected[] = {{1, "CommClose", 1, mtInteger, 1}, {2, "CommIn", 1, mtInteger, 1},
                  {3, "CommMode", 3, mtInteger, 7},  {4, "CommOpen", 1, mtInteger, 3},
                  {5, "CommOut", 1, mtInteger, 1},   {6, "CommRead", 2, mtString, 2},
                  {7, "CommState", 1, mtInteger, 1}, {8, "CommWrite", 2, mtInteger, 2}};
  for (const auto& e : expected) {
    TMemberAttributes m;
    ASSERT_TRUE(cls->GetMember(e.Id, m));
    EXPECT_EQ(m.Name, e.Name);
    EXPECT_EQ(m.AltName, e.Name);
    EXPECT_EQ(m.MinArgs, e.Required);
    EXPECT_EQ(m.Signature[0].Type, e.Result);
    EXPECT_EQ(m.Signature.size(), e.Parameters + 1) << e.Name;
    EXPECT_FALSE(m.Description.empty());
  }
}

}  // namespace
}  // namespace cvd::test
