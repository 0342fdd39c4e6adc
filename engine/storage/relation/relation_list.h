// TRelationList: every open relation of every session of the process, by
// process-wide handle, for code that holds only a handle.
//
// A process-wide handle is (session number - 1) * 256 + local handle, for
// sessions 1..100 and local handles 1..254, so the highest is 25598. Each
// session writes only its own slots (under its own lock); any thread reads.
// The list does not own the relations.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/foundation/schema/relation_set.h"

namespace cvd {

class TCvdRelation;

using TCvdTableHandle = int16_t;

inline constexpr TCvdTableHandle kHighestTableHandle = (100 - 1) * 256 + 254;

class TRelationList {
 public:
  // The process's list, created on first use.
  static TRelationList& Instance();

  // (Session - 1) * 256 + Local in 16 bits; a Local below 1 stays as it is.
  static TCvdTableHandle GlobalHandle(int session, int local) noexcept;
  static int SessionNo(TCvdTableHandle handle) noexcept { return (handle >> 8) + 1; }
  static int LocalHandle(TCvdTableHandle handle) noexcept { return handle & 0xFF; }

  // The slot's relation; nullptr outside 1..kHighestTableHandle.
  TCvdRelation* GetRelation(TCvdTableHandle handle) const noexcept;
  TCvdRelation* GetRelationOf(int session, int local) const noexcept {
    return GetRelation(GlobalHandle(session, local));
  }
  // True for a handle of 1..kHighestTableHandle with a local part of
  // 1..254 whose slot holds a relation that is open.
  bool IsOpenRelation(TCvdTableHandle handle) const;
  bool IsOpenRelationOf(int session, int local) const {
    return IsOpenRelation(GlobalHandle(session, local));
  }
  // Handles outside 1..kHighestTableHandle are ignored.
  void SetRelation(TCvdTableHandle handle, TCvdRelation* relation) noexcept;
  void ClearRelation(TCvdTableHandle handle) noexcept { SetRelation(handle, nullptr); }
  // The set that holds only the local part of Handle.
  static void HandleSet(TCvdTableHandle handle, TCvdRelationSet& set) noexcept;

  TRelationList() = default;
  TRelationList(const TRelationList&) = delete;
  TRelationList& operator=(const TRelationList&) = delete;

 private:
  static bool InRange(TCvdTableHandle handle) noexcept {
    return handle >= 1 && handle <= kHighestTableHandle;
  }

  std::array<std::atomic<TCvdRelation*>, kHighestTableHandle + 1> slots_{};
};

}  // namespace cvd
