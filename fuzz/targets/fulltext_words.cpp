// Texts and word lists from outside: HTML to text, the word scanner in both
// text forms with and without the HTML mode (fed in two pieces), and a word
// list file.
#include <string>
#include <vector>

#include "engine/storage/fulltext/fulltext_scanner.h"
#include "engine/storage/testing/memory_file_system.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  fuzz::TFuzzInput input(data, size);
  // One byte serves three purposes: two scanner flags, the maximum frequency from its upper four
  // bits (0 to 15), and, in bit 0, the flag passed with the first wide piece.
  const uint8_t options = input.Byte();
  const uint16_t cut = input.Word();
  const std::vector<uint8_t> bytes = input.Rest();
  const std::string narrow(bytes.begin(), bytes.end());
  std::u16string wide;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    wide += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));

  std::u16string html = wide;
  CvdFullText::HtmlToText(html);
  // The conversion works in place and may only shorten the text, counted in UTF-16 units.
  if (html.size() > wide.size()) std::abort();

  TFullTextScanner scanner;
  scanner.Options =
      options & (TFullTextScanner::kOptionHtml | TFullTextScanner::kOptionKnownKeywordsOnly);
  scanner.SetMaxFrequency(options >> 4);
  scanner.StopWords.Add("und");
  TFullTextWordTree tree;
  // substr throws when its start lies beyond the end, so the cut is limited to the length: a cut
  // of 500 in 20 bytes gives 20 and an empty second piece.
  const size_t at = std::min<size_t>(cut, narrow.size());
  scanner.ScanTextA(tree, std::string_view(narrow).substr(0, at), false, 1, 1);
  scanner.ScanTextA(tree, std::string_view(narrow).substr(at), true, 1, 1);
  // The cut counts units here, not bytes: with 10 bytes and a cut of 8, the narrow text splits at
  // 8 and the wide one at 5.
  const size_t wideAt = std::min<size_t>(cut, wide.size());
  scanner.ScanText(tree, std::u16string_view(wide).substr(0, wideAt), (options & 1) != 0, 2, 2);
  scanner.ScanText(tree, std::u16string_view(wide).substr(wideAt), true, 2, 2);
  // All four scans fill the same tree, so this covers narrow and wide words mixed.
  if (!tree.IsConsistent()) std::abort();
  for (const TFullTextWordNode* node : tree.InOrder())
    if (node->Word.empty() || node->Word.size() > 255) std::abort();

  test::TMemoryFileSystem files;
  files.CloseFile(files.CreateFile("words.txt"));
  // The file is created empty and its contents replaced directly, so empty input still leaves a
  // file to load.
  files.Contents("words.txt") = bytes;
  TCvdWordList list = CvdFullText::LoadWordList(files, "words.txt");
  for (size_t i = 0; i < list.Count(); ++i)
    if (list[i].empty() || list[i].size() > 255) std::abort();
  return 0;
}
