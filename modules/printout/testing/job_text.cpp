// The test-side job text reader and its run.
#include "modules/printout/testing/job_text.h"

#include "modules/printout/print_line.h"
#include "modules/printout/print_statement.h"

namespace cvd::printout::testing {

namespace {

// Reads a job text into lines per section and runs it on a print output. ReadJobText sorts the
// lines and compiles print lines into item bytes by way of CompileColumn; dot lines and font lines
// are stored as text. RunJobValues hands the sections to TJobExecutor, which calls back for a
// section's code, and TRowEvaluator decodes the item bytes against the current row. The byte
// layout written by CompileColumn and the reads in TRowEvaluator must therefore change together.
std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  // Latin-1 capitals lie 32 below their small letters, so U+00C4 becomes U+00E4. The sharp s,
  // U+00DF, is just past the range and stays.
  for (char16_t& c : out)
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE)) c += 32;
  return out;
}

// Takes German and English keywords in either case. 0 means the word is no section, and the caller
// then tries it as another dot word.
int SectionOf(std::u16string_view word) {
  const std::u16string w = Lower(word);
  if (w == u"report") return kSectionStart;
  if (w == u"prolog") return kSectionProlog;
  if (w == u"kopf" || w == u"header") return kSectionHeader;
  if (w == u"fu\u00df" || w == u"fuss" || w == u"footer") return kSectionFooter;
  if (w == u"gruppe" || w == u"group" || w == u"groupheader") return kSectionGroupHeader;
  if (w == u"gruppenfu\u00df" || w == u"groupfooter") return kSectionGroupFooter;
  if (w == u"daten" || w == u"data") return kSectionData;
  if (w == u"epilog") return kSectionEpilog;
  return 0;
}

// Column references of the fixed table: "$1" to "$9" (or "1" to "9"
// inside "$(...)"), with an optional format ":width" or ":width:decimals".
int CompileColumn(std::u16string_view e, std::string& code) {
  // The markup's style and font switches.
  const char16_t style = e == u"bold(1)" ? kCodeBoldOn : e == u"bold(0)" ? kCodeBoldOff
                         : e == u"italic(1)" ? kCodeItalicOn : e == u"italic(0)" ? kCodeItalicOff : 0;
  if (style != 0) {
    AppendLiteralItem(code, std::u16string(1, style));
    return 0;
  }
  // A name of at most 40 characters after the "@" is stored as "H", a length byte and one byte per
  // character: "@ab" gives H, 2, a, b. Characters from 256 up become "?".
  if (!e.empty() && e[0] == u'@' && e.size() <= 41) {
    code = "H";
    code += static_cast<char>(e.size() - 1);
    for (const char16_t c : e.substr(1)) code += static_cast<char>(c < 256 ? c : '?');
    return 0;
  }
  if (!e.empty() && e[0] == u'$') e.remove_prefix(1);
  if (e.empty() || e[0] < u'1' || e[0] > u'9') return kErrBadTableName;
  // Built from single characters because the item ends in a zero byte, which a C string would
  // lose. "$3" gives kItemColumn, 1, 3, 0.
  code = std::string(1, static_cast<char>(kItemColumn)) + '\1' + static_cast<char>(e[0] - u'0') + '\0';
  size_t i = 1;
  int numbers = 0;
  // Each number becomes ":", "D" and a value byte, the second with one more ":" in front. "$1:8:2"
  // thus appends : D 8 : : D 2. A third number is left unread and fails the end check below.
  while (i < e.size() && e[i] == u':' && numbers < 2) {
    ++i;
    int n = 0;
    const size_t start = i;
    while (i < e.size() && e[i] >= u'0' && e[i] <= u'9' && n < 200) n = n * 10 + (e[i++] - u'0');
    if (i == start) return kErrBadTableName;
    code += ':';
    if (numbers == 1) code += ':';  // the second number is an optional one
    code += 'D';
    code += static_cast<char>(n);
    ++numbers;
  }
  return i == e.size() ? 0 : kErrBadTableName;
}

}  // namespace

// Section 0 means that no section keyword has come yet; such lines gather in slot 1 and are moved
// at the end. The first error ends the reading, and the lines read before it stay in the result.
TJobText ReadJobText(std::u16string_view text) {
  TJobText job;
  int section = 0;
  bool markup = false;
  size_t lineNo = 0;
  bool first = true;
  bool usesTable = false;
  auto fail = [&](int code, size_t column) {
    job.Error = code;
    job.ErrorLine = lineNo;
    job.ErrorColumn = column;
  };
  while (!text.empty() && job.Error == 0) {
    ++lineNo;
    const size_t nl = text.find(u'\n');
    std::u16string_view line = text.substr(0, nl);
    text = nl == std::u16string_view::npos ? std::u16string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    // Cleared before comments are skipped, so a comment on the first line already rules out a
    // later "report" or "letter" keyword.
    const bool wasFirst = first;
    first = false;
    if (!line.empty() && line[0] == u'!') continue;
    if (!line.empty() && line[0] == u'.') {
      if (line.size() >= 2 && line[1] == u'.') continue;  // a comment
      // The word ends at a space or comma, and one separator is dropped: ".font 1,Arial" gives
      // "font" and "1,Arial".
      size_t end = 1;
      while (end < line.size() && line[end] != u' ' && line[end] != u',') ++end;
      const std::u16string_view word = line.substr(1, end - 1);
      std::u16string_view arg = end < line.size() ? line.substr(end + 1) : std::u16string_view();
      const std::u16string lower = Lower(word);
      if (const int s = SectionOf(word)) {
        if (s == kSectionStart) {
          if (!wasFirst) return fail(kErrReportSections, 1), job;
          job.JobKind = 1;
          // Section numbers may only rise from here on, so a repeated or earlier section is an
          // error, while leaving sections out is allowed.
          section = 1;
        } else if (s <= section) {
          return fail(kErrReportSections, 1), job;
        } else {
          section = s;
        }
        continue;
      }
      if (lower == u"letter" || lower == u"serienbrief") {
        if (!wasFirst) return fail(kErrReportSections, 1), job;
        continue;
      }
      if (lower == u"font") {
        job.Sections[section < 1 ? 1 : section].push_back({TJobTextLine::kFont, {}, std::u16string(arg)});
        continue;
      }
      if (lower == u"setfont") {
        job.Sections[section < 1 ? 1 : section].push_back({TJobTextLine::kSetFont, {}, std::u16string(arg)});
        continue;
      }
      // Parsed here only to refuse unknown commands and to follow the markup switch, index 31, for
      // the print lines below. The line itself is stored as text and applied when the job runs.
      for (const TDotCommand& d : ParseDotLine(line)) {
        if (d.Index == kNoDotCommand) return fail(kErrCommandNotAllowed, d.Column + 1), job;
        if (d.Index == 31) markup = d.Number != 0;
      }
      job.Sections[section < 1 ? 1 : section].push_back({TJobTextLine::kDot, {}, std::u16string(line)});
      continue;
    }
    const std::u16string translated = markup ? TranslateMarkup(line, u"") : std::u16string(line);
    std::string items;
    size_t column = 0;
    auto compile = [&](std::u16string_view e, std::string& code) {
      const int rc = CompileColumn(e, code);
      // Only a column item counts as use of the table, which later picks the section of a job
      // without keywords.
      if (rc == 0 && !code.empty() && static_cast<uint8_t>(code[0]) == kItemColumn) usesTable = true;
      return rc;
    };
    if (const int rc = CutPrintLine(translated, compile, items, column); rc != 0)
      return fail(rc, column + 1), job;
    const int s = section < 1 ? 1 : section;
    job.Sections[s].push_back({TJobTextLine::kPrint, items, {}});
    if (s == kSectionFooter) ++job.FooterLines;
  }
  if (job.Error == 0 && section == 0) {
    // No section keyword: the whole job is the data section when it prints
    // the table's columns, else its prolog.
    std::swap(job.Sections[usesTable ? kSectionData : kSectionProlog], job.Sections[kSectionStart]);
  }
  return job;
}

namespace {

// Decodes item bytes for PrintStatement. On entry pos is one past the tag byte already read, hence
// the tests of code[pos - 1]; on success the methods that take pos leave it one past the byte that
// follows the value.
class TRowEvaluator : public TPrintEvaluator {
 public:
  // Borrowed, and null until the first row is reached; reading a column before that gives
  // kErrBadTableName.
  const std::vector<TPrintValue>* Row = nullptr;
  int Evaluate(std::string_view code, size_t& pos, TPrintValue& v) override {
    if (pos + 2 > code.size() || code[pos - 1] != 'A') return kErrOutputFormat;
    const size_t n = static_cast<uint8_t>(code[pos]) | (static_cast<uint8_t>(code[pos + 1]) << 8);
    if (pos + 2 + 2 * n > code.size()) return kErrOutputFormat;
    v = TPrintValue{};
    for (size_t i = 0; i < n; ++i)
      v.Text.push_back(static_cast<char16_t>(static_cast<uint8_t>(code[pos + 2 + 2 * i]) |
                                             (static_cast<uint8_t>(code[pos + 3 + 2 * i]) << 8)));
    // For "Hi" n is 2, so pos moves 7: two count bytes, four text bytes and the byte that follows.
    pos += 3 + 2 * n;
    return 0;
  }
  int ReadColumn(uint8_t, uint16_t column, TPrintValue& v) override {
    if (!Row || column < 1 || column > Row->size()) return kErrBadTableName;
    v = (*Row)[column - 1];
    v.FromColumn = true;
    return 0;
  }
  int ReadLinkedColumn(std::string_view, TPrintValue&) override { return kErrIncompleteExpression; }
  int ReadIntArgument(std::string_view code, size_t& pos, int32_t& value) override {
    if (pos + 1 > code.size() || code[pos - 1] != 'D') return kErrOutputFormat;
    value = static_cast<uint8_t>(code[pos]);
    pos += 2;
    return 0;
  }
  int32_t ReadOptionalNumber(std::string_view code, size_t& pos) override {
    // A missing number answers -1 and leaves pos alone, so the caller can read the same bytes as
    // something else.
    if (pos + 2 > code.size() || code[pos - 1] != ':' || code[pos] != 'D') return -1;
    const int32_t n = static_cast<uint8_t>(code[pos + 1]);
    pos += 3;
    return n;
  }
};

}  // namespace

int RunJobText(TCvdPrintOut& out, const TJobText& job, const std::vector<std::vector<std::u16string>>& rows,
               int maxPages) {
  std::vector<std::vector<TPrintValue>> values;
  values.reserve(rows.size());
  for (const auto& r : rows) {
    std::vector<TPrintValue>& row = values.emplace_back();
    for (const std::u16string& text : r) row.emplace_back().Text = text;
  }
  return RunJobValues(out, job, values, maxPages);
}

int RunJobValues(TCvdPrintOut& out, const TJobText& job, const std::vector<std::vector<TPrintValue>>& rows,
                 int maxPages) {
  TJobExecutor exec(out);
  TRowEvaluator ev;
  // The reset comes before the job's own flags are set, or it would undo them.
  out.ResetJobFlags();
  out.JobFlags().JobKind = job.JobKind;
  out.DefineDefaultFonts();
  out.JobFlags().FooterHeight = job.FooterLines * out.FooterLineHeight();
  for (int s = 1; s <= 8; ++s) exec.HasSection[s] = !job.Sections[s].empty();
  if (!exec.HasSection[kSectionData]) {
    // A job without a data section runs once, as its prolog.
  }
  exec.RunSectionCode = [&](int section) {
    for (const TJobTextLine& l : job.Sections[section]) {
      // Tested before each line, so the run stops at the first line after the limit is passed.
      // Reaching the limit answers 0 and is no error.
      if (exec.Pages() > maxPages) {
        exec.Stop();
        return 0;
      }
      switch (l.Kind) {
        case TJobTextLine::kPrint:
          exec.BeforePrintLine();
          if (const int rc = PrintStatement(out, ev, l.Code); rc != 0) return rc;
          exec.EndPrintLine();
          break;
        case TJobTextLine::kDot: {
          size_t column = 0;
          if (const int rc = exec.ApplyDotCommands(l.Text, column); rc != 0) return rc;
          break;
        }
        // The result is dropped, so a font statement that fails does not stop the job.
        case TJobTextLine::kFont: (void)out.DefineFont(l.Text); break;
        case TJobTextLine::kSetFont: out.SetFont(l.Text, true); break;
      }
    }
    return 0;
  };
  return exec.Run([&](const std::function<bool()>& each) {
    for (const auto& r : rows) {
      // Set before each(), because the section code run for this row reads its columns through ev.
      ev.Row = &r;
      if (!each()) break;
    }
    return 0;
  });
}

}  // namespace cvd::printout::testing
