// The current frame and layout of a thread (see sql_frame.h).
#include "engine/sql/expr/sql_frame.h"

namespace cvd {

namespace {

thread_local TCvdSqlFrame* g_currentFrame = nullptr;
thread_local TCvdSqlFrameLayout* g_currentLayout = nullptr;

}  // namespace

TCvdSqlFrame& SqlCurrentFrame() {
  if (g_currentFrame != nullptr) return *g_currentFrame;
  thread_local TCvdSqlFrame threadFrame;
  return threadFrame;
}

TCvdSqlFrameScope::TCvdSqlFrameScope(TCvdSqlFrame& frame) : previous_(g_currentFrame) {
  g_currentFrame = &frame;
}

TCvdSqlFrameScope::~TCvdSqlFrameScope() { g_currentFrame = previous_; }

TCvdSqlSlotScope::TCvdSqlSlotScope(TCvdSqlFrameLayout& layout) : previous_(g_currentLayout) {
  g_currentLayout = &layout;
}

TCvdSqlSlotScope::~TCvdSqlSlotScope() { g_currentLayout = previous_; }

uint32_t SqlAllocateFrameSlots(uint32_t count) {
  // Trees bound outside a statement share the thread's layout, each with
  // slots of its own, so two of them evaluated side by side never meet.
  thread_local TCvdSqlFrameLayout threadLayout;
  TCvdSqlFrameLayout& layout = g_currentLayout != nullptr ? *g_currentLayout : threadLayout;
  const uint32_t first = layout.SlotCount;
  layout.SlotCount += count;
  return first;
}

}  // namespace cvd
