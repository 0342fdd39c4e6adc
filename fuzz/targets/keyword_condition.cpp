// Keyword-link search conditions typed by users and "#" file values stored
// in records: the input's first byte picks the operator characters, the
// rest is the condition (UTF-16, low byte first) and, read as 8-bit text, a
// file value. A parsed condition must be a well-formed postfix sequence,
// and a resolved file value must stay inside the database directory.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/fulltext/keyword_links.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  if (size == 0) return 0;
  const std::u16string_view operators[] = {u"", u",+-", u"&|!", u"aoN"};
  const std::u16string_view ops = operators[data[0] % 4];
  std::u16string text;
  for (size_t i = 1; i + 1 < size; i += 2)
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  std::vector<CvdFullText::TConditionStep> steps;
  const int32_t r = CvdFullText::ParseCondition(text, ops, "_0123456789", steps);
  if (r != 0 && r != CvdFullText::kMissingParenthesis && r != CvdFullText::kTextAfterCondition)
    std::abort();
  if (r == 0) {
    int depth = 0;
    for (const auto& step : steps) {
      depth += step.Kind == CvdFullText::TConditionStep::kWord ? 1 : -1;
      if (depth < 1) std::abort();
      if (step.Kind == CvdFullText::TConditionStep::kWord) {
        (void)CvdFullText::MatchesPattern(step.Word, u"Hausboot");
        (void)CvdFullText::MatchesPattern(step.Word, text);
      }
    }
    if (depth != 1) std::abort();
  }
  const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string path = CvdFullText::ResolveFileValue("/db", value);
  if (!path.empty() && path != value) {
    if (path.rfind("/db/", 0) != 0) std::abort();
    const std::string_view rest = std::string_view(path).substr(4);
    if (rest.empty() || rest.front() == '/') std::abort();
    size_t start = 0;
    while (start <= rest.size()) {
      const size_t end = std::min(rest.find('/', start), rest.size());
      if (rest.substr(start, end - start) == "..") std::abort();
      start = end + 1;
    }
  }
  return 0;
}
