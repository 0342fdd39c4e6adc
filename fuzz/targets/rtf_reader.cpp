// Rich text of memo fields: any bytes are read without a fault, and what
// the writer makes of the result reads back to the same document.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/ui/widgets/rtf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::ui;
  const TRtfDocument document = ReadRtf(std::string_view(reinterpret_cast<const char*>(data), size));
  size_t chars = 0;
  for (const TRtfParagraph& paragraph : document.Paragraphs) {
    cvd::fuzz::Check(paragraph.Runs.size() <= size, "more runs than input bytes");
    for (const TRtfRun& run : paragraph.Runs) {
      cvd::fuzz::Check(!run.Text.empty(), "an empty run");
      cvd::fuzz::Check(run.Format.HalfPoints >= kMinHalfPoints && run.Format.HalfPoints <= kMaxHalfPoints,
                       "a font size out of bounds");
      chars += run.Text.size();
    }
  }
  cvd::fuzz::Check(chars <= size, "more characters than input bytes");
  cvd::fuzz::Check(document.Paragraphs.size() <= size, "more paragraphs than input bytes");
  // Font names read from the input may be empty only where the table had
  // no entry; the writer keeps both, so the round trip is exact.
  cvd::fuzz::Check(ReadRtf(WriteRtf(document)) == document, "the written document reads back different");
  return 0;
}
