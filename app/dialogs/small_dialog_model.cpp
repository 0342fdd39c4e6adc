/*
 * Computes the linked table list and the macro list as plain strings and takes a chosen list line
 * apart again. The builder writes lines of the form "name (über BASE.FIELD)", and the parsing
 * functions rely on the blanks, the dot and the closing bracket in them, so both sides have to
 * change together. A parsed link is then split into own or foreign by comparing its table name
 * with the table's base name.
 */
#include "app/dialogs/small_dialog_model.h"

#include <array>
#include <set>

#include "app/dialogs/name_text.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/foundation/schema/data_type.h"
#include "modules/scripting/scripting.h"

namespace cvd::shell {

namespace {

// A sorted list that takes a line once, both without regard to case.
struct TNameLess {
  // Of two lines that differ only in case, the set keeps the one inserted first, so the order of
  // the passes below decides which spelling is shown.
  bool operator()(const std::string& a, const std::string& b) const { return LowerName(a) < LowerName(b); }
};

bool IsLinkKind(data::TCvdFieldDef& def, bool linksOnly) {
  const TCvdDataType kind = def.DataTypeCvd();
  return kind == dtLink || (!linksOnly && kind == dtRelation);
}

}  // namespace

std::vector<std::string> BuildLinkedTableList(data::TCvdDatabase& database, data::TCvdTable& table, bool linksOnly) {
  std::set<std::string, TNameLess> lines;
  const std::string ownFile = LowerName(WithoutFolder(table.TableName()));
  const std::string ownName = WithoutDat(ownFile);
  const std::string ownBase = table.GetBaseTableName();

  // Other tables whose link fields point here.
  for (int i = 0; i < database.DataSetCount(); ++i) {
    auto* other = dynamic_cast<data::TCvdTable*>(&database.DataSets(i));
    // The table itself is left out here by file name; its links to itself are picked up by the
    // second pass.
    if (!other || LowerName(WithoutFolder(other->TableName())) == ownFile) continue;
    data::TCvdFieldDefs& defs = other->FieldDefsCvd();
    for (int f = 0; f < defs.Count(); ++f) {
      data::TCvdFieldDef& def = defs[f];
      if (!IsLinkKind(def, linksOnly)) continue;
      if (!SameName(WithoutDat(def.ExtraText), ownName)) continue;
      const std::string name = WithoutDat(LowerName(WithoutFolder(other->TableName())));
      // The literal is split after \xFC because "b" and "e" are hex digits and would otherwise be
      // read as part of the escape.
      lines.insert(name + " (\xFC" "ber " + other->GetBaseTableName() + "." + def.Name() + ")");
    }
  }
  if (linksOnly) return {lines.begin(), lines.end()};

  // This table's own link and relation fields; "@" links the table to itself.
  data::TCvdFieldDefs& defs = table.FieldDefsCvd();
  for (int f = 0; f < defs.Count(); ++f) {
    data::TCvdFieldDef& def = defs[f];
    if (!IsLinkKind(def, false)) continue;
    const std::string target = def.ExtraText == "@" ? ownBase : def.ExtraText;
    lines.insert(target + " (\xFC" "ber " + ownBase + "." + def.Name() + ")");
  }

  // Tables the engine relates to this one.
  if (table.CursorHandle > 0) {
    // MasterLinkKind is asked only after this table has been made the primary one. The primary
    // table is not set back here.
    database.SetPrimaryTable(table);
    for (int i = 0; i < database.DataSetCount(); ++i) {
      auto* other = dynamic_cast<data::TCvdTable*>(&database.DataSets(i));
      if (!other || other->CursorHandle <= 0) continue;
      const int16_t r = database.MasterLinkKind(*other, table);
      // A bare name has no blank, so ParseLinkLine yields an empty link for such a line.
      if (r == 1 || r == 2) lines.insert(other->GetBaseTableName());
    }
  }
  return {lines.begin(), lines.end()};
}

std::string LinkedTableFileName(std::string_view line) {
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::string(line);
  return WithoutFolder(line.substr(0, blank));
}

TLinkTarget ParseLinkLine(std::string_view line) {
  // "auftrag (über AUFTRAG.KDNR)": the blanks are at 7 and 13, the rest "AUFTRAG.KDNR)" is cut at
  // the bracket, and the dot separates AUFTRAG from KDNR. Without a dot the whole rest becomes the
  // table name.
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return {};
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  std::string_view link = line.substr(second + 1);
  if (const size_t close = link.find(')'); close != std::string_view::npos) link = link.substr(0, close);
  const size_t dot = link.find('.');
  if (dot == std::string_view::npos) return {std::string(link), {}};
  return {std::string(link.substr(0, dot)), std::string(link.substr(dot + 1))};
}

std::string ForeignLinkField(const TLinkTarget& link, const data::TCvdTable& table) {
  return SameName(link.TableName, table.GetBaseTableName()) ? std::string() : link.FieldName;
}

std::string OwnLinkField(const TLinkTarget& link, const data::TCvdTable& table) {
  return SameName(link.TableName, table.GetBaseTableName()) ? link.FieldName : std::string();
}

std::vector<std::string> MacroProcedures(scripting::TCvdMelloModule& module) {
  std::vector<std::string> names;
  const int count = module.GetProcedureCount();
  for (int i = 0; i < count; ++i) {
    const std::string name = module.GetProcedureName(i);
    if (!module.GetProcedureParameters(i).empty()) continue;
    if (SameName(name, "OnOpenProject") || SameName(name, "OnCloseProject")) continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace cvd::shell
