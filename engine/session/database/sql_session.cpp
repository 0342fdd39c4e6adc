/*
 * Lets SQL code work with tables through a narrow interface that forwards each call to one shared
 * session context, session_. Relation handling, closing, link resolution and read or write lists
 * go to methods of that context, while creating, altering, deleting, opening and copying tables go
 * to free functions that take the context as their first argument. The wrappers add no checks of
 * their own and hand the callee's result straight back, so errors must be handled by the caller.
 * Their own contribution is fixing some arguments that SQL callers cannot choose.
 */
#include "engine/session/database/sql_session.h"

#include "engine/session/core/local_session.h"
#include "engine/session/database/alter_table.h"
#include "engine/session/database/database.h"
#include "engine/session/database/table_maker.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

// Hands out the very object the other methods use, not a copy, so changes made through it affect
// later calls here.
TCvdSessionContext& TCvdDatabaseSqlSession::Context() { return session_; }

// Ownership leaves the caller for good: its pointer is already empty when the result arrives, even
// if that result reports a failure.
int16_t TCvdDatabaseSqlSession::AddRelation(std::unique_ptr<TCvdRelation> relation) {
  return session_.AddRelation(std::move(relation));
}

std::string TCvdDatabaseSqlSession::MakeUniqueRelationName(std::string_view base) {
  return session_.MakeUniqueRelationName(base);
}

// Unlike AddRelation, this takes a plain reference, so no unique_ptr changes hands.
int16_t TCvdDatabaseSqlSession::OpenVirtualRelation(std::string_view name, TCvdRelation& target) {
  return session_.OpenVirtualRelation(name, target);
}

int16_t TCvdDatabaseSqlSession::CreateTempTable(std::string_view base,
                                                std::span<const TCvdFieldSpec> columns) {
  // The cvd:: prefix is required, because inside the class the unqualified name finds this member
  // and hides the free function. The other same-named calls below need it too.
  return cvd::CreateTempTable(session_, base, columns);
}

int16_t TCvdDatabaseSqlSession::CloseRelation(int handle) {
  return session_.CloseRelation(handle, false, true);
}

void TCvdDatabaseSqlSession::CloseUnusedTemporaries() { session_.CloseUnusedRelations(true, false); }

void TCvdDatabaseSqlSession::ResolveLinkColumns(int first) { session_.ResolveLinks(first); }

// The list is not stored here, so the caller must supply it again to EndReadList.
int16_t TCvdDatabaseSqlSession::BeginReadList(std::span<const int16_t> list) {
  return session_.BeginReadList(list);
}

int16_t TCvdDatabaseSqlSession::BeginWriteList(std::span<const int16_t> list) {
  return session_.BeginWriteList(list);
}

int16_t TCvdDatabaseSqlSession::EndReadList(std::span<const int16_t> list) {
  return session_.EndReadList(list);
}

int16_t TCvdDatabaseSqlSession::EndWriteList(std::span<const int16_t> list) {
  return session_.EndWriteList(list);
}

int16_t TCvdDatabaseSqlSession::CreateTable(std::string_view name, std::string_view driver,
                                            uint8_t method, std::u16string_view password,
                                            int level, uint32_t capacity,
                                            std::span<const TCvdFieldSpec> columns,
                                            TCvdNamedDefs* keys, const TCvdNamedDefs* checks,
                                            const TCvdNamedDefs* foreignKeys) {
  // Only keys is passed as a non-const pointer, so the callee may modify it.
  return cvd::CreateTable(session_, name, driver, method, password, level, capacity, columns, keys,
                          checks, foreignKeys, true, nullptr);
}

int16_t TCvdDatabaseSqlSession::AlterTable(int handle, std::string_view driver, uint8_t method,
                                           std::u16string_view password, int level,
                                           uint32_t capacity,
                                           std::span<const TCvdFieldSpec> columns,
                                           TCvdNamedDefs* keys, const TCvdNamedDefs* checks,
                                           const TCvdNamedDefs* foreignKeys) {
  return cvd::AlterTable(session_, handle, driver, method, password, level, capacity, columns,
                         keys, checks, foreignKeys, nullptr);
}

int16_t TCvdDatabaseSqlSession::DeleteTable(std::string_view name) {
  // Takes no password from the caller; the session's default one is used instead.
  return cvd::DeleteTable(session_, name, session_.GetDefaultPassword(),
                          TCvdRelationTableMode::All, {}, -1);
}

int16_t TCvdDatabaseSqlSession::OpenTable(std::string_view name, std::string_view password,
                                          uint16_t accessMode) {
  // The converted password is a temporary that lives only until this call returns.
  return OpenAndRegisterTable(session_, name, os::AnsiToWide(password), accessMode);
}

int32_t TCvdDatabaseSqlSession::CopyRecords(int src, int dst, std::span<const int16_t> map,
                                            bool skipDuplicates) {
  return cvd::CopyRecords(session_, src, dst, map, u"", nullptr, skipDuplicates);
}

}  // namespace cvd
