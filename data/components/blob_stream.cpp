// The blob cache of TCvdDataSet and TCvdBlobStream.
#include "data/components/blob_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "data/components/dataset.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/db/db_errors.h"
#include "platform/os/file.h"
#include "platform/os/path.h"

namespace cvd::data {

using db::TRecordBuffer;

namespace {

// Cache slots are added in blocks of 100. A slot holds the blob entries of one record buffer, one
// entry per field number.
constexpr size_t kBlobSlotGrowth = 100;
// Blob sizes and positions stay within 31 bits although they are held in 64, so adding two of them
// cannot overflow.
constexpr std::int64_t kMaxBlobPosition = INT32_MAX;

// The slot number sits behind the record and the calculated fields, at an offset that need not be
// aligned for a 32-bit read, so it is copied byte by byte.
std::int32_t ReadSlot(const std::uint8_t* p) {
  std::int32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

// Low byte first: the bytes 05 01 give 5 + 256 = 261. The caller must make sure that at + 1 is
// inside the string.
std::uint16_t ReadU16(const std::string& s, size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8);
}

bool IsBlobKind(TCvdDataType kind) {
  return kind == TCvdDataType::dtMemo || kind == TCvdDataType::dtBlob || kind == TCvdDataType::dtWideMemo;
}

// A stored name may only name a file below the base directory.
bool IsContainedName(const std::string& name) {
  // Absolute names would ignore the base directory, and the colon test below also refuses
  // drive-relative names such as "C:x".
  if (name.empty() || IsAbsolutePath(name)) return false;
  if (name.find(':') != std::string::npos) return false;
  // Each part between separators is compared on its own, so "a\..\b" is refused while "a..b"
  // passes. A trailing separator just yields an empty last part.
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// The whole file, empty when it cannot be opened or read.
std::string ReadWholeFile(const std::string& enginePath) {
  os::THandle h = os::FileOpen(os::NativePath(enginePath), os::kAccessRead, os::kDenyNone);
  if (h == os::kInvalidHandle) return {};
  std::string out;
  std::int64_t size = os::FileSize(h);
  // A file larger than kMaxBlobPosition is not read and gives an empty result, like one that
  // cannot be opened.
  if (size > 0 && size <= kMaxBlobPosition) {
    out.resize(static_cast<size_t>(size));
    std::int64_t done = 0;
    while (done < size) {
      // One call asks for at most 1 MiB (1 << 20 bytes), which keeps the count within its 32-bit
      // parameter.
      std::int32_t n = os::FileRead(h, out.data() + done, done, static_cast<std::int32_t>(std::min<std::int64_t>(size - done, 1 << 20)));
      if (n <= 0) break;
      done += n;
    }
    // If reading stopped early, the unread tail is cut off so that no filler zeros pass as
    // content.
    out.resize(static_cast<size_t>(done));
  }
  os::FileClose(h);
  return out;
}

// Name taken relative to Base (both engine names), as far as Base is a
// leading part of it; otherwise "..\" steps up from Base.
std::string RelativeTo(const std::string& base, const std::string& fileName) {
  auto split = [](const std::string& s) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
      if (c == '\\' || c == '/') {
        if (!cur.empty()) parts.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
  };
  // A name that is already relative is returned unchanged and is not checked against the base.
  if (!IsAbsolutePath(fileName)) return fileName;
  // With base "C:\data\db" and file "C:\data\pics\a.bmp" two parts agree, one part of the base is
  // left over, and the result is "..\pics\a.bmp". The loop stops before the last part of the file
  // name, so the result always keeps at least that.
  std::vector<std::string> b = split(base), f = split(fileName);
  size_t common = 0;
  while (common < b.size() && common + 1 < f.size() && os::SameNameIgnoringCase(b[common], f[common])) ++common;
  // Nothing in common, for example another drive: no relative path exists and the full name is
  // kept.
  if (common == 0) return fileName;
  std::string out;
  for (size_t i = common; i < b.size(); ++i) out += "..\\";
  for (size_t i = common; i < f.size(); ++i) {
    out += f[i];
    if (i + 1 < f.size()) out += '\\';
  }
  return out;
}

}  // namespace

int MediaTypeFromExt(const std::string& fileName) { return static_cast<int>(cvd::MediaTypeFromExt(fileName)); }

// Splits cached blob bytes into marker, linked name and data. An even marker means embedded data
// from offset 2; an odd one means a 16-bit name length and the name follow. The bytes 05 00 03 00
// "a.b" give media type (5 + 1) / 2 = 3, not embedded, the name "a.b" and data offset 7. With
// fewer than two bytes the header keeps its defaults.
TCvdBlobHeader ParseBlobHeader(std::string_view bytes) {
  TCvdBlobHeader h;
  if (bytes.size() < 2) return h;
  auto u16 = [&](size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8);
  };
  h.Marker = static_cast<std::int16_t>(u16(0));
  h.MediaType = static_cast<std::uint8_t>((h.Marker + 1) / 2);
  h.Embedded = ((h.Marker + 1) & 1) != 0;
  if (h.Embedded) {
    h.DataOffset = 2;
    return h;
  }
  // A linked header cut off before its name length has no name, and its data starts at the end of
  // the bytes.
  if (bytes.size() < 4) {
    h.DataOffset = static_cast<std::int64_t>(bytes.size());
    return h;
  }
  // The stored length is limited to the bytes really there, so a damaged header cannot lead past
  // the end.
  const size_t length = std::min<size_t>(u16(2), bytes.size() - 4);
  h.LinkedName = std::string(bytes.substr(4, length));
  h.DataOffset = static_cast<std::int64_t>(4 + length);
  return h;
}

// ----------------------------------------------------------------------------
// The blob cache

TCvdDataType TCvdDataSet::ColumnKindOf(const db::TField& field) {
  // Field numbers are 1-based while the definitions count from 0. Fields that are not plain data
  // fields, such as calculated ones, come out as dtUnknown and so do not count as blobs.
  int n = field.FieldNo();
  if (field.FieldKind != db::TFieldKind::fkData || n < 1 || n > fieldDefsCvd_.Count()) return TCvdDataType::dtUnknown;
  return fieldDefsCvd_.Items(n - 1).DataTypeCvd();
}

// Looks up without creating anything: null means no buffer, no slot yet, or a field outside the
// slot. The buffer's slot number is its sole link to the cached bytes.
TCvdDataSet::TBlobEntry* TCvdDataSet::FindBlobEntry(db::TField& field, TRecordBuffer buffer) {
  if (buffer == nullptr) return nullptr;
  std::int32_t slot = ReadSlot(buffer + RecordSize + CalcFieldsSize());
  if (slot < 0 || static_cast<size_t>(slot) >= blobSlots_.size()) return nullptr;
  auto& entries = blobSlots_[static_cast<size_t>(slot)];
  size_t index = static_cast<size_t>(field.FieldNo() - 1);
  if (field.FieldNo() < 1 || index >= entries.size()) return nullptr;
  return &entries[index];
}

// Like FindBlobEntry, but gives the buffer a slot when it has none. The buffer must not be null
// here, since the slot number is written into it.
TCvdDataSet::TBlobEntry& TCvdDataSet::BlobEntry(db::TField& field, TRecordBuffer buffer) {
  if (TBlobEntry* e = FindBlobEntry(field, buffer)) return *e;
  if (field.FieldNo() < 1) db::DatabaseErrorFmt("Field '%s' is no blob field", {field.DisplayName()}, this);
  std::uint8_t* slotField = buffer + RecordSize + CalcFieldsSize();
  std::int32_t slot = ReadSlot(slotField);
  if (slot < 0 || static_cast<size_t>(slot) >= blobSlots_.size()) {
    if (blobSlots_.empty()) {
      blobSlots_.resize(kBlobSlotGrowth);
      blobSlotUsed_.assign(kBlobSlotGrowth, false);
    }
    // The first free slot is reused before the table grows. With all 100 slots taken, the new one
    // is number 100 and the table grows to 200.
    auto free = std::find(blobSlotUsed_.begin(), blobSlotUsed_.end(), false);
    size_t at = static_cast<size_t>(free - blobSlotUsed_.begin());
    if (free == blobSlotUsed_.end()) {
      at = blobSlots_.size();
      blobSlots_.resize(at + kBlobSlotGrowth);
      blobSlotUsed_.resize(at + kBlobSlotGrowth, false);
    }
    blobSlotUsed_[at] = true;
    // The entries start out fresh, so nothing of the slot's former record shows through. The
    // larger of both counts is taken so that field numbers from either side fit.
    blobSlots_[at].assign(static_cast<size_t>(std::max(fieldDefsCvd_.Count(), FieldCount())), TBlobEntry{});
    slot = static_cast<std::int32_t>(at);
    // Storing the number in the buffer ties the two together; later lookups for this buffer end in
    // the same slot.
    std::memcpy(slotField, &slot, 4);
  }
  auto& entries = blobSlots_[static_cast<size_t>(slot)];
  size_t index = static_cast<size_t>(field.FieldNo() - 1);
  // Growing the list moves its entries, so references to other entries of this slot taken earlier
  // are no longer valid.
  if (index >= entries.size()) entries.resize(index + 1);
  return entries[index];
}

// Drops the cached content, including changes not yet written, and makes the slot available again.
// References returned by CachedBlob for this buffer end here.
void TCvdDataSet::FreeBlobSlot(TRecordBuffer buffer) {
  if (buffer == nullptr) return;
  std::uint8_t* slotField = buffer + RecordSize + CalcFieldsSize();
  std::int32_t slot = ReadSlot(slotField);
  if (slot >= 0 && static_cast<size_t>(slot) < blobSlots_.size()) {
    blobSlots_[static_cast<size_t>(slot)].clear();
    blobSlotUsed_[static_cast<size_t>(slot)] = false;
  }
  // Without the reset to -1 the buffer would still point at a slot that another buffer may take
  // next.
  slot = -1;
  std::memcpy(slotField, &slot, 4);
}

// Loads the content on first use and then serves it from the slot. If ReadBlob raises, nothing is
// cached and the next call tries again. The reference points into the cache, so later stores to
// the field show through it.
const std::string& TCvdDataSet::CachedBlob(db::TField& field, TRecordBuffer buffer) {
  static const std::string kEmpty;
  if (buffer == nullptr) return kEmpty;
  TBlobEntry* e = FindBlobEntry(field, buffer);
  if (e == nullptr || !e->Loaded) {
    std::string bytes;
    ReadBlob(field, buffer, bytes);
    SetBlobData(field, buffer, bytes);
    // The entry may not have existed before SetBlobData created it, so it is looked up again.
    e = FindBlobEntry(field, buffer);
  }
  return e->Bytes;
}

void TCvdDataSet::GetBlobData(db::TField& field, TRecordBuffer buffer, std::string& bytes) {
  bytes = CachedBlob(field, buffer);
}

// Replaces the content and marks it loaded, but not modified: CachedBlob uses this for bytes just
// read, which must not be written back. Callers that change content also call SetBlobModified.
void TCvdDataSet::SetBlobData(db::TField& field, TRecordBuffer buffer, const std::string& bytes) {
  TBlobEntry& e = BlobEntry(field, buffer);
  e.Bytes = bytes;
  e.Loaded = true;
}

void TCvdDataSet::StoreBlobBytes(db::TField& field, TRecordBuffer buffer, std::int64_t count, std::int64_t sourceOffset,
                                 const void* source, std::int64_t targetOffset) {
  // Subtracting count from the limit, instead of adding it to the offset, keeps the check free of
  // overflow for huge values.
  if (count < 0 || targetOffset < 0 || targetOffset > kMaxBlobPosition - count)
    db::DatabaseError("Stream write error", this);
  // The old content is not fetched from the table first, yet the entry counts as loaded
  // afterwards. A caller that wants to keep what lies before targetOffset must have loaded it
  // already, as TCvdBlobStream does in its constructor.
  TBlobEntry& e = BlobEntry(field, buffer);
  e.Bytes.resize(static_cast<size_t>(targetOffset + count));
  if (count > 0)
    std::memcpy(e.Bytes.data() + targetOffset, static_cast<const char*>(source) + sourceOffset, static_cast<size_t>(count));
  e.Loaded = true;
}

bool TCvdDataSet::IsBlobModified(db::TField& field, TRecordBuffer buffer) {
  TBlobEntry* e = FindBlobEntry(field, buffer);
  return e != nullptr && e->Modified;
}

// Sets the flag that WriteBlobs goes by; an entry is created if the field has none yet.
void TCvdDataSet::SetBlobModified(db::TField& field, TRecordBuffer buffer) { BlobEntry(field, buffer).Modified = true; }

std::string TCvdDataSet::BlobBaseDirectory() {
  const std::string& location = GetDatabase().Location();
  // For a single-file database the location is the file itself, so its directory is taken, with
  // the separator: "C:\data\shop.x" gives "C:\data\". A bare file name gives an empty string.
  if (GetDatabase().DatabaseType() == TCvdDatabaseType::dbtSingleFile) {
    size_t cut = location.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : location.substr(0, cut + 1);
  }
  return location;
}

// The first character of the result is a flag: 0 for no file, 1 for a file whose content follows.
// That keeps an empty file, a lone 1, apart from a missing one.
std::string TCvdDataSet::ReadLinkedFile(const std::string& storedName) {
  std::string path;
  // Files linked through LinkBlobFile in this data set are found by their stored name first, and
  // these may lie outside the base directory.
  for (const auto& [name, chosen] : chosenBlobFiles_)
    if (name == storedName) path = chosen;
  // Names that come from the table stay inside the database directory.
  if (path.empty() && IsContainedName(storedName)) path = ExpandRelativePath(BlobBaseDirectory(), storedName);
  if (path.empty() || !IsExistingFile(path)) return std::string(1, '\0');
  return "\1" + ReadWholeFile(path);
}

// Fills bytes in the cache's layout: memo text as it is, other blobs with the two marker bytes in
// front, and for a linked blob also the file's content behind the name. An empty column gives no
// bytes at all, not even a marker.
void TCvdDataSet::ReadBlob(db::TField& field, TRecordBuffer buffer, std::string& bytes) {
  bytes.clear();
  const std::int16_t column = static_cast<std::int16_t>(field.FieldNo());
  const std::int16_t kind = CvdEng::GetColumnType(CursorHandle, column);
  const std::int32_t before = CvdEng::GetRecordNo(CursorHandle);
  // A record being inserted is the cursor's own; a buffer without a record
  // has no content yet.
  if (RecordNoOf(buffer) == 0 && State() != db::TDataSetState::dsInsert && State() != db::TDataSetState::dsEdit) return;
  // The engine reads from the cursor's current record, so the cursor is moved to the record of the
  // buffer first.
  if (RecordNoOf(buffer) != 0) InternalSetToRecord(buffer);
  // The cursor is shared with the rest of the data set. Every way out after the move, errors
  // included, must call this first, or the data set would go on from the wrong record.
  auto goBack = [&] {
    if (CvdEng::GetRecordNo(CursorHandle) != before && before > 0) CvdEng::GotoRecord(CursorHandle, before);
  };
  std::int16_t marker = 0;
  std::int32_t size = CvdEng::BeginBlobRead(CursorHandle, column, -1, marker);
  if (size < 0) {
    goBack();
    RaiseCorvoDBError(SessionOf(), "Auslesen eines Blobs", size);
  }
  if (size >= 1) {
    const bool text = kind == 7 || kind == 19;
    // The engine hands over the marker separately, so room for it is left in front: a blob of 10
    // bytes takes 12 in the cache, a memo of 10 stays at 10.
    const size_t head = text ? 0 : 2;
    bytes.resize(head + static_cast<size_t>(size));
    if (!text) {
      bytes[0] = static_cast<char>(marker & 0xFF);
      bytes[1] = static_cast<char>((marker >> 8) & 0xFF);
    }
    std::int16_t r = CvdEng::ReadBlob(
        CursorHandle, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()) + head, static_cast<size_t>(size)));
    if (r < 0) {
      bytes.clear();
      goBack();
      RaiseCorvoDBError(SessionOf(), text ? "Auslesen eines Memos" : "Auslesen eines Blobs", r);
    }
    // An odd marker means that the column holds just the length and name of a file; the content
    // comes from that file.
    if (!text && (marker & 1) != 0) {
      std::string name = ParseBlobHeader(bytes).LinkedName;
      // A linked file that is gone reads as no content at all.
      std::string content = ReadLinkedFile(name);
      if (content[0] == '\0')
        bytes.clear();
      else
        bytes.append(content, 1);
    }
  }
  goBack();
}

void TCvdDataSet::WriteBlobs() {
  TRecordBuffer b = ActiveBuffer();
  // Works on the active record. The check of all wide memos comes in a loop of its own, because an
  // error halfway through the second loop would leave some columns written already.
  if (b == nullptr) return;
  // The odd wide memo is refused before anything is written.
  for (int i = 0; i < FieldCount(); ++i) {
    db::TField& f = Fields()[i];
    if (ColumnKindOf(f) == TCvdDataType::dtWideMemo && IsBlobModified(f, b) && CachedBlob(f, b).size() % 2 != 0)
      db::DatabaseErrorFmt("Wide memo \"%s\" is invalid, must have even number of bytes.",
                           {f.Name().empty() ? f.FieldName : f.Name()});
  }
  for (int i = 0; i < FieldCount(); ++i) {
    db::TField& f = Fields()[i];
    // Fields without the modified flag are skipped, so unchanged blobs are not rewritten.
    if (dynamic_cast<db::TBlobField*>(&f) == nullptr || !IsBlobModified(f, b)) continue;
    const std::int16_t column = static_cast<std::int16_t>(f.FieldNo());
    const std::int16_t kind = CvdEng::GetColumnType(CursorHandle, column);
    if (kind != 7 && kind != 11 && kind != 19) continue;
    const std::string& bytes = CachedBlob(f, b);
    // ReadBlob put the file's content behind the name, so it has to be cut off again: a name of 9
    // bytes leaves 4 + 9 = 13 bytes to write.
    size_t length = bytes.size();
    // A linked file's content lives in the file: only marker and name go back.
    if (kind == 11 && length >= 4 && (static_cast<std::uint8_t>(bytes[0]) & 1) != 0)
      length = std::min<size_t>(length, 4 + ReadU16(bytes, 2));
    std::int16_t r = CvdEng::WriteBlob(
        CursorHandle, column, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), length));
    if (r < 0) RaiseCorvoDBError(SessionOf(), "Writing blob", r);
  }
}

// Builds a linked header in the cache and marks the field modified; WriteBlobs stores it later.
// The file is neither opened nor required to exist here.
void TCvdDataSet::LinkBlobFile(db::TField& field, const std::string& fileName) {
  if (fileName.empty()) db::DatabaseError("Blob file name to link must not be empty", this);
  TRecordBuffer b = GetActiveRecordBuffer();
  if (b == nullptr || (State() != db::TDataSetState::dsEdit && State() != db::TDataSetState::dsInsert))
    db::DatabaseError("Dataset not in edit or insert mode", this);
  if (field.ReadOnly) db::DatabaseErrorFmt("Feld '%s' kann nicht ge\xE4ndert werden", {field.DisplayName()});
  std::string rel = RelativeTo(BlobBaseDirectory(), fileName);
  // The header has 16 bits for the name length, so 65535 bytes is the limit.
  if (rel.size() > 0xFFFF) db::DatabaseError("Blob file name to link is too long", this);
  // Linked markers are odd: media type 3 gives 3 * 2 - 1 = 5, and ParseBlobHeader turns 5 back
  // into 3. Type 0 gives -1, which also reads back as 0 and linked.
  std::int16_t marker = static_cast<std::int16_t>((MediaTypeFromExt(fileName) & 127) * 2 - 1);
  std::string bytes(4, '\0');
  bytes[0] = static_cast<char>(marker & 0xFF);
  bytes[1] = static_cast<char>((marker >> 8) & 0xFF);
  bytes[2] = static_cast<char>(rel.size() & 0xFF);
  bytes[3] = static_cast<char>((rel.size() >> 8) & 0xFF);
  bytes += rel;
  SetBlobData(field, b, bytes);
  std::string full = IsAbsolutePath(fileName) ? fileName : ExpandRelativePath(BlobBaseDirectory(), fileName);
  // The full path is remembered under the stored name so that ReadLinkedFile finds it even when
  // the name leads out of the base directory. Linking the same name again replaces the path.
  auto known = std::find_if(chosenBlobFiles_.begin(), chosenBlobFiles_.end(), [&](const auto& p) { return p.first == rel; });
  if (known != chosenBlobFiles_.end())
    known->second = full;
  else
    chosenBlobFiles_.emplace_back(rel, full);
  if (auto* blob = dynamic_cast<db::TBlobField*>(&field)) blob->Modified = true;
  SetBlobModified(field, b);
  // Sent last, so that handlers already see the new content and the modified flags.
  DataEvent(db::TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

std::string TCvdDataSet::GetLinkedBlobFileName(db::TField& field) {
  TRecordBuffer b = GetActiveRecordBuffer();
  if (b == nullptr) return {};
  const std::string& bytes = CachedBlob(field, b);
  // Four bytes or fewer leave no room for a name, and an even marker means embedded data; both
  // give an empty result.
  if (bytes.size() <= 4 || (static_cast<std::uint8_t>(bytes[0]) & 1) == 0) return {};
  return ParseBlobHeader(bytes).LinkedName;
}

// ----------------------------------------------------------------------------
// TCvdBlobStream

TCvdBlobStream::TCvdBlobStream(db::TField& field, db::TBlobStreamMode mode) : field_(&field) {
  dataSet_ = dynamic_cast<TCvdDataSet*>(field.DataSet());
  if (dataSet_ == nullptr) db::DatabaseErrorFmt("Field '%s' has no dataset", {field.DisplayName()});
  // Memo columns have no marker, so header handling in the stream depends on this flag.
  isBlobColumn_ = dataSet_->ColumnKindOf(field) == TCvdDataType::dtBlob;
  readOnly_ = mode == db::TBlobStreamMode::bmRead;
  if (mode != db::TBlobStreamMode::bmRead) {
    if (field.ReadOnly) db::DatabaseErrorFmt("Feld '%s' kann nicht ge\xE4ndert werden", {field.DisplayName()});
    if (dataSet_->State() != db::TDataSetState::dsEdit && dataSet_->State() != db::TDataSetState::dsInsert)
      db::DatabaseError("Dataset not in edit or insert mode", dataSet_);
  }
  // The buffer is fixed when the stream is created; all later reads and writes go to this record's
  // buffer, even if another record becomes active.
  buffer_ = dataSet_->ActiveRecordBufferOf();
  // With no active record or a field of another kind the stream stays closed without an error: it
  // has size 0, and reads return 0.
  opened_ = buffer_ != nullptr && IsBlobKind(dataSet_->ColumnKindOf(field));
  if (!opened_) return;
  // bmWrite starts empty; bmReadWrite keeps the content so that a writer
  // can change or extend it.
  if (mode == db::TBlobStreamMode::bmWrite) {
    dataSet_->SetBlobData(field, buffer_, std::string());
    // Set before any write, so that a stream opened with bmWrite and closed unused still empties
    // the field.
    modified_ = true;
    return;
  }
  // This call also loads the old content, which must be in the cache before Write stores into part
  // of it.
  const std::string& bytes = Bytes();
  if (isBlobColumn_ && bytes.size() >= 2) {
    TCvdBlobHeader h = ParseBlobHeader(bytes);
    MediaType = h.MediaType;
    Embedded = h.Embedded;
    dataOffset_ = h.DataOffset;
    // Reading starts behind the header, so callers get the data without marker and linked name.
    position_ = dataOffset_;
  }
}

// Announces the change once, when the stream closes, instead of at each Write. The modified flags
// are set before the event because a handler may raise.
TCvdBlobStream::~TCvdBlobStream() {
  if (!opened_ || !modified_) return;
  try {
    if (auto* blob = dynamic_cast<db::TBlobField*>(field_)) blob->Modified = true;
    dataSet_->SetBlobModified(*field_, buffer_);
    dataSet_->DataEvent(db::TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(field_));
  } catch (...) {
    // A change handler's failure cannot leave a destructor; the content
    // is already marked for writing.
  }
}

// Fetched anew for each operation, since a write may move the bytes in memory.
const std::string& TCvdBlobStream::Bytes() { return dataSet_->CachedBlob(*field_, buffer_); }

std::int64_t TCvdBlobStream::Size() { return opened_ ? static_cast<std::int64_t>(Bytes().size()) : 0; }

std::int64_t TCvdBlobStream::Read(void* buffer, std::int64_t count) {
  if (!opened_ || count <= 0) return 0;
  const std::string& bytes = Bytes();
  std::int64_t size = static_cast<std::int64_t>(bytes.size());
  // Seek may place the position behind the end; reading there gives 0 bytes, not an error.
  if (position_ >= size) return 0;
  std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, bytes.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

// Beginning means the first data byte and the result is counted from there, while the end is that
// of all cached bytes. With a 2-byte header and 12 bytes in all, seeking to the end sets position
// 12 and returns 10.
std::int64_t TCvdBlobStream::Seek(std::int64_t offset, db::TSeekOrigin origin) {
  std::int64_t base = origin == db::TSeekOrigin::Beginning ? dataOffset_
                      : origin == db::TSeekOrigin::Current ? position_
                                                           : Size();
  if (offset < -kMaxBlobPosition - 1 || offset > kMaxBlobPosition || base + offset < 0 || base + offset > kMaxBlobPosition)
    db::DatabaseError("Stream seek error");
  position_ = base + offset;
  return position_ - dataOffset_;
}

std::int64_t TCvdBlobStream::Write(const void* buffer, std::int64_t count) {
  // A reader never changes the content: the record may not even be in edit.
  if (readOnly_) db::DatabaseError("Cannot write to a blob stream opened for reading", dataSet_);
  if (!opened_ || count < 0) return 0;
  // At position 0 of a blob column there is no header in front yet, so the marker goes first. For
  // embedded data of type 3 it is 3 * 2 - 1 + 1 = 6, and the data starts at 2.
  if (position_ == 0 && isBlobColumn_) {
    std::int16_t marker = static_cast<std::int16_t>(MediaType * 2 - 1 + (Embedded ? 1 : 0));
    std::uint8_t head[2] = {static_cast<std::uint8_t>(marker & 0xFF), static_cast<std::uint8_t>((marker >> 8) & 0xFF)};
    dataSet_->StoreBlobBytes(*field_, buffer_, 2, 0, head, 0);
    position_ = 2;
  }
  dataSet_->StoreBlobBytes(*field_, buffer_, count, 0, buffer, position_);
  position_ += count;
  modified_ = true;
  if (auto* blob = dynamic_cast<db::TBlobField*>(field_)) blob->Modified = true;
  // Marked at once and not just on closing, so that the content is written even if the record is
  // stored while the stream is still open.
  dataSet_->SetBlobModified(*field_, buffer_);
  return count;
}

void TCvdBlobStream::ReadWideString(std::u16string& s, std::int64_t count) {
  s.clear();
  if (!opened_ || count <= 0) return;
  const std::string& bytes = Bytes();
  // The count is in bytes and is rounded up to whole characters, read from the first cached byte
  // whatever the stream position. A count of 5 gives 3 characters, the last with a zero high byte;
  // characters beyond the content are zero.
  size_t chars = static_cast<size_t>((count + 1) / 2);
  s.assign(chars, u'\0');
  for (size_t i = 0; i < chars; ++i) {
    std::uint16_t lo = 2 * i < bytes.size() ? static_cast<std::uint8_t>(bytes[2 * i]) : 0;
    std::uint16_t hi = 2 * i + 1 < bytes.size() && 2 * i + 1 < static_cast<size_t>(count) ? static_cast<std::uint8_t>(bytes[2 * i + 1]) : 0;
    s[i] = static_cast<char16_t>(lo | hi << 8);
  }
}

}  // namespace cvd::data
