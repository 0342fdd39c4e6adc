// The registries of one engine, found by their type.
//
// Every layer declares the registry it needs filled from above (the storage's
// dialect factories, the language's routine table, the language factory of
// the foundation, ...). The engine object owns one of each and adds them
// here; a lower layer then finds its own registry through the services of
// its session without naming anything above it. Nothing is process-wide, so
// two engines with different registrations can live side by side in one
// process, and each layer's tests build a small engine with only the parts
// they need.
//
// Invariants:
//   1. At most one part per type; adding a second one of a type replaces it.
//   2. The parts outlive the TCvdEngineParts that lists them (it owns none).
//   3. Parts are added while the engine is built, before any session uses
//      it; afterwards the list is only read, from any thread.
#pragma once

#include <algorithm>
#include <vector>

namespace cvd {

class TCvdEngineParts {
 public:
  TCvdEngineParts() = default;
  TCvdEngineParts(const TCvdEngineParts&) = delete;
  TCvdEngineParts& operator=(const TCvdEngineParts&) = delete;

  // Lists Part under its static type T (add an implementation under the
  // interface its users look for).
  template <class T>
  void Add(T& part) {
    for (TEntry& entry : entries_) {
      if (entry.Key == Key<T>()) {
        entry.Part = &part;
        return;
      }
    }
    entries_.push_back({Key<T>(), &part});
  }

  // Lists nothing any more.
  void Clear() noexcept { entries_.clear(); }

  template <class T>
  void Remove() {
    std::erase_if(entries_, [](const TEntry& entry) { return entry.Key == Key<T>(); });
  }

  // The part listed under T; nullptr when this engine has none.
  template <class T>
  T* Find() const noexcept {
    for (const TEntry& entry : entries_) {
      if (entry.Key == Key<T>()) return static_cast<T*>(entry.Part);
    }
    return nullptr;
  }

 private:
  struct TEntry {
    const void* Key;
    void* Part;
  };

  // One address per type: an inline function's static is one object across
  // every translation unit of the program.
  template <class T>
  static const void* Key() noexcept {
    static const char key = 0;
    return &key;
  }

  std::vector<TEntry> entries_;
};

// A session's services may have no engine (tests of the lower layers); the
// caller then keeps its "nothing registered" behaviour.
template <class T>
T* FindEnginePart(const TCvdEngineParts* engine) noexcept {
  return engine == nullptr ? nullptr : engine->Find<T>();
}

}  // namespace cvd
