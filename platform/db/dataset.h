// TDataSet: the platform's data set, a cursor over records seen through a
// ring of record buffers, with its states, events and the hooks a concrete
// data set fills.
//
// States. dsInactive (closed) → Open → dsBrowse; Edit → dsEdit; Insert or
// Append → dsInsert; Post or Cancel → dsBrowse; Close → dsInactive. SetKey
// states are entered by subclasses (SetState). dsCalcFields, dsFilter,
// dsNewValue, dsOldValue, dsInternalCalc and dsBlockRead are temporary:
// SetTempState enters one, RestoreState leaves it, no event is sent while
// one is held. Every call checks its state first and raises EDatabaseError
// when it is not allowed; an exception from a hook or a Before… event leaves
// the state, the ring and the cursor as they were before the call (After…
// events run once the new state holds).
//
// The order of each transition (events, hooks, data events to the links):
//   Open    BeforeOpen, InternalOpen, fields bound, ring sized, records
//           fetched, deUpdateState, AfterOpen, AfterScroll (when not empty)
//   Edit    CheckBrowseMode, BeforeEdit, InternalEdit, calculated fields,
//           deUpdateState, deRecordChange, AfterEdit
//   Insert  CheckBrowseMode, BeforeInsert, BeforeScroll, a buffer at the
//           active slot (Append: the ring rebuilt from InternalLast),
//           InternalInitRecord, bfInserted (bfBOF when empty, bfEOF for
//           Append), InternalInsert, deUpdateState, OnNewRecord,
//           deDataSetChange, AfterInsert, AfterScroll
//   Post    deUpdateRecord, deCheckBrowseMode, BeforePost, required check
//           and InternalPost (OnPostError: fail, abort or retry),
//           deUpdateState, Resync, AfterPost
//   Cancel  deCheckBrowseMode, BeforeCancel, (Insert: BeforeScroll),
//           InternalCancel, deUpdateState, Resync, AfterCancel, (AfterScroll)
//   Delete  deCheckBrowseMode, BeforeDelete, BeforeScroll, InternalDelete
//           (OnDeleteError), Resync, AfterDelete, AfterScroll
//   Close   BeforeClose, InternalClose, buffers freed, fields unbound,
//           deUpdateState, AfterClose
// Every move (First, Last, MoveBy, GotoBookmark, Locate, RecNo, Refresh)
// starts with CheckBrowseMode: a modified record is posted, an unmodified
// one cancelled.
//
// The ring. Buffers(0 .. BufferCount-1) hold consecutive records of the
// cursor; RecordCountInRing of them are filled, ActiveRecord is the one the
// fields show, CurrentRecord the one the cursor stands on (-1: unknown), and
// one more buffer beyond the ring is the temporary buffer a fetch fills
// before it joins. BufferCount is the largest BufferCount of the data links
// (at least 1). Invariants (IsConsistent):
//   1. 0 <= RecordCountInRing <= BufferCount;
//   2. ActiveRecord < RecordCountInRing, or both are 0 (empty);
//   3. CurrentRecord is -1 or < RecordCountInRing;
//   4. Bof and Eof both hold when the ring is empty.
// MoveBy shifts the ring and sends deDataSetScroll with the shift of the
// buffers' contents, so each link keeps its window over the same records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/db/component.h"
#include "platform/db/db_errors.h"
#include "platform/db/field_defs.h"
#include "platform/db/field_text.h"
#include "platform/db/fields.h"
#include "platform/db/stream.h"
#include "platform/db/variant.h"

namespace cvd::db {

class TDataSource;
class TDataLink;

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsInternalCalc,
  dsBlockRead
};

enum class TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFocusControl
};
const char* DataEventName(TDataEvent event);

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TResyncMode : unsigned { rmExact = 1, rmCenter = 2 };
enum class TDataAction { daFail, daAbort, daRetry };
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
enum TFilterOption : unsigned { foCaseInsensitive = 1, foNoPartialCompare = 2 };

// Bytes that identify a record to its data set; empty: none.
using TBookmark = std::string;
// A record buffer as the data set allocated it.
using TRecordBuffer = std::uint8_t*;

class TDataSet : public TComponent {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // --- Opening and state
  void Open();
  void Close();
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool value) { value ? Open() : Close(); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return activeRecord_ >= recordCount_; }
  bool CanModify() { return GetCanModify(); }
  // Checks the ring's invariants (see the top of this file).
  bool IsConsistent() const;

  // --- Moving
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // The number of records actually moved (signed).
  int MoveBy(int distance);
  void Refresh();
  void Resync(unsigned mode);
  void CheckBrowseMode();

  // --- Editing
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // Append, then the values by field order (Empty leaves a field
  // alone), then Post.
  void AppendRecord(const std::vector<TVariant>& values);
  void UpdateRecord();

  // --- Fields
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TFields& Fields() { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TField& FieldByName(const std::string& name) const { return fields_.FieldByName(name); }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  // A persistent field, kept across Open and Close; only while closed.
  TField& AddField(std::unique_ptr<TField> field);
  template <class T>
  T& AddField(const std::string& name, TFieldKind kind = TFieldKind::fkData, int size = 0) {
    auto field = std::make_unique<T>();
    field->FieldName = name;
    field->FieldKind = kind;
    field->Size = size;
    return static_cast<T&>(AddField(std::move(field)));
  }
  // One value per name of "A;B" (an array when there are several).
  TVariant FieldValues(const std::string& names) const;
  void SetFieldValues(const std::string& names, const TVariant& value);
  TCheckConstraints& Constraints() { return constraints_; }
  bool AutoCalcFields = true;
  int CalcFieldsSize() const { return calcFieldsSize_; }

  // --- Bookmarks and positions
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1; an empty bookmark sorts after every other (both empty: 0).
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  int RecordCount() {
    CheckActive();
    return GetRecordCount();
  }
  int RecNo() {
    CheckActive();
    return GetRecNo();
  }
  void SetRecNo(int value) {
    CheckActive();
    DoSetRecNo(value);
  }
  virtual bool IsSequenced() { return false; }
  // Copies the active record into Buffer; false when there is none.
  virtual bool GetCurrentRecord(TRecordBuffer buffer);

  // --- Searching
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues, unsigned options);
  virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields);

  // --- Blobs
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // --- Filters
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool value);
  unsigned FilterOptions = 0;
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  void SetOnFilterRecord(TFilterRecordEvent event);

  // --- Controls
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  // Sends Event to every data source (and through them to their links),
  // after the data set's own handling (modified flag, calculated fields).
  void DataEvent(TDataEvent event, std::intptr_t info);

  // --- The ring, for links and tests
  int BufferCount() const { return bufferCount_; }
  int RecordCountInRing() const { return recordCount_; }
  int ActiveRecord() const { return activeRecord_; }
  int CurrentRecord() const { return currentRecord_; }
  TRecordBuffer Buffers(int index) const { return buffers_.at(static_cast<size_t>(index)); }
  TRecordBuffer ActiveBuffer() const { return recordCount_ > 0 ? buffers_[activeRecord_] : nullptr; }
  // The largest BufferCount of the links, at least 1; resizes the ring.
  void UpdateBufferCount();
  void UpdateCursorPos();
  void CursorPosChanged() { currentRecord_ = -1; }

  // --- Field data, as the fields call it. GetFieldData answers false when
  // the field has no value in the record the state selects; Buffer may be
  // null to ask only.
  virtual bool GetFieldData(TField& field, void* buffer) = 0;
  bool GetFieldData(TField& field, void* buffer, bool nativeFormat);
  // Checks state, read-only and OnValidate, writes through the hook, then
  // sends deFieldChange (and runs OnChange).
  void SetFieldValue(TField& field, const void* buffer, bool nativeFormat);
  // Converts between the native form and the form a caller outside the
  // framework uses (dates and times as TDateTime).
  virtual void DataConvert(TField& field, const void* source, void* dest, bool toNative);

  // --- Events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // How the fields' Text, DisplayText and SetText read and write values;
  // null: the fields' own forms. Not owned; it must outlive the data set.
  const IFieldTextFormat* TextFormat = nullptr;

 protected:
  // --- Hooks a concrete data set fills
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual int GetRecordSize() { return 0; }
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  // Fills Buffers in order as GetRecord with Mode would one call after
  // another, stopping at the first record it does not get: how many it
  // filled. A data set that reads several records in one step overrides it.
  virtual int GetRecords(std::span<TRecordBuffer> buffers, TGetMode mode, bool doCheck);
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalInitFieldDefs() {}
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  virtual void InternalRefresh() {}
  virtual TBookmark GetBookmarkData(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  // Writes the native Buffer (null: no value) into the record the state
  // selects; the checks ran before.
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void DoSetRecNo(int) {}
  virtual bool GetCanModify() { return true; }
  virtual std::unique_ptr<TField> CreateFieldOf(TFieldType type) { return MakeField(type); }
  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual void CalculateFields(TRecordBuffer buffer);
  virtual bool FindRecord(bool restart, bool goForward);
  virtual void SetFilterText(const std::string& text);
  virtual void SetFilteredState(bool value);

  // --- Services for the hooks
  void SetState(TDataSetState value);
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  // The buffer fields read and write in the current state: the active
  // buffer (null when the data set is empty and browsing), the calculation
  // buffer, the filter buffer; null otherwise.
  virtual TRecordBuffer GetActiveRecordBuffer();
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  TRecordBuffer TempBuffer() const { return buffers_[bufferCount_]; }
  // Computes the calculated fields of Buffer in dsCalcFields.
  void GetCalcFields(TRecordBuffer buffer);
  // OnFilterRecord for Buffer in dsFilter when Filtered; true otherwise.
  bool FilterRecord(TRecordBuffer buffer);
  void SetFound(bool value) { found_ = value; }
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify();
  void CreateFields();
  void BindFields(bool binding);
  // Runs Operation; an EDatabaseError goes to ErrorEvent, which may retry.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);
  // Whether InternalEdit, InternalPost and InternalDelete find the active
  // record themselves and leave the cursor on it: the cursor is then not
  // moved there before them (a move that costs a data set over a server
  // its round trips).
  virtual bool ChangesPlaceCursor() const { return false; }
  void DoBeforeScroll() {
    if (BeforeScroll) BeforeScroll(*this);
  }
  void DoAfterScroll() {
    if (AfterScroll) AfterScroll(*this);
  }

 private:
  friend class TDataSource;
  friend class TDataLink;
  void SetBufferCount(int value);
  void FreeBuffers();
  void ClearBuffers();
  void ActivateBuffers();
  void MoveBuffer(int from, int to);
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  // At most Count of them.
  int GetPriorRecords(int count);
  void InitRecord(TRecordBuffer buffer);
  void BeginInsertAppend();
  void EndInsertAppend(const TBookmark& restoreAt);
  void RestoreRingAt(const TBookmark& bookmark);
  void CheckRequiredFields();
  void CalcLookupValue(TField& field);
  void AddDataSource(TDataSource& source);
  void RemoveDataSource(TDataSource& source);

  TDataSetState state_ = TDataSetState::dsInactive;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  std::vector<TRecordBuffer> buffers_;  // bufferCount_ + 1 once open
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  TRecordBuffer calcBuffer_ = nullptr;
  TRecordBuffer filterBuffer_ = nullptr;
  int disableCount_ = 0;
  int tempDepth_ = 0;
  TDataSetState disableState_ = TDataSetState::dsInactive;
  TDataEvent enableEvent_ = TDataEvent::deDataSetChange;
  TFieldDefs fieldDefs_;
  TFields fields_;
  std::vector<std::unique_ptr<TField>> ownedFields_;
  bool defaultFields_ = false;
  int calcFieldsSize_ = 0;
  TCheckConstraints constraints_;
  std::vector<TDataSource*> dataSources_;
  std::string filterText_;
  bool filtered_ = false;
  TFilterRecordEvent onFilterRecord_;
};

}  // namespace cvd::db
