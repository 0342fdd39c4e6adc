#include "data/tools/batch_move_wizard.h"

#include <algorithm>
#include <charconv>

#include "data/exchange/file_table.h"
#include "data/exchange/xbase_table.h"
#include "engine/foundation/files/os_file_system.h"
#include "platform/db/db_errors.h"
#include "platform/db/field_defs.h"
#include "platform/os/text_codec.h"

namespace cvd::tools {

int FileTypeFromName(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("\\/");
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
  const std::string ext = fileName.substr(dot);
  if (db::SameText(ext, ".dbf")) return 1;
  if (db::SameText(ext, ".xml")) return 2;
  if (db::SameText(ext, ".dat")) return 3;
  return 0;
}

std::vector<std::string> FileSourceColumns(int fileType, const std::string& fileName, char quote, char separator,
                                           bool columnNames, data::TCvdCharSet charSet) {
  std::vector<std::string> names;
  ThvOSFileSystem fileSystem;
  if (fileType == 0) {
    data::TPlainTextTable table(fileSystem);
    table.SetName(fileName);
    table.Quote = quote;
    table.Separator = separator;
    table.ColumnNamesFirstLine = columnNames;
    table.CharSet = charSet;
    table.Open();
    for (int i = 0; i < table.GetColumnCount(); ++i) {
      std::string name;
      table.GetColumnName(i, name);
      names.push_back(name);
    }
    table.Close();
  } else if (fileType == 1) {
    data::TXbaseTable table(fileSystem);
    table.Oem = charSet == data::tcsOem;
    table.SetName(fileName);
    table.Open();
    for (int i = 0; i < table.GetColumnCount(); ++i) {
      std::string name;
      table.GetColumnName(i, name);
      names.push_back(name.substr(0, name.find('\0')));
    }
    table.Close();
  } else if (fileType == 2) {
    db::DatabaseError("Import-Format nicht unterst\xFCtzt");
  }
  return names;
}

// ----------------------------------------------------------------------------
// TColumnMapping

void TColumnMapping::SetColumns(std::vector<std::string> targets, std::vector<std::string> sources) {
  lines_ = std::move(targets);
  allSources_ = sources;
  sources_ = std::move(sources);
  SelectedLine = lines_.empty() ? -1 : 0;
  SelectedSource = sources_.empty() ? -1 : 0;
}

void TColumnMapping::Assign() {
  if (SelectedLine < 0 || SelectedLine >= static_cast<int>(lines_.size()) || SelectedSource < 0 ||
      SelectedSource >= static_cast<int>(sources_.size()))
    return;
  Unassign();
  std::string& line = lines_[static_cast<size_t>(SelectedLine)];
  const std::string source = sources_[static_cast<size_t>(SelectedSource)];
  line = Target(line) + "=" + source;
  sources_.erase(sources_.begin() + SelectedSource);
  if (SelectedLine + 1 < static_cast<int>(lines_.size())) ++SelectedLine;
  if (SelectedSource >= static_cast<int>(sources_.size())) SelectedSource = static_cast<int>(sources_.size()) - 1;
}

void TColumnMapping::Unassign() {
  if (SelectedLine < 0 || SelectedLine >= static_cast<int>(lines_.size())) return;
  std::string& line = lines_[static_cast<size_t>(SelectedLine)];
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string source = line.substr(eq + 1);
  line = line.substr(0, eq);
  // The source goes back to its place among the remaining ones.
  auto order = [&](const std::string& s) { return std::find(allSources_.begin(), allSources_.end(), s) - allSources_.begin(); };
  auto at = std::find_if(sources_.begin(), sources_.end(), [&](const std::string& s) { return order(s) > order(source); });
  sources_.insert(at, source);
  if (SelectedSource < 0) SelectedSource = 0;
}

void TColumnMapping::AssignAll() {
  SelectedLine = 0;
  SelectedSource = 0;
  while (!sources_.empty() && SelectedLine < static_cast<int>(lines_.size())) {
    const int before = SelectedLine;
    SelectedSource = 0;
    Assign();
    if (SelectedLine == before) break;  // the last line took its source
  }
}

void TColumnMapping::UnassignAll() {
  const int keep = SelectedLine;
  for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
    SelectedLine = i;
    Unassign();
  }
  SelectedLine = keep;
}

void TColumnMapping::AutoAssign(bool sameName) {
  UnassignAll();
  for (size_t i = 0; i < lines_.size() && !sources_.empty(); ++i) {
    const std::string target = Target(lines_[i]);
    auto it = sameName ? std::find_if(sources_.begin(), sources_.end(), [&](const std::string& s) { return db::SameText(s, target); })
                       : sources_.begin();
    if (it == sources_.end()) continue;
    lines_[i] = target + "=" + *it;
    sources_.erase(it);
  }
  SelectedSource = sources_.empty() ? -1 : 0;
}

std::vector<std::string> TColumnMapping::Mappings(bool byPosition, bool recalcAutoInc,
                                                  const std::vector<std::string>& autoIncColumns) const {
  std::vector<std::string> out;
  for (const std::string& line : lines_) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string target = line.substr(0, eq);
    const std::string source = line.substr(eq + 1);
    int n = 0;
    if (source.rfind("Spalte #", 0) == 0) {
      std::from_chars(source.data() + 8, source.data() + source.size(), n);
    } else {
      auto it = std::find(allSources_.begin(), allSources_.end(), source);
      if (it != allSources_.end()) n = static_cast<int>(it - allSources_.begin()) + 1;
    }
    if (n == 0) continue;
    if (recalcAutoInc && std::any_of(autoIncColumns.begin(), autoIncColumns.end(),
                                     [&](const std::string& a) { return db::SameText(a, target); }))
      continue;
    out.push_back(byPosition ? target + "=$" + std::to_string(n) : target + "=" + source);
  }
  return out;
}

// ----------------------------------------------------------------------------
// Preview and transfer

std::vector<std::string> ExportPreview(db::TDataSet& dataSet, bool columnNames, char quote, char separator) {
  std::vector<std::string> lines;
  if (!dataSet.Active()) return lines;
  auto join = [&](const std::vector<std::string>& values) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0 && separator != '\0') line += separator;
      line += quote != '\0' ? std::string(1, quote) + values[i] + quote : values[i];
    }
    return line;
  };
  if (columnNames) {
    std::vector<std::string> names;
    for (int i = 0; i < dataSet.FieldCount(); ++i) names.push_back(dataSet.Fields()[i].FieldName);
    lines.push_back(join(names));
  }
  int count = 0;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
    if (count == 10) {
      lines.push_back("<<< ----- >>>");
      break;
    }
    std::vector<std::string> values;
    for (int i = 0; i < dataSet.FieldCount(); ++i) values.push_back(dataSet.Fields()[i].AsString());
    lines.push_back(join(values));
    ++count;
  }
  dataSet.First();
  return lines;
}

std::vector<std::string> StartTransfer(data::TCvdTable& table, const TTransferSettings& s,
                                       const std::vector<std::string>& mappings, std::int32_t& moved) {
  moved = 0;
  data::TCvdBatchMove move;
  try {
    move.SetMappings(mappings);
    move.Direction = s.Import ? data::TBatchMoveDirection::bmdImport : data::TBatchMoveDirection::bmdExport;
    move.FileName = s.FileName;
    move.FileType = s.FileType == 1 ? data::tffDBase : s.FileType == 2 ? data::tffXmlPacket : data::tffSDF;
    move.ColumnNames = s.ColumnNames;
    move.Quote = s.Quote;
    move.Separator = s.Separator;
    move.CharSet = s.CharSet;
    static constexpr data::TCvdBatchMode kModes[] = {data::TCvdBatchMode::tbmAppend, data::TCvdBatchMode::tbmCopy,
                                                     data::TCvdBatchMode::tbmUpdate, data::TCvdBatchMode::tbmAppendUpdate,
                                                     data::TCvdBatchMode::tbmDelete};
    move.Mode = kModes[std::clamp(s.Mode, 0, 4)];
    const bool keyed = s.Mode == wmUpdate || s.Mode == wmAppendUpdate || s.Mode == wmDelete;
    if (!table.Active()) table.Open();
    table.SetIndexName(keyed ? s.IndexName : std::string());
    move.Filter = os::AnsiToWide(s.Filter);
    move.SetCvdDataSet(&table);
    table.SetFiltered(!s.Import && s.ExportFiltered);
    move.RecalcAutoInc = s.Import && s.RecalcAutoInc;
    if (s.Import && move.Mode == data::TCvdBatchMode::tbmCopy) {
      table.EmptyTable();
      move.Mode = data::TCvdBatchMode::tbmAppend;
    }
    move.Execute();
    moved = move.MovedCount;
    move.SetCvdDataSet(nullptr);
  } catch (const std::exception& e) {
    move.SetCvdDataSet(nullptr);
    return {"Beim Import/Export ist ein Fehler aufgetreten:", e.what()};
  }
  return {"Der Import/Export wurde erfolgreich abgeschlossen.",
          db::Format("%d Datens\xE4tze wurden \xFC" "bertragen.", {moved})};
}

}  // namespace cvd::tools
