// The statements that pull in other texts: include (a text compiled in
// place) and uses (another module compiled into the same program once and
// made visible), and the search for their files.
//
// Where a referenced file may come from: the name a text writes is taken
// relative to the directory of the file that names it, then to each search
// path the caller gave, and the result must stay inside that directory. A
// text cannot name an absolute path or a drive, and ".." may climb only
// within the directory it starts from; such a name is not found (37). The
// directories a text reaches are thereby those the user chose: the one of
// the module compiled and the search paths; a file found in one may name
// others anywhere below that same directory. '\' and '/' both separate, and
// names are found whatever their letter case.
#include <cctype>
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/compiler/coder.h"
#include "engine/language/compiler/module_coder.h"
#include "engine/language/interpreter/module_solver.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/session/core/local_session.h"
#include "modules/compiler/module_compiler.h"

namespace cvd {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The file name part of Path.
std::string_view FilePart(std::string_view path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The directory part of Path with its separator; empty for none.
std::string_view DirectoryPart(std::string_view path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
}

bool HasExtension(std::string_view path) { return FilePart(path).find('.') != std::string_view::npos; }

// Name (relative, '\' or '/' separated) taken from Base, a directory at or
// below Root: false when it is absolute, names a drive, or climbs out of
// Root.
bool ResolveInside(std::string_view root, std::string_view base, std::string_view name, std::string& path) {
  if (name.empty() || IsSeparator(name.front()) || name.find(':') != std::string_view::npos) return false;
  const std::string top = root.empty() ? std::string() : IncludeTrailingPathDelimiter(root);
  std::string_view below = base;
  if (below.size() >= top.size() && CompareShortText(below.substr(0, top.size()), top) == 0) {
    below.remove_prefix(top.size());
  } else {
    below = {};
  }
  std::vector<std::string_view> parts;
  const auto take = [&parts](std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = start;
      while (end < text.size() && !IsSeparator(text[end])) ++end;
      const std::string_view part = text.substr(start, end - start);
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
    return true;
  };
  if (!take(below) || !take(name) || parts.empty()) return false;
  path = top;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) path += '\\';
    path += parts[i];
  }
  if (!HasExtension(path)) path += ".mod";
  return true;
}

// The path of an include or uses argument: in double quotes, or up to a
// "," or ";" with blanks cut. Position moves past it.
std::string_view ReadPath(std::string_view text, size_t& position) {
  while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
  if (position < text.size() && text[position] == '"') {
    const size_t close = text.find('"', position + 1);
    if (close == std::string_view::npos) return {};
    const std::string_view path = text.substr(position + 1, close - position - 1);
    position = close + 1;
    return path;
  }
  const size_t start = position;
  while (position < text.size() && text[position] != ',' && text[position] != ';') ++position;
  std::string_view path = text.substr(start, position - start);
  while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.remove_suffix(1);
  return path;
}

// After the path: "," and a number (the reader's flag). False when the
// comma stands without a number.
bool ReadFlag(std::string_view text, size_t& position, int& flag) {
  while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
  if (position >= text.size() || text[position] != ',') return true;
  ++position;
  while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
  const size_t start = position;
  int value = 0;
  while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position])) != 0) {
    value = std::min(value * 10 + (text[position] - '0'), 1'000'000);
    ++position;
  }
  if (position == start) return false;
  flag = value;
  return true;
}

}  // namespace

void TCvdCompiler::SetSearchPaths(std::string_view text) {
  SearchPaths.clear();
  for (const TCvdTextChunk& line : TextToChunks(text)) {
    if (!line.Text.empty()) SearchPaths.push_back(line.Text);
  }
}

int16_t TCvdCompiler::ReadModuleText(std::string_view name, int readerFlag, TCvdTextChunkList& text,
                                     std::string& path, std::string& root) {
  TCvdRamText& ramText = services_.RamText();
  if (IsRamTextName(name)) {
    path = name;
    root = textRoot_;
    return ReadTextChunks(ramText, name, text, readerFlag, static_cast<int>(kMaxChunkLength) + 1);
  }
  // {root, base}: beside the naming file within its own root, then each
  // search path.
  std::vector<std::pair<std::string_view, std::string_view>> places{{TextRoot(), DirectoryPart(CurrentFile)}};
  for (const std::string& directory : SearchPaths) places.emplace_back(directory, directory);
  int16_t rc = kErrFileNotFound;
  for (const auto& [top, base] : places) {
    std::string candidate;
    if (!ResolveInside(top, base, name, candidate)) continue;
    text.clear();
    rc = ReadTextChunks(ramText, candidate, text, readerFlag, static_cast<int>(kMaxChunkLength) + 1);
    if (rc == 0) {
      path = std::move(candidate);
      root = top;
      return 0;
    }
  }
  return rc;
}

std::string_view TCvdCompiler::TextRoot() const {
  return nestedTexts_ == 0 ? DirectoryPart(CurrentFile) : std::string_view(textRoot_);
}

void TCvdCompiler::CompileNestedText(uint16_t classId, const TCvdTextChunkList& text,
                                     std::string_view fileName, std::string_view root) {
  if (nestedTexts_ >= kMaxNestedTexts) return Fail(kErrOutOfMemory, "", statementColumn_);
  // What CompileText keeps for the text around this one.
  std::vector<TBlock> blocks = std::move(blocks_);
  const uint16_t outerClass = classId_;
  const bool keepText = keepText_;
  const TProcedureScope procedure = procedure_;
  const bool inProcedure = inProcedure_;
  const int32_t lineOffset = lineOffset_;
  const std::string lineText = lineText_;
  const int32_t statementColumn = statementColumn_;
  const bool firstLine = firstLine_;
  const std::string file = CurrentFile;
  const int32_t line = CurrentLine;
  const uint16_t currentProcedure = coder_.CompiledProcedure();
  std::string outerRoot = std::exchange(textRoot_, std::string(root));
  ++nestedTexts_;
  CompileText(classId, text, fileName, true, keepText);
  --nestedTexts_;
  if (errorCode_ == 0) code_.DropLast();
  blocks_ = std::move(blocks);
  classId_ = outerClass;
  keepText_ = keepText;
  procedure_ = procedure;
  inProcedure_ = inProcedure;
  lineOffset_ = lineOffset;
  lineText_ = lineText;
  statementColumn_ = statementColumn;
  firstLine_ = firstLine;
  CurrentFile = file;
  CurrentLine = line;
  coder_.SetCompiledProcedure(currentProcedure);
  textRoot_ = std::move(outerRoot);
}

void TCvdCompiler::CompileInclude(std::string_view argument, int32_t column) {
  // A text compiled on its own opens no procedure scope inside another.
  if (inProcedure_) return Fail(kErrCommandNotAllowed, "include", statementColumn_);
  size_t position = 0;
  const std::string_view name = ReadPath(argument, position);
  if (name.empty()) return Fail(kErrSyntax, argument, column);
  int flag = 0;
  if (!ReadFlag(argument, position, flag)) {
    return Fail(kErrExpected, "<Number>", column + static_cast<int32_t>(position));
  }
  if (!NothingAfter(argument.substr(position), column + static_cast<int32_t>(position))) return;
  if (nestedTexts_ >= kMaxNestedTexts) return Fail(kErrOutOfMemory, "", column);
  TCvdTextChunkList text;
  std::string path;
  std::string root;
  if (ReadModuleText(name, flag, text, path, root) != 0) {
    std::string shown;
    if (!ResolveInside(TextRoot(), DirectoryPart(CurrentFile), name, shown)) shown = name;
    return Fail(kErrFileNotFound, shown, column);
  }
  CompileNestedText(classId_, text, path, root);
}

void TCvdCompiler::CompileUses(std::string_view argument, int32_t column) {
  if (inProcedure_) return Fail(kErrCommandNotAllowed, "uses", statementColumn_);
  size_t position = 0;
  const std::string_view name = ReadPath(argument, position);
  if (name.empty()) return Fail(kErrSyntax, argument, column);
  int flag = 0;
  if (!ReadFlag(argument, position, flag)) {
    return Fail(kErrExpected, "<Number>", column + static_cast<int32_t>(position));
  }
  while (position < argument.size() && (argument[position] == ' ' || argument[position] == '\t')) ++position;
  if (position < argument.size() && argument[position] == ';') ++position;
  while (position < argument.size() && (argument[position] == ' ' || argument[position] == '\t')) ++position;
  if (position < argument.size() && argument.substr(position, 2) != "..") {
    return Fail(kErrExpected, "<end of Line>", column + static_cast<int32_t>(position));
  }
  CompileModuleFile(name, flag, column);
}

void TCvdCompiler::CompileModuleFile(std::string_view fileName, int readerFlag, int32_t column) {
  std::string file(FilePart(fileName));
  if (!HasExtension(file)) file += ".mod";
  const std::string_view extension = std::string_view(file).substr(file.rfind('.'));
  if (CompareShortText(extension, ".job") == 0 || CompareShortText(extension, ".txt") == 0) {
    // Jobs have sections and print lines this compiler does not build.
    return Fail(kErrNotSupported, fileName, column);
  }
  // One module per file name, whatever directory or letter case names it.
  uint16_t module = 0;
  for (uint16_t m = 1; m <= variables_.ModuleCount() && module == 0; ++m) {
    if (CompareShortText(FilePart(variables_.GetModule(m)->Name), file) == 0) module = m;
  }
  if (module != 0) {
    const TCvdModuleRec* rec = variables_.GetModule(module);
    if (rec->State == kModuleCompiling) return Fail(kErrModuleCycle, fileName, column);
    if (rec->State == kModuleCompiled) {
      if (!variables_.IsModuleVisible(module)) variables_.InsertVisibleModule(module);
      return;
    }
  }
  if (nestedTexts_ >= kMaxNestedTexts) return Fail(kErrOutOfMemory, "", column);
  TCvdTextChunkList text;
  std::string path;
  std::string root;
  if (const int16_t rc = ReadModuleText(fileName, readerFlag, text, path, root); rc != 0) {
    return Fail(rc, fileName, column);
  }
  if (module == 0) {
    int16_t error = 0;
    module = variables_.AddModule(file, path, error, kModulePlain);
    if (module == 0) return Fail(error != 0 ? error : kErrOutOfMemory, fileName, column);
  }
  variables_.GetModule(module)->Path = path.substr(0, 255);
  const uint16_t outerModule = CurrentModule;
  const bool moduleFlag = ModuleFlag;
  CurrentModule = module;
  ModuleFlag = true;
  variables_.BeginModule(module);
  CompileNestedText(0, text, path, root);
  variables_.EndModule(TCvdReportBlock{}, {}, {});
  CurrentModule = outerModule;
  ModuleFlag = moduleFlag;
}

int16_t TCvdCompiler::CompileModuleFile(std::string_view fileName, uint16_t relation,
                                        std::string_view className) {
  ClearError();
  const int32_t line = CurrentLine;
  CurrentLine = 0;  // errors before the text's first line name no line
  auto failed = [&](int code, std::string_view argument) {
    Fail(code, argument, 0);
    const std::string file = std::exchange(CurrentFile, std::string(fileName));
    ReportCompileError();
    CurrentFile = file;
    CurrentLine = line;
    return errorCode_;
  };
  std::string named(fileName);
  if (!HasExtension(named)) named += ".mod";
  const std::string file(FilePart(named));
  const std::string_view extension = std::string_view(file).substr(file.rfind('.'));
  if (CompareShortText(extension, ".job") == 0 || CompareShortText(extension, ".txt") == 0) {
    return failed(kErrNotSupported, fileName);
  }
  TMelloType classId = 0;
  if (!className.empty()) {
    classId = TCvdCoderBase::TypeFromName(className);
    if (classId < mtFirstClassId) return failed(kErrUnknownType, className);
  }
  uint16_t module = 0;
  for (uint16_t m = 1; m <= variables_.ModuleCount() && module == 0; ++m) {
    if (CompareShortText(FilePart(variables_.GetModule(m)->Name), file) == 0) module = m;
  }
  if (module != 0) {
    const TCvdModuleRec* rec = variables_.GetModule(module);
    if (rec->State == kModuleCompiling) return failed(kErrModuleCycle, fileName);
    if (rec->State == kModuleCompiled) {
      if (!variables_.IsModuleVisible(module)) variables_.InsertVisibleModule(module);
      CurrentLine = line;
      return 0;
    }
  }
  // The caller chose this path: it is read as it is. Only when it is not
  // there do the search paths come in, each with the file name alone.
  TCvdRamText& ramText = services_.RamText();
  TCvdTextChunkList text;
  std::string path = named;
  int16_t rc = ReadTextChunks(ramText, path, text, 0, static_cast<int>(kMaxChunkLength) + 1);
  for (size_t i = 0; rc != 0 && i < SearchPaths.size(); ++i) {
    std::string candidate;
    if (!ResolveInside(SearchPaths[i], SearchPaths[i], file, candidate)) continue;
    text.clear();
    if (ReadTextChunks(ramText, candidate, text, 0, static_cast<int>(kMaxChunkLength) + 1) == 0) {
      rc = 0;
      path = std::move(candidate);
    }
  }
  if (rc != 0) return failed(rc, fileName);
  if (module == 0) {
    int16_t error = 0;
    module = variables_.AddModule(file, path, error, kModulePlain);
    if (module == 0) return failed(error != 0 ? error : kErrOutOfMemory, fileName);
  }
  variables_.GetModule(module)->Path = path.substr(0, 255);

  // What the module's compile changes of the compiler's state comes back,
  // whatever ends it.
  struct TModuleState {
    TCvdCompiler& Compiler;
    uint16_t Primary;
    uint16_t Module;
    bool ModuleFlag;
    bool Strict;
    std::string File;
    int32_t Line;
    std::string Root;
    ~TModuleState() {
      Compiler.primary_ = Primary;
      Compiler.CurrentModule = Module;
      Compiler.ModuleFlag = ModuleFlag;
      Compiler.solver_.SetStrictTypes(Strict);
      Compiler.CurrentFile = File;
      Compiler.CurrentLine = Line;
      Compiler.textRoot_ = Root;
    }
  } saved{*this, primary_, CurrentModule, ModuleFlag, solver_.SetStrictTypes(false), CurrentFile, line,
          textRoot_};
  primary_ = relation;
  CurrentModule = module;
  ModuleFlag = true;
  session_.ProgramStopped = false;
  textRoot_ = DirectoryPart(path);
  variables_.BeginModule(module);
  // Nested: the text's end opcode goes, so that the next module's code
  // follows directly.
  ++nestedTexts_;
  CompileText(static_cast<uint16_t>(classId), text, path, true, true);
  --nestedTexts_;
  if (errorCode_ == 0) code_.DropLast();
  variables_.EndModule(TCvdReportBlock{}, {}, {});
  return errorCode_;
}

}  // namespace cvd
