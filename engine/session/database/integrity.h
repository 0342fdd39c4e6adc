// Referential integrity across the tables one session has open, the view
// of a database's foreign keys, and the table check.
//
// Table storage calls back into the session when a record is inserted,
// changed or deleted (the hooks of TCvdRelation, bound by
// SetRelationCallbacks to every relation the session enters). A parent's
// hook runs twice per change: before it (phase 1) for the refusing rule 0,
// after it (phase 0) for the cascading rule 3. Only relations open in the
// session take part: a child table that is not open is not looked at.
//
// Rules 1 (set null) and 2 (set default) are refused where foreign keys
// are defined (CheckForeignKeyRules); a stored table that carries one all
// the same is left alone by both phases.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/session/core/local_session.h"

namespace cvd {

class TCvdEngineForeignKeyDef;
class TCvdNamedDefs;
class TCvdRelation;

inline constexpr std::string_view kCheckResultsName = "CheckResults";

// Binds the three integrity callbacks of table storage to Session.
void SetRelationCallbacks(TCvdLocalSession& session, TCvdRelation& relation);

// 0 when Record's values of the foreign key's columns name a row of the
// parent table; -179 (recorded with the key's name) when none does, -6
// (recorded with its columns) when the child or parent index is missing or
// the parent is not open.
int16_t CheckForeignKey(TCvdLocalSession& session, TCvdRelation& child,
                        const TCvdEngineForeignKeyDef& foreignKey, const uint8_t* record);
// Before (true) a change of Parent's key: -180 while a child row under rule
// 0 refers to the old key. After (false): the rows under rule 3 take the new
// key. 0, or the first failure (recorded with the key's name).
int16_t ApplyUpdateRules(TCvdLocalSession& session, TCvdRelation& parent, const uint8_t* newRecord,
                         const uint8_t* oldRecord, bool before);
// Before (true) a delete: -180 while a child row under rule 0 refers to
// Record. After (false): the rows under rule 3 go, each with its own rules.
int16_t ApplyDeleteRules(TCvdLocalSession& session, TCvdRelation& parent, const uint8_t* record,
                         bool before);

// 0, or -187 (recorded with the key's name) for the first foreign key whose
// update or delete rule is 1 or 2, or another unknown rule.
int16_t CheckForeignKeyRules(TCvdServices& services, const TCvdNamedDefs& foreignKeys);

// sys_UserReferentialConstraints: every foreign key of the database's tables
// (all opened first) as a temporary table. Its handle or a negated error.
int16_t OpenReferentialConstraintsView(TCvdLocalSession& session);

// Runs the check of relation Handle (0: of every relation, the result table
// included) into a new temporary table "CheckResults": its handle; 0 for a
// handle that holds no relation; the failure to create the table; with
// Handle 0 the last negative check result instead of the handle.
int16_t CheckTables(TCvdLocalSession& session, int handle);

}  // namespace cvd
