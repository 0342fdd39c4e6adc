// Running a report: the clones of the project's tables as report data
// sets, the primary table with its links, the record order and selection,
// the report's events, and the picture view over blob fields.
#include <algorithm>
#include <optional>

#include "app/base/stream/lmx_utils.h"
#include "app/reports/component/hv_report.h"
#include "data/components/blob_stream.h"
#include "data/components/database.h"
#include "data/components/field_text.h"
#include "data/components/table.h"
#include "engine/foundation/text/char_case.h"
#include "modules/scripting/scripting.h"
#include "platform/db/data_link.h"
#include "platform/db/fields.h"
#include "platform/image/picture_kind.h"
#include "platform/os/text_codec.h"

namespace cvd::reports {

using cvd::data::TCvdTable;
using namespace cvd::report;

namespace {

// The band types that neither stretch nor break when a report runs.
constexpr TfrBandType kFixedBands[] = {TfrBandType::btPageFooter,   TfrBandType::btOverlay,
                                       TfrBandType::btColumnHeader, TfrBandType::btColumnFooter,
                                       TfrBandType::btCrossData,    TfrBandType::btCrossFooter};

// The file name without folder and extension.
std::string FileTitle(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

}  // namespace

// ----- data sets -----------------------------------------------------------------

void ThvReport::FreeDataSets() {
  // Last made, first freed; each leaves its owner first.
  auto free = [](auto& list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      cvd::db::TComponent* component = *it;
      if (component == nullptr) continue;
      std::unique_ptr<cvd::db::TComponent> owned;
      if (component->Owner() != nullptr) owned = component->Owner()->Release(*component);
      else owned.reset(component);
    }
    list.clear();
  };
  // Released before they go, so that their notifications find the lists
  // already cleared.
  std::vector<cvd::report::TfrDBDataSet*> sets = std::move(ReportDataSets);
  std::vector<cvd::db::TDataSource*> sources = std::move(DataSources);
  std::vector<TCvdTable*> tables = std::move(Tables);
  ReportDataSets.clear();
  DataSources.clear();
  Tables.clear();
  for (auto* c : sets)
    if (c != nullptr) RemoveFreeNotification(*c);
  for (auto* c : sources)
    if (c != nullptr) RemoveFreeNotification(*c);
  for (auto* c : tables)
    if (c != nullptr) RemoveFreeNotification(*c);
  free(sets);
  free(sources);
  free(tables);
}

void ThvReport::Notification(cvd::db::TComponent& component, cvd::db::TOperation operation) {
  cvd::db::TComponent::Notification(component, operation);
  if (operation != cvd::db::TOperation::opRemove) return;
  if (&component == report_) report_ = nullptr;
  // A clone that its owner frees first leaves a hole, so that the lists
  // stay parallel.
  for (auto& t : Tables)
    if (t == &component) t = nullptr;
  for (auto& s : DataSources)
    if (s == &component) s = nullptr;
  for (auto& r : ReportDataSets)
    if (r == &component) r = nullptr;
}

void ThvReport::CreateDataSets(const std::vector<cvd::db::TComponent*>& list) {
  FreeDataSets();
  cvd::db::TComponent* owner = report_ != nullptr && report_->Owner() != nullptr ? report_->Owner() : this;
  auto named = [&](cvd::db::TComponent& component, const std::string& name) {
    if (owner->FindComponent(name) == nullptr) component.SetName(name);
  };
  for (cvd::db::TComponent* item : list) {
    const auto* source = dynamic_cast<const TCvdTable*>(item);
    if (source == nullptr) continue;
    auto clone = std::make_unique<TCvdTable>(owner);
    const std::string name = app::NameToIdentifier(FileTitle(source->TableName()));
    named(*clone, name);
    clone->SetDatabaseName(source->DatabaseName());
    clone->SetTableName(source->TableName());
    TCvdTable& table = owner->Own(std::move(clone));
    FreeNotification(table);
    Tables.push_back(&table);

    auto dataSource = std::make_unique<cvd::db::TDataSource>(owner);
    dataSource->SetDataSet(&table);
    cvd::db::TDataSource& added = owner->Own(std::move(dataSource));
    FreeNotification(added);
    DataSources.push_back(&added);

    auto reportSet = std::make_unique<TfrDBDataSet>(owner);
    if (!table.Name().empty()) named(*reportSet, "FR_" + table.Name());
    reportSet->SetDataSource(&added);
    TfrDBDataSet& set = owner->Own(std::move(reportSet));
    FreeNotification(set);
    ReportDataSets.push_back(&set);
  }
}

TCvdTable* ThvReport::FindTable(const std::string& name) const {
  const std::string wanted = UpperCased(name);
  for (TCvdTable* table : Tables)
    if (table != nullptr && UpperCased(table->GetBaseTableName()) == wanted) return table;
  return nullptr;
}

cvd::db::TDataSource* ThvReport::DataSourceOf(const cvd::db::TDataSet* table) const {
  for (cvd::db::TDataSource* source : DataSources)
    if (source != nullptr && source->DataSet() == table) return source;
  return nullptr;
}

bool ThvReport::UsesDataSet(const cvd::db::TDataSet* dataSet) const {
  if (dataSet == nullptr) return false;
  if (dataSet == PrimaryDataSet()) return true;
  return std::find(Tables.begin(), Tables.end(), dataSet) != Tables.end();
}

void ThvReport::Message(const std::string& text) {
  if (OnMessage) OnMessage(text, "Fehler");
}

void ThvReport::SetPrimaryTable(const std::string& name) {
  PrimaryTableName = name;
  TCvdTable* primary = FindTable(name);
  if (primary != nullptr) {
    if (module_ != nullptr) module_->PrimaryTable = primary;
    if (report_ != nullptr) {
      const auto at = std::find(Tables.begin(), Tables.end(), primary) - Tables.begin();
      report_->Dataset = ReportDataSets[static_cast<size_t>(at)];
    }
    data::TCvdDatabase& database = primary->GetDatabase();
    if (!database.SetPrimaryTable(primary->TableName())) {
      Message("Error while setting primary table for report - relation not found");
    } else {
      for (TCvdTable* table : Tables) {
        if (table == nullptr) continue;
        const std::optional<data::TCvdDatabase::TLinkInfo> link = database.LinkOf(table->TableName());
        if (!link) continue;
        TCvdTable* masterClone = FindTable(link->MasterTable);
        if (masterClone == nullptr) continue;
        table->SetMasterSource(DataSourceOf(masterClone));
        table->SetMasterFields(link->MasterFields);
        table->SetDetailFields(link->DetailFields);
      }
    }
  }
  for (TCvdTable* table : Tables) {
    if (table == nullptr) continue;
    try {
      table->Open();
    } catch (const std::exception& e) {
      Message("Beim \xD6" "ffnen der Tabelle " + table->TableName() + " ist ein Fehler aufgetreten.\r\n" + e.what());
    }
  }
}

// ----- preparing -----------------------------------------------------------------

void ThvReport::Prepare() {
  if (report_ == nullptr) throw EReportRunError("Kein Bericht gebunden.");
  if (TCvdTable* primary = PrimaryDataSet(); primary != nullptr && primary->Active()) {
    const bool marked = SortOrder == "Markierung";
    // A pending recompute of the cursor's view would undo the marks.
    primary->CatchUpCursor();
    // Each run starts from the marks and the order the clone had before the
    // first run (the clone's cursor is the report's own): a narrower
    // selection must not keep the wider one's records, nor a run without
    // one keep the last one's.
    if (changedCursor_) {
      // Out of the marks' own order first: the marks are not cleared under it.
      primary->SetCursorOrder(userIndex_);
      primary->ClearMarks();
      if (!userMarks_.empty()) primary->AddMarks(userMarks_);
    } else {
      userMarks_ = primary->MarkedRecords();
      userIndex_ = primary->CursorIndexName();
      changedCursor_ = true;
    }
    // Only "Markierung" reports the user's marks; every other order with a
    // selection reports what the selection finds, and nothing else.
    if (!marked && !Selection.empty()) primary->ClearMarks();
    // Marks are kept in the order they are found in.
    if (SortOrder == "Nummer" && !Selection.empty()) primary->SetCursorOrder("Nummer");
    if (!Selection.empty()) {
      std::vector<int32_t> within;
      if (marked) {
        // The engine adds what it finds to the marks it searches in, which
        // would leave every mark standing: the selection is made over all
        // records and then kept to the marks, in their order.
        within = primary->MarkedRecords();
        primary->ClearMarks();
        primary->SetCursorOrder("Nummer");
      }
      const int32_t r = primary->MarkByCondition(os::AnsiToWide(Selection), 1);
      if (r < 0) data::RaiseCorvoDBError(primary->GetDatabase().SessionHandle, "Auswahl des Berichts", r);
      if (marked) {
        std::vector<int32_t> found = primary->MarkedRecords();
        std::sort(found.begin(), found.end());
        std::vector<int32_t> kept;
        for (const int32_t record : within)
          if (std::binary_search(found.begin(), found.end(), record)) kept.push_back(record);
        primary->ClearMarks();
        primary->AddMarks(kept);
        primary->SetCursorOrder("Markierung");
      }
    }
    auto sortMarksBy = [&](const std::string& index) {
      if (const std::optional<std::string> fields = primary->IndexFieldsOf(index, false, 1)) primary->SortMarks(*fields);
      primary->SetCursorOrder("Markierung");
    };
    if (marked) {
      primary->SetCursorOrder("Markierung");
    } else if (SortOrder == "Nummer") {
      // With a selection, the records it found, in record-number order.
      primary->SetCursorOrder(Selection.empty() ? "Nummer" : "Markierung");
    } else if (SortOrder.empty()) {
      if (!Selection.empty()) {
        const std::string index = module_ != nullptr && module_->PrimaryTable != nullptr
                                      ? module_->PrimaryTable->IndexName()
                                      : primary->IndexName();
        sortMarksBy(index);
      }
    } else if (Selection.empty()) {
      primary->SetCursorOrder(SortOrder);
    } else {
      sortMarksBy(SortOrder);
    }
    primary->Refresh();
  }
  for (const auto& page : report_->Pages) {
    for (const auto& view : page->Objects) {
      if (auto* band = dynamic_cast<TfrBandView*>(view.get())) {
        if (std::find(std::begin(kFixedBands), std::end(kFixedBands), band->BandType) == std::end(kFixedBands))
          band->Flags |= flStretched | flBandBreaked;
      } else if (dynamic_cast<TfrMemoView*>(view.get()) != nullptr) {
        for (const std::string& line : view->Memo)
          if (UpperCased(line).find("TOTALPAGES") != std::string::npos) report_->DoublePass = true;
      }
    }
  }
  report_->PrepareReport();
  if (report_->ErrorFlag) {
    // An engine that did not run the end of the document still reports.
    report_->ErrorFlag = false;
    throw EReportRunError(RunErrorMessage(report_->ErrorText));
  }
}

void ThvReport::Print(const std::string& pageNumbers, int copies, bool collate) {
  if (report_ != nullptr) report_->PrintPreparedReport(pageNumbers, copies, collate);
}

void ThvReport::ShowPreparedReport() {
  if (report_ != nullptr) report_->ShowPreparedReport();
}

// ----- events --------------------------------------------------------------------

void ThvReport::ReportBeginDoc() {
  if (module_ == nullptr || module_->Scripting == nullptr) return;
  // The class has no members of its own: its object only names the run.
  ScriptObjectId = module_->Scripting->RegisterMelloObject(
      "Report", [](uint16_t, uint16_t, bool, cvd::TMelloCallFrame&, int16_t&) {});
}

void ThvReport::ReportBeginPage(int pageNo) {
  TCvdTable* primary = PrimaryDataSet();
  if (primary == nullptr || primary->DatabaseName().empty()) return;
  primary->GetDatabase().SetVariable("Seite", std::to_string(pageNo + 1));
}

void ThvReport::ReportGetValue(const std::string& parName, cvd::db::TVariant& parValue) {
  if (module_ == nullptr) return;
  cvd::db::TVariant value;
  module_->Evaluate(ScriptObjectId, os::AnsiToWide(parName), value);
  // The report prints what it is given as text; numbers and dates become
  // the text a user reads here, not the fixed forms scripts use.
  if (value.Type() == cvd::db::TVarType::Double || value.Type() == cvd::db::TVarType::DateTime)
    parValue = cvd::data::LocaleValueText(value);
  else
    parValue = value;
}

void ThvReport::ReportEndDoc() {
  if (module_ != nullptr && module_->Scripting != nullptr && ScriptObjectId >= 0 &&
      module_->Scripting->HoldsObject(ScriptObjectId))
    module_->Scripting->UnregisterMelloObject(ScriptObjectId);
  if (report_ != nullptr && report_->ErrorFlag) {
    report_->ErrorFlag = false;
    throw EReportRunError(RunErrorMessage(report_->ErrorText));
  }
}

std::string ThvReport::RunErrorMessage(const std::string& errorText) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < errorText.size(); ++i) {
    if (errorText[i] == '\r') {
      lines.push_back(line);
      line.clear();
      if (i + 1 < errorText.size() && errorText[i + 1] == '\n') ++i;
    } else {
      line += errorText[i];
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  if (lines.size() == 1) return lines[0];
  std::string before = lines[lines.size() - 2];
  const std::string upper = UpperCased(before);
  const size_t at = upper.find("OBJECT");
  if (at != std::string::npos) before.replace(at, 6, "Element");
  return lines.back() + "\r\r" + before;
}

// ----- the picture view ----------------------------------------------------------

void TLmxPictureView::GetBlob(cvd::db::TField& field) {
  if (field.IsNull()) {
    TfrPictureView::GetBlob(field);
    PictureKind = pkBitmap;
    return;
  }
  const cvd::db::TVariant value = field.Value();
  if (value.Type() != cvd::db::TVarType::Bytes && value.Type() != cvd::db::TVarType::String) {
    TfrPictureView::GetBlob(field);
    return;
  }
  const cvd::db::TVariant::TBytes raw = value.AsBytes();
  const std::string_view rawView(reinterpret_cast<const char*>(raw.data()), raw.size());
  // The blob's head names its media kind; content without a head is
  // known by its first bytes.
  const data::TCvdBlobHeader head = data::ParseBlobHeader(rawView);
  std::vector<uint8_t> content(raw.begin() + static_cast<std::ptrdiff_t>(head.DataOffset), raw.end());
  int kind = head.MediaType;
  if (kind == cvd::image::kKindNone) kind = cvd::image::SniffKind(content);
  switch (kind) {
    case cvd::image::kKindBitmap:
      PictureKind = pkBitmap;
      Picture = cvd::image::TPicture::FromBytes(std::move(content));
      break;
    case cvd::image::kKindMetafile:
      PictureKind = pkMetafile;
      Picture = cvd::image::TPicture::FromBytes(std::move(content));
      break;
    case cvd::image::kKindJpeg:
      PictureKind = pkJpeg;
      Picture = cvd::image::TPicture::FromBytes(std::move(content));
      break;
    case cvd::image::kKindGif:
      // Decoded into the bitmap the view shows.
      PictureKind = pkBitmap;
      Picture = cvd::image::TPicture::FromBytes(std::move(content));
      break;
    default: {
      PictureKind = pkBitmap;
      cvd::image::TPicture message;
      message.Raster = cvd::image::MessageBitmap(cvd::image::kMetafileMessage);
      message.Message = cvd::image::kMetafileMessage;
      Picture = std::move(message);
      break;
    }
  }
}

}  // namespace cvd::reports
