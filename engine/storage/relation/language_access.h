// The storage layer's part of the seam to the engine language: the solver
// operations that name storage classes (accessors, database contexts).
// The language's interpreter implements this class; the accessor layer
// defines the classes named here.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/session/language_seam.h"

namespace cvd {

class TCvdAccessor;
class TCvdDbContext;
class TCvdServices;

class TCvdStorageSolver : public TCvdSolver {
 public:
  // The accessor the interpreter uses for a session-local relation handle:
  // its context's accessor when it has one, else the session's default
  // accessor; nullptr when the handle names no relation.
  virtual TCvdAccessor* AccessorOfHandle(uint16_t handle) = 0;
  // Installs Context as the current database context (nullptr: the
  // session's default one) and answers the previous one.
  virtual TCvdDbContext* SwapDbContext(TCvdDbContext* context) = 0;
  // The context code runs in now: the installed one, else the session's
  // default one; nullptr when the session keeps none.
  virtual TCvdDbContext* CurrentDbContext() = 0;
  // Err 58 when the compiled assignment names no table, else AssignColumn's
  // Err in Mode.
  virtual void AssignFieldChecked(std::string_view code, int mode, uint16_t& err,
                                  uint16_t cursorHandle, TCvdDbContext* context, int reserved) = 0;
};

// The session's solver as the storage layer's extension; nullptr when none
// is attached or the attached one does not offer it.
TCvdStorageSolver* StorageSolver(const TCvdServices& services);

}  // namespace cvd
