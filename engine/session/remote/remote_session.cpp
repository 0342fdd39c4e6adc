// The remote session: the connect, the exchange of each request, and one
// operation per command row.
//
// Divisions: factory and life · requests · sessions and databases · tables.
#include "engine/session/remote/remote_session.h"

#include <algorithm>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/remote/exchange.h"
#include "engine/storage/record/definition_records.h"

namespace cvd::remote {

namespace {

// The longest text a reply brings back for a call that takes whole texts.
constexpr uint16_t kTextLength = 32767;

bool IsLocalHost(const std::string& host) {
  return host.empty() || host == "." || host == "localhost";
}

}  // namespace

// ===========================================================================
// Factory and life
// ===========================================================================

TCvdRemoteSessionFactory MakeRemoteSessionFactory(TRemoteSettings settings) {
  TCvdRemoteSessionFactory factory;
  factory.Create = [settings](std::string path, std::string host) -> std::unique_ptr<TCvdSession> {
    return std::make_unique<TCvdRemoteSession>(std::move(path), std::move(host), settings);
  };
  return factory;
}

TCvdRemoteSession::TCvdRemoteSession(std::string path, std::string host, TRemoteSettings settings)
    : path_(std::move(path)), host_(std::move(host)), settings_(std::move(settings)) {}

TCvdRemoteSession::~TCvdRemoteSession() { Close(); }

int16_t TCvdRemoteSession::Open(TCvdSessionHandle sessionHandle, const TCvdEngineParts&) {
  ownSession_ = sessionHandle;
  std::string error;
  // Another host is reached over TLS only: a server that cannot prove who
  // it is gets no request at all.
  if (IsLocalHost(host_))
    channel_ = ConnectUnix(
        settings_.SocketPath.empty() ? DefaultSocketPath() : settings_.SocketPath, error);
  else
    channel_ = ConnectTls(host_, settings_.Port, settings_.Trust, settings_.ReplyTimeoutMs, error);
  if (channel_ == nullptr) return kApiServerUnavailable;
  ++requests_;
  const int16_t r = Connect(*channel_, path_, settings_.ReplyTimeoutMs);
  if (r < 1) {
    Close();
    return r < 0 ? r : kApiServerUnavailable;
  }
  serverSession_ = r;
  return kApiOk;
}

void TCvdRemoteSession::Close() {
  channel_.reset();
  serverSession_ = 0;
}

// ===========================================================================
// Requests
// ===========================================================================

TCvdFormatter& TCvdRemoteSession::BeginRequest(TCommand command) {
  formatter_.Clear();
  formatter_.WriteWord(kRequestMarker);
  formatter_.WriteWord(static_cast<uint16_t>(command));
  command_ = command;
  ++requests_;
  return formatter_;
}

int16_t TCvdRemoteSession::SendRequest() {
  if (channel_ == nullptr || !channel_->IsOpen()) return kApiServerUnavailable;
  const int16_t r = Exchange(*channel_, formatter_.Bytes(), reply_, settings_.ReplyTimeoutMs);
  // A channel that closed on the way takes the connection with it.
  if (!channel_->IsOpen()) serverSession_ = 0;
  if (r != kApiOk) return r;
  formatter_.StartReading(reply_);
  formatter_.ReadCardinal();
  return kApiOk;
}

uint16_t TCvdRemoteSession::ServerTable(int32_t table) const {
  const TCommandRow* row = FindCommand(static_cast<uint16_t>(command_));
  const TTableHandleForm form = row != nullptr ? row->TableForm : TTableHandleForm::Table;
  return static_cast<uint16_t>(TableInForm(table, serverSession_, form));
}

template <class Fn>
int16_t TCvdRemoteSession::Reply(Fn&& rest) {
  if (const int16_t r = SendRequest(); r != kApiOk) return r;
  try {
    return rest(formatter_);
  } catch (const ECvdPipeMessage&) {
    return kApiCommunicationError;
  }
}

namespace {

auto Result = [](TCvdFormatter& f) -> int16_t { return f.ReadSmallInt(); };
// The reply of a call that answers its result and one record: the record
// goes into Out, at most Out's size.
auto ResultAndBlock(std::span<uint8_t> out) {
  return [out](TCvdFormatter& in) -> int16_t {
    const int16_t r = in.ReadSmallInt();
    in.ReadBlock(out);
    return r;
  };
}

}  // namespace

// ===========================================================================
// Sessions and databases
// ===========================================================================

int16_t TCvdRemoteSession::CloseSession() {
  if (channel_ == nullptr || !channel_->IsOpen()) return kApiOk;
  BeginRequest(TCommand::CloseSession).WriteWord(static_cast<uint16_t>(serverSession_));
  const int16_t r = Reply(Result);
  Close();
  // The session is gone on this side whatever the server said.
  return r == kApiServerUnavailable ? kApiOk : r;
}

int16_t TCvdRemoteSession::GetLastError(int16_t& code, std::string& message) {
  auto& f = BeginRequest(TCommand::GetLastError);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteWord(kTextLength);
  return Reply([&](TCvdFormatter& in) {
    const int16_t r = in.ReadSmallInt();
    code = in.ReadSmallInt();
    message = in.ReadString(kTextLength);
    return r;
  });
}

int16_t TCvdRemoteSession::GetErrorLine(std::u16string& line) {
  auto& f = BeginRequest(TCommand::GetErrorLine);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteWord(kTextLength);
  return Reply([&](TCvdFormatter& in) {
    const int16_t r = in.ReadSmallInt();
    line = in.ReadWideString(kTextLength);
    return r;
  });
}

int16_t TCvdRemoteSession::GetSessionInfo(std::span<uint8_t> settings) {
  BeginRequest(TCommand::GetSessionInfo).WriteWord(static_cast<uint16_t>(serverSession_));
  return Reply(ResultAndBlock(settings));
}

int16_t TCvdRemoteSession::SetSessionInfo(std::span<const uint8_t> settings) {
  auto& f = BeginRequest(TCommand::SetSessionInfo);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteBlock(settings);
  return Reply(Result);
}

int16_t TCvdRemoteSession::SetStorageSizes(int32_t indexPageSize, int32_t blobBlockSize) {
  auto& f = BeginRequest(TCommand::SetStorageSizes);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteInteger(indexPageSize);
  f.WriteInteger(blobBlockSize);
  return Reply(Result);
}

int16_t TCvdRemoteSession::SetSessionOptions(uint8_t optionA, uint8_t optionB, int32_t lockTimeout) {
  auto& f = BeginRequest(TCommand::SetSessionOptions);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteWord(optionA);
  f.WriteWord(optionB);
  f.WriteInteger(lockTimeout);
  return Reply(Result);
}

int16_t TCvdRemoteSession::CreateDatabase(int16_t kind, std::string_view location,
                                          int16_t withCatalog, int16_t encryption,
                                          std::u16string_view key) {
  auto& f = BeginRequest(TCommand::CreateDatabase);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteSmallInt(kind);
  f.WriteString(location);
  f.WriteSmallInt(withCatalog);
  f.WriteSmallInt(encryption);
  f.WriteWideString(key);
  return Reply(Result);
}

int16_t TCvdRemoteSession::OpenDatabase(std::string_view location,
                                        std::u16string_view serverPassword,
                                        std::u16string_view password, int16_t options) {
  auto& f = BeginRequest(TCommand::OpenDatabase);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteString(location);
  f.WriteWideString(serverPassword);
  f.WriteWideString(password);
  f.WriteSmallInt(options);
  const int16_t r = Reply(Result);
  // The request held passwords.
  formatter_.Clear();
  return r;
}

int16_t TCvdRemoteSession::CloseDatabase() {
  BeginRequest(TCommand::CloseDatabase).WriteWord(static_cast<uint16_t>(serverSession_));
  return Reply(Result);
}

int16_t TCvdRemoteSession::IsSingleFileDatabase() {
  BeginRequest(TCommand::IsSingleFileDatabase).WriteWord(static_cast<uint16_t>(serverSession_));
  return Reply(Result);
}

int16_t TCvdRemoteSession::GetDatabaseInfo(std::span<uint8_t> info) {
  BeginRequest(TCommand::GetDatabaseInfo).WriteWord(static_cast<uint16_t>(serverSession_));
  return Reply(ResultAndBlock(info));
}

int16_t TCvdRemoteSession::CloseUnusedTables() {
  BeginRequest(TCommand::CloseUnusedTables).WriteWord(static_cast<uint16_t>(serverSession_));
  return Reply(Result);
}

int16_t TCvdRemoteSession::OpenTable(std::u16string_view name, std::u16string_view password,
                                     int16_t accessMode, uint8_t remoteFlag, uint8_t openOption) {
  auto& f = BeginRequest(TCommand::OpenTable);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteWideString(name);
  f.WriteWideString(password);
  f.WriteSmallInt(accessMode);
  f.WriteWord(remoteFlag);
  f.WriteWord(openOption);
  return Reply([&](TCvdFormatter& in) {
    return static_cast<int16_t>(TableToClient(in.ReadSmallInt(), ownSession_));
  });
}

int16_t TCvdRemoteSession::FindTable(std::u16string_view name) {
  auto& f = BeginRequest(TCommand::FindTable);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteWideString(name);
  return Reply([&](TCvdFormatter& in) {
    return static_cast<int16_t>(TableToClient(in.ReadSmallInt(), ownSession_));
  });
}

int16_t TCvdRemoteSession::TableExists(std::string_view name) {
  auto& f = BeginRequest(TCommand::TableExists);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteString(name);
  return Reply(Result);
}

int32_t TCvdRemoteSession::GetTableNames(std::string& names) {
  auto& f = BeginRequest(TCommand::GetTableNames);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteCardinal(kMaxMessageSize / 2);
  int32_t length = 0;
  const int16_t r = Reply([&](TCvdFormatter& in) -> int16_t {
    length = in.ReadInteger();
    names = in.ReadString(kMaxMessageSize / 2);
    return kApiOk;
  });
  return r != kApiOk ? r : length;
}

int16_t TCvdRemoteSession::DeleteTable(std::u16string_view name, std::u16string_view password) {
  auto& f = BeginRequest(TCommand::DeleteTable);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteWideString(name);
  f.WriteWideString(password);
  return Reply(Result);
}

int16_t TCvdRemoteSession::RenameTable(std::u16string_view oldName, std::u16string_view newName,
                                       std::u16string_view password) {
  auto& f = BeginRequest(TCommand::RenameTable);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteWideString(oldName);
  f.WriteWideString(newName);
  f.WriteWideString(password);
  return Reply(Result);
}

int16_t TCvdRemoteSession::CreateTable(std::span<const uint8_t> info, std::u16string_view key,
                                       std::span<const uint8_t> fields,
                                       std::span<const uint8_t> keys,
                                       std::span<const uint8_t> checks,
                                       std::span<const uint8_t> rules) {
  // Whole records only, as the local call takes them.
  if (fields.size() % kFieldSpecSize != 0 || keys.size() % kKeySpecSize != 0 ||
      checks.size() % kCheckSpecSize != 0 || rules.size() % kIntegrityRuleSpecSize != 0)
    return kApiCannotCreateTable;
  auto& f = BeginRequest(TCommand::CreateTable);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteBlock(info);
  f.WriteWideString(key);
  auto records = [&f](std::span<const uint8_t> bytes, size_t size) {
    f.WriteWord(static_cast<uint16_t>(bytes.size() / size));
    for (size_t i = 0; i < bytes.size(); i += size) f.WriteBlock(bytes.subspan(i, size));
  };
  records(fields, kFieldSpecSize);
  records(keys, kKeySpecSize);
  records(checks, kCheckSpecSize);
  records(rules, kIntegrityRuleSpecSize);
  return Reply(Result);
}

int16_t TCvdRemoteSession::CheckLink(std::string_view link) {
  auto& f = BeginRequest(TCommand::CheckLink);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteString(link);
  return Reply(Result);
}

int16_t TCvdRemoteSession::GetLinks(std::u16string& links) {
  auto& f = BeginRequest(TCommand::GetLinks);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteWord(kTextLength);
  return Reply([&](TCvdFormatter& in) {
    const int16_t r = in.ReadSmallInt();
    links = in.ReadWideString(kTextLength);
    return r;
  });
}

int16_t TCvdRemoteSession::SetPrimaryTable(int32_t table) {
  auto& f = BeginRequest(TCommand::SetPrimaryTable);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteWord(ServerTable(table));
  return Reply(Result);
}

// ===========================================================================
// Tables
// ===========================================================================

int16_t TCvdRemoteSession::CloseTable(int32_t table) {
  BeginRequest(TCommand::CloseTable).WriteWord(ServerTable(table));
  return Reply(Result);
}

int16_t TCvdRemoteSession::GetTableInfo(int32_t table, std::span<uint8_t> info) {
  BeginRequest(TCommand::GetTableInfo).WriteWord(ServerTable(table));
  return Reply(ResultAndBlock(info));
}

int16_t TCvdRemoteSession::GetTableName(int32_t table, bool fullPath, std::string& name) {
  auto& f = BeginRequest(TCommand::GetTableName);
  f.WriteWord(ServerTable(table));
  f.WriteWord(kTextLength);
  f.WriteWord(fullPath ? 1 : 0);
  return Reply([&](TCvdFormatter& in) {
    const int16_t r = in.ReadSmallInt();
    name = in.ReadString(kTextLength);
    return r;
  });
}

int32_t TCvdRemoteSession::GetTableRecordCount(int32_t table) {
  BeginRequest(TCommand::GetTableRecordCount).WriteWord(ServerTable(table));
  int32_t count = 0;
  const int16_t r = Reply([&](TCvdFormatter& in) -> int16_t {
    count = in.ReadInteger();
    return kApiOk;
  });
  return r != kApiOk ? r : count;
}

int16_t TCvdRemoteSession::GetCheckCount(int32_t table) {
  BeginRequest(TCommand::GetCheckCount).WriteWord(ServerTable(table));
  return Reply(Result);
}

int16_t TCvdRemoteSession::GetCheck(int32_t table, int16_t index, std::span<uint8_t> check) {
  auto& f = BeginRequest(TCommand::GetCheck);
  f.WriteWord(ServerTable(table));
  f.WriteSmallInt(index);
  return Reply(ResultAndBlock(check));
}

int16_t TCvdRemoteSession::GetForeignKeyCount(int32_t table) {
  BeginRequest(TCommand::GetForeignKeyCount).WriteWord(ServerTable(table));
  return Reply(Result);
}

int16_t TCvdRemoteSession::GetForeignKey(int32_t table, int16_t index, std::span<uint8_t> rule) {
  auto& f = BeginRequest(TCommand::GetForeignKey);
  f.WriteWord(ServerTable(table));
  f.WriteSmallInt(index);
  return Reply(ResultAndBlock(rule));
}

int16_t TCvdRemoteSession::GetIndexNames(int32_t table, std::string& names) {
  auto& f = BeginRequest(TCommand::GetIndexNames);
  f.WriteWord(ServerTable(table));
  f.WriteWord(kTextLength);
  return Reply([&](TCvdFormatter& in) {
    const int16_t r = in.ReadSmallInt();
    names = in.ReadString(kTextLength);
    return r;
  });
}

}  // namespace cvd::remote
