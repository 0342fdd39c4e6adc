/*
 * Offers the session's solver as a storage solver through a checked cast, giving nullptr
 * otherwise.
 */
#include "engine/storage/relation/language_access.h"

#include "engine/foundation/session/services.h"

namespace cvd {

TCvdStorageSolver* StorageSolver(const TCvdServices& services) {
  return dynamic_cast<TCvdStorageSolver*>(services.Solver());
}

}  // namespace cvd
