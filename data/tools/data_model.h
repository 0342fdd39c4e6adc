// The data model window and the table link dialog without their windows:
// the frames' grid, the column rows of a frame, the window's action table,
// the rebuild of a table, and the link list of the session (read, parsed,
// checked, changed and written back through the engine's link calls).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "data/components/table.h"

namespace cvd::tools {

// ---- The data model window

struct TFrameRect {
  int Left, Top, Width, Height;
  bool operator==(const TFrameRect&) const = default;
};
// Count frames of 244 x 220 in rows, steps 274 across and 225 down, for a
// window WindowWidth wide.
std::vector<TFrameRect> LayoutFrames(int count, int windowWidth);

// One row per column: its name and its description ("Zeichenkette mit 30
// Zeichen").
std::vector<std::pair<std::string, std::string>> FrameColumns(data::TCvdTable& table);

struct TDataModelAction {
  const char* Name;
  const char* Caption;
  const char* Hint;
  bool NeedsFrame;
};
extern const std::array<TDataModelAction, 8> kDataModelActions;

// Writes the table anew with its own structure (AlterTable with the
// definitions unchanged); an error is returned as its message, empty on
// success.
std::string RebuildTable(data::TCvdTable& table);

// ---- The table link dialog

struct TLinkParts {
  std::string TableA, ColumnA, TableB, ColumnB;
  bool operator==(const TLinkParts&) const = default;
};
// "$A[a]=$B[b]" into its four parts, by the positions of "[", "=" and the
// "[" after it.
TLinkParts ParseLinkText(const std::string& text);

class TTableLinkModel {
 public:
  TTableLinkModel(std::int32_t session, std::vector<data::TCvdTable*> tables) : session_(session), all_(std::move(tables)) {}

  // The table boxes' entries (relation tables left out) and the session's
  // links.
  void Load();
  const std::vector<std::string>& TableNames() const { return tableNames_; }
  data::TCvdTable* TableOf(int index) const;
  // The field names of a listed table, in order.
  std::vector<std::string> FieldNames(int index) const;
  int IndexOfTable(const std::string& name) const;

  std::vector<std::string> Links;
  int Selected = -1;

  // True and Text when the engine accepts the link of the two tables and
  // columns; else ErrorText.
  bool BuildLinkText(int tableA, const std::string& columnA, int tableB, const std::string& columnB, std::string& text,
                     std::string& errorText) const;
  bool Add(int tableA, const std::string& columnA, int tableB, const std::string& columnB, std::string& errorText);
  bool Replace(int tableA, const std::string& columnA, int tableB, const std::string& columnB, std::string& errorText);
  void Remove();
  // Every close writes the list to the session: true when the engine took
  // it, else ErrorText.
  bool Close(std::string& errorText);

 private:
  std::string LastError() const;
  std::int32_t session_;
  std::vector<data::TCvdTable*> all_;
  std::vector<std::string> tableNames_;
  std::vector<data::TCvdTable*> tables_;
};

}  // namespace cvd::tools
