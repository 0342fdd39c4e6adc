// An ODBC data source seen through the platform's data-set contract.
//
// TOdbcConnection owns the driver manager's environment and connection
// handles. It opens a data source by its name with the user and password
// as separate arguments of the connect call: nothing is ever put together
// into a connection string, so a name carrying ";Attr=…" cannot add
// attributes, and the user and password never appear in a message or log.
//
// TOdbcQuery runs one SQL text on a connection and shows its result rows,
// read-only. Rows are fetched from the driver as the cursor first reaches
// them and kept, so that the cursor can move back and bookmarks hold;
// RecordCount and Last fetch the rest. The columns become field
// definitions by their SQL types:
//
//   SQL type                              field      native value from
//   CHAR, VARCHAR (1..8192)               String     UTF-8 text → Windows-1252
//   WCHAR, WVARCHAR (1..8192)             WideString UTF-8 text → UTF-16
//   LONGVARCHAR, longer or unsized text   Memo       UTF-8 text → Windows-1252
//   WLONGVARCHAR                          WideMemo   UTF-8 text → UTF-16
//   TINYINT, SMALLINT                     Smallint   64-bit integer
//   INTEGER                               Integer    64-bit integer
//   BIGINT                                Largeint   64-bit integer
//   REAL, FLOAT, DOUBLE, NUMERIC, DECIMAL Float      double
//   BIT                                   Boolean    bit
//   TYPE_DATE / TYPE_TIME / TYPE_TIMESTAMP Date / Time / DateTime
//   BINARY, VARBINARY, LONGVARBINARY      Blob       bytes
//   GUID                                  Guid       text
//   anything else                         Memo       text
//
// Text is read in the driver's character form, which on this platform is
// UTF-8. Failures raise EDatabaseError with the driver's diagnostics.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/dataset.h"

namespace cvd::odbc {

class TOdbcQuery;

class TOdbcConnection : public db::TComponent {
 public:
  explicit TOdbcConnection(db::TComponent* owner = nullptr);
  ~TOdbcConnection() override;
  TOdbcConnection(const TOdbcConnection&) = delete;
  TOdbcConnection& operator=(const TOdbcConnection&) = delete;

  // Connects to the data source named DataSourceName (Windows-1252, as
  // the platform's text) with UserName and Password (empty: none); the
  // driver never asks the user for them. Closes an earlier connection
  // first. A name that is empty, longer than the driver manager's limit
  // or holds one of the characters data source names may not hold
  // ("[]{}(),;?*=!@\") is refused before the driver manager sees it.
  void Open(const std::string& dataSourceName, const std::string& userName, const std::string& password);
  // Closes the queries on it first: their statements live only as long as
  // the connection.
  void Close();
  bool Connected() const { return dbc_ != nullptr; }
  // The connection handle (SQLHDBC) while connected; null otherwise.
  void* Handle() const { return dbc_; }

  // The tables and views the data source lists, with its system tables
  // when SystemTables; the columns of Table in their order. Only while
  // connected.
  std::vector<std::string> TableNames(bool systemTables);
  std::vector<std::string> FieldNames(const std::string& table);

  // True when Name may name a data source (see Open).
  static bool ValidDataSourceName(const std::string& name);

 private:
  friend class TOdbcQuery;
  void* env_ = nullptr;
  void* dbc_ = nullptr;
  std::vector<TOdbcQuery*> queries_;  // those whose connection this is
};

class TOdbcQuery : public db::TDataSet {
 public:
  explicit TOdbcQuery(db::TComponent* owner = nullptr);
  ~TOdbcQuery() override;

  // Only while closed.
  void SetConnection(TOdbcConnection* connection);
  TOdbcConnection* Connection() const { return connection_; }
  // The SQL text (Windows-1252); only while closed.
  void SetSQL(const std::string& text);
  const std::string& SQL() const { return sql_; }

  bool GetFieldData(db::TField& field, void* buffer) override;
  using db::TDataSet::GetFieldData;
  std::unique_ptr<db::TStream> CreateBlobStream(db::TField& field, db::TBlobStreamMode mode) override;
  bool BookmarkValid(const db::TBookmark& bookmark) override;
  int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) override;
  bool IsSequenced() override { return true; }

 protected:
  void Notification(db::TComponent& component, db::TOperation operation) override;
  db::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
  db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return stmt_ != nullptr; }
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override;
  void InternalGotoBookmark(const db::TBookmark& bookmark) override;
  void InternalSetToRecord(db::TRecordBuffer buffer) override;
  void InternalInitRecord(db::TRecordBuffer buffer) override;
  void InternalPost() override;
  void InternalDelete() override;
  db::TBookmark GetBookmarkData(db::TRecordBuffer buffer) override;
  void SetBookmarkData(db::TRecordBuffer buffer, const db::TBookmark& bookmark) override;
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) override;
  void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) override;
  void SetFieldData(db::TField& field, const void* buffer) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void DoSetRecNo(int value) override;
  bool GetCanModify() override { return false; }

 private:
  friend class TOdbcConnection;
  // One column's value in a fetched row: its native form (scalars, text
  // without the terminating zero) or its content (blobs); Null when absent.
  struct TCell {
    bool Null = true;
    std::string Bytes;
  };
  using TRow = std::vector<TCell>;
  struct TColumn {
    int SqlType = 0;
    db::TFieldType Type = db::TFieldType::ftUnknown;
  };

  void SetConnectionOnly(TOdbcConnection* connection);
  // Fetches the next row from the driver; false at its end.
  bool FetchRow();
  void FetchAll();
  void ReadCell(int column, TCell& cell);
  std::int64_t RowOf(db::TRecordBuffer buffer) const;
  const TCell* CellOf(const db::TField& field);

  TOdbcConnection* connection_ = nullptr;
  std::string sql_;
  void* stmt_ = nullptr;
  bool endReached_ = false;
  std::vector<TColumn> columns_;
  std::vector<TRow> rows_;
  int pos_ = -1;  // -1 before the first row; rows_.size() after the last
};

}  // namespace cvd::odbc
