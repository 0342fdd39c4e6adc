// The full-text indexes of a table; see table_fulltext_list.h.
//
// Divided into: the factory; the list and its entries; create, build,
// drop; record maintenance; the table's flush; searches.
#include "engine/storage/fulltext/table_fulltext_list.h"

#include <stdexcept>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_system.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/separated_list.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/cache/client_storage.h"
#include "engine/storage/fulltext/accessor_dictionary.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/table/table_relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// An engine part whose Search is nullptr counts the same as no part at all: both fall back to the
// keyword links' own search, so the answer can be called without a test.
TCvdKeywordLinkSearch KeywordLinkSearchOf(TCvdServices& services) {
  const auto* part = FindEnginePart<TCvdKeywordLinkSearchPart>(services.Engine());
  return part != nullptr && part->Search != nullptr ? part->Search : &CvdFullText::SearchFullText;
}

}  // namespace

// ==== the factory ========================================================================

std::unique_ptr<ICvdTableFullText> NewTableFullTextList(TCvdTableRelation& table) {
  return std::make_unique<TCvdTableFullTextList>(table);
}

// Casting a null pointer yields nullptr again, so a table without a list and a table with another
// ICvdTableFullText implementation both answer nullptr. Callers must test the result.
TCvdTableFullTextList* FullTextOf(ICvdStoredTable& table) {
  return dynamic_cast<TCvdTableFullTextList*>(table.FullTextList());
}

// ==== the list and its entries ===========================================================

TCvdTableFullTextList::TCvdTableFullTextList(TCvdTableRelation& table) : table_(table) {}

TCvdTableFullTextList::~TCvdTableFullTextList() { Free(); }

// Records the error in the session and answers the negated code, so that a failing step can leave
// its method in one statement: code 18 is recorded as 18 and answered as -18.
int16_t TCvdTableFullTextList::Fail(int code, std::string_view text) {
  table_.Services().SetError(code, text);
  return static_cast<int16_t>(-code);
}

// Numbers count from 1 and the vector from 0, so number 3 is indexes_[2]. The pointer is only
// borrowed: dropping the index or Free destroys the object behind it.
TCvdFulltextIndex* TCvdTableFullTextList::GetFullTextIndex(int32_t number) {
  if (number < 1 || number > FullTextIndexCount()) return nullptr;
  return indexes_[static_cast<size_t>(number - 1)].get();
}

// Answers the number, or 0 when no entry has the name. Names are matched with CompareShortText, so
// its rules decide which spellings are equal, and empty entries are stepped over.
int16_t TCvdTableFullTextList::FindFullTextIndex(std::string_view name) {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (indexes_[i] && CompareShortText(indexes_[i]->Name(), name) == 0) {
      return static_cast<int16_t>(i + 1);
    }
  }
  return 0;
}

// Makes an entry that knows its file name and level but is not opened here. The first empty entry
// is reused before the list grows: A, empty, C answers 2, while A, B answers 3. Duplicate names
// are not looked for; NewFullTextIndex does that before it calls here.
int32_t TCvdTableFullTextList::AddFullTextIndex(std::string_view name) {
  auto index = std::make_unique<TCvdFulltextIndex>(std::string(name), table_.NewFullTextStorage(),
                                                   table_.GetEncryption());
  table_.FullTextFileName(name, index->FileName);
  index->SetLevel(static_cast<int16_t>(table_.GetLevel()));
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (!indexes_[i]) {
      indexes_[i] = std::move(index);
      return static_cast<int32_t>(i + 1);
    }
  }
  indexes_.push_back(std::move(index));
  return FullTextIndexCount();
}

// Opens an index on first use. The answer of LoadFullTextIndex can be dropped because a failed
// load leaves the index closed and its error in the session, so IsOpen tells the outcome.
bool TCvdTableFullTextList::OpenFullTextIndex(int32_t number) {
  TCvdFulltextIndex* index = GetFullTextIndex(number);
  if (index == nullptr) return false;
  if (!index->IsOpen()) {
    // Loading changes the open state that Storages looks at from the unlock thread, so it runs
    // inside the table section.
    const auto section = table_.TableScope();
    LoadFullTextIndex(number);
  }
  return index->IsOpen();
}

// Opens the index file, translates its column numbers into names and attaches the dictionary. It
// answers 0 at once for an open index. Failures on the way close the index again, so that the next
// use starts a fresh load.
int16_t TCvdTableFullTextList::LoadFullTextIndex(int32_t number) {
  TCvdFulltextIndex* index = GetFullTextIndex(number);
  if (index == nullptr) return Fail(kErrIndexMissing, std::to_string(number));
  if (index->IsOpen()) return 0;
  try {
    index->ReadOnly = table_.IsReadOnly();
    index->Exclusive = table_.IsExclusive();
    index->Open();
    std::string fields;
    for (uint16_t column : index->Columns()) {
      // The numbers come from the file and may not fit this table: a stored 13 in a table of 12
      // columns is refused before GetColumnDef sees it. The raised error lands in the handler
      // below, which closes the index.
      if (column < 1 || column > table_.ColumnCount()) {
        RaiseEngineError(kErrBadIndexFields, index->Name());
      }
      if (!fields.empty()) fields += ',';
      fields += table_.GetColumnDef(column).Name();
    }
    // This is the comma-separated form that SetFullTextColumns parses in the other direction:
    // columns 2 and 5 named Title and Body give "Title,Body".
    index->Fields = fields;
    const int16_t r = OpenFullTextDictionary(number);
    if (r != 0) {
      index->Close();
      return r < 0 ? r : Fail(kErrTableNotFound, index->DictionaryName);
    }
  } catch (...) {
    // The failure is captured before Close runs, so that closing the index comes after its code
    // and argument have been kept for the session error.
    const TCvdFailure caught = CurrentFailure();
    index->Close();
    table_.Services().SetError(caught.Code, caught.Argument);
    return static_cast<int16_t>(-caught.Code);
  }
  table_.FullTextFilesChanged();
  return 0;
}

int16_t TCvdTableFullTextList::DictionaryHandle(std::string_view name) {
  TCvdSessionContext* session = SessionContextOf(table_.Services());
  if (session == nullptr) return 0;
  // A table the session already has open is used through its existing handle; an open is attempted
  // only when the search gives no positive handle.
  const int16_t handle = session->FindRelation(name);
  if (handle > 0) return handle;
  return session->FindOrOpenTable(name, kamRights, "");
}

int16_t TCvdTableFullTextList::OpenFullTextDictionary(int32_t number) {
  TCvdFulltextIndex* index = GetFullTextIndex(number);
  if (index == nullptr) return Fail(kErrIndexMissing, std::to_string(number));
  const int16_t handle = DictionaryHandle(index->DictionaryName);
  if (handle <= 0) return handle;
  try {
    // The handle is above 0 here, so the cast to uint16_t keeps its value. The accessor moves into
    // the dictionary object and that object into the index; nothing is left here to release.
    index->SetDictionary(std::make_unique<TCvdAccessorDictionary>(std::make_unique<TCvdAccessor>(
        table_.Services(), "Dictionary_Accessor", static_cast<uint16_t>(handle))));
  } catch (const std::runtime_error&) {
    // A dictionary without an index on its keyword column cannot serve.
    return Fail(kErrBadIndexFields, index->Name());
  }
  return 0;
}

// Turns the names in Fields into column numbers. The numbers are collected aside and handed over
// only when every name was found, so an unknown name leaves the index's columns as they were.
int16_t TCvdTableFullTextList::SetFullTextColumns(int32_t number) {
  TCvdFulltextIndex* index = GetFullTextIndex(number);
  if (index == nullptr) return Fail(kErrIndexMissing, std::to_string(number));
  std::vector<uint16_t> columns;
  int pos = 1;
  std::string name;
  while (NextListItemAnsi(index->Fields, ',', 0, pos, name)) {
    const int16_t column = table_.ColumnNoByName(name);
    if (column < 1) return Fail(kErrNotAColumn, name);
    columns.push_back(static_cast<uint16_t>(column));
  }
  index->SetColumns(std::move(columns));
  return 0;
}

// Empty entries are left out, so a position in this list is not an index number: A, empty, C gives
// two names, and C comes second although its number is 3.
std::vector<std::string> TCvdTableFullTextList::Names() {
  std::vector<std::string> names;
  for (const auto& index : indexes_) {
    if (index) names.push_back(index->Name());
  }
  return names;
}

// True as soon as one index covers the column; the indexes after it are not looked at. An index
// that cannot be opened counts as not covering it.
bool TCvdTableFullTextList::CoversColumn(int column) {
  // An index learns its columns from its file: one the table has not used
  // since it was opened is opened here, or a record's words would be
  // collected before anyone knows which columns they come from.
  for (int32_t n = 1; n <= FullTextIndexCount(); ++n) {
    if (OpenFullTextIndex(n) && GetFullTextIndex(n)->IsIndexedColumn(static_cast<uint16_t>(column)))
      return true;
  }
  return false;
}

// ==== create, build, drop ================================================================

int16_t TCvdTableFullTextList::NewFullTextIndex(std::string_view name, std::string_view columns,
                                                const TCvdFullTextProgress& callback,
                                                std::string_view dictionaryTable) {
  // The name becomes part of a file name, as an index name does.
  if (const int16_t r = table_.CheckIndexFileName(name); r < 0) return r;
  std::string fileName;
  table_.FullTextFileName(name, fileName);
  ThvFileSystem* files = table_.GetFileSystem(0);
  if (files == nullptr) return Fail(kErrIndexMissing, name);
  // Stopping at an existing file means that the cleanup at the end can only delete a file that
  // this call created.
  if (files->FileExists(fileName)) return Fail(kErrIndexFileExists, fileName);
  // Ordinary and full-text indexes share one set of names. The two tests differ because FindIndex
  // counts 0 as a hit, while FindFullTextIndex answers 0 for a miss.
  if (table_.FindIndex(name) >= 0 || FindFullTextIndex(name) > 0) {
    return Fail(kErrIndexAlreadyOpen, name);
  }
  // Opens the dictionary table if the session does not have it yet. Doing so before the bracket
  // lets a missing table fail while there is neither an entry nor a file to take back.
  if (DictionaryHandle(dictionaryTable) <= 0) return Fail(kErrTableNotFound, dictionaryTable);
  TCvdBracket bracket(table_, true);
  if (bracket.Result() != 0) return bracket.Result();
  const int32_t number = AddFullTextIndex(name);
  // The reference stays good even if the list grows, because the entries are held through
  // pointers. It ends with the erase in the failure branch below.
  TCvdFulltextIndex& index = *GetFullTextIndex(number);
  // SetFullTextColumns reads Fields, so the names must be in place before it is called.
  index.Fields = std::string(columns);
  index.DictionaryName = std::string(dictionaryTable);
  int16_t result = SetFullTextColumns(number);
  bool created = false;
  if (result == 0) {
    try {
      index.CreateFile();
      created = true;
      // A file is created open to its creator alone; the other sessions
      // open it as soon as the list names it, so it is opened again shared.
      index.Close();
      index.ReadOnly = table_.IsReadOnly();
      index.Exclusive = table_.IsExclusive();
      index.Open();
      table_.FullTextFilesChanged();
      // The index is already open, so the OpenFullTextIndex call inside the build returns without
      // loading anything. The dictionary therefore has to be attached here, ahead of the build.
      result = OpenFullTextDictionary(number);
      if (result > 0) result = 0;
      if (result == 0) result = BuildFullTextIndex(number, callback);
    } catch (...) {
      const TCvdFailure caught = CurrentFailure();
      table_.Services().SetError(caught.Code, caught.Argument);
      result = static_cast<int16_t>(-caught.Code);
    }
  }
  if (result == 0) {
    // The list is reported as changed only after the build has succeeded, so a failed creation
    // never gets this far.
    table_.IndexListChanged();
    result = static_cast<int16_t>(number);
  } else {
    // Neither an entry nor a file stays behind, and none of its pages
    // reaches the file later through the table's flush. The storage leaves
    // the flush group before its index object goes.
    if (index.IsOpen()) index.DiscardBuffers();
    index.Close();
    table_.FullTextFilesChanged();
    // This destroys the index that the reference points to; from here on only the local copy of
    // the file name may be used.
    indexes_.erase(indexes_.begin() + (number - 1));
    if (created && files->FileExists(fileName)) files->DeleteFile(fileName);
  }
  bracket.End();
  return result;
}

// Narrows the answers of NewFullTextIndex to two codes: an existing file, for instance, comes back
// as -kErrBadTextHandle, not as -kErrIndexFileExists. A caller that needs the precise code or the
// new number has to call NewFullTextIndex.
int16_t TCvdTableFullTextList::CreateFullTextIndex(std::string_view name, std::string_view columns,
                                                   const TCvdFullTextProgress& callback,
                                                   std::string_view dictionaryTable) {
  const int16_t number = NewFullTextIndex(name, columns, callback, dictionaryTable);
  if (number < 1) return -kErrBadTextHandle;
  if (!OpenFullTextIndex(number)) return -kErrMemoBlobNotAllowed;
  return 0;
}

// A record reaches the index in two lists: the column values and the memo or blob contents, which
// CollectFullTextValues leaves empty. Removal passes the same two lists, so it needs the record as
// it was when its words were added.
void TCvdTableFullTextList::Feed(TCvdFulltextIndex& index,
                                 const std::vector<TCvdFulltextValue>& values,
                                 const TCvdBlobDataList& blobs, int32_t recordNo, bool add) {
  std::vector<TCvdFulltextValue> contents;
  for (const TCvdBlobData& blob : blobs) {
    if (blob.Column < 1 || (blob.Text.empty() && blob.WideText.empty())) continue;
    TCvdFulltextValue value;
    value.Column = static_cast<uint16_t>(blob.Column);
    // Blob bytes are read as 8-bit text; wide memos keep their UTF-16.
    value.Text = blob.Text;
    value.WideText = blob.WideText;
    contents.push_back(std::move(value));
  }
  if (add) {
    index.AddRecord(values, recordNo);
    index.AddRecord(contents, recordNo);
  } else {
    index.RemoveRecord(values, recordNo);
    index.RemoveRecord(contents, recordNo);
  }
}

// Empties the index and feeds it records 1 to the record count, writing whenever enough changes
// wait. A failed read, collection or flush ends the loop, and its code becomes the answer.
int16_t TCvdTableFullTextList::BuildFullTextIndex(int32_t number,
                                                  const TCvdFullTextProgress& callback) {
  if (!OpenFullTextIndex(number)) return Fail(kErrIndexMissing, "");
  TCvdFulltextIndex& index = *GetFullTextIndex(number);
  TCvdBracket bracket(table_, true);
  if (bracket.Result() != 0) return bracket.Result();
  int16_t result = 0;
  try {
    index.ClearDictionary();
    index.ClearKeys();
    index.ClearPending();
    // Tells whether DiscardChanges has run. It is called at most once per build and ahead of the
    // first Flush: with the record just reached if the buffer fills on the way, or with the full
    // count if everything fits into one final flush.
    bool bulk = false;
    const int32_t count = table_.GetRecordCount();
    if (callback) callback(0, count);
    std::vector<uint8_t> record(table_.GetRecordSize());
    std::vector<TCvdFulltextValue> values;
    TCvdBlobDataList blobs;
    for (int32_t r = 1; r <= count && result == 0; ++r) {
      if (const int16_t read = table_.ReadRecord(r, record.data()); read < 0) {
        result = read;
        break;
      }
      CollectFullTextValues(record.data(), values);
      if (const int16_t c = table_.CollectBlobValues(record.data(), true, blobs, nullptr, false);
          c < 0) {
        result = c;
        break;
      }
      Feed(index, values, blobs, r, true);
      // Tested after a whole record, so the buffer can pass the limit by the words of one record:
      // 100000 waiting changes stay, 100001 are written.
      if (index.PendingChanges() > kBuildFlushLimit) {
        if (!bulk) {
          index.DiscardChanges(r);
          bulk = true;
        }
        if (const int16_t f = index.Flush(); f < 0) result = f;
        index.StageCommit();
      }
      // With 2500 records the callback sees 0, 1000, 2000 and finally 2500. An empty callback is
      // allowed, and one that throws ends the build through the handler below.
      if (callback && r % kProgressStep == 0) callback(r, count);
    }
    if (result == 0) {
      if (!bulk) index.DiscardChanges(count);
      result = index.Flush();
      index.StageCommit();
      if (result == 0 && callback) callback(count, count);
    }
  } catch (...) {
    const TCvdFailure caught = CurrentFailure();
    table_.Services().SetError(caught.Code, caught.Argument);
    result = static_cast<int16_t>(-caught.Code);
  }
  // What a failed build still has waiting is dropped, or a later FlushFullTextIndexes could write
  // part of it.
  if (result < 0) index.ClearPending();
  bracket.End();
  return result;
}

// Rebuilds every index even after one has failed, and answers the first failure. No progress is
// reported, and each build opens its own write bracket inside this one.
int16_t TCvdTableFullTextList::RebuildFullTextIndexes() {
  TCvdBracket bracket(table_, false);
  if (bracket.Result() != 0) return bracket.Result();
  int16_t result = 0;
  for (int32_t n = 1; n <= FullTextIndexCount(); ++n) {
    if (GetFullTextIndex(n) == nullptr) continue;
    const int16_t r = BuildFullTextIndex(n, nullptr);
    if (r < 0 && result == 0) result = r;
  }
  bracket.End();
  return result;
}

// Removes the entry under the table lock, then the file, then reports the new list. Later indexes
// move down by one: after dropping 2 of 3, the former 3 is number 2, so numbers kept from before
// must be looked up again.
int16_t TCvdTableFullTextList::DropFullTextIndex(int32_t number) {
  TCvdFulltextIndex* index = GetFullTextIndex(number);
  if (index == nullptr) return Fail(kErrIndexMissing, std::to_string(number));
  TCvdTableLockScope lock(table_);
  if (lock.Result() < 0) return lock.Result();
  // Copied because the entry that holds the name is destroyed before the file is deleted.
  const std::string fileName = index->FileName;
  {
    const auto section = table_.TableScope();
    // Cached pages go before Close, so that none of them is written to a file about to be deleted.
    if (index->IsOpen()) index->DiscardBuffers();
    index->Close();
    table_.FullTextFilesChanged();
    indexes_.erase(indexes_.begin() + (number - 1));
  }
  if (ThvFileSystem* files = table_.GetFileSystem(0);
      files != nullptr && files->FileExists(fileName))
    files->DeleteFile(fileName);
  {
    // The inner block ends this bracket before the table lock is given up.
    TCvdBracket bracket(table_, true);
    if (bracket.Result() == 0) {
      table_.IndexListChanged();
      bracket.End();
    }
  }
  lock.Unlock();
  return 0;
}

// ==== record maintenance =================================================================

int16_t TCvdTableFullTextList::CollectFullTextValues(const uint8_t* buffer,
                                                     std::vector<TCvdFulltextValue>& list) {
  list.clear();
  for (int column = 1; column <= table_.ColumnCount(); ++column) {
    // The list covers the columns of all indexes together, so a single index can be handed values
    // of columns it does not have.
    if (!CoversColumn(column)) continue;
    TCvdFulltextValue value;
    value.Column = static_cast<uint16_t>(column);
    const int16_t type = table_.ColumnType(column);
    // Wide strings keep their UTF-16, and other plain types, numbers included, become 8-bit text.
    // Memo and blob columns get an entry without text, since their contents arrive separately in
    // the TCvdBlobDataList given to Feed.
    if (type == ctWideString) {
      table_.GetValueWideText(buffer, column, value.WideText);
    } else if (type != ctMemo && type != ctBlob && type != ctWideMemo) {
      table_.GetValueText(buffer, column, value.Text);
    }
    list.push_back(std::move(value));
  }
  return 0;
}

void TCvdTableFullTextList::AddFullTextWords(const uint8_t* buffer, const TCvdBlobDataList& values,
                                             int32_t recordNo) {
  std::vector<TCvdFulltextValue> columns;
  // The values are read from the record once and shared by all indexes. The words are only
  // buffered here; FlushFullTextIndexes writes them.
  CollectFullTextValues(buffer, columns);
  for (int32_t n = 1; n <= FullTextIndexCount(); ++n) {
    if (!OpenFullTextIndex(n)) continue;
    Feed(*GetFullTextIndex(n), columns, values, recordNo, true);
  }
}

void TCvdTableFullTextList::RemoveFullTextWords(const uint8_t* buffer,
                                                const TCvdBlobDataList& values, int32_t recordNo) {
  std::vector<TCvdFulltextValue> columns;
  // The buffer must still hold the record's former contents, because the words to take out are
  // derived from it.
  CollectFullTextValues(buffer, columns);
  for (int32_t n = 1; n <= FullTextIndexCount(); ++n) {
    if (!OpenFullTextIndex(n)) continue;
    Feed(*GetFullTextIndex(n), columns, values, recordNo, false);
  }
}

int16_t TCvdTableFullTextList::FlushFullTextIndexes() {
  // A change that cannot be written now stays in its buffer and goes with
  // the next record operation's flush; the first failure is answered.
  int16_t result = 0;
  for (const auto& index : indexes_) {
    // Only open indexes with waiting changes are written, so an operation that touched no indexed
    // words costs no file access here.
    if (!index || !index->IsOpen() || index->Buffer().IsEmpty()) continue;
    int16_t r = 0;
    try {
      r = index->Flush();
    } catch (...) {
      const TCvdFailure caught = CurrentFailure();
      table_.Services().SetError(caught.Code, caught.Argument);
      r = static_cast<int16_t>(-caught.Code);
    }
    // The loop goes on after a failure: if the second of three indexes fails, the third is still
    // flushed and the second's code is answered.
    if (r < 0 && result == 0) result = r;
  }
  return result;
}

// Drops the waiting word changes only; the cached pages of the index files stay, unlike in
// DiscardBuffers.
void TCvdTableFullTextList::DiscardFullTextChanges() {
  for (const auto& index : indexes_) {
    if (index && index->IsOpen()) index->ClearPending();
  }
}

// ==== the table's flush ==================================================================

void TCvdTableFullTextList::Storages(std::vector<TCvdClientStorage*>& storages) {
  // Appends without clearing, so the caller may gather other storages in the same vector. The
  // pointers are borrowed and must not outlive the index they come from.
  for (const auto& index : indexes_) {
    if (index && index->IsOpen()) storages.push_back(&index->Keys().Storage());
  }
}

void TCvdTableFullTextList::DiscardBuffers() {
  for (const auto& index : indexes_) {
    if (!index || !index->IsOpen()) continue;
    // Both layers have to go: the word changes not yet turned into keys, and the pages already
    // changed in the cache.
    index->ClearPending();
    index->DiscardBuffers();
  }
}

// Closed indexes need nothing here, as they read their file when OpenFullTextIndex first loads
// them.
void TCvdTableFullTextList::ReloadFiles() {
  for (const auto& index : indexes_) {
    if (index && index->IsOpen()) index->Keys().Reload();
  }
}

void TCvdTableFullTextList::ReopenFiles() {
  for (const auto& index : indexes_) {
    if (index && index->IsOpen()) index->Keys().Reopen();
  }
}

// Closes each index before the objects are destroyed. A second call finds an empty list and does
// nothing, so the destructor may follow an explicit Free.
void TCvdTableFullTextList::Free() {
  for (auto& index : indexes_) {
    if (index) index->Close();
  }
  indexes_.clear();
}

// ==== searches ===========================================================================

int16_t TCvdTableFullTextList::FullTextSearch(std::u16string_view indexName,
                                              std::u16string_view condition, int, uint16_t mode,
                                              TCvdFulltextResult& result) {
  // Tables below level 4 have no index files to search and go through keyword links. Only that
  // path uses mode, and it answers a count of hits, while the path below answers 0 on success.
  if (table_.GetLevel() < 4) return SearchBelowLevelFour(indexName, condition, mode, result);
  const std::string name = os::WideToAnsi(indexName);
  if (FullTextIndexCount() == 0) return Fail(kErrIndexMissing, "<full-text index>");
  // An empty name means the first index.
  const int32_t number = name.empty() ? 1 : FindFullTextIndex(name);
  if (number < 1) return Fail(kErrIndexMissing, name);
  // The load has already put the precise cause into the session error, so only a general code is
  // answered.
  if (!OpenFullTextIndex(number)) return -kErrorAlreadyRecorded;
  // The index file changes with the records: another session's changes are
  // read in (and kept out while the search runs) by a read bracket.
  TCvdBracket bracket(table_, false);
  if (bracket.Result() != 0) return bracket.Result();
  int16_t answer = 0;
  // An exception is turned into a code here so that the bracket is ended on the failing path too.
  try {
    GetFullTextIndex(number)->Search(std::u16string(condition), result);
  } catch (...) {
    const TCvdFailure caught = CurrentFailure();
    table_.Services().SetError(caught.Code, caught.Argument);
    answer = static_cast<int16_t>(-caught.Code);
  }
  bracket.End();
  return answer;
}

int16_t TCvdTableFullTextList::SearchBelowLevelFour(std::u16string_view indexName,
                                                    std::u16string_view condition, uint16_t mode,
                                                    TCvdFulltextResult& result) {
  // Only a Relation column leads to keyword links; any other name is no
  // full-text index of this table.
  const std::string name = os::WideToAnsi(indexName);
  int16_t column = 0;
  if (name.empty()) {
    // Without a name the first Relation column is taken: with Relation columns 2 and 4, the loop
    // stops at 2.
    for (int c = 1; c <= table_.ColumnCount() && column == 0; ++c) {
      if (table_.ColumnType(c) == ctRelation) column = static_cast<int16_t>(c);
    }
  } else {
    column = table_.ColumnNoByName(name);
    if (column > 0 && table_.ColumnType(column) != ctRelation) column = 0;
  }
  if (column < 1) return Fail(kErrIndexMissing, name.empty() ? "<full-text index>" : name);
  const TCvdKeywordLinkSearch search = KeywordLinkSearchOf(table_.Services());
  // The session's link handling puts the handles of the relation table and
  // of the keyword table into the column's definition; a named column's
  // relation table is looked for by its file name first.
  const auto* def = dynamic_cast<const TCvdAdlColumnDef*>(&table_.GetColumnDef(column));
  // A definition of another class has no link handles: both become 0, and error texts use the
  // given name in place of the target.
  uint16_t linkHandle = def != nullptr ? def->FirstLinkHandle() : 0;
  const uint16_t dictionaryHandle = def != nullptr ? def->SecondLinkHandle() : 0;
  TCvdSessionContext* session = SessionContextOf(table_.Services());
  if (session == nullptr) return Fail(kErrTableNotFound, def != nullptr ? def->Target() : name);
  if (!name.empty()) {
    std::string fileName;
    table_.RelationTableFileName(name, fileName);
    // An open relation table found by its file name takes precedence over the handle in the column
    // definition; otherwise that handle stays.
    if (const int16_t handle = session->FindRelation(fileName); handle > 0) {
      linkHandle = static_cast<uint16_t>(handle);
    }
  }
  TCvdRelation* dictionary = session->RelationOf(dictionaryHandle);
  if (dictionary == nullptr || !dictionary->IsOpen()) {
    return Fail(kErrTableNotFound, def != nullptr ? def->Target() : name);
  }
  // All slots start at 0, which stands for no table. Only the first is ever filled, with the
  // process-wide handle and not the session's own; if the relation table is not found, the search
  // still runs with it at 0.
  std::array<uint16_t, kKeywordLinkTableSlots> linkTables{};
  if (TCvdRelation* links = session->RelationOf(linkHandle); links != nullptr) {
    linkTables[0] = links->GetGlobalHandle();
  }
  TCvdBitArray hits(static_cast<size_t>(table_.GetRecordCount()) + 1, false);
  const int32_t found =
      search(table_, *dictionary, condition, hits, 0, linkTables, u"", "_0123456789");
  if (found < 0) return static_cast<int16_t>(found);
  // Mode 6 narrows the hits already in the result, and mode 1 replaces them. Other modes leave the
  // result alone. The number answered is always that of this search, not of the intersection.
  if (mode == 6) result.IntersectWithBits(hits);
  if (mode == 1) result.AssignBits(hits);
  // Capped because a plain cast would wrap: 40000 hits would turn into -25536 and read as an
  // error, so 32767 is answered.
  return static_cast<int16_t>(found > INT16_MAX ? INT16_MAX : found);
}

}  // namespace cvd
