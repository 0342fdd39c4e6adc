// The SQL commands' view of a local session with a database: result
// relations, alias and temporary relations, the statement's lock lists and
// the table definitions, each answered by the session or the database
// layer's table operations.
#pragma once

#include "engine/sql/exec/sql_command_session.h"

namespace cvd {

// Lets SQL commands work against one local session: the commands call the TCvdSqlSession
// interface, and this adapter answers for the session it was built on. The session reference is
// its sole data member, so relations, catalog and error state stay with the session. A statement
// is constructed on the adapter, which puts the session first in the order of creation and last in
// the order of destruction.
class TCvdLocalSession;

class TCvdDatabaseSqlSession final : public TCvdSqlSession {
 public:
  // Keeps a reference and takes no ownership, so the session must outlive this object.
  explicit TCvdDatabaseSqlSession(TCvdLocalSession& session) : session_(session) {}

  TCvdSessionContext& Context() override;
  int16_t AddRelation(std::unique_ptr<TCvdRelation> relation) override;
  std::string MakeUniqueRelationName(std::string_view base) override;
  int16_t OpenVirtualRelation(std::string_view name, TCvdRelation& target) override;
  int16_t CreateTempTable(std::string_view base, std::span<const TCvdFieldSpec> columns) override;
  int16_t CloseRelation(int handle) override;
  void CloseUnusedTemporaries() override;
  void ResolveLinkColumns(int first) override;
  bool IsExclusive() override;
  int16_t BeginReadList(std::span<const int16_t> list) override;
  int16_t BeginWriteList(std::span<const int16_t> list) override;
  int16_t EndReadList(std::span<const int16_t> list) override;
  int16_t EndWriteList(std::span<const int16_t> list) override;
  // Keys is the one definition list passed without const, so a caller must allow for its list
  // being changed.
  int16_t CreateTable(std::string_view name, std::string_view driver, uint8_t method,
                      std::u16string_view password, int level, uint32_t capacity,
                      std::span<const TCvdFieldSpec> columns, TCvdNamedDefs* keys,
                      const TCvdNamedDefs* checks, const TCvdNamedDefs* foreignKeys) override;
  int16_t AlterTable(int handle, std::string_view driver, uint8_t method,
                     std::u16string_view password, int level, uint32_t capacity,
                     std::span<const TCvdFieldSpec> columns, TCvdNamedDefs* keys,
                     const TCvdNamedDefs* checks, const TCvdNamedDefs* foreignKeys) override;
  int16_t DeleteTable(std::string_view name) override;
  int16_t OpenTable(std::string_view name, std::string_view password,
                    uint16_t accessMode) override;
  int32_t CopyRecords(int src, int dst, std::span<const int16_t> map,
                      bool skipDuplicates) override;

  // Const covers the adapter alone; the session handed out can still be modified.
  TCvdLocalSession& Session() const noexcept { return session_; }

 private:
  // Being a reference, it cannot be reseated: one adapter serves one session for life.
  TCvdLocalSession& session_;
};

}  // namespace cvd
