/*
 * Backs the data model view: it places the table frames, describes their columns, rebuilds a table
 * and edits the links between tables. The link model works on a copy. Load fetches the links from
 * the engine session as one text and splits it into Links; Add, Replace and Remove change that
 * list, and Close joins it and hands it back. Until Close succeeds the session keeps its old
 * links. New link texts are checked by the engine before they enter the list.
 */
#include "data/tools/data_model.h"

#include <algorithm>

#include "engine/foundation/schema/column_tools.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/db/db_errors.h"
#include "platform/db/field_defs.h"
#include "platform/os/text_codec.h"

namespace cvd::tools {

// "\xD6" is closed before "ffnet" because f is a hex digit and would extend the escape. \xFC needs
// no split, since p is not one.
const std::array<TDataModelAction, 8> kDataModelActions = {{
    {"ActTableShowIndexes", "&Indexe ...", "\xD6" "ffnet die Indexverwaltung", true},
    {"ActEditTableStructure", "&Tabellenstruktur bearbeiten...",
     "Startet den Tabellen-Designer um die Struktur der Tabelle zu bearbeiten", true},
    {"ActViewTableStructure", "Tabellenstruktur anzeigen...",
     "Startet den Tabellen-Designer um die Struktur der Tabelle anzuzeigen", false},
    {"ActTableFullTextIndex", "&Volltext-Index erstellen...", "Startet den Assistenten zur Erstellung eines Volltextindex",
     true},
    {"ActTableRepair", "&Reparieren...", "", true},
    {"ActTableRename", "&Umbenennen...", "", true},
    {"ActTableStaticLinks", "Verkn&\xFCpfungen...", "", true},
    {"ActLayoutInWindow", "Im Fenster anordnen", "", false},
}};

// Fills rows from left to right in steps of 274 by 225. With a window width of 600, frames land at
// x 5 and 279; the next step would need 553 + 274 = 827, so the third goes to (5, 230). The test
// runs after a frame is placed, so even a very narrow window gets one frame per row.
std::vector<TFrameRect> LayoutFrames(int count, int windowWidth) {
  std::vector<TFrameRect> out;
  int x = 5, y = 5;
  for (int i = 0; i < count; ++i) {
    out.push_back({x, y, 244, 220});
    x += 274;
    if (x + 274 > windowWidth) {
      x = 5;
      y += 225;
    }
  }
  return out;
}

// Pairs each column's name with its description, in the order of the field definitions.
std::vector<std::pair<std::string, std::string>> FrameColumns(data::TCvdTable& table) {
  std::vector<std::pair<std::string, std::string>> rows;
  data::TCvdFieldDefs& defs = table.FieldDefsCvd();
  for (int i = 0; i < defs.Count(); ++i) {
    data::TCvdFieldDef& d = defs.Items(i);
    TCvdColumnDescription c;
    c.Name = d.Name();
    c.DataType = static_cast<int>(d.DataTypeCvd());
    c.Size = d.Size();
    c.Required = d.Required();
    c.CalcExpression = d.CalcExpression;
    c.ValuesOrTarget = d.ExtraText;
    rows.emplace_back(c.Name, DescribeColumn(c));
  }
  return rows;
}

std::string RebuildTable(data::TCvdTable& table) {
  try {
    // A closed table is opened for the rebuild and is not closed again here. An empty result means
    // success; otherwise it is the text of the exception.
    if (!table.Active()) table.Open();
    table.AlterTable();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// ----------------------------------------------------------------------------
// Links

TLinkParts ParseLinkText(const std::string& text) {
  // Takes apart the form BuildLinkText writes. In "$Orders[Cust]=$Customers[Id]" the marks are at
  // p1 = 7, pe = 13 and p2 = 24, with a size of 28. TableA is 6 characters from 1, ColumnA 13 - 2
  // - 7 = 4 from 8, TableB 24 - 13 - 2 = 9 from 15 and ColumnB 28 - 24 - 2 = 2 from 25. A
  // malformed left side returns all parts empty, a malformed right side just the left pair.
  TLinkParts p;
  const size_t p1 = text.find('[');
  const size_t pe = text.find('=');
  if (p1 == std::string::npos || pe == std::string::npos || p1 < 1 || pe < p1 + 2) return p;
  const size_t p2 = text.find('[', pe);
  p.TableA = text.substr(1, p1 - 1);
  p.ColumnA = text.substr(p1 + 1, pe - 2 - p1);
  if (p2 == std::string::npos || p2 < pe + 2 || text.size() < p2 + 2) return p;
  p.TableB = text.substr(pe + 2, p2 - pe - 2);
  p.ColumnB = text.substr(p2 + 1, text.size() - p2 - 2);
  return p;
}

void TTableLinkModel::Load() {
  // tableNames_ and tables_ run in parallel: one index serves both, so an entry skipped below must
  // be missing from both.
  tableNames_.clear();
  tables_.clear();
  for (data::TCvdTable* t : all_) {
    if (t == nullptr) continue;
    std::string name = t->TableName();
    // The folder is cut off before the dot is searched, so a dot in a folder name does no harm:
    // "data.v2\Orders.dat" becomes "Orders". Tables with the extension .rel are left out.
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) {
      if (db::SameText(name.substr(dot), ".rel")) continue;
      name = name.substr(0, dot);
    }
    tableNames_.push_back(name);
    tables_.push_back(t);
  }
  std::u16string text(256, u'\0');
  std::int16_t length = CvdEng::GetLinks(session_, text.data(), 255);
  // A length above 255 means the first buffer was too short, so the call is repeated with one of
  // the reported length plus a terminator.
  if (length > 255) {
    text.assign(static_cast<size_t>(length) + 1, u'\0');
    length = CvdEng::GetLinks(session_, text.data(), length);
  }
  // Cuts the buffer at its first null; the unused rest would otherwise end up in the last link.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  Links.clear();
  const std::string all = os::WideToAnsi(text);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\r', start);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(start, end - start);
    // Lines may end in CR alone or in CR LF; in the second case the LF is left at the front of the
    // next item. Empty items are dropped.
    if (!item.empty() && item.front() == '\n') item.erase(0, 1);
    if (!item.empty()) Links.push_back(item);
    start = end + 1;
  }
  Selected = Links.empty() ? -1 : 0;
}

data::TCvdTable* TTableLinkModel::TableOf(int index) const {
  // Any index out of range gives null, including the -1 that IndexOfTable returns for an unknown
  // name.
  return index >= 0 && index < static_cast<int>(tables_.size()) ? tables_[static_cast<size_t>(index)] : nullptr;
}

int TTableLinkModel::IndexOfTable(const std::string& name) const {
  for (size_t i = 0; i < tableNames_.size(); ++i)
    if (db::SameText(tableNames_[i], name)) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> TTableLinkModel::FieldNames(int index) const {
  std::vector<std::string> names;
  data::TCvdTable* t = TableOf(index);
  if (t == nullptr) return names;
  // The table is left as it was found: one opened just to read its fields is closed again.
  const bool wasActive = t->Active();
  if (!wasActive) t->Open();
  for (int i = 0; i < t->FieldCount(); ++i) names.push_back(t->Fields()[i].FieldName);
  if (!wasActive) t->Close();
  return names;
}

std::string TTableLinkModel::LastError() const {
  std::int16_t code = 0;
  // Zeroed and one longer than the length passed, so the text stays terminated.
  char text[256] = {};
  CvdEng::GetLastError(session_, code, text, 255);
  return text;
}

bool TTableLinkModel::BuildLinkText(int tableA, const std::string& columnA, int tableB, const std::string& columnB,
                                    std::string& text, std::string& errorText) const {
  errorText.clear();
  // Only the two tables are checked here; whether the columns exist and fit is left to CheckLink,
  // where zero means accepted. The text is already filled in when that check fails, so callers
  // must go by the result.
  if (TableOf(tableA) == nullptr || TableOf(tableB) == nullptr) {
    errorText = "Ausdruck nicht vollst\xE4ndig";
    return false;
  }
  text = db::Format("$%s[%s]=$%s[%s]", {tableNames_[static_cast<size_t>(tableA)], columnA,
                                        tableNames_[static_cast<size_t>(tableB)], columnB});
  if (CvdEng::CheckLink(session_, text.c_str()) == 0) return true;
  errorText = LastError();
  return false;
}

bool TTableLinkModel::Add(int tableA, const std::string& columnA, int tableB, const std::string& columnB,
                          std::string& errorText) {
  std::string text;
  // A refused link leaves both the list and the selection unchanged.
  if (!BuildLinkText(tableA, columnA, tableB, columnB, text, errorText)) return false;
  Links.push_back(text);
  Selected = static_cast<int>(Links.size()) - 1;
  return true;
}

bool TTableLinkModel::Replace(int tableA, const std::string& columnA, int tableB, const std::string& columnB,
                              std::string& errorText) {
  std::string text;
  if (!BuildLinkText(tableA, columnA, tableB, columnB, text, errorText)) return false;
  // The new text takes the old one's place, so the order of the links and the selection stay the
  // same.
  if (Selected >= 0 && Selected < static_cast<int>(Links.size())) Links[static_cast<size_t>(Selected)] = text;
  return true;
}

void TTableLinkModel::Remove() {
  if (Selected < 0 || Selected >= static_cast<int>(Links.size())) return;
  Links.erase(Links.begin() + Selected);
  // The selection keeps its index and so moves to the following link. Removing the last of three
  // moves it from 2 to 1; removing the only one gives -1, meaning none.
  if (Selected >= static_cast<int>(Links.size())) Selected = static_cast<int>(Links.size()) - 1;
}

bool TTableLinkModel::Close(std::string& errorText) {
  std::string joined;
  // CR goes between the links, not after the last, which is the separator Load splits at. An empty
  // list sends an empty text.
  for (size_t i = 0; i < Links.size(); ++i) joined += (i ? "\r" : "") + Links[i];
  const std::u16string wide = os::AnsiToWide(joined);
  if (CvdEng::SetLinks(session_, wide.c_str()) == 0) return true;
  // On failure Links is untouched, so the caller can show the message and try again.
  errorText = LastError();
  return false;
}

}  // namespace cvd::tools
