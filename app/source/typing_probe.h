// Times typing in an editor window without the caller seeing Qt: opens a
// text in the source editor (or in a bare plain-text edit, the yardstick),
// shows its window offscreen and types one character at a time in the
// middle line, laying out and painting after each. For the benches.
#pragma once

#include <memory>
#include <string>

namespace cvd::design {

class TTypingProbe {
 public:
  enum class TEditor { Source, Bare };
  // Text in UTF-8. A QApplication must exist.
  TTypingProbe(TEditor editor, const std::string& text);
  ~TTypingProbe();
  TTypingProbe(const TTypingProbe&) = delete;
  TTypingProbe& operator=(const TTypingProbe&) = delete;

  void TypeOne();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace cvd::design
