// The client side of dynamic data exchange: one conversation with a topic
// of a service (TDdeClientConv), and the numbered channels a script holds
// (TDdeChannels).
//
// A script names its conversations by the numbers DdeInitiate gave it.
// Those numbers stay as given: closing channel 1 leaves channel 2 where it
// was, and a closed number is never given again, so a number the script
// kept cannot come to address a different conversation; a closed or never
// given number finds nothing (the caller answers "Ungültiger DDE-Kanal").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ipc/dde_protocol.h"

namespace cvd::os {
class TCvdSocketChannel;
}

namespace cvd::ipc {

class TDdeClientConv {
 public:
  // Folder empty: DdeFolder().
  explicit TDdeClientConv(std::string folder = {});
  ~TDdeClientConv();
  TDdeClientConv(const TDdeClientConv&) = delete;
  TDdeClientConv& operator=(const TDdeClientConv&) = delete;

  // Connects to Service (a server of this user only) and opens Topic;
  // false with the reason in Error.
  bool Open(const std::string& service, const std::string& topic, std::string& error);
  bool IsOpen() const;
  void CloseLink();

  // Each waits for the server's answer at most TimeoutMs; a conversation
  // whose server does not answer in time, or answers out of form, is
  // closed.
  // Runs the procedure Command names (line ends after the name allowed).
  bool ExecuteMacro(const std::string& command);
  bool PokeData(const std::string& item, const std::string& data);
  // The item's value; nullopt when the server has none.
  std::optional<std::string> RequestData(const std::string& item);
  // The status of the last answer (Failed when none came).
  TDdeStatus LastStatus() const { return lastStatus_; }

  int TimeoutMs = 10000;
  // Called every few milliseconds while an answer is awaited, as a
  // platform's conversation keeps its messages flowing: a program that
  // serves the topic it talks to answers its own requests here.
  std::function<void()> OnIdle;

 private:
  std::optional<TDdeReply> Ask(const TDdeRequest& request);

  std::string folder_;
  std::unique_ptr<os::TCvdSocketChannel> channel_;
  TDdeStatus lastStatus_ = TDdeStatus::Failed;
};

class TDdeChannels {
 public:
  // Folder empty: DdeFolder().
  explicit TDdeChannels(std::string folder = {});
  ~TDdeChannels();

  // Opens a conversation with Service and Topic: its channel number (1,
  // then one above the highest given so far), or 0 when it did not open.
  int Initiate(const std::string& service, const std::string& topic);
  // Closes the channel's link and frees it; false when Channel names none.
  bool Terminate(int channel);
  // The open conversation of Channel; null for a number not given or
  // closed.
  TDdeClientConv* Find(int channel) const;
  int Count() const { return static_cast<int>(channels_.size()); }
  // Given to each conversation it opens (TDdeClientConv::OnIdle).
  std::function<void()> OnIdle;

 private:
  std::string folder_;
  std::map<int, std::unique_ptr<TDdeClientConv>> channels_;
  int lastNumber_ = 0;
};

}  // namespace cvd::ipc
