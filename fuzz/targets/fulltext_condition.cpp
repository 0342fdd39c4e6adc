// Full-text search conditions typed by users: the input (UTF-16, low byte
// first) is parsed and evaluated against a small index built once.
#include <memory>
#include <string>

#include "engine/storage/cache/page_manager.h"
#include "engine/storage/fulltext/fulltext_search.h"
#include "engine/storage/testing/table/memory_dictionary.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/testing/memory_file_system.h"
#include "fuzz/fuzz_support.h"

namespace {

// Members are destroyed in reverse order, so the index goes first, while the files, page manager
// and dictionary it was built on still exist. Keep Index last.
struct TIndexBench {
  cvd::test::TMemoryFileSystem Files;
  cvd::TCvdPageManager Manager;
  cvd::test::TMemoryDictionary Dictionary;
  std::unique_ptr<cvd::TCvdFulltextIndex> Index;

  TIndexBench() {
    using namespace cvd;
    Index = std::make_unique<TCvdFulltextIndex>(
        "ft", std::make_unique<TCvdClientStorage>(Manager, 1, Files));
    Index->FileName = "t!ft.ift";
    Index->SetColumns({1});
    Index->CreateFile();
    Index->SetDictionary(std::make_unique<test::TDictionaryProxy>(Dictionary));
    const char* texts[] = {"Auto Motor",
                           "Auto, Fahrrad",
                           "Motorrad - Motor",
                           "E-Mail an Anna",
                           "Haus Hause Haust\xFCr Bauhaus",
                           ", + / -"};
    // Records are numbered from 1 in the order of the texts, so "Auto Motor" is record 1 and the
    // text of mere punctuation is record 6.
    int32_t record = 1;
    for (const char* text : texts) Index->AddRecord({{1, text, u""}}, record++);
    Index->Flush();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  // Built by the first input and kept for the whole process. Inputs may only search it; a change
  // would make a result depend on the inputs before it.
  static TIndexBench bench;
  std::u16string text;
  // Two bytes make one unit, 41 00 giving "A"; an odd last byte is dropped.
  for (size_t i = 0; i + 1 < size; i += 2)
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  TCvdFullTextSearchConditionParser parser;
  parser.Init(text);
  auto condition = parser.ParseCondition();
  // Even an empty text must parse to at least one term, and front() below relies on that.
  if (condition->Terms().empty()) std::abort();
  TCvdFulltextResult result("ft", text, 16);
  bench.Index->Search(text, result);
  // Record at a time, the first term must agree with its set.
  TCvdFullTextTerm& term = *condition->Terms().front();
  term.Prepare(bench.Index.get());
  TCvdFulltextResult set("", u"", 16);
  term.Evaluate(set);
  term.First();
  int steps = 0;
  // The count is raised before it is compared, so at most 999 records are checked.
  while (term.Next() && ++steps < 1000) {
    // A negated atom is exempt from the comparison; any other kind of term is always compared. The
    // static cast is reached only when the dynamic cast has succeeded.
    if (!dynamic_cast<TCvdFullTextAtom*>(&term) ||
        !static_cast<TCvdFullTextAtom&>(term).Negated()) {
      if (!set.IsHit(term.CurrentRecord())) std::abort();
    }
  }
  term.Unprepare();
  return 0;
}
