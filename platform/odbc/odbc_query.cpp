// The ODBC connection and query.
//
//   ---- diagnostics and handles
//   ---- TOdbcConnection
//   ---- TOdbcQuery: opening and the column map
//   ---- TOdbcQuery: fetching and converting a cell
//   ---- TOdbcQuery: the cursor hooks
#include "platform/odbc/odbc_query.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "platform/db/db_errors.h"
#include "platform/os/text_codec.h"

namespace cvd::odbc {

namespace {

// ---- diagnostics and handles ---------------------------------------------------

// The driver's diagnostics of the last call on Handle, one "[state] text"
// each. They come from the driver, never from the arguments of the call.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  // Records count from 1 and the loop takes at most 8. It stops at the first number without a
  // record; a text cut to the buffer still counts as success and is kept. Two records read as
  // "[IM002] first; [01000] second".
  std::string out;
  for (SQLSMALLINT i = 1; i <= 8 && handle != nullptr; ++i) {
    SQLCHAR state[6] = {};
    SQLCHAR text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN r = SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length);
    if (!SQL_SUCCEEDED(r)) break;
    if (!out.empty()) out += "; ";
    out += "[" + std::string(reinterpret_cast<char*>(state)) + "] " +
           os::Utf8ToAnsi(reinterpret_cast<char*>(text));
  }
  return out.empty() ? "no diagnostics" : out;
}

[[noreturn]] void OdbcError(const std::string& what, SQLSMALLINT type, SQLHANDLE handle,
                            const db::TComponent* component) {
  // The diagnostics are read before the exception leaves, because guards such as TStmtGuard free
  // the handle while the stack unwinds and its records go with it.
  db::DatabaseError(what + ": " + Diagnostics(type, handle), component);
}

// A copy of a secret that is wiped when it goes.
class TSecret {
 public:
  explicit TSecret(const std::string& ansi) : text_(os::AnsiToUtf8(ansi)) {}
  ~TSecret() {
    // Writing through a volatile pointer keeps the compiler from dropping the loop as stores to
    // memory that is about to be freed.
    volatile char* p = text_.data();
    for (size_t i = 0; i < text_.size(); ++i) p[i] = 0;
  }
  // A copy would be a second buffer holding the same text, so copying is ruled out.
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  SQLCHAR* Data() { return reinterpret_cast<SQLCHAR*>(text_.data()); }
  SQLSMALLINT Length() const { return static_cast<SQLSMALLINT>(text_.size()); }

 private:
  std::string text_;
};

// The longest text column, in the size the driver reports, that still becomes a string field;
// FieldTypeOf makes a longer one a memo.
constexpr int kMaxStringSize = 8192;
// Cells are read in pieces of this size; longer values take several reads.
constexpr SQLLEN kPiece = 16 * 1024;

}  // namespace

// ---- TOdbcConnection -------------------------------------------------------------

TOdbcConnection::TOdbcConnection(db::TComponent* owner) : db::TComponent(owner) {}

// The order matters: Close ends the queries and the connection handle, then the queries are
// detached, and the environment goes last because ODBC frees an environment only after its
// connections. The loop walks a copy since SetConnectionOnly erases the query from queries_.
TOdbcConnection::~TOdbcConnection() {
  MarkDestroying();
  Close();
  // Let go of the queries while the list still stands.
  for (TOdbcQuery* query : std::vector<TOdbcQuery*>(queries_)) query->SetConnectionOnly(nullptr);
  if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

bool TOdbcConnection::ValidDataSourceName(const std::string& name) {
  // The length is counted in bytes of the name as given, before its conversion to UTF-8.
  if (name.empty() || name.size() > SQL_MAX_DSN_LENGTH) return false;
  // Refuses control characters and the signs that have a meaning in connection strings: "Kunden 2"
  // passes, "DSN=x" fails on the equals sign. The test for control characters comes first, as
  // strchr would also find a zero byte, at the end of its list.
  for (unsigned char c : name)
    if (c < 0x20 || std::strchr("[]{}(),;?*=!@\\", c) != nullptr) return false;
  return true;
}

// Connects in steps that leave dbc_ null until the driver has accepted the login, so a failed Open
// leaves the object closed.
void TOdbcConnection::Open(const std::string& dataSourceName, const std::string& userName,
                           const std::string& password) {
  // Comes before the name is checked: even an Open with an invalid name ends the previous
  // connection and closes its queries.
  Close();
  if (!ValidDataSourceName(dataSourceName))
    db::DatabaseErrorFmt("Invalid ODBC data source name \"%s\"", {dataSourceName}, this);
  // The environment is made at the first Open and kept by Close, so later connections of this
  // object reuse it. ODBC wants the version set before a connection handle is allocated from it.
  if (env_ == nullptr) {
    SQLHENV env = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
      db::DatabaseError("Cannot set up the ODBC driver manager", this);
    env_ = env;
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
      OdbcError("Cannot set up the ODBC driver manager", SQL_HANDLE_ENV, env, this);
  }
  SQLHDBC dbc = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc)))
    OdbcError("Cannot set up an ODBC connection", SQL_HANDLE_ENV, env_, this);
  const std::string dsn = os::AnsiToUtf8(dataSourceName);
  TSecret user(userName);
  TSecret secret(password);
  // SQLConnect never prompts: no window handle, no completion.
  const SQLRETURN r = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn.c_str())),
                                 static_cast<SQLSMALLINT>(dsn.size()), user.Data(), user.Length(), secret.Data(),
                                 secret.Length());
  if (!SQL_SUCCEEDED(r)) {
    // The text has to be taken while dbc still exists; the handle is freed before the error is
    // raised, as nothing else owns it yet.
    const std::string text = Diagnostics(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    db::DatabaseErrorFmt("Cannot connect to the ODBC data source \"%s\": %s", {dataSourceName, text}, this);
  }
  dbc_ = dbc;
}

void TOdbcConnection::Close() {
  // Queries close first: SQLDisconnect frees the statements of the connection, and a query that
  // closed later would free its handle a second time. A copy of the list is walked, so a change to
  // queries_ during a Close does not upset the loop.
  for (TOdbcQuery* query : std::vector<TOdbcQuery*>(queries_)) query->Close();
  // Makes a repeated Close harmless, such as the one at the start of Open.
  if (dbc_ == nullptr) return;
  SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = nullptr;
}

namespace {

// A statement handle of the connection that is freed when it goes.
class TCatalogStatement {
 public:
  TCatalogStatement(SQLHDBC dbc, const db::TComponent* owner) {
    // Both failures raise from the constructor, so the destructor does not run and there is no
    // handle to free at that point.
    if (dbc == nullptr) db::DatabaseError("The ODBC connection is closed", owner);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_)))
      OdbcError("Cannot set up an ODBC statement", SQL_HANDLE_DBC, dbc, owner);
  }
  ~TCatalogStatement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
  TCatalogStatement(const TCatalogStatement&) = delete;
  TCatalogStatement& operator=(const TCatalogStatement&) = delete;
  SQLHSTMT Handle() const { return stmt_; }

  // Column Number of the current row as text; empty for Null. Catalog
  // names are short: a longer one is cut at the buffer.
  std::string Text(SQLUSMALLINT number) {
    SQLCHAR text[1024] = {};
    SQLLEN indicator = 0;
    // A failed read and Null both give an empty text, so the caller cannot tell them apart.
    if (!SQL_SUCCEEDED(SQLGetData(stmt_, number, SQL_C_CHAR, text, sizeof text, &indicator)) ||
        indicator == SQL_NULL_DATA)
      return {};
    return os::Utf8ToAnsi(reinterpret_cast<char*>(text));
  }

 private:
  SQLHSTMT stmt_ = nullptr;
};

}  // namespace

// Asks the driver for the catalog of table types named in a comma-separated list. In the result of
// SQLTables column 3 is the table's name. The fetch loop ends at the first answer that is not a
// success, be it the end or an error.
std::vector<std::string> TOdbcConnection::TableNames(bool systemTables) {
  TCatalogStatement stmt(dbc_, this);
  std::string types = systemTables ? "TABLE,VIEW,SYSTEM TABLE" : "TABLE,VIEW";
  if (!SQL_SUCCEEDED(SQLTables(stmt.Handle(), nullptr, 0, nullptr, 0, nullptr, 0,
                               reinterpret_cast<SQLCHAR*>(types.data()), SQL_NTS)))
    OdbcError("Cannot list the tables", SQL_HANDLE_STMT, stmt.Handle(), this);
  std::vector<std::string> out;
  while (SQL_SUCCEEDED(SQLFetch(stmt.Handle()))) out.push_back(stmt.Text(3));
  return out;
}

std::vector<std::string> TOdbcConnection::FieldNames(const std::string& table) {
  TCatalogStatement stmt(dbc_, this);
  // The table name is a search pattern to the driver ("_" and "%" match
  // more): only rows of exactly this table are taken.
  std::string name = os::AnsiToUtf8(table);
  if (!SQL_SUCCEEDED(SQLColumns(stmt.Handle(), nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()),
                                static_cast<SQLSMALLINT>(name.size()), nullptr, 0)))
    OdbcError("Cannot list the columns", SQL_HANDLE_STMT, stmt.Handle(), this);
  std::vector<std::string> out;
  // Column 3 is the table and 4 the field. A table "A_B" also brings the rows of "AXB", which the
  // comparison drops; it is exact, so a name in another case finds nothing. The columns are read
  // in rising order, as many drivers require of SQLGetData.
  while (SQL_SUCCEEDED(SQLFetch(stmt.Handle())))
    if (stmt.Text(3) == table) out.push_back(stmt.Text(4));
  return out;
}

// ---- TOdbcQuery: opening and the column map ------------------------------------

namespace {

// The record buffer: the row's index and the bookmark flag.
//   OFFSET  SIZE  DESCRIPTION
//   0       8     row index (int64), -1 for none
//   8       1     bookmark flag
constexpr size_t kBufferSize = 16;

// Chooses the field type, and by it the way ReadCell asks for the value. fieldSize is set for
// strings and GUIDs and stays 0 for the rest.
db::TFieldType FieldTypeOf(SQLSMALLINT sqlType, SQLULEN size, int& fieldSize) {
  fieldSize = 0;
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      // A size of 0 means that the driver knows no length. VARCHAR(100) becomes a string of 100,
      // while VARCHAR(8193) or a size of 0 becomes a memo, which needs no fixed room in a field
      // buffer.
      if (size > 0 && size <= kMaxStringSize) {
        fieldSize = static_cast<int>(size);
        return db::TFieldType::ftString;
      }
      return db::TFieldType::ftMemo;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      if (size > 0 && size <= kMaxStringSize) {
        fieldSize = static_cast<int>(size);
        return db::TFieldType::ftWideString;
      }
      return db::TFieldType::ftWideMemo;
    case SQL_LONGVARCHAR:
      return db::TFieldType::ftMemo;
    case SQL_WLONGVARCHAR:
      return db::TFieldType::ftWideMemo;
    case SQL_TINYINT:
    case SQL_SMALLINT:
      return db::TFieldType::ftSmallint;
    case SQL_INTEGER:
      return db::TFieldType::ftInteger;
    case SQL_BIGINT:
      return db::TFieldType::ftLargeint;
    // Exact decimals join the floating types here and are read as double, so digits beyond a
    // double's precision are lost.
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return db::TFieldType::ftFloat;
    case SQL_BIT:
      return db::TFieldType::ftBoolean;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return db::TFieldType::ftDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return db::TFieldType::ftTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return db::TFieldType::ftDateTime;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return db::TFieldType::ftBlob;
    case SQL_GUID:
      fieldSize = 38;
      return db::TFieldType::ftGuid;
    default:
      // An unknown type is shown as text: ReadCell then asks the driver for characters, a form
      // ODBC can give for its data types.
      return db::TFieldType::ftMemo;
  }
}

}  // namespace

TOdbcQuery::TOdbcQuery(db::TComponent* owner) : db::TDataSet(owner) {}

TOdbcQuery::~TOdbcQuery() {
  MarkDestroying();
  // An exception must not leave a destructor. If Close raised before InternalClose had run, the
  // statement is still there and is freed below.
  try {
    Close();
  } catch (...) {
  }
  if (stmt_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  SetConnectionOnly(nullptr);
}

// Keeps three things in step: connection_, the connection's queries_ list and the free
// notification. It does not ask whether the query is open, so the destructors of both classes can
// use it.
void TOdbcQuery::SetConnectionOnly(TOdbcConnection* connection) {
  if (connection_ != nullptr) {
    std::erase(connection_->queries_, this);
    RemoveFreeNotification(*connection_);
  }
  connection_ = connection;
  if (connection_ != nullptr) {
    connection_->queries_.push_back(this);
    FreeNotification(*connection_);
  }
}

void TOdbcQuery::SetConnection(TOdbcConnection* connection) {
  // An open query holds a statement of the old connection, so the connection can change only while
  // the query is closed.
  CheckInactive();
  SetConnectionOnly(connection);
}

void TOdbcQuery::Notification(db::TComponent& component, db::TOperation operation) {
  db::TDataSet::Notification(component, operation);
  // The connection is going while this query still points to it. The query closes first, as its
  // statement belongs to that connection; an error then is swallowed so that the pointer is
  // cleared in any case.
  if (operation == db::TOperation::opRemove && &component == connection_) {
    try {
      Close();
    } catch (...) {
    }
    std::erase(connection_->queries_, this);
    connection_ = nullptr;
  }
}

void TOdbcQuery::SetSQL(const std::string& text) {
  CheckInactive();
  sql_ = text;
}

// Runs the statement and builds the field definitions, but fetches no row; rows come later through
// FetchRow. The new handle stays in a local until all has succeeded, so an error on the way leaves
// stmt_ as it was.
void TOdbcQuery::InternalOpen() {
  if (connection_ == nullptr || !connection_->Connected()) db::DatabaseError("No open ODBC connection", this);
  if (sql_.empty()) db::DatabaseError("No SQL statement", this);
  SQLHSTMT stmt = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_->Handle(), &stmt)))
    OdbcError("Cannot make an ODBC statement", SQL_HANDLE_DBC, connection_->Handle(), this);
  // Holds a reference to the local stmt, not a copy: setting stmt to nullptr at the end disarms
  // the guard, and until then any error frees the handle.
  struct TStmtGuard {
    SQLHSTMT& stmt;
    ~TStmtGuard() {
      if (stmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
  } guard{stmt};
  std::string text = os::AnsiToUtf8(sql_);
  const SQLRETURN r = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  // SQL_NO_DATA is what ODBC 3 gives for an UPDATE or DELETE that touched no row. It passes here
  // and is caught by the column count, with a message that fits better.
  if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) OdbcError("The ODBC data source refused the query", SQL_HANDLE_STMT, stmt, this);
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count)))
    OdbcError("The ODBC query has no result", SQL_HANDLE_STMT, stmt, this);
  if (count <= 0) db::DatabaseError("The ODBC statement returns no rows", this);

  columns_.clear();
  rows_.clear();
  FieldDefs().Clear();
  // ODBC counts columns from 1. Column i lands in columns_[i - 1] and its field gets FieldNo i,
  // the link by which CellOf finds the cell again.
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    SQLCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(stmt, i, name, sizeof name, &nameLength, &sqlType, &size, &digits, &nullable)))
      OdbcError("Cannot describe the ODBC result", SQL_HANDLE_STMT, stmt, this);
    std::string fieldName = os::Utf8ToAnsi(reinterpret_cast<char*>(name));
    // An expression without an alias has no name; as the third column it is called "Column3".
    if (fieldName.empty()) fieldName = "Column" + std::to_string(i);
    // Two result columns of one name (a join) keep both.
    for (int n = 2; FieldDefs().IndexOf(fieldName) >= 0; ++n) fieldName += "_" + std::to_string(n);
    int fieldSize = 0;
    TColumn column;
    column.SqlType = sqlType;
    column.Type = FieldTypeOf(sqlType, size, fieldSize);
    columns_.push_back(column);
    db::TFieldDef& def = FieldDefs().Add(fieldName, column.Type, fieldSize);
    def.FieldNo = i;
    if (column.Type == db::TFieldType::ftFloat && digits > 0) def.Precision = 15;
  }
  FieldDefs().Updated = true;
  // Ownership passes from the guard to the query: once stmt is null the guard frees nothing, and
  // InternalClose frees stmt_.
  stmt_ = stmt;
  stmt = nullptr;
  endReached_ = false;
  // The cursor stands before the first row, so the first gmNext moves to row 0.
  pos_ = -1;
}

// Drops the statement and the rows read from it. With endReached_ set and stmt_ null, FetchRow
// answers false until the next open.
void TOdbcQuery::InternalClose() {
  if (stmt_ != nullptr) {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = nullptr;
  }
  rows_.clear();
  // clear alone keeps the vector's capacity; this asks for the memory of a large result to be
  // given back.
  rows_.shrink_to_fit();
  columns_.clear();
  endReached_ = true;
  pos_ = -1;
}

// ---- TOdbcQuery: fetching and converting a cell --------------------------------

bool TOdbcQuery::FetchRow() {
  // Reads one more row into rows_ and tells whether there was one. After the end it answers false
  // without asking the driver again.
  if (endReached_ || stmt_ == nullptr) return false;
  const SQLRETURN r = SQLFetch(stmt_);
  if (r == SQL_NO_DATA) {
    endReached_ = true;
    return false;
  }
  if (!SQL_SUCCEEDED(r)) OdbcError("Cannot fetch a row of the ODBC result", SQL_HANDLE_STMT, stmt_, this);
  // The row is filled before it joins rows_, so an error in a cell leaves no half-read row there.
  // Its cells are read at once and from left to right, because the statement moves forward only
  // while the dataset must be able to go back.
  TRow row(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) ReadCell(static_cast<int>(i), row[i]);
  rows_.push_back(std::move(row));
  return true;
}

void TOdbcQuery::FetchAll() {
  while (FetchRow()) {
  }
}

// Reads one cell of the row just fetched into the bytes that GetFieldData later copies out:
// numbers and dates in their binary form, text in the ANSI code page, wide text as 16-bit units.
void TOdbcQuery::ReadCell(int column, TCell& cell) {
  const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(column + 1);
  const db::TFieldType type = columns_[static_cast<size_t>(column)].Type;
  SQLLEN indicator = 0;
  // Each read goes through here, so an error raises and cell.Null follows the indicator of the
  // last call. The result code goes back to the caller for the loop over pieces.
  auto get = [&](SQLSMALLINT cType, void* into, SQLLEN size) {
    const SQLRETURN r = SQLGetData(stmt_, number, cType, into, size, &indicator);
    if (!SQL_SUCCEEDED(r)) OdbcError("Cannot read a value of the ODBC result", SQL_HANDLE_STMT, stmt_, this);
    cell.Null = indicator == SQL_NULL_DATA;
    return r;
  };
  auto scalar = [&](const void* value, size_t size) { cell.Bytes.assign(static_cast<const char*>(value), size); };
  switch (type) {
    case db::TFieldType::ftSmallint:
    case db::TFieldType::ftInteger:
    case db::TFieldType::ftLargeint: {
      // Integers of any width are asked for as 64 bits and then narrowed to the field's own. For
      // Null v stays 0 and its bytes are stored, but CellOf hides the cell.
      SQLBIGINT v = 0;
      get(SQL_C_SBIGINT, &v, 0);
      if (type == db::TFieldType::ftSmallint) {
        const auto n = static_cast<std::int16_t>(v);
        scalar(&n, 2);
      } else if (type == db::TFieldType::ftInteger) {
        const auto n = static_cast<std::int32_t>(v);
        scalar(&n, 4);
      } else {
        const auto n = static_cast<std::int64_t>(v);
        scalar(&n, 8);
      }
      return;
    }
    case db::TFieldType::ftFloat: {
      double v = 0;
      get(SQL_C_DOUBLE, &v, 0);
      scalar(&v, 8);
      return;
    }
    case db::TFieldType::ftBoolean: {
      SQLCHAR v = 0;
      get(SQL_C_BIT, &v, 0);
      // A boolean field is held in two bytes, so the driver's single byte is widened to 0 or 1.
      const std::int16_t n = v != 0 ? 1 : 0;
      scalar(&n, 2);
      return;
    }
    case db::TFieldType::ftDate: {
      SQL_DATE_STRUCT v{};
      get(SQL_C_TYPE_DATE, &v, 0);
      // Null leaves the structure at zero, and month 0 of year 0 is no date to encode. The time
      // and timestamp cases leave at the same point.
      if (cell.Null) return;
      const std::int32_t n = db::DateTimeToTimeStamp(db::EncodeDate(v.year, v.month, v.day)).Date;
      scalar(&n, 4);
      return;
    }
    case db::TFieldType::ftTime: {
      SQL_TIME_STRUCT v{};
      get(SQL_C_TYPE_TIME, &v, 0);
      if (cell.Null) return;
      // Milliseconds since midnight: 01:02:03 gives ((1 * 60 + 2) * 60 + 3) * 1000 = 3723000.
      const std::int32_t n = ((v.hour * 60 + v.minute) * 60 + v.second) * 1000;
      scalar(&n, 4);
      return;
    }
    case db::TFieldType::ftDateTime: {
      SQL_TIMESTAMP_STRUCT v{};
      get(SQL_C_TYPE_TIMESTAMP, &v, 0);
      if (cell.Null) return;
      db::TTimeStamp stamp;
      stamp.Date = db::DateTimeToTimeStamp(db::EncodeDate(v.year, v.month, v.day)).Date;
      // The fraction is in nanoseconds, so dividing by 1000000 gives whole milliseconds and drops
      // the rest. 12:34:56.789 gives 45296000 + 789 = 45296789.
      stamp.Time = static_cast<std::int32_t>(((v.hour * 60 + v.minute) * 60 + v.second) * 1000 + v.fraction / 1000000);
      const double ms = db::TimeStampToMSecs(stamp);
      scalar(&ms, 8);
      return;
    }
    default:
      break;
  }
  // Text and bytes, in pieces: a driver answers a long value over several
  // calls, each after the last.
  const bool binary = type == db::TFieldType::ftBlob || type == db::TFieldType::ftGraphic;
  const SQLSMALLINT cType = binary ? SQL_C_BINARY : SQL_C_CHAR;
  std::string bytes;
  // The extra byte is for the terminator that the driver adds to text. A full piece thus carries
  // kPiece bytes of value for text and binary alike.
  std::vector<char> piece(static_cast<size_t>(kPiece) + 1);
  for (;;) {
    const SQLRETURN r = get(cType, piece.data(), kPiece + (binary ? 0 : 1));
    if (r == SQL_NO_DATA || cell.Null) break;
    size_t got = 0;
    // The indicator tells what was left before this call, not what was delivered. Binary data of
    // 40000 bytes reports 40000, 23616 and 7232, of which 16384, 16384 and 7232 bytes are taken.
    // SQL_NO_TOTAL means that the driver does not know the rest.
    if (indicator == SQL_NO_TOTAL || indicator > kPiece)
      got = static_cast<size_t>(kPiece);
    else
      got = static_cast<size_t>(std::max<SQLLEN>(indicator, 0));
    bytes.append(piece.data(), got);
    // Plain success marks the last piece; a cut value answers SQL_SUCCESS_WITH_INFO and the loop
    // goes on.
    if (r == SQL_SUCCESS) break;
  }
  if (cell.Null) return;
  // The conversion waits for the whole value, because a piece may end in the middle of a UTF-8
  // character.
  switch (type) {
    case db::TFieldType::ftWideString:
    case db::TFieldType::ftWideMemo: {
      const std::u16string wide = os::Utf8ToWide(bytes);
      std::string units;
      units.reserve(wide.size() * 2);
      // Low byte first: U+00FC is stored as FC 00.
      for (char16_t c : wide) {
        units.push_back(static_cast<char>(c & 0xff));
        units.push_back(static_cast<char>(c >> 8));
      }
      cell.Bytes = std::move(units);
      return;
    }
    case db::TFieldType::ftBlob:
    case db::TFieldType::ftGraphic:
      cell.Bytes = std::move(bytes);
      return;
    default:
      cell.Bytes = os::Utf8ToAnsi(bytes);
      return;
  }
}

// Finds the cell by the row index in the active record buffer and the field's number. A null
// pointer stands for no record, a field outside the result, a buffer without a row, or Null. rows_
// keeps ownership; both callers copy the bytes before they return.
const TOdbcQuery::TCell* TOdbcQuery::CellOf(const db::TField& field) {
  db::TRecordBuffer rec = GetActiveRecordBuffer();
  if (rec == nullptr || field.FieldNo() < 1 || static_cast<size_t>(field.FieldNo()) > columns_.size()) return nullptr;
  const std::int64_t row = RowOf(rec);
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return nullptr;
  const TCell& cell = rows_[static_cast<size_t>(row)][static_cast<size_t>(field.FieldNo() - 1)];
  return cell.Null ? nullptr : &cell;
}

bool TOdbcQuery::GetFieldData(db::TField& field, void* buffer) {
  const TCell* cell = CellOf(field);
  // False tells the caller that there is no value. A null buffer asks just that question and
  // nothing is copied.
  if (cell == nullptr) return false;
  if (buffer == nullptr) return true;
  const int size = field.DataSize();
  auto* out = static_cast<char*>(buffer);
  switch (field.DataType()) {
    case db::TFieldType::ftString:
    case db::TFieldType::ftGuid: {
      // Cut to the field's size, always terminated.
      const size_t n = std::min(cell->Bytes.size(), static_cast<size_t>(std::max(size - 1, 0)));
      // One byte is kept for the terminator: with a DataSize of 11 at most 10 bytes of text are
      // copied.
      std::memcpy(out, cell->Bytes.data(), n);
      out[n] = 0;
      return true;
    }
    case db::TFieldType::ftWideString: {
      // Counts in whole 16-bit units and keeps two bytes for the terminator. With 30 bytes in the
      // cell and a DataSize of 22, 20 bytes are copied, which is 10 units.
      const size_t n = std::min(cell->Bytes.size() & ~size_t{1}, static_cast<size_t>(std::max(size - 2, 0)));
      std::memcpy(out, cell->Bytes.data(), n);
      out[n] = 0;
      out[n + 1] = 0;
      return true;
    }
    default:
      // Numbers and dates already lie in the form ReadCell gave them, so their bytes are copied as
      // they are, up to the smaller of the two sizes.
      if (size > 0) std::memcpy(out, cell->Bytes.data(), std::min(cell->Bytes.size(), static_cast<size_t>(size)));
      return true;
  }
}

std::unique_ptr<db::TStream> TOdbcQuery::CreateBlobStream(db::TField& field, db::TBlobStreamMode mode) {
  CheckActive();
  if (!db::IsBlobType(field.DataType()))
    db::DatabaseErrorFmt("Field '%s' is not a blob field", {field.DisplayName()}, this);
  if (mode != db::TBlobStreamMode::bmRead) db::DatabaseError("Cannot modify a read-only dataset", this);
  // Null gives an empty stream, not a null pointer. The stream is built from a copy of the bytes,
  // so it does not depend on rows_ afterwards.
  const TCell* cell = CellOf(field);
  return std::make_unique<db::TMemoryStream>(cell != nullptr ? cell->Bytes : std::string());
}

// ---- TOdbcQuery: the cursor hooks -------------------------------------------------

db::TRecordBuffer TOdbcQuery::AllocRecordBuffer() {
  // A fresh buffer is zeroed, and zero would name the first row, so -1 is written to say that it
  // holds none.
  auto* buffer = new std::uint8_t[kBufferSize]();
  const std::int64_t none = -1;
  std::memcpy(buffer, &none, 8);
  return buffer;
}

void TOdbcQuery::FreeRecordBuffer(db::TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

std::int64_t TOdbcQuery::RowOf(db::TRecordBuffer buffer) const {
  std::int64_t row = -1;
  // Copied rather than cast, since the buffer is an array of bytes and not an int64 object.
  std::memcpy(&row, buffer, 8);
  return row;
}

// Moves pos_ by the mode, writes the row's index into the buffer and lets the filter decide. A
// refused row sends the loop on in the same direction until a row passes or an end is met.
db::TGetResult TOdbcQuery::GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool) {
  for (;;) {
    switch (mode) {
      case db::TGetMode::gmCurrent:
        if (pos_ < 0) return db::TGetResult::grBOF;
        if (static_cast<size_t>(pos_) >= rows_.size()) return db::TGetResult::grEOF;
        break;
      case db::TGetMode::gmNext:
        // Rows are fetched on demand: the driver is asked only when the next index is not in rows_
        // yet.
        if (static_cast<size_t>(pos_ + 1) >= rows_.size() && !FetchRow()) {
          // The end is one past the last row. After 3 rows pos_ is 3, and the next gmPrior steps
          // to 2, the last row.
          pos_ = static_cast<int>(rows_.size());
          return db::TGetResult::grEOF;
        }
        ++pos_;
        break;
      case db::TGetMode::gmPrior:
        if (pos_ > static_cast<int>(rows_.size())) pos_ = static_cast<int>(rows_.size());
        if (pos_ >= 0) --pos_;
        if (pos_ < 0) {
          pos_ = -1;
          return db::TGetResult::grBOF;
        }
        break;
    }
    const std::int64_t row = pos_;
    std::memcpy(buffer, &row, 8);
    buffer[8] = static_cast<std::uint8_t>(db::TBookmarkFlag::bfCurrent);
    if (FilterRecord(buffer)) return db::TGetResult::grOK;
    // gmCurrent does not move, so trying again would test the same row forever; a filtered row is
    // an error here.
    if (mode == db::TGetMode::gmCurrent) return db::TGetResult::grError;
  }
}

void TOdbcQuery::InternalLast() {
  // The last row is known only when the whole result has been read. pos_ then stands one past it,
  // so that gmPrior finds it.
  FetchAll();
  pos_ = static_cast<int>(rows_.size());
}

void TOdbcQuery::InternalGotoBookmark(const db::TBookmark& bookmark) {
  if (!BookmarkValid(bookmark)) db::DatabaseError("Record not found", this);
  std::int64_t row = 0;
  std::memcpy(&row, bookmark.data(), 8);
  pos_ = static_cast<int>(row);
}

// A buffer without a row gives an empty bookmark, which InternalGotoBookmark refuses with "Record
// not found".
void TOdbcQuery::InternalSetToRecord(db::TRecordBuffer buffer) { InternalGotoBookmark(GetBookmarkData(buffer)); }

void TOdbcQuery::InternalInitRecord(db::TRecordBuffer buffer) {
  const std::int64_t none = -1;
  std::memcpy(buffer, &none, 8);
}

void TOdbcQuery::InternalPost() { db::DatabaseError("Cannot modify a read-only dataset", this); }
void TOdbcQuery::InternalDelete() { db::DatabaseError("Cannot modify a read-only dataset", this); }
void TOdbcQuery::SetFieldData(db::TField&, const void*) { db::DatabaseError("Cannot modify a read-only dataset", this); }

// A bookmark is the first 8 bytes of the record buffer, the row's index. It stays right while the
// query is open, as rows are added at the end of rows_ and not removed before the close.
db::TBookmark TOdbcQuery::GetBookmarkData(db::TRecordBuffer buffer) {
  const std::int64_t row = RowOf(buffer);
  if (row < 0) return {};
  return db::TBookmark(reinterpret_cast<const char*>(buffer), 8);
}

void TOdbcQuery::SetBookmarkData(db::TRecordBuffer buffer, const db::TBookmark& bookmark) {
  std::int64_t row = -1;
  // A bookmark of another size, the empty one included, marks the buffer as holding no row.
  if (bookmark.size() == 8) std::memcpy(&row, bookmark.data(), 8);
  std::memcpy(buffer, &row, 8);
}

db::TBookmarkFlag TOdbcQuery::GetBookmarkFlag(db::TRecordBuffer buffer) {
  return static_cast<db::TBookmarkFlag>(buffer[8]);
}

void TOdbcQuery::SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) {
  buffer[8] = static_cast<std::uint8_t>(flag);
}

bool TOdbcQuery::BookmarkValid(const db::TBookmark& bookmark) {
  if (bookmark.size() != 8 || !Active()) return false;
  std::int64_t row = -1;
  std::memcpy(&row, bookmark.data(), 8);
  // Rows not fetched yet do not count as valid, so DoSetRecNo fetches up to its target before it
  // builds a bookmark.
  return row >= 0 && static_cast<size_t>(row) < rows_.size();
}

int TOdbcQuery::CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) {
  // Two empty bookmarks are equal, and an empty one sorts after a filled one. Filled ones compare
  // by row index, which is the order of the result.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  std::int64_t x = 0, y = 0;
  if (a.size() == 8) std::memcpy(&x, a.data(), 8);
  if (b.size() == 8) std::memcpy(&y, b.data(), 8);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Counting reads the whole result into memory. With a filter each row is tested through a scratch
// buffer, so pos_ and the active record stay where they are.
int TOdbcQuery::GetRecordCount() {
  FetchAll();
  if (!Filtered()) return static_cast<int>(rows_.size());
  int count = 0;
  std::unique_ptr<std::uint8_t[]> scratch(AllocRecordBuffer());
  for (size_t i = 0; i < rows_.size(); ++i) {
    const std::int64_t row = static_cast<std::int64_t>(i);
    std::memcpy(scratch.get(), &row, 8);
    if (FilterRecord(scratch.get())) ++count;
  }
  return count;
}

int TOdbcQuery::GetRecNo() {
  if (IsEmpty()) return -1;
  // The number is the row's place in rows_ counted from 1, and DoSetRecNo takes the same count.
  return static_cast<int>(RowOf(ActiveBuffer())) + 1;
}

void TOdbcQuery::DoSetRecNo(int value) {
  CheckBrowseMode();
  // Fetches just as far as needed: for record 50 with 20 rows read, up to 30 more. It ends early
  // when the result does, and the check below then reports the missing record.
  while (value > 0 && static_cast<size_t>(value) > rows_.size() && FetchRow()) {
  }
  if (value < 1 || static_cast<size_t>(value) > rows_.size()) db::DatabaseErrorFmt("Record %d not found", {value}, this);
  // Record numbers start at 1 and row indexes at 0, so record 50 is the bookmark of row 49.
  const std::int64_t row = value - 1;
  db::TBookmark bookmark(reinterpret_cast<const char*>(&row), 8);
  GotoBookmark(bookmark);
}

}  // namespace cvd::odbc
