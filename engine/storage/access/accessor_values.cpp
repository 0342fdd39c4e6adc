// TCvdAccessor: column values of the current record, the pending memo, blob
// and wide-memo values, their chunked transfers, and copies between
// accessors.
//
//   pending values   - Find/Add/Has/DropPendingValue(s)
//   transfers        - LoadTransfer .. WriteTransferChunk, every request
//                      checked against the content and the caller's buffer
//   memo and blob    - Set/Read Memo, Blob, WideMemo; sizes and types
//   texts and values - GetAs/SetAs(Wide)String, GetFieldValue, StoreValue
//   copies           - CopyColumn, CopyColumns
#include <algorithm>
#include <cstring>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/tablefile/blob_kind.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Signed so that it can be negated: ReadBlob passes -kBlobTypeBytes as an offset, and
// ReadTransferChunk adds it to signed offsets. An unsigned constant would wrap there instead of
// going below zero.
constexpr auto kBlobTypeBytes = static_cast<int32_t>(kBlobKindBytes);

bool IsBlobType(int16_t type) { return type == ctMemo || type == ctBlob || type == ctWideMemo; }

}  // namespace

// ==== pending values ========================================================

int32_t TCvdAccessor::FindPendingValue(int column) const {
  // Finds an entry by column number alone, whether it was set by a writer or filled by
  // LoadTransfer for a read that is still open. Callers that need a value of the record being
  // edited must ask HasPendingValue or compare the record numbers themselves.
  for (size_t i = 0; i < blobValues_.size(); ++i)
    if (blobValues_[i].Column == column) return static_cast<int32_t>(i);
  return -1;
}

// Answers an index rather than a reference, since the list may grow on a later call. Content the
// column already had is discarded, so a caller that wants to keep it has to look with
// FindPendingValue first.
int32_t TCvdAccessor::AddPendingValue(int column) {
  // One entry per column: a second one would leave it open which of them
  // the relation writes.
  int32_t at = FindPendingValue(column);
  if (at < 0) {
    // Entries with a column number below 1 are free: LoadTransfer and EndTransfer release an entry
    // by setting its column to 0 and leave it in the list. Reusing them keeps repeated reads from
    // lengthening the list.
    for (size_t i = 0; i < blobValues_.size() && at < 0; ++i)
      if (blobValues_[i].Column < 1) at = static_cast<int32_t>(i);
  }
  if (at < 0) {
    blobValues_.emplace_back();
    at = static_cast<int32_t>(blobValues_.size() - 1);
  }
  TCvdBlobData& entry = blobValues_[static_cast<size_t>(at)];
  entry.Column = column;
  // Both texts are emptied because the column type decides later which one counts: Text for memo
  // and blob, WideText for a wide memo.
  entry.Text.clear();
  entry.WideText.clear();
  return at;
}

bool TCvdAccessor::HasPendingValue(int column) const {
  // While browsing, EditRecordNo is -1, and RecordNo can be -1 too; without the test for >= 0 the
  // two would match and a browsing accessor would seem to be editing. During an insert both are 0,
  // during an edit both are the record's number.
  return editRecordNo_ >= 0 && recordNo_ == editRecordNo_ && FindPendingValue(column) >= 0;
}

// The transfer fields are reset along with the list, because TransferColumn names an entry that is
// gone once the list is cleared.
void TCvdAccessor::DropPendingValues() {
  ClearBlobDataList(blobValues_);
  transferColumn_ = 0;
  transferTemporary_ = false;
}

// ==== transfers =============================================================

int32_t TCvdAccessor::ContentLength(int column, int32_t at, uint16_t& blobType) {
  blobType = 0;
  const TCvdBlobData& entry = blobValues_[static_cast<size_t>(at)];
  // The column type, not the entry, says how the content is measured. A blob whose Text has 12
  // bytes answers 10, as its two type bytes are not content; a wide memo of 5 characters answers
  // 10, as transfers count bytes.
  switch (GetRelation().ColumnType(column)) {
    case ctMemo: return static_cast<int32_t>(entry.Text.size());
    case ctBlob:
      // Too short to hold the type bytes: the blob counts as empty and its type stays 0.
      // BlobKindOf is not asked and the subtraction below cannot go negative.
      if (entry.Text.size() < kBlobKindBytes) return 0;
      blobType = BlobKindOf(entry.Text);
      return static_cast<int32_t>(entry.Text.size()) - kBlobTypeBytes;
    case ctWideMemo: return static_cast<int32_t>(2 * entry.WideText.size());
    default: return 0;
  }
}

// Makes a column's content available to ReadTransferChunk. A pending entry is used as it stands;
// otherwise the stored content is read into a temporary entry that EndTransfer releases again.
// Only a length of 1 or more opens the transfer, so after 0 or an error there is nothing to read
// or to end. The maximum length is not used here; the Read methods cut the result themselves.
int32_t TCvdAccessor::LoadTransfer(int column, int32_t, uint16_t& blobType) {
  TCvdRelation& relation = GetRelation();
  const int16_t type = relation.ColumnType(column);
  if (int32_t at = FindPendingValue(column); at >= 0) {
    const int32_t length = ContentLength(column, at, blobType);
    if (length > 0) {
      transferColumn_ = static_cast<uint16_t>(column);
      // The entry belongs to the pending values, so EndTransfer must leave it in place; marked
      // temporary, a value waiting to be written would be lost by merely reading it.
      transferTemporary_ = false;
    }
    return length;
  }
  if (!IsBlobType(type)) {
    services_.SetError(kErrBlobExpected, "");
    return -kErrBlobExpected;
  }
  // Reading stored content needs the bracket, and its refusal is answered before any entry is
  // added. Pending content returned above without one, as it lives in memory.
  TCvdBracket bracket(relation, false);
  if (bracket.Result() < 0) return bracket.Result();
  // GetRecordBuffer answers only a pointer and cannot report a failure, so the record is loaded
  // here first, where a negative answer can still be passed on.
  if (!recordLoaded_ && recordNo_ >= 1) {
    if (const int16_t r = LoadRecord(); r < 0) return r;
  }
  const uint8_t* buffer = GetRecordBuffer();
  const int32_t at = AddPendingValue(column);
  TCvdBlobData& entry = blobValues_[static_cast<size_t>(at)];
  int16_t r;
  if (type == ctMemo)
    r = relation.ReadMemoOf(buffer, column, entry.Text, false, -1);
  else if (type == ctBlob)
    r = relation.ReadBlobOf(buffer, column, entry.Text);
  else
    r = relation.ReadWideMemoOf(buffer, column, entry.WideText);
  // A read error takes the place of the length and reaches the caller through the same negative
  // range; ContentLength is asked only after a successful read, and also fills in the blob type.
  int32_t length = r < 0 ? r : ContentLength(column, at, blobType);
  if (length >= 1) {
    transferColumn_ = static_cast<uint16_t>(column);
    transferTemporary_ = true;
  } else {
    // Empty or failed reads give the entry back at once. Left under its column number, it would be
    // taken for pending content by the next look-up.
    TCvdBlobData& freed = blobValues_[static_cast<size_t>(at)];
    freed.Column = 0;
    freed.Text.clear();
    freed.WideText.clear();
  }
  return length;
}

// The bytes are looked up anew by column number on each call, since entries can be freed, reused
// or moved between two chunks. The span is valid only until the entry's text changes. Without an
// open transfer, or with its entry gone, it is empty.
std::span<uint8_t> TCvdAccessor::TransferBytes() {
  const int32_t at = transferColumn_ == 0 ? -1 : FindPendingValue(transferColumn_);
  if (at < 0) return {};
  TCvdBlobData& entry = blobValues_[static_cast<size_t>(at)];
  if (GetRelation().ColumnType(transferColumn_) == ctWideMemo)
    return {reinterpret_cast<uint8_t*>(entry.WideText.data()), 2 * entry.WideText.size()};
  return {reinterpret_cast<uint8_t*>(entry.Text.data()), entry.Text.size()};
}

int32_t TCvdAccessor::ReadTransferChunk(int32_t offset, int32_t count, std::span<uint8_t> dest) {
  const std::span<uint8_t> bytes = TransferBytes();
  if (transferColumn_ == 0 || count < 0) return -kErrOutOfBounds;
  const int16_t type = GetRelation().ColumnType(transferColumn_);
  // Widened to 64 bits before the type bytes are added, so an offset near the int32 limit cannot
  // overflow. For a blob with 12 bytes of Text, offset -2 gives start 0 and offset 8 gives start
  // 10.
  int64_t start = offset;
  if (type == ctBlob) start += kBlobTypeBytes;  // offset -2 reads the type bytes
  if (start < 0) return -kErrOutOfBounds;
  if (start >= static_cast<int64_t>(bytes.size())) return 0;
  // The smallest of request, remaining content and buffer wins. With 12 bytes, start 10 and count
  // 10, at most 2 bytes are copied; the next request at start 12 answers 0, which tells a chunk
  // loop that it has reached the end.
  const size_t n = std::min(
      {static_cast<size_t>(count), bytes.size() - static_cast<size_t>(start), dest.size()});
  if (n > 0) std::memcpy(dest.data(), bytes.data() + start, n);
  return static_cast<int32_t>(n);
}

void TCvdAccessor::EndTransfer() {
  // Only an entry LoadTransfer filled for reading is released; content set by a writer stays
  // pending. Leaving a temporary entry behind would make stored content look like a pending value
  // of the column.
  if (transferColumn_ != 0 && transferTemporary_) {
    if (const int32_t at = FindPendingValue(transferColumn_); at >= 0) {
      TCvdBlobData& entry = blobValues_[static_cast<size_t>(at)];
      entry.Column = 0;
      entry.Text.clear();
      entry.WideText.clear();
    }
  }
  transferColumn_ = 0;
  transferTemporary_ = false;
}

// Allocates the whole content up front, zero-filled, so that WriteTransferChunk can take the
// chunks in any order and check each against a fixed size. Chunks never extend the content: the
// length given here is final, and for a blob it includes the type bytes.
int16_t TCvdAccessor::BeginTransferWrite(int column, int32_t length) {
  const int16_t type = GetRelation().ColumnType(column);
  if (!IsBlobType(type)) {
    services_.SetError(kErrBlobExpected, "");
    return -kErrBlobExpected;
  }
  if (length < 0) return -kErrOutOfBounds;
  // An earlier transfer is closed first, so that its temporary entry is freed while TransferColumn
  // still names it. Both checks come before this, so a refused call leaves the open transfer
  // untouched.
  EndTransfer();
  TCvdBlobData& entry = blobValues_[static_cast<size_t>(AddPendingValue(column))];
  // Length is in bytes for every kind, so a wide memo gets half as many characters: 10 bytes make
  // 5 characters, and an odd length is rounded down.
  if (type == ctWideMemo)
    entry.WideText.assign(static_cast<size_t>(length / 2), u'\0');
  else
    entry.Text.assign(static_cast<size_t>(length), '\0');
  // With length 0 the entry remains as an empty pending value but no transfer is opened, so a
  // following WriteTransferChunk is refused.
  if (length >= 1) {
    transferColumn_ = static_cast<uint16_t>(column);
    transferTemporary_ = false;
  }
  return 0;
}

// Unlike ReadTransferChunk, offsets start at the entry's first byte for a blob too: what is
// written at offset 2 is read back at offset 0.
int16_t TCvdAccessor::WriteTransferChunk(int32_t offset, int32_t count,
                                         std::span<const uint8_t> source) {
  const std::span<uint8_t> bytes = TransferBytes();
  if (transferColumn_ == 0 || offset < 0 || count < 0) return -kErrOutOfBounds;
  // Offsets count bytes in every kind, a wide memo's too: rounding an odd
  // offset down to its character would copy a byte twice.
  const int64_t start = offset;
  // The sum is formed in 64 bits, so a large offset and count cannot wrap into range. With 10
  // bytes of content, offset 8 and count 2 just fit; count 3 is refused as a whole.
  if (static_cast<size_t>(count) > source.size() ||
      start + count > static_cast<int64_t>(bytes.size()))
    return -kErrOutOfBounds;
  if (count > 0) std::memcpy(bytes.data() + start, source.data(), static_cast<size_t>(count));
  return 0;
}

// ==== memo and blob =========================================================

int16_t TCvdAccessor::SetMemo(int column, std::string_view s) {
  const int16_t r = BeginTransferWrite(column, static_cast<int32_t>(s.size()));
  // An empty text is complete once BeginTransferWrite has left its empty entry; no transfer is
  // open then, and writing a chunk would answer -100.
  if (r < 0 || s.empty()) return r;
  const int16_t w = WriteTransferChunk(0, static_cast<int32_t>(s.size()),
                                       {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  // Only forgets the transfer column. The entry stays in the pending list, where the next append
  // or modify finds it.
  ResetTransfer();
  return w;
}

// The string must already begin with the two type bytes; nothing is added here. A string read by
// ReadBlob without a length limit has that form.
int16_t TCvdAccessor::SetBlob(int column, std::string_view s) { return SetMemo(column, s); }

int16_t TCvdAccessor::SetWideMemo(int column, std::u16string_view s) {
  if (GetRelation().ColumnType(column) != ctWideMemo) {
    services_.SetError(kErrBlobExpected, "");
    return -kErrBlobExpected;
  }
  int32_t at = FindPendingValue(column);
  // Looked up first so that an existing entry is overwritten in place. No transfer is involved, as
  // the whole text is assigned at once.
  if (at < 0) at = AddPendingValue(column);
  blobValues_[static_cast<size_t>(at)].WideText.assign(s);
  return 0;
}

int16_t TCvdAccessor::ReadMemo(int column, std::string& s, int32_t maxLength) {
  s.clear();
  uint16_t blobType = 0;
  int32_t n = LoadTransfer(column, maxLength, blobType);
  // Here n is 0 or a negative error, so only the lower end needs a limit: a code below -32768
  // would change its value, perhaps its sign, when narrowed to 16 bits. Empty content answers 0
  // with s empty.
  if (n < 1) return static_cast<int16_t>(std::max(n, -32768));
  if (maxLength >= 0 && maxLength < n) n = maxLength;
  s.resize(static_cast<size_t>(n));
  const int32_t got = ReadTransferChunk(0, n, {reinterpret_cast<uint8_t*>(s.data()), s.size()});
  s.resize(static_cast<size_t>(std::max(got, 0)));
  // Releases the temporary entry if LoadTransfer had to read the stored content, and keeps a
  // pending one.
  EndTransfer();
  return 0;
}

int16_t TCvdAccessor::ReadBlob(int column, std::string& s, int32_t maxLength) {
  s.clear();
  uint16_t blobType = 0;
  int32_t n = LoadTransfer(column, maxLength, blobType);
  if (n < 1) return static_cast<int16_t>(std::max(n, -32768));
  // LoadTransfer's length leaves out the type bytes, but the result includes them, and maxLength
  // limits both together. With 10 content bytes and maxLength 6, n goes from 12 to 6: the two type
  // bytes and the first 4 content bytes. A blob with type bytes but no content has length 0 and
  // comes back as an empty string above.
  n += kBlobTypeBytes;
  if (maxLength >= 0 && maxLength < n) n = maxLength;
  s.resize(static_cast<size_t>(n));
  const int32_t got =
      ReadTransferChunk(-kBlobTypeBytes, n, {reinterpret_cast<uint8_t*>(s.data()), s.size()});
  s.resize(static_cast<size_t>(std::max(got, 0)));
  EndTransfer();
  return 0;
}

int16_t TCvdAccessor::ReadWideMemo(int column, std::u16string& s, int32_t maxChars) {
  s.clear();
  uint16_t blobType = 0;
  int32_t n = LoadTransfer(column, -1, blobType);
  if (n < 1) return static_cast<int16_t>(std::max(n, -32768));
  // The limit is in characters, the transfer in bytes. For 10 characters n is 20; maxChars 4 cuts
  // it to 8 bytes, that is 4 characters. The comparison is made in 64 bits, and the int product is
  // formed only when it is known to be smaller than n.
  if (maxChars >= 0 && int64_t{maxChars} * 2 < n) n = maxChars * 2;
  s.resize(static_cast<size_t>(n / 2));
  const int32_t got = ReadTransferChunk(0, n, {reinterpret_cast<uint8_t*>(s.data()), 2 * s.size()});
  s.resize(static_cast<size_t>(std::max(got, 0) / 2));
  EndTransfer();
  return 0;
}

int64_t TCvdAccessor::GetBlobSize(int column) {
  TCvdRelation& relation = GetRelation();
  // Only a record being inserted or edited answers from its pending entry; otherwise the relation
  // is asked for the stored size. The pending size of a blob includes its type bytes, unlike the
  // length LoadTransfer answers.
  if (editRecordNo_ >= 0 && recordNo_ == editRecordNo_) {
    if (const int32_t at = FindPendingValue(column); at >= 0) {
      const TCvdBlobData& entry = blobValues_[static_cast<size_t>(at)];
      switch (relation.ColumnType(column)) {
        case ctMemo:
        case ctBlob: return static_cast<int64_t>(entry.Text.size());
        case ctWideMemo: return static_cast<int64_t>(2 * entry.WideText.size());
        default: return -kErrUnknownColumnType;
      }
    }
  }
  TCvdBracket bracket(relation, false);
  if (bracket.Result() < 0) return bracket.Result();
  const int32_t size = relation.GetBlobSizeOf(GetRecordBuffer(), column);
  if (size < 0) services_.SetError(-size, "");
  return size;
}

uint16_t TCvdAccessor::GetBlobType(int column) {
  // Any entry of the column answers, including one LoadTransfer holds for an open read. Only blobs
  // have a type; a memo or wide memo in the list gives 0.
  if (const int32_t at = FindPendingValue(column); at >= 0) {
    const std::string& data = blobValues_[static_cast<size_t>(at)].Text;
    return GetRelation().ColumnType(column) == ctBlob ? BlobKindOf(data) : uint16_t{0};
  }
  TCvdRelation& relation = GetRelation();
  TCvdBracket bracket(relation, false);
  if (bracket.Result() < 0) return 0;
  const int32_t type = relation.GetBlobTypeOf(GetRecordBuffer(), column);
  // The unsigned result has no room for a negated error, so the failure goes to the session's
  // error and the caller sees 0.
  if (type < 0) {
    services_.SetError(-type, "");
    return 0;
  }
  return static_cast<uint16_t>(type);
}

// ==== texts and values ======================================================

int16_t TCvdAccessor::GetAsString(int column, std::string& s) {
  s.clear();
  TCvdRelation& relation = GetRelation();
  int16_t r = 0;
  // For memo, blob and wide memo the answer is a negative error, 0 for empty content or 1 for some
  // content. The read methods themselves answer 0 on success, hence the conversion. The text of a
  // blob starts with its type bytes.
  switch (relation.ColumnType(column)) {
    case ctMemo: r = ReadMemo(column, s, -1); return r < 0 ? r : static_cast<int16_t>(!s.empty());
    case ctBlob: r = ReadBlob(column, s, -1); return r < 0 ? r : static_cast<int16_t>(!s.empty());
    case ctWideMemo: {
      std::u16string wide;
      r = ReadWideMemo(column, wide, -1);
      s = os::WideToAnsi(wide);
      return r < 0 ? r : static_cast<int16_t>(!s.empty());
    }
    default: return static_cast<int16_t>(relation.GetValueText(GetRecordBuffer(), column, s));
  }
}

int16_t TCvdAccessor::GetAsWideString(int column, std::u16string& s) {
  s.clear();
  TCvdRelation& relation = GetRelation();
  const int16_t type = relation.ColumnType(column);
  if (type == ctWideMemo) {
    const int16_t r = ReadWideMemo(column, s, -1);
    return r < 0 ? r : static_cast<int16_t>(!s.empty());
  }
  // Both are stored as bytes, so they are read through GetAsString and widened afterwards; its
  // answer of error, 0 or 1 is passed on unchanged.
  if (type == ctMemo || type == ctBlob) {
    std::string narrow;
    const int16_t r = GetAsString(column, narrow);
    s = os::AnsiToWide(narrow);
    return r;
  }
  return static_cast<int16_t>(relation.GetValueWideText(GetRecordBuffer(), column, s));
}

int16_t TCvdAccessor::SetAsString(int column, std::string_view s, bool isNull) {
  TCvdRelation& relation = GetRelation();
  // IsNull is passed on only for columns held in the record buffer. The three kinds kept as
  // pending values ignore it and store s as given, so a null is expressed there by an empty text.
  switch (relation.ColumnType(column)) {
    case ctMemo: return SetMemo(column, s);
    case ctBlob: return SetBlob(column, s);
    case ctWideMemo: return SetWideMemo(column, os::AnsiToWide(s));
    default: return relation.SetColumnText(GetRecordBuffer(), column, isNull, s);
  }
}

int16_t TCvdAccessor::SetAsWideString(int column, std::u16string_view s, bool isNull) {
  TCvdRelation& relation = GetRelation();
  switch (relation.ColumnType(column)) {
    case ctMemo:
    // Memo and blob hold narrow bytes, so the text is converted before it is stored; characters
    // the ANSI code page lacks do not survive this. A wide memo takes the text as it is.
    case ctBlob: return SetAsString(column, os::WideToAnsi(s), isNull);
    case ctWideMemo: return SetWideMemo(column, s);
    default: return relation.SetColumnWideText(GetRecordBuffer(), column, isNull, s);
  }
}

int16_t TCvdAccessor::GetFieldValue(int column, TCvdVariant& value) {
  TCvdRelation& relation = GetRelation();
  // The missing side of an outer join: every column is NULL, a NOT NULL
  // one too, whose blank bytes would otherwise read as a zero value.
  if (OnNoRecord()) {
    SetVariantNull(value);
    return 0;
  }
  const int16_t type = relation.ColumnType(column);
  // A blob stays bytes, type bytes included, so that StoreValue can hand them to SetBlob
  // unchanged. Memos of both kinds are delivered as wide text.
  if (type == ctBlob) {
    std::string bytes;
    const int16_t r = ReadBlob(column, bytes, -1);
    if (r < 0) return r;
    SetVariantBlob(value, bytes.data(), bytes.size(), bytes.empty());
    return 0;
  }
  if (type == ctMemo || type == ctWideMemo) {
    std::u16string text;
    const int16_t r = GetAsWideString(column, text);
    if (r < 0) return r;
    SetVariantString(value, text, false);
    return 0;
  }
  relation.GetValue(GetRecordBuffer(), column, value);
  return 0;
}

// Encodes the value straight into the column's place in the current buffer, by its type, offset,
// size and null indicator. SetValue goes through the relation's SetColumnValue instead;
// CopyValuePair relies on that one to resolve key texts of link columns, so the two are not
// interchangeable.
int16_t TCvdAccessor::StoreValue(int column, const TCvdVariant& value) {
  TCvdRelation& relation = GetRelation();
  const TCvdColumnDef& def = relation.GetColumnDef(column);
  if (IsBlobType(static_cast<int16_t>(def.Type()))) {
    if (def.Type() == ctBlob) {
      const auto bytes = value.BlobBytes();
      return SetBlob(column, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    std::string text;
    VariantToString(value, text);
    return SetAsString(column, text, false);
  }
  const int r = CvdRelation::PutFieldVariant(
      GetRecordBuffer(), static_cast<uint16_t>(def.Type()), static_cast<uint32_t>(def.Offset()),
      static_cast<uint16_t>(def.Size()), value, static_cast<int16_t>(relation.GetLevel()),
      relation.HasNullIndicator(column));
  if (r < 0) services_.SetError(-r, "");
  return static_cast<int16_t>(r);
}

// ==== a new record from the current one =====================================

int16_t TCvdAccessor::NewRecordFromCurrent() {
  TCvdRelation& relation = GetRelation();
  // Tested before anything is loaded, so a refused insert leaves position, buffers and pending
  // values as they were.
  if ((relation.AccessMode() & kamInsert) == 0) {
    services_.SetError(kErrNoPermission, "");
    return -kErrNoPermission;
  }
  if (!recordLoaded_ && recordNo_ >= 1) {
    if (const int16_t r = LoadRecord(); r < 0) return r;
  }
  // A private copy taken before NewRecord switches the accessor to the new record. The loop below
  // reads the old values and content references from it, whatever NewRecord does to the record
  // buffer.
  const std::vector<uint8_t> source = recordBuffer_;
  if (const int16_t r = NewRecord(); r < 0) return r;
  std::unique_ptr<TCvdBracket> bracket;
  const int16_t level = static_cast<int16_t>(relation.GetLevel());
  for (int column = 1; column <= relation.ColumnCount(); ++column) {
    const TCvdColumnDef& def = relation.GetColumnDef(column);
    const auto type = static_cast<int16_t>(def.Type());
    if (IsBlobType(type)) {
      // Opened at the first memo, blob or wide-memo column, so a relation without such columns is
      // copied with no bracket at all, and one bracket then serves all later columns.
      if (bracket == nullptr) bracket = std::make_unique<TCvdBracket>(relation, false);
      if (bracket->Result() < 0) break;
      // The content itself is copied, not the reference in the old record, so the new record gets
      // its own content when the pending values are written.
      TCvdBlobData& entry = blobValues_[static_cast<size_t>(AddPendingValue(column))];
      if (type == ctMemo)
        relation.ReadMemoOf(source.data(), column, entry.Text, false, -1);
      else if (type == ctBlob)
        relation.ReadBlobOf(source.data(), column, entry.Text);
      else
        relation.ReadWideMemoOf(source.data(), column, entry.WideText);
    } else if (type != ctAutoInc) {
      TCvdVariant value;
      relation.GetValue(source.data(), column, value);
      CvdRelation::PutFieldVariant(
          editBuffer_.data(), def.Type(), static_cast<uint32_t>(def.Offset()),
          static_cast<uint16_t>(def.Size()), value, level, relation.HasNullIndicator(column));
    }
  }
  return 0;
}

int16_t TCvdAccessor::SetValue(int column, const TCvdVariant& value) {
  TCvdRelation& relation = GetRelation();
  // Contents of these kinds must become pending values; the relation's SetColumnValue would work
  // on the record buffer only.
  if (IsBlobType(relation.ColumnType(column))) return StoreValue(column, value);
  return relation.SetColumnValue(GetRecordBuffer(), column, value);
}

int16_t TCvdAccessor::SetAsText(int column, uint16_t kind, const void* value, bool isNull) {
  return GetRelation().PutColumnValue(GetRecordBuffer(), column, kind, value, isNull);
}

int16_t TCvdAccessor::FormatColumn(int column, uint16_t kind, std::span<uint8_t> dest,
                                   uint32_t& hasValue) {
  return GetRelation().GetColumnData(GetRecordBuffer(), column, kind, dest.data(),
                                     static_cast<int32_t>(dest.size()), hasValue);
}

// ==== copies ================================================================

int16_t TCvdAccessor::CopyColumn(int column, TCvdAccessor& source, int sourceColumn) {
  TCvdRelation& relation = GetRelation();
  const TCvdColumnDef& def = relation.GetColumnDef(column);
  // The target type decides the way: memo and blob targets take the source as narrow text, a wide
  // memo as wide text, and the rest as an engine value. Any source column that can be read as text
  // can thus fill a memo.
  if (def.Type() == ctMemo || def.Type() == ctBlob) {
    std::string text;
    const int16_t r = source.GetAsString(sourceColumn, text);
    if (r < 0) return r;
    return SetAsString(column, text, false);
  }
  if (def.Type() == ctWideMemo) {
    std::u16string text;
    const int16_t r = source.GetAsWideString(sourceColumn, text);
    if (r < 0) return r;
    return SetAsWideString(column, text, false);
  }
  TCvdVariant value;
  if (const int16_t r = source.GetFieldValue(sourceColumn, value); r < 0) return r;
  // Checked before storing, so a value of the wrong kind leaves the target column unchanged. The
  // error text names both column types as "source->target".
  if (!CvdRelation::ValueFitsColumn(def, value)) {
    services_.SetError(kErrTypeMismatch,
                       std::string(TCvdRelation::InternalTypeName(
                           static_cast<uint16_t>(source.GetRelation().ColumnType(sourceColumn)))) +
                           "->" + std::string(TCvdRelation::InternalTypeName(def.Type())));
    return -kErrTypeMismatch;
  }
  return StoreValue(column, value);
}

int16_t TCvdAccessor::CopyColumns(TCvdAccessor& source, std::span<const uint8_t> map,
                                  bool includeAutoInc) {
  if (map.size() < kColumnMapSize) return -kErrOutOfBounds;
  const int32_t count = ThvMemory::ReadSmallInt(map.data(), 0);
  if (count > kMaxColumnPairs) return -kErrOutOfBounds;
  TCvdRelation& relation = GetRelation();
  for (int32_t i = 0; i < count; ++i) {
    // Pair i has its source number at byte 2 + 2i and its target 2000 bytes further on. Pair 0
    // uses bytes 2 and 2002; the last possible pair, 999, has its target at byte 4000, the final
    // two bytes of the 4002.
    const int sourceColumn = ThvMemory::ReadSmallInt(map.data(), 2 + 2 * static_cast<size_t>(i));
    const int column =
        ThvMemory::ReadSmallInt(map.data(), 2 + 2 * (kMaxColumnPairs + static_cast<size_t>(i)));
    if (!includeAutoInc && relation.ColumnType(column) == ctAutoInc) continue;
    // Stops at the first failing pair; the pairs before it stay copied, and undoing them is left
    // to the caller.
    if (const int16_t r = CopyColumn(column, source, sourceColumn); r < 0) return r;
  }
  return 0;
}

int16_t TCvdAccessor::CopyValuePair(TCvdAccessor& source, int sourceColumn, int column, int pass) {
  TCvdRelation& relation = GetRelation();
  const int16_t sourceType = source.GetRelation().ColumnType(sourceColumn);
  const int16_t type = relation.ColumnType(column);
  // Float to float goes as an engine value, since passing through a text would tie the result to
  // the digits that text shows.
  if (sourceType == ctFloat && type == ctFloat) {
    TCvdVariant value;
    if (const int16_t r = source.GetFieldValue(sourceColumn, value); r < 0) return r;
    return StoreValue(column, value);
  }
  const bool linkPair = (type == ctLink || type == ctRelation) &&
                        ColumnTypeToMelloType(static_cast<uint16_t>(sourceType)) == mtString;
  std::u16string wide;
  std::string narrow;
  // Wide sources are read and stored as wide text all the way, because a detour through narrow
  // text would lose characters outside the ANSI code page.
  const bool isWide = sourceType == ctWideString || sourceType == ctWideMemo;
  const int16_t read = isWide ? source.GetAsWideString(sourceColumn, wide)
                              : source.GetAsString(sourceColumn, narrow);
  if (read < 0) return read;
  if (linkPair) {
    // The key text is resolved against the linked table once, after the
    // defaults were computed.
    if (pass != 3) return read;
    TCvdVariant value;
    if (isWide)
      SetVariantString(value, wide, wide.empty());
    else
      SetVariantString(value, os::AnsiToWide(narrow), narrow.empty());
    // SetValue and not StoreValue: the relation has to turn the key text into the link, whereas
    // StoreValue would encode the value as it is.
    return SetValue(column, value);
  }
  if (isWide) return SetAsWideString(column, wide, wide.empty());
  return SetAsString(column, narrow, narrow.empty());
}

std::vector<uint8_t> TCvdAccessor::ColumnMapBytes(std::span<const int16_t> list) {
  std::vector<uint8_t> bytes(kColumnMapSize, 0);
  // Limited to 999 because the list counts pairs from 1: target numbers begin at index 1001, so a
  // source at index 1000 is the last slot before them.
  const int n = list.empty() ? 0 : std::clamp<int>(list[0], 0, kMaxColumnPairs - 1);
  ThvMemory::WriteSmallInt(bytes.data(), 0, static_cast<uint16_t>(n));
  for (int i = 1; i <= n; ++i) {
    const size_t target = static_cast<size_t>(kMaxColumnPairs + i);
    // The list's first pair is the map's pair 0. List[1] goes to byte 2 and List[1001] to byte
    // 2002, just where CopyColumns and CopyValuesFrom read pair 0.
    ThvMemory::WriteSmallInt(bytes.data(), 2 * i, static_cast<uint16_t>(list[i]));
    ThvMemory::WriteSmallInt(bytes.data(), 2 * target,
                             static_cast<uint16_t>(target < list.size() ? list[target] : 0));
  }
  return bytes;
}

int16_t TCvdAccessor::CopyValuesFrom(TCvdAccessor& source, std::span<const uint8_t> map) {
  if (map.size() < kColumnMapSize) return -kErrOutOfBounds;
  const int32_t count = ThvMemory::ReadSmallInt(map.data(), 0);
  if (count > kMaxColumnPairs) return -kErrOutOfBounds;
  TCvdRelation& relation = GetRelation();
  const TCvdRelation& sourceRelation = source.GetRelation();
  const auto sourceOf = [&](int32_t i) {
    return static_cast<int>(ThvMemory::ReadSmallInt(map.data(), 2 + 2 * static_cast<size_t>(i)));
  };
  const auto targetOf = [&](int32_t i) {
    return static_cast<int>(
        ThvMemory::ReadSmallInt(map.data(), 2 + 2 * (kMaxColumnPairs + static_cast<size_t>(i))));
  };
  const auto computed = [&](int32_t i) { return relation.IsComputedColumn(targetOf(i)); };
  const auto linkPair = [&](int32_t i) {
    const int16_t type = relation.ColumnType(targetOf(i));
    return (type == ctLink || type == ctRelation) &&
           ColumnTypeToMelloType(static_cast<uint16_t>(sourceRelation.ColumnType(sourceOf(i)))) ==
               mtString;
  };
  // Runs the pairs Takes accepts and answers the last one's result, or 0 if none was taken. A
  // failing pair does not end the pass, unlike in CopyColumns.
  const auto runPass = [&](int pass, auto&& takes) {
    int16_t answer = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (takes(i)) answer = CopyValuePair(source, sourceOf(i), targetOf(i), pass);
    }
    return answer;
  };
  // Take three pairs: a plain column, a computed one, and a link filled from a string. Pass 1
  // copies the first two and only reads the third; after the validation pass 2 copies the computed
  // one again; pass 3 copies it once more and resolves the link. The validation must stand between
  // passes 1 and 2, since it needs the plain values and may overwrite the computed ones.
  if (const int16_t r = runPass(1, [](int32_t) { return true; }); r < 0) return r;
  if (const int16_t r = ValidateRecord(services_, relationHandle_, GetRecordBuffer(), 6); r < 0)
    return r;
  if (const int16_t r = runPass(2, computed); r < 0) return r;
  return runPass(3, [&](int32_t i) { return computed(i) || linkPair(i); });
}

int16_t TCvdAccessor::GetKeyOrFieldValue(uint16_t mode, int column, TCvdVariant& value) {
  TCvdRelation& relation = GetRelation();
  if (OnNoRecord()) {
    // The key buffer holds whatever the walk left in it.
    SetVariantNull(value);
    return mode != 3 ? 1 : 0;
  }
  // Decoding from the key buffer spares reading the record. When the relation cannot decode the
  // column for this mode it answers false, and the value is taken from the record below. The
  // answer 0 or 1 tells the caller which of the two happened.
  if (mode != 3 && order_ == kOrderIndex && indexNo_ < 255 &&
      relation.GetKeyFieldValue(keyBuffer_.data(), indexNo_, value, column, mode)) {
    return 0;
  }
  const int16_t type = relation.ColumnType(column);
  if (IsBlobType(type)) {
    std::u16string text;
    if (const int16_t r = GetAsWideString(column, text); r < 0) return r;
    SetVariantString(value, text, false);
  } else if (const int16_t r = GetFieldValue(column, value); r < 0) {
    return r;
  }
  return mode != 3 ? 1 : 0;
}

int16_t TCvdAccessor::GetColumnBytes(int column, std::span<uint8_t> dest, int16_t& present) {
  TCvdRelation& relation = GetRelation();
  const bool hasNullByte = relation.HasNullIndicator(column);
  // The null indicator is the column's last byte and is not part of the value. A column of 5 bytes
  // with an indicator yields 4 bytes in Dest, and its indicator is field[4].
  const size_t size = static_cast<size_t>(relation.ColumnSize(column)) - (hasNullByte ? 1 : 0);
  if (dest.size() < size) return -kErrOutOfBounds;
  const uint8_t* field = GetRecordBuffer() + relation.ColumnOffset(column);
  std::memcpy(dest.data(), field, size);
  if (IsBlobType(relation.ColumnType(column))) {
    // A content reference of zeros names no content.
    present = hasNullByte ? (field[size] != 0)
                          : std::any_of(field, field + size, [](uint8_t b) { return b != 0; });
  } else {
    // Other columns are asked through their engine value, because what counts as null depends on
    // the type and not on the indicator byte alone.
    TCvdVariant value;
    relation.GetValue(GetRecordBuffer(), column, value);
    present = VariantIsNull(value) ? 0 : 1;
  }
  return 0;
}

}  // namespace cvd
