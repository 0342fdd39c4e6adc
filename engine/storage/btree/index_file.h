// One index of a table: a B-tree file whose keys are a 4-byte record number
// followed by the index fields' bytes (or an expression's), with the index
// description, key count and distinct flag in the tree's owner area.
//
// Key operations answer 0 done, 1 not found / none / already present, or a
// negative engine error code; each runs between the relation's lock and
// unlock callbacks and reports tree failures through OnError (90 for changes,
// 91 for reads). Not thread-safe: the relation's lock serialises callers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/schema/index_fields.h"
#include "engine/storage/btree/btree.h"

namespace cvd {

// Key helpers beside the field-list helpers of the foundation.
namespace index_fields {
// FieldsKeyLength + 4 (the record number in front).
int32_t KeySizeOf(const TCvdIndexFields& fields, int maxIndex);
// Zeroes bytes 4..KeySize-1, keeping the record number.
void ClearKey(uint8_t* key, int32_t keySize);
void CopyKey(uint8_t* dest, const uint8_t* source, int32_t keySize);
}  // namespace index_fields

class TCvdIndexFile {
 public:
  using TLockEvent = std::function<int16_t(bool write)>;
  using TErrorEvent = std::function<void(int code, const std::string& text)>;

  // Takes ownership of the (closed) client storage. Encryption (the table's
  // cipher, not owned) enciphers the node pages; the header page with the
  // index description stays plain.
  explicit TCvdIndexFile(std::unique_ptr<TCvdClientStorage> storage,
                         TCvdEncryption* encryption = nullptr);
  ~TCvdIndexFile();
  TCvdIndexFile(const TCvdIndexFile&) = delete;
  TCvdIndexFile& operator=(const TCvdIndexFile&) = delete;

  // ---- definition ----
  void SetKind(uint8_t kind) { kind_ = kind; }
  void SetUnique(bool unique) { unique_ = unique; }
  void SetPrimary(bool primary) {
    primary_ = primary;
    if (primary) unique_ = true;
  }
  void SetLevel(int16_t level) { tree_->SetLevel(level); }
  // 0, or -61 when a list for levels below 4 has an eleventh field.
  int SetFields(const TCvdIndexFields& fields);
  void SetFieldsFromHeader50(const uint8_t* fields50);
  void SetName(std::string name) { name_ = std::move(name); }
  void SetFileName(std::string name) { fileName_ = std::move(name); }
  void SetReadOnly(bool value) { readOnly_ = value; }
  void SetExclusive(bool value) { exclusive_ = value; }

  TLockEvent OnLock;
  TLockEvent OnUnlock;
  TErrorEvent OnError;
  // Called with the index's field list as its parameter.
  TCvdKeyCompare OnCompare = nullptr;

  bool IsUnique() const { return unique_ || primary_; }
  bool IsPrimary() const { return primary_; }
  bool IsSystemIndex() const { return kind_ == 3 || kind_ == 4; }
  uint8_t Kind() const { return kind_; }
  int16_t Level() const { return tree_->Level(); }
  bool IsExpressionIndex() const;
  bool IsAscending(int i) const;
  int32_t FieldLength(int i) const;
  int32_t FieldType(int i) const;
  uint16_t FieldColumn(int i) const { return index_fields::FieldColumn(fields_, i); }
  uint16_t KeySize() const { return keySize_; }
  uint16_t FieldCount() const { return fieldCount_; }
  const std::u16string& ExpressionText() const { return expressionText_; }
  const TCvdIndexFields& Fields() const { return fields_; }
  const std::string& Name() const { return name_; }
  const std::string& FileName() const { return fileName_; }
  bool IsOpened() const { return isOpened_; }
  bool OpenFailed() const { return openFailed_; }
  TCvdBTree& Tree() { return *tree_; }
  // Work buffer I (0..4) of KeySize bytes.
  uint8_t* GetKeyBuffer(int i);

  // ---- file ----
  // 0 or the negated engine error code.
  int CreateIndex(int32_t nodeSize);
  // 0, -2, or the lock callback's refusal.
  int Open();
  void Close();
  int Commit();
  void Clear();
  void DiscardChanges() { tree_->DiscardChanges(); }
  void Reload() { tree_->Reload(); }
  void Reopen() { tree_->Reopen(); }
  int32_t ReadKeyCount();
  uint8_t ReadDistinctFlag();

  // ---- keys ----
  int InsertKey(const uint8_t* key);
  int InsertKeyLocked(const uint8_t* key);
  int DeleteKey(const uint8_t* key);
  // Empties the index and fills it with Count keys that Next hands in
  // ascending key order (TCvdBTree::Build), under one lock (a write lock
  // when Write): 0, 1 when Next stopped it (the index is left empty), or a
  // negative engine error code (reported as a write failure). The key
  // count and the distinct flag come out as after inserting the keys.
  int BuildKeys(int64_t count, const std::function<bool(uint8_t* key)>& next, bool write);
  // DeleteKey(OldKey) then InsertKey(NewKey) where the B-tree can do both by
  // rewriting OldKey's entry in place (TCvdBTree::Replace): 0 done, 1
  // nothing changed (OldKey absent, or the two calls are needed), or a
  // negative engine error code with the index unchanged.
  int ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey);
  int FirstKey(uint8_t* key);
  int LastKey(uint8_t* key);
  int NextKey(uint8_t* key);
  int PriorKey(uint8_t* key);
  int FindKey(uint8_t* key);

 private:
  enum class Mode { Read = 0, Insert = 1, Delete = 2 };
  template <class Operation>
  int ExecLocked(Mode mode, bool write, Operation operation);
  void DeriveFromFields(int maxEntries);
  void WriteHeader();
  bool ReadHeader();
  void SetCounterOffsets();
  void WriteCounter(int32_t offset, int32_t value, int32_t size);

  std::unique_ptr<TCvdBTree> tree_;
  uint8_t kind_ = 0;
  TCvdIndexFields fields_{};
  bool unique_ = false;
  bool primary_ = false;
  uint16_t keySize_ = 4;
  bool isExpression_ = false;
  uint16_t fieldCount_ = 0;
  std::u16string expressionText_;
  std::array<std::vector<uint8_t>, 5> keyBuffers_;
  int32_t distinctFlagOffset_ = 4;
  int32_t keyCountOffset_ = 0;
  std::string name_;
  std::string fileName_;
  bool readOnly_ = false;
  bool exclusive_ = false;
  bool isOpened_ = false;
  bool openFailed_ = false;
};

}  // namespace cvd
