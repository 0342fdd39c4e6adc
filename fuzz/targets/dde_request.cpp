// DDE requests and replies as a peer sends them: the reader refuses or
// reads, and what it read writes back to the same request; a procedure
// name it accepts is a name again.
#include <span>

#include "fuzz/fuzz_support.h"
#include "platform/ipc/dde_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::ipc;
  const std::span<const uint8_t> message(data, size);
  if (std::optional<TDdeRequest> request = DecodeRequest(message)) {
    std::optional<TDdeRequest> again = DecodeRequest(EncodeRequest(*request));
    cvd::fuzz::Check(again && again->Kind == request->Kind && again->Name == request->Name &&
                         again->Data == request->Data,
                     "a request read does not write back to itself");
    if (std::optional<std::string> procedure = ProcedureOf(request->Name))
      cvd::fuzz::Check(ProcedureOf(*procedure) == procedure, "a procedure name is no name");
  }
  for (TDdeKind kind : {TDdeKind::Initiate, TDdeKind::Execute, TDdeKind::Poke, TDdeKind::Request})
    if (std::optional<TDdeReply> reply = DecodeReply(kind, message))
      cvd::fuzz::Check(DecodeReply(kind, EncodeReply(kind, *reply)).has_value(), "a reply read does not write back");
  return 0;
}
