// Jobs: the line kinds of a job text, its sections, print and dot lines,
// fonts, the table statements, and the data loops (the data section and
// the sub-reports) with their opcode-8 operands.
//
// Code layout of a job (S: the start of a section, each ended by opcode 2):
//   S1: start code [2] S2: prolog [2] S3: header [2] ... S7: [8 operand]
//   body [2] S8: epilog [2]
// A sub-report inside a section: [8 operand] body [2], its end position
// after that opcode 2.
#include <algorithm>
#include <cctype>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/language/compiler/module_coder.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/session/core/link_model.h"
#include "engine/session/core/local_session.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "modules/compiler/keywords.h"
#include "modules/compiler/module_compiler.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// The numbers index job_.Sections and give the order of the sections in a job text: CompileSection
// accepts a section only when its number is higher than the current one.
enum : int {
  kSecStart = 1, kSecProlog = 2, kSecHeader = 3, kSecFooter = 4, kSecGroupHeader = 5,
  kSecGroupFooter = 6, kSecData = 7, kSecEpilog = 8,
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Bytes from 0xC0 up count as letters; the cast keeps isalnum defined for them.
bool IsWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || u >= 0xC0;
}

// Cuts at the right end only, so that columns counted from the start of the line stay true.
std::string_view TrimRightLine(std::string_view s) {
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// 0 stands for a keyword that opens no section; CompileSection refuses it, as 0 is never above
// jobSection_.
int SectionOf(uint8_t keyword) {
  switch (keyword) {
    case kKwProlog: return kSecProlog;
    case kKwHeader: return kSecHeader;
    case kKwFooter: return kSecFooter;
    case kKwGroup:
    case kKwGroupHeader: return kSecGroupHeader;
    case kKwGroupFooter: return kSecGroupFooter;
    case kKwData: return kSecData;
    case kKwEpilog: return kSecEpilog;
    default: return 0;
  }
}

// Writes the low byte first, over bytes that must already exist: the string is not made longer.
void PutU16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void PutU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads the byte order of PutU32; four bytes must be readable at p.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The one relation of Set: Primary when it is empty, 0 when it holds more.
uint16_t SingleRelationOf(const TCvdRelationSet& set, uint16_t primary) {
  int found = 0;
  for (int h = 1; h <= kMaxRelationHandle; ++h) {
    if (!HandleInSet(set, h)) continue;
    // A second handle settles it. The 0 then tells CompileEndSub that there is no single table for
    // key fields to refer to.
    if (found != 0) return 0;
    found = h;
  }
  return found == 0 ? primary : static_cast<uint16_t>(found);
}

}  // namespace

// The extension must be exactly three characters: in "a.job" the length is 5 and the dot at 1,
// which leaves 4. Case does not matter, so "A.TXT" is a job name too.
bool TCvdCompiler::IsJobFileName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot != 4) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "job" || ext == "txt";
}

// The counterpart of the end of CompileJob: it reads back the nine section positions from BlockB
// and the job kind, footer height and group variable from the report head. A change of either
// layout has to be made in both places. Returns false for a module that is no job and then leaves
// job untouched.
bool TCvdCompiler::ReadCompiledJob(const TCvdModuleRec& module, TCvdCompiledJob& job) {
  if (module.Kind != kModuleJob) return false;
  for (size_t s = 0; s < 9; ++s) job.Sections[s] = GetU32(module.BlockB.data() + 4 * s);
  const auto& head = module.Report.Head;
  job.JobKind = head[0];
  job.FooterHeight = static_cast<int32_t>(GetU32(head.data() + 1));
  job.GroupVariable = static_cast<uint16_t>(head[5] | head[6] << 8);
  return true;
}

// Compiles a job text into a module of its own and returns 0 or the error code. The module is
// closed and the session's relation set restored after a failure as well, so a failed compile
// leaves neither changed relations nor an open module behind.
int16_t TCvdCompiler::CompileJob(const TCvdTextChunkList& text, std::string_view name) {
  ClearError();
  firstError_ = TCvdFirstError{};
  int16_t error = 0;
  const uint16_t module = variables_.AddModule(name, "", error, kModuleJob);
  // A job cannot be compiled without JobRules, which read the print lines, dot lines and fonts.
  if (module == 0 || JobRules == nullptr) {
    SetError(module == 0 ? (error != 0 ? error : kErrOutOfMemory) : kErrNotSupported);
    ReportCompileError();
    return errorCode_;
  }
  // Paired with EndModule at the end; there is no return between the two, and a new one would
  // leave the module open.
  variables_.BeginModule(module);
  CurrentModule = module;
  jobMode_ = true;
  jobSection_ = 0;
  job_ = TCvdCompiledJob{};
  // Positions in the code count from 1, so a 0 can mark a section that the job does not have.
  job_.Sections[kSecStart] = 1;
  jobRelations_ = {};
  loops_.clear();
  // A compile that failed may have left the data section open and a sort text behind, so this
  // state is cleared before each job.
  dataOpen_ = false;
  sortText_.clear();
  switches_ = TCvdJobSwitches{};
  JobRules->BeginJob();
  // Marked before compiling, so that closing later removes just the links that this job adds.
  MarkTemporaryLinks();
  const TCvdRelationSet relationSet = session_.AdlModel().RelationSet();
  CompileText(0, text, name, false, true);
  // Runs before the temporary relations are closed, because closing an open data section still
  // compiles the sort text.
  if (errorCode_ == 0) FinishJob();
  // The run opens its aliases and links again; a compile leaves none behind.
  CloseTemporaryRelations();
  session_.AdlModel().SetRelationSet(relationSet);
  if (errorCode_ != 0 && !errorReported_) ReportCompileError();
  jobMode_ = false;
  loops_.clear();

  TCvdReportBlock report;
  // Stays all zero after an error, so EndModule then stores no section positions.
  std::array<uint8_t, kBlockBSize> blockB{};
  if (errorCode_ == 0) {
    for (size_t s = 0; s < 9; ++s) {
      // Four bytes per section, low byte first: a data section at position 300 puts 44, 1, 0, 0
      // into bytes 28 to 31.
      for (size_t i = 0; i < 4; ++i) blockB[4 * s + i] = static_cast<uint8_t>((job_.Sections[s] >> (8 * i)) & 0xFF);
    }
    report.Head[0] = job_.JobKind;
    for (size_t i = 0; i < 4; ++i)
      report.Head[1 + i] = static_cast<uint8_t>((static_cast<uint32_t>(job_.FooterHeight) >> (8 * i)) & 0xFF);
    report.Head[5] = static_cast<uint8_t>(job_.GroupVariable & 0xFF);
    report.Head[6] = static_cast<uint8_t>(job_.GroupVariable >> 8);
  }
  variables_.EndModule(report, blockB, {});
  return errorCode_;
}

// Settles what is open at the end of the text and fixes the sections of a job written without
// section keywords. It runs only after an error-free compile, as it relies on the closing opcode
// being in place.
void TCvdCompiler::FinishJob() {
  // CompileText has ended the code with opcode 2 at Length() - 1.
  const auto last = static_cast<uint32_t>(code_.Length() - 1);
  // Level 0 is the data section or its placeholder, so more than one entry means a sub-report
  // without its endsub.
  if (loops_.size() > 1) return Fail(kErrSubreportEnd, "", 1);
  if (dataOpen_) {
    CloseDataSection(last);
    return;
  }
  if (jobSection_ == kSecStart) {
    // A report without a further section keyword runs once as a whole:
    // as its prolog, where a page is open for what it prints.
    job_.Sections[kSecProlog] = job_.Sections[kSecStart];
    // The position moves rather than being copied; otherwise the same code would be both start
    // code and prolog.
    job_.Sections[kSecStart] = 0;
    return;
  }
  if (jobSection_ != 0) return;
  // No section keyword: a job that reads no table is its prolog, any other
  // its own data loop over every row.
  job_.Sections[kSecStart] = 0;
  if (IsEmptyHandleSet(jobRelations_)) {
    job_.Sections[kSecProlog] = 1;
    return;
  }
  TDataLoopRecord record;
  record.AllRows = record.Selection = record.JobSelection = true;
  record.Relations = jobRelations_;
  record.Driving = primary_;
  // Opcode 8 and its operand are put in front of the finished code, which moves the closing opcode
  // 2 back by 1 + kDataLoopOperandMin bytes. Sub-reports need a section, so no nested operand
  // holds a position that would have to move along.
  record.End = last + 1 + kDataLoopOperandMin;
  std::string front(1, static_cast<char>(TCvdStatementOp::kDataLoop));
  front += LoopOperand(record);
  if (!Emit(code_.Prepend(front))) return;
  job_.Sections[kSecData] = 1;
}

// ===== lines ================================================================

void TCvdCompiler::CompileJobLine(std::string_view raw) {
  // Sorts a line by its first characters: ".." is a comment, "." with a statement, "!" or "?" is
  // compiled as a statement, another "." line is a dot command, "!" in the first column is a
  // statement, and the rest, empty lines included, is printed.
  const std::string_view line = TrimRightLine(raw);
  statementColumn_ = 1;
  if (!line.empty() && line[0] == '.') {
    if (line.size() >= 2 && line[1] == '.') return;  // a comment
    // The dot is column 1. Blanks after it move the column on, so in ".  let" the statement starts
    // at column 4.
    int32_t column = 2;
    std::string_view rest = line.substr(1);
    while (!rest.empty() && IsBlank(rest.front())) {
      rest.remove_prefix(1);
      ++column;
    }
    size_t n = 0;
    while (n < rest.size() && IsWordChar(rest[n])) ++n;
    if (!rest.empty() && (rest[0] == '!' || rest[0] == '?' || FindStatementKeyword(rest.substr(0, n)) != kKwNone)) {
      return CompileLine(rest, column);
    }
    // The whole line goes on, with its dot, as the dot command is also kept as text in the code.
    return CompileDotLine(line);
  }
  if (!line.empty() && line[0] == '!') return CompileLine(line, 1);
  CompilePrintLine(line);
}

// Gives the set that takes the relations used by the line being compiled: the innermost open
// sub-report, or the job's own set before the first section and in the data section. Elsewhere, as
// in prolog or header, it is null and uses are not collected. The pointer may lead into loops_, so
// it must not be kept over a CompileSub.
TCvdRelationSet* TCvdCompiler::CollectingSet() {
  if (loops_.size() > 1) return &loops_.back().Relations;
  if (jobSection_ <= kSecStart || jobSection_ == kSecData) return &jobRelations_;
  return nullptr;
}

void TCvdCompiler::CompilePrintLine(std::string_view line) {
  std::u16string wide = os::AnsiToWide(line);
  // Markup is translated before the line is cut, so error columns then count in the translated
  // text.
  if (switches_.Markup) wide = JobRules->TranslateMarkup(wide);
  TCvdRelationSet* collect = CollectingSet();
  std::string items;
  size_t errorColumn = 0;
  std::string coderText;
  const int rc = JobRules->CutPrintLine(
      wide,
      [&](std::u16string_view text, std::string& code) -> int {
        TCvdRelationSet used{};
        const int16_t r = coder_.Compile(0, primary_, code, used, text);
        if (r < 0) {
          // Kept at once, because the line is reported only after the cutting has returned and the
          // text could have changed by then.
          coderText = services_.ErrorText();
          // The coder returns negated error codes, while CutPrintLine passes on positive ones.
          return -r;
        }
        if (collect != nullptr) AddHandleSet(*collect, used);
        return 0;
      },
      items, errorColumn);
  if (rc != 0) {
    // errorColumn counts from 0, the columns of Fail from 1.
    Fail(rc, coderText, static_cast<int32_t>(errorColumn) + 1);
    return;
  }
  if (items.size() > 0xFFFF) return Fail(kErrCommandTooLong, "", 1);
  Emit(code_.EmitOp(TCvdStatementOp::kLoadText) && code_.EmitString(items) &&
       code_.EmitOp(TCvdStatementOp::kPrintLine));
  if (switches_.AutoLineEnd) {
    Emit(code_.EmitOp(TCvdStatementOp::kEndPrintLine));
  } else {
    // Without automatic line ends text lines run on as one paragraph.
    std::string blank = "A";
    // The item holds zero bytes, so it is put together byte by byte; a plain literal would end at
    // the first of them.
    blank += '\1';
    blank += '\0';
    blank += ' ';
    blank += '\0';
    Emit(code_.EmitOp(TCvdStatementOp::kLoadText) && code_.EmitString(blank) &&
         code_.EmitOp(TCvdStatementOp::kPrintLine));
  }
  // The footer's height is added up while compiling, one line height per print line of the
  // section, and goes into the module for the run.
  if (jobSection_ == kSecFooter) job_.FooterHeight += JobRules->FooterLineHeight();
}

void TCvdCompiler::CompileDotLine(std::string_view line) {
  // Remembered before ReadDotLine, which changes switches_. The switches act on the lines compiled
  // after this one, while the emitted text lets the run carry out the same command.
  const bool lineEndWasOff = !switches_.AutoLineEnd;
  size_t errorColumn = 0;
  if (const int rc = JobRules->ReadDotLine(os::AnsiToWide(line), errorColumn, switches_); rc != 0) {
    return Fail(rc, line, static_cast<int32_t>(errorColumn) + 1);
  }
  // Lines printed while automatic line ends were off are still one open paragraph; it is ended
  // before the command takes effect.
  if (lineEndWasOff && switches_.AutoLineEnd) Emit(code_.EmitOp(TCvdStatementOp::kEndPrintLine));
  Emit(code_.EmitOp(TCvdStatementOp::kLoadText) && code_.EmitString(line) &&
       code_.EmitOp(TCvdStatementOp::kDotCommands));
}

// ===== job kind and sections ================================================

void TCvdCompiler::CompileJobKind(uint8_t keyword, std::string_view argument, int32_t column) {
  if (!NothingAfter(argument, column)) return;
  if (keyword == kKwReport) {
    // Text after the report keyword is start code until the first section keyword. The other job
    // kind leaves the section at 0, and FinishJob then decides where the code belongs.
    job_.JobKind = 1;
    jobSection_ = kSecStart;
  } else {
    job_.JobKind = 0;
  }
}

// Ends the section before, records where the new one starts and, for the data section, opens the
// data loop. Sections must follow in rising order, each at most once, so a header after the data
// section is refused, as is a section keyword in a block, procedure, nested text or sub-report.
void TCvdCompiler::CompileSection(uint8_t keyword, std::string_view argument, int32_t column) {
  const int section = SectionOf(keyword);
  if (!blocks_.empty() || inProcedure_ || nestedTexts_ > 0 || loops_.size() > 1 || section <= jobSection_) {
    return Fail(kErrReportSections, "", statementColumn_);
  }
  // A group header may carry an argument; the other sections allow nothing after the keyword.
  const bool grouped = section == kSecGroupHeader;
  if (!grouped && !NothingAfter(argument, column)) return;
  // Closed before opcode 2 is emitted, so that the loop's end is the position of that very opcode.
  if (dataOpen_) CloseDataSection(static_cast<uint32_t>(code_.Length()));
  if (errorCode_ != 0 || !Emit(code_.EmitOp(TCvdStatementOp::kEnd))) return;
  // Taken after opcode 2, where the next byte goes: the first one of the new section.
  job_.Sections[static_cast<size_t>(section)] = static_cast<uint32_t>(code_.Length());
  jobSection_ = section;
  if (grouped && !argument.empty()) {
    // The group value: a defined variable over the primary relation.
    const std::string text = "G_Neu=" + std::string(argument);
    TCvdRelationSet used{};
    uint16_t error = 0;
    const uint16_t number = coder_.DeclareVariable(primary_, text, used, error);
    if (error != 0 || number == 0) {
      Fail(error != 0 ? error : kErrSyntax, services_.ErrorText(), column);
      // Left set, the flag would keep CompileJob from reporting this error.
      errorReported_ = false;
      return;
    }
    job_.GroupVariable = number;
  }
  if (section == kSecData) {
    TDataLoopRecord record;
    record.Line = CurrentLine;
    record.AllRows = record.Selection = record.JobSelection = true;
    if (!Emit(code_.EmitOp(TCvdStatementOp::kDataLoop))) return;
    // The operand's place is filled with zeros for now. Its relations, driving table, sort key and
    // end are known only when the section closes, and CloseDataSection writes them here.
    record.Operand = code_.Length();
    if (!Emit(code_.Reserve(kDataLoopOperandMin))) return;
    for (int32_t i = 0; i < kDataLoopOperandMin; ++i) code_.EmitU8(0);
    loops_.assign(1, record);
    dataOpen_ = true;
  }
}

// Compiles a sort text into key fields of record.Driving, which must be set before the call. When
// error is not 0 it replaces the coder's own code. A failure leaves the record as it was.
bool TCvdCompiler::CompileKeyFields(std::string_view text, TDataLoopRecord& record, int error, int32_t column) {
  TCvdIndexFields fields{};
  const int16_t rc = coder_.CompileShortKeyFields(text, record.Driving, fields);
  if (rc < 0) {
    Fail(error != 0 ? error : -rc, text, column);
    return false;
  }
  record.Fields = fields;
  record.Key = true;
  return true;
}

// Completes the data section's operand with what the whole section has shown: the relations used
// and the primary table as it stands now. End is the position of the opcode 2 that closes the
// body.
void TCvdCompiler::CloseDataSection(uint32_t end) {
  dataOpen_ = false;
  if (loops_.empty()) return;
  TDataLoopRecord& record = loops_.front();
  record.Driving = primary_;
  record.Relations = jobRelations_;
  record.End = end;
  // Compiled anew because the sort statement merely checked the text, and the primary table may
  // have changed since. The column is 1, as the text comes from an earlier line.
  if (!sortText_.empty() && !CompileKeyFields(sortText_, record, kErrBadIndexDefinition, 1)) return;
  // This record has no text, so the operand has exactly the length reserved for it.
  code_.Patch(record.Operand, LoopOperand(record));
  loops_.clear();
}

// Builds the operand of opcode 8 as the run reads it, with fixed offsets and the condition text at
// the end behind its length byte. The size depends on the text alone, so an operand can be patched
// in place as long as the text stays the same.
std::string TCvdCompiler::LoopOperand(const TDataLoopRecord& r) const {
  std::string s(static_cast<size_t>(kDataLoopOperandMin) + r.Text.size(), '\0');
  std::copy(r.Relations.begin(), r.Relations.end(), s.begin());
  std::copy(r.Condition.begin(), r.Condition.end(), s.begin() + 32);
  PutU32(s, kDataLoopEndOffset, r.End);
  PutU16(s, kDataLoopDrivingOffset, r.Driving);
  s[70] = r.AllRows ? 1 : 0;
  s[71] = r.Key ? 1 : 0;
  s[72] = r.Selection ? 1 : 0;
  s[73] = r.JobSelection ? 1 : 0;
  TCvdIndexFields fields = r.Fields;
  // 0 stands for a loop without a sort key.
  PutU16(s, 74, static_cast<uint16_t>(r.Key ? index_fields::FieldsKeyLength(fields, kShortIndexFieldCount - 1) + 4 : 0));
  std::copy(fields.begin(), fields.begin() + kShortIndexFieldBytes, s.begin() + kDataLoopKeyFieldsOffset);
  s[kDataLoopHeader] = static_cast<char>(r.Text.size());
  std::copy(r.Text.begin(), r.Text.end(), s.begin() + kDataLoopHeader + 1);
  return s;
}

// ===== sub-reports ==========================================================

void TCvdCompiler::CompileSub(std::string_view argument, int32_t column) {
  // Opens a sub-report: the condition is compiled, opcode 8 is emitted with a preliminary operand,
  // and a record is pushed that CompileEndSub completes. The condition has to come first because
  // its code sets the operand's length.
  if (!jobMode_ || jobSection_ == 0 || nestedTexts_ > 0) return Fail(kErrReportSections, "", statementColumn_);
  // The data section's own loop is level 0 while it is open.
  const size_t level = loops_.empty() ? 1 : loops_.size();
  if (level > static_cast<size_t>(kMaxSubReports)) return Fail(kErrOutOfMemory, "", statementColumn_);
  if (!dataOpen_ && loops_.empty()) loops_.emplace_back();  // a placeholder for level 0
  TDataLoopRecord record;
  record.Line = CurrentLine;
  // Set for an outermost sub-report in prolog or epilog; nested ones and those in other sections
  // start without it.
  record.AllRows = level == 1 && (jobSection_ == kSecProlog || jobSection_ == kSecEpilog);
  // An argument beginning with "_" is a selection condition, compiled without the underscore,
  // hence column + 1. Other arguments are compiled as a plain expression whose relations are kept
  // in Condition.
  if (!argument.empty() && argument.front() == '_') {
    std::string code;
    if (!CompileConditionCode(argument.substr(1), column + 1, code)) return;
    record.Text = std::move(code);
    record.Selection = true;
  } else if (!argument.empty()) {
    TCvdRelationSet used{};
    const int16_t rc = coder_.Compile(0, primary_, record.Text, used, os::AnsiToWide(argument));
    if (rc < 0) return CoderFailed(rc, column);
    record.Condition = used;
  }
  // The operand keeps the text behind one length byte: longer code is
  // refused here rather than cut.
  if (record.Text.size() > 255) return Fail(kErrExpressionTooLong, "", column);
  if (!Emit(code_.EmitOp(TCvdStatementOp::kDataLoop))) return;
  record.Operand = code_.Length();
  const std::string operand = LoopOperand(record);
  if (!Emit(code_.Reserve(static_cast<int32_t>(operand.size())))) return;
  for (const char c : operand) code_.EmitU8(static_cast<uint8_t>(c));
  // From here on CollectingSet hands out this record's set, so the lines of the body collect into
  // it.
  loops_.push_back(std::move(record));
}

void TCvdCompiler::CompileEndSub(std::string_view argument, int32_t column) {
  // Fewer than two entries mean that just level 0, or nothing, is open and there is no sub-report
  // to end.
  if (!jobMode_ || loops_.size() < 2) return Fail(kErrCommandNotAllowed, "endsub", statementColumn_);
  if (!Emit(code_.EmitOp(TCvdStatementOp::kEnd))) return;
  TDataLoopRecord record = std::move(loops_.back());
  loops_.pop_back();
  // Opcode 2 is already emitted, so End is the position behind it, unlike the data section's End,
  // which is that of the opcode 2 itself.
  record.End = static_cast<uint32_t>(code_.Length());
  if (dataOpen_) loops_.front().Relations = jobRelations_;
  // Its own relations without those of the level above.
  const TCvdRelationSet none{};
  const TCvdRelationSet& above = loops_.size() > 1 ? loops_.back().Relations : dataOpen_ ? jobRelations_ : none;
  // Relations of the level above already stand on a row there. With {3, 5} used here and {3}
  // above, {5} remains and drives the loop; with nothing left the primary table does, and with
  // several left Driving is 0.
  SubtractHandleSet(record.Relations, above);
  record.Driving = SingleRelationOf(record.Relations, primary_);
  if (!argument.empty()) {
    // Key fields belong to one table, so a sort text needs a single driving relation.
    if (record.Driving == 0) return Fail(kErrBadIndexDefinition, argument, column);
    if (!CompileKeyFields(argument, record, 0, column)) return;
  }
  // The text is the same as when the sub-report was opened, so the operand fits its old place.
  code_.Patch(record.Operand, LoopOperand(record));
  if (loops_.size() == 1 && !dataOpen_) loops_.clear();
}

// ===== table statements and fonts ===========================================

void TCvdCompiler::CompileTableStatement(uint8_t keyword, std::string_view argument, int32_t column) {
  // In the job's own text these statements belong in prolog or epilog. Nested texts and modules
  // that are no jobs are not held to this.
  if (jobMode_ && nestedTexts_ == 0 && jobSection_ != kSecProlog && jobSection_ != kSecEpilog) {
    return Fail(kErrCommandNotInSection, "", statementColumn_);
  }
  // The argument is emitted as written and read again by the run; what the cases below compile
  // serves to check it first.
  auto emitText = [&](TCvdStatementOp op) {
    Emit(code_.EmitOp(TCvdStatementOp::kLoadText) && code_.EmitString(argument) && code_.EmitOp(op));
  };
  switch (keyword) {
    case kKwPrimTableIs: {
      const int16_t handle = session_.FindRelation(argument);
      // The handle is emitted as a single byte, which limits it to 255.
      if (handle <= 0 || handle > 255) return Fail(kErrTableNotFound, argument, column);
      // Changed for the compiler as well, so that the expressions below are compiled against the
      // new table.
      primary_ = static_cast<uint16_t>(handle);
      Emit(code_.EmitOp(TCvdStatementOp::kPrimaryTable) && code_.EmitU8(static_cast<uint8_t>(handle)));
      return;
    }
    case kKwSetAccess: return emitText(TCvdStatementOp::kSetAccess);
    case kKwFilter: return emitText(TCvdStatementOp::kFilter);
    case kKwSortBy: {
      std::string_view text = argument;
      // The leading "!" is cut for the check, but stays in the emitted text.
      if (!text.empty() && text.front() == '!') text.remove_prefix(1);
      if (text.empty()) return Fail(kErrSyntax, argument, column);
      // The compiled key is thrown away; the text is kept for CloseDataSection, which compiles it
      // for the table that is primary by then.
      TDataLoopRecord probe;
      probe.Driving = primary_;
      if (!CompileKeyFields(text, probe, kErrorAlreadyRecorded, column)) return;
      sortText_ = text;
      return emitText(TCvdStatementOp::kSortBy);
    }
    case kKwSelection: {
      // Compiled just to find errors now; the code is dropped and the text emitted.
      std::string code;
      if (!CompileConditionCode(argument, column, code)) return;
      return emitText(TCvdStatementOp::kSelection);
    }
    case kKwRelation: {
      std::string item;
      int32_t at = 0;
      TCvdRelationSet* collect = CollectingSet();
      // Carried out while compiling too, so that the lines below can use the new aliases and
      // links.
      if (const int16_t rc = DefineRelations(argument, false, item, at); rc != 0) {
        return Fail(rc, item, column + at);
      }
      const TCvdRelationSet& named = session_.AdlModel().RelationSet();
      if (collect != nullptr) AddHandleSet(*collect, named);
      // Added to the job's set even where CollectingSet gives null, as in the prolog, since a
      // named relation takes part in the data loop.
      AddHandleSet(jobRelations_, named);
      return emitText(TCvdStatementOp::kRelation);
    }
    default: return;
  }
}

void TCvdCompiler::CompileFontStatement(uint8_t keyword, std::string_view argument, int32_t column) {
  if (!jobMode_ || JobRules == nullptr) return Fail(kErrNotSupported, "font", column);
  if (keyword == kKwFont) {
    // The font is defined while compiling as well, so that a later SelectFont can check its name.
    const int rc = JobRules->DefineFont(os::AnsiToWide(argument));
    if (rc == 1) return Fail(kErrOutOfMemory, argument, column);
    if (rc == 2) return Fail(kErrExpected, "=", column);
    Emit(code_.EmitOp(TCvdStatementOp::kFont) && code_.EmitString(argument));
    return;
  }
  if (!JobRules->SelectFont(os::AnsiToWide(argument))) return Fail(kErrUnknownIdentifier, argument, column);
  Emit(code_.EmitOp(TCvdStatementOp::kSetFont) && code_.EmitString(argument));
}

// ===== relation lists =========================================================

void TCvdCompiler::MarkTemporaryLinks() { temporaryLinkMark_ = session_.AdlModel().GetTemporaryCount(); }

// Undoes what DefineRelations opened, down to the mark of MarkTemporaryLinks. The accessor goes
// before the alias relation it reads from. With nothing open the call changes nothing, so it can
// be repeated.
void TCvdCompiler::CloseTemporaryRelations() {
  for (const uint16_t alias : temporaryAliases_) {
    if (context_ != nullptr) context_->RemoveAccessor(alias);
    session_.CloseAliasRelation(alias);
  }
  temporaryAliases_.clear();
  TCvdAdlModel& model = session_.AdlModel();
  if (model.GetTemporaryCount() > temporaryLinkMark_) model.RemoveTemporaryLinksTo(temporaryLinkMark_);
}

// Reads a list of tables, aliases "name=table" and links beginning with "$", and makes it the
// model's relation set. For "A, B=A" the set holds A and the new alias B. Returns 0 or a positive
// error code with the faulty part in item and its offset from 0 in at.
int16_t TCvdCompiler::DefineRelations(std::string_view text, bool atRunTime, std::string& item, int32_t& at) {
  // A new list replaces the one before, so aliases and links of an earlier relation statement are
  // gone after this.
  CloseTemporaryRelations();
  TCvdAdlModel& model = session_.AdlModel();
  TCvdRelationSet set{};
  size_t p = 0;
  auto fail = [&](int16_t code, size_t from, size_t to) {
    item = std::string(text.substr(from, to - from));
    at = static_cast<int32_t>(from);
    // At run time there is no Fail to report through, so the error goes to the services.
    if (atRunTime) services_.SetError(code, item);
    return code;
  };
  auto skipBlanks = [&] {
    while (p < text.size() && IsBlank(text[p])) ++p;
  };
  // Gives 0 unless the relation is really there, so the GetRelation result can be dereferenced
  // below.
  auto findTable = [&](std::string_view name) -> int16_t {
    const int16_t h = session_.FindRelation(name);
    return h > 0 && session_.GetRelation(h) != nullptr ? h : 0;
  };
  for (;;) {
    skipBlanks();
    const size_t from = p;
    if (p < text.size() && text[p] == '$') {
      // A link runs to the next comma outside square brackets.
      int depth = 0;
      // In "$A[x,y], B" the comma inside the brackets belongs to the link, and the second one ends
      // it.
      while (p < text.size() && !(text[p] == ',' && depth == 0)) {
        if (text[p] == '[') ++depth;
        if (text[p] == ']' && --depth < 0) return fail(kErrIncompleteExpression, from, p + 1);
        ++p;
      }
      if (depth != 0) return fail(kErrIncompleteExpression, from, p);
      const std::string link(TrimRightLine(text.substr(from, p - from)));
      if (const int16_t rc = model.AddTemporaryLink(os::AnsiToWide(link)); rc < 0) return fail(-rc, from, p);
    } else {
      while (p < text.size() && text[p] != ',' && text[p] != '=') ++p;
      const std::string_view name = TrimRightLine(text.substr(from, p - from));
      // Also catches an empty list and a comma at the end, as in "A,".
      if (name.empty()) return fail(kErrIncompleteExpression, from, p);
      if (p < text.size() && text[p] == '=') {
        ++p;
        skipBlanks();
        const size_t tableFrom = p;
        while (p < text.size() && text[p] != ',') ++p;
        const std::string_view tableName = TrimRightLine(text.substr(tableFrom, p - tableFrom));
        if (tableName.empty()) return fail(kErrIncompleteExpression, tableFrom, p);
        const int16_t table = findTable(tableName);
        if (table == 0) return fail(kErrBadTableName, tableFrom, p);
        const int16_t alias = session_.OpenVirtualRelation(name, *session_.GetRelation(table));
        if (alias <= 0) return fail(alias < 0 ? static_cast<int16_t>(-alias) : kErrBadTableName, from, p);
        // Noted as soon as it is open, so that a failure further on in the list still lets
        // CloseTemporaryRelations close it.
        temporaryAliases_.push_back(static_cast<uint16_t>(alias));
        // Where there is a database context the alias needs an accessor of its own to be read
        // through; one that exists already is kept.
        if (context_ != nullptr && context_->GetAccessor(static_cast<uint16_t>(alias)) == nullptr) {
          auto accessor = std::make_unique<TCvdAccessor>(session_.Services(), "VirtualRelation",
                                                         static_cast<uint16_t>(alias));
          (void)accessor->First();
          context_->AddAccessor(std::move(accessor));
        }
        // The alias goes into the set, not the table behind it; that table takes part only when it
        // is listed itself.
        IncludeHandle(set, alias);
      } else {
        const int16_t table = findTable(name);
        if (table == 0) return fail(kErrBadTableName, from, p);
        IncludeHandle(set, table);
      }
    }
    skipBlanks();
    if (p >= text.size()) break;
    if (text[p] != ',') return fail(kErrIncompleteExpression, p, text.size());
    ++p;
  }
  // Set only after the whole list was read without an error, so a faulty list leaves the model's
  // set as it was.
  model.SetRelationSet(set);
  if (atRunTime) (void)model.Rebuild();
  return 0;
}

}  // namespace cvd
