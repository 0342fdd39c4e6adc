// The table's side of its full-text indexes: the list comes from the
// factory of the session's engine (table_fulltext.h); everything
// here forwards to it, so that a table without full-text indexes pays one
// test of a null list.
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/cache/client_storage.h"
#include "engine/storage/table/table_fulltext.h"
#include "engine/storage/table/table_relation.h"

namespace cvd {

ICvdTableFullText* TCvdTableRelation::FullTextList() {
  if (!fullText_) {
    const auto* factory = FindEnginePart<TCvdTableFullTextFactory>(Services().Engine());
    if (factory != nullptr && factory->NewList != nullptr) {
      // The unlock thread's flush reads the list under the table section;
      // made under it, the list is whole before that thread can see it.
      const TTableScope section = TableScope();
      if (!fullText_) fullText_ = factory->NewList(*this);
    }
  }
  return fullText_.get();
}

std::unique_ptr<TCvdClientStorage> TCvdTableRelation::NewFullTextStorage() {
  ThvFileSystem* files = GetFileSystem(0);
  if (files == nullptr) return nullptr;
  return std::make_unique<TCvdClientStorage>(pageManager_, NewOwnerNumber(), *files);
}

void TCvdTableRelation::FullTextFilesChanged() {
  // The unlock thread's flush syncs the group as well.
  const TTableScope section = TableScope();
  SyncFlushGroup();
}

int32_t TCvdTableRelation::FullTextIndexCount() { return fullText_ ? fullText_->Count() : 0; }

void TCvdTableRelation::FullTextFileName(std::string_view indexName, std::string& fileName) {
  GetDirectory(0, fileName);
  std::string tableName;
  GetName(tableName);
  fileName += tableName;
  fileName += '!';
  fileName += indexName;
  fileName += ".ift";
}

int16_t TCvdTableRelation::FindFullTextIndex(std::string_view name) {
  return fullText_ ? fullText_->Find(name) : 0;
}

void TCvdTableRelation::AddFullTextWords(const uint8_t* buffer, const TCvdBlobDataList& values,
                                         int32_t recordNo) {
  if (fullText_) fullText_->AddWords(buffer, values, recordNo);
}

void TCvdTableRelation::RemoveFullTextWords(const uint8_t* buffer, const TCvdBlobDataList& values,
                                            int32_t recordNo) {
  if (fullText_) fullText_->RemoveWords(buffer, values, recordNo);
}

int16_t TCvdTableRelation::FlushFullTextIndexes() { return fullText_ ? fullText_->Flush() : 0; }

void TCvdTableRelation::DiscardFullTextChanges() {
  if (fullText_) fullText_->Discard();
}

int16_t TCvdTableRelation::RebuildFullTextIndexes() { return fullText_ ? fullText_->Rebuild() : 0; }

int16_t TCvdTableRelation::FullTextSearch(std::u16string_view indexName,
                                          std::u16string_view condition, int option, uint16_t mode,
                                          TCvdFulltextResult& result) {
  if (ICvdTableFullText* list = FullTextList()) {
    return list->Search(indexName, condition, option, mode, result);
  }
  return Fail(kErrIndexMissing, "<full-text index>");
}

}  // namespace cvd
