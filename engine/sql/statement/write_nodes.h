// The nodes of INSERT, UPDATE and DELETE: the statement as parsed, the
// preparation of its columns and values against the command's context, and
// the assignment of the values to the current record for the write
// commands that run them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/statement/query_nodes.h"

namespace cvd {

class TCvdSqlDeleteCommand final : public TCvdSqlCommand {
 public:
  using TCvdSqlCommand::TCvdSqlCommand;
  ~TCvdSqlDeleteCommand() override;

  void GetSqlText(std::u16string& text) const override;
  void Accept(TCvdSyntaxNodeVisitor& visitor) override;
  void Complete(TCvdDbContext& context, uint8_t options) override;
  void Normalize() override;
  bool Equals(const TCvdSqlCommand& other) const override;

  std::unique_ptr<TCvdSearchCondition> Where;
};

class TCvdSqlInsertCommand final : public TCvdSqlCommand {
 public:
  using TCvdSqlCommand::TCvdSqlCommand;
  ~TCvdSqlInsertCommand() override;

  std::u16string GetTableNames() const override;
  void GetSqlText(std::u16string& text) const override;
  void Accept(TCvdSyntaxNodeVisitor& visitor) override;
  // Without a column list the first columns of the table are taken, as
  // many as there are values; then the values adopt their columns' types.
  void Prepare(TCvdDbContext& context, uint8_t options) override;
  void Complete(TCvdDbContext& context, uint8_t options) override;
  void Normalize() override;
  bool Equals(const TCvdSqlCommand& other) const override;

  // Column is a single column reference.
  void AddColumn(std::unique_ptr<TCvdExpression> column) { Columns.push_back(std::move(column)); }
  void AddValue(std::unique_ptr<TCvdExpression> value) { Values.push_back(std::move(value)); }
  size_t ColumnCount() const noexcept { return Columns.size(); }
  std::u16string ColumnName(size_t i) const;
  size_t ValueCount() const noexcept { return Values.size(); }
  TCvdExpression& GetValue(size_t i) const { return *Values[i]; }
  // Stores Values[i] into Columns[i] of the current record, for every
  // column. REQUIRES: as many values as columns, the record positioned.
  void AssignValues();
  // Query becomes «TABLE name»; the previous query is handed back (the
  // write command runs it as its own subcommand).
  std::unique_ptr<TCvdSqlQuery> ReplaceQueryByTable(std::u16string name);

  std::vector<std::unique_ptr<TCvdExpression>> Columns;
  std::vector<std::unique_ptr<TCvdExpression>> Values;
  std::unique_ptr<TCvdSqlQuery> Query;

 private:
  // Per column, worked out once per preparation: the column's factor, and
  // the value's factor when the value is a lone parameter or literal
  // (which AssignValues may store straight into the record).
  struct TAssignment {
    TCvdSimpleFactor* Column = nullptr;
    TCvdSimpleFactor* Source = nullptr;
    // A literal text's 8-bit form, made on its first store.
    std::optional<std::string> LiteralBytes;
  };
  std::vector<TAssignment> assignments_;
  bool assignmentsKnown_ = false;
};

class TCvdSqlUpdateCommand final : public TCvdSqlCommand {
 public:
  using TCvdSqlCommand::TCvdSqlCommand;
  ~TCvdSqlUpdateCommand() override;

  void GetSqlText(std::u16string& text) const override;
  void Accept(TCvdSyntaxNodeVisitor& visitor) override;
  void Prepare(TCvdDbContext& context, uint8_t options) override;
  void Complete(TCvdDbContext& context, uint8_t options) override;
  void Normalize() override;
  bool Equals(const TCvdSqlCommand& other) const override;

  void AddColumn(std::unique_ptr<TCvdExpression> column) { Columns.push_back(std::move(column)); }
  void AddValue(std::unique_ptr<TCvdExpression> value) { Values.push_back(std::move(value)); }
  size_t ColumnCount() const noexcept { return Columns.size(); }
  TCvdExpression& GetColumn(size_t i) const { return *Columns[i]; }
  size_t ValueCount() const noexcept { return Values.size(); }
  TCvdExpression& GetValue(size_t i) const { return *Values[i]; }
  void AssignValues();

  std::vector<std::unique_ptr<TCvdExpression>> Columns;
  std::vector<std::unique_ptr<TCvdExpression>> Values;
  std::unique_ptr<TCvdSearchCondition> Where;
};

}  // namespace cvd
