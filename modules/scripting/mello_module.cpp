// The script module component.
#include <array>
#include <fstream>

#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/session/api/cvd_eng.h"
#include "modules/scripting/scripting.h"
#include "platform/os/file_replace.h"
#include "platform/os/path.h"

namespace cvd::scripting {

namespace Api = CvdModuleApi;

namespace {

// Accepts both separators, so "mods\Counter.mod" and "mods/Counter.mod" both give "Counter.mod". A
// path without a separator comes back whole, and one that ends in a separator gives an empty
// string.
std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TCvdMelloModule::TCvdMelloModule(db::TComponent* owner) : db::TComponent(owner) {}
TCvdMelloModule::~TCvdMelloModule() = default;

// Reads the file again on every call and returns a reference to the member that holds the lines,
// so the next call replaces what an earlier caller still refers to. An empty FileName or a file
// that cannot be opened gives an empty list, not an error.
std::vector<std::string>& TCvdMelloModule::ModuleText() {
  text_.clear();
  // FileName is the engine's name of the file, as the compiler reads it.
  std::ifstream in(os::NativePath(FileName), std::ios::binary);
  if (!FileName.empty() && in) {
    std::string line;
    while (std::getline(in, line)) {
      // The stream is binary, so the '\r' of a CRLF ending is still on the line and is cut here.
      // Files with plain LF endings read the same way.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      text_.push_back(line);
    }
  }
  return text_;
}

// Writes the file first, then updates the cached lines, then compiles. If the write fails, the
// cache is untouched; if the compile throws, both the file and the cache already hold the new
// text.
void TCvdMelloModule::SetModuleText(const std::vector<std::string>& lines) {
  if (FileName.empty()) throw EMelloModule("You must set a file name before modifying the text.");
  std::string bytes;
  // The last line gets an ending too. ModuleText reads that back without an extra empty line, so
  // the list survives the round trip.
  for (const std::string& line : lines) bytes += line + "\r\n";
  // Never written in place: a failed or cut save leaves the old module whole.
  if (!os::FileReplace(os::NativePath(FileName), bytes.data(), static_cast<int64_t>(bytes.size()), 0666))
    db::DatabaseErrorFmt("Cannot write module %s", {FileName}, this);
  text_ = lines;
  CompileModuleFile();
}

void TCvdMelloModule::CompileModuleFile() {
  if (!Scripting) throw EMelloModule("No scripting session for module " + FileName);
  Scripting->CompileModuleFile(PrimaryTable, FileName);
}

// Returns the position of the handle in the list, counted from 0. The whole list is handed to the
// engine when code runs for this module.
int TCvdMelloModule::AddCursorHandle(int16_t handle) {
  cursors_.push_back(handle);
  return static_cast<int>(cursors_.size()) - 1;
}

// Brings the engine's cursors in line with the tables that share this module's owner, so that
// script code starts from the records the tables stand on. Closed tables and tables without a
// cursor are passed over; a module without an owner does nothing.
void TCvdMelloModule::SyncTableCursors() {
  db::TComponent* owner = Owner();
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* table = dynamic_cast<data::TCvdTable*>(&owner->Components(i));
    if (table == nullptr || !table->Active() || table->CursorHandle <= 0) continue;
    const int32_t recNo = table->GetRecordNumber();
    // A record number of 0 or less names no record to go to, so the cursor then stays where it is.
    if (recNo > 0) CvdEng::GotoRecord(table->CursorHandle, recNo);
    const db::TDataSetState state = table->State();
    // In edit or insert state the changes are still in the table's own buffer. They are copied to
    // the cursor after the move, since they belong to the record it now stands on.
    if ((state == db::TDataSetState::dsEdit || state == db::TDataSetState::dsInsert) && table->ActiveBuffer() &&
        table->RecordSize > 0)
      CvdEng::PutRecordBuffer(table->CursorHandle, std::span<const uint8_t>(table->ActiveBuffer(), table->RecordSize));
  }
}

void TCvdMelloModule::EnsureProgram() {
  if (Scripting) Scripting->EnsureProgram();
}

int32_t TCvdMelloModule::GetSessionHandle() const { return Scripting ? Scripting->GetSessionHandle() : 0; }

int16_t TCvdMelloModule::GetProcedureCount() {
  EnsureProgram();
  return Api::GetProcedureCount(GetSessionHandle(), FileName.c_str());
}

std::string TCvdMelloModule::GetProcedureName(int index) {
  EnsureProgram();
  const int32_t session = GetSessionHandle();
  // Callers count from 0 and the API from 1, so index 0 asks for procedure 1. A result of 0 is a
  // failure here as well as a negative one, unlike in the call that fetches the name.
  const int16_t proc = Api::FindProcedure(session, FileName.c_str(), index + 1);
  if (proc < 1) data::RaiseCorvoDBError(session, "Retrieving procedure name", proc);
  std::array<char, 81> name{};
  const int16_t r = Api::GetProcedureName(session, proc, name.data(), 81);
  if (r < 0) data::RaiseCorvoDBError(session, "Retrieving procedure name", r);
  return name.data();
}

std::string TCvdMelloModule::GetProcedureParameters(int index) {
  EnsureProgram();
  const int32_t session = GetSessionHandle();
  const int16_t proc = Api::FindProcedure(session, FileName.c_str(), index + 1);
  if (proc < 1) data::RaiseCorvoDBError(session, "Retrieving procedure parameters", proc);
  std::array<char, 256> text{};
  const int16_t r = Api::GetProcedureParameters(session, proc, text.data(), 256);
  if (r < 0) data::RaiseCorvoDBError(session, "Retrieving procedure parameters", r);
  return text.data();
}

void TCvdMelloModule::LoadBreakpoints() {
  const int32_t session = GetSessionHandle();
  // The program knows its modules by their file names: the count must be
  // asked under the same name as the lines, or the array is sized wrong.
  const std::string name = FileNamePart(FileName);
  const int16_t count = Api::GetBreakpointCount(session, name.c_str());
  if (count < 0) data::RaiseCorvoDBError(session, "Retrieving module breakpoints", count);
  // The array gets its full size before the API writes into it, and count is passed along as its
  // capacity.
  breakpoints_.assign(static_cast<size_t>(count), 0);
  if (count > 0) {
    const int16_t r = Api::GetBreakpoints(session, name.c_str(), breakpoints_.data(), count);
    if (r < 0) data::RaiseCorvoDBError(session, "Retrieving module breakpoints", r);
    // The second call may report fewer lines than the first one counted: with a count of 3 and a
    // result of 2 the last slot is dropped. The min keeps the list from growing past what was
    // allocated.
    breakpoints_.resize(std::min<size_t>(breakpoints_.size(), static_cast<size_t>(r)));
  }
}

// Stores each member as "name=description|signature", the form that GetMemberName and
// GetMemberHelp take apart. The callback captures nothing, so it can be passed as a plain function
// pointer; the list travels through the data argument instead. Null strings become empty.
void TCvdMelloModule::ListMembers(int32_t classId) {
  members_.clear();
  Api::EnumMembers(GetSessionHandle(), classId,
                   [](const char* name, const char* description, const char* signature, void* data) {
                     static_cast<std::vector<std::string>*>(data)->push_back(
                         std::string(name ? name : "") + "=" + (description ? description : "") + "|" +
                         (signature ? signature : ""));
                   },
                   &members_);
}

// Needs a ListMembers call before it. An index outside the list throws std::out_of_range from
// at().
std::string TCvdMelloModule::GetMemberName(int index) const {
  const std::string& line = members_.at(static_cast<size_t>(index));
  return line.substr(0, line.find('='));
}

// Cuts at the first '=' and then at the first '|' after it, so "Add=Sum|n" gives "n". When nothing
// is left, the caller gets a German notice in place of an empty string.
std::string TCvdMelloModule::GetMemberHelp(int index) const {
  const std::string& line = members_.at(static_cast<size_t>(index));
  const size_t eq = line.find('=');
  const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
  const size_t bar = value.find('|');
  std::string help = bar == std::string::npos ? std::string() : value.substr(bar + 1);
  return help.empty() ? "Keine Hilfe verf\xFC" "gbar" : help;
}

int16_t TCvdMelloModule::GetExpressionClass(const std::vector<std::string>& lines, int column, int line) {
  std::string text;
  for (int i = 0; i < line && i < static_cast<int>(lines.size()); ++i) text += lines[static_cast<size_t>(i)] + "\r\n";
  if (line >= 0 && line < static_cast<int>(lines.size()) && column > 0)
    text += lines[static_cast<size_t>(line)].substr(0, static_cast<size_t>(column));
  const std::string paths = Scripting ? Scripting->SearchPaths : std::string();
  const int16_t r = Api::GetExpressionClass(GetSessionHandle(), text.c_str(), false, paths.c_str());
  if (r < 0) {
    // The error details are raised through the session component, so without one a plain exception
    // has to do.
    if (!Scripting) throw EMelloModule("No scripting session for module " + FileName);
    Scripting->RaiseCompileError(r);
  }
  return r;
}

namespace {
// Turns a missing session into an exception that names the module, so the forwarding methods below
// can call through the result without a check of their own.
TCvdMelloScripting& Need(TCvdMelloScripting* scripting, const std::string& fileName) {
  if (!scripting) throw EMelloModule("No scripting session for module " + fileName);
  return *scripting;
}
}  // namespace

void TCvdMelloModule::Evaluate(int32_t objectHandle, const std::u16string& expression, db::TVariant& value) {
  Need(Scripting, FileName).Evaluate(objectHandle, expression, value, this);
}
void TCvdMelloModule::CheckCondition(int32_t objectHandle, const std::u16string& condition) {
  Need(Scripting, FileName).CheckCondition(objectHandle, condition, this);
}
void TCvdMelloModule::CheckExpression(int32_t objectHandle, const std::u16string& expression) {
  Need(Scripting, FileName).CheckExpression(objectHandle, expression, this);
}
bool TCvdMelloModule::TestCondition(int32_t objectHandle, const std::u16string& condition) {
  return Need(Scripting, FileName).TestCondition(objectHandle, condition, this);
}
void TCvdMelloModule::RunStatementText(int32_t objectHandle, const std::u16string& text) {
  // The statement runs on the engine's cursors, so these are moved to the tables' records first.
  SyncTableCursors();
  Need(Scripting, FileName).RunStatementText(objectHandle, text, this);
}

// Lends this module's renderer to the session for the length of run and puts the previous one back
// on both the normal and the throwing path. Without a renderer of its own, the session's current
// one stays in use.
void TCvdMelloModule::WithOwnRenderer(const std::function<void()>& run) {
  TCvdMelloScripting& scripting = Need(Scripting, FileName);
  if (Renderer == nullptr) {
    run();
    return;
  }
  printout::ThvRenderer* previous = scripting.Renderer();
  scripting.SetRenderer(Renderer);
  try {
    run();
  } catch (...) {
    scripting.SetRenderer(previous);
    throw;
  }
  scripting.SetRenderer(previous);
}

void TCvdMelloModule::RunJob(int16_t printMode, const std::string& outputFile, bool syncPosition) {
  // Scripting is used without a check here because WithOwnRenderer has already thrown if it is
  // null. The session's RunJob syncs the table cursors itself; its DebugJob does not, which is why
  // the method below does it first.
  WithOwnRenderer([&] { Scripting->RunJob(PrimaryTable, this, syncPosition, outputFile, printMode); });
}

void TCvdMelloModule::DebugJob(bool syncPosition) {
  SyncTableCursors();
  WithOwnRenderer([&] { Scripting->DebugJob(PrimaryTable, syncPosition, FileName); });
}

}  // namespace cvd::scripting
