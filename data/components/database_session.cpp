// What the application asks of a database's session beside its tables:
// the links, the primary table they are read from, its variables and log
// level, and the check of a condition the user typed.
#include <array>
#include <vector>

#include "data/components/database.h"
#include "data/components/dataset.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

namespace {

// Passes requests on one database's session to the engine's handle API and turns its fixed-size
// text buffers into strings. The TCvdDatabase methods work on SessionHandle; where a caller names
// a table, FindTable first turns the name into a handle, so the table has to be open in the
// session. Negative engine results are returned unchanged or become false, nullopt or an empty
// text. CheckCondition goes further: it gathers the open cursors, lends the engine a handle list
// for the one call and releases it.
std::string TableNameOf(std::int32_t tableHandle, bool fullPath) {
  std::array<char, 260> name{};
  if (CvdEng::GetTableName(tableHandle, name.data(), static_cast<std::int16_t>(name.size() - 1), fullPath ? 1 : 0) < 0)
    return {};
  return name.data();
}

}  // namespace

TCvdExpressionFault ExpressionFault(std::int32_t session, std::int32_t code) {
  TCvdExpressionFault fault;
  std::array<char16_t, 256> line{};
  // Each buffer is zeroed and one element longer than the length told to the engine, so its text
  // stays terminated. The three queries are independent: one that fails leaves its own member
  // empty and the others still count.
  if (CvdEng::GetErrorLine(session, line.data(), 255) >= 0) fault.Line = line.data();
  std::array<char, 256> text{};
  if (CvdEng::GetErrorText(static_cast<std::int16_t>(code), text.data(), 255) >= 0) fault.CodeText = text.data();
  std::array<char, 256> last{};
  std::int16_t lastCode = 0;
  if (CvdEng::GetLastError(session, lastCode, last.data(), 255) >= 0) fault.LastError = last.data();
  return fault;
}

std::string OpenTableFileName(std::int32_t tableHandle) {
  // The engine's full path of a table is the folder of its files.
  const std::string name = TableNameOf(tableHandle, false);
  if (name.empty()) return {};
  std::string folder = TableNameOf(tableHandle, true);
  // Folder C:\Data and name Orders give C:\Data\Orders. A separator already there is not doubled,
  // and an empty folder leaves the bare name.
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + name;
}

std::int16_t TCvdDatabase::SetLinks(const std::u16string& links) { return CvdEng::SetLinks(SessionHandle, links.c_str()); }

std::optional<std::u16string> TCvdDatabase::GetLinks() {
  std::u16string links(32767, u'\0');
  if (CvdEng::GetLinks(SessionHandle, links.data(), 32766) < 0) return std::nullopt;
  // Cuts the string at the first terminator; otherwise it would keep its full 32767 characters,
  // the rest of them nulls.
  links.resize(std::char_traits<char16_t>::length(links.c_str()));
  return links;
}

std::int16_t TCvdDatabase::SetSessionLogLevel(int level) {
  return CvdEng::SetLogLevel(SessionHandle, static_cast<std::int16_t>(level));
}

std::string TCvdDatabase::LastErrorText() {
  std::array<char, 256> text{};
  std::int16_t code = 0;
  CvdEng::GetLastError(SessionHandle, code, text.data(), 255);
  return text.data();
}

bool TCvdDatabase::SetPrimaryTable(const std::string& tableName) {
  const std::int16_t handle = CvdEng::FindTable(SessionHandle, os::AnsiToWide(tableName).c_str());
  // A handle of 0 or less means the name was not found, and SetPrimaryTable is then not called.
  return handle > 0 && CvdEng::SetPrimaryTable(SessionHandle, handle) >= 0;
}

bool TCvdDatabase::SetPrimaryTable(TCvdDataSet& dataSet) {
  return CvdEng::SetPrimaryTable(SessionHandle, CvdEng::GetCursorTable(dataSet.CursorHandle)) >= 0;
}

std::optional<TCvdDatabase::TLinkInfo> TCvdDatabase::LinkOf(const std::string& tableName) {
  const std::int16_t detail = CvdEng::FindTable(SessionHandle, os::AnsiToWide(tableName).c_str());
  if (detail <= 0) return std::nullopt;
  std::array<char, 256> masterFields{}, detailFields{};
  // The answer is the master's table handle, so 0 or less ends in nullopt just as an unknown table
  // name does.
  const std::int16_t master = CvdEng::GetLinkInfo(detail, masterFields.data(), detailFields.data(), 255, 255);
  if (master <= 0) return std::nullopt;
  std::string masterTable = TableNameOf(master, false);
  if (masterTable.empty()) return std::nullopt;
  return TLinkInfo{std::move(masterTable), masterFields.data(), detailFields.data()};
}

// The call demands both field buffers, but their texts are dropped; the result alone is wanted.
std::int16_t TCvdDatabase::MasterLinkKind(TCvdDataSet& detail, TCvdDataSet& primary) {
  std::array<char, 256> masterFields{}, detailFields{};
  return CvdEng::GetMasterLinkFor(CvdEng::GetCursorTable(detail.CursorHandle),
                                  CvdEng::GetCursorTable(primary.CursorHandle), masterFields.data(),
                                  detailFields.data(), 255, 255);
}

std::int16_t TCvdDatabase::SetVariable(const std::string& name, const std::string& expression) {
  return CvdEng::SetVariable(SessionHandle, name.c_str(), expression.c_str());
}

std::int16_t TCvdDatabase::CheckCondition(const std::u16string& condition) {
  std::vector<std::int16_t> cursors;
  for (int i = 0; i < DataSetCount(); ++i) {
    // Data sets of another class and those without a cursor are left out. The list keeps the order
    // of DataSets.
    auto* member = dynamic_cast<TCvdDataSet*>(&DataSets(i));
    if (member != nullptr && member->CursorHandle > 0) cursors.push_back(member->CursorHandle);
  }
  std::int16_t* list = CvdEng::NewTableHdlList(static_cast<std::int32_t>(cursors.size()));
  if (list == nullptr) throw db::EDatabaseError("Out of memory for a cursor list");
  std::copy(cursors.begin(), cursors.end(), list);
  std::array<std::uint8_t, 1024> code{};
  const std::int16_t r = CvdEng::EvaluateExpression(SessionHandle, list, 0, code, condition.c_str());
  // The result is held in r so that the list is released on success and on refusal alike. Nothing
  // reads code afterwards.
  CvdEng::ReleaseTableHdlList(list);
  return r;
}

}  // namespace cvd::data
