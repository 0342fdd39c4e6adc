// The run-time state of one execution of a statement, kept apart from the
// bound tree so that the tree stays read-only once bound: a prepared
// statement may then run again, or a second frame run over the same tree,
// while an earlier run's state is still alive.
//
// What lives where:
// - values that live for one evaluation (an expression's value, the two
//   sides of a comparison, a function's arguments) stay on the evaluating
//   call's stack;
// - values that live across rows (the accumulators of aggregates) live in
//   a frame, in slots the binder hands out as it prepares the nodes.
//
// Slots: TCvdSqlSlotScope opens a layout for the trees bound while it
// stands (a statement opens one over the preparation of all its
// commands, so the slots of a query and of its subqueries never meet).
// Nodes bound outside any layout take slots from a per-thread layout.
//
// Frames: TCvdSqlFrameScope makes a frame the current one of the thread
// while it stands, and brings the earlier one back at its end; a thread
// without one evaluates in a frame of its own. A frame grows to the slots
// it is asked for, so a frame opened before a re-preparation stays usable.
//
// Thread-safety: frames and layouts belong to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/foundation/session/variant.h"

namespace cvd {

inline constexpr uint32_t kNoFrameSlot = UINT32_MAX;

class TCvdSqlFrame {
 public:
  TCvdSqlFrame() = default;
  TCvdSqlFrame(const TCvdSqlFrame&) = delete;
  TCvdSqlFrame& operator=(const TCvdSqlFrame&) = delete;

  TCvdVariant& At(uint32_t slot) {
    if (slot >= values_.size()) values_.resize(static_cast<size_t>(slot) + 1);
    return values_[slot];
  }
  // Slots First .. First + Count - 1 exist (Count > 0); the first of them.
  TCvdVariant& Reserve(uint32_t first, uint32_t count) {
    const size_t end = static_cast<size_t>(first) + count;
    if (end > values_.size()) values_.resize(end);
    return values_[first];
  }
  size_t Size() const noexcept { return values_.size(); }
  // State a node keeps across rows that is no single value (a subquery's
  // rows gathered for look-ups), under one of the node's slots; it goes
  // with the frame.
  std::shared_ptr<void>& ObjectAt(uint32_t slot) { return objects_[slot]; }

 private:
  std::vector<TCvdVariant> values_;
  std::unordered_map<uint32_t, std::shared_ptr<void>> objects_;
};

// The frame evaluation reads and writes on this thread.
TCvdSqlFrame& SqlCurrentFrame();

class TCvdSqlFrameScope {
 public:
  explicit TCvdSqlFrameScope(TCvdSqlFrame& frame);
  ~TCvdSqlFrameScope();
  TCvdSqlFrameScope(const TCvdSqlFrameScope&) = delete;
  TCvdSqlFrameScope& operator=(const TCvdSqlFrameScope&) = delete;

 private:
  TCvdSqlFrame* previous_;
};

// The slots handed out so far for one statement's trees.
struct TCvdSqlFrameLayout {
  uint32_t SlotCount = 0;
};

class TCvdSqlSlotScope {
 public:
  explicit TCvdSqlSlotScope(TCvdSqlFrameLayout& layout);
  ~TCvdSqlSlotScope();
  TCvdSqlSlotScope(const TCvdSqlSlotScope&) = delete;
  TCvdSqlSlotScope& operator=(const TCvdSqlSlotScope&) = delete;

 private:
  TCvdSqlFrameLayout* previous_;
};

// The first of Count fresh slots of the current layout.
uint32_t SqlAllocateFrameSlots(uint32_t count);

// The frame slots of a node. A copy of a node is a node of its own: it
// starts without slots and gets fresh ones when it is bound (or, when it
// is evaluated without being bound, at its first use).
class TCvdSqlFrameSlots {
 public:
  TCvdSqlFrameSlots() = default;
  TCvdSqlFrameSlots(const TCvdSqlFrameSlots&) noexcept {}
  TCvdSqlFrameSlots& operator=(const TCvdSqlFrameSlots&) noexcept {
    first_ = kNoFrameSlot;
    return *this;
  }
  void Allocate(uint32_t count) { first_ = SqlAllocateFrameSlots(count); }
  // The node's Count slots in Frame, side by side.
  TCvdVariant* In(TCvdSqlFrame& frame, uint32_t count) {
    if (first_ == kNoFrameSlot) Allocate(count);
    return &frame.Reserve(first_, count);
  }
  uint32_t First() const noexcept { return first_; }

 private:
  uint32_t first_ = kNoFrameSlot;
};

}  // namespace cvd
