// TCvdMemberIterator lists the names a script can call, one entry at a
// time, each with a signature text in the language's declaration style and
// a description: for the whole language (the session's user procedures, then
// every built-in word in table order, then the members of each global
// script class) or for one script class. The module programming interface
// offers these names to the author.
//
// Every class member is listed twice, first under its German name (which
// may be empty), then under its name.
//
// Not thread-safe: the iterator reads the session's symbol store and the
// process-wide class registry from the session's thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/language/objects/script_objects.h"

namespace cvd {

class TCvdLanguageVariables;

class TCvdMemberIterator {
 public:
  // ClassId 0 lists the whole language, Variables' procedures first;
  // kAnyObjectClassId lists nothing. Variables may be null (no procedures)
  // and must outlive the iterator.
  TCvdMemberIterator(uint16_t sessionHandle, uint16_t classId,
                     const TCvdLanguageVariables* variables);

  // True when a further entry was produced into Name, Signature and
  // Description; false once the enumeration is finished.
  bool Next();

  // The signature text of a class member: "Name(var a: Integer; b: String): Real".
  static std::string MemberSignature(const TMemberAttributes& member);

  uint16_t SessionHandle = 0;
  uint16_t ClassId = 0;
  // The phase: -1 user procedures, 0 built-in words, a class id, kFinished.
  int32_t Current = 0;
  int32_t Index = 0;
  std::string Name;
  std::string Signature;
  std::string Description;

  static constexpr int32_t kFinished = 231;

 private:
  bool MemberEntry(int32_t classId);
  // From FromId on: the id of the next global class; kFinished when the
  // registry ends or an empty slot comes first.
  static int32_t NextGlobalClass(int32_t fromId);

  const TCvdLanguageVariables* variables_;
};

}  // namespace cvd
