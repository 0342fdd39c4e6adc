// The remote session: the connect, the exchange of each request, and one
// operation per API call. Each request is written and each reply read from
// its command's row (protocol.h); what stays here is what the call makes of
// the reply: handles turned into the client's, texts cut to what the caller
// asked, records copied into the caller's place.
//
// Divisions: factory and life · requests · sessions and databases · tables
// · cursors and records · marks, searches, contents · statements.
#include "engine/session/remote/remote_session.h"

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/database_name.h"
#include "engine/session/api/api_records.h"
#include "engine/session/remote/exchange.h"
#include "engine/storage/record/definition_records.h"

namespace cvd::remote {

namespace {

using C = TCommand;
using TBytes = std::span<const uint8_t>;
using wire::kSelf;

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
  // The settings are captured by value, so the factory can outlive the place they came from, and
  // each session it makes gets a copy of its own.
  factory.Create = [settings](std::string path, std::string host) -> std::unique_ptr<TCvdSession> {
    return std::make_unique<TCvdRemoteSession>(std::move(path), std::move(host), settings);
  };
  return factory;
}

// Only the three values are stored here. No channel exists until Open or Attach sets one, and a
// request made before that ends in SendRequest with kApiServerUnavailable.
TCvdRemoteSession::TCvdRemoteSession(std::string path, std::string host, TRemoteSettings settings)
    : path_(std::move(path)), host_(std::move(host)), settings_(std::move(settings)) {}

// Destruction drops the channel without sending a CloseSession request; a caller who wants the
// server told must call CloseSession first.
TCvdRemoteSession::~TCvdRemoteSession() { Close(); }

// Gets a channel first, then asks over it for a session on the server. Two session numbers come
// out of this: ownSession_, by which the client builds its handles, and serverSession_, which goes
// into the requests. The two need not be equal, which is why handles in replies are converted.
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
  // Whatever kept the channel from being made, the caller gets this one code; the text in error
  // goes no further than this method.
  if (channel_ == nullptr) return kApiServerUnavailable;
  // The connect counts as a request but not as a call, since it does not pass through AskThen,
  // where calls_ is raised.
  ++requests_;
  const int16_t r = Connect(*channel_, path_, settings_.ReplyTimeoutMs);
  // A session number starts at 1. A negative answer is an error code and is returned as it is; a
  // zero is neither a session nor an error, so it is reported as kApiServerUnavailable rather than
  // taken for success.
  if (r < 1) {
    // The channel was already stored, so it has to be dropped here; otherwise later requests would
    // go out on a connection that has no session.
    Close();
    return r < 0 ? r : kApiServerUnavailable;
  }
  serverSession_ = r;
  return kApiOk;
}

// Sends nothing and may be called repeatedly: CloseSession, a failed Open and the destructor all
// come here. The callbacks go too, so that a session opened later on this object does not call
// those of the earlier one. ownSession_ keeps its value.
void TCvdRemoteSession::Close() {
  moved_.clear();
  channel_.reset();
  serverSession_ = 0;
}

// ===========================================================================
// Requests
// ===========================================================================

int16_t TCvdRemoteSession::SendRequest() {
  // Both cases are tested because a channel can be absent, before Open or after Close, or still be
  // held here though it has closed during an earlier exchange.
  if (channel_ == nullptr || !channel_->IsOpen()) return kApiServerUnavailable;
  // One request and its reply, strictly in turn: the call waits here until reply_ is filled or the
  // exchange fails. The request bytes must be complete in formatter_ by now.
  const int16_t r = Exchange(*channel_, formatter_.Bytes(), reply_, settings_.ReplyTimeoutMs);
  // A channel that closed on the way takes the connection with it.
  if (!channel_->IsOpen()) serverSession_ = 0;
  // Reading starts only after a good exchange. On a failure the formatter is not pointed at
  // reply_, and AskThen returns the code without reading any values.
  if (r != kApiOk) return r;
  formatter_.StartReading(reply_);
  // The number at the head of the reply is read and dropped, so that the next read, done by the
  // command's row in AskThen, begins at the first reply value.
  formatter_.ReadCardinal();
  return kApiOk;
}

// The single path by which the API calls reach the server: write the request, exchange it, read
// the values, hand them to Then. Then runs only when the whole reply could be read, so after a
// failed exchange or a malformed reply the caller's outputs are untouched. The return type is
// whatever Then returns, and error codes are converted to it.
template <TCommand Command, class Then, class... A>
auto TCvdRemoteSession::AskThen(Then&& then, const A&... args) {
  using TReply = typename TLayout<Command>::Reply;
  using TResult = decltype(std::apply(then, std::declval<typename TReply::Values>()));
  // One formatter serves every request and reply of the session, so what the last exchange left in
  // it must go before new words are written. The marker and the command number come first, ahead
  // of the arguments.
  formatter_.Clear();
  formatter_.WriteWord(kRequestMarker);
  formatter_.WriteWord(static_cast<uint16_t>(Command));
  ++requests_;
  // requests_ counts what is attempted on the wire, calls_ only what a client asked for. The
  // session's own follow-up for record moves raises the first and not the second. Both go up
  // before sending, so failed attempts count as well.
  if constexpr (Command != TCommand::TakeRecordMoves) ++calls_;
  // The operations below pass kSelf and the client's handles just as they are, so the row is given
  // the server's session number along with the arguments.
  TLayout<Command>::Args::Write(formatter_, serverSession_, args...);
  if (const int16_t r = SendRequest(); r != kApiOk) return TResult{r};
  typename TReply::Values values;
  try {
    // All values are read before Then sees the first of them. A reply that breaks off in the
    // middle therefore gives kApiCommunicationError and never a half-filled result.
    values = TReply::Read(formatter_);
  } catch (const ECvdPipeMessage&) {
    return TResult{kApiCommunicationError};
  }
  // Then must run before the moves are fetched, because that nested request reuses formatter_ and
  // reply_. The result is held meanwhile and returned unchanged, whatever becomes of the
  // follow-up.
  const TResult result = std::apply(then, std::move(values));
  // Any request may have moved records of a cursor with a callback.
  if constexpr (Command != TCommand::TakeRecordMoves) {
    // The follow-up costs a second round trip, so it is made only while at least one callback is
    // registered. The test above leaves out TakeRecordMoves itself, which would otherwise call
    // itself without end.
    if (!moved_.empty()) TakeRecordMoves();
  }
  return result;
}

template <TCommand Command, class... A>
auto TCvdRemoteSession::Ask(const A&... args) {
  // Returns the first value of the reply in its own type, int16_t or int32_t as the row has it,
  // and drops the others. Calls that need more than the first value use AskThen.
  return AskThen<Command>([](auto result, auto&&...) { return result; }, args...);
}

// Puts the session on a channel that is already connected, with both session numbers given, so no
// connect request is sent. The session owns the channel from here on and releases the one it held
// before.
void TCvdRemoteSession::Attach(std::unique_ptr<IMessageChannel> channel, int ownSession,
                               int serverSession) {
  channel_ = std::move(channel);
  ownSession_ = ownSession;
  serverSession_ = serverSession;
}

namespace {

// The reply of a call that answers its result and one record: the record
// goes into Out, at most Out's size.
auto Into(std::span<uint8_t> out) {
  // The lambda holds a view of the caller's memory, which is sound because AskThen finishes before
  // the operation returns. The copy does not depend on the result: with 8 bytes of room, a 10-byte
  // record gives its first 8, a 6-byte one leaves the last 2 as they were, and an empty one
  // changes nothing.
  return [out](int16_t r, const std::vector<uint8_t>& record) -> int16_t {
    std::copy_n(record.begin(), std::min(record.size(), out.size()), out.begin());
    return r;
  };
}

// A text of the reply, at most Max characters of it.
template <class Text>
Text Cut(Text text, size_t max) {
  // Max counts elements of the text: bytes for a std::string, 16-bit units for a std::u16string. A
  // shorter text is not padded.
  if (text.size() > max) text.resize(max);
  return text;
}

// The reply of a call that answers its result and one text.
template <class Text>
auto IntoText(Text& out, size_t max) {
  // The text is replaced whatever the result says, so an error reply with an empty text empties
  // the caller's. Only a request that got no readable reply leaves it alone.
  return [&out, max](int16_t r, Text text) -> int16_t {
    out = Cut(std::move(text), max);
    return r;
  };
}

// A negative length becomes 0. Cast directly, -1 would turn into 65535 and ask for the longest
// text instead of none.
uint16_t Length(int16_t length) { return static_cast<uint16_t>(std::max<int16_t>(length, 0)); }

// Runs Fn with the command at Index of Commands as a constant, so that each
// of a group of calls alike is still written and read from its own row.
template <const auto& Commands, class Fn>
int32_t WithCommand(size_t index, Fn&& fn) {
  // The fold compares index with 0, 1, 2 and so on. At the match it calls fn with that command's
  // type, and the "true" after the comma stops the search. Index 2 of kCursorOps, for instance,
  // calls fn once, with PostNewRecord.
  return [&]<size_t... I>(std::index_sequence<I...>) {
    // This value stays when no index matches, so an operation beyond the end of the table is
    // refused without a request.
    int32_t r = kApiNotSupportedByServer;
    (void)((index == I && (r = fn(std::integral_constant<TCommand, Commands[I]>{}), true)) || ...);
    return r;
  }(std::make_index_sequence<std::size(Commands)>{});
}

}  // namespace

// ===========================================================================
// Sessions and databases
// ===========================================================================

int16_t TCvdRemoteSession::CloseSession() {
  // Closing a session that is already closed, or whose connection is lost, counts as success, as
  // there is nobody left to tell.
  if (channel_ == nullptr || !channel_->IsOpen()) return kApiOk;
  // The request has to go before Close, which drops the channel. The server's answer is kept only
  // for the return value and does not decide whether this side closes.
  const int16_t r = Ask<C::CloseSession>(kSelf);
  Close();
  // The session is gone on this side whatever the server said.
  return r == kApiServerUnavailable ? kApiOk : r;
}

int16_t TCvdRemoteSession::GetLastError(int16_t& code, std::string& message) {
  // The limit is sent with the request and applied once more to the reply, so the caller's bound
  // does not depend on the server keeping to it. Both outputs are set whatever the result is.
  return AskThen<C::GetLastError>(
      [&](int16_t r, int16_t c, std::string text) {
        code = c;
        message = Cut(std::move(text), kTextLength);
        return r;
      },
      kSelf, kTextLength);
}

int16_t TCvdRemoteSession::GetErrorLine(std::u16string& line) {
  return AskThen<C::GetErrorLine>(IntoText(line, kTextLength), kSelf, kTextLength);
}

int16_t TCvdRemoteSession::GetSessionInfo(std::span<uint8_t> settings) {
  return AskThen<C::GetSessionInfo>(Into(settings), kSelf);
}

int16_t TCvdRemoteSession::SetSessionInfo(std::span<const uint8_t> settings) {
  return Ask<C::SetSessionInfo>(kSelf, settings);
}

int16_t TCvdRemoteSession::SetStorageSizes(int32_t indexPageSize, int32_t blobBlockSize) {
  return Ask<C::SetStorageSizes>(kSelf, indexPageSize, blobBlockSize);
}

int16_t TCvdRemoteSession::SetSessionOptions(uint8_t optionA, uint8_t optionB, int32_t lockTimeout) {
  // The single-byte options are widened to 16 bits for the request; the same is done with the
  // flags and options of the calls below.
  return Ask<C::SetSessionOptions>(kSelf, uint16_t{optionA}, uint16_t{optionB}, lockTimeout);
}

int16_t TCvdRemoteSession::CreateDatabase(int16_t kind, std::string_view location,
                                          int16_t withCatalog, int16_t encryption,
                                          std::u16string_view key) {
  // The server knows its own host: it gets the place alone.
  return Ask<C::CreateDatabase>(kSelf, kind, ExtractDatabaseName(location), withCatalog,
                                encryption, key);
}

int16_t TCvdRemoteSession::OpenDatabase(std::string_view location,
                                        std::u16string_view serverPassword,
                                        std::u16string_view password, int16_t options) {
  // The result is held in a variable so that the formatter can be emptied before returning, after
  // a failed open as well as a good one.
  const int16_t r = Ask<C::OpenDatabase>(kSelf, ExtractDatabaseName(location), serverPassword,
                                         password, options);
  // The request held passwords.
  formatter_.Clear();
  return r;
}

int16_t TCvdRemoteSession::CloseDatabase() { return Ask<C::CloseDatabase>(kSelf); }

int16_t TCvdRemoteSession::IsSingleFileDatabase() { return Ask<C::IsSingleFileDatabase>(kSelf); }

int16_t TCvdRemoteSession::GetDatabaseInfo(std::span<uint8_t> info) {
  return AskThen<C::GetDatabaseInfo>(Into(info), kSelf);
}

int16_t TCvdRemoteSession::CloseUnusedTables() { return Ask<C::CloseUnusedTables>(kSelf); }

int16_t TCvdRemoteSession::OpenTable(std::u16string_view name, std::u16string_view password,
                                     int16_t accessMode, uint8_t remoteFlag, uint8_t openOption) {
  // The number in the reply is a handle as the server counts it. It must become one of ownSession_
  // before the caller sees it, or later calls with it would name a table of another session.
  return static_cast<int16_t>(TableToClient(
      Ask<C::OpenTable>(kSelf, name, password, accessMode, uint16_t{remoteFlag},
                        uint16_t{openOption}),
      ownSession_));
}

int16_t TCvdRemoteSession::FindTable(std::u16string_view name) {
  return static_cast<int16_t>(TableToClient(Ask<C::FindTable>(kSelf, name), ownSession_));
}

int16_t TCvdRemoteSession::TableExists(std::string_view name) {
  return Ask<C::TableExists>(kSelf, name);
}

int32_t TCvdRemoteSession::GetTableNames(std::string& names) {
  // This list may be longer than the 32767 characters other texts are held to. Half a message is
  // the limit, which leaves the rest of the reply room beside it.
  constexpr uint32_t kMost = kMaxMessageSize / 2;
  return AskThen<C::GetTableNames>(
      [&](int32_t length, std::string text) {
        // The names are cut to the limit, but the length returned is the server's own figure, so
        // the two can differ.
        names = Cut(std::move(text), kMost);
        return length;
      },
      kSelf, kMost);
}

int16_t TCvdRemoteSession::DeleteTable(std::u16string_view name, std::u16string_view password) {
  return Ask<C::DeleteTable>(kSelf, name, password);
}

int16_t TCvdRemoteSession::RenameTable(std::u16string_view oldName, std::u16string_view newName,
                                       std::u16string_view password) {
  return Ask<C::RenameTable>(kSelf, oldName, newName, password);
}

namespace {

// Whole records only, as the local call takes them.
bool WholeRecords(TBytes fields, TBytes keys, TBytes checks, TBytes rules) {
  // An empty list passes, since 0 leaves no remainder, while a single stray byte in any of the
  // four lists refuses the whole call.
  return fields.size() % kFieldSpecSize == 0 && keys.size() % kKeySpecSize == 0 &&
         checks.size() % kCheckSpecSize == 0 && rules.size() % kIntegrityRuleSpecSize == 0;
}

}  // namespace

int16_t TCvdRemoteSession::CreateTable(TBytes info, std::u16string_view key, TBytes fields,
                                       TBytes keys, TBytes checks, TBytes rules) {
  // Refused here, without a request. RestructureTable makes the same test but answers with its own
  // error code.
  if (!WholeRecords(fields, keys, checks, rules)) return kApiCannotCreateTable;
  return Ask<C::CreateTable>(kSelf, info, key, fields, keys, checks, rules);
}

int16_t TCvdRemoteSession::CheckLink(std::string_view link) { return Ask<C::CheckLink>(kSelf, link); }

int16_t TCvdRemoteSession::GetLinks(std::u16string& links) {
  return AskThen<C::GetLinks>(IntoText(links, kTextLength), kSelf, kTextLength);
}

int16_t TCvdRemoteSession::SetPrimaryTable(int32_t table) {
  return Ask<C::SetPrimaryTable>(kSelf, table);
}

// ===========================================================================
// Tables
// ===========================================================================

int16_t TCvdRemoteSession::CloseTable(int32_t table) { return Ask<C::CloseTable>(table); }

int16_t TCvdRemoteSession::GetTableInfo(int32_t table, std::span<uint8_t> info) {
  return AskThen<C::GetTableInfo>(Into(info), table);
}

int16_t TCvdRemoteSession::GetTableName(int32_t table, bool fullPath, std::string& name) {
  // A bool is sent as the number 1 or 0, here and in RebuildIndex.
  return AskThen<C::GetTableName>(IntoText(name, kTextLength), table, kTextLength,
                                  uint16_t{fullPath ? uint16_t{1} : uint16_t{0}});
}

int32_t TCvdRemoteSession::GetTableRecordCount(int32_t table) {
  return Ask<C::GetTableRecordCount>(table);
}

int16_t TCvdRemoteSession::GetCheckCount(int32_t table) { return Ask<C::GetCheckCount>(table); }

int16_t TCvdRemoteSession::GetCheck(int32_t table, int16_t index, std::span<uint8_t> check) {
  return AskThen<C::GetCheck>(Into(check), table, index);
}

int16_t TCvdRemoteSession::GetForeignKeyCount(int32_t table) {
  return Ask<C::GetForeignKeyCount>(table);
}

int16_t TCvdRemoteSession::GetForeignKey(int32_t table, int16_t index, std::span<uint8_t> rule) {
  return AskThen<C::GetForeignKey>(Into(rule), table, index);
}

int16_t TCvdRemoteSession::GetIndexNames(int32_t table, std::string& names) {
  return AskThen<C::GetIndexNames>(IntoText(names, kTextLength), table, kTextLength);
}

int16_t TCvdRemoteSession::OpenCursor(int32_t table, std::string_view name) {
  // As with tables, the cursor in the reply is numbered by the server and is turned into a handle
  // of this client's session.
  return static_cast<int16_t>(CursorToClient(Ask<C::OpenCursor>(table, name), ownSession_));
}

int16_t TCvdRemoteSession::CreateIndex(int32_t table, std::string_view name,
                                       std::string_view fields, uint8_t option, int32_t valueA,
                                       int32_t valueB) {
  return Ask<C::CreateIndex>(table, name, fields, uint16_t{option}, valueA, valueB);
}

int16_t TCvdRemoteSession::DropIndex(int32_t table, std::string_view name) {
  return Ask<C::DropIndex>(table, name);
}

int16_t TCvdRemoteSession::RebuildIndex(int32_t table, std::string_view name, bool every) {
  return Ask<C::RebuildIndex>(table, name, uint16_t{every ? uint16_t{1} : uint16_t{0}});
}

int16_t TCvdRemoteSession::GetIndexFields(int32_t table, std::string_view name, int16_t length,
                                          uint8_t optionA, uint8_t optionB, std::string& text) {
  // The caller's length is used twice, as the limit sent to the server and as the cut applied to
  // the reply. A negative length asks for 0 characters and gives an empty text.
  return AskThen<C::GetIndexFields>(IntoText(text, Length(length)), table, name, Length(length),
                                    uint16_t{optionA}, uint16_t{optionB});
}

int16_t TCvdRemoteSession::GetIndexInfo(int32_t table, std::string_view name,
                                        std::span<uint8_t> info) {
  return AskThen<C::GetIndexInfo>(Into(info), table, name);
}

int16_t TCvdRemoteSession::GetTableStatistics(int32_t table, std::span<uint8_t> statistics) {
  return AskThen<C::GetTableStatistics>(Into(statistics), table);
}

int16_t TCvdRemoteSession::GetRelationTableNames(int32_t table, int16_t length,
                                                 std::string& names) {
  // The closing zero is added after the cut, so the text can be one character longer than asked:
  // with a length of 10, ten characters not ending in a zero become eleven. An empty list becomes
  // a single zero, and after a negative result the list stays as it came.
  const int16_t r =
      AskThen<C::GetRelationTableNames>(IntoText(names, Length(length)), table, Length(length));
  // The list ends with a zero however it came.
  if (r >= 0 && (names.empty() || names.back() != '\0')) names += '\0';
  return r;
}

// A table handle holds the session number less one above its low 8 bits. For session 2 the valid
// targets are thus 256 to 511: 300 >> 8 is 1, plus 1 gives 2, while 600 gives 3 and is refused
// without a request.
int16_t TCvdRemoteSession::GetRelationColumn(int32_t table, int32_t targetTable, int16_t length,
                                             std::string& column) {
  // The target must be a table of this session, as the client numbers it.
  if (targetTable < 1 || targetTable > 32767 || (targetTable >> 8) + 1 != ownSession_)
    return kApiInvalidRelation;
  return AskThen<C::GetRelationColumn>(IntoText(column, Length(length)), table, targetTable,
                                       Length(length));
}

int16_t TCvdRemoteSession::GetRelationTableFile(int32_t table, std::string_view column,
                                                int16_t length, std::string& file) {
  return AskThen<C::GetRelationTableFile>(IntoText(file, Length(length)), table, column,
                                          Length(length));
}

int16_t TCvdRemoteSession::GetFullTextIndexCount(int32_t table) {
  return Ask<C::GetFullTextIndexCount>(table);
}

int16_t TCvdRemoteSession::GetFullTextIndex(int32_t table, int16_t index,
                                            std::span<uint8_t> description) {
  return AskThen<C::GetFullTextIndex>(Into(description), table, index);
}

int16_t TCvdRemoteSession::CreateFullTextIndex(int32_t table, std::string_view name,
                                               std::string_view fields,
                                               std::string_view wordTable) {
  return Ask<C::CreateFullTextIndex>(table, name, fields, wordTable);
}

// The description goes both ways: its bytes are sent as an argument, and the record of the reply
// is then copied over them. The request is already written when the copy happens, so the shared
// memory does no harm.
int16_t TCvdRemoteSession::BuildFullTextIndex(int32_t table, std::span<uint8_t> description) {
  // An empty record on failure leaves the caller's as it was.
  return AskThen<C::BuildFullTextIndex>(Into(description), table,
                                        std::span<const uint8_t>(description));
}

int16_t TCvdRemoteSession::GetLinkInfo(int32_t table, int16_t masterLength, int16_t detailLength,
                                       std::string& master, std::string& detail) {
  // The result here is itself a table handle and is converted like that of OpenTable. Each text
  // has its own limit. GetMasterLinkFor reads the same kind of reply but returns its result
  // unconverted.
  return AskThen<C::GetLinkInfo>(
      [&](int16_t r, std::string m, std::string d) {
        master = Cut(std::move(m), Length(masterLength));
        detail = Cut(std::move(d), Length(detailLength));
        return static_cast<int16_t>(TableToClient(r, ownSession_));
      },
      table, Length(masterLength), Length(detailLength));
}

int16_t TCvdRemoteSession::GetMasterLinkFor(int32_t table, int32_t primaryTable,
                                            int16_t masterLength, int16_t detailLength,
                                            std::string& master, std::string& detail) {
  return AskThen<C::GetMasterLinkFor>(
      [&](int16_t r, std::string m, std::string d) {
        master = Cut(std::move(m), Length(masterLength));
        detail = Cut(std::move(d), Length(detailLength));
        return r;
      },
      table, primaryTable, Length(masterLength), Length(detailLength));
}

int16_t TCvdRemoteSession::RestructureTable(int32_t table, TBytes info, std::u16string_view key,
                                            TBytes fields, TBytes keys, TBytes checks,
                                            TBytes rules) {
  if (!WholeRecords(fields, keys, checks, rules)) return kApiRestructureFailed;
  return Ask<C::RestructureTable>(table, info, key, fields, keys, checks, rules);
}

// ===========================================================================
// Cursors and records
// ===========================================================================

namespace {

// The commands of the cursor alone, in the order of TCvdCursorOp.
constexpr TCommand kCursorOps[] = {
    C::CloseCursor,    C::NewRecord,     C::PostNewRecord,   C::CancelNewRecord, C::DeleteRecord,
    C::EditRecord,     C::PostEdit,      C::CancelEdit,      C::GetIndexNo,      C::GetColumnCount,
    C::GetRecordCount, C::FirstRecord,   C::LastRecord,      C::GetRecordNo,     C::GetCursorTable,
    C::GetMarkCount,   C::ToggleMark,    C::ClearMarks,      C::MarkIndexRange,  C::CopyRecord,
    C::GetRecordSize,  C::DeleteAllRecords, C::IsWritable,   C::IsCursorReady,   C::GetSequenceNo,
    C::GetTableLevel,  C::GetAutoIncValue};
// This checks the number of entries only. Two commands in the wrong order still compile and then
// send the wrong request, so a new operation must be put at the same position in the enum and in
// this table.
static_assert(std::size(kCursorOps) == static_cast<size_t>(TCvdCursorOp::GetAutoIncValue) + 1);

// The commands of the cursor and one number, in the order of
// TCvdCursorValueOp.
constexpr TCommand kCursorValueOps[] = {
    C::MoveBy, C::GotoRecord, C::GotoSequenceNo, C::IsMarked, C::SetAutoIncValue,
    C::GetColumnType, C::SetFilterActive, C::Resynchronize, C::DeleteMarkedRecords,
    C::NewLinkedRecord};
// The count is tied to the last operation of the enum, so an operation added after NewLinkedRecord
// needs a new entry above and a new name in this assertion.
static_assert(std::size(kCursorValueOps) ==
              static_cast<size_t>(TCvdCursorValueOp::NewLinkedRecord) + 1);

}  // namespace

int32_t TCvdRemoteSession::CursorOp(TCvdCursorOp op, int32_t cursor) {
  // The command comes as a type rather than a value because Ask needs it as a template argument;
  // decltype takes the constant back out of the parameter's type.
  const int32_t r = WithCommand<kCursorOps>(static_cast<size_t>(op), [&](auto command) -> int32_t {
    return Ask<decltype(command)::value>(cursor);
  });
  // Of the operations in this table, only this one has its result converted, as it answers a table
  // handle. The others return the server's number unchanged.
  if (op == TCvdCursorOp::GetCursorTable) return TableToClient(r, ownSession_);
  // The callback goes only when the server has really closed the cursor. After a refused close the
  // cursor is still there and its moves must still be reported. If the entry stayed after a good
  // close, a later cursor with the same number would inherit the old callback.
  if (op == TCvdCursorOp::CloseCursor && r == kApiOk) moved_.erase(cursor);
  return r;
}

int32_t TCvdRemoteSession::CursorValueOp(TCvdCursorValueOp op, int32_t cursor, int32_t value) {
  // A narrow number travels as its low 16 bits; NewLinkedRecord's is a cursor.
  return WithCommand<kCursorValueOps>(static_cast<size_t>(op), [&](auto command) -> int32_t {
    return Ask<decltype(command)::value>(cursor, value);
  });
}

int16_t TCvdRemoteSession::CompareRecords(int32_t cursor, std::string_view indexName,
                                          int32_t recordA, int32_t recordB) {
  return Ask<C::CompareRecords>(cursor, indexName, recordA, recordB);
}

int16_t TCvdRemoteSession::SetIndex(int32_t cursor, std::string_view name, uint8_t keepMarks) {
  return Ask<C::SetIndex>(cursor, name, uint16_t{keepMarks});
}

int16_t TCvdRemoteSession::GetIndexName(int32_t cursor, std::string& name) {
  return AskThen<C::GetIndexName>(IntoText(name, kTextLength), cursor, kTextLength);
}

int16_t TCvdRemoteSession::SetFilter(int32_t cursor, std::u16string_view condition,
                                     int16_t options) {
  return Ask<C::SetFilter>(cursor, condition, options);
}

int16_t TCvdRemoteSession::GetColumnDef(int32_t cursor, int16_t column, std::span<uint8_t> field) {
  return AskThen<C::GetColumnDef>(
      [field](int16_t r, const std::vector<uint8_t>& record) {
        // A column out of range leaves the caller's record as it was.
        if (r == kApiOk) Into(field)(r, record);
        return r;
      },
      cursor, column);
}

int16_t TCvdRemoteSession::GetColumnNo(int32_t cursor, std::string_view name) {
  return Ask<C::GetColumnNo>(cursor, name);
}

int32_t TCvdRemoteSession::GetEnumValueIndex(int32_t cursor, int16_t column,
                                             std::string_view value) {
  // The length sent is one more than the text's: "Red" goes with 4. The sum is capped before it is
  // narrowed, since 65537 cut to 16 bits would become 1.
  const auto length = static_cast<uint16_t>(std::min<size_t>(value.size() + 1, 0xFFFF));
  return Ask<C::GetEnumValueIndex>(cursor, column, length, value);
}

int16_t TCvdRemoteSession::GetRecordBuffer(int32_t cursor, std::span<uint8_t> buffer) {
  return AskThen<C::GetRecordBuffer>(Into(buffer), cursor, static_cast<uint32_t>(buffer.size()));
}

// Ours (docs/server.md): one round trip for the records of a batch; a
// server answers fewer than asked when one reply cannot hold them all.
int32_t TCvdRemoteSession::ReadRecords(int32_t cursor, int16_t start, int32_t count, std::span<uint8_t> images,
                                       std::span<int32_t> recordNos) {
  // An empty recordNos means that the caller does not want the numbers. If it is given, it must
  // have room for all the records asked for, because the handler copies as many numbers as come
  // back without measuring again.
  if (count < 0 || (!recordNos.empty() && recordNos.size() < static_cast<size_t>(count))) return kApiBufferTooSmall;
  return AskThen<C::ReadRecords>(
      [&](int32_t r, uint32_t size, const std::vector<uint8_t>& got, const std::vector<int32_t>& numbers) -> int32_t {
        // A zero or an error code counts as no records, and such a reply must then carry no image
        // bytes and no numbers to be accepted. With 1000 bytes of room and records of 100, a
        // result of 10 passes only with exactly 1000 bytes and 10 numbers; a result of 11 fails,
        // as 1000 / 100 is less than 11.
        const size_t read = r > 0 ? static_cast<size_t>(r) : 0;
        // A reply of more records than asked, or of images that do not fill
        // the caller's place exactly, is no reply to this request.
        if (r > count || (read > 0 && (size == 0 || images.size() / size < read)) ||
            got.size() != read * size || numbers.size() != read)
          return kApiCommunicationError;
        // Nothing is copied until every test has passed, so a refused reply leaves both of the
        // caller's places untouched. When fewer records come than asked, the space behind them
        // keeps its old content.
        std::copy(got.begin(), got.end(), images.begin());
        if (!recordNos.empty()) std::copy(numbers.begin(), numbers.end(), recordNos.begin());
        return r;
      },
      cursor, start, static_cast<uint32_t>(count),
      static_cast<uint32_t>(std::min<size_t>(images.size(), UINT32_MAX)));
}

// Ours (docs/server.md): a data set's edit and post, one round trip each.
int32_t TCvdRemoteSession::EditRecordAt(int32_t cursor, int32_t recordNo, std::span<uint8_t> image) {
  return AskThen<C::EditRecordAt>(
      [&](int32_t r, const std::vector<uint8_t>& got) -> int32_t {
        // An image other than the caller's size is no reply to this request.
        if (r > 0 && got.size() != image.size()) return kApiCommunicationError;
        std::copy(got.begin(), got.end(), image.begin());
        return r;
      },
      cursor, recordNo, static_cast<uint32_t>(std::min<size_t>(image.size(), UINT32_MAX)));
}

int16_t TCvdRemoteSession::PostRecordAt(int32_t cursor, int32_t recordNo, std::span<const uint8_t> image) {
  return Ask<C::PostRecordAt>(cursor, recordNo, static_cast<uint32_t>(image.size()), image);
}

int16_t TCvdRemoteSession::PutRecordBuffer(int32_t cursor, std::span<const uint8_t> buffer) {
  return Ask<C::PutRecordBuffer>(cursor, static_cast<uint32_t>(buffer.size()), buffer);
}

int16_t TCvdRemoteSession::GetRecordText(int32_t cursor, std::string& text) {
  return AskThen<C::GetRecordText>(IntoText(text, kTextLength), cursor, kTextLength);
}

int16_t TCvdRemoteSession::GetTableUsage(int32_t cursor, std::span<uint8_t> usage) {
  return AskThen<C::GetTableUsage>(
      [usage](int16_t r, int32_t n, const std::vector<uint8_t>& record) -> int16_t {
        const size_t read = std::min(record.size(), usage.size());
        // The copy comes before the size test, so a failing call may already have changed part of
        // the caller's record. With 64 bytes asked and 60 received, the 60 are copied and
        // kApiCommunicationError is returned. An error from the server itself is passed on without
        // the size test.
        std::copy_n(record.begin(), read, usage.begin());
        if (r == kApiOk && (n < 0 || static_cast<size_t>(n) != usage.size() || read != usage.size()))
          return kApiCommunicationError;
        return r;
      },
      cursor);
}

// ===========================================================================
// Marks, searches, contents
// ===========================================================================

int16_t TCvdRemoteSession::MarkRecords(int32_t cursor, std::span<const int32_t> records) {
  return Ask<C::MarkRecords>(cursor, records);
}

int32_t TCvdRemoteSession::GetMarks(int32_t cursor, std::span<int32_t> records) {
  return AskThen<C::GetMarks>(
      [records](int32_t count, const std::vector<int32_t>& marks) {
        // Copies what fits and returns the count as answered: 50 marks into a place for 20 fill it
        // with the first 20, and the result is still 50. The caller must not take the result for
        // the number of entries written.
        std::copy_n(marks.begin(), std::min(marks.size(), records.size()), records.begin());
        return count;
      },
      cursor);
}

int32_t TCvdRemoteSession::MarkByCondition(int32_t cursor, std::u16string_view condition,
                                           int16_t mode) {
  return Ask<C::MarkByCondition>(cursor, condition, mode);
}

int16_t TCvdRemoteSession::SortMarks(int32_t cursor, std::string_view keyExpression) {
  return Ask<C::SortMarks>(cursor, keyExpression);
}

int16_t TCvdRemoteSession::SetMarkOrder(int32_t cursor, std::string_view indexName) {
  return Ask<C::SetMarkOrder>(cursor, indexName);
}

int16_t TCvdRemoteSession::LocateMarkedRecord(int32_t cursor, int32_t direction, uint8_t fromEnd) {
  return static_cast<int16_t>(Ask<C::LocateMarkedRecord>(cursor, direction, uint16_t{fromEnd}));
}

int32_t TCvdRemoteSession::FindKey(int32_t cursor, std::string_view indexName,
                                   std::u16string_view key, uint8_t& exact) {
  // The flag is both input and output: its present value goes out as one byte, and the first byte
  // of the reply replaces it. A reply without a flag byte leaves it as it was.
  return AskThen<C::FindKey>(
      [&exact](int32_t r, const std::vector<uint8_t>& flag) {
        if (!flag.empty()) exact = flag[0];
        return r;
      },
      cursor, indexName, key, std::span<const uint8_t>(&exact, 1));
}

// Needs two requests, the first one to learn the record size. An error from that one is returned
// before the search is sent.
int32_t TCvdRemoteSession::FindKeyOfRecord(int32_t cursor, std::string_view indexName,
                                           std::span<const uint8_t> image, uint8_t& exact) {
  // The server takes as many bytes as its record has.
  const int32_t size = Ask<C::GetRecordSize>(cursor);
  if (size < 0) return size;
  // A short image is refused here, without the second request. A longer one is allowed and only
  // its first part is sent: with a record size of 120, an image of 128 bytes goes out as 120.
  if (image.size() < static_cast<size_t>(size)) return kApiBufferTooSmall;
  return AskThen<C::FindKeyOfRecord>(
      [&exact](int32_t r, uint16_t flag) {
        // The flag travels as a 16-bit number here, not as a byte as in FindKey, and any value but
        // 0 becomes 1. A plain cast to a byte would turn 256 into 0.
        exact = flag != 0 ? 1 : 0;
        return r;
      },
      cursor, indexName, static_cast<uint32_t>(size), image.first(static_cast<size_t>(size)),
      uint16_t{exact});
}

int16_t TCvdRemoteSession::FullTextSearch(int32_t cursor, std::string_view indexName,
                                          std::u16string_view text, int16_t mode) {
  return Ask<C::FullTextSearch>(cursor, indexName, text, mode);
}

int32_t TCvdRemoteSession::FindLinkedRecord(int32_t cursor, int32_t column,
                                            std::u16string_view key, int16_t& found) {
  return AskThen<C::FindLinkedRecord>(
      [&found](int32_t r, int16_t f) {
        found = f;
        return r;
      },
      cursor, static_cast<int16_t>(column), key);
}

int16_t TCvdRemoteSession::GetLinkDisplayText(int32_t cursor, int16_t column, int32_t recordId,
                                              std::u16string& text) {
  return AskThen<C::GetLinkDisplayText>(IntoText(text, kTextLength), cursor, column, recordId,
                                        kTextLength);
}

int32_t TCvdRemoteSession::BeginBlobRead(int32_t cursor, int16_t column, int32_t flags,
                                         int16_t& blobType) {
  // The first value of the reply is returned and the type goes out beside it. ReadBlob sends only
  // pieces and the end, so beginning a read is left to the caller through this method, whereas
  // WriteBlob sends its own begin.
  return AskThen<C::BeginBlobRead>(
      [&blobType](int32_t size, int16_t type) {
        blobType = type;
        return size;
      },
      cursor, column, flags);
}

int16_t TCvdRemoteSession::ReadBlob(int32_t cursor, std::span<uint8_t> buffer) {
  // Holds the first failure, so that the end request sent later cannot hide it.
  int16_t first = kApiOk;
  // The buffer is filled piece by piece: room for two and a half pieces takes three requests, the
  // last for half a piece. An empty buffer asks for no piece and goes straight to the end request.
  for (size_t offset = 0; offset < buffer.size(); offset += kBlobReadPiece) {
    const size_t length = std::min(kBlobReadPiece, buffer.size() - offset);
    bool last = false;
    const int16_t r = AskThen<C::ReadBlobPiece>(
        [&](int16_t result, const std::vector<uint8_t>& piece) {
          // The piece is as long as asked, or what is left of the content.
          const size_t got = std::min(length, piece.size());
          std::copy_n(piece.begin(), got, buffer.begin() + static_cast<ptrdiff_t>(offset));
          // A piece shorter than asked marks the end of the content. If the content ends exactly
          // on a piece boundary and there is room left, one more request is made and its empty
          // piece stops the loop.
          last = got < length;
          return result;
        },
        cursor, static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
    // When the request itself fails, the handler has not run and last is still false, so the
    // result has to be tested before it.
    if (r < 0) {
      first = r;
      break;
    }
    if (last) break;
  }
  // With the connection gone there is nothing left to end, and another request could only fail the
  // same way.
  if (first == kApiServerUnavailable) return first;
  // The end is sent after a failed piece too, so that the server is told the read is over. Its
  // result is returned only if no piece failed. The number of bytes read is not reported.
  const int16_t end = Ask<C::ReadBlobEnd>(cursor);
  return first < 0 ? first : end;
}

int16_t TCvdRemoteSession::WriteBlob(int32_t cursor, int16_t column,
                                     std::span<const uint8_t> buffer) {
  // The begin request announces the full size before any content goes out, so the pieces that
  // follow must add up to it.
  int16_t first = Ask<C::WriteBlobBegin>(cursor, column, static_cast<uint32_t>(buffer.size()));
  if (first >= 0) {
    // The begin may answer a positive number, which says nothing about the pieces; from here on
    // the variable holds only success or the first failure.
    first = kApiOk;
    for (size_t offset = 0; offset < buffer.size(); offset += kBlobWritePiece) {
      // The last piece is whatever remains. An empty buffer gives no piece at all, so only the
      // begin, with size 0, and the end are sent.
      const auto piece = buffer.subspan(offset, std::min(kBlobWritePiece, buffer.size() - offset));
      if (const int16_t r = Ask<C::WriteBlobPiece>(cursor, static_cast<uint32_t>(offset), piece);
          r < 0) {
        first = r;
        break;
      }
    }
  }
  if (first == kApiServerUnavailable) return first;
  // Sent even if the begin or a piece was refused, as long as the server can be reached. As in
  // ReadBlob, an earlier failure takes precedence over this result.
  const int16_t end = Ask<C::WriteBlobEnd>(cursor);
  return first < 0 ? first : end;
}

int32_t TCvdRemoteSession::SearchFullText(int32_t cursor, std::span<const uint8_t> search,
                                          uint8_t option) {
  return Ask<C::SearchFullText>(cursor, search, uint16_t{option});
}

int16_t TCvdRemoteSession::OpenRelationCursor(int32_t cursor, std::span<const uint8_t> image,
                                              std::string_view column) {
  // The server takes as many bytes as its record has; a shorter image
  // travels whole and the server refuses it.
  if (!image.empty()) {
    const int32_t size = Ask<C::GetRecordSize>(cursor);
    if (size < 0) return static_cast<int16_t>(size);
    // Bytes beyond the record size are dropped: 128 given for a record of 120 send 120. An empty
    // image skips the size request altogether and goes out with size 0.
    image = image.first(std::min(image.size(), static_cast<size_t>(size)));
  }
  // The answer is a cursor numbered by the server and is converted as in OpenCursor.
  return static_cast<int16_t>(CursorToClient(
      Ask<C::OpenRelationCursor>(cursor, static_cast<uint32_t>(image.size()), image, column),
      ownSession_));
}

int16_t TCvdRemoteSession::SetRelationEntry(int32_t cursor, int32_t sourceId, int32_t oldTarget,
                                            int32_t newTarget) {
  return Ask<C::SetRelationEntry>(cursor, sourceId, oldTarget, newTarget);
}

int16_t TCvdRemoteSession::SetMasterCursor(int32_t cursor, int32_t master, int32_t option,
                                           std::string_view detailFields,
                                           std::string_view masterFields) {
  return Ask<C::SetMasterCursor>(cursor, master, option, detailFields, masterFields);
}

int32_t TCvdRemoteSession::ExportToCvdTable(int32_t cursor, std::string_view file,
                                            std::span<const int16_t> mapping,
                                            std::string_view filter) {
  return Ask<C::ExportToCvdTable>(cursor, file, mapping, filter);
}

// ===========================================================================
// Record-moved callbacks
// ===========================================================================

int16_t TCvdRemoteSession::SetRecordMovedCallback(
    int32_t cursor, void (*callback)(int32_t, int32_t, int32_t, int32_t)) {
  // The function pointer stays on this side; the server is only told with 1 or 0 whether to note
  // moves for this cursor. When a callback is being removed it is still registered during this
  // request, so moves noted up to then are fetched and delivered before it goes.
  const int16_t r =
      Ask<C::SetRecordMovedCallback>(cursor, uint16_t{callback != nullptr ? uint16_t{1} : uint16_t{0}});
  // The map changes only after the server has agreed. A refused request leaves an earlier callback
  // in force. Setting a callback for a cursor that has one replaces it.
  if (r == kApiOk) {
    if (callback != nullptr) moved_[cursor] = callback;
    else moved_.erase(cursor);
  }
  return r;
}

// Called by AskThen after a request while callbacks are registered. It returns nothing: the call
// that led here already has its result, and a failure to fetch the moves does not change it.
void TCvdRemoteSession::TakeRecordMoves() {
  // The moves are kept in a local list, so a callback that makes requests of its own, and so
  // overwrites reply_ and formatter_, does not disturb the loop below.
  std::vector<int32_t> moves;
  const int32_t count = AskThen<C::TakeRecordMoves>(
      [&moves](int32_t n, std::vector<int32_t> noted) {
        moves = std::move(noted);
        return n;
      },
      kSelf);
  // Each move: the server's cursor, the new and the old record number.
  if (count <= 0 || moves.size() != static_cast<size_t>(count) * 3) return;
  // Three numbers make up one move: a count of 2 must come with 6 numbers, read from positions 0
  // and 3. After a failed request the list is empty and the test above has already returned.
  for (size_t i = 0; i < moves.size(); i += 3) {
    // moved_ is keyed by the client's handle, so the server's cursor number must be converted
    // before the lookup.
    const int32_t cursor = CursorToClient(moves[i], ownSession_);
    // Looked up afresh for each move, because a callback may itself remove or replace callbacks.
    // Moves of a cursor that has none are dropped.
    const auto found = moved_.find(cursor);
    if (found != moved_.end()) found->second(ownSession_, cursor, moves[i + 1], moves[i + 2]);
  }
}

// ===========================================================================
// Statements
// ===========================================================================

int16_t TCvdRemoteSession::FreeStatement(int32_t statement) {
  return Ask<C::FreeStatement>(statement);
}

// Only the size of the code block goes out, not its content. The block is purely output, and what
// the reply brings beyond its size is cut off by Into. EvaluateExpression and ExecuteForCursor
// treat theirs in the same way.
int16_t TCvdRemoteSession::ExecuteStatements(int16_t classId, std::span<const int16_t> cursors,
                                             std::span<uint8_t> code, std::u16string_view text) {
  // The code block of the reply into the caller's, as the local call stores it.
  return AskThen<C::ExecuteStatements>(Into(code), kSelf, classId, cursors, text,
                                       static_cast<uint32_t>(code.size()));
}

int16_t TCvdRemoteSession::EvaluateExpression(std::span<const int16_t> cursors, int16_t classId,
                                              std::span<uint8_t> code, std::u16string_view text) {
  return AskThen<C::EvaluateExpression>(Into(code), kSelf, cursors, classId, text,
                                        static_cast<uint32_t>(code.size()));
}

int16_t TCvdRemoteSession::ExecuteForCursor(int32_t cursor, std::span<uint8_t> code,
                                            std::u16string_view text) {
  return AskThen<C::ExecuteForCursor>(Into(code), cursor, std::string_view(), text,
                                      static_cast<uint32_t>(code.size()));
}

int16_t TCvdRemoteSession::AssignColumns(int32_t cursor, std::string_view text) {
  return Ask<C::AssignColumns>(cursor, text);
}

int32_t TCvdRemoteSession::ReplaceValues(int32_t cursor, std::string_view condition,
                                         std::string_view assignment, uint8_t option) {
  return Ask<C::ReplaceValues>(cursor, condition, assignment, uint16_t{option});
}

}  // namespace cvd::remote
