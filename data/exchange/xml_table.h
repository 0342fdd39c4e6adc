// TXmlTable: an XML data packet (UTF-8) as the target of an export: a
// METADATA section that declares the columns and one ROW element per
// posted row, every line ended by CR LF. Columns of type GUID (21) are left
// out of the packet.
//
// Everything is escaped that XML needs escaped (& < > " in values and in
// names; TAB, CR and LF as character references so that attribute values
// keep them); other control characters cannot be written in XML 1.0 and
// fail the row. A column name that is no XML name cannot be a ROW
// attribute and fails the open. Dates and times are formatted from their
// parsed values, never cut from text by position; a text that is no date
// or time fails the row.
//
// As a source a data packet yields no rows and declares no columns.
#pragma once

#include <string>

#include "data/exchange/file_table.h"
#include "engine/foundation/files/file_system.h"

namespace cvd::data {

class TXmlTable final : public TFileTable {
 public:
  explicit TXmlTable(ThvFileSystem& fileSystem) : fileSystem_(fileSystem) {}
  ~TXmlTable() override;

  // ".xml" is added to a name without extension; a target gets the header.
  void Open() override;
  // A target gets its closing lines.
  void Close() override;
  void First() override {}
  void Next() override {}
  void Flush() override {}
  // ETable "Cannot post in non-writing mode" (code 0) unless writing.
  void Post() override;
  // A source has no rows; a target is always at its end.
  bool Eof() override { return true; }
  int64_t GetSize() override { return size_; }
  int64_t GetPosition() override { return Writing ? size_ : 0; }

  // The bytes of Text as they are; Text and CR LF.
  void WriteText(std::string_view text);
  void WriteLine(std::string_view text);
  // A value of Windows-1252 text in UTF-8 with the escapes above.
  void WriteTextValue(std::string_view text);

  // The value text of Text in a column of TypeCode (exposed for tests).
  static std::string ValueText(int typeCode, std::string_view text);
  // Text in UTF-8, escaped for an attribute value; ETable for a control
  // character that XML cannot hold.
  static std::string Escaped(std::string_view text);

 private:
  void WriteOut();

  ThvFileSystem& fileSystem_;
  int32_t handle_ = -1;
  std::string pending_;
  int64_t size_ = 0;
};

}  // namespace cvd::data
