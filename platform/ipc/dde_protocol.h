// The messages of a conversation between a client and a server of dynamic
// data exchange, and their reader and writer.
//
// Each message travels whole in the channel's framing (a u32 length before
// it, platform/os/message_channel.h). Byte order little-endian; a text is
// its length then its bytes (Windows-1252, no terminating zero).
//
// Request:
//   OFFSET  SIZE  DESCRIPTION
//   0       1     kind: 1 Initiate, 2 Execute, 3 Poke, 4 Request
//   1       4+n   Initiate: topic   Execute: command   Poke: item   Request: item
//   …       4+n   Poke only: data
// Nothing may follow the last text. A topic or item is 1..kMaxNameLength
// bytes, a command or data at most what the message leaves.
//
// Reply:
//   0       1     status (TDdeStatus)
//   1       4+n   Request with status Ok only: the item's value
//
// The reader checks every length against the bytes that remain and refuses
// a message that breaks any rule above; it never trusts a length to size
// anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cvd::ipc {

// The largest message either side reads; a longer one is refused unread.
inline constexpr uint32_t kMaxDdeMessage = 64 * 1024;
inline constexpr size_t kMaxNameLength = 255;

enum class TDdeKind : uint8_t { Initiate = 1, Execute = 2, Poke = 3, Request = 4 };

enum class TDdeStatus : uint8_t {
  Ok = 0,
  // The topic's owner refused or failed (no such procedure, no value).
  Failed = 1,
  // Initiate: the service has no such topic.
  NoTopic = 2,
  // The request broke the message rules, or an Execute named no procedure.
  Refused = 3,
  // A request other than Initiate before the conversation had its topic.
  NotInitiated = 4,
};

struct TDdeRequest {
  TDdeKind Kind = TDdeKind::Initiate;
  std::string Name;  // topic or item; the command of an Execute
  std::string Data;  // Poke only
};

struct TDdeReply {
  TDdeStatus Status = TDdeStatus::Failed;
  std::string Value;  // Request only
};

std::vector<uint8_t> EncodeRequest(const TDdeRequest& request);
// Nullopt when Message breaks a rule.
std::optional<TDdeRequest> DecodeRequest(std::span<const uint8_t> message);

std::vector<uint8_t> EncodeReply(TDdeKind kind, const TDdeReply& reply);
std::optional<TDdeReply> DecodeReply(TDdeKind kind, std::span<const uint8_t> message);

// The procedure an Execute command names: the command without the line
// ends after it, when what is left is one name (a letter or "_", then
// letters, digits and "_"; letters include those of Windows-1252 above
// 0xC0 but × and ÷); nullopt for anything else (blanks, brackets, a second
// line, an empty command).
std::optional<std::string> ProcedureOf(const std::string& command);

}  // namespace cvd::ipc
