// The byte layout of the table data file's header, its reader (which checks
// every count, length and size before using it) and its writer.
//
// Byte order little-endian throughout. Texts are Windows-1252 from level 2 on,
// code page 850 at level 1. ShortString[n]: length byte (<= n), then n bytes.
// AnsiString16 / WideString16: u16 count, then bytes / UTF-16 units.
//
// Fixed part, levels 1 to 4 (offsets; "-" = not stored):
//   field                  level 1   level 2   level 3   level 4
//   magic u32 0xFF57AA64   -         0         0         0
//   level u16              -         4         4         4
//   language driver SS[3]  -         -         6         6
//   RecordCount u32        0         6         10        10
//   RecordSize u16         4         10        14        14
//   ColumnCount u16        6         12        16        16   (bit 15 ignored)
//   Capacity u32           -         -         -         18
//   index-name block       8 (67)    14 (677)  18 (677)  22 (2252)
//   descriptors            75 (46)   691 (46)  695 (54)  2274 (variable)
// A first u32 that is not the magic makes the file level 1 and is its
// record count.
//
// After the descriptors (levels 1 to 4): security field SS[10]; level 4 with
// Blowfish or Rijndael: the 36-byte key block (table_security.cpp); level 4:
// check block (u16 40, 80 enciphered bytes); enumeration values SS[20] per value of
// each Enum column; default texts (level 4: u16 count, then u16 column number
// and WideString16 per text; below: SS[255] per column with flag 1); range
// bounds per column with flag 2 (two Real48 at level 1, two doubles above);
// level 4: candidate keys, checks, foreign keys; with an AutoInc column the
// 50 bytes of ID-index columns and the u32 AutoInc counter, so the counter is
// the u32 just before the first record.
//
// Level 5:
//   OFFSET SIZE DESCRIPTION
//   0      4    magic
//   4      2    level 5
//   6      1    security level
//   7      4    RecordCount
//   11     4    reserved 0
//   15     4    AutoInc counter (next value; 0 without AutoInc column)
//   19     4    reserved 0
//   23     4502 index-name block (u16 count, 50 entries of u16 count + 44 units)
//   4525   4    L, the body's length
//   4529   L    body, enciphered (see ReadLevel5Body for its items); with
//                Blowfish or Rijndael its first 36 bytes are the key block
//                (table_security.cpp), in clear
// The body is padded with zeros so that D = 4529 + L is the largest multiple
// of 8192 not above 4529 + (body length) + 16384. Example: a 2000-byte body
// gives L = 11855, D = 16384.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/code_page.h"
#include "engine/foundation/text/collation.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/tablefile/data_file_format.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr uint32_t kMagic = 0xFF57AA64;
constexpr int16_t kMaxLevel = 5;
constexpr uint16_t kColumnCountMask = 0x7FFF;

// Offsets from the start of the file. RecordSize and ColumnCount have no entry because they
// directly follow RecordCount, and Capacity, where stored, follows them; ReadHeaderClassic reads
// the four in one run.
struct TClassicLayout {
  int32_t LanguageDriver;  // -1: not stored
  int32_t RecordCount;
  int32_t Capacity;  // -1: not stored
  int32_t Block;
  int32_t BlockSize;
};

// Index 0 unused; 5 gives the level-5 block only.
constexpr TClassicLayout kLayouts[6] = {
    {-1, 0, -1, 0, 0},    {-1, 0, -1, 8, 67},    {-1, 6, -1, 14, 677},
    {6, 10, -1, 18, 677}, {6, 10, 18, 22, 2252}, {-1, 7, -1, 23, 4502},
};

constexpr int kLanguageDriverWidth = 3;
constexpr int kSecurityFieldWidth = 10;
constexpr int kEnumValueWidth = 20;
constexpr int kMaxEnumValues = 15;
constexpr int kClassicDefaultWidth = 255;

// Index-name blocks.
constexpr int kLevel1IndexNameWidth = 12;
constexpr int kLevel1IndexNamesInHeader = 5;
// The low four bits count up to 15 names, which is what the 5 places in the header and the 10 in
// the side file hold together.
constexpr int kLevel1IndexCountMask = 0x0F;
constexpr int kSideFileNames = 10;
// Ten names of 1 + 12 bytes make 130 bytes, the exact size the side file is read and written with.
constexpr int kSideFileBytes = kSideFileNames * (kLevel1IndexNameWidth + 1);
constexpr int kIndexNameWidth = 44;
// A u16 count and 44 units make 90 bytes; 50 entries and the leading u16 give the 4502 bytes of
// the level-5 block.
constexpr int kLevel5IndexEntry = 2 + 2 * kIndexNameWidth;
constexpr size_t kMaxIndexNamesClassic = 15;
constexpr size_t kMaxIndexNames = 50;

// Level 5.
constexpr int32_t kLevel5SecurityLevel = 6;
constexpr int32_t kLevel5AutoIncCounter = 15;
constexpr int32_t kLevel5BodyLength = 4525;
constexpr int32_t kLevel5Body = 4529;
constexpr uint64_t kLevel5Alignment = 8192;
constexpr uint64_t kLevel5MinPadding = 16384;
// The fast scrambler takes at most 65535 bytes a call; a body is enciphered
// in pieces of this size, every piece on its own.
constexpr uint32_t kBodyCipherPiece = 32768;

size_t MaxIndexNames(int16_t level) { return level >= 4 ? kMaxIndexNames : kMaxIndexNamesClassic; }

// Each piece is passed with its offset from the start of data, so reading and writing must both
// start at the same byte and keep the same piece size. 70000 bytes go as 32768 at 0, 32768 at
// 32768 and 4464 at 65536. An empty buffer makes no call.
void ApplyCipherInPieces(TCvdEncryption& cipher, uint8_t* data, size_t size, bool encrypt) {
  for (size_t at = 0; at < size; at += kBodyCipherPiece) {
    const auto piece = static_cast<uint32_t>(std::min<size_t>(kBodyCipherPiece, size - at));
    if (encrypt) {
      cipher.EncryptAt(data + at, piece, TCvdCipherFile::Header, at);
    } else {
      cipher.DecryptAt(data + at, piece, TCvdCipherFile::Header, at);
    }
  }
}

// The line feed is the separator, so a value that contains one comes back from SplitLines as two
// values.
std::u16string JoinLines(const std::vector<std::string>& values) {
  std::string joined;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += values[i];
  }
  return os::AnsiToWide(joined);
}

// The reverse of JoinLines. An empty text gives no values, not one empty value; otherwise there is
// one value more than there are line feeds, so two feeds in a row give an empty value between
// them.
std::vector<std::string> SplitLines(std::u16string_view text) {
  std::vector<std::string> values;
  if (text.empty()) return values;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(u'\n', start);
    values.push_back(
        os::WideToAnsi(text.substr(start, end == std::u16string_view::npos ? end : end - start)));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return values;
}

void StripLeadingAt(std::u16string& s) {
  if (!s.empty() && s[0] == u'@') s.erase(0, 1);
}

// Without a format argument std::to_chars writes the shortest text that std::from_chars turns back
// into the same double, with a point whatever the locale. A bound therefore survives being stored
// as text in a level-5 header.
std::string FormatBound(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The whole text must be the number: an empty text, a leading blank or anything left behind the
// digits fails, so "1.5x" is refused and not read as 1.5.
bool ParseBound(std::string_view s, double& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

// ============================================================================
// Reading
// ============================================================================

// The cache sees the file in whole tiles; a header cut inside its last tile
// shows only in the file's own length.
uint64_t TCvdDataFile1::HeaderLimit() const {
  const auto tiles = static_cast<uint64_t>(storage_->SizeInBytes());
  try {
    TCvdStorage& storage = storage_->Storage();
    return std::min(tiles, static_cast<uint64_t>(storage.FileSystem->GetFileSize(storage.Handle)));
  } catch (const ECvdFileFailure&) {
    // A size the file system cannot tell leaves the tiles; anything else (a
    // lack of memory) is the answer of the read.
    return tiles;
  }
}

// The fetch calls back into this object, so the reader must not outlive it. The limit is taken
// once, when the reader is made; a ReadAt result other than 0 becomes a read failure in
// THeaderReader::Bytes.
THeaderReader TCvdDataFile1::FileReader() {
  return THeaderReader([this](uint64_t position, uint8_t* dest,
                              uint32_t count) { return ReadAt(position, dest, count, false) == 0; },
                       HeaderLimit(), storage_->FileName());
}

// The count the file can hold decides; the cache's view counts, since
// records another client appended may not be written yet.
void TCvdDataFile1::ClampRecordCount(uint32_t storedCount) {
  // position_ and recordSize_ must be set before this call, and ValidateCounts has already refused
  // a recordSize_ of 0, which would divide by zero here. With records from 16384, a record size of
  // 100 and a file of 17434 bytes, 1050 bytes remain and hold 10 whole records.
  const auto fileBytes = static_cast<uint64_t>(storage_->SizeInBytes());
  const uint64_t whole = fileBytes > position_ ? (fileBytes - position_) / recordSize_ : 0;
  recordCount_ = static_cast<int32_t>(std::min<uint64_t>({storedCount, whole, INT32_MAX}));
  // Remembers that the header promised more records than were accepted: a stored 12 with room for
  // 10 sets recordCount_ to 10 and this flag to true.
  recordCountClamped_ = storedCount > static_cast<uint64_t>(recordCount_);
}

void TCvdDataFile1::RaiseDamaged() const { RaiseEngineError(kErrDamaged, storage_->FileName()); }

// Runs before the counts are used: the column count sizes the definition list, and the record size
// is the divisor in ClampRecordCount.
void TCvdDataFile1::ValidateCounts(uint32_t columnCount, uint32_t recordSize,
                                   uint32_t capacity) const {
  if (columnCount < 1 || columnCount > static_cast<uint32_t>(kMaxColumnCount)) RaiseDamaged();
  if (recordSize < 1 || recordSize > static_cast<uint32_t>(kMaxRecordSize)) RaiseDamaged();
  if (capacity < 1) RaiseDamaged();
}

// Settles level_ first, because the layout table, the text conversion and the choice of reader
// depend on it. At level 1 the four bytes just read are the record count, and ReadHeaderClassic
// seeks back to read them again.
void TCvdDataFile1::ReadHeader(TCvdNamedDefs& candidateKeys, TCvdNamedDefs& foreignKeys) {
  THeaderReader reader = FileReader();
  const uint32_t first = reader.U32();
  if (first != kMagic) {
    level_ = 1;
  } else {
    const uint16_t level = reader.U16();
    // A file with the magic has at least level 2, so a stored 0 or 1 is damage and not a level-1
    // file.
    if (level < 2 || level > kMaxLevel) RaiseEngineError(kErrDamaged, storage_->FileName());
    level_ = static_cast<int16_t>(level);
  }
  if (level_ == 5) {
    ReadHeaderLevel5(reader, candidateKeys, foreignKeys);
  } else {
    ReadHeaderClassic(reader, candidateKeys, foreignKeys);
  }
}

// Copies the block out whole and parses it with a reader of its own, so a bad name length cannot
// run into the fields behind the block. Afterwards the caller's reader stands right behind the
// block, where the classic levels go on with the descriptors.
void TCvdDataFile1::ReadIndexNameBlock(THeaderReader& reader) {
  const TClassicLayout& layout = kLayouts[level_];
  reader.Seek(static_cast<uint64_t>(layout.Block));
  std::vector<uint8_t> block(static_cast<size_t>(layout.BlockSize));
  reader.Bytes(block.data(), static_cast<uint32_t>(block.size()));
  THeaderReader names(block, storage_->FileName());
  uint16_t count = names.U16();
  indexNames_.clear();
  if (level_ == 1) {
    // Only the low four bits are the count here; the upper bits are dropped and not treated as
    // damage.
    count &= kLevel1IndexCountMask;
    for (int i = 0; i < std::min<int>(count, kLevel1IndexNamesInHeader); ++i) {
      indexNames_.push_back(FromFile(names.ShortString(kLevel1IndexNameWidth), level_));
    }
    if (count > kLevel1IndexNamesInHeader) {
      std::vector<std::string> more;
      ReadSideFile(more);
      // The side file yields ten names whatever the count, so the surplus is cut off. With a count
      // of 7 five names come from the header and the first two from the side file.
      more.resize(static_cast<size_t>(count - kLevel1IndexNamesInHeader));
      indexNames_.insert(indexNames_.end(), more.begin(), more.end());
    }
  } else if (level_ == 5) {
    if (count > kMaxIndexNames) RaiseDamaged();
    for (uint16_t i = 0; i < count; ++i) {
      names.Seek(2 + static_cast<uint64_t>(kLevel5IndexEntry) * i);
      indexNames_.push_back(os::WideToAnsi(names.FixedWideString16(kIndexNameWidth)));
    }
  } else {
    if (count > MaxIndexNames(level_)) RaiseDamaged();
    // No FromFile is needed: from level 2 on the stored bytes are already in the code page used in
    // memory.
    for (uint16_t i = 0; i < count; ++i) indexNames_.push_back(names.ShortString(kIndexNameWidth));
  }
  reader.Seek(static_cast<uint64_t>(layout.Block + layout.BlockSize));
}

// Appends all ten name places, used or not; ReadIndexNameBlock cuts them to the count. It is
// called only when the header counts more than five names, so a table with fewer needs no side
// file.
void TCvdDataFile1::ReadSideFile(std::vector<std::string>& names) {
  ThvFileSystem& fs = storage_->FileSystem();
  const std::string name = SideFileName();
  const int32_t handle = fs.OpenFile(name, fmOpenRead | fmShareDenyNone);
  if (handle < 0) RaiseEngineError(kErrReadFailed, name);
  std::vector<uint8_t> bytes(kSideFileBytes);
  const int32_t got = fs.ReadFile(handle, bytes.data(), 0, kSideFileBytes);
  // Closed before the size is tested, so the error for a short file does not leave the handle
  // open.
  fs.CloseFile(handle);
  if (got != kSideFileBytes) RaiseEngineError(kErrDamaged, name);
  THeaderReader reader(bytes, os::AnsiToWide(name));
  for (int i = 0; i < kSideFileNames; ++i) {
    names.push_back(FromFile(reader.ShortString(kLevel1IndexNameWidth), 1));
  }
}

// The sections have no offsets of their own, so each must be consumed in full, in stored order,
// before the next can be found. Results that need the whole header, such as the start of the
// records and the column numbers of the kept columns, are settled after the last section.
void TCvdDataFile1::ReadHeaderClassic(THeaderReader& reader, TCvdNamedDefs& candidateKeys,
                                      TCvdNamedDefs& foreignKeys) {
  const TClassicLayout& layout = kLayouts[level_];
  if (layout.LanguageDriver >= 0) {
    reader.Seek(static_cast<uint64_t>(layout.LanguageDriver));
    languageDriver_ = reader.ShortString(kLanguageDriverWidth);
  } else {
    languageDriver_.clear();
  }
  reader.Seek(static_cast<uint64_t>(layout.RecordCount));
  const uint32_t storedCount = reader.U32();
  const uint16_t recordSize = reader.U16();
  const uint16_t columnCount = reader.U16() & kColumnCountMask;
  const uint32_t capacity = layout.Capacity >= 0 ? reader.U32() : kDefaultCapacity;
  ValidateCounts(columnCount, recordSize, capacity);
  recordSize_ = recordSize;
  capacity_ = capacity;
  ReadIndexNameBlock(reader);

  // Keeps every stored column, types 14 and 15 included, until the end: later sections go by the
  // stored columns, and dropping one early would give its data to a neighbour.
  TTableDefinition stored(columnCount);
  for (auto& column : stored) {
    if (level_ == 4) {
      ReadDescriptorLevel4(reader, column);
    } else {
      ReadDescriptorClassic(reader, column);
    }
  }

  const std::string field = reader.ShortString(kSecurityFieldWidth);
  // Works on a copy of the field. The same call that scrambles the field in WriteHeaderClassic
  // brings back the plain form here.
  std::string unscrambled = field;
  CvdCrypt::ScrambleString(unscrambled);
  // Clears the block of an earlier read, so that a table without a block cipher does not keep an
  // old one.
  keyBlock_ = TKeyBlock();
  if (level_ == 4 && IsBlockCipherField(unscrambled)) ReadKeyBlock(reader);
  // Taken here because it is next in the file, but judged only at the end, once a cipher has been
  // selected.
  uint8_t checkBlock[2 + 80] = {};
  if (level_ == 4) reader.Bytes(checkBlock, sizeof checkBlock);

  for (auto& column : stored) {
    if (column.ColumnType != ctEnum) continue;
    std::vector<std::string> values;
    // For an Enum column Length is the number of values, so exactly Length fields of 21 bytes are
    // consumed.
    for (uint16_t i = 0; i < column.Length; ++i) {
      values.push_back(FromFile(reader.ShortString(kEnumValueWidth), level_));
    }
    column.EnumValues = JoinLines(values);
  }

  if (level_ == 4) {
    // At level 4 only columns with a default text have an entry, so there can be no more entries
    // than columns. The numbers start at 1 and count stored columns; if a number comes twice, the
    // later text wins.
    const uint16_t count = reader.U16();
    if (count > columnCount) RaiseDamaged();
    for (uint16_t i = 0; i < count; ++i) {
      const uint16_t columnNo = reader.U16();
      if (columnNo < 1 || columnNo > columnCount) RaiseDamaged();
      std::u16string text = reader.WideString16();
      StripLeadingAt(text);
      stored[columnNo - 1].DefaultText = std::move(text);
    }
  } else {
    for (auto& column : stored) {
      // Below level 4 the flag alone decides whether a text is stored. Each flagged column takes
      // 256 bytes, even when its text is empty.
      if ((column.Flags & kcfComputed) == 0) continue;
      column.DefaultText =
          os::AnsiToWide(FromFile(reader.ShortString(kClassicDefaultWidth), level_));
    }
  }

  // Bounds by stored position; numbered by kept position once columns drop.
  std::vector<std::pair<double, double>> bounds(stored.size());
  // The file gives no column numbers with the bounds; they follow the order of the flagged
  // columns. A pair takes 12 bytes at level 1 and 16 above.
  for (size_t i = 0; i < stored.size(); ++i) {
    if ((stored[i].Flags & kcfRangeCheck) == 0) continue;
    if (level_ == 1) {
      bounds[i].first = reader.Real48();
      bounds[i].second = reader.Real48();
    } else {
      bounds[i].first = reader.Double();
      bounds[i].second = reader.Double();
    }
  }

  if (level_ == 4) {
    // Each of the three lists starts with its own u16 count, so an empty list is just a 0. A key
    // is primary only if its byte is exactly 1.
    for (uint16_t n = reader.U16(); n > 0; --n) {
      const bool primary = reader.U8() == 1;
      std::string name = reader.AnsiString16();
      const std::string columns = reader.AnsiString16();
      candidateKeys.Add(std::make_unique<TCvdCandidateKeyDef>(std::move(name), columns, primary));
    }
    for (uint16_t n = reader.U16(); n > 0; --n) {
      TConstraint check;
      check.Name = reader.AnsiString16();
      check.Condition = reader.WideString16();
      StripLeadingAt(check.Condition);
      checks_.push_back(std::move(check));
    }
    for (uint16_t n = reader.U16(); n > 0; --n) {
      std::string name = reader.AnsiString16();
      std::string referencedTable = reader.AnsiString16();
      // Level 4 stores the referenced columns before the table's own columns; level 5 stores the
      // own columns first. Both are plain texts, so an exchange would not be noticed while
      // reading.
      const std::string referencedColumns = os::WideToAnsi(reader.WideString16());
      const std::string columns = os::WideToAnsi(reader.WideString16());
      (void)reader.U8();
      const uint8_t onUpdate = reader.U8();
      const uint8_t onDelete = reader.U8();
      foreignKeys.Add(std::make_unique<TCvdEngineForeignKeyDef>(
          std::move(name), columns, std::move(referencedTable), referencedColumns, onUpdate,
          onDelete));
    }
  }

  // Asked of the stored list, since the column types in the file decide whether this last section
  // exists.
  const bool hasAutoInc = std::any_of(stored.begin(), stored.end(), [](const TColumnDefinition& c) {
    return c.ColumnType == ctAutoInc;
  });
  if (hasAutoInc) {
    reader.Bytes(idIndexColumns_, kIdIndexBytes);
    autoIncCounter_ = reader.U32();
  }
  // The reader has consumed the last section, so this is where the first record starts.
  // ClampRecordCount measures from here, and AutoIncCounterPosition counts four bytes back from
  // it.
  position_ = reader.Position();

  rangeChecks_.clear();
  uint16_t keptNo = 0;
  // Gives the bounds the numbers the columns will have once types 14 and 15 are gone. With stored
  // types String, 14 and a range-checked Integer, the Integer becomes column 2. This must come
  // before FinishColumnsRead, which moves the definitions out of stored.
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i].ColumnType == ctFormPlaceholder14 || stored[i].ColumnType == ctFormPlaceholder15)
      continue;
    ++keptNo;
    if ((stored[i].Flags & kcfRangeCheck) != 0) {
      rangeChecks_.push_back({keptNo, bounds[i].first, bounds[i].second});
    }
  }
  FinishColumnsRead(stored);
  MakeNamesUnique();

  if (position_ > HeaderLimit()) RaiseDamaged();
  ClampRecordCount(storedCount);
  BuildColumnLayout();

  const bool cipherChosen = SelectCipherFromField(unscrambled);
  if (!cipherChosen) RaiseEngineError(kErrBadPassword, storage_->FileName());
  if (level_ == 4) {
    // At level 4 this count stands in the file unenciphered, so a wrong value means damage. Only
    // the bytes behind it can tell a wrong password.
    if (ThvMemory::ReadSmallInt(checkBlock, 0) != 40) RaiseDamaged();
    if (!VerifyCheckBlock4(checkBlock)) RaiseEngineError(kErrBadPassword, storage_->FileName());
  }
  // Below level 4 there is no check block, so after the cipher is selected this is the remaining
  // test of the password. It comes after the record count and the column layout are set.
  if (!VerifyFirstRecord()) RaiseEngineError(kErrBadPassword, storage_->FileName());
}

// Columns of types 14 and 15 leave; names, lengths and self-references are
// settled as a reader of the column list expects them.
void TCvdDataFile1::FinishColumnsRead(TTableDefinition& stored) {
  columns_.clear();
  for (auto& column : stored) {
    if (column.ColumnType == ctFormPlaceholder14 || column.ColumnType == ctFormPlaceholder15)
      continue;
    columns_.push_back(std::move(column));
  }
  // A table that has only columns of types 14 and 15 keeps none and counts as damaged.
  if (columns_.empty()) RaiseDamaged();
  uint32_t sum = 0;
  for (const auto& column : columns_) sum += column.WholeSize();
  // The kept columns must fill the record exactly. The dropped types are left out of the sum
  // because they take no bytes in a record.
  if (sum != recordSize_) RaiseDamaged();

  // The file name without its folder and without a closing ".dat": "data\orders.dat" gives
  // "orders".
  const std::string ownName = [this] {
    std::string name = FileNameAnsi();
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() >= 4 && CompareAnsiText(name.substr(name.size() - 4), ".dat") == 0) {
      name.erase(name.size() - 4);
    }
    return name;
  }();
  for (size_t i = 0; i < columns_.size(); ++i) {
    TColumnDefinition& column = columns_[i];
    if (column.Name.empty()) column.Name = "Column" + std::to_string(i + 2);
    if (column.ColumnType == ctString && column.Length == column.Size) {
      // Only Length shrinks; Size and with it the record layout stay as stored. With LayoutX 10
      // and a name of 7 characters 60 remain, so a Length of 100 becomes 60. A negative remainder
      // becomes 0.
      const int width = 77 - column.LayoutX - static_cast<int>(column.Name.size());
      if (width < column.Length) column.Length = static_cast<uint16_t>(std::max(width, 0));
    }
    // A target of "@" stands for the table itself and is replaced by the file's name at the time
    // of reading.
    if ((column.ColumnType == ctLink || column.ColumnType == ctRelation) && column.Target == "@") {
      column.Target = ownName;
    }
  }
}

// The fields in front of the body lie at fixed offsets and in clear. The body is fetched whole,
// deciphered in memory and parsed by a second reader, whose limit keeps a bad count inside the
// body.
void TCvdDataFile1::ReadHeaderLevel5(THeaderReader& reader, TCvdNamedDefs& candidateKeys,
                                     TCvdNamedDefs& foreignKeys) {
  reader.Seek(kLevel5SecurityLevel);
  const uint8_t security = reader.U8();
  // Refused before the cast, so securityLevel_ never holds a value above the last method.
  if (security > static_cast<uint8_t>(TCvdEncryptionMethod::temRijndael)) RaiseDamaged();
  securityLevel_ = static_cast<TCvdEncryptionMethod>(security);
  const uint32_t storedCount = reader.U32();
  reader.Seek(kLevel5AutoIncCounter);
  autoIncCounter_ = reader.U32();
  ReadIndexNameBlock(reader);
  reader.Seek(kLevel5BodyLength);
  const uint32_t total = reader.U32();
  // Compared with what the file still holds before a buffer of that size is made.
  if (total > reader.Remaining()) RaiseDamaged();
  uint32_t length = total;
  keyBlock_ = TKeyBlock();
  if (UsesKeyBlock()) {
    // The stored length includes the key block. A body of 11855 bytes with a key block leaves
    // 11819 bytes to decipher.
    if (length < TKeyBlock::kBytes) RaiseDamaged();
    ReadKeyBlock(reader);
    length -= TKeyBlock::kBytes;
  }
  if (!SelectCipherFromLevel()) RaiseEngineError(kErrBadPassword, storage_->FileName());
  std::vector<uint8_t> body(length);
  reader.Bytes(body.data(), length);
  ApplyCipherInPieces(*cipher_, body.data(), body.size(), false);
  THeaderReader bodyReader(body, storage_->FileName());
  ReadLevel5Body(bodyReader, candidateKeys, foreignKeys);
  // Taken from the stored length and not from where the parsing stopped, because zero padding
  // follows the last item. A length of 11855 puts the first record at 16384.
  position_ = kLevel5Body + static_cast<uint64_t>(total);

  ClampRecordCount(storedCount);
  BuildColumnLayout();
}

// Body items: check block; security field; language driver; capacity;
// reserved u32; RecordSize; reserved u16; ID-index column names ("," joined;
// when not empty a reserved u8 follows); ColumnCount; per column: u8 type,
// name, u32 flags, u16 whole size, default text, then by type (String and
// WideString: attribute text, u16 character capacity; Float and Time: u8
// length; Memo and WideMemo: attribute text; Enum: values by line feeds; Link
// and Relation: target); candidate keys; checks; foreign keys; zero padding.
// A range-check column keeps its bounds as "low;high" in its default text.
void TCvdDataFile1::ReadLevel5Body(THeaderReader& body, TCvdNamedDefs& candidateKeys,
                                   TCvdNamedDefs& foreignKeys) {
  {
    // A wrong key shows first in the check block, before any count is read
    // from garbage.
    const uint64_t start = body.Position();
    // Tested here so that a body too short for the count is reported as a bad password; U16 would
    // raise damaged instead.
    if (body.Remaining() < 2) RaiseEngineError(kErrBadPassword, storage_->FileName());
    // This count has gone through the cipher, unlike at level 4, so a wrong value points to the
    // password and not to damage.
    if (body.U16() != 40) RaiseEngineError(kErrBadPassword, storage_->FileName());
    // VerifyLevel5Security is given the check block from its first byte, so the count just read is
    // put back.
    body.Seek(start);
    if (!VerifyLevel5Security(body)) RaiseEngineError(kErrBadPassword, storage_->FileName());
  }
  languageDriver_ = os::WideToAnsi(body.WideString16());
  const uint32_t capacity = body.U32();
  (void)body.U32();
  const uint16_t recordSize = body.U16();
  (void)body.U16();
  const std::u16string idText = body.WideString16();
  // This byte exists only behind a text that is not empty; WriteHeaderLevel5 leaves it out under
  // the same condition. Reading it always would shift every later item by one.
  if (!idText.empty()) (void)body.U8();
  const uint16_t columnCount = body.U16();
  ValidateCounts(columnCount, recordSize, capacity);
  capacity_ = capacity;
  recordSize_ = recordSize;

  TTableDefinition stored(columnCount);
  for (auto& column : stored) {
    column.ColumnType = body.U8();
    if (column.ColumnType > ctGuid) RaiseDamaged();
    column.Name = os::WideToAnsi(body.WideString16()).substr(0, 40);
    column.Flags = body.U32();
    // The stored whole size is one more than Size: a stored 21 gives a Size of 20.
    column.Size = static_cast<uint16_t>(body.U16() - 1);
    column.DefaultText = body.WideString16();
    // Each type must consume exactly what WriteHeaderLevel5 writes for it, since nothing marks
    // where a column ends. A type without a case has no further bytes.
    switch (column.ColumnType) {
      case ctString:
      case ctWideString:
        column.AttributeText = os::WideToAnsi(body.WideString16());
        (void)body.U16();
        break;
      case ctFloat:
      case ctTime: column.Length = body.U8(); break;
      case ctMemo:
      case ctWideMemo: column.AttributeText = os::WideToAnsi(body.WideString16()); break;
      case ctEnum: column.EnumValues = body.WideString16(); break;
      case ctLink:
      case ctRelation: column.Target = os::WideToAnsi(body.WideString16()).substr(0, 40); break;
      default: break;
    }
    // Types 14 and 15 are excused from the size test because FinishColumnsRead drops them.
    if (column.ColumnType != ctFormPlaceholder14 && column.ColumnType != ctFormPlaceholder15 &&
        !IsSaneColumnSize(column)) {
      RaiseDamaged();
    }
  }
  for (uint16_t n = body.U16(); n > 0; --n) {
    const bool primary = body.U8() == 1;
    std::string name = os::WideToAnsi(body.WideString16());
    const std::u16string columns = body.WideString16();
    candidateKeys.Add(TCvdCandidateKeyDef::CreateW(std::move(name), columns, primary));
  }
  for (uint16_t n = body.U16(); n > 0; --n) {
    TConstraint check;
    check.Name = os::WideToAnsi(body.WideString16());
    check.Condition = body.WideString16();
    // Only level 5 has room for this second text; the level-4 check list stores just the name and
    // the condition.
    check.Text2 = body.WideString16();
    checks_.push_back(std::move(check));
  }
  for (uint16_t n = body.U16(); n > 0; --n) {
    std::string name = os::WideToAnsi(body.WideString16());
    const std::string columns = os::WideToAnsi(body.WideString16());
    std::string referencedTable = os::WideToAnsi(body.WideString16());
    const std::string referencedColumns = os::WideToAnsi(body.WideString16());
    const uint8_t onUpdate = body.U8();
    const uint8_t onDelete = body.U8();
    foreignKeys.Add(TCvdEngineForeignKeyDef::CreateFromNames(
        std::move(name), columns, std::move(referencedTable), referencedColumns, onUpdate,
        onDelete));
  }

  FinishColumnsRead(stored);
  rangeChecks_.clear();
  // Runs on the kept columns, after FinishColumnsRead, so i + 1 is already the final column number
  // and no renumbering is needed as in ReadHeaderClassic.
  for (size_t i = 0; i < columns_.size(); ++i) {
    TColumnDefinition& column = columns_[i];
    if ((column.Flags & kcfRangeCheck) == 0) continue;
    const std::string text = os::WideToAnsi(column.DefaultText);
    const size_t semicolon = text.find(';');
    TCvdRangeCheck range{static_cast<uint16_t>(i + 1), 0, 0};
    // "0;100" gives Low 0 and High 100. A missing semicolon or an empty side, as in "0;", is
    // damage.
    if (semicolon == std::string::npos || !ParseBound(text.substr(0, semicolon), range.Low) ||
        !ParseBound(text.substr(semicolon + 1), range.High)) {
      RaiseDamaged();
    }
    rangeChecks_.push_back(range);
    // The text was the bounds and not a default, so it must not stay behind as one.
    // WriteHeaderLevel5 builds it again from rangeChecks_.
    column.DefaultText.clear();
  }

  // Turns the names back into the binary entries the classic levels store: column number at 0,
  // whole size at 2, type at 4. A name that matches no column takes no entry, names beyond the
  // last entry are ignored, and unused entries stay zero, which the writer reads as no column.
  std::memset(idIndexColumns_, 0, sizeof idIndexColumns_);
  int entry = 0;
  for (const std::string& name : ParseCommaText(os::WideToAnsi(idText))) {
    if (entry == kIdIndexEntries) break;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (CompareAnsiText(columns_[i].Name, name) != 0) continue;
      uint8_t* p = idIndexColumns_ + entry * kIdIndexEntrySize;
      ThvMemory::WriteSmallInt(p, 0, static_cast<uint16_t>(i + 1));
      ThvMemory::WriteSmallInt(p, 2, static_cast<uint16_t>(columns_[i].WholeSize()));
      p[4] = columns_[i].ColumnType;
      ++entry;
      break;
    }
  }
}

// ============================================================================
// Writing
// ============================================================================

void TCvdDataFile1::EncodeIndexNameBlock(uint8_t* block) const {
  const TClassicLayout& layout = kLayouts[level_];
  std::memset(block, 0, static_cast<size_t>(layout.BlockSize));
  const size_t count = std::min(indexNames_.size(), MaxIndexNames(level_));
  // At level 1 this is the count of all names, up to 15, although at most five of them fit in the
  // block. A count above 5 is what sends the reader to the side file.
  ThvMemory::WriteSmallInt(block, 0, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    if (level_ == 1) {
      if (i >= static_cast<size_t>(kLevel1IndexNamesInHeader)) break;
      ThvMemory::WriteShortString(block, 2 + (kLevel1IndexNameWidth + 1) * i,
                                  ToFile(indexNames_[i], 1), kLevel1IndexNameWidth);
    } else if (level_ == 5) {
      ThvMemory::WriteWideString16(block, 2 + kLevel5IndexEntry * i, os::AnsiToWide(indexNames_[i]),
                                   kIndexNameWidth);
    } else {
      ThvMemory::WriteShortString(block, 2 + (kIndexNameWidth + 1) * i, indexNames_[i],
                                  kIndexNameWidth);
    }
  }
}

// Returns 0 when nothing has to be written and a negative code on failure. With five names or
// fewer an existing side file is left as it is; the count in the header keeps the reader from
// opening it.
int32_t TCvdDataFile1::WriteSideFile() {
  if (level_ != 1 || indexNames_.size() <= static_cast<size_t>(kLevel1IndexNamesInHeader)) return 0;
  std::vector<uint8_t> bytes(kSideFileBytes, 0);
  for (size_t i = kLevel1IndexNamesInHeader;
       i < std::min(indexNames_.size(), kMaxIndexNamesClassic); ++i) {
    ThvMemory::WriteShortString(bytes.data(),
                                (kLevel1IndexNameWidth + 1) * (i - kLevel1IndexNamesInHeader),
                                ToFile(indexNames_[i], 1), kLevel1IndexNameWidth);
  }
  ThvFileSystem& fs = storage_->FileSystem();
  const std::string name = SideFileName();
  const int32_t handle = fs.CreateFile(name);
  if (handle < 0) return -kErrWriteFailed;
  const int32_t written = fs.WriteFile(handle, bytes.data(), 0, kSideFileBytes);
  fs.CloseFile(handle);
  // A short write counts as a failure too, since ReadSideFile accepts only the full 130 bytes.
  return written == kSideFileBytes ? 0 : -kErrWriteFailed;
}

// Builds the header in memory and writes it with one call at offset 0. Its length becomes
// position_, the start of the records, so records already in the file would no longer be found if
// the length changed. The side file is written only after the header succeeded.
void TCvdDataFile1::WriteHeader(const TCvdNamedDefs& candidateKeys,
                                const TCvdNamedDefs& foreignKeys) {
  THeaderWriter writer;
  if (level_ == 5) {
    WriteHeaderLevel5(writer, candidateKeys, foreignKeys);
  } else {
    WriteHeaderClassic(writer, candidateKeys, foreignKeys);
  }
  position_ = writer.Position();
  if (WriteAt(0, writer.Data().data(), static_cast<uint32_t>(writer.Data().size()), false) < 0 ||
      WriteSideFile() < 0) {
    RaiseEngineError(kErrWriteFailed, "Internal file creation error");
  }
}

// Has to write the sections in the order ReadHeaderClassic consumes them, with the same conditions
// on level, type and flags. Any difference shifts everything behind it.
void TCvdDataFile1::WriteHeaderClassic(THeaderWriter& writer, const TCvdNamedDefs& candidateKeys,
                                       const TCvdNamedDefs& foreignKeys) {
  const TClassicLayout& layout = kLayouts[level_];
  if (level_ >= 2) {
    writer.U32(kMagic);
    writer.U16(static_cast<uint16_t>(level_));
  }
  if (layout.LanguageDriver >= 0) writer.ShortString(languageDriver_, kLanguageDriverWidth);
  writer.U32(static_cast<uint32_t>(recordCount_));
  writer.U16(recordSize_);
  writer.U16(static_cast<uint16_t>(columns_.size()));
  if (layout.Capacity >= 0) writer.U32(capacity_);
  writer.Reserve(static_cast<size_t>(layout.BlockSize));
  // The fields written so far must add up to layout.Block: at level 3 they are 4 + 2 + 4 + 4 + 2 +
  // 2 = 18 bytes. The pointer is used at once, before another append can move the buffer.
  EncodeIndexNameBlock(writer.At(static_cast<uint64_t>(layout.Block)));

  for (const auto& column : columns_) {
    if (level_ == 4) {
      WriteDescriptorLevel4(writer, column);
    } else {
      WriteDescriptorClassic(writer, column);
    }
  }

  // The plain field is needed to decide on a key block and to select the cipher, so it is
  // scrambled only right before it is written. The key block must exist before the cipher is
  // selected, and the check block needs the cipher.
  std::string field = BuildSecurityField();
  keyBlock_ = TKeyBlock();
  if (level_ == 4 && IsBlockCipherField(field)) NewKeyBlock();
  // Only a cipher level without a password fails here.
  if (!SelectCipherFromField(field)) RaiseEngineError(kErrBadPasswordForm, storage_->FileName());
  CvdCrypt::ScrambleString(field);
  writer.ShortString(field, kSecurityFieldWidth);
  if (keyBlock_.Present) WriteKeyBlock(writer);
  if (level_ == 4) WriteCheckBlock4(writer);

  for (const auto& column : columns_) {
    if (column.ColumnType != ctEnum) continue;
    // The reader takes Length values for the column, while this loop writes as many as the text
    // has lines. The two must agree, or the reader finds every later section at the wrong place.
    for (const std::string& value : SplitLines(column.EnumValues)) {
      writer.ShortString(ToFile(value, level_), kEnumValueWidth);
    }
  }

  if (level_ == 4) {
    uint16_t count = 0;
    // Counts with the same test as the loop below, because the reader trusts this number to find
    // the end of the list.
    for (const auto& column : columns_) count += column.DefaultText.empty() ? 0 : 1;
    writer.U16(count);
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].DefaultText.empty()) continue;
      writer.U16(static_cast<uint16_t>(i + 1));
      writer.WideString16(columns_[i].DefaultText);
    }
  } else {
    for (const auto& column : columns_) {
      if ((column.Flags & kcfComputed) == 0) continue;
      writer.ShortString(ToFile(os::WideToAnsi(column.DefaultText), level_), kClassicDefaultWidth);
    }
  }

  // No column number is written, so rangeChecks_ must hold one entry for each column with the
  // range flag, in column order.
  for (const auto& range : rangeChecks_) {
    if (level_ == 1) {
      writer.Real48(range.Low);
      writer.Real48(range.High);
    } else {
      writer.Double(range.Low);
      writer.Double(range.High);
    }
  }

  if (level_ == 4) {
    writer.U16(static_cast<uint16_t>(candidateKeys.Count()));
    for (int i = 0; i < candidateKeys.Count(); ++i) {
      const auto& key = candidateKeys.ItemAs<TCvdCandidateKeyDef>(i);
      writer.U8(key.Primary() ? 1 : 0);
      writer.AnsiString16(key.Name());
      writer.AnsiString16(key.ColumnReferences());
    }
    writer.U16(static_cast<uint16_t>(checks_.size()));
    for (const auto& check : checks_) {
      writer.AnsiString16(check.Name);
      writer.WideString16(check.Condition);
    }
    writer.U16(static_cast<uint16_t>(foreignKeys.Count()));
    for (int i = 0; i < foreignKeys.Count(); ++i) {
      const auto& key = foreignKeys.ItemAs<TCvdEngineForeignKeyDef>(i);
      writer.AnsiString16(key.Name());
      writer.AnsiString16(key.ReferencedTable());
      writer.WideString16(os::AnsiToWide(key.ReferencedColumnsCommaText()));
      writer.WideString16(os::AnsiToWide(key.ColumnsCommaText()));
      // The reader skips the first of the three action bytes and takes the second as the update
      // action and the third as the delete action.
      writer.U8(key.OnUpdate());
      writer.U8(key.OnUpdate());
      writer.U8(key.OnDelete());
    }
  }

  // Must stay the last section: ReadHeaderClassic takes the byte after the counter as the start of
  // the records, and AutoIncCounterPosition expects the counter in the four bytes before it.
  if (hasAutoInc_) {
    writer.Bytes(idIndexColumns_, kIdIndexBytes);
    writer.U32(autoIncCounter_);
  }
}

// The body is collected in a writer of its own, because its padded length stands in front of it
// and the cipher runs over the finished body. The key block is made and the cipher selected before
// the first body item is written.
void TCvdDataFile1::WriteHeaderLevel5(THeaderWriter& writer, const TCvdNamedDefs& candidateKeys,
                                      const TCvdNamedDefs& foreignKeys) {
  keyBlock_ = TKeyBlock();
  if (UsesKeyBlock()) NewKeyBlock();
  if (!SelectCipherFromLevel()) RaiseEngineError(kErrBadPasswordForm, storage_->FileName());
  writer.U32(kMagic);
  writer.U16(5);
  writer.U8(static_cast<uint8_t>(securityLevel_));
  writer.U32(static_cast<uint32_t>(recordCount_));
  writer.U32(0);
  // The fields before it take 4 + 2 + 1 + 4 + 4 = 15 bytes, the offset AutoIncCounterPosition
  // uses. With the two fields of four bytes from here on, the index-name block starts at 23.
  writer.U32(hasAutoInc_ ? autoIncCounter_ : 0);
  writer.U32(0);
  writer.Reserve(static_cast<size_t>(kLayouts[5].BlockSize));
  EncodeIndexNameBlock(writer.At(static_cast<uint64_t>(kLayouts[5].Block)));

  THeaderWriter body;
  // First in the body, so that the reader can test the key before it trusts any count.
  WriteLevel5Security(body);
  body.WideString16(os::AnsiToWide(languageDriver_));
  body.U32(capacity_);
  body.U32(0);
  body.U16(recordSize_);
  body.U16(0);
  std::vector<std::string> idNames;
  // Stores the ID-index columns by name and leaves out empty entries, whose column number is 0,
  // and numbers beyond the last column. ReadLevel5Body finds number, size and type again from the
  // name.
  for (int i = 0; i < kIdIndexEntries; ++i) {
    const uint16_t columnNo =
        ThvMemory::ReadSmallInt(idIndexColumns_, static_cast<size_t>(i) * kIdIndexEntrySize);
    if (columnNo >= 1 && columnNo <= columns_.size())
      idNames.push_back(columns_[columnNo - 1].Name);
  }
  const std::string idText = idNames.empty() ? std::string() : FormatCommaText(idNames);
  body.WideString16(os::AnsiToWide(idText));
  if (!idText.empty()) body.U8(0);
  body.U16(static_cast<uint16_t>(columns_.size()));
  for (size_t i = 0; i < columns_.size(); ++i) {
    const TColumnDefinition& column = columns_[i];
    body.U8(column.ColumnType);
    body.WideString16(os::AnsiToWide(column.Name));
    body.U32(column.Flags);
    body.U16(static_cast<uint16_t>(column.WholeSize()));
    std::u16string defaultText = column.DefaultText;
    // For a range-checked column the bounds take the place of the default text, as "low;high". The
    // column itself is not changed, only the copy that is written.
    for (const auto& range : rangeChecks_) {
      if (range.ColumnNo == i + 1)
        defaultText = os::AnsiToWide(FormatBound(range.Low) + ";" + FormatBound(range.High));
    }
    body.WideString16(defaultText);
    switch (column.ColumnType) {
      case ctString:
      case ctWideString:
        body.WideString16(os::AnsiToWide(column.AttributeText));
        body.U16(static_cast<uint16_t>(CharacterCapacity(column)));
        break;
      case ctFloat:
      case ctTime: body.U8(static_cast<uint8_t>(column.Length)); break;
      case ctMemo:
      case ctWideMemo: body.WideString16(os::AnsiToWide(column.AttributeText)); break;
      case ctEnum: body.WideString16(column.EnumValues); break;
      case ctLink:
      case ctRelation: body.WideString16(os::AnsiToWide(column.Target)); break;
      default: break;
    }
  }
  body.U16(static_cast<uint16_t>(candidateKeys.Count()));
  for (int i = 0; i < candidateKeys.Count(); ++i) {
    const auto& key = candidateKeys.ItemAs<TCvdCandidateKeyDef>(i);
    body.U8(key.Primary() ? 1 : 0);
    body.WideString16(os::AnsiToWide(key.Name()));
    body.WideString16(key.ColumnNames());
  }
  body.U16(static_cast<uint16_t>(checks_.size()));
  for (const auto& check : checks_) {
    body.WideString16(os::AnsiToWide(check.Name));
    body.WideString16(check.Condition);
    body.WideString16(check.Text2);
  }
  body.U16(static_cast<uint16_t>(foreignKeys.Count()));
  for (int i = 0; i < foreignKeys.Count(); ++i) {
    const auto& key = foreignKeys.ItemAs<TCvdEngineForeignKeyDef>(i);
    body.WideString16(os::AnsiToWide(key.Name()));
    // Own columns, referenced table, referenced columns: the order ReadLevel5Body expects, which
    // differs from the level-4 list.
    body.WideString16(key.ColumnNames());
    body.WideString16(os::AnsiToWide(key.ReferencedTable()));
    body.WideString16(key.ReferencedColumnNames());
    body.U8(key.OnUpdate());
    body.U8(key.OnDelete());
  }

  const uint64_t lead = keyBlock_.Present ? TKeyBlock::kBytes : 0;
  // Rounding down loses at most 8191 of the 16384 bytes added, so at least 8193 bytes of padding
  // remain and the Reserve below never gets a negative count. With a key block and 2000 bytes of
  // items the sum is 22949, the end 16384, the length 11855 and the padding 9819.
  const uint64_t end = (kLevel5Body + lead + body.Position() + kLevel5MinPadding) /
                       kLevel5Alignment * kLevel5Alignment;
  const uint64_t length = end - kLevel5Body;
  body.Reserve(static_cast<size_t>(length - lead - body.Position()));
  // Runs after the padding is added, so the padding is enciphered too. The key block is not part
  // of this buffer, so the offsets start at 0 behind it, as they do in ReadHeaderLevel5.
  ApplyCipherInPieces(*cipher_, body.Data().data(), body.Data().size(), true);
  writer.U32(static_cast<uint32_t>(length));
  if (keyBlock_.Present) WriteKeyBlock(writer);
  writer.Bytes(body.Data().data(), body.Data().size());
}

// ============================================================================
// Fields rewritten in place
// ============================================================================

int32_t TCvdDataFile1::ReadIndexNames() {
  THeaderReader reader = FileReader();
  ReadIndexNameBlock(reader);
  return 0;
}

// The block has a fixed place and size for each level, so rewriting it moves nothing else. At
// level 5 it lies in front of the body and in clear, so no cipher is involved. Unlike
// ReadIndexNames this returns a negative code on a failed write.
int32_t TCvdDataFile1::WriteIndexNames() {
  const TClassicLayout& layout = kLayouts[level_];
  std::vector<uint8_t> block(static_cast<size_t>(layout.BlockSize));
  EncodeIndexNameBlock(block.data());
  const int32_t result = WriteAt(static_cast<uint64_t>(layout.Block), block.data(),
                                 static_cast<uint32_t>(block.size()), false);
  if (result < 0) return result;
  return WriteSideFile();
}

uint64_t TCvdDataFile1::RecordCountPosition() const noexcept {
  return static_cast<uint64_t>(kLayouts[level_].RecordCount);
}

// Below level 5 the counter is the last field of the header, so the place depends on position_
// from the last read or write of the header. Without an AutoInc column those four bytes belong to
// another section, so the caller has to know that the table has one.
uint64_t TCvdDataFile1::AutoIncCounterPosition() const noexcept {
  return level_ == 5 ? static_cast<uint64_t>(kLevel5AutoIncCounter) : position_ - 4;
}

}  // namespace cvd
