/*
 * Turns RTF bytes into paragraphs of formatted runs and back. The reader makes one pass: braces
 * push and pop a formatting state, control words change the top state, and characters join the
 * current paragraph with the format that state gives. Fonts and colours are looked up as each
 * character arrives, so their tables must come before the text that uses them. The writer first
 * collects the fonts and colours in use, then writes the tables and the paragraphs, in forms the
 * reader understands.
 */
#include "platform/ui/widgets/rtf_text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "platform/os/text_codec.h"

namespace cvd::ui {

std::u16string TRtfParagraph::Text() const {
  std::u16string text;
  for (const TRtfRun& run : Runs) text += run.Text;
  return text;
}

bool LooksLikeRtf(std::string_view bytes) noexcept {
  size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
  // For blank or empty input i equals the size; substr then gives an empty view and the answer is
  // false.
  return bytes.substr(i, 5) == "{\\rtf";
}

namespace {

// Where plain characters go: into the paragraph, into the font name being gathered, or nowhere
// (the colour table takes only control words and semicolons).
enum class TDestination : uint8_t { Text, FontTable, ColorTable };

// What a group carries into its subgroups and gets back when it closes.
struct TGroupState {
  TDestination Destination = TDestination::Text;
  int Font = -1;  // font table number; -1 = none
  int HalfPoints = 24;
  bool Bold = false, Italic = false, Underline = false;
  int Color = 0;  // colour table index; 0 = automatic
  int LeftIndent = 0, FirstIndent = 0;
  bool Bullet = false;
  int UnicodeSkip = 1;  // \uc
};

// Destinations that hold no body text although word processors write them
// without the \* mark.
constexpr std::string_view kSkippedDestinations[] = {
    "author", "buptim", "comment", "creatim", "datastore", "doccomm", "falt", "filetbl",
    "footer", "footerf", "footerl", "footerr", "footnote", "header", "headerf", "headerl",
    "headerr", "info", "keywords", "latentstyles", "listoverridetable", "listtable",
    "object", "operator", "panose", "pict", "printim", "revtbl", "revtim", "rsidtbl",
    "stylesheet", "subject", "template", "themedata", "title", "xmlnstbl", "colorschememapping",
    "fldinst", "nonshppict", "pn", "pntxta", "pntxtb"};

bool IsSkippedDestination(std::string_view word) {
  return std::find(std::begin(kSkippedDestinations), std::end(kSkippedDestinations), word) !=
         std::end(kSkippedDestinations);
}

// Serves for a single Read, which moves the document out. It keeps only a view of the bytes, so
// they must outlive it.
class TReader {
 public:
  explicit TReader(std::string_view bytes) : in_(bytes) {}

  TRtfDocument Read() {
    // The base state lies below all groups, so State() is valid even for text before the first
    // brace.
    states_.emplace_back();
    while (pos_ < in_.size() && !finished_) Step();
    // Keeps a last paragraph that has no \par, without adding an empty one when the text ended
    // with \par.
    EndParagraph(/*always=*/false);
    return std::move(document_);
  }

 private:
  TGroupState& State() { return states_.back(); }
  bool Skipping() const { return skip_depth_ > 0; }

  void Step() {
    const char c = in_[pos_];
    if (c == '{') {
      ++pos_;
      OpenGroup();
    } else if (c == '}') {
      ++pos_;
      CloseGroup();
    } else if (c == '\\') {
      ++pos_;
      ReadControl();
    } else if (c == '\r' || c == '\n') {
      // Bare line ends only wrap the RTF source; they are neither text nor counted as fallback
      // characters.
      ++pos_;
    } else {
      ++pos_;
      // In the tables a semicolon ends an entry; in body text it is an ordinary character.
      if (c == ';' && !Skipping() && State().Destination != TDestination::Text) {
        TableEntryEnd();
        return;
      }
      PutChar(os::AnsiCharToWide(static_cast<unsigned char>(c)), /*counts_for_skip=*/true);
    }
  }

  void OpenGroup() {
    // depth_ counts every group, while states_ stops growing at the limit. CloseGroup makes the
    // same test on the same depth value before it counts down, so pushes and pops stay paired.
    ++depth_;
    // Beyond the kept depth a group shares its parent's state.
    if (depth_ < kMaxStateDepth) states_.push_back(states_.back());
    pending_unicode_skip_ = 0;
  }

  void CloseGroup() {
    if (depth_ == 0) return;  // a stray brace before the document's own
    if (skip_depth_ == depth_) skip_depth_ = 0;
    // Taken before the pop, to notice when the font table itself closes. The close of one entry
    // inside it, as in {\f0 Arial;}, returns to a state that is still FontTable and flushes
    // nothing.
    const TDestination closing = State().Destination;
    if (depth_ < kMaxStateDepth) states_.pop_back();
    --depth_;
    if (closing == TDestination::FontTable && State().Destination != TDestination::FontTable) {
      FlushFontName();
    }
    pending_unicode_skip_ = 0;
    if (depth_ == 0) finished_ = true;  // the document's group closed
  }

  // Passes over the rest of the current group.
  void SkipGroup() {
    // The outermost skipped group wins. If a \* in a nested group moved the mark inward, skipping
    // would end at the inner brace and the rest would come out as text.
    if (!Skipping()) skip_depth_ = depth_;
  }

  void ReadControl() {
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) {
      ++pos_;
      ControlSymbol(c);
      return;
    }
    const size_t start = pos_;
    while (pos_ < in_.size() && pos_ - start < 32 &&
           ((in_[pos_] >= 'a' && in_[pos_] <= 'z') || (in_[pos_] >= 'A' && in_[pos_] <= 'Z')))
      ++pos_;
    const std::string_view word = in_.substr(start, pos_ - start);
    // Kept apart from 0 because a missing parameter means 1: \b turns bold on, \b0 turns it off.
    std::optional<long> param;
    bool negative = false;
    if (pos_ < in_.size() && in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    // Growth stops once the value reaches 100000000, so it is at most 999999999, which fits an int
    // and a 32-bit long.
    long value = 0;
    size_t digits = 0;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
      // Saturate: a parameter of any length stays a bounded number.
      if (value < 100000000L) value = value * 10 + (in_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    if (digits > 0) param = negative ? -value : value;
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word
    ControlWord(word, param);
  }

  void ControlSymbol(char c) {
    switch (c) {
      case '\\': case '{': case '}':
        PutChar(static_cast<char16_t>(c), true);
        return;
      // Up to two hex digits give one code page byte: \'e9 is 14 * 16 + 9 = 233. Without a digit
      // nothing is put out, and the next character is read normally.
      case '\'': {
        int value = 0;
        int got = 0;
        while (got < 2 && pos_ < in_.size()) {
          const char h = in_[pos_];
          const int digit = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
          if (digit < 0) break;
          value = value * 16 + digit;
          ++pos_;
          ++got;
        }
        if (got > 0) PutChar(os::AnsiCharToWide(static_cast<unsigned char>(value)), true);
        return;
      }
      // Every group marked \* is passed over, whatever word follows, including the \*\pn group
      // WriteRtf puts out.
      case '*':
        SkipGroup();
        return;
      case '~':
        PutChar(u'\u00A0', true);
        return;
      case '_':
        PutChar(u'\u2011', true);
        return;
      case '\r': case '\n':  // "\" before a line end is a paragraph mark
        if (!Skipping() && State().Destination == TDestination::Text) EndParagraph(true);
        return;
      default:
        CountSkippedControl();
        return;  // \- and unknown symbols: nothing to show
    }
  }

  void ControlWord(std::string_view word, std::optional<long> param) {
    if (Skipping()) return;
    TGroupState& s = State();
    const long p = param.value_or(1);
    // The components only gather in color_; the semicolon turns them into an entry. Other words
    // are ignored here.
    if (s.Destination == TDestination::ColorTable) {
      if (word == "red") color_.r = static_cast<int>(std::clamp(p, 0L, 255L)), color_.any = true;
      else if (word == "green") color_.g = static_cast<int>(std::clamp(p, 0L, 255L)), color_.any = true;
      else if (word == "blue") color_.b = static_cast<int>(std::clamp(p, 0L, 255L)), color_.any = true;
      return;
    }
    // Words such as \fnil and \fcharset describe the font and are dropped here, so they cannot
    // change the formatting of the body.
    if (s.Destination == TDestination::FontTable) {
      if (word == "f") {
        // Stores the name gathered so far, in case the entry before had no semicolon.
        FlushFontName();
        font_number_ = static_cast<int>(p);
      } else if (IsSkippedDestination(word)) {
        SkipGroup();
      } else if (word == "u") {
        PutChar(static_cast<char16_t>(p < 0 ? p + 65536 : p), false);
        pending_unicode_skip_ = s.UnicodeSkip;
      }
      return;
    }
    if (pending_unicode_skip_ > 0) {
      --pending_unicode_skip_;
      // A fallback \'hh or symbol is consumed here; formatting words are not
      // fallback text and still apply.
      if (word != "u") {
        if (word == "tab" || word == "bullet" || word == "emdash" || word == "endash" ||
            word == "lquote" || word == "rquote" || word == "ldblquote" || word == "rdblquote")
          return;
      }
    }
    // The destination is set in the current group's state, so its closing brace brings back the
    // destination of the group around it.
    if (word == "fonttbl") { s.Destination = TDestination::FontTable; font_number_ = -1; font_name_.clear(); }
    else if (word == "colortbl") { s.Destination = TDestination::ColorTable; colors_.clear(); color_ = {}; }
    else if (word == "pntext" || word == "listtext") {
      // The bullet's own text: the paragraph is a list item.
      if (states_.size() >= 2 && depth_ < kMaxStateDepth) states_[states_.size() - 2].Bullet = true;
      // The enclosing group is marked as well, because the paragraph's text follows there and this
      // state is lost at the closing brace. The mark holds until \pard.
      s.Bullet = true;
      SkipGroup();
    }
    else if (IsSkippedDestination(word)) SkipGroup();
    else if (word == "deff") default_font_ = static_cast<int>(p);
    else if (word == "f") s.Font = static_cast<int>(p);
    else if (word == "fs") s.HalfPoints = static_cast<int>(std::clamp(p, long{kMinHalfPoints}, long{kMaxHalfPoints}));
    else if (word == "b") s.Bold = p != 0;
    else if (word == "i") s.Italic = p != 0;
    else if (word == "ul") s.Underline = p != 0;
    else if (word == "ulnone") s.Underline = false;
    else if (word == "uld" || word == "uldb" || word == "ulw" || word == "uldash") s.Underline = p != 0;
    else if (word == "cf") s.Color = static_cast<int>(std::max(0L, p));
    else if (word == "plain") {
      // Returns to the defaults of a new state (24 half points are 12 points), but with the \deff
      // font. Paragraph properties are left to \pard.
      s.Font = default_font_;
      s.HalfPoints = 24;
      s.Bold = s.Italic = s.Underline = false;
      s.Color = 0;
    }
    else if (word == "pard") {
      s.LeftIndent = s.FirstIndent = 0;
      s.Bullet = false;
    }
    else if (word == "li") s.LeftIndent = static_cast<int>(std::clamp(p, -long{kMaxIndentTwips}, long{kMaxIndentTwips}));
    else if (word == "fi") s.FirstIndent = static_cast<int>(std::clamp(p, -long{kMaxIndentTwips}, long{kMaxIndentTwips}));
    else if (word == "ls") s.Bullet = s.Bullet || p > 0;
    else if (word == "uc") s.UnicodeSkip = static_cast<int>(std::clamp(p, 0L, 8L));
    else if (word == "u") {
      PutChar(static_cast<char16_t>((p < 0 ? p + 65536 : p) & 0xFFFF), false);
      pending_unicode_skip_ = s.UnicodeSkip;
    }
    else if (word == "par" || word == "page" || word == "sect" || word == "row") EndParagraph(true);
    else if (word == "line") PutChar(u'\u2028', true);
    else if (word == "tab" || word == "cell") PutChar(u'\t', true);
    else if (word == "bullet") PutChar(u'\u2022', true);
    else if (word == "emdash") PutChar(u'\u2014', true);
    else if (word == "endash") PutChar(u'\u2013', true);
    else if (word == "lquote") PutChar(u'\u2018', true);
    else if (word == "rquote") PutChar(u'\u2019', true);
    else if (word == "ldblquote") PutChar(u'\u201C', true);
    else if (word == "rdblquote") PutChar(u'\u201D', true);
    else if (word == "emspace" || word == "enspace") PutChar(u' ', true);
  }

  // A symbol that shows nothing still uses up one fallback character.
  void CountSkippedControl() {
    if (pending_unicode_skip_ > 0) --pending_unicode_skip_;
  }

  // All text passes through here. The order matters: skipped groups leave the fallback count
  // alone, and fallback characters are dropped before they can reach a font name or the paragraph.
  void PutChar(char16_t ch, bool counts_for_skip) {
    if (Skipping()) return;
    if (counts_for_skip && pending_unicode_skip_ > 0) {
      --pending_unicode_skip_;
      return;
    }
    TGroupState& s = State();
    switch (s.Destination) {
      case TDestination::FontTable:
        font_name_ += ch;
        return;
      case TDestination::ColorTable:
        return;
      case TDestination::Text:
        break;
    }
    TRtfCharFormat format = CurrentFormat();
    std::vector<TRtfRun>& runs = paragraph_.Runs;
    // A run starts only when a character arrives in a new format, so format changes without text
    // between them leave no empty runs.
    if (runs.empty() || !(runs.back().Format == format)) runs.push_back({{}, std::move(format)});
    runs.back().Text += ch;
    // Paragraph properties are the ones in force when its text begins; a
    // paragraph mark may come after the closing of the text's group.
    paragraph_.LeftIndent = s.LeftIndent;
    // Written with every character, so the paragraph ends up with the state of its last one.
    paragraph_.FirstIndent = s.FirstIndent;
    paragraph_.Bullet = s.Bullet;
  }

  TRtfCharFormat CurrentFormat() const {
    const TGroupState& s = states_.back();
    TRtfCharFormat f;
    // A number that is not in the table leaves the name empty. WriteRtf relies on this for runs
    // without a font.
    if (auto it = fonts_.find(s.Font); it != fonts_.end()) f.FontName = it->second;
    f.HalfPoints = s.HalfPoints;
    f.Bold = s.Bold;
    f.Italic = s.Italic;
    f.Underline = s.Underline;
    // Index 0, an index past the table and an entry without components all mean no colour of its
    // own.
    if (s.Color > 0 && static_cast<size_t>(s.Color) < colors_.size() && colors_[s.Color]) {
      f.HasColor = true;
      f.Rgb = *colors_[s.Color];
    }
    return f;
  }

  // \par passes true, so a blank line becomes a paragraph without runs; the end of the input
  // passes false.
  void EndParagraph(bool always) {
    if (!always && paragraph_.Runs.empty()) return;
    // PutChar never ran for an empty paragraph, so its properties come from the state at the
    // paragraph mark.
    if (paragraph_.Runs.empty()) {
      const TGroupState& s = State();
      paragraph_.LeftIndent = s.LeftIndent;
      paragraph_.FirstIndent = s.FirstIndent;
      paragraph_.Bullet = s.Bullet;
    }
    document_.Paragraphs.push_back(std::move(paragraph_));
    // A moved-from paragraph has unspecified content, so it is reset before the next text.
    paragraph_ = {};
  }

  void TableEntryEnd() {
    if (State().Destination == TDestination::FontTable) {
      FlushFontName();
    } else if (colors_.size() < 4096) {
      // An empty entry is stored too, to keep later indexes in step with \cf. The components were
      // clamped to 0..255 and cannot overlap: 255, 128, 0 gives 0xFF8000.
      colors_.push_back(color_.any ? std::optional<uint32_t>(static_cast<uint32_t>(
                                         (color_.r << 16) | (color_.g << 8) | color_.b))
                                   : std::nullopt);
      color_ = {};
    }
  }

  // Stores the gathered name under its number, then forgets both, so a second call for the same
  // entry does nothing. The first name for a number wins; a name that is blank or has no number is
  // dropped.
  void FlushFontName() {
    if (font_number_ >= 0 && fonts_.size() < 4096) {
      std::u16string name = font_name_;
      while (!name.empty() && name.back() == u' ') name.pop_back();
      while (!name.empty() && name.front() == u' ') name.erase(name.begin());
      if (!name.empty() && !fonts_.count(font_number_)) fonts_[font_number_] = os::WideToUtf8(name);
    }
    font_number_ = -1;
    font_name_.clear();
  }

  std::string_view in_;
  size_t pos_ = 0;
  int depth_ = 0;
  int skip_depth_ = 0;  // depth of the group being passed over; 0 = none
  bool finished_ = false;
  // The last element is the current group's state, or that of the deepest kept group beyond the
  // limit.
  std::vector<TGroupState> states_;
  int pending_unicode_skip_ = 0;
  int default_font_ = -1;
  std::map<int, std::string> fonts_;
  int font_number_ = -1;
  std::u16string font_name_;
  struct {
    int r = 0, g = 0, b = 0;
    bool any = false;
  } color_;
  // Indexed by the \cf number; nullopt is an entry without a colour.
  std::vector<std::optional<uint32_t>> colors_;
  TRtfParagraph paragraph_;
  TRtfDocument document_;
};

// Adds no delimiter: what the caller appends next must not be a digit, and a space would be
// swallowed as part of the word.
void AppendNumber(std::string& out, std::string_view word, long value) {
  out += '\\';
  out += word;
  out += std::to_string(value);
}

void AppendText(std::string& out, std::u16string_view text) {
  for (char16_t ch : text) {
    if (ch == u'\\' || ch == u'{' || ch == u'}') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch == u'\t') {
      // The space ends the word and the reader consumes it, so it does not show up in the text.
      out += "\\tab ";
    } else if (ch == u'\u2028') {
      out += "\\line ";
    } else if (ch >= 0x20 && ch < 0x7F) {
      out += static_cast<char>(ch);
    } else {
      const unsigned char ansi = os::WideCharToAnsi(ch);
      if (ch >= 0x80 && os::AnsiCharToWide(ansi) == ch) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\'%02x", ansi);
        out += hex;
      } else {
        AppendNumber(out, "u", static_cast<int16_t>(ch));
        out += '?';
      }
    }
  }
}

// Font names end at ';' and know no symbol words: everything but plain
// ASCII goes as \u.
void AppendFontName(std::string& out, std::u16string_view name) {
  for (char16_t ch : name) {
    if (ch >= 0x20 && ch < 0x7F && ch != u'\\' && ch != u'{' && ch != u'}' && ch != u';') {
      out += static_cast<char>(ch);
    } else {
      AppendNumber(out, "u", static_cast<int16_t>(ch));
      out += '?';
    }
  }
}

}  // namespace

TRtfDocument ReadRtf(std::string_view bytes) { return TReader(bytes).Read(); }

std::string WriteRtf(const TRtfDocument& document) {
  // The position of a font or colour in these lists decides its number in the file, so both must
  // be complete before the tables are written.
  std::vector<std::string> fonts;
  std::vector<uint32_t> colors;
  for (const TRtfParagraph& paragraph : document.Paragraphs) {
    for (const TRtfRun& run : paragraph.Runs) {
      const TRtfCharFormat& f = run.Format;
      if (!f.FontName.empty() && std::find(fonts.begin(), fonts.end(), f.FontName) == fonts.end())
        fonts.push_back(f.FontName);
      if (f.HasColor && std::find(colors.begin(), colors.end(), f.Rgb) == colors.end())
        colors.push_back(f.Rgb);
    }
  }
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc1";
  out += "{\\fonttbl";
  for (size_t i = 0; i < fonts.size(); ++i) {
    out += "{";
    AppendNumber(out, "f", static_cast<long>(i));
    out += "\\fnil\\fcharset0 ";
    AppendFontName(out, os::Utf8ToWide(fonts[i]));
    out += ";}";
  }
  // The lone semicolon makes entry 0, the automatic colour. The colours in use therefore start at
  // 1, which is why \cf adds 1 to the position.
  out += "}\r\n{\\colortbl ;";
  for (uint32_t rgb : colors) {
    AppendNumber(out, "red", (rgb >> 16) & 0xFF);
    AppendNumber(out, "green", (rgb >> 8) & 0xFF);
    AppendNumber(out, "blue", rgb & 0xFF);
    out += ';';
  }
  out += "}\r\n";
  for (const TRtfParagraph& paragraph : document.Paragraphs) {
    // \pard clears the indents and the bullet of the paragraph before, so only values that differ
    // from zero need writing.
    out += "\\pard";
    if (paragraph.LeftIndent != 0) AppendNumber(out, "li", paragraph.LeftIndent);
    if (paragraph.FirstIndent != 0) AppendNumber(out, "fi", paragraph.FirstIndent);
    // The reader recognises the list item by \pntext; it passes over the \* group.
    if (paragraph.Bullet) out += "{\\pntext\\bullet\\tab}{\\*\\pn\\pnlvlblt\\pnindent0{\\pntxtb\\bullet}}";
    // Runs stay at the document's top level, where simple readers (the
    // print output's) take text, and each states every format in full,
    // so nothing carries over from the run before: a run without a font
    // names the number after the table, which no font has.
    for (const TRtfRun& run : paragraph.Runs) {
      const TRtfCharFormat& f = run.Format;
      AppendNumber(out, "f",
                   f.FontName.empty() ? static_cast<long>(fonts.size())
                                      : std::find(fonts.begin(), fonts.end(), f.FontName) - fonts.begin());
      AppendNumber(out, "fs", f.HalfPoints);
      out += f.Bold ? "\\b" : "\\b0";
      out += f.Italic ? "\\i" : "\\i0";
      out += f.Underline ? "\\ul" : "\\ul0";
      AppendNumber(out, "cf",
                   f.HasColor ? 1 + (std::find(colors.begin(), colors.end(), f.Rgb) - colors.begin()) : 0);
      // Ends the \cf number. The reader takes exactly one space, so a run's own leading space
      // survives.
      out += ' ';
      AppendText(out, run.Text);
    }
    // Each paragraph gets its mark, the last one too; the reader adds none at the end, so the
    // number of paragraphs is kept.
    out += "\\par";
  }
  out += "\r\n}";
  return out;
}

}  // namespace cvd::ui
