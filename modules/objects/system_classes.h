// Registration of the global script classes ":System" and ":Comm". The
// application object holds a TCvdSystemClasses, made before it opens the
// sessions whose programs use them: a session makes its object of every
// global class when its interpreter starts.
#pragma once

#include <cstdint>

namespace cvd {

// Registers both classes when made (a class already registered stays as it
// is). Class ids are the process's, so the classes stay registered when
// the object goes; UnregisterSystemClasses takes them out.
class TCvdSystemClasses {
 public:
  TCvdSystemClasses();
  // 0 when both classes are registered; the negated failure of building a
  // member table or of the registry.
  int16_t Result() const noexcept { return result_; }

 private:
  int16_t result_;
};

void UnregisterSystemClasses();

}  // namespace cvd
