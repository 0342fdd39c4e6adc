// The remote session: the connect, the exchange of each request, and one
// operation per command row.
//
// Divisions: factory and life · requests · sessions and databases · tables.
#include "engine/session/remote/remote_session.h"

#include <algorithm>
#include <type_traits>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/database_name.h"
#include "engine/session/api/api_records.h"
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
  moved_.clear();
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
  int16_t result;
  try {
    result = rest(formatter_);
  } catch (const ECvdPipeMessage&) {
    return kApiCommunicationError;
  }
  // Any request may have moved records of a cursor with a callback.
  if (!moved_.empty() && command_ != TCommand::TakeRecordMoves) TakeRecordMoves();
  return result;
}

template <class Fn>
int32_t TCvdRemoteSession::Reply32(Fn&& rest) {
  if (const int16_t r = SendRequest(); r != kApiOk) return r;
  int32_t result;
  try {
    result = rest(formatter_);
  } catch (const ECvdPipeMessage&) {
    return kApiCommunicationError;
  }
  if (!moved_.empty() && command_ != TCommand::TakeRecordMoves) TakeRecordMoves();
  return result;
}

void TCvdRemoteSession::Attach(std::unique_ptr<IMessageChannel> channel, int ownSession,
                               int serverSession) {
  channel_ = std::move(channel);
  ownSession_ = ownSession;
  serverSession_ = serverSession;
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
  // The server knows its own host: it gets the place alone.
  f.WriteString(ExtractDatabaseName(location));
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
  f.WriteString(ExtractDatabaseName(location));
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
  WriteDefinition(f, info, key, fields, keys, checks, rules);
  return Reply(Result);
}

void TCvdRemoteSession::WriteDefinition(TCvdFormatter& f, std::span<const uint8_t> info,
                                        std::u16string_view key, std::span<const uint8_t> fields,
                                        std::span<const uint8_t> keys,
                                        std::span<const uint8_t> checks,
                                        std::span<const uint8_t> rules) {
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


int16_t TCvdRemoteSession::OpenCursor(int32_t table, std::string_view name) {
  auto& f = BeginRequest(TCommand::OpenCursor);
  f.WriteWord(ServerTable(table));
  f.WriteString(name);
  return Reply([&](TCvdFormatter& in) {
    return static_cast<int16_t>(CursorToClient(in.ReadSmallInt(), ownSession_));
  });
}

// ===========================================================================
// Cursors and records
// ===========================================================================

namespace {

uint16_t Cursor(int32_t cursor) { return static_cast<uint16_t>(CursorToServer(cursor)); }

struct TSimpleRow {
  TCommand Command;
  bool Wide;  // an i32 result
};

TSimpleRow SimpleRow(TCvdCursorOp op) {
  using O = TCvdCursorOp;
  using C = TCommand;
  switch (op) {
    case O::CloseCursor: return {C::CloseCursor, false};
    case O::NewRecord: return {C::NewRecord, false};
    case O::PostNewRecord: return {C::PostNewRecord, false};
    case O::CancelNewRecord: return {C::CancelNewRecord, false};
    case O::DeleteRecord: return {C::DeleteRecord, false};
    case O::EditRecord: return {C::EditRecord, false};
    case O::PostEdit: return {C::PostEdit, false};
    case O::CancelEdit: return {C::CancelEdit, false};
    case O::GetIndexNo: return {C::GetIndexNo, false};
    case O::GetColumnCount: return {C::GetColumnCount, false};
    case O::GetRecordCount: return {C::GetRecordCount, true};
    case O::FirstRecord: return {C::FirstRecord, true};
    case O::LastRecord: return {C::LastRecord, true};
    case O::GetRecordNo: return {C::GetRecordNo, true};
    case O::GetCursorTable: return {C::GetCursorTable, false};
    case O::GetMarkCount: return {C::GetMarkCount, true};
    case O::ToggleMark: return {C::ToggleMark, false};
    case O::ClearMarks: return {C::ClearMarks, false};
    case O::MarkIndexRange: return {C::MarkIndexRange, true};
    case O::CopyRecord: return {C::CopyRecord, false};
    case O::GetRecordSize: return {C::GetRecordSize, false};
    case O::DeleteAllRecords: return {C::DeleteAllRecords, false};
    case O::IsWritable: return {C::IsWritable, false};
    case O::IsCursorReady: return {C::IsCursorReady, false};
    case O::GetSequenceNo: return {C::GetSequenceNo, true};
    case O::GetTableLevel: return {C::GetTableLevel, false};
    case O::GetAutoIncValue: return {C::GetAutoIncValue, true};
  }
  return {C::CloseCursor, false};
}

// The rows with one number besides the cursor: its width on the wire and
// the result's.
struct TValueRow {
  TCommand Command;
  bool WideValue;
  bool WideResult;
};

TValueRow ValueRow(TCvdCursorValueOp op) {
  using O = TCvdCursorValueOp;
  using C = TCommand;
  switch (op) {
    case O::MoveBy: return {C::MoveBy, true, true};
    case O::GotoRecord: return {C::GotoRecord, true, true};
    case O::GotoSequenceNo: return {C::GotoSequenceNo, true, true};
    case O::IsMarked: return {C::IsMarked, true, false};
    case O::SetAutoIncValue: return {C::SetAutoIncValue, true, false};
    case O::GetColumnType: return {C::GetColumnType, false, false};
    case O::SetFilterActive: return {C::SetFilterActive, false, false};
    case O::Resynchronize: return {C::Resynchronize, false, false};
    case O::DeleteMarkedRecords: return {C::DeleteMarkedRecords, false, false};
    case O::NewLinkedRecord: return {C::NewLinkedRecord, false, false};
  }
  return {C::MoveBy, true, true};
}

// The reply of a call that answers its result and one text.
template <class Text>
auto ResultAndText(Text& out, size_t max) {
  return [&out, max](TCvdFormatter& in) -> int16_t {
    const int16_t r = in.ReadSmallInt();
    if constexpr (std::is_same_v<Text, std::string>) out = in.ReadString(max);
    else out = in.ReadWideString(max);
    return r;
  };
}

// A code block of the reply into the caller's: as the local call stores it.
auto ResultAndCode(std::span<uint8_t> code) {
  return [code](TCvdFormatter& in) -> int16_t {
    const int16_t r = in.ReadSmallInt();
    in.ReadBlock(code);
    return r;
  };
}

}  // namespace

int32_t TCvdRemoteSession::SimpleCursor(TCommand command, int32_t cursor, bool wide) {
  BeginRequest(command).WriteWord(Cursor(cursor));
  return Reply32([wide](TCvdFormatter& in) -> int32_t {
    return wide ? in.ReadInteger() : in.ReadSmallInt();
  });
}

int32_t TCvdRemoteSession::CursorOp(TCvdCursorOp op, int32_t cursor) {
  const TSimpleRow row = SimpleRow(op);
  const int32_t r = SimpleCursor(row.Command, cursor, row.Wide);
  if (op == TCvdCursorOp::GetCursorTable) return TableToClient(r, ownSession_);
  if (op == TCvdCursorOp::CloseCursor && r == kApiOk) moved_.erase(cursor);
  return r;
}

int32_t TCvdRemoteSession::CursorValueOp(TCvdCursorValueOp op, int32_t cursor, int32_t value) {
  const TValueRow row = ValueRow(op);
  auto& f = BeginRequest(row.Command);
  f.WriteWord(Cursor(cursor));
  if (op == TCvdCursorValueOp::NewLinkedRecord) value = CursorToServer(value);
  if (row.WideValue) f.WriteInteger(value);
  else f.WriteSmallInt(static_cast<int16_t>(value));
  return Reply32([&row](TCvdFormatter& in) -> int32_t {
    return row.WideResult ? in.ReadInteger() : in.ReadSmallInt();
  });
}

int16_t TCvdRemoteSession::CompareRecords(int32_t cursor, std::string_view indexName,
                                          int32_t recordA, int32_t recordB) {
  auto& f = BeginRequest(TCommand::CompareRecords);
  f.WriteWord(Cursor(cursor));
  f.WriteString(indexName);
  f.WriteInteger(recordA);
  f.WriteInteger(recordB);
  return Reply(Result);
}

int16_t TCvdRemoteSession::SetIndex(int32_t cursor, std::string_view name, uint8_t keepMarks) {
  auto& f = BeginRequest(TCommand::SetIndex);
  f.WriteWord(Cursor(cursor));
  f.WriteString(name);
  f.WriteWord(keepMarks);
  return Reply(Result);
}

int16_t TCvdRemoteSession::GetIndexName(int32_t cursor, std::string& name) {
  auto& f = BeginRequest(TCommand::GetIndexName);
  f.WriteWord(Cursor(cursor));
  f.WriteWord(kTextLength);
  return Reply(ResultAndText(name, kTextLength));
}

int16_t TCvdRemoteSession::SetFilter(int32_t cursor, std::u16string_view condition,
                                     int16_t options) {
  auto& f = BeginRequest(TCommand::SetFilter);
  f.WriteWord(Cursor(cursor));
  f.WriteWideString(condition);
  f.WriteSmallInt(options);
  return Reply(Result);
}

int16_t TCvdRemoteSession::GetColumnDef(int32_t cursor, int16_t column, std::span<uint8_t> field) {
  auto& f = BeginRequest(TCommand::GetColumnDef);
  f.WriteWord(Cursor(cursor));
  f.WriteSmallInt(column);
  return Reply([field](TCvdFormatter& in) -> int16_t {
    const int16_t r = in.ReadSmallInt();
    // A column out of range leaves the caller's record as it was.
    const std::vector<uint8_t> bytes = in.ReadBlock(field.size());
    if (r == kApiOk) std::copy(bytes.begin(), bytes.end(), field.begin());
    return r;
  });
}

int16_t TCvdRemoteSession::GetColumnNo(int32_t cursor, std::string_view name) {
  auto& f = BeginRequest(TCommand::GetColumnNo);
  f.WriteWord(Cursor(cursor));
  f.WriteString(name);
  return Reply(Result);
}

int32_t TCvdRemoteSession::GetEnumValueIndex(int32_t cursor, int16_t column,
                                             std::string_view value) {
  auto& f = BeginRequest(TCommand::GetEnumValueIndex);
  f.WriteWord(Cursor(cursor));
  f.WriteSmallInt(column);
  f.WriteWord(static_cast<uint16_t>(std::min<size_t>(value.size() + 1, 0xFFFF)));
  f.WriteString(value);
  return Reply(Result);
}

int16_t TCvdRemoteSession::GetRecordBuffer(int32_t cursor, std::span<uint8_t> buffer) {
  auto& f = BeginRequest(TCommand::GetRecordBuffer);
  f.WriteWord(Cursor(cursor));
  f.WriteCardinal(static_cast<uint32_t>(buffer.size()));
  return Reply(ResultAndBlock(buffer));
}

int16_t TCvdRemoteSession::PutRecordBuffer(int32_t cursor, std::span<const uint8_t> buffer) {
  auto& f = BeginRequest(TCommand::PutRecordBuffer);
  f.WriteWord(Cursor(cursor));
  f.WriteCardinal(static_cast<uint32_t>(buffer.size()));
  f.WriteBlock(buffer);
  return Reply(Result);
}

// Ours (docs/server.md): one round trip for the records of a batch; a
// server answers fewer than asked when one reply cannot hold them all.
int32_t TCvdRemoteSession::ReadRecords(int32_t cursor, int16_t start, int32_t count,
                                       std::span<uint8_t> images, std::span<int32_t> recordNos) {
  if (count < 0 || (!recordNos.empty() && recordNos.size() < static_cast<size_t>(count)))
    return kApiBufferTooSmall;
  auto& f = BeginRequest(TCommand::ReadRecords);
  f.WriteWord(Cursor(cursor));
  f.WriteSmallInt(start);
  f.WriteCardinal(static_cast<uint32_t>(count));
  f.WriteCardinal(static_cast<uint32_t>(std::min<size_t>(images.size(), UINT32_MAX)));
  return Reply32([&](TCvdFormatter& in) -> int32_t {
    const int32_t r = in.ReadInteger();
    const uint32_t size = in.ReadCardinal();
    const size_t read = r > 0 ? static_cast<size_t>(r) : 0;
    // A reply of more records than asked, or of images that do not fill
    // the caller's place exactly, is no reply to this request.
    if (r > count || (read > 0 && (size == 0 || images.size() / size < read))) throw ECvdPipeMessage();
    if (in.ReadBlock(images.first(read * size)) != read * size) throw ECvdPipeMessage();
    if (in.ReadCardinal() != read * 4 || in.Remaining() < read * 4) throw ECvdPipeMessage();
    for (size_t i = 0; i < read; ++i) {
      const int32_t number = in.ReadInteger();
      if (!recordNos.empty()) recordNos[i] = number;
    }
    return r;
  });
}

int16_t TCvdRemoteSession::GetRecordText(int32_t cursor, std::string& text) {
  auto& f = BeginRequest(TCommand::GetRecordText);
  f.WriteWord(Cursor(cursor));
  f.WriteWord(kTextLength);
  return Reply(ResultAndText(text, kTextLength));
}

int16_t TCvdRemoteSession::GetTableUsage(int32_t cursor, std::span<uint8_t> usage) {
  BeginRequest(TCommand::GetTableUsage).WriteWord(Cursor(cursor));
  return Reply([usage](TCvdFormatter& in) -> int16_t {
    const int16_t r = in.ReadSmallInt();
    const int32_t n = in.ReadInteger();
    const size_t read = in.ReadBlock(usage);
    if (r == kApiOk && (n < 0 || static_cast<size_t>(n) != usage.size() || read != usage.size()))
      return kApiCommunicationError;
    return r;
  });
}

// ===========================================================================
// Marks, searches, contents
// ===========================================================================

int16_t TCvdRemoteSession::MarkRecords(int32_t cursor, std::span<const int32_t> records) {
  auto& f = BeginRequest(TCommand::MarkRecords);
  f.WriteWord(Cursor(cursor));
  f.WriteCardinal(static_cast<uint32_t>(records.size() * 4));
  for (const int32_t r : records) f.WriteInteger(r);
  f.WriteCardinal(static_cast<uint32_t>(records.size()));
  return Reply(Result);
}

int32_t TCvdRemoteSession::GetMarks(int32_t cursor, std::span<int32_t> records) {
  BeginRequest(TCommand::GetMarks).WriteWord(Cursor(cursor));
  return Reply32([records](TCvdFormatter& in) -> int32_t {
    const int32_t count = in.ReadInteger();
    const uint32_t bytes = in.ReadCardinal();
    if (bytes % 4 != 0 || bytes > in.Remaining()) throw ECvdPipeMessage();
    const size_t n = bytes / 4;
    for (size_t i = 0; i < n; ++i) {
      const int32_t r = in.ReadInteger();
      if (i < records.size()) records[i] = r;
    }
    return count;
  });
}

int32_t TCvdRemoteSession::MarkByCondition(int32_t cursor, std::u16string_view condition,
                                           int16_t mode) {
  auto& f = BeginRequest(TCommand::MarkByCondition);
  f.WriteWord(Cursor(cursor));
  f.WriteWideString(condition);
  f.WriteSmallInt(mode);
  return Reply32([](TCvdFormatter& in) { return in.ReadInteger(); });
}

int16_t TCvdRemoteSession::SortMarks(int32_t cursor, std::string_view keyExpression) {
  auto& f = BeginRequest(TCommand::SortMarks);
  f.WriteWord(Cursor(cursor));
  f.WriteString(keyExpression);
  return Reply(Result);
}

int16_t TCvdRemoteSession::SetMarkOrder(int32_t cursor, std::string_view indexName) {
  auto& f = BeginRequest(TCommand::SetMarkOrder);
  f.WriteWord(Cursor(cursor));
  f.WriteString(indexName);
  return Reply(Result);
}

int16_t TCvdRemoteSession::LocateMarkedRecord(int32_t cursor, int32_t direction, uint8_t fromEnd) {
  auto& f = BeginRequest(TCommand::LocateMarkedRecord);
  f.WriteWord(Cursor(cursor));
  f.WriteInteger(direction);
  f.WriteWord(fromEnd);
  return static_cast<int16_t>(Reply32([](TCvdFormatter& in) { return in.ReadInteger(); }));
}

int32_t TCvdRemoteSession::FindKey(int32_t cursor, std::string_view indexName,
                                   std::u16string_view key, uint8_t& exact) {
  auto& f = BeginRequest(TCommand::FindKey);
  f.WriteWord(Cursor(cursor));
  f.WriteString(indexName);
  f.WriteWideString(key);
  f.WriteBlock(std::span<const uint8_t>(&exact, 1));
  return Reply32([&exact](TCvdFormatter& in) -> int32_t {
    const int32_t r = in.ReadInteger();
    in.ReadBlock(std::span<uint8_t>(&exact, 1));
    return r;
  });
}

int32_t TCvdRemoteSession::FindKeyOfRecord(int32_t cursor, std::string_view indexName,
                                           std::span<const uint8_t> image, uint8_t& exact) {
  // The server takes as many bytes as its record has.
  const int32_t size = SimpleCursor(TCommand::GetRecordSize, cursor, false);
  if (size < 0) return size;
  if (image.size() < static_cast<size_t>(size)) return kApiBufferTooSmall;
  auto& f = BeginRequest(TCommand::FindKeyOfRecord);
  f.WriteWord(Cursor(cursor));
  f.WriteString(indexName);
  f.WriteCardinal(static_cast<uint32_t>(size));
  f.WriteBlock(image.first(static_cast<size_t>(size)));
  f.WriteWord(exact);
  return Reply32([&exact](TCvdFormatter& in) -> int32_t {
    const int32_t r = in.ReadInteger();
    exact = in.ReadWord() != 0 ? 1 : 0;
    return r;
  });
}

int16_t TCvdRemoteSession::FullTextSearch(int32_t cursor, std::string_view indexName,
                                          std::u16string_view text, int16_t mode) {
  auto& f = BeginRequest(TCommand::FullTextSearch);
  f.WriteWord(Cursor(cursor));
  f.WriteString(indexName);
  f.WriteWideString(text);
  f.WriteSmallInt(mode);
  return Reply(Result);
}

int32_t TCvdRemoteSession::FindLinkedRecord(int32_t cursor, int32_t column,
                                            std::u16string_view key, int16_t& found) {
  auto& f = BeginRequest(TCommand::FindLinkedRecord);
  f.WriteWord(Cursor(cursor));
  f.WriteSmallInt(static_cast<int16_t>(column));
  f.WriteWideString(key);
  return Reply32([&found](TCvdFormatter& in) -> int32_t {
    const int32_t r = in.ReadInteger();
    found = in.ReadSmallInt();
    return r;
  });
}

int16_t TCvdRemoteSession::GetLinkDisplayText(int32_t cursor, int16_t column, int32_t recordId,
                                              std::u16string& text) {
  auto& f = BeginRequest(TCommand::GetLinkDisplayText);
  f.WriteWord(Cursor(cursor));
  f.WriteSmallInt(column);
  f.WriteInteger(recordId);
  f.WriteWord(kTextLength);
  return Reply(ResultAndText(text, kTextLength));
}

int32_t TCvdRemoteSession::BeginBlobRead(int32_t cursor, int16_t column, int32_t flags,
                                         int16_t& blobType) {
  auto& f = BeginRequest(TCommand::BeginBlobRead);
  f.WriteWord(Cursor(cursor));
  f.WriteSmallInt(column);
  f.WriteInteger(flags);
  return Reply32([&blobType](TCvdFormatter& in) -> int32_t {
    const int32_t size = in.ReadInteger();
    blobType = in.ReadSmallInt();
    return size;
  });
}

int16_t TCvdRemoteSession::ReadBlob(int32_t cursor, std::span<uint8_t> buffer) {
  int16_t first = kApiOk;
  for (size_t offset = 0; offset < buffer.size(); offset += kBlobReadPiece) {
    const size_t length = std::min(kBlobReadPiece, buffer.size() - offset);
    auto& f = BeginRequest(TCommand::ReadBlobPiece);
    f.WriteWord(Cursor(cursor));
    f.WriteCardinal(static_cast<uint32_t>(offset));
    f.WriteCardinal(static_cast<uint32_t>(length));
    bool last = false;
    const int16_t r = Reply([&](TCvdFormatter& in) -> int16_t {
      const int16_t result = in.ReadSmallInt();
      // The piece is as long as asked, or what is left of the content.
      const size_t got = std::min(length, in.Remaining());
      in.ReadRaw(buffer.subspan(offset, got));
      last = got < length;
      return result;
    });
    if (r < 0) {
      first = r;
      break;
    }
    if (last) break;
  }
  if (first == kApiServerUnavailable) return first;
  BeginRequest(TCommand::ReadBlobEnd).WriteWord(Cursor(cursor));
  const int16_t end = Reply(Result);
  return first < 0 ? first : end;
}

int16_t TCvdRemoteSession::WriteBlob(int32_t cursor, int16_t column,
                                     std::span<const uint8_t> buffer) {
  auto& f = BeginRequest(TCommand::WriteBlobBegin);
  f.WriteWord(Cursor(cursor));
  f.WriteSmallInt(column);
  f.WriteCardinal(static_cast<uint32_t>(buffer.size()));
  int16_t first = Reply(Result);
  if (first >= 0) {
    first = kApiOk;
    for (size_t offset = 0; offset < buffer.size(); offset += kBlobWritePiece) {
      auto& p = BeginRequest(TCommand::WriteBlobPiece);
      p.WriteWord(Cursor(cursor));
      p.WriteCardinal(static_cast<uint32_t>(offset));
      p.WriteBlock(buffer.subspan(offset, std::min(kBlobWritePiece, buffer.size() - offset)));
      if (const int16_t r = Reply(Result); r < 0) {
        first = r;
        break;
      }
    }
  }
  if (first == kApiServerUnavailable) return first;
  BeginRequest(TCommand::WriteBlobEnd).WriteWord(Cursor(cursor));
  const int16_t end = Reply(Result);
  return first < 0 ? first : end;
}

// ===========================================================================
// Statements
// ===========================================================================

int16_t TCvdRemoteSession::FreeStatement(int32_t statement) {
  BeginRequest(TCommand::FreeStatement).WriteWord(static_cast<uint16_t>(CursorToServer(statement)));
  return Reply(Result);
}

namespace {

void WriteCursorList(TCvdFormatter& f, std::span<const int16_t> cursors) {
  f.WriteCardinal(static_cast<uint32_t>(cursors.size()));
  for (const int16_t c : cursors) f.WriteWord(static_cast<uint16_t>(CursorToServer(c)));
}

}  // namespace

int16_t TCvdRemoteSession::ExecuteStatements(int16_t classId, std::span<const int16_t> cursors,
                                             std::span<uint8_t> code, std::u16string_view text) {
  auto& f = BeginRequest(TCommand::ExecuteStatements);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  f.WriteSmallInt(classId);
  WriteCursorList(f, cursors);
  f.WriteWideString(text);
  f.WriteCardinal(static_cast<uint32_t>(code.size()));
  return Reply(ResultAndCode(code));
}

int16_t TCvdRemoteSession::EvaluateExpression(std::span<const int16_t> cursors, int16_t classId,
                                              std::span<uint8_t> code, std::u16string_view text) {
  auto& f = BeginRequest(TCommand::EvaluateExpression);
  f.WriteWord(static_cast<uint16_t>(serverSession_));
  WriteCursorList(f, cursors);
  f.WriteSmallInt(classId);
  f.WriteWideString(text);
  f.WriteCardinal(static_cast<uint32_t>(code.size()));
  return Reply(ResultAndCode(code));
}

int16_t TCvdRemoteSession::ExecuteForCursor(int32_t cursor, std::span<uint8_t> code,
                                            std::u16string_view text) {
  auto& f = BeginRequest(TCommand::ExecuteForCursor);
  f.WriteWord(Cursor(cursor));
  f.WriteString("");
  f.WriteWideString(text);
  f.WriteCardinal(static_cast<uint32_t>(code.size()));
  return Reply(ResultAndCode(code));
}

int16_t TCvdRemoteSession::AssignColumns(int32_t cursor, std::string_view text) {
  auto& f = BeginRequest(TCommand::AssignColumns);
  f.WriteWord(Cursor(cursor));
  f.WriteString(text);
  return Reply(Result);
}

int32_t TCvdRemoteSession::ReplaceValues(int32_t cursor, std::string_view condition,
                                         std::string_view assignment, uint8_t option) {
  auto& f = BeginRequest(TCommand::ReplaceValues);
  f.WriteWord(Cursor(cursor));
  f.WriteString(condition);
  f.WriteString(assignment);
  f.WriteWord(option);
  return Reply32([](TCvdFormatter& in) { return in.ReadInteger(); });
}

// ===========================================================================
// Indexes, relation tables, full-text indexes and links of a table
// ===========================================================================

namespace {

uint16_t Length(int16_t length) { return static_cast<uint16_t>(std::max<int16_t>(length, 0)); }

// The reply of a call that answers its result and one text of at most
// Length characters.
auto ResultAndText(int16_t length, std::string& text) {
  return [length, &text](TCvdFormatter& in) -> int16_t {
    const int16_t r = in.ReadSmallInt();
    text = in.ReadString(Length(length));
    return r;
  };
}

}  // namespace

int16_t TCvdRemoteSession::CreateIndex(int32_t table, std::string_view name,
                                       std::string_view fields, uint8_t option, int32_t valueA,
                                       int32_t valueB) {
  auto& f = BeginRequest(TCommand::CreateIndex);
  f.WriteWord(ServerTable(table));
  f.WriteString(name);
  f.WriteString(fields);
  f.WriteWord(option);
  f.WriteInteger(valueA);
  f.WriteInteger(valueB);
  return Reply(Result);
}

int16_t TCvdRemoteSession::DropIndex(int32_t table, std::string_view name) {
  auto& f = BeginRequest(TCommand::DropIndex);
  f.WriteWord(ServerTable(table));
  f.WriteString(name);
  return Reply(Result);
}

int16_t TCvdRemoteSession::RebuildIndex(int32_t table, std::string_view name, bool every) {
  auto& f = BeginRequest(TCommand::RebuildIndex);
  f.WriteWord(ServerTable(table));
  f.WriteString(name);
  f.WriteWord(every ? 1 : 0);
  return Reply(Result);
}

int16_t TCvdRemoteSession::GetIndexFields(int32_t table, std::string_view name, int16_t length,
                                          uint8_t optionA, uint8_t optionB, std::string& text) {
  auto& f = BeginRequest(TCommand::GetIndexFields);
  f.WriteWord(ServerTable(table));
  f.WriteString(name);
  f.WriteWord(Length(length));
  f.WriteWord(optionA);
  f.WriteWord(optionB);
  return Reply(ResultAndText(length, text));
}

int16_t TCvdRemoteSession::GetIndexInfo(int32_t table, std::string_view name,
                                        std::span<uint8_t> info) {
  auto& f = BeginRequest(TCommand::GetIndexInfo);
  f.WriteWord(ServerTable(table));
  f.WriteString(name);
  return Reply(ResultAndBlock(info));
}

int16_t TCvdRemoteSession::GetTableStatistics(int32_t table, std::span<uint8_t> statistics) {
  BeginRequest(TCommand::GetTableStatistics).WriteWord(ServerTable(table));
  return Reply(ResultAndBlock(statistics));
}

int16_t TCvdRemoteSession::GetRelationTableNames(int32_t table, int16_t length,
                                                 std::string& names) {
  auto& f = BeginRequest(TCommand::GetRelationTableNames);
  f.WriteWord(ServerTable(table));
  f.WriteWord(Length(length));
  const int16_t r = Reply(ResultAndText(length, names));
  // The list ends with a zero however it came.
  if (r >= 0 && (names.empty() || names.back() != '\0')) names += '\0';
  return r;
}

int16_t TCvdRemoteSession::GetRelationColumn(int32_t table, int32_t targetTable, int16_t length,
                                             std::string& column) {
  // The target must be a table of this session, as the client numbers it.
  if (targetTable < 1 || targetTable > 32767 || (targetTable >> 8) + 1 != ownSession_)
    return kApiInvalidRelation;
  auto& f = BeginRequest(TCommand::GetRelationColumn);
  f.WriteWord(ServerTable(table));
  f.WriteWord(static_cast<uint16_t>(targetTable));
  f.WriteWord(Length(length));
  return Reply(ResultAndText(length, column));
}

int16_t TCvdRemoteSession::GetRelationTableFile(int32_t table, std::string_view column,
                                                int16_t length, std::string& file) {
  auto& f = BeginRequest(TCommand::GetRelationTableFile);
  f.WriteWord(ServerTable(table));
  f.WriteString(column);
  f.WriteWord(Length(length));
  return Reply(ResultAndText(length, file));
}

int16_t TCvdRemoteSession::GetFullTextIndexCount(int32_t table) {
  BeginRequest(TCommand::GetFullTextIndexCount).WriteWord(ServerTable(table));
  return Reply(Result);
}

int16_t TCvdRemoteSession::GetFullTextIndex(int32_t table, int16_t index,
                                            std::span<uint8_t> description) {
  auto& f = BeginRequest(TCommand::GetFullTextIndex);
  f.WriteWord(ServerTable(table));
  f.WriteSmallInt(index);
  return Reply(ResultAndBlock(description));
}

int16_t TCvdRemoteSession::CreateFullTextIndex(int32_t table, std::string_view name,
                                               std::string_view fields,
                                               std::string_view wordTable) {
  auto& f = BeginRequest(TCommand::CreateFullTextIndex);
  f.WriteWord(ServerTable(table));
  f.WriteString(name);
  f.WriteString(fields);
  f.WriteString(wordTable);
  return Reply(Result);
}

int16_t TCvdRemoteSession::BuildFullTextIndex(int32_t table, std::span<uint8_t> description) {
  auto& f = BeginRequest(TCommand::BuildFullTextIndex);
  f.WriteWord(ServerTable(table));
  f.WriteBlock(description);
  // An empty record on failure leaves the caller's as it was.
  return Reply(ResultAndBlock(description));
}

int16_t TCvdRemoteSession::GetLinkInfo(int32_t table, int16_t masterLength, int16_t detailLength,
                                       std::string& master, std::string& detail) {
  auto& f = BeginRequest(TCommand::GetLinkInfo);
  f.WriteWord(ServerTable(table));
  f.WriteWord(Length(masterLength));
  f.WriteWord(Length(detailLength));
  return Reply([&](TCvdFormatter& in) -> int16_t {
    const int16_t r = in.ReadSmallInt();
    master = in.ReadString(Length(masterLength));
    detail = in.ReadString(Length(detailLength));
    return static_cast<int16_t>(TableToClient(r, ownSession_));
  });
}

int16_t TCvdRemoteSession::GetMasterLinkFor(int32_t table, int32_t primaryTable,
                                            int16_t masterLength, int16_t detailLength,
                                            std::string& master, std::string& detail) {
  auto& f = BeginRequest(TCommand::GetMasterLinkFor);
  f.WriteWord(ServerTable(table));
  f.WriteWord(ServerTable(primaryTable));
  f.WriteWord(Length(masterLength));
  f.WriteWord(Length(detailLength));
  return Reply([&](TCvdFormatter& in) -> int16_t {
    const int16_t r = in.ReadSmallInt();
    master = in.ReadString(Length(masterLength));
    detail = in.ReadString(Length(detailLength));
    return r;
  });
}

int16_t TCvdRemoteSession::RestructureTable(int32_t table, std::span<const uint8_t> info,
                                            std::u16string_view key,
                                            std::span<const uint8_t> fields,
                                            std::span<const uint8_t> keys,
                                            std::span<const uint8_t> checks,
                                            std::span<const uint8_t> rules) {
  // Whole records only, as the local call takes them.
  if (fields.size() % kFieldSpecSize != 0 || keys.size() % kKeySpecSize != 0 ||
      checks.size() % kCheckSpecSize != 0 || rules.size() % kIntegrityRuleSpecSize != 0)
    return kApiRestructureFailed;
  auto& f = BeginRequest(TCommand::RestructureTable);
  f.WriteWord(ServerTable(table));
  WriteDefinition(f, info, key, fields, keys, checks, rules);
  return Reply(Result);
}

// ===========================================================================
// Relation cursors, master cursors, full-text searches and exports
// ===========================================================================

int32_t TCvdRemoteSession::SearchFullText(int32_t cursor, std::span<const uint8_t> search,
                                          uint8_t option) {
  auto& f = BeginRequest(TCommand::SearchFullText);
  f.WriteWord(Cursor(cursor));
  f.WriteBlock(search.first(std::min(search.size(), kFullTextSearchSize)));
  f.WriteWord(option);
  return Reply32([](TCvdFormatter& in) { return in.ReadInteger(); });
}

int16_t TCvdRemoteSession::OpenRelationCursor(int32_t cursor, std::span<const uint8_t> image,
                                              std::string_view column) {
  // The server takes as many bytes as its record has; a shorter image
  // travels whole and the server refuses it.
  if (!image.empty()) {
    const int32_t size = SimpleCursor(TCommand::GetRecordSize, cursor, false);
    if (size < 0) return static_cast<int16_t>(size);
    image = image.first(std::min(image.size(), static_cast<size_t>(size)));
  }
  auto& f = BeginRequest(TCommand::OpenRelationCursor);
  f.WriteWord(Cursor(cursor));
  f.WriteCardinal(static_cast<uint32_t>(image.size()));
  f.WriteBlock(image);
  f.WriteString(column);
  return Reply([&](TCvdFormatter& in) {
    return static_cast<int16_t>(CursorToClient(in.ReadSmallInt(), ownSession_));
  });
}

int16_t TCvdRemoteSession::SetRelationEntry(int32_t cursor, int32_t sourceId, int32_t oldTarget,
                                            int32_t newTarget) {
  auto& f = BeginRequest(TCommand::SetRelationEntry);
  f.WriteWord(Cursor(cursor));
  f.WriteInteger(sourceId);
  f.WriteInteger(oldTarget);
  f.WriteInteger(newTarget);
  return Reply(Result);
}

int16_t TCvdRemoteSession::SetMasterCursor(int32_t cursor, int32_t master, int32_t option,
                                           std::string_view detailFields,
                                           std::string_view masterFields) {
  auto& f = BeginRequest(TCommand::SetMasterCursor);
  f.WriteWord(Cursor(cursor));
  f.WriteWord(Cursor(master));
  f.WriteInteger(option);
  f.WriteZString(detailFields);
  f.WriteZString(masterFields);
  return Reply(Result);
}

int32_t TCvdRemoteSession::ExportToCvdTable(int32_t cursor, std::string_view file,
                                            std::span<const int16_t> mapping,
                                            std::string_view filter) {
  auto& f = BeginRequest(TCommand::ExportToCvdTable);
  f.WriteWord(Cursor(cursor));
  f.WriteString(file);
  f.WriteCardinal(static_cast<uint32_t>(mapping.size()));
  std::vector<uint8_t> entries(mapping.size() * 2);
  for (size_t i = 0; i < mapping.size(); ++i) {
    entries[2 * i] = static_cast<uint8_t>(mapping[i] & 0xFF);
    entries[2 * i + 1] = static_cast<uint8_t>((mapping[i] >> 8) & 0xFF);
  }
  f.WriteBlock(entries);
  f.WriteString(filter);
  return Reply32([](TCvdFormatter& in) { return in.ReadInteger(); });
}

// ===========================================================================
// Record-moved callbacks
// ===========================================================================

int16_t TCvdRemoteSession::SetRecordMovedCallback(
    int32_t cursor, void (*callback)(int32_t, int32_t, int32_t, int32_t)) {
  auto& f = BeginRequest(TCommand::SetRecordMovedCallback);
  f.WriteWord(Cursor(cursor));
  f.WriteWord(callback != nullptr ? 1 : 0);
  const int16_t r = Reply(Result);
  if (r == kApiOk) {
    if (callback != nullptr) moved_[cursor] = callback;
    else moved_.erase(cursor);
  }
  return r;
}

void TCvdRemoteSession::TakeRecordMoves() {
  BeginRequest(TCommand::TakeRecordMoves).WriteWord(static_cast<uint16_t>(serverSession_));
  std::vector<uint8_t> moves;
  const int32_t count = Reply32([&moves](TCvdFormatter& in) -> int32_t {
    const int32_t n = in.ReadInteger();
    moves = in.ReadBlock();
    return n;
  });
  if (count <= 0 || moves.size() != static_cast<size_t>(count) * 12) return;
  auto at = [&moves](size_t i) {
    return static_cast<int32_t>(moves[i] | (moves[i + 1] << 8) | (moves[i + 2] << 16) |
                                (static_cast<uint32_t>(moves[i + 3]) << 24));
  };
  for (size_t i = 0; i < moves.size(); i += 12) {
    const int32_t cursor = CursorToClient(at(i), ownSession_);
    const auto found = moved_.find(cursor);
    if (found != moved_.end()) found->second(ownSession_, cursor, at(i + 4), at(i + 8));
  }
}

}  // namespace cvd::remote
