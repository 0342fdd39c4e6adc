// The scopes of a relation's read and write brackets and of its table lock.
// Brackets and table locks are held by these objects only: an exception
// between the begin and the end must not leave one open (and with it the
// table's lock level).
#pragma once

#include <cstdint>

#include "engine/storage/relation/relation.h"

namespace cvd {

class TCvdBracket {
 public:
  // Begins the bracket; Result() < 0 when it could not (nothing is held then).
  TCvdBracket(TCvdRelation& relation, bool write) : relation_(relation), write_(write) {
    result_ = relation.BeginAccess(write);
    held_ = result_ >= 0;
  }
  // Adopts a bracket the caller has already begun (with a wait of its own).
  struct TAlreadyBegun {};
  static constexpr TAlreadyBegun kAlreadyBegun{};
  TCvdBracket(TCvdRelation& relation, bool write, TAlreadyBegun)
      : relation_(relation), write_(write), held_(true) {}
  // Ends a bracket still held. A failure to end it is lost here: only a way
  // out by exception gets this far with the bracket held, and that
  // exception is the failure to report.
  ~TCvdBracket() {
    if (!held_) return;
    try {
      relation_.EndAccess(write_);
    } catch (...) {
    }
  }
  TCvdBracket(const TCvdBracket&) = delete;
  TCvdBracket& operator=(const TCvdBracket&) = delete;

  int16_t Result() const noexcept { return result_; }
  bool Held() const noexcept { return held_; }

  // Ends the bracket now and answers the end's result (a write bracket's
  // flush); 0 when it was not held.
  int16_t End() {
    if (!held_) return 0;
    held_ = false;
    return relation_.EndAccess(write_);
  }

 private:
  TCvdRelation& relation_;
  bool write_;
  bool held_ = false;
  int16_t result_ = 0;
};

// The table lock of a relation, held for the life of the scope.
class TCvdTableLockScope {
 public:
  // Locks the table; Result() < 0 when it could not (nothing is held then).
  explicit TCvdTableLockScope(TCvdRelation& relation) : relation_(relation) {
    result_ = relation.LockTable();
    held_ = result_ >= 0;
  }
  ~TCvdTableLockScope() {
    if (!held_) return;
    try {
      relation_.UnlockTable();
    } catch (...) {
    }
  }
  TCvdTableLockScope(const TCvdTableLockScope&) = delete;
  TCvdTableLockScope& operator=(const TCvdTableLockScope&) = delete;

  int16_t Result() const noexcept { return result_; }

  // Unlocks now and answers the unlock's result; 0 when it was not held.
  int16_t Unlock() {
    if (!held_) return 0;
    held_ = false;
    return relation_.UnlockTable();
  }

 private:
  TCvdRelation& relation_;
  bool held_ = false;
  int16_t result_ = 0;
};

// A relation's notifications suspended for the life of the scope: its
// observers hear once, at the end, that the records changed, instead of
// once for every record written meanwhile.
class TCvdNotificationPause {
 public:
  explicit TCvdNotificationPause(TCvdRelation& relation) : relation_(relation) {
    relation_.SuspendNotifications(false);
  }
  ~TCvdNotificationPause() {
    try {
      Resume();
    } catch (...) {
    }
  }
  TCvdNotificationPause(const TCvdNotificationPause&) = delete;
  TCvdNotificationPause& operator=(const TCvdNotificationPause&) = delete;

  // Ends the pause now (the observers hear of the changes here).
  void Resume() {
    if (!held_) return;
    held_ = false;
    relation_.SuspendNotifications(true);
  }

 private:
  TCvdRelation& relation_;
  bool held_ = true;
};

}  // namespace cvd
