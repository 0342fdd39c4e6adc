// Test-only: the small engine of the language's tests: the test's language
// factory and the native dialect, so that the tables of the test's services
// make their expressions in the engine language as a real engine's do.
#pragma once

#include "engine/foundation/session/engine_parts.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/language/interpreter/native_dialect.h"
#include "engine/storage/record/calculation.h"

namespace cvd::test {

class TLanguageTestEngine {
 public:
  // Factory is not owned and outlives the engine.
  explicit TLanguageTestEngine(TCvdLanguageFactory& factory) {
    RegisterNativeDialect(dialects_);
    parts_.Add<TCvdLanguageFactory>(factory);
    parts_.Add(dialects_);
  }
  TLanguageTestEngine(const TLanguageTestEngine&) = delete;
  TLanguageTestEngine& operator=(const TLanguageTestEngine&) = delete;

  // Tests add the further parts they need.
  TCvdEngineParts& Parts() { return parts_; }
  TCvdDialectRegistry& Dialects() { return dialects_; }

 private:
  TCvdDialectRegistry dialects_;
  TCvdEngineParts parts_;
};

}  // namespace cvd::test
