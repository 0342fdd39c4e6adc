// The fuzz target of key field compilation: the first byte chooses the
// table's level (3, 4 or 5), the form (the index form, the short form, the
// bare description) and whether the rest is a key text or the code the
// text compiler answers for one. Whatever the input, the answer is 0 or a
// negated engine error, and a description that compiled ends at its first
// empty entry. Linked into the tests here and into the libFuzzer driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/language/compiler/key_fields.h"
#include "engine/language/testing/key_text_coder.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd {

namespace {

class TKeyFuzzTrial final : public TCvdTrialEvaluator {
 public:
  int16_t TrialEvaluate(std::string_view code, TMelloType, TCvdVariant& value) override {
    // The value's type follows the code, so every key type is reached.
    switch (code.size() % 4) {
      case 0: SetVariantString(value, u"x", false); break;
      case 1: SetVariantInteger(value, false, 1); break;
      case 2: SetVariantDate(value, 1); break;
      default: SetVariantNull(value); break;
    }
    return 0;
  }
};

struct TKeyFuzzSession : test::TDoublesEnvironment {
  TKeyFuzzSession() {
    coder.TrialEvaluator = &trial;
    for (uint16_t level = 3; level <= 5; ++level) {
      auto r = std::make_unique<test::TMemoryRelation>(*services, level,
                                                       "Fuzz" + std::to_string(level) + ".dat");
      r->AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("Name", 40, 0u, ctString));
      r->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Datum", 0u, ctDate));
      r->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
      r->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Notiz", 0u, ctMemo));
      r->Open(false);
      session->Register(static_cast<uint16_t>(level - 2), *r);
      relations.push_back(std::move(r));
    }
    store.DeclareVariable("v", false, mtInteger);
    store.DeclareVariable("s", false, mtString);
    store.DeclareVariable("o", false, mtObject);
  }
  TCvdLanguageVariables store{services->Stack(), services->Sorter()};
  test::TKeyTextCoder coder{*services, store};
  TKeyFuzzTrial trial;
  std::vector<std::unique_ptr<test::TMemoryRelation>> relations;
};

}  // namespace

int FuzzKeyFields(const uint8_t* data, size_t size) {
  static auto* session = new TKeyFuzzSession();
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const auto handle = static_cast<uint16_t>(1 + choice % 3);
  const int form = (choice / 3) % 3;
  const bool rawCode = (choice & 0x80) != 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  session->coder.canned = rawCode ? &rest : nullptr;
  TCvdIndexFields fields{};
  TCvdKeyDescription description{};
  int16_t rc = 0;
  if (form == 0) {
    rc = session->coder.CompileIndexFields(rest, handle, fields);
  } else if (form == 1) {
    rc = session->coder.CompileShortKeyFields(rest, handle, fields);
  } else {
    TCvdRelationSet context{};
    IncludeHandle(context, handle);
    rc = session->coder.ParseKeyFields(rest, handle, context, description);
    // A column list ends at its first empty entry; an expression key keeps
    // its text from the third entry on.
    if (rc == 0 && KeyDescriptionEntry(description, 1).Column != 0xFFFF) {
      bool ended = false;
      for (int i = 1; i <= 256; ++i) {
        const bool empty = KeyDescriptionEntry(description, i).Column == 0;
        if (ended && !empty) std::abort();
        ended = ended || empty;
      }
    }
  }
  session->coder.canned = nullptr;
  if (rc > 0) std::abort();
  return 0;
}

}  // namespace cvd
