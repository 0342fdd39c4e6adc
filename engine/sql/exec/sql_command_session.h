// What the SQL commands ask of their session beyond table storage's view of
// it: result relations entered under handles, alias and temporary
// relations, the lock lists of a statement, and the table definitions of
// CREATE, ALTER and DROP. The session layer implements it over its local
// session; the commands never see that class.
//
// Handles are session-local relation handles (1..254). Results are 0 or a
// handle on success and a negated engine error code otherwise; the session
// records the error in its services context.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/storage/relation/session_context.h"

namespace cvd {

class TCvdNamedDefs;
class TCvdRelation;
struct TCvdFieldSpec;

class TCvdSqlSession {
 public:
  virtual ~TCvdSqlSession() = default;

  // The same session as table storage sees it (relations by handle, names,
  // FindOrOpenTable, read sets, the link model, the services context).
  virtual TCvdSessionContext& Context() = 0;
  TCvdServices& Services() { return *Context().SessionServices(); }

  // ---- relations ------------------------------------------------------------
  // Enters a relation the commands built (a result set) under a new handle
  // with its default accessor: the handle or a negated error.
  virtual int16_t AddRelation(std::unique_ptr<TCvdRelation> relation) = 0;
  // Base, or Base followed by a number, so that no open relation has it.
  virtual std::string MakeUniqueRelationName(std::string_view base) = 0;
  // An alias relation named Name over the open relation Target: its handle
  // or a negated error.
  virtual int16_t OpenVirtualRelation(std::string_view name, TCvdRelation& target) = 0;
  // A temporary level-5 table Base + "_" + 8 random lower-case letters in
  // the session's private directory, opened; closing it deletes its files.
  virtual int16_t CreateTempTable(std::string_view base,
                                  std::span<const TCvdFieldSpec> columns) = 0;
  // Closes the relation under Handle (a temporary table is dropped): 0 or a
  // negated error (-175 while it is in use).
  virtual int16_t CloseRelation(int handle) = 0;
  // Closes every temporary relation nothing uses any more, except the
  // "sys_" relations.
  virtual void CloseUnusedTemporaries() = 0;
  // Recomputes the targets of the Link and Relation columns of every
  // relation from handle First on.
  virtual void ResolveLinkColumns(int first) = 0;
  // True when the session opens its tables for itself alone.
  virtual bool IsExclusive() { return false; }

  // ---- the lock lists of a statement ---------------------------------------
  // Entries from 0 on; a negative entry or the 254th entry ends the list,
  // zero entries are skipped. A failing Begin gives back, in reverse order,
  // what it took and answers the failure.
  virtual int16_t BeginReadList(std::span<const int16_t> list) = 0;
  virtual int16_t BeginWriteList(std::span<const int16_t> list) = 0;
  virtual int16_t EndReadList(std::span<const int16_t> list) = 0;
  virtual int16_t EndWriteList(std::span<const int16_t> list) = 0;

  // ---- table definitions ----------------------------------------------------
  // Creates a table and leaves it closed. Method 0 takes the database's
  // encryption and default password. Keys, Checks and ForeignKeys may be
  // null.
  virtual int16_t CreateTable(std::string_view name, std::string_view driver, uint8_t method,
                              std::u16string_view password, int level, uint32_t capacity,
                              std::span<const TCvdFieldSpec> columns, TCvdNamedDefs* keys,
                              const TCvdNamedDefs* checks, const TCvdNamedDefs* foreignKeys) = 0;
  // Restructures the open table Handle to Columns (each record's column
  // number names its source column, 0 for a new one); the handle stays.
  virtual int16_t AlterTable(int handle, std::string_view driver, uint8_t method,
                             std::u16string_view password, int level, uint32_t capacity,
                             std::span<const TCvdFieldSpec> columns, TCvdNamedDefs* keys,
                             const TCvdNamedDefs* checks, const TCvdNamedDefs* foreignKeys) = 0;
  // Closes, uncatalogues and deletes a table with its relation tables.
  virtual int16_t DeleteTable(std::string_view name) = 0;
  // Opens a table as a user's open does: a database with catalog lists it
  // from then on. Password empty: the session's. The handle or a negated
  // error.
  virtual int16_t OpenTable(std::string_view name, std::string_view password,
                            uint16_t accessMode) {
    return Context().FindOrOpenTable(name, accessMode, password);
  }
  // Appends the records of Src to Dst through Map (Map[0] the count,
  // Map[i] the source column of target entry i, Map[1000 + i] the target
  // column), leaving out records a unique index refuses when
  // SkipDuplicates: the number appended or a negated error.
  virtual int32_t CopyRecords(int src, int dst, std::span<const int16_t> map,
                              bool skipDuplicates) = 0;
};

}  // namespace cvd
