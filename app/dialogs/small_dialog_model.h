// What the small dialogs compute without a window: the list of linked
// tables and what its lines name, the macros a module offers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cvd::data {
class TCvdDatabase;
class TCvdTable;
}  // namespace cvd::data
namespace cvd::scripting {
class TCvdMelloModule;
}

namespace cvd::shell {

// The lines of the linked table list, sorted, without duplicates: other
// tables' link (and, unless LinksOnly, relation) fields that point to
// Table as "name (über BASE.FIELD)", then Table's own link and relation
// fields, then the tables the engine relates to Table, each by its base
// name alone. The last two only when LinksOnly is false.
std::vector<std::string> BuildLinkedTableList(data::TCvdDatabase& database, data::TCvdTable& table, bool linksOnly);

// The text before the line's first blank, without folder; the whole line
// when it has none.
std::string LinkedTableFileName(std::string_view line);

struct TLinkTarget {
  std::string TableName, FieldName;
};
// From "X (über T.F)": T and F; both empty when the line has no second
// blank.
TLinkTarget ParseLinkLine(std::string_view line);
// The link field when it lies in another table than Table (Foreign) or in
// Table itself (Own); empty otherwise.
std::string ForeignLinkField(const TLinkTarget& link, const data::TCvdTable& table);
std::string OwnLinkField(const TLinkTarget& link, const data::TCvdTable& table);

// The procedures a user may start: without parameters, and neither
// "OnOpenProject" nor "OnCloseProject" in any case, in module order.
std::vector<std::string> MacroProcedures(scripting::TCvdMelloModule& module);

}  // namespace cvd::shell
