// The fuzz target of the expression and condition compiler: any text
// through CompileCondition, CompileExpression or CompileAssignment (the
// first byte chooses) in a small fixed session. Whatever the text, the
// compile ends with 0 or a negated engine error, never reads past the
// source, and what it wrote, to the end or up to the error, is whole
// elements of the byte code. Linked into the tests here and into the
// libFuzzer driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/language/compiler/tests/compiler_fixture.h"
#include "engine/language/values/byte_code.h"

namespace cvd {

int FuzzExpressionCompiler(const uint8_t* data, size_t size) {
  static auto* session = [] {
    auto* s = new test::TCompilerSession();
    s->DeclareInteger("x");
    s->DeclareInteger("n");
    s->DeclareArray("arr", 2);
    s->store.DeclareVariable("ole", false, mtOleObject);
    s->DeclareProcedure("Compute");
    return s;
  }();
  if (size == 0) return 0;
  const auto kind = static_cast<test::TCompileKind>(data[0] % 3);
  // Each further byte a unit (Windows-1252 range), so umlauts and every
  // ASCII character are reached.
  std::u16string source(data + 1, data + size);
  std::string code;
  const int16_t rc = session->CompileSource(kind, source, code);
  if (rc > 0) std::abort();
  if (CheckCode(code) != 0) std::abort();
  if (session->coder.Position < 1 ||
      static_cast<size_t>(session->coder.Position) > source.size() + 1)
    std::abort();
  return 0;
}

}  // namespace cvd
