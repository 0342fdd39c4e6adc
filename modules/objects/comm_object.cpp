/*
 * Serves the script calls on serial ports. Invoke takes the arguments from the script stack, finds
 * the port by its channel number and puts the answer of the line into entry 0. Open enters a port
 * into the table that the later calls search, so a program has to open a channel before it can use
 * one. The driver's error counters run on, so each port stores the counts last seen and TakeErrors
 * reports only the difference.
 */
#include "modules/objects/comm_object.h"

#include <algorithm>
#include <vector>

namespace cvd {

namespace {

// Invoke answers a member without implementation with the engine error of
// the number 128 (kErrBadFullTextCondition), which the interpreter reports.
constexpr int16_t kBadFullTextConditionForMember = static_cast<int16_t>(-kErrBadFullTextCondition);

// Upper limit of one CommRead: a larger request is cut to this, so the buffer stays bounded
// whatever count a program passes.
constexpr int32_t kMaxReadCount = 32767;

// Some literals are split after an \x escape because such an escape takes in every hex digit that
// follows it: without the split, the b of "bergebenen" would become part of the character code.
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

// Arguments count from 1 and lie behind the result and the object, so argument 1 is entry 2.
// Nothing is checked here: HasArg has to be asked first.
TUserStackEntry& Arg(TUserStack& stack, int n) { return stack.Entries[static_cast<size_t>(n + 1)]; }
// Count includes the two leading entries: with Count 3, argument 1 exists (2 < 3) and argument 2
// does not (3 < 3).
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
  // The step through unsigned char stops sign extension where char is signed: byte 0xE4 becomes
  // U+00E4 and not U+FFE4.
  for (const char c : bytes) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return text;
}
std::string TextToBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  // A character above 0xFF has no byte of its own and goes out as '?', so the byte count always
  // equals the number of UTF-16 units.
  for (const char16_t c : text) bytes.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return bytes;
}

// Flag bits of the control block programs pass.
constexpr int64_t kFlagOutxCtsFlow = 0x0004;
constexpr int64_t kFlagOutX = 0x0100;
constexpr int64_t kFlagInX = 0x0200;
constexpr int64_t kFlagRtsControlMask = 0x3000;
constexpr int64_t kFlagRtsHandshake = 0x2000;

}  // namespace

std::span<const ScriptFunctionDecl> CommMemberDeclarations() { return kCommMembers; }

std::string CommDevicePath(std::string_view name) {
  if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm')) {
    int64_t n = 0;
    // At most four digits count as a port number, which also keeps n small. COM12345 is therefore
    // passed on as a path.
    bool digits = name.size() <= 7;
    for (size_t i = 3; i < name.size() && digits; ++i) {
      if (name[i] < '0' || name[i] > '9') {
        digits = false;
      } else {
        n = n * 10 + (name[i] - '0');
      }
    }
    // COM3 gives /dev/ttyS2. COM0 fails the test for n and is returned as it was written.
    if (digits && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  return std::string(name);
}

os::TSerialLine CommLineSettings(int64_t baud, int64_t bits, int64_t parity, int64_t stopBits,
                                 int64_t flags) {
  os::TSerialLine line;
  line.Baud = baud <= 0 ? 9600 : baud;
  // Sizes beyond 8 become 0, which the driver refuses like them.
  line.Bits = bits < 1 ? 8 : bits > 8 ? 0 : static_cast<int32_t>(bits);
  line.Parity = parity == 1 ? os::TParity::Odd : parity == 2 ? os::TParity::Even : os::TParity::None;
  line.TwoStopBits = stopBits == 2 || stopBits == 3;
  if (flags != 0) {
    os::TSerialFlow flow;
    // The two RTS bits form one field and are compared as a whole: 0x2000 turns the handshake on,
    // while 0x1000 and 0x3000 do not.
    flow.RtsCts = (flags & kFlagOutxCtsFlow) != 0 || (flags & kFlagRtsControlMask) == kFlagRtsHandshake;
    flow.XonXoffOut = (flags & kFlagOutX) != 0;
    flow.XonXoffIn = (flags & kFlagInX) != 0;
    line.Flow = flow;
  }
  return line;
}

TCommMelloObject::TPort* TCommMelloObject::PortOf(int64_t channel) {
  // The pointer stays good while other channels come and go, since a map does not move its nodes;
  // it ends when this channel is erased. A closed number is not found again, because numbers are
  // not reused.
  const auto it = ports_.find(channel);
  return it == ports_.end() ? nullptr : &it->second;
}

int32_t TCommMelloObject::TakeErrors(TPort& port) {
  os::TLineErrorCounts now;
  if (!port.Line->ErrorCounts(now)) return 0;
  int32_t mask = 0;
  // The counts are tested for a difference, so a counter that wrapped round is noticed too. Two
  // new frame errors and one new parity error give 8 + 4 = 12, and a query right after that gives
  // 0.
  if (now.Frame != port.Seen.Frame) mask |= 8;
  if (now.Overrun != port.Seen.Overrun) mask |= 2;
  if (now.Parity != port.Seen.Parity) mask |= 4;
  if (now.Break != port.Seen.Break) mask |= 16;
  port.Seen = now;
  return mask;
}

// Queries the counters once before the port enters the table, so errors counted before the opening
// are not reported to the program. A failed opening returns -1 and uses up no channel number.
int64_t TCommMelloObject::Open(std::string_view name) {
  const std::string path = CommDevicePath(name);
  if (path.empty() || path.size() > 255) return -1;
  TPort port;
  port.Line = opener_(path);
  if (port.Line == nullptr) return -1;
  (void)TakeErrors(port);
  const int64_t channel = nextChannel_++;
  ports_.emplace(channel, std::move(port));
  errorMask_ = 0;
  return channel;
}

// A port that fails is no engine error: the return value stays 0 and the program sees -1 or an
// empty text as the result. Only an unknown member or a stack without result and object returns a
// negative code.
int16_t TCommMelloObject::Invoke(uint16_t member, TUserStack& stack, bool, bool) {
  if (stack.Count < 2) return kBadFullTextConditionForMember;
  TUserStackEntry& result = stack.Entries[0];
  if (member == 0) {
    SetWideBuffer(result.Text, u"");
    return 0;
  }
  if (member > 8) return kBadFullTextConditionForMember;
  // CommOpen comes before the channel lookup because its first argument is a device name.
  if (member == 4) {
    result.Integer = Open(TextToBytes(TextArg(stack, 1)));
    return 0;
  }
  TPort* port = PortOf(IntArg(stack, 1));
  if (port == nullptr) {
    // CommRead has a text result, so an unknown channel gives it an empty text where the other
    // members give -1.
    if (member == 6) {
      SetWideBuffer(result.Text, u"");
    } else {
      result.Integer = -1;
    }
    return 0;
  }
  switch (member) {
    case 1:
      // Erasing the entry destroys the port object it owns; the pointer port must not be used
      // after this line.
      ports_.erase(IntArg(stack, 1));
      result.Integer = 0;
      return 0;
    case 2:
    case 5: {
      errorMask_ = TakeErrors(*port);
      // New line errors take precedence over the count. The query has used them up, so the next
      // call gives the count again unless further errors arose.
      if (errorMask_ != 0) {
        result.Integer = -1;
      } else {
        result.Integer = member == 2 ? port->Line->InQueue() : port->Line->OutQueue();
      }
      return 0;
    }
    case 3: {
      const os::TSerialLine line = CommLineSettings(IntArg(stack, 2), IntArg(stack, 3), IntArg(stack, 4),
                                                    IntArg(stack, 5), IntArg(stack, 7));
      result.Integer = port->Line->SetLine(line) ? 0 : -1;
      return 0;
    }
    case 6: {
      const int64_t wanted = IntArg(stack, 2);
      std::string bytes;
      if (wanted >= 1) {
        // The limit is applied in 64 bits, before the casts, so a huge count cannot turn into a
        // small or negative one.
        bytes.resize(static_cast<size_t>(std::min<int64_t>(wanted, kMaxReadCount)));
        const int32_t n = port->Line->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        errorMask_ = n < 0 ? -1 : 0;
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
      // A write may take only part of the bytes; the loop goes on behind them until all are out or
      // the driver takes none.
      while (written < bytes.size()) {
        const int32_t n = port->Line->Write(
            bytes.data() + written, static_cast<int32_t>(std::min<size_t>(bytes.size() - written, INT32_MAX)));
        if (n <= 0) break;
        written += static_cast<size_t>(n);
      }
      if (written == bytes.size()) {
        result.Integer = static_cast<int64_t>(written);
      } else {
        // A write that stops halfway reports the negated count: 4 of 10 bytes give -4. An empty
        // text never enters the loop and gives 0.
        result.Integer = written == 0 ? -1 : -static_cast<int64_t>(written);
      }
      return 0;
    }
    default: return kBadFullTextConditionForMember;
  }
}

}  // namespace cvd
