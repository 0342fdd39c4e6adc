/*
 * Keeps the process's single set of dBase hooks; registering replaces the whole set, and readers
 * get a reference.
 */
#include "engine/language/routines/dbase_hooks.h"

#include <utility>

namespace cvd {

namespace {
TCvdDBaseHooks& HookStore() {
  // Built on first use, so registration does not depend on static initialisation order.
  static TCvdDBaseHooks hooks;
  return hooks;
}
}  // namespace

void RegisterDBaseHooks(TCvdDBaseHooks hooks) { HookStore() = std::move(hooks); }

const TCvdDBaseHooks& DBaseHooks() { return HookStore(); }

}  // namespace cvd
