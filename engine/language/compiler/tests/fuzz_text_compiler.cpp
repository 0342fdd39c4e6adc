// The fuzz target of the text compiler: any text, each byte one character
// (Windows-1252 range), compiled over every relation of a small fixed
// session with either name-resolution order (the first byte chooses).
// Whatever the text, the compile ends with 0 or a negated engine error,
// and leaves its position within the text. (Its code need not walk as
// elements: print options and '_' are single bytes that the walker reads
// as kinds with operands.) Linked into the tests here and into the
// libFuzzer driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/language/compiler/tests/compiler_fixture.h"

namespace cvd {

namespace {

class TTextFuzzSession : public test::TCompilerSession {
 public:
  TTextFuzzSession() {
    DeclareInteger("x");
    DeclareInteger("i");
    DeclareArray("arr", 2);
    DeclareProcedure("Compute");
    for (uint16_t h = 1; h <= 4; ++h) all[h / 8] |= static_cast<uint8_t>(1u << (h % 8));
    coder.OnEnterModule = [](std::string_view name) { return name == "Tools"; };
    coder.OnLeaveModule = [] {};
  }
  void SetStrict(bool on) { services->Solver()->SetStrictTypes(on); }
  TCvdRelationSet all{};
};

}  // namespace

int FuzzTextCompiler(const uint8_t* data, size_t size) {
  static auto* session = new TTextFuzzSession();
  if (size == 0) return 0;
  session->SetStrict((data[0] & 1) != 0);
  // A variable per definition would fill the store: the trial answers a
  // number and the store is left as it is.
  const std::u16string text(data + 1, data + size);
  std::string code;
  TCvdRelationSet used{};
  int32_t position = 1;
  const int16_t rc = session->coder.CompileTextAt(0, test::kOrders, session->all, code, used,
                                                  text, position);
  if (rc > 0) std::abort();
  if (position < 1 || static_cast<size_t>(position) > text.size() + 1) std::abort();
  return 0;
}

}  // namespace cvd
