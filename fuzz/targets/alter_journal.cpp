// The move journal of a structure change as a crash or a stranger may have
// left it: every line that parses formats and parses again to the same
// moves, and nothing else is taken.
#include <cstdint>
#include <string_view>

#include "engine/session/database/alter_table.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto moves = ParseAlterJournal(text);
  for (const TCvdAlterMove& move : moves) {
    fuzz::Check(!move.From.empty() && !move.To.empty(), "a move without both names");
    fuzz::Check(move.From.find('\n') == std::string::npos && move.To.find('\t') == std::string::npos,
                "a name holds a separator");
  }
  fuzz::Check(ParseAlterJournal(FormatAlterJournal(moves)) == moves, "moves change when written");
  return 0;
}
