// Edit masks: an arbitrary mask, then keystrokes, deletions, cursor moves
// and texts set from outside. After every step the edit text must still be
// a consistent edit text of the mask, and the stored text must lead back to
// the same edit text.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/ui/widgets/mask_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::ui;
  cvd::fuzz::TFuzzInput input(data, size);
  const size_t mask_length = input.Byte() % 48;
  std::string mask;
  for (size_t i = 0; i < mask_length; ++i) mask += static_cast<char>(input.Byte());
  const TMaskEngine engine(mask, {static_cast<char>(input.Byte() | 1), ':'});
  TMaskEditState state{engine.EmptyEditText(), 0};
  cvd::fuzz::Check(engine.IsConsistent(state.Text), "the empty edit text is inconsistent");
  for (int steps = 0; steps < 256 && input.Remaining() > 0; ++steps) {
    const uint8_t op = input.Byte();
    const char ch = static_cast<char>(input.Byte());
    switch (op % 6) {
      case 0: case 1:
        if (auto typed = engine.Type(state, ch)) state = *typed;
        break;
      case 2: state = engine.Backspace(state); break;
      case 3: state = engine.Delete(state, static_cast<uint8_t>(ch) % 8); break;
      case 4: state.Cursor = static_cast<uint8_t>(ch) % (engine.Length() + 1); break;
      case 5: {
        std::string typed;
        for (size_t n = static_cast<uint8_t>(ch) % 24; n > 0; --n) typed += static_cast<char>(input.Byte());
        state.Text = engine.Conform(typed);
        break;
      }
    }
    cvd::fuzz::Check(state.Cursor <= engine.Length(), "the cursor left the field");
    cvd::fuzz::Check(engine.IsConsistent(state.Text), "an edit left an inconsistent edit text");
    cvd::fuzz::Check(engine.Conform(state.Text) == state.Text, "conforming changed a consistent text");
    // The stored text has one character per input position (and the
    // literals, when kept), so it leads back to the same edit text.
    cvd::fuzz::Check(engine.EditTextOf(engine.Text(state.Text)) == state.Text,
                     "the stored text does not lead back to the edit text");
  }
  return 0;
}
