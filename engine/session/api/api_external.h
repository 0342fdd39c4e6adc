// The other side of an import or an export: an external table, a row source
// or row target with named, typed columns and one current row whose values
// travel as wide texts. The handle API's import and export calls drive every
// kind (delimited text, XML data packets, dBase files, engine tables) through
// this one interface; the kinds live in the data-exchange library above the
// engine, which lists its factory among the engine's parts.
//
// Column numbers are 0-based. Type codes are the engine's column type codes
// (TCvdColumnTypeCode). Every failure of an external table is an ETable; the
// drivers catch it and turn it into their result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/session/session_list.h"
#include "engine/storage/record/definition_records.h"

namespace cvd {

class ETable : public std::runtime_error {
 public:
  ETable(const std::string& message, int16_t code) : std::runtime_error(message), errorCode_(code) {}
  // The message formed like printf from Format and Args.
  template <class... TArgs>
  static ETable Fmt(int16_t code, const char* format, TArgs... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::snprintf(text.data(), text.size() + 1, format, args...);
    return ETable(text, code);
  }

  int16_t ErrorCode() const noexcept { return errorCode_; }

 private:
  int16_t errorCode_;
};

class TExternalTable {
 public:
  TExternalTable() = default;
  TExternalTable(const TExternalTable&) = delete;
  TExternalTable& operator=(const TExternalTable&) = delete;
  virtual ~TExternalTable() = default;

  // The file name (Windows-1252), or the engine table's name.
  std::string Name;
  // The table is a target; set before Open.
  bool Writing = false;

  virtual void SetName(std::string_view name) { Name = std::string(name); }
  virtual int GetColumnCount() = 0;
  virtual void GetColumnName(int index, std::string& name) = 0;
  virtual int GetColumnType(int index) = 0;
  virtual int GetColumnSize(int index) = 0;
  // The total of progress reports and the place in it (bytes or records).
  virtual int64_t GetSize() = 0;
  virtual int64_t GetPosition() = 0;
  virtual void GetValue(int index, std::u16string& value) = 0;
  virtual void SetValue(int index, std::u16string_view value) = 0;
  // Opens a source, or creates a target.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  // Starts a new, empty current row (a target only).
  virtual void Append() = 0;
  // Writes the current row (a target only).
  virtual void Post() = 0;
  // Called by the drivers after every 100 written rows.
  virtual void Flush() = 0;
  // True once a move has passed the last row.
  virtual bool Eof() = 0;
  // Declares a column of a target before Open.
  virtual void AddColumn(std::string_view name, int typeCode, int size) = 0;

  [[noreturn]] static void RaiseError(const std::string& message, int16_t code) {
    throw ETable(message, code);
  }
};

// The file formats of an import or export.
enum class TCvdTableFormat : uint8_t { DBase = 0, Text = 1, Xml = 2, Cvd = 3 };
// The code page of the texts of a delimited text or dBase file: Windows-1252
// or code page 850.
enum class TCvdCharSet : uint8_t { Ansi = 0, Oem = 1 };

// A column of a dBase target as the engine table declares it.
struct TCvdExternalColumn {
  std::string Name;
  int Type = 0;
  int CharLength = 0;
  int Digits = 0;
  int Precision = 0;
};

// What a new external table is set up with before the calls drive it.
// Text files: Quote (0: none), Separator, ColumnNames (the first line holds
// the column names) and CharSet; dBase files: CharSet and, for a target,
// DBaseColumns; engine tables: Level and, for a target, FieldSpecs.
struct TCvdExternalTableSettings {
  char Quote = 0;
  char Separator = 0;
  bool ColumnNames = false;
  TCvdCharSet CharSet = TCvdCharSet::Ansi;
  int16_t Level = 5;
  std::vector<TCvdExternalColumn> DBaseColumns;
  std::vector<TCvdFieldSpec> FieldSpecs;
};

// What the import and export calls find among the engine's parts: a new
// external table of a format, on the session of the call (an engine table
// lives in it; the files are reached through the operating system).
class TCvdExternalTableFactory {
 public:
  virtual ~TCvdExternalTableFactory() = default;
  virtual std::unique_ptr<TExternalTable> NewTable(TCvdTableFormat format,
                                                   TCvdSessionHandle session,
                                                   const TCvdExternalTableSettings& settings) = 0;
};

}  // namespace cvd
