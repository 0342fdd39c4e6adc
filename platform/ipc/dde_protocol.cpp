// The reader and writer of the conversation's messages.
#include "platform/ipc/dde_protocol.h"

namespace cvd::ipc {

namespace {

void PutText(std::vector<uint8_t>& out, const std::string& text) {
  const auto size = static_cast<uint32_t>(text.size());
  // Lowest byte goes first: a size of 300 (0x12C) is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  out.insert(out.end(), text.begin(), text.end());
}

// Reads one text at At; false when its length runs past the end.
bool GetText(std::span<const uint8_t> message, size_t& at, std::string& text) {
  // The subtraction cannot wrap: both readers start at 1 in a message they found non-empty, and At
  // only moves past bytes known to be there.
  if (message.size() - at < 4) return false;
  const uint32_t size = message[at] | (message[at + 1] << 8) | (message[at + 2] << 16) |
                        (static_cast<uint32_t>(message[at + 3]) << 24);
  at += 4;
  // Compared with the bytes that remain, not as at + size, so a huge length has no sum to
  // overflow; Text is untouched on failure.
  if (size > message.size() - at) return false;
  text.assign(reinterpret_cast<const char*>(message.data() + at), size);
  at += size;
  return true;
}

bool ValidName(const std::string& name) { return !name.empty() && name.size() <= kMaxNameLength; }

bool NameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

}  // namespace

std::vector<uint8_t> EncodeRequest(const TDdeRequest& request) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(request.Kind));
  PutText(out, request.Name);
  if (request.Kind == TDdeKind::Poke) PutText(out, request.Data);
  return out;
}

std::optional<TDdeRequest> DecodeRequest(std::span<const uint8_t> message) {
  if (message.empty() || message.size() > kMaxDdeMessage) return std::nullopt;
  TDdeRequest request;
  const uint8_t kind = message[0];
  // Checked before the cast, so the switch in the server's Answer only meets the four named kinds.
  if (kind < 1 || kind > 4) return std::nullopt;
  request.Kind = static_cast<TDdeKind>(kind);
  size_t at = 1;
  if (!GetText(message, at, request.Name)) return std::nullopt;
  if (request.Kind == TDdeKind::Poke && !GetText(message, at, request.Data)) return std::nullopt;
  if (at != message.size()) return std::nullopt;
  // An Execute may carry an empty or overlong command here. ProcedureOf judges it later, so the
  // server answers Refused and keeps the conversation, whereas a nullopt from here ends it.
  if (request.Kind != TDdeKind::Execute && !ValidName(request.Name)) return std::nullopt;
  return request;
}

std::vector<uint8_t> EncodeReply(TDdeKind kind, const TDdeReply& reply) {
  std::vector<uint8_t> out{static_cast<uint8_t>(reply.Status)};
  if (kind == TDdeKind::Request && reply.Status == TDdeStatus::Ok) PutText(out, reply.Value);
  return out;
}

// A reply does not say which kind it answers, so Kind must be that of the request sent. An Ok to a
// Poke is one byte; an Ok to a Request is at least five, the last four being the value's length.
std::optional<TDdeReply> DecodeReply(TDdeKind kind, std::span<const uint8_t> message) {
  if (message.empty() || message[0] > static_cast<uint8_t>(TDdeStatus::NotInitiated)) return std::nullopt;
  TDdeReply reply;
  reply.Status = static_cast<TDdeStatus>(message[0]);
  size_t at = 1;
  if (kind == TDdeKind::Request && reply.Status == TDdeStatus::Ok && !GetText(message, at, reply.Value))
    return std::nullopt;
  if (at != message.size()) return std::nullopt;
  return reply;
}

std::optional<std::string> ProcedureOf(const std::string& command) {
  std::string name = command;
  while (!name.empty() && (name.back() == '\r' || name.back() == '\n')) name.pop_back();
  // Only trailing line ends were removed: "Run\r\n" becomes "Run", while "Run\nX" keeps its inner
  // one and fails in the loop below.
  if (name.empty() || name.size() > kMaxNameLength || !NameStart(static_cast<unsigned char>(name[0])))
    return std::nullopt;
  for (unsigned char c : name)
    if (!NameStart(c) && !(c >= '0' && c <= '9')) return std::nullopt;
  return name;
}

}  // namespace cvd::ipc
