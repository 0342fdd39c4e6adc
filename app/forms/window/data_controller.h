// TLmxDataController: the record operations of one data set for a data
// window, or for a data grid that shows another table: moving, stepping
// through marked records, marking, showing only the marked records,
// choosing the order, deleting and searching by a condition, and the record
// methods of the script class "DataWnd" (member ids 1201 to 1221).
//
// It holds no widgets. What it keeps in step on the window (grids, status
// bar, mark check, sort combo) goes through ILmxDataWindowLink, which the
// data window fills; a controller without a window only moves its data set.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/language/objects/script_objects.h"

namespace cvd {
struct TUserStack;
}
namespace cvd::data {
class TCvdDataSet;
class TCvdTable;
}  // namespace cvd::data
namespace cvd::ui {
class IPromptService;
}

namespace cvd::window {

// The move codes of TLmxDataController::Go; a code above 0 is an engine
// record number.
enum TGoCode : int {
  gcAppend = -7,
  gcNextMarked = -6,
  gcPriorMarked = -5,
  gcLast = -4,
  gcNext = -3,
  gcPrior = -2,
  gcFirst = -1,
  gcNone = 0,
};
// The codes of TLmxDataController::GoMarker.
enum TMarkerCode : int { mcLast = -4, mcPrior = -3, mcNext = -2, mcFirst = -1 };

// What the controller asks of its data window.
class ILmxDataWindowLink {
 public:
  virtual ~ILmxDataWindowLink() = default;
  virtual void DisableDataSets() = 0;
  virtual void EnableDataSets() = 0;
  virtual void UpdateMarkCheck() = 0;
  virtual void UpdateStatusBar() = 0;
  virtual void RefreshGrids() = 0;
  // The window's grids that show DataSet re-read their rows.
  virtual void RereadGrids(data::TCvdDataSet& dataSet) = 0;
  // The window's grids that show DataSet select (or unselect) the row of
  // its current record: grid selection mirrors the marks.
  virtual void SelectCurrentRow(data::TCvdDataSet& dataSet, bool marked) = 0;
  virtual void ApplyGridSorting() = 0;
  virtual void SetSortComboIndex(int item) = 0;
  virtual void ClearLastSearchIndex() = 0;
  virtual void RecalcFormulas() = 0;
};

// The window's data sets' controls held off for a scope (nothing without a
// window): the controls show the data sets again however the scope ends.
class TDataSetsDisabled {
 public:
  explicit TDataSetsDisabled(ILmxDataWindowLink* window) : window_(window) {
    if (window_ != nullptr) window_->DisableDataSets();
  }
  explicit TDataSetsDisabled(ILmxDataWindowLink& window) : TDataSetsDisabled(&window) {}
  ~TDataSetsDisabled() {
    if (window_ != nullptr) window_->EnableDataSets();
  }
  TDataSetsDisabled(const TDataSetsDisabled&) = delete;
  TDataSetsDisabled& operator=(const TDataSetsDisabled&) = delete;

 private:
  ILmxDataWindowLink* window_;
};

// One call of a "DataWnd" record method: the arguments it takes, the
// integer result and the array of GetStars/PutStars.
struct TDataWndCall {
  std::int64_t RecNo = 0;        // ShowRec
  std::int64_t Validation = 0;   // RemoveAllStars, DeleteStars, DeleteRecord
  std::int64_t Transaction = 0;  // DeleteStars
  std::int64_t Mode = 0;         // SetSortOrder
  std::int64_t Action = 0;       // BySelection
  std::int64_t Prompt = 0;       // BySelection (its restrict mode)
  std::string IndexName;         // SetSortOrder
  std::u16string Selection;      // BySelection
  std::vector<std::int64_t> Stars;
  std::int64_t Result = 0;
  std::string Text;  // member 0: the error text
};

// The record methods' member ids.
enum TDataWndMember : std::uint16_t {
  dwmErrorText = 0,
  dwmRowNum = 1201,
  dwmGetStars,
  dwmPutStars,
  dwmShowRec,
  dwmRemoveAllStars,
  dwmDeleteStars,
  dwmSetSortOrder,
  dwmTopOfTable,
  dwmPrevRecord,
  dwmNextRecord,
  dwmBottomOfTable,
  dwmPrevStar,
  dwmNextStar,
  dwmPutStar,
  dwmRemoveStar,
  dwmIsStar,
  dwmStarNum,
  dwmCurrentRecNo,
  dwmAttach,
  dwmDeleteRecord,
  dwmBySelection,
};

// How a script method turns the exceptions of its operation into its
// error code (a row of the table in data_controller.cpp).
enum class TDataWndErrorRule {
  Pass,            // every exception passes to the scripting layer
  EngineCode,      // ECorvoDBError: its message to ErrorText, its engine code the error code
  AnyToMessage,    // any exception: its message to ErrorText, the error code -135
  AbortToMessage,  // EAbort: the error code -135
  Selection,       // ECorvoDBError: its code; EAbort: result -1, error code 0
};

struct TDataWndMethod {
  std::uint16_t MemberId;
  const char* Name;
  TDataWndErrorRule Rule;
};

// The 21 record methods in member order.
std::span<const TDataWndMethod> DataWndMethods();

// Their script declarations (ids 1201 to 1221), in the same order: the
// record part of the class "DataWnd" and what a data grid's object answers.
std::vector<ScriptFunctionDecl> DataWndMethodDecls();

class TLmxDataController {
 public:
  TLmxDataController(data::TCvdDataSet& dataSet, ui::IPromptService& prompts);

  // Window: the data window of the Owner (the Owner itself or the Owner's
  // owner), null for none; OwnerIsWindow when the Owner is that window and
  // not a grid on it.
  void SetOwner(ILmxDataWindowLink* window, bool ownerIsWindow);
  data::TCvdDataSet& DataSet() const { return dataSet_; }
  const std::string& ErrorText() const { return errorText_; }

  // A TGoCode, or n > 0 for the engine's record number n; anything else
  // does nothing.
  void Go(std::int64_t code);
  // A TMarkerCode; only when the data set has records.
  void GoMarker(int code);
  void ToggleMark();
  std::int16_t RemoveMarks(bool ask);
  // Marks every record whose key in the data set's index order another
  // record shares (the index's own comparison): the number of such records,
  // or an engine code (-16 without an index order). Marks already set stay;
  // the walk holds one key at a time, whatever the table's size.
  std::int32_t MarkDuplicates();
  void ShowMarkedOnly();
  void ShowAll();
  void SetIndex(const std::string& indexName);
  // True when a record was deleted.
  bool DeleteCurrent(bool ask);
  std::int16_t DeleteMarked(bool ask, bool transaction);
  std::int32_t SearchByCondition(const std::u16string& condition, std::int32_t action,
                                 bool messages, std::int32_t restrictMode);
  void SyncWithCursor();
  int Attach();

  // The record method MemberId on Call: its error code.
  std::int16_t Dispatch(std::uint16_t memberId, TDataWndCall& call);
  // The script member handler of the record methods and member 0: the
  // arguments from Frame's entries 2.., the result into entry 0 (member 0:
  // the error text), GetStars' array back into its variable; ResultCode the
  // error code. Other member ids leave the frame and answer 0.
  void InvokeMember(std::uint16_t memberId, std::int16_t& resultCode, TUserStack& frame);

 private:
  using TDisabled = TDataSetsDisabled;
  std::int16_t Run(std::uint16_t memberId, TDataWndCall& call);
  data::TCvdTable* Table() const;
  std::int32_t Session() const;
  bool HasRecords() const;
  void GoRecordOrFirst(std::int32_t recordNo);
  void UpdateSortCombo();

  data::TCvdDataSet& dataSet_;
  ui::IPromptService& prompts_;
  ILmxDataWindowLink* window_ = nullptr;
  bool ownerIsWindow_ = false;
  std::string errorText_;
};

}  // namespace cvd::window
