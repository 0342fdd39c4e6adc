// TXmlTable: the header, the FIELD declarations, the ROW lines and their
// value texts.
#include "data/exchange/xml_table.h"

#include <cstdio>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/time/date_text.h"
#include "engine/storage/record/column_type.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

namespace {

// Writes a table as an XML data packet: Open writes the prolog and the field declarations, Post
// turns the row's texts into one ROW element, and Close adds the end tags. Output passes through
// WriteText, which gathers it in pending_ until WriteOut hands it to the file. Columns of type
// ctGuid are left out of both declarations and rows. For reading, Open only opens the file, takes
// its size and clears the column lists and the row.
constexpr size_t kWriteChunk = 64 * 1024;

// The part of a FIELD element between the quotes after fieldtype=.
std::string TypeText(int typeCode, int size) {
  // A result may run past its own closing quote into a further attribute, because Open adds the
  // last quote: a ctString of size 30 becomes fieldtype="string" WIDTH="30". An unlisted type
  // gives an empty fieldtype.
  switch (typeCode) {
    case ctString:
    case ctWideString: return "string\" WIDTH=\"" + std::to_string(size);
    case ctSmallInt:
    case ctByte: return "i2";
    case ctFloat: return "r8";
    case ctBoolean: return "boolean";
    case ctDate: return "date";
    case ctMemo:
    case ctWideMemo: return "bin.hex\" SUBTYPE=\"Text";
    case ctEnum: return "string\" WIDTH=\"40";
    case ctAutoInc:
    case ctLink:
    case ctLongInt: return "i4";
    case ctBlob: return "bin.hex\" SUBTYPE=\"Binary";
    case ctTime: return "time";
    case ctTimeStamp: return "dateTime";
    case ctLargeInt: return "i8";
    default: return "";
  }
}

bool IsNameStart(unsigned char c) {
  // 0xD7 and 0xF7 are the multiplication and division signs, which lie among the accented letters
  // of the code page.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7;
}

bool IsXmlName(std::string_view name) {
  // The first character has the stricter rule: "A1" passes, "1A" and the empty name do not.
  if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

[[noreturn]] void BadValue(std::string_view kind, std::string_view text) {
  throw ETable::Fmt(kErrWriteFailed, "\"%s\" is no %s", std::string(text).c_str(),
                    std::string(kind).c_str());
}

// yyyymmdd of a date text in the fixed form (dd.mm.yyyy).
std::string DateValue(std::string_view text) {
  TCvdPackedDate date = 0;
  // A text that parses to date 0 is refused as well, so callers must handle the empty text first.
  if (StrToDate(text, date) != 0 || date == 0) BadValue("date", text);
  int year = 0, month = 0, day = 0;
  DecodeDate(date, year, month, day);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", year, month, day);
  return buffer;
}

// hh:mm:sszzz of a time text (hh:mm, hh:mm:ss or hh:mm:ss.zzz).
std::string TimeValue(std::string_view text) {
  int32_t ms = 0;
  if (StrToMilliseconds(text, ms) != 0 || ms < 0) BadValue("time", text);
  char buffer[32];
  // The milliseconds follow the seconds without a separator: 13:45:07.250 is 49507250 ms and
  // becomes 13:45:07250.
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d%03d", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return buffer;
}

}  // namespace

TXmlTable::~TXmlTable() {
  try {
    Close();
  } catch (...) {
    // Close reports where it is called; a destructor cannot.
  }
}

std::string TXmlTable::Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // The unsigned type matters: as a negative char, a byte from 128 up would pass the test for
  // control characters below and throw.
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Tab and line breaks go out as character references, since an XML parser turns the raw
      // characters in an attribute value into blanks.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        if (c < 32) {
          throw ETable::Fmt(kErrWriteFailed, "Control character %d cannot be written to XML", c);
        }
        if (c < 128) {
          out.push_back(static_cast<char>(c));
        } else {
          // Converting byte by byte works because each byte is a whole character in a single-byte
          // code page.
          out += os::AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(&c), 1));
        }
    }
  }
  return out;
}

std::string TXmlTable::ValueText(int typeCode, std::string_view text) {
  switch (typeCode) {
    case ctString:
    case ctMemo:
    case ctEnum:
    case ctWideString:
    case ctWideMemo: return Escaped(text);
    case ctSmallInt:
    case ctByte:
    case ctAutoInc:
    case ctLongInt:
    case ctLargeInt: return Escaped(text);
    case ctFloat: {
      std::string value(text);
      // The decimal comma becomes a point, so "3,14" is written as 3.14.
      const size_t comma = value.find(',');
      if (comma != std::string::npos) value[comma] = '.';
      return Escaped(value);
    }
    case ctBoolean: {
      // The engine's texts for true begin with T (True) or J (Ja).
      const char first = text.empty() ? 0 : static_cast<char>(text[0] & ~0x20);
      return first == 'T' || first == 'J' ? "TRUE" : "FALSE";
    }
    case ctDate: return text.empty() ? std::string() : DateValue(text);
    case ctTime: return text.empty() ? std::string() : TimeValue(text);
    case ctTimeStamp: {
      if (text.empty()) return {};
      // Date and time may be parted by a blank or an underscore: "05.03.2024 13:45" gives
      // 20240305T13:45:00000. Without a gap the text is a date alone and gets midnight.
      const size_t gap = text.find_first_of(" _");
      if (gap == std::string_view::npos) return DateValue(text) + "T00:00:00000";
      return DateValue(text.substr(0, gap)) + "T" + TimeValue(text.substr(gap + 1));
    }
    // Types without a case here, ctBlob and ctLink among them, give an empty attribute value.
    default: return {};
  }
}

void TXmlTable::WriteOut() {
  if (pending_.empty() || handle_ < 0) return;
  const int32_t count = static_cast<int32_t>(pending_.size());
  // size_ already includes the pending bytes, so they belong that far before it: with size_ 70000
  // and 66000 pending, writing starts at 4000.
  const int64_t at = size_ - count;
  if (fileSystem_.WriteFile(handle_, pending_.data(), at, count) != count) {
    // Dropped before the throw, so that a later WriteOut does not send the same bytes again.
    pending_.clear();
    throw ETable::Fmt(kErrWriteFailed, "Cannot write to \"%s\"", Name.c_str());
  }
  pending_.clear();
}

void TXmlTable::WriteText(std::string_view text) {
  pending_.append(text);
  size_ += static_cast<int64_t>(text.size());
  // Any write can therefore be the one that reaches the file and throws, not just the last.
  if (pending_.size() >= kWriteChunk) WriteOut();
}

void TXmlTable::WriteLine(std::string_view text) {
  WriteText(text);
  WriteText("\r\n");
}

void TXmlTable::WriteTextValue(std::string_view text) { WriteText(Escaped(text)); }

void TXmlTable::Open() {
  // A file still open is finished under its old name before SetName changes it.
  Close();
  SetName(WithExtension(Name, ".xml"));
  size_ = 0;
  pending_.clear();
  if (!Writing) {
    handle_ = fileSystem_.OpenFile(Name, fmOpenRead | fmShareExclusive);
    if (handle_ < 0) throw ETable::Fmt(kErrOpenFailed, "Cannot open \"%s\"", Name.c_str());
    size_ = fileSystem_.GetFileSize(handle_);
    columnNames_.clear();
    columnTypes_.clear();
    columnSizes_.clear();
    row_.clear();
    return;
  }
  for (size_t i = 0; i < columnNames_.size(); ++i) {
    // Column names become attribute names in each ROW, where escaping cannot help, so they must be
    // valid XML names. The check comes before CreateFile, so a bad name creates no file.
    if (columnTypes_[i] != ctGuid && !IsXmlName(columnNames_[i])) {
      throw ETable::Fmt(kErrWriteFailed, "The column name \"%s\" cannot be written to XML",
                        columnNames_[i].c_str());
    }
  }
  handle_ = fileSystem_.CreateFile(Name);
  if (handle_ < 0) throw ETable::Fmt(kErrOpenFailed, "Cannot create \"%s\"", Name.c_str());
  row_.assign(columnNames_.size(), std::string());
  WriteLine("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
  WriteLine("<DATAPACKET Version=\"2.0\">");
  WriteLine("  <METADATA>");
  WriteLine("    <FIELDS>");
  for (size_t i = 0; i < columnNames_.size(); ++i) {
    if (columnTypes_[i] == ctGuid) continue;
    WriteText("      <FIELD attrname=\"");
    WriteTextValue(columnNames_[i]);
    WriteLine("\" fieldtype=\"" + TypeText(columnTypes_[i], columnSizes_[i]) + "\" />");
  }
  WriteLine("    </FIELDS>");
  WriteLine("  </METADATA>");
  WriteLine("  <ROWDATA>");
}

void TXmlTable::Post() {
  if (!Writing || handle_ < 0) RaiseError("Cannot post in non-writing mode", 0);
  // The whole line is made first: a value that fails leaves no half row.
  std::string line = "    <ROW RowState=\"4";
  for (size_t i = 0; i < columnNames_.size(); ++i) {
    if (columnTypes_[i] == ctGuid) continue;
    const std::string value = i < row_.size() ? row_[i] : std::string();
    try {
      // Each piece first closes the quote left open by the one before, starting with RowState, and
      // the end of the line closes the last. A column ID with value 7 gives RowState="4" ID="7"
      // />.
      line += "\" " + Escaped(columnNames_[i]) + "=\"" + ValueText(columnTypes_[i], value);
    } catch (const ETable& e) {
      // Thrown anew under the same error code, to add the column name that ValueText does not
      // know.
      throw ETable::Fmt(e.ErrorCode(), "Column \"%s\": %s", columnNames_[i].c_str(), e.what());
    }
  }
  line += "\" />";
  WriteLine(line);
}

void TXmlTable::Close() {
  // Makes a repeated Close do nothing, which the destructor and Open rely on.
  if (handle_ < 0) return;
  try {
    if (Writing) {
      WriteLine("  </ROWDATA>");
      WriteLine("</DATAPACKET>");
      // The rest below kWriteChunk is still in pending_ and would be lost without this call.
      WriteOut();
    }
  } catch (...) {
    fileSystem_.CloseFile(handle_);
    // Resetting the handle before the rethrow keeps the destructor from writing the end tags to a
    // closed file.
    handle_ = -1;
    throw;
  }
  fileSystem_.CloseFile(handle_);
  handle_ = -1;
}

}  // namespace cvd::data
