// Index files: the index description in the tree's owner area, the key count
// and distinct flag, and the locked key operations.
//
// Owner area (little-endian), levels 1-3 (57 bytes):
//   OFFSET SIZE
//   0      50  field entries 1-10 (entry 10 = {0, 0, 255} marks a unique index;
//              an expression keeps its text as a 1-byte-length string at 10)
//   50     1   distinct flag
//   51     4   key count
//   55     2   key size
// Levels 4-5:
//   0      4   key count
//   4      1   distinct flag
//   5      1   expression flag
//   6      1   unique flag
//   7      2   field count n
//   9      5n  field entries               | expression: 9 type (1), 10 length (2),
//   9+5n   2   key size                    | 12 text length L (2), 14 UTF-16 text
//                                          | (2L), 14+2L key size (2)
#include "engine/storage/btree/index_file.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/cache/page_codec.h"
#include "platform/os/text_codec.h"

namespace cvd {

using namespace storage_codec;

// ===================== field lists =====================

namespace index_fields {

// The 4 extra bytes are the record number at the front of each key; the field parts follow it.
int32_t KeySizeOf(const TCvdIndexFields& fields, int maxIndex) {
  return FieldsKeyLength(fields, maxIndex) + 4;
}

// Zeroes the field parts and keeps the record number in bytes 0-3. The guard also keeps a size
// below 4 from turning into a huge unsigned length.
void ClearKey(uint8_t* key, int32_t keySize) {
  if (keySize > 4) std::memset(key + 4, 0, static_cast<size_t>(keySize - 4));
}

void CopyKey(uint8_t* dest, const uint8_t* source, int32_t keySize) {
  std::memcpy(dest, source, static_cast<size_t>(keySize));
}

}  // namespace index_fields

using namespace index_fields;

namespace {

constexpr int kUniqueMarkEntry = 10;
constexpr int kExpressionTextAt = 10;  // 1-byte-length string inside the field area

// Cuts the stored length to what fits before Limit, so a damaged length byte cannot read past the
// area: at 10 with limit 50, a length of 200 yields 39 characters. At must be below Limit.
std::string ShortStringAt(const TCvdIndexFields& fields, size_t at, size_t limit) {
  size_t length = std::min<size_t>(fields[at], limit - at - 1);
  return std::string(reinterpret_cast<const char*>(&fields[at + 1]), length);
}

}  // namespace

// ===================== definition =====================

TCvdIndexFile::TCvdIndexFile(std::unique_ptr<TCvdClientStorage> storage, TCvdEncryption* encryption)
    : tree_(std::make_unique<TCvdBTree>(std::move(storage))) {
  // A TCvdNoEncryption object counts as none, so the tree is given no encryption for it. The tree
  // does not own the object, and it must be set here, before any create or open.
  if (encryption != nullptr && dynamic_cast<TCvdNoEncryption*>(encryption) == nullptr) {
    tree_->SetEncryption(encryption);
  }
}

TCvdIndexFile::~TCvdIndexFile() { Close(); }

// Recomputes what follows from fields_, so it must run after each change to them. An index without
// an expression gets an empty text, which drops one left by an earlier definition. The unique mark
// is not derived here.
void TCvdIndexFile::DeriveFromFields(int maxEntries) {
  isExpression_ = RawColumn(fields_, 1) == kExpressionColumn;
  fieldCount_ = static_cast<uint16_t>(FieldsCount(fields_, maxEntries - 1));
  keySize_ = static_cast<uint16_t>(KeySizeOf(fields_, maxEntries - 1));
  expressionText_ = isExpression_
                        ? os::AnsiToWide(ShortStringAt(fields_, kExpressionTextAt, fields_.size()))
                        : std::u16string();
}

// A refused definition leaves the current one untouched. Below level 4 only ten entries are
// stored, so an eleventh is refused. An expression is exempt because its text, starting at byte
// 11, may run over byte 50, where entry 11 begins.
int TCvdIndexFile::SetFields(const TCvdIndexFields& fields) {
  const bool shortForm = Level() < 4;
  if (shortForm && RawColumn(fields, 1) != kExpressionColumn && RawColumn(fields, 11) != 0)
    return -kErrIndexTooDeep;
  fields_ = fields;
  DeriveFromFields(shortForm ? kShortIndexFieldCount : kIndexFieldCount);
  return 0;
}

// Clears first, so that entries past the 50 header bytes do not survive from an earlier
// definition.
void TCvdIndexFile::SetFieldsFromHeader50(const uint8_t* fields50) {
  ClearIndexFields(fields_);
  std::memcpy(fields_.data(), fields50, kShortIndexFieldBytes);
  DeriveFromFields(kShortIndexFieldCount);
  if (isExpression_) {
    // DeriveFromFields reads the text with the whole array as its limit. Reading it again with the
    // 50-byte limit keeps a length above 39 from taking in bytes that did not come from the
    // header.
    expressionText_ =
        os::AnsiToWide(ShortStringAt(fields_, kExpressionTextAt, kShortIndexFieldBytes));
  }
}

// Answers for an open index only: after SetFields alone it is still false, although isExpression_
// is already set.
bool TCvdIndexFile::IsExpressionIndex() const {
  return isOpened_ && RawColumn(fields_, 1) == kExpressionColumn;
}

// The top bit of the raw column marks a descending field: 0x0003 is ascending, 0x8003 is not. A
// closed index or an index out of range also answers false, so false alone does not prove a
// descending field.
bool TCvdIndexFile::IsAscending(int i) const {
  if (!isOpened_ || i < 1 || i > kIndexFieldCount) return false;
  return (RawColumn(fields_, i) & 0x8000) == 0;
}

int32_t TCvdIndexFile::FieldLength(int i) const {
  if (!isOpened_ || i < 1 || i > kIndexFieldCount) return -1;
  return Length(fields_, i);
}

int32_t TCvdIndexFile::FieldType(int i) const {
  if (!isOpened_ || i < 1 || i > kIndexFieldCount) return 157;
  return TypeCode(fields_, i);
}

// A buffer is zeroed only when its size differs from the key size; otherwise it keeps its last
// contents. Do not hold the pointer across Close or a change of key size. An index out of range
// throws.
uint8_t* TCvdIndexFile::GetKeyBuffer(int i) {
  auto& buffer = keyBuffers_.at(static_cast<size_t>(i));
  if (buffer.size() != keySize_) buffer.assign(keySize_, 0);
  return buffer.data();
}

// ===================== header =====================

void TCvdIndexFile::SetCounterOffsets() {
  // Must run before a counter is read or written, since ReadKeyCount, ReadDistinctFlag and the
  // callers of WriteCounter use these offsets.
  if (Level() < 4) {
    distinctFlagOffset_ = 50;
    keyCountOffset_ = 51;
  } else {
    distinctFlagOffset_ = 4;
    keyCountOffset_ = 0;
  }
}

// The value is laid out little-endian, so a size of 1 writes its low byte: the flag value 1 goes
// out as the single byte 01.
void TCvdIndexFile::WriteCounter(int32_t offset, int32_t value, int32_t size) {
  uint8_t bytes[4];
  StoreI32(bytes, value);
  tree_->WriteOwnerData(offset, bytes, size);
}

void TCvdIndexFile::WriteHeader() {
  TCvdBTree& tree = *tree_;
  uint8_t word[2];
  if (Level() < 4) {
    // The mark takes bytes 45-49 of the field area and is set in fields_ itself. With an
    // expression, that leaves bytes 11-44 for the text, hence the limit of 34 in CreateIndex.
    if (IsUnique()) SetEntry(fields_, kUniqueMarkEntry, 0, 0, 255);
    tree.WriteOwnerData(0, fields_.data(), kShortIndexFieldBytes);
    StoreU16(word, keySize_);
    tree.WriteOwnerData(55, word, 2);
    return;
  }
  // Positions in this buffer equal owner-area offsets. Bytes 0-4 are only placeholders for the
  // counters and are left out of the write below.
  std::vector<uint8_t> area(9, 0);
  area[5] = isExpression_ ? 1 : 0;
  area[6] = IsUnique() ? 1 : 0;
  StoreU16(&area[7], fieldCount_);
  if (isExpression_) {
    area.resize(14);
    area[9] = TypeCode(fields_, 1);
    StoreU16(&area[10], Length(fields_, 1));
    // The length counts UTF-16 units, not bytes. A text of 2 units takes bytes 14-17 and puts the
    // key size at 18.
    StoreU16(&area[12], static_cast<uint16_t>(expressionText_.size()));
    for (char16_t c : expressionText_) {
      area.push_back(static_cast<uint8_t>(c));
      area.push_back(static_cast<uint8_t>(c >> 8));
    }
  } else {
    area.insert(area.end(), fields_.begin(), fields_.begin() + fieldCount_ * kIndexFieldEntrySize);
  }
  // The key size goes right behind the variable part, so its offset depends on it: with 2 fields
  // it stands at 9 + 10 = 19.
  StoreU16(word, keySize_);
  area.insert(area.end(), word, word + 2);
  // The counters at 0..4 are written by the caller.
  tree.WriteOwnerData(5, area.data() + 5, static_cast<int32_t>(area.size() - 5));
}

// Fills the definition from the owner area and answers false when the description does not fit or
// disagrees with the tree. Members are overwritten on the way, so a false or an exception leaves
// them half changed; Open saves them first and puts them back.
bool TCvdIndexFile::ReadHeader() {
  TCvdBTree& tree = *tree_;
  // At level 3 the last two bytes of the page do not belong to the owner area; CreateIndex
  // subtracts the same two when it checks the fit.
  const int32_t area = tree.NodeSize() - tree.OwnerDataOffset() - (Level() == 3 ? 2 : 0);
  uint8_t word[2];
  ClearIndexFields(fields_);
  if (Level() < 4) {
    tree.ReadOwnerData(0, fields_.data(), kShortIndexFieldBytes);
    tree.ReadOwnerData(55, word, 2);
    keySize_ = LoadU16(word);
    // The entry {0, 0, 255} is the only trace of uniqueness in the short form, so all three parts
    // must match.
    unique_ = RawColumn(fields_, kUniqueMarkEntry) == 0 && Length(fields_, kUniqueMarkEntry) == 0 &&
              TypeCode(fields_, kUniqueMarkEntry) == 255;
    fieldCount_ = static_cast<uint16_t>(FieldsCount(fields_, 9));
    isExpression_ = RawColumn(fields_, 1) == kExpressionColumn;
    expressionText_ =
        isExpression_
            ? os::AnsiToWide(ShortStringAt(fields_, kExpressionTextAt, kShortIndexFieldBytes))
            : std::u16string();
    return keySize_ == tree.KeySize();
  }
  uint8_t head[9];
  tree.ReadOwnerData(0, head, 9);
  isExpression_ = head[5] != 0;
  unique_ = head[6] != 0;
  const int32_t n = LoadU16(&head[7]);
  int32_t keySizeAt;
  if (isExpression_) {
    uint8_t part[5];
    // Each length is checked against the area before the read that relies on it. The text length
    // is a 16-bit value, so the sum below cannot overflow.
    if (14 > area) return false;
    tree.ReadOwnerData(9, part, 5);
    const int32_t textLength = LoadU16(&part[3]);
    if (14 + 2 * textLength + 2 > area) return false;
    // An empty text is legal (the index is then useless but readable).
    std::vector<uint8_t> text(static_cast<size_t>(2 * textLength));
    if (textLength > 0) tree.ReadOwnerData(14, text.data(), 2 * textLength);
    expressionText_.clear();
    for (int32_t i = 0; i < textLength; ++i)
      expressionText_.push_back(static_cast<char16_t>(LoadU16(&text[2 * static_cast<size_t>(i)])));
    // Mirrors the expression into fields_ in the short form, entry 1 plus a text at byte 10, so
    // that code testing the raw column, such as IsExpressionIndex, works at both widths.
    SetEntry(fields_, 1, kExpressionColumn, LoadU16(&part[1]), part[0]);
    // The mirrored string has a one-byte length, so only this copy is cut; expressionText_ keeps
    // the whole text.
    std::u16string cut = expressionText_.substr(0, 255);
    ThvMemory::WriteShortString(fields_.data(), kExpressionTextAt, os::WideToAnsi(cut));
    fieldCount_ = 1;
    keySizeAt = 14 + 2 * textLength;
  } else {
    // The count comes from the file: the first test keeps the read below inside fields_, the
    // second keeps entries and key size inside the owner area.
    if (n > kIndexFieldCount || 9 + kIndexFieldEntrySize * n + 2 > area) return false;
    tree.ReadOwnerData(9, fields_.data(), kIndexFieldEntrySize * n);
    fieldCount_ = static_cast<uint16_t>(n);
    expressionText_.clear();
    keySizeAt = 9 + kIndexFieldEntrySize * n;
  }
  tree.ReadOwnerData(keySizeAt, word, 2);
  keySize_ = LoadU16(word);
  // The key size is held both here and by the tree; a difference means that the description does
  // not belong to these nodes.
  return keySize_ == tree.KeySize();
}

int32_t TCvdIndexFile::ReadKeyCount() {
  uint8_t bytes[4];
  tree_->ReadOwnerData(keyCountOffset_, bytes, 4);
  return LoadI32(bytes);
}

uint8_t TCvdIndexFile::ReadDistinctFlag() {
  uint8_t flag;
  tree_->ReadOwnerData(distinctFlagOffset_, &flag, 1);
  return flag;
}

// ===================== file =====================

int TCvdIndexFile::CreateIndex(int32_t nodeSize) {
  TCvdBTree& tree = *tree_;
  // Below level 4 the unique mark takes field entry 10 and the expression
  // text's last five bytes: such a definition could not be read back.
  if (Level() < 4 && IsUnique() &&
      (isExpression_ ? expressionText_.size() > 34 : fieldCount_ >= 10)) {
    return -kErrIndexTooDeep;
  }
  // The tree comes first because the fit check below needs its node size and owner offset.
  tree.CreateNew(fileName_, nodeSize, keySize_);
  if (tree.ErrorCode() != 0) return -tree.ErrorCode();
  SetCounterOffsets();
  try {
    // The description must fit the owner area of the header page.
    int32_t needed = Level() < 4
                         ? 57
                         : 9 +
                               (isExpression_ ? 5 + 2 * static_cast<int32_t>(expressionText_.size())
                                              : kIndexFieldEntrySize * fieldCount_) +
                               2;
    // At level 4, three fields need 9 + 15 + 2 = 26 bytes, and an expression of 10 units needs 9 +
    // 25 + 2 = 36.
    if (needed > tree.NodeSize() - tree.OwnerDataOffset() - (Level() == 3 ? 2 : 0)) {
      tree.Close();
      return -kErrBadIndexDefinition;
    }
    WriteHeader();
    // An empty tree starts with the flag at 1; a comparison during a later insert may clear it.
    WriteCounter(distinctFlagOffset_, 1, 1);
    WriteCounter(keyCountOffset_, 0, 4);
  } catch (const std::exception&) {
    tree.Close();
    return -CurrentFailure(kErrWriteFailed).Code;
  }
  // The comparison gets the address of fields_, not a copy, so the fields must describe the stored
  // keys for as long as the tree is in use.
  tree.SetCompare(&fields_, OnCompare);
  isOpened_ = true;
  openFailed_ = false;
  return 0;
}

int TCvdIndexFile::Open() {
  if (OnLock) {
    int16_t locked = OnLock(false);
    // A refused lock is passed back as it came, before the tree is touched and without setting
    // openFailed_.
    if (locked != 0) return locked;
  }
  int r = tree_->Open(fileName_, readOnly_, exclusive_);
  if (OnUnlock) OnUnlock(false);
  bool ok = r == 0;
  // A header that cannot be read must not leave its fields behind: the
  // owner rebuilds a lost system index from the definition it set up.
  const TCvdIndexFields keptFields = fields_;
  const uint16_t keptKeySize = keySize_;
  const uint16_t keptFieldCount = fieldCount_;
  const bool keptUnique = unique_;
  const bool keptExpression = isExpression_;
  const std::u16string keptText = expressionText_;
  // This code also stands for a failed tree open and for a header that ReadHeader rejects; only an
  // exception while reading replaces it.
  int16_t failure = kErrReadFailed;
  if (ok) {
    SetCounterOffsets();
    try {
      ok = ReadHeader();
    } catch (const std::exception&) {
      failure = CurrentFailure(kErrReadFailed).Code;
      ok = false;
    }
  }
  if (!ok) {
    fields_ = keptFields;
    keySize_ = keptKeySize;
    fieldCount_ = keptFieldCount;
    unique_ = keptUnique;
    isExpression_ = keptExpression;
    expressionText_ = keptText;
    // The tree itself may have opened well and only the description failed, so it is closed here
    // to keep it in step with isOpened_.
    tree_->Close();
    openFailed_ = true;
    isOpened_ = false;
    return -failure;
  }
  tree_->SetCompare(&fields_, OnCompare);
  isOpened_ = true;
  openFailed_ = false;
  return 0;
}

// The definition stays in place, so the index can be opened again; if that open fails, these are
// the values it restores.
void TCvdIndexFile::Close() {
  for (auto& buffer : keyBuffers_) buffer.clear();
  tree_->Close();
  isOpened_ = false;
}

int TCvdIndexFile::Commit() {
  // Nothing to write counts as success, so 0 does not prove that the index was open.
  if (readOnly_ || !isOpened_) return 0;
  tree_->Commit();
  return -tree_->ErrorCode();
}

void TCvdIndexFile::Clear() {
  if (!isOpened_) return;
  // The counters live in the header page beside the nodes and must be reset with them, or the
  // count would still tell of the removed keys.
  tree_->Clear();
  WriteCounter(distinctFlagOffset_, 1, 1);
  WriteCounter(keyCountOffset_, 0, 4);
}

// ===================== keys =====================

template <class Operation>
int TCvdIndexFile::ExecLocked(Mode mode, bool write, Operation operation) {
  // Opens on first use. A failed open answers -1 here whatever its code was.
  if (!isOpened_) {
    Open();
    if (!isOpened_) return -1;
  }
  // An empty tree has nothing to read or delete, so 1 is answered before a lock is asked for. This
  // also meets the rule that First and Last need a tree with Height above 0. An insert must go on,
  // since it makes the first node.
  if (mode != Mode::Insert && tree_->Height() == 0) return 1;
  const bool lockWrite = mode != Mode::Read && write;
  if (OnLock) {
    int16_t locked = OnLock(lockWrite);
    if (locked != 0) return locked;
  }
  int result;
  try {
    int r = operation(*tree_);
    // 0 and 1 pass through, 2 becomes the negated tree error, so callers can tell "not found" from
    // a failure by the sign.
    if (r == 0 || r == 1) {
      result = r;
    } else if (r == 2) {
      result = -tree_->ErrorCode();
      if (OnError) OnError(mode != Mode::Read ? 90 : 91, name_);
    } else {
      result = -1;
    }
    // The counters change inside the relation's lock, with the tree.
    if (result == 0 && mode != Mode::Read) {
      // Only a result of 0 moves the count: an insert takes 41 to 42, while one that finds its key
      // already present answers 1 and leaves it at 41.
      WriteCounter(keyCountOffset_, ReadKeyCount() + (mode == Mode::Insert ? 1 : -1), 4);
    }
  } catch (...) {
    // The unlock must get the same argument as the lock. The exception then goes on to the caller.
    if (OnUnlock) OnUnlock(lockWrite);
    throw;
  }
  if (OnUnlock) OnUnlock(lockWrite);
  return result;
}

int TCvdIndexFile::InsertKey(const uint8_t* key) {
  return ExecLocked(Mode::Insert, false, [&](TCvdBTree& tree) {
    // The flag is loaded from the header for each insert because the comparison may clear it while
    // the tree looks for the slot. It is stored again whatever Insert answers, if it changed.
    const uint8_t flag = ReadDistinctFlag();
    tree.CompareFlag() = flag;
    int r = tree.Insert(key);
    // The same byte again would change nothing but cost a noted write.
    if (tree.CompareFlag() != flag) WriteCounter(distinctFlagOffset_, tree.CompareFlag(), 1);
    return r;
  });
}

// Differs from InsertKey only in passing true for Write, so that OnLock and OnUnlock are called
// with true.
int TCvdIndexFile::InsertKeyLocked(const uint8_t* key) {
  return ExecLocked(Mode::Insert, true, [&](TCvdBTree& tree) {
    const uint8_t flag = ReadDistinctFlag();
    tree.CompareFlag() = flag;
    int r = tree.Insert(key);
    // The same byte again would change nothing but cost a noted write.
    if (tree.CompareFlag() != flag) WriteCounter(distinctFlagOffset_, tree.CompareFlag(), 1);
    return r;
  });
}

int TCvdIndexFile::BuildKeys(int64_t count, const std::function<bool(uint8_t* key)>& next,
                             bool write) {
  if (!isOpened_) {
    Open();
    if (!isOpened_) return -1;
  }
  if (OnLock) {
    if (const int16_t locked = OnLock(write); locked != 0) return locked;
  }
  int result;
  try {
    // Build empties the tree first, so the flag starts afresh instead of being taken from the
    // header.
    tree_->CompareFlag() = 1;
    const int r = tree_->Build(count, next);
    // When Build does not answer 0 the tree is empty, so both counters get the values of an empty
    // index: flag 1 and count 0. The count is written once for the whole run, not per key.
    WriteCounter(distinctFlagOffset_, r == 0 ? tree_->CompareFlag() : 1, 1);
    WriteCounter(keyCountOffset_, r == 0 ? static_cast<int32_t>(count) : 0, 4);
    result = r == 2 ? -tree_->ErrorCode() : r;
    if (r == 2 && OnError) OnError(kErrIndexWrite, name_);
  } catch (...) {
    if (OnUnlock) OnUnlock(write);
    throw;
  }
  if (OnUnlock) OnUnlock(write);
  return result;
}

int TCvdIndexFile::DeleteKey(const uint8_t* key) {
  // The distinct flag is neither loaded nor stored here: once cleared, it stays cleared after
  // deletes, until Clear or BuildKeys writes it anew.
  return ExecLocked(Mode::Delete, true, [&](TCvdBTree& tree) { return tree.Delete(key); });
}

int TCvdIndexFile::FirstKey(uint8_t* key) {
  return ExecLocked(Mode::Read, false, [&](TCvdBTree& tree) { return tree.First(key); });
}

int TCvdIndexFile::LastKey(uint8_t* key) {
  return ExecLocked(Mode::Read, false, [&](TCvdBTree& tree) { return tree.Last(key); });
}

int TCvdIndexFile::NextKey(uint8_t* key) {
  // Key is input and output: it names the key to step from and receives the one found, so it must
  // hold a whole key of keySize_ bytes.
  return ExecLocked(Mode::Read, false, [&](TCvdBTree& tree) { return tree.Next(key); });
}

int TCvdIndexFile::PriorKey(uint8_t* key) {
  return ExecLocked(Mode::Read, false, [&](TCvdBTree& tree) { return tree.Prior(key); });
}

int TCvdIndexFile::FindKey(uint8_t* key) {
  // Goes through FindAtLeast, not the exact Find, so a caller that needs equality must compare the
  // key it gets back.
  return ExecLocked(Mode::Read, false, [&](TCvdBTree& tree) { return tree.FindAtLeast(key); });
}

}  // namespace cvd
