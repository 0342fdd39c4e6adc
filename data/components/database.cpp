/*
 * Connects database components to the engine's handle API: opens and closes sessions, creates
 * databases, opens tables and turns negative result codes into exceptions. Each component enters
 * itself in one list held by the application's data parts, and that list is read and changed under
 * a recursive lock. Engine-side notices and password questions come in as free functions that look
 * through this list for the matching session handle. DoConnect has to store that handle before the
 * database is opened, and DoDisconnect clears it again. Expression evaluation stands beside this
 * and uses services registered in the same data parts.
 */
#include "data/components/database.h"

#include <algorithm>
#include <array>
#include <memory>

#include "data/components/dataset.h"
#include "engine/foundation/time/date_time.h"
#include "engine/foundation/session/engine_parts.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/record/field_codec.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

using db::TVariant;

namespace {

// The literal is split after \xF6 because a hex escape takes in every hex digit that follows;
// unsplit, the two letters f would become part of the character code.
constexpr const char* kCannotChangeName =
    "Der Datenbankname kann nicht ge\xE4ndert werden solange die Datenbank ge\xF6" "ffnet ist";
constexpr const char* kClosedDatabase = "Aktion kann auf geschlossener Datenbank nicht ausgef\xFChrt werden";

// The buffer starts zeroed and is one byte larger than the length passed, so a text that fills all
// 255 bytes still ends in a zero.
std::string ErrorText(std::int32_t code) {
  std::array<char, 256> text{};
  CvdEng::GetErrorText(static_cast<std::int16_t>(code), text.data(), 255);
  return text.data();
}

std::uint16_t LastError(std::int32_t handle, std::string& text) {
  std::array<char, 256> buffer{};
  std::int16_t code = 0;
  CvdEng::GetLastError(handle, code, buffer.data(), 255);
  text = buffer.data();
  return static_cast<std::uint16_t>(code);
}

// Asks OnPassword, else the application's handler; false when neither
// answered.
bool AskPassword(TCvdDataParts& parts, TCvdDatabase* database, TCvdDatabase* sender, const std::string& table,
                 std::u16string& key, bool& retry) {
  // The component's own event wins; the application's handler is tried only without one. A true
  // result means somebody was asked, not that a key was given: that is told by retry, which the
  // handler sets.
  if (database != nullptr && database->OnPassword) {
    database->OnPassword(sender, table, key, retry);
    return true;
  }
  TCvdPasswordHandler code = nullptr;
  void* data = nullptr;
  {
    // The handler and its data are copied as a pair under the lock and called after this block has
    // released it. When PasswordCallback is the caller, it still holds the same lock itself.
    std::lock_guard lock(parts.Lock);
    code = parts.PasswordHandler;
    data = parts.PasswordData;
  }
  if (code != nullptr) {
    code(data, sender, table, key, retry);
    return true;
  }
  return false;
}

// Keeps the trailing separator, so a file name can be appended directly: "sub/Orders" gives
// "sub/", and a bare "Orders" gives an empty string.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// ----------------------------------------------------------------------------
// Errors

void RaiseCorvoDBError(std::int32_t handle, std::string_view operation, std::int32_t code) {
  std::string op(operation);
  // For kApiEngineFailure the general text stays empty, since the engine's own last error says
  // more and is used below.
  std::string text1 = code == kApiEngineFailure ? std::string() : ErrorText(code);
  // Codes in this range raise the plain EDatabaseError without asking the handle for its last
  // error, so a handler for ECorvoDBError does not see them.
  if (code >= kApiCommunicationError && code <= kApiInvalidSession) throw db::EDatabaseError(db::Format("%s: %s", {op, text1}));
  std::string text2;
  std::uint16_t engineCode = LastError(handle, text2);
  std::string message;
  if (engineCode == 0)
    message = db::Format("%s: %s", {op, text1});
  else if (code == kApiEngineFailure)
    message = db::Format("%s: %s", {op, text2});
  else
    message = db::Format("%s: %s. %s", {op, text1, text2});
  throw ECorvoDBError(message, static_cast<std::int16_t>(code), engineCode);
}

void RaiseCorvoDBErrorFmt(std::int32_t handle, std::string_view fmt, std::initializer_list<TVariant> args,
                          std::int32_t code) {
  RaiseCorvoDBError(handle, db::Format(fmt, args), code);
}

// Only negative codes count as failures. Zero and positive results pass, which lets the same check
// serve calls that return a handle.
void CheckResultFmt(std::int32_t code, std::int32_t handle, std::string_view fmt,
                    std::initializer_list<TVariant> args) {
  if (code < 0) RaiseCorvoDBErrorFmt(handle, fmt, args, code);
}

void RaiseExpressionError(std::int32_t handle, const std::u16string& expression, std::int32_t code) {
  std::string text1 = ErrorText(code);
  std::array<char16_t, 256> line{};
  int position = CvdEng::GetErrorLine(handle, line.data(), 255);
  std::u16string errorLine(line.data());
  // Cuts the reported line just past the error position, to match the word "Hinter" in the
  // message: position 4 keeps five characters, -1 keeps none. The clamp also bounds the result to
  // the 255 characters asked for.
  size_t keep = static_cast<size_t>(std::clamp(position + 1, 0, 255));
  if (errorLine.size() > keep) errorLine.resize(keep);
  std::string text2;
  std::uint16_t engineCode = LastError(handle, text2);
  std::string message = db::Format("%s\r\n%s\r\nHinter\r\n%s\r\n%s",
                                   {text1, os::WideToAnsi(expression), os::WideToAnsi(errorLine), text2});
  throw ECorvoDBExpressionError(static_cast<std::int16_t>(code), engineCode, expression, errorLine, text2,
                                message);
}

// ----------------------------------------------------------------------------
// The database list and the callbacks

TCvdDataParts& DataParts() {
  // Raises when there is no engine. The functions the engine calls back look the part up
  // themselves instead and return quietly.
  TCvdDataParts* parts = FindEnginePart<TCvdDataParts>(api::Engine());
  if (parts == nullptr) throw db::EDatabaseError("No application: the data access has no engine");
  return *parts;
}

namespace {
// The list of the handle API's application, under its lock.
struct TListed {
  // Members are initialised in the order declared: the parts must be found before their lock can
  // be taken, and the lock must be held before the list is touched. It is released when the
  // TListed goes out of scope.
  TCvdDataParts& Parts = DataParts();
  std::lock_guard<std::recursive_mutex> Lock{Parts.Lock};
  std::vector<TCvdDatabase*>& Items = Parts.Databases;
};
}  // namespace

// For callers that need the list to stand still over several calls. The mutex is recursive, so the
// functions below can lock it again on the same thread.
std::recursive_mutex& DatabaseListLock() { return DataParts().Lock; }

int DatabaseCount() {
  TListed list;
  return static_cast<int>(list.Items.size());
}

// An index out of range gives null. The lock ends with the return, so the pointer is protected
// from a concurrent destruction only while the caller holds DatabaseListLock itself.
TCvdDatabase* GetDatabaseByIndex(int index) {
  TListed list;
  if (index < 0 || index >= static_cast<int>(list.Items.size())) return nullptr;
  return list.Items[static_cast<size_t>(index)];
}

TCvdDatabase* FindDatabase(const std::string& name) {
  TListed list;
  for (TCvdDatabase* d : list.Items)
    if (db::SameText(d->DatabaseName(), name)) return d;
  return nullptr;
}

// Passing a database as except lets it check whether its name is taken by another without finding
// itself. The result is -1 when no other has the name.
int FindDatabaseIndex(const std::string& name, const TCvdDatabase* except) {
  TListed list;
  for (size_t i = 0; i < list.Items.size(); ++i)
    if (list.Items[i] != except && db::SameText(list.Items[i]->DatabaseName(), name)) return static_cast<int>(i);
  return -1;
}

// Registered with each session in DoConnect. Returning 0 hands the engine the key in keyBuffer;
// returning 1 gives up.
std::int32_t PasswordCallback(std::uint16_t session, const char* tableName, char16_t* keyBuffer) {
  TCvdDataParts* parts = FindEnginePart<TCvdDataParts>(api::Engine());
  if (parts == nullptr) return 1;
  std::lock_guard lock(parts->Lock);
  TCvdDatabase* owner = nullptr;
  // The session arrives as 16 bits, so the stored handle is narrowed before comparing. Closed
  // databases hold 0 and are passed over.
  for (TCvdDatabase* d : parts->Databases)
    if (d->SessionHandle > 0 && static_cast<std::uint16_t>(d->SessionHandle) == session) owner = d;
  std::u16string key;
  // Starts false, so a handler must set it for its key to be used; an answer without it counts as
  // giving up.
  bool retry = false;
  const std::string table = tableName == nullptr ? std::string() : std::string(tableName);
  bool answered = false;
  if (owner != nullptr && owner->OnPassword) {
    owner->OnPassword(nullptr, table, key, retry);
    answered = true;
  }
  // A null database makes AskPassword skip the event, already tried above, and go straight to the
  // application's handler.
  if (!answered) answered = AskPassword(*parts, nullptr, nullptr, table, key, retry);
  // Nobody answered: give up.
  if (!answered || !retry) return 1;
  if (keyBuffer != nullptr) {
    // At most 80 characters are copied and a zero follows, so keyBuffer needs room for 81. A
    // longer key is cut without notice.
    size_t n = std::min<size_t>(key.size(), 80);
    std::copy_n(key.data(), n, keyBuffer);
    keyBuffer[n] = u'\0';
  }
  return 0;
}

// A cursor number is compared only within the database whose session matches. The list lock stays
// held while the data sets are told, so their handling of the notice runs under it.
void NotifyRecordMoved(std::int32_t session, std::int32_t cursor, std::int32_t newRecNo, std::int32_t oldRecNo) {
  TCvdDataParts* parts = FindEnginePart<TCvdDataParts>(api::Engine());
  if (parts == nullptr) return;
  std::lock_guard lock(parts->Lock);
  for (TCvdDatabase* d : parts->Databases) {
    if (d->SessionHandle != session) continue;
    for (int i = 0; i < d->DataSetCount(); ++i) {
      auto* ds = dynamic_cast<TCvdDataSet*>(&d->DataSets(i));
      if (ds != nullptr && ds->CursorHandle == cursor) ds->NotifyRecordMoved(newRecNo, oldRecNo);
    }
  }
}

// Reaches the data sets of every listed database, whatever its session, since a count is simply
// dropped.
void ForgetMarkCounts() {
  TCvdDataParts* parts = FindEnginePart<TCvdDataParts>(api::Engine());
  if (parts == nullptr) return;
  std::lock_guard lock(parts->Lock);
  for (TCvdDatabase* d : parts->Databases)
    for (int i = 0; i < d->DataSetCount(); ++i)
      if (auto* ds = dynamic_cast<TCvdDataSet*>(&d->DataSets(i))) ds->ForgetMarkCount();
}

// ----------------------------------------------------------------------------
// Expressions

void EvaluateExpression(std::int32_t session, std::int16_t* cursors, std::int32_t moduleId, TVariant& value,
                        const std::u16string& expression) {
  TCvdGetObjectClassId getClassId;
  TCvdEvaluateCompiled evaluate;
  {
    // The services are copied under the lock and called after it is released, so evaluating an
    // expression does not block other users of the list.
    TCvdDataParts& parts = DataParts();
    std::lock_guard lock(parts.Lock);
    getClassId = parts.GetObjectClassId;
    evaluate = parts.EvaluateCompiled;
  }
  std::int16_t classId = 0;
  // Without a module the class id stays 0, and the lookup service is not needed.
  if (moduleId > 0) {
    if (!getClassId) throw db::EDatabaseError("No module services are registered");
    classId = getClassId(moduleId);
  }
  std::vector<std::uint8_t> code(512);
  std::int16_t r = CvdEng::ExecuteStatements(session, classId, cursors, code, expression.c_str());
  // A positive result is a failure too, reported under the fixed code -7; only 0 means the
  // expression was translated into code.
  if (r > 0) RaiseCorvoDBErrorFmt(session, "Ausdruck \"%s\" auswerten", {os::WideToAnsi(expression)}, -7);
  if (r < 0) RaiseExpressionError(session, expression, r);
  // Checked only after translation, so a faulty expression is reported as such even when no
  // evaluator is registered.
  if (!evaluate) throw db::EDatabaseError("No module services are registered");
  std::vector<std::uint8_t> buffer(8192);
  std::int16_t type = 0;
  std::uint16_t size = 0;
  bool nullable = false;
  std::int32_t e = evaluate(session, cursors, code, buffer, type, size, nullable);
  if (e < 0) RaiseExpressionError(session, expression, e);
  // The reported size is limited to the buffer's length, so the decoders below are not told of
  // more bytes than it has.
  size = std::min<std::uint16_t>(size, 8192);
  const std::int16_t level = CvdEng::GetHighestTableLevel();
  const std::uint8_t* b = buffer.data();
  // The result type picks the decoder, and a decoder that returns false gives Null. A type not
  // listed leaves value as the caller passed it in.
  switch (type) {
    case 3: {
      double v = 0;
      value = CvdFieldCodec::GetFloatField(b, 0, size, v, level, nullable) ? TVariant(v) : TVariant::Null();
      break;
    }
    case 6: {
      std::int32_t packed = 0;
      // A packed date of zero or less is treated as no date and becomes Null, even when the
      // decoder reported a value.
      if (!CvdFieldCodec::GetIntegerField(b, 0, size, packed, level, nullable) || packed <= 0) {
        value = TVariant::Null();
        break;
      }
      db::TTimeStamp ts{0, DateToDayNumber(packed) - 366};
      value = TVariant(db::TimeStampToDateTime(ts));
      break;
    }
    case 13: {
      TCvdTicks ticks = 0;
      if (!CvdFieldCodec::GetTimeField(b, 0, size, ticks, level, nullable)) {
        value = TVariant::Null();
        break;
      }
      // A time becomes a fraction of a day: six hours are 21,600,000 milliseconds, which gives
      // 0.25.
      value = TVariant(db::TDateTime{static_cast<double>(ticks / kTicksPerMillisecond) / 86400000.0});
      break;
    }
    case 17: {
      TCvdTimeStamp ts;
      if (!CvdFieldCodec::GetTimeStampField(b, 0, size, ts, level, nullable)) {
        value = TVariant::Null();
        break;
      }
      TCvdPlatformTimeStamp p;
      TimeStampToPlatform(ts, p);
      value = TVariant(db::TimeStampToDateTime(db::TTimeStamp{p.Time, p.Date}));
      break;
    }
    case 18: {
      std::u16string w;
      value = CvdFieldCodec::GetWideStringField(b, 0, size, w, level, nullable) ? TVariant(w) : TVariant::Null();
      break;
    }
    case 20: {
      std::int64_t v = 0;
      value = CvdFieldCodec::GetLargeIntField(b, 0, size, v, level, nullable) ? TVariant(v) : TVariant::Null();
      break;
    }
    default: break;
  }
}

// ----------------------------------------------------------------------------
// TCvdDatabase

TCvdDatabase::TCvdDatabase(db::TComponent* owner) : db::TCustomConnection(owner), parts_(DataParts()) {
  // The constructor of parts_ has already raised if there is no engine, so a listed database has
  // valid parts.
  std::lock_guard lock(parts_.Lock);
  parts_.Databases.push_back(this);
}

TCvdDatabase::~TCvdDatabase() {
  // Must come before Close: closing unregisters the data sets, and UnRegisterClient would
  // otherwise delete a Temporary database that is already being destroyed.
  MarkDestroying();
  if (GetConnected()) {
    try {
      Close();
    } catch (...) {
      // The session goes regardless: a destructor cannot report.
    }
  }
  // The entry leaves the list only after closing, so callbacks that arrive while the session shuts
  // down can still find this database.
  std::lock_guard lock(parts_.Lock);
  std::erase(parts_.Databases, this);
}

void TCvdDatabase::CheckClosedFor(const char* message) const {
  if (SessionHandle > 0) db::DatabaseError(message);
}

void TCvdDatabase::SetName(const std::string& name) {
  db::TComponent::SetName(name);
  // The component name serves as the database name only while none has been set; later renames
  // leave it alone.
  if (databaseName_.empty()) databaseName_ = name;
}

void TCvdDatabase::SetDatabaseName(const std::string& name) {
  CheckClosedFor(kCannotChangeName);
  databaseName_ = name;
  // With automatic naming the given name is only the base, and a number is added to it.
  if (autoDatabaseName_) MakeUniqueName();
}

void TCvdDatabase::SetLocation(const std::string& location) {
  CheckClosedFor("Cannot change location while database is open");
  location_ = location;
}

void TCvdDatabase::SetPrivateDir(const std::string& dir) {
  CheckClosedFor("Cannot change private directory while database is open");
  privateDir_ = dir;
}

void TCvdDatabase::SetExclusive(bool value) {
  // The open flags are put together in DoConnect, so a change takes effect only with a new
  // connection. The component is left closed; reopening is up to the caller.
  if (value != exclusive_ && GetConnected()) Close();
  exclusive_ = value;
}

void TCvdDatabase::SetReadOnly(bool value) {
  // Closes an open connection even if the value is unchanged, unlike SetExclusive.
  if (GetConnected()) Close();
  readOnly_ = value;
}

void TCvdDatabase::SetDatabaseType(TCvdDatabaseType value) {
  if (value != databaseType_ && GetConnected()) Close();
  databaseType_ = value;
}

void TCvdDatabase::SetIndexPageSize(int value) {
  indexPageSize_ = value;
  // The call takes both sizes together, so the other one is sent along unchanged. While closed the
  // value is just kept, and DoConnect sends it.
  if (GetConnected()) CvdEng::SetStorageSizes(SessionHandle, indexPageSize_, blobBlockSize_);
}

void TCvdDatabase::SetBlobBlockSize(int value) {
  blobBlockSize_ = value;
  if (GetConnected()) CvdEng::SetStorageSizes(SessionHandle, indexPageSize_, blobBlockSize_);
}

void TCvdDatabase::SetCaseSensitiveColumns(bool value) {
  // The comparison has to precede the assignment. A closed database only stores the value, as
  // DoConnect sends all session options after opening.
  bool changed = value != caseSensitiveColumns_;
  caseSensitiveColumns_ = value;
  if (changed && GetConnected())
    CvdEng::SetSessionOptions(SessionHandle, caseSensitiveColumns_, secondSessionOption_,
                              static_cast<std::int32_t>(LockTimeout));
}

void TCvdDatabase::SetSecondSessionOption(bool value) {
  bool changed = value != secondSessionOption_;
  secondSessionOption_ = value;
  if (changed && GetConnected())
    CvdEng::SetSessionOptions(SessionHandle, caseSensitiveColumns_, secondSessionOption_,
                              static_cast<std::int32_t>(LockTimeout));
}

void TCvdDatabase::SetAutoDatabaseName(bool value) {
  // Leaving early keeps a repeated true from adding a second number to the name.
  if (value == autoDatabaseName_) return;
  if (value) {
    CheckClosedFor(kCannotChangeName);
    // PropagateName writes to every TCvdDataSet of the owner, so two databases under one owner
    // would compete for the same data sets.
    if (Owner() != nullptr)
      for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TCvdDatabase*>(&Owner()->Components(i));
        if (other != nullptr && other != this)
          db::DatabaseError("Cannot enable AutoSessionName property with more than one session on a form or data-module");
      }
    autoDatabaseName_ = true;
    MakeUniqueName();
  } else {
    autoDatabaseName_ = false;
  }
}

// Takes the number after the highest among the other databases: if they hold 0 and 3, "Main"
// becomes "Main_4". The suffix is added to the name as it stands.
void TCvdDatabase::MakeUniqueName() {
  {
    std::lock_guard lock(parts_.Lock);
    int highest = -1;
    for (TCvdDatabase* d : parts_.Databases)
      if (d != this) highest = std::max(highest, d->AutoNameNumber);
    AutoNameNumber = highest + 1;
  }
  databaseName_ = db::Format("%s_%d", {databaseName_, AutoNameNumber});
  PropagateName();
}

void TCvdDatabase::PropagateName() {
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* ds = dynamic_cast<TCvdDataSet*>(&Owner()->Components(i));
    // Data sets that already carry the name are skipped, so their setter is not run for nothing.
    if (ds != nullptr && !db::SameText(ds->DatabaseName(), databaseName_)) ds->SetDatabaseName(databaseName_);
  }
}

void TCvdDatabase::Loaded() {
  db::TCustomConnection::Loaded();
  // Data sets that joined the owner after the name was made receive it here.
  if (autoDatabaseName_) PropagateName();
}

void TCvdDatabase::DoConnect() {
  {
    // Only connected databases are compared, so closed ones may share a name until a second of
    // them connects.
    std::lock_guard lock(parts_.Lock);
    for (TCvdDatabase* d : parts_.Databases)
      if (d != this && d->GetConnected() && d->databaseName_ == databaseName_)
        db::DatabaseErrorFmt("Doppelter Datenbank-Name: \"%s\"", {Name()});
  }
  // Each option is one bit: read-only with secure flushing gives 1 + 4 = 5.
  std::int16_t flags = static_cast<std::int16_t>((readOnly_ ? 1 : 0) | (exclusive_ ? 2 : 0) |
                                                 (FlushMode == TCvdFlushMode::tfmSecure ? 4 : 0) |
                                                 (NoChangeCheck ? 8 : 0));
  std::int16_t session = CvdEng::OpenSession(location_.c_str());
  CheckResultFmt(session, -1, "Connecting to database \"%s\"", {location_});
  // Set before OpenDatabase, so that PasswordCallback can match the session to this component if
  // the engine asks for a password while opening.
  SessionHandle = session;
  try {
    // The settings are read, changed and written back as a whole, so fields not touched here keep
    // the engine's values.
    std::array<std::uint8_t, kSessionSettingsSize> record{};
    CheckResultFmt(CvdEng::GetSessionInfo(session, record.data()), session, "Connecting to database \"%s\"",
                   {location_});
    TCvdSessionSettings settings = DecodeSessionSettings(record);
    settings.TextA.clear();
    settings.PrivateDirectory = privateDir_.substr(0, 127);
    settings.SessionName = SessionName.substr(0, 40);
    SessionId = settings.SessionId;
    // Zero means no wish: the session's own timeout is adopted into RemoteTimeout, so the next
    // connect sends that value explicitly.
    if (RemoteTimeout != 0)
      settings.ReplyTimeout = static_cast<std::int32_t>(RemoteTimeout);
    else
      RemoteTimeout = static_cast<std::uint32_t>(settings.ReplyTimeout);
    EncodeSessionSettings(settings, record);
    CheckResultFmt(CvdEng::SetSessionInfo(session, record.data()), session, "Connecting to database \"%s\"",
                   {location_});
    CvdEng::SetPasswordCallback(session, &PasswordCallback);
    CvdEng::SetStorageSizes(session, indexPageSize_, blobBlockSize_);
    std::int16_t r = CvdEng::OpenDatabase(session, location_.c_str(), ServerPassword.c_str(), Password.c_str(),
                                          static_cast<std::int32_t>(CacheSizeKB), flags);
    // A database not found is tried once more as read-only and exclusive, for example flags 4
    // become 7. This happens only if neither was requested. On success both members stay set, so
    // later connects use them from the start.
    if (r == kApiDatabaseNotFound && !readOnly_ && !exclusive_) {
      r = CvdEng::OpenDatabase(session, location_.c_str(), ServerPassword.c_str(), Password.c_str(),
                               static_cast<std::int32_t>(CacheSizeKB), static_cast<std::int16_t>(flags | 3));
      if (r == 0) readOnly_ = exclusive_ = true;
    }
    if (r != 0) RaiseCorvoDBErrorFmt(session, "Opening database \"%s\"", {location_}, r);
    std::array<std::uint8_t, kDatabaseInfoSize> info{};
    // Failure here is tolerated; SystemCatalog and EncryptionMethod then keep their earlier
    // values.
    if (CvdEng::GetDatabaseInfo(session, info.data()) >= 0) {
      TCvdDatabaseInfo decoded = DecodeDatabaseInfo(info);
      SystemCatalog = decoded.HasCatalog != 0;
      EncryptionMethod = decoded.Encryption;
    }
    CvdEng::SetSessionOptions(session, caseSensitiveColumns_, secondSessionOption_,
                              static_cast<std::int32_t>(LockTimeout));
    CvdEng::SetLogLevel(session, static_cast<std::int16_t>(LogLevel));
    // Replaces whatever type was set before with the one the opened database really has.
    databaseType_ =
        CvdEng::IsSingleFileDatabase(session) == 1 ? TCvdDatabaseType::dbtSingleFile : TCvdDatabaseType::dbtDirectory;
  } catch (...) {
    // Any failure after the session was opened ends here, so a failed connect leaves neither a
    // session nor a stale handle behind.
    CvdEng::CloseSession(session);
    SessionHandle = 0;
    throw;
  }
}

void TCvdDatabase::DoDisconnect() {
  // The platform closed the registered data sets, the last one first.
  if (SessionHandle > 0) {
    CvdEng::CloseDatabase(SessionHandle);
    CvdEng::CloseSession(SessionHandle);
  }
  SessionHandle = 0;
}

void TCvdDatabase::RegisterClient(TCvdDataSet& dataSet) {
  db::TCustomConnection::RegisterClient(static_cast<db::TDataSet&>(dataSet));
}

void TCvdDatabase::UnRegisterClient(TCvdDataSet& dataSet) {
  db::TCustomConnection::UnRegisterClient(&static_cast<db::TDataSet&>(dataSet));
  // A Temporary database deletes itself with its last data set, so it must have been created with
  // new, and neither this method nor its caller may touch it afterwards.
  if (Temporary && DataSetCount() == 0 && !Destroying()) delete this;
}

// Works through a session of its own that is closed on success and failure alike; the component
// itself is still closed afterwards.
void TCvdDatabase::CreateDatabase() {
  CheckClosedFor(kCannotChangeName);
  std::int16_t session = CvdEng::OpenSession(location_.c_str());
  CheckResultFmt(session, -1, "Establishing session \"%s\"", {location_});
  try {
    std::int16_t r = CvdEng::CreateDatabase(session, databaseType_ == TCvdDatabaseType::dbtSingleFile ? 1 : 0,
                                            location_.c_str(), SystemCatalog ? 1 : 0,
                                            static_cast<std::int16_t>(EncryptionMethod), Password.c_str());
    CheckResultFmt(r, session, "Creating database \"%s\"", {location_});
  } catch (...) {
    CvdEng::CloseSession(session);
    throw;
  }
  CvdEng::CloseSession(session);
  SessionHandle = 0;
}

// The low four bits carry the rights. Rights 3 give 0xF8F3, exclusive makes that 0xF9F3, and
// secure flushing as well 0xFBF3. The database's exclusive setting overrides a table's false,
// while its flush mode counts only for tfmDefault.
std::uint16_t TCvdDatabase::TableOpenMode(bool exclusive, int rights, TCvdFlushMode tableFlushMode) const {
  std::uint16_t mode = static_cast<std::uint16_t>(0xF8F0 | (rights & 0x0F));
  bool secure = tableFlushMode == TCvdFlushMode::tfmSecure ||
                (tableFlushMode == TCvdFlushMode::tfmDefault && FlushMode == TCvdFlushMode::tfmSecure);
  if (exclusive || exclusive_) mode |= 0x100;
  if (secure) mode |= 0x200;
  return mode;
}

std::int32_t TCvdDatabase::OpenTableHandle(const std::u16string& tableName, std::u16string key,
                                           std::uint8_t openLinked, std::uint16_t mode) {
  // A table already open is reused and its key is not asked for. This also ends the recursion
  // below when tables link to each other in a circle.
  std::int16_t handle = CvdEng::FindTable(SessionHandle, tableName.c_str());
  if (handle > 0) return handle;
  const std::int16_t m = static_cast<std::int16_t>(mode);
  for (;;) {
    handle = CvdEng::OpenTable(SessionHandle, tableName.c_str(), key.c_str(), m, 1, openLinked);
    // Closing unused tables may free memory, so one more attempt follows. Its result is final,
    // even if it is a wrong password.
    if (handle == kApiNoMemory) {
      CloseTables();
      handle = CvdEng::OpenTable(SessionHandle, tableName.c_str(), key.c_str(), m, 1, openLinked);
      break;
    }
    if (handle != kApiWrongPassword) break;
    // The rejected key is dropped before asking, and the loop goes on until a key fits, another
    // error comes or the handler no longer sets retry.
    key.clear();
    bool retry = false;
    AskPassword(parts_, this, this, os::WideToAnsi(tableName), key, retry);
    if (!retry) break;
  }
  if (handle > 0) {
    // Tables that link and relation columns lead to open with it.
    std::int16_t cursor = CvdEng::OpenCursor(handle, "CheckRelationOpen_Temp");
    if (cursor > 0) {
      const std::string dir = DirectoryOf(os::WideToAnsi(tableName));
      std::int16_t count = CvdEng::GetColumnCount(cursor);
      for (std::int16_t i = 1; i <= count; ++i) {
        std::array<std::uint8_t, kFieldSpecSize> record{};
        if (CvdEng::GetColumnDef(cursor, i, record.data()) < 0) continue;
        TCvdFieldSpec column = DecodeFieldSpec(record);
        if (column.Type != 10 && column.Type != 12) continue;
        // The linked name is taken relative to this table's directory: "sub/Orders" linking to
        // "Items" looks for "sub/Items".
        std::u16string linked = os::AnsiToWide(dir + column.ExtraText);
        // The result is ignored: a linked table that cannot be opened does not fail the main one.
        // It is first tried with the key that opened this table.
        if (CvdEng::FindTable(SessionHandle, linked.c_str()) <= 0) OpenTableHandle(linked, key, openLinked, mode);
      }
      CvdEng::CloseCursor(cursor);
    }
  }
  return handle;
}

void TCvdDatabase::OpenTable(const std::u16string& tableName, const std::u16string& key,
                             TCvdFlushMode tableFlushMode, int rights, bool exclusive) {
  if (!GetConnected()) throw db::EDatabaseError(kClosedDatabase);
  // The handle is not passed on; the table stays open in the session, where a later
  // OpenTableHandle finds it by name.
  std::int32_t handle = OpenTableHandle(tableName, key, 0, TableOpenMode(exclusive, rights, tableFlushMode));
  if (handle < 0) RaiseCorvoDBErrorFmt(SessionHandle, "Opening table \"%s\"", {os::WideToAnsi(tableName)}, handle);
}

// Affects only tables the engine counts as unused. OpenTableHandle relies on it when memory runs
// out, so an error raised here also ends that attempt.
void TCvdDatabase::CloseTables() {
  if (!GetConnected()) db::DatabaseError(kClosedDatabase);
  std::int16_t r = CvdEng::CloseUnusedTables(SessionHandle);
  if (r < 0) RaiseCorvoDBError(SessionHandle, "Closing tables", r);
}

void TCvdDatabase::GetTableNames(std::vector<std::string>& list, bool systemTables) {
  list.clear();
  if (systemTables) return;
  bool connectedHere = !GetConnected();
  // A closed database is connected just for this call. If DoConnect raises, it has cleaned up
  // itself; after that, the guard below disconnects on every way out, exceptions included.
  if (connectedHere) DoConnect();
  struct TBack {
    TCvdDatabase& d;
    bool on;
    ~TBack() {
      if (on) d.DoDisconnect();
    }
  } back{*this, connectedHere};
  // The first call, without a buffer, only asks for the length; the second fills a string made one
  // byte longer for the closing zero.
  std::int32_t length = CvdEng::GetTableNames(SessionHandle, nullptr, 0);
  if (length < 0) RaiseCorvoDBError(SessionHandle, "Reading table names", length);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::int32_t r = CvdEng::GetTableNames(SessionHandle, text.data(), length);
  if (r < 0) RaiseCorvoDBError(SessionHandle, "Reading table names", r);
  // Without a zero in the text, find gives npos and the minimum falls back to the reported length.
  text.resize(std::min(text.find('\0'), static_cast<size_t>(length)));
  // Both separators are accepted by making them one. Empty items are dropped, so "A;B,,C" yields
  // A, B and C.
  std::replace(text.begin(), text.end(), ';', ',');
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) list.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

}  // namespace cvd::data
