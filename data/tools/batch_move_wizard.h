// The batch move wizard without its window: the file type told by a name,
// the source columns of a file, the column mapping between the engine
// table's columns and the source's, the export preview, and the transfer
// through the batch move with its result texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/components/batch_move.h"
#include "data/components/table.h"

namespace cvd::tools {

// 0 text, 1 dBase (".dbf"), 2 XML (".xml"), 3 engine table (".dat"), by the
// extension without regard to case.
int FileTypeFromName(const std::string& fileName);

// The column names of a delimited text file (its first line, or Column1..)
// or a dBase file, as the batch move will read it.
std::vector<std::string> FileSourceColumns(int fileType, const std::string& fileName, char quote, char separator,
                                           bool columnNames, data::TCvdCharSet charSet);

// Target lines "name" or "name=source" beside the sources not yet assigned.
class TColumnMapping {
 public:
  void SetColumns(std::vector<std::string> targets, std::vector<std::string> sources);
  const std::vector<std::string>& Lines() const { return lines_; }
  const std::vector<std::string>& Sources() const { return sources_; }
  int SelectedLine = -1;
  int SelectedSource = -1;
  // "<": the selected source onto the selected line.
  void Assign();
  // ">": the line's source back to the source list.
  void Unassign();
  // "<<" and ">>".
  void AssignAll();
  void UnassignAll();
  // "Zuordnen": by name (without regard to case) or by position.
  void AutoAssign(bool sameName);
  // The batch move's mapping lines: "%s=$%d" for files read by position,
  // "%s=%s" for sources read by name; AutoInc targets left out when new
  // numbers are made.
  std::vector<std::string> Mappings(bool byPosition, bool recalcAutoInc, const std::vector<std::string>& autoIncColumns) const;

 private:
  static std::string Target(const std::string& line) { return line.substr(0, line.find('=')); }
  std::vector<std::string> lines_, sources_, allSources_;
};

// The export preview: an optional line of names, then at most 10 records,
// each value in Quote when one is set and the values separated by Separator
// when one is set; "<<< ----- >>>" when more records follow.
std::vector<std::string> ExportPreview(db::TDataSet& dataSet, bool columnNames, char quote, char separator);

enum TWizardMode { wmAppend, wmCopy, wmUpdate, wmAppendUpdate, wmDelete };

struct TTransferSettings {
  bool Import = true;
  int FileType = 0;
  std::string FileName;
  bool ColumnNames = true;
  char Quote = '"';
  char Separator = ';';
  data::TCvdCharSet CharSet = data::tcsAnsi;
  int Mode = wmAppend;
  std::string IndexName;
  std::string Filter;
  bool RecalcAutoInc = true;
  bool ExportFiltered = false;
};

// Runs the transfer between Table and the file; the result memo's lines.
std::vector<std::string> StartTransfer(data::TCvdTable& table, const TTransferSettings& settings,
                                       const std::vector<std::string>& mappings, std::int32_t& moved);

}  // namespace cvd::tools
