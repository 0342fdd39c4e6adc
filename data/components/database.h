// The database component and what the whole data-access unit shares: the
// exceptions of failed engine calls, the database list of the application,
// the engine's password callback and the evaluation of an expression.
//
// A TCvdDatabase owns one engine session and the database opened in it.
// Every TCvdDatabase stands in one synchronised list of its application
// (TCvdDataParts, an engine part of the handle API's engine when the
// component is made): data sets find their database there by name, and the
// engine's callbacks find the component that owns a session.
//
// Error texts. A failed engine call raises ECorvoDBError with
//   "<operation>: <text of the code>"                   no session error,
//   "<operation>: <session error text>"                 code -100,
//   "<operation>: <text of the code>. <session error>"  otherwise;
// codes -105..-108 (no session, no server) raise the plain EDatabaseError
// with "<operation>: <text of the code>".
#pragma once

#include <cstdint>
#include <functional>
#include <atomic>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/db_errors.h"
#include "data/components/relations.h"
#include "platform/db/variant.h"

namespace cvd::data {

class TCvdDataSet;

class ECorvoDBError : public db::EDatabaseError {
 public:
  ECorvoDBError(std::string message, std::int16_t code, std::uint16_t engineErrorCode)
      : db::EDatabaseError(std::move(message)), ErrorCode(code), EngineErrorCode(engineErrorCode) {}
  std::int16_t ErrorCode;
  std::uint16_t EngineErrorCode;
};

class ECorvoDBExpressionError : public ECorvoDBError {
 public:
  ECorvoDBExpressionError(std::int16_t code, std::uint16_t engineErrorCode, std::u16string expression,
                          std::u16string errorLine, std::string engineMessage, std::string message)
      : ECorvoDBError(std::move(message), code, engineErrorCode),
        Expression(std::move(expression)),
        ErrorLine(std::move(errorLine)),
        EngineMessage(std::move(engineMessage)) {}
  std::u16string Expression;
  std::u16string ErrorLine;
  std::string EngineMessage;
};

[[noreturn]] void RaiseCorvoDBError(std::int32_t handle, std::string_view operation, std::int32_t code);
[[noreturn]] void RaiseCorvoDBErrorFmt(std::int32_t handle, std::string_view fmt,
                                       std::initializer_list<db::TVariant> args, std::int32_t code);
// Raises through RaiseCorvoDBErrorFmt when Code < 0.
void CheckResultFmt(std::int32_t code, std::int32_t handle, std::string_view fmt,
                    std::initializer_list<db::TVariant> args);
// "<text of the code>\r\n<expression>\r\nHinter\r\n<line up to the error>\r\n<session error>"
[[noreturn]] void RaiseExpressionError(std::int32_t handle, const std::u16string& expression, std::int32_t code);

enum class TCvdDatabaseType { dbtDirectory, dbtSingleFile };
enum class TCvdFlushMode { tfmDefault, tfmSecure, tfmFast };

class TCvdDatabase;

// Asked for the key of a protected table: Key starts empty, Retry False;
// Retry True asks to try the open again with Key. Sender is null when the
// engine itself asks.
using TCvdPasswordEvent =
    std::function<void(TCvdDatabase* sender, const std::string& tableName, std::u16string& key, bool& retry)>;
// The application's handler, for databases without OnPassword.
using TCvdPasswordHandler = void (*)(void* data, TCvdDatabase* sender, const std::string& tableName,
                                     std::u16string& key, bool& retry);
// The engine's password callback: 0 try again with the key in KeyBuffer
// (at most 80 characters), 1 give up.
std::int32_t PasswordCallback(std::uint16_t session, const char* tableName, char16_t* keyBuffer);

// The module layer's services, registered by it: the object class of a
// module, and the evaluation of compiled code into a value buffer (answers
// the result's engine type code, its byte size and whether the value ends
// in a null indicator; negative on failure).
using TCvdGetObjectClassId = std::function<std::int16_t(std::int32_t moduleId)>;
using TCvdEvaluateCompiled =
    std::function<std::int32_t(std::int32_t session, std::int16_t* cursors, std::span<const std::uint8_t> code,
                               std::span<std::uint8_t> value, std::int16_t& type, std::uint16_t& size,
                               bool& nullIndicator)>;

// What the data-access components of one application share: an engine part
// that the application object owns and lists. The components find it
// through the handle API's engine (DataParts), so two applications in one
// process keep their own lists and handlers. The lock guards every member;
// the handlers are set while the application is built or under the lock.
class TCvdDataSet;
class TCvdBatchMove;

struct TCvdDataParts {
  std::recursive_mutex Lock;
  std::vector<TCvdDatabase*> Databases;
  // For databases without OnPassword.
  TCvdPasswordHandler PasswordHandler = nullptr;
  void* PasswordData = nullptr;
  // Without them an expression of a module's object cannot be evaluated.
  TCvdGetObjectClassId GetObjectClassId;
  TCvdEvaluateCompiled EvaluateCompiled;
  // The relation columns' calls; the engine's own unless replaced.
  TCvdRelationAccess RelationAccess = EngineRelationAccess();
  // The data set that hears the engine's progress reports, by the thread
  // that called the engine (TCvdProgressScope); under Lock.
  std::map<std::thread::id, TCvdDataSet*> ProgressDataSets;
  // The batch move whose Execute runs now; one at a time.
  std::atomic<TCvdBatchMove*> RunningBatchMove{nullptr};
};
// The parts of the handle API's engine; raises EDatabaseError when that
// engine has none (no application was built).
TCvdDataParts& DataParts();

// The database list. The lock guards the list and what the callbacks read.
std::recursive_mutex& DatabaseListLock();
int DatabaseCount();
TCvdDatabase* GetDatabaseByIndex(int index);
// Compared ignoring case.
TCvdDatabase* FindDatabase(const std::string& name);
int FindDatabaseIndex(const std::string& name, const TCvdDatabase* except);

// The engine's record-moved report, passed to the data set whose cursor it is.
void NotifyRecordMoved(std::int32_t session, std::int32_t cursor, std::int32_t newRecNo, std::int32_t oldRecNo);
// Code run past the data sets (a script, a job, a debugger's step) may
// have marked records of any cursor it was handed: every data set asks the
// engine for its mark count again.
void ForgetMarkCounts();

// Why the engine refused an expression: the line up to the error, the
// text of Code and the session's last error, each as the engine gives
// them (at most 255 characters).
struct TCvdExpressionFault {
  std::u16string Line;
  std::string CodeText, LastError;
};
TCvdExpressionFault ExpressionFault(std::int32_t session, std::int32_t code);
// The file name with its folder of an open table of any session, as a
// script names it by handle; empty when no table has the handle.
std::string OpenTableFileName(std::int32_t tableHandle);

// Compiles Expression against Cursors (a cursor handle list, the first the
// primary table) and evaluates it into Value; other result types leave
// Value unchanged.
void EvaluateExpression(std::int32_t session, std::int16_t* cursors, std::int32_t moduleId, db::TVariant& value,
                        const std::u16string& expression);

class TCvdDatabase : public db::TCustomConnection {
 public:
  explicit TCvdDatabase(db::TComponent* owner = nullptr);
  ~TCvdDatabase() override;

  // --- Published
  bool AutoDatabaseName() const { return autoDatabaseName_; }
  void SetAutoDatabaseName(bool value);
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  const std::string& Location() const { return location_; }
  void SetLocation(const std::string& location);
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(const std::string& dir);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  TCvdDatabaseType DatabaseType() const { return databaseType_; }
  void SetDatabaseType(TCvdDatabaseType value);
  TCvdFlushMode FlushMode = TCvdFlushMode::tfmDefault;
  int IndexPageSize() const { return indexPageSize_; }
  void SetIndexPageSize(int value);
  int BlobBlockSize() const { return blobBlockSize_; }
  void SetBlobBlockSize(int value);
  TCvdPasswordEvent OnPassword;

  // --- Public
  std::int16_t SessionHandle = 0;
  std::string SessionName;
  std::int32_t SessionId = 0;
  bool CaseSensitiveColumns() const { return caseSensitiveColumns_; }
  void SetCaseSensitiveColumns(bool value);
  bool SecondSessionOption() const { return secondSessionOption_; }
  void SetSecondSessionOption(bool value);
  bool NoChangeCheck = false;
  std::uint32_t CacheSizeKB = 40960;
  std::uint32_t LockTimeout = 20000;
  std::uint32_t RemoteTimeout = 0;
  std::uint16_t LogLevel = 0;
  std::u16string Password;
  std::u16string ServerPassword;
  bool SystemCatalog = false;
  std::uint16_t EncryptionMethod = 0;
  bool Temporary = false;
  int AutoNameNumber = 0;

  // An empty DatabaseName takes the component's new name.
  void SetName(const std::string& name);

  void CreateDatabase();
  void OpenTable(const std::u16string& tableName, const std::u16string& key, TCvdFlushMode tableFlushMode,
                 int rights, bool exclusive);
  // The table handle, or the negative engine result.
  std::int32_t OpenTableHandle(const std::u16string& tableName, std::u16string key, std::uint8_t openLinked,
                               std::uint16_t mode);
  std::uint16_t TableOpenMode(bool exclusive, int rights, TCvdFlushMode tableFlushMode) const;
  void CloseTables();
  void GetTableNames(std::vector<std::string>& list, bool systemTables);

  // A data set joins or leaves; a Temporary database frees itself when its
  // last data set leaves (the reference is invalid afterwards).
  void RegisterClient(TCvdDataSet& dataSet);
  void UnRegisterClient(TCvdDataSet& dataSet);

  // ---- The session's links, primary table, variables and log level, and
  // the check of a condition over its data sets (database_session.cpp).
  // Results are the engine's, passed on unchanged; LastErrorText says why
  // a call was refused.
  std::int16_t SetLinks(const std::u16string& links);
  // The links as they stand; nullopt when the engine cannot give them.
  std::optional<std::u16string> GetLinks();
  std::int16_t SetSessionLogLevel(int level);
  std::string LastErrorText();
  // The links are read from the table named TableName (open in this
  // session); false when it is not open or the engine refuses.
  bool SetPrimaryTable(const std::string& tableName);
  // The same for the table of DataSet's cursor.
  bool SetPrimaryTable(TCvdDataSet& dataSet);
  // The link that makes the open table TableName a detail: its master's
  // table name and the fields on each side; nullopt when it has none.
  struct TLinkInfo {
    std::string MasterTable, MasterFields, DetailFields;
  };
  std::optional<TLinkInfo> LinkOf(const std::string& tableName);
  // With the links read from Primary's table: 2 when it is the master of
  // Detail's table, 1 when another table is, else 0 or the engine's
  // negative result.
  std::int16_t MasterLinkKind(TCvdDataSet& detail, TCvdDataSet& primary);
  // The session's variable Name := the value of Expression.
  std::int16_t SetVariable(const std::string& name, const std::string& expression);
  // Tests Condition once over the current records of this database's open
  // data sets: 0 whatever its truth value, else the engine's code
  // (ExpressionFault tells why).
  std::int16_t CheckCondition(const std::u16string& condition);
  // ---- end of the session's calls

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() override { return SessionHandle > 0; }
  void Loaded() override;

 private:
  void MakeUniqueName();
  void PropagateName();
  void CheckClosedFor(const char* message) const;

  bool autoDatabaseName_ = false;
  std::string databaseName_;
  std::string location_;
  std::string privateDir_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  TCvdDatabaseType databaseType_ = TCvdDatabaseType::dbtDirectory;
  int indexPageSize_ = 4096;
  int blobBlockSize_ = 512;
  bool caseSensitiveColumns_ = false;
  bool secondSessionOption_ = false;
  TCvdDataParts& parts_;
};

}  // namespace cvd::data
