// TCvdPrintOut: the output device of jobs. It keeps the page model (device
// and user units, the twelve geometry values, the settings the dot
// commands store), fonts and text styles, ruled lines, the twenty column
// buffers of side-by-side text blocks, and writes either through its copy
// of the print routines (print_hooks.h) or into a plain text or HTML file.
// The print statement that fills it is print_statement.cpp's; the job
// executor that starts pages and runs sections talks to it through
// TPrintOutSite.
//
// Map of the files:
//   print_out.cpp        units, geometry, output opening and the two file
//                        writers, text runs, fonts and styles, dot commands
//   ruled_lines.cpp      anchors, horizontal and vertical lines
//   print_statement.cpp  the print statement and its field output
//
// States: closed (no output) -> open (OpenOutput) -> geometry initialised
// (InitPage, HasPageWidth) -> closed (CloseOutput). Settings may be stored
// in every state; device geometry changes only once initialised.
//
// Invariants:
//  1. At most kMaxAnchors anchors and kMaxFonts fonts.
//  2. Scale denominators are never 0.
//  3. The output file is open exactly while ToFile() and the output is open.
//
// Not thread-safe: the thread of the session that runs the job.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "modules/printout/print_hooks.h"
#include "modules/printout/rtf_formatter.h"

namespace cvd::printout {

inline constexpr int kMaxAnchors = 100;
inline constexpr int kMaxFonts = 50;
inline constexpr int kColumnBuffers = 20;
inline constexpr int kFileFormatHtml = 4;
inline constexpr int kNoDotCommand = 34;

// Style codes inside print text.
inline constexpr char16_t kCodeBoldOn = 6;
inline constexpr char16_t kCodeBoldOff = 7;
inline constexpr char16_t kCodeItalicOn = 11;
inline constexpr char16_t kCodeItalicOff = 12;
inline constexpr char16_t kCodeFont = 26;  // then a length character and the name

// Print errors are engine error numbers (engine_error_codes.h): a bad item
// kErrOutputFormat, no such table kErrIncompleteExpression, no such column
// kErrBadTableName, kErrPageTooSmall, an unknown dot command
// kErrCommandNotAllowed, a file that cannot be made kErrWriteFailed.

// Values of columns and expressions written into HTML carry their "<",
// ">", "&" and '"' as these private marks, so that the writer turns them
// into entities while the job's own text and the writer's tags stay as
// they are; every other output shows the character itself.
inline constexpr char16_t kHtmlMarkFirst = 0xE000;
inline constexpr char16_t kHtmlMarkLast = 0xE003;
constexpr char16_t HtmlMarkedChar(char16_t mark) noexcept {
  constexpr char16_t kChars[] = {u'<', u'>', u'&', u'"'};
  return kChars[mark - kHtmlMarkFirst];
}
// Text with the four characters replaced by their marks.
std::u16string MarkForHtml(std::u16string_view text);

// What the print output needs from the job executor above it.
class TPrintOutSite {
 public:
  virtual ~TPrintOutSite() = default;
  // A print line does not fit: footer, page end, page start, header.
  virtual void NewPage() = 0;
  // The language's system variables (4 line number, 5 page number).
  virtual void SetSystemVariable(int /*index*/, int64_t /*value*/) {}
  // A session error with its text (the output file that cannot be made).
  virtual void SetError(int /*code*/, std::u16string_view /*text*/) {}
  // The job was stopped (break key, ST, a failing page end).
  virtual bool Stopped() { return false; }
};

struct TFontDef {
  std::u16string Name;  // up to 40 characters
  std::u16string Face;  // up to 40 characters
  int Size = 12;
  bool Bold = false, Italic = false, Underline = false;
};

// User-unit settings the dot commands store; saved with the layout.
struct TPrintSettings {
  int32_t PageLength = 0, PageWidth = 0;  // device units once read from the page size
  int16_t LeftMargin = 0, TopMargin = 0, RightMargin = 0, BottomMargin = 0;
  int16_t StepY = 0, StepX = 0;
  bool FormFeed = false, DE = false;
};

// Flags the dot commands set and the job executor reads; cleared before
// each compilation and each run.
struct TJobFlags {
  int16_t Columns = 0;  // RW
  bool HE = false, HF = true, GP = false, GC = true, NL = true, PS = false, FL = true;
  bool PageStarted = false, DocumentStarted = false;
  int16_t ColumnCounter = 0;
  int32_t FooterHeight = 0;
  uint16_t GroupVariable = 0;
  uint8_t JobKind = 0;  // 0 form letter, 1 report
};

struct TGeometry {
  int32_t PageWidth = 0, PageLength = 0, X = 0, Y = 0;
  int32_t TopMargin = 0, LeftMargin = 0, BottomMargin = 0, RightMargin = 0;
  int32_t FooterHeight = 0, ColumnOffset = 0, StepX = 0, TolY = 0;
};

struct TAnchor {
  int32_t X = 0, Y = 0;
};

// One column buffer: the rest of a side-by-side block waiting for the next
// page, with the styles and font it stopped in.
struct TColumnBuffer {
  bool InUse = false;
  std::u16string Text;
  bool Bold = false, Italic = false, Underline = false;
  std::u16string Font;
};

// The dot-command number of Name (its first two letters upper-cased, a
// one-letter name padded with a blank): 0 (PA) to 33 (SV), kNoDotCommand
// when not in the table.
int FindDotCommand(std::u16string_view name);

// One command of a dot line as the line reader cuts it.
struct TDotCommand {
  int Index = kNoDotCommand;
  int32_t Number = 0;
  size_t Column = 0;  // 0-based position of its word in the line
};
// Cuts a dot line ("." then commands separated by ","): the number is
// 0 when missing and stops growing once it reached 6500; anything but a
// comma after a command ends the line, a last single character is
// ignored. An unknown word is the last command returned (Index 34).
std::vector<TDotCommand> ParseDotLine(std::u16string_view line);

class TCvdPrintOut {
 public:
  TCvdPrintOut();
  ~TCvdPrintOut();
  TCvdPrintOut(const TCvdPrintOut&) = delete;
  TCvdPrintOut& operator=(const TCvdPrintOut&) = delete;

  // ---- routines and site ----
  // Copies Hooks, completed with defaults; the job executor calls it when
  // a job starts.
  void SetHooks(TPrintHooks hooks);
  const TPrintHooks& Hooks() const noexcept { return hooks_; }
  void SetSite(TPrintOutSite* site) noexcept { site_ = site; }
  TPrintOutSite* Site() const noexcept { return site_; }

  // ---- output ----
  // 0; the negative answer of BeginDoc; -3 when the file cannot be made
  // (session error 3 with the file name).
  int OpenOutput(int fileFormat, const std::string& fileName);
  void CloseOutput();
  bool ToFile() const noexcept { return toFile_; }
  bool IsHtml() const noexcept { return toFile_ && format_ == kFileFormatHtml; }
  int16_t OutputDepth = 0;
  // Writes raw bytes of the writer's own (tags, form feed) to the file.
  void WriteRaw(std::string_view bytes);
  // Writes text characters (codes >= 32, Latin-1; HTML marks escaped).
  void WriteText(std::u16string_view text);

  // ---- units and geometry ----
  void InitPage(int32_t footerHeight);
  void UpdateScale();
  int32_t ToDeviceX(int64_t v) const noexcept;
  int32_t ToDeviceY(int64_t v) const noexcept;
  int32_t FromDeviceX(int64_t v) const noexcept;
  int32_t FromDeviceY(int64_t v) const noexcept;
  bool HasPageWidth() const noexcept { return geo_.PageWidth > 0; }
  void GotoLine(int32_t line);
  void FirstColumn() noexcept { geo_.ColumnOffset = 0; }
  void NextColumn(int columns);
  void NewLine();
  bool IsPageFull(int lines) const noexcept;
  void SetFooterPosition();
  void ClearFooterMode() noexcept { footerMode_ = false; }
  bool FooterMode() const noexcept { return footerMode_; }
  void StartLine();
  int16_t LineHeight() const noexcept { return cellH_; }
  int16_t CharWidth() const noexcept { return cellW_; }
  // GotoXY, WhereX and WhereY of the language, in user units.
  void GotoXY(int64_t x, int64_t y);
  int32_t WhereX() const noexcept;
  int32_t WhereY() const noexcept;

  TGeometry& Geometry() noexcept { return geo_; }
  const TGeometry& Geometry() const noexcept { return geo_; }
  TPrintSettings& Settings() noexcept { return settings_; }
  TJobFlags& JobFlags() noexcept { return jobFlags_; }
  void ResetJobFlags();
  int32_t LineCounter = 0;
  int32_t PageNumber = 1;

  // ---- settings (SettingsOnly: the compile pass, or no geometry yet) ----
  void SetTopMargin(int32_t v, bool settingsOnly);
  void SetLeftMargin(int32_t v, bool settingsOnly);
  void SetPageLength(int32_t v, bool settingsOnly);
  void SetPageWidth(int32_t v, bool settingsOnly);
  void SetRightMargin(int32_t v, bool settingsOnly);
  void SetBottomMargin(int32_t v, bool settingsOnly);
  void SetMeasure(int32_t v);
  int16_t Measure() const noexcept { return mm_; }
  void SetStepX(int32_t v);
  void SetStepY(int32_t v);

  // ---- text ----
  void PrintText(std::u16string_view text);
  void PrintRun(std::u16string_view run);
  // Width of Text (or its first Count characters).
  int32_t TextWidth(std::u16string_view text, int count = -1) const;
  // The longest prefix (at least one character) no wider than Width.
  std::u16string FitText(std::u16string_view text, int32_t width) const;
  // The width of the text without its characters up to code 20.
  int32_t MeasureVisible(std::u16string_view text) const;
  // Characters of Text (leading ones) that fit into Width, measured
  // visibly; 0 when not even the first does.
  size_t FitCount(std::u16string_view text, int32_t width) const;

  // ---- fonts and styles ----
  // 0 done; 1 the table is full; 2 no "=".
  int DefineFont(std::u16string_view text);
  void DefineDefaultFonts();
  void ClearFonts() noexcept { fonts_.clear(); }
  // 1-based index of the font of that name (any case), 0 for none.
  int FindFont(std::u16string_view name) const noexcept;
  const std::vector<TFontDef>& Fonts() const noexcept { return fonts_; }
  void SetFont(std::u16string_view name, bool apply);
  const std::u16string& CurrentFont() const noexcept { return currentFont_; }
  void SetCurrentFontName(std::u16string name) { currentFont_ = std::move(name); }
  int16_t FooterLineHeight() const noexcept { return footerLineHeight_; }
  void BoldOn();
  void BoldOff();
  void ItalicOn();
  void ItalicOff();
  void SuspendStyles(bool& italic, bool& bold, bool& underline);
  void RestoreStyles(bool italic, bool bold, bool underline);
  bool Bold() const noexcept { return bold_; }
  bool Italic() const noexcept { return italic_; }
  bool Underline() const noexcept { return underline_; }

  // ---- ruled lines (ruled_lines.cpp) ----
  void AddAnchor();
  void DrawAnchorLines(int32_t toY);
  void EndLines();
  void HorizontalLine(int32_t length);
  void VerticalLineAt(int32_t distance);
  void ClearAnchors();
  void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  const std::vector<TAnchor>& Anchors() const noexcept { return anchors_; }

  // ---- saving around nested jobs and page breaks ----
  void SaveLayout();
  void RestoreLayout();
  void SaveColumns();
  void RestoreColumns();
  void SaveAnchors();
  void RestoreAnchors(bool restore);
  void FreeColumns();
  bool AnyColumn() const noexcept;
  std::array<TColumnBuffer, kColumnBuffers>& Columns() noexcept { return columns_; }

  // ---- dot commands: the print output's part of them ----
  // Applies command Index with Number in the compile pass or the run pass;
  // the executor's own commands (PA, EC, CP, ST, AK, NB, AB, HT, SV) are
  // not handled here.
  void ApplyDotCommand(int index, int32_t number, bool compilePass);
  // The value a program reads for ".XX".
  int32_t DotCommandValue(int index) const;

  // ---- print statement state (print_statement.cpp) ----
  std::u16string Pending;
  bool FirstLine = false;
  int16_t ErrorCode = 0;
  char16_t Thousands = 0;
  std::u16string LastLine;
  std::optional<std::string> ContinuationHeader;
  int32_t ContinuationMargin = 0;
  // Lines of a sorted or comma sub-list being collected (nullptr: none).
  std::vector<std::u16string>* Collector = nullptr;
  bool MoreRecords = false;
  ThvRTFFormatter& Rtf() noexcept { return rtf_; }

  bool IsConsistent() const;

 private:
  struct TLayout {
    int32_t Scale[4];
    TGeometry Geo;
    std::vector<TFontDef> Fonts;
    TPrintSettings Settings;
    TJobFlags Flags;
  };

  TPrintHooks hooks_;
  TPrintOutSite* site_ = nullptr;
  ThvRTFFormatter rtf_;

  // output
  bool open_ = false;
  bool toFile_ = false;
  int format_ = 0;
  std::ofstream file_;
  std::string fileName_;
  // HTML tags the writer has open, innermost last ("font", "b", "i") with
  // the text that opened each: a tag closed under others closes and opens
  // them again, and all are closed before the tail, so the document stays
  // well-formed.
  std::vector<std::pair<std::string, std::string>> htmlOpen_;
  void HtmlOpen(const std::string& name, const std::string& text);
  void HtmlClose(const std::string& name);

  // units
  int16_t cellW_ = 0, cellH_ = 0;
  int16_t mm_ = 0;
  int32_t xNum_ = 1, xDen_ = 1, yNum_ = 1, yDen_ = 1;

  TGeometry geo_;
  TPrintSettings settings_;
  TJobFlags jobFlags_;
  bool footerMode_ = false;

  // ruled lines
  std::vector<TAnchor> anchors_;
  int32_t blockStartY_ = 0, lastHLineY_ = 0, lastVLineX_ = 0;

  // fonts and styles
  std::vector<TFontDef> fonts_;
  std::u16string currentFont_;
  int16_t footerLineHeight_ = 100;
  bool bold_ = false, italic_ = false, underline_ = false;

  std::array<TColumnBuffer, kColumnBuffers> columns_;

  std::vector<TLayout> layouts_;
  std::vector<std::array<TColumnBuffer, kColumnBuffers>> savedColumns_;
  struct TSavedAnchors {
    std::vector<TAnchor> Anchors;
  };
  std::vector<TSavedAnchors> savedAnchors_;
};

}  // namespace cvd::printout
