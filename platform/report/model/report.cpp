// The report object: pages, data-set lookup, and the seams to the engine
// and the outputs. The stream lives in report_stream.cpp.
#include "platform/report/model/report.h"

#include "platform/db/stream.h"
#include "platform/report/model/names.h"

namespace cvd::report {

TfrReport::TfrReport(cvd::db::TComponent* owner) : cvd::db::TComponent(owner) {}
TfrReport::~TfrReport() = default;

void TfrReport::Clear() {
  // Title, DoublePass, the registered view classes, the engine and the output are kept.
  Pages.clear();
  prepared_.reset();
}

TfrPage& TfrReport::AddPage() {
  Pages.push_back(std::make_unique<TfrPage>());
  return *Pages.back();
}

void TfrReport::LoadFromStream(cvd::db::TStream& stream) {
  const std::int64_t position = stream.Position();
  const std::int64_t size = stream.Size();
  std::vector<uint8_t> bytes;
  // A stream already at its end gives no bytes, which LoadFromBytes refuses for want of the
  // header.
  if (size > position) {
    bytes.resize(static_cast<size_t>(size - position));
    const std::int64_t got = stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // A short read cuts the buffer to what arrived, so zero filler is not parsed as records; a
    // negative result counts as nothing read.
    bytes.resize(static_cast<size_t>(got < 0 ? 0 : got));
  }
  LoadFromBytes(bytes);
}

void TfrReport::SaveToStream(cvd::db::TStream& stream) const {
  // The whole report is built in memory first, so a report too large to encode raises before the
  // stream is touched.
  const std::vector<uint8_t> bytes = SaveToBytes();
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TfrReport::RegisterViewClass(const std::string& className, TViewFactory factory) {
  // Registering a name again replaces its factory. Unlike data set names, class names match
  // case-sensitively.
  viewClasses_[className] = std::move(factory);
}

std::unique_ptr<TfrView> TfrReport::CreateViewOfClass(const std::string& className, int typ) const {
  const auto it = viewClasses_.find(className);
  // The factory's view is returned unchecked; the stream reader replaces a null one, or one of
  // another base kind, with the built-in view.
  if (it != viewClasses_.end()) return it->second();
  return CreateView(typ);
}

TfrDataset* TfrReport::FindDataset(const std::string& name) const {
  const cvd::db::TComponent* owner = Owner();
  if (owner == nullptr || name.empty()) return nullptr;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* set = dynamic_cast<TfrDataset*>(&owner->Components(i));
    // Components of other types are passed over, and the first match in the owner's order wins.
    if (set != nullptr && SameName(set->Name(), name)) return set;
  }
  return nullptr;
}

cvd::db::TField* TfrReport::FindDBField(const std::string& reference) const {
  // Split at the first dot: "Orders.Ship.City" asks the set "Orders" for the field "Ship.City".
  const size_t dot = reference.find('.');
  if (dot == std::string::npos) return nullptr;
  const std::string setName = reference.substr(0, dot);
  const std::string fieldName = reference.substr(dot + 1);
  TfrDataset* set = FindDataset(setName);
  // The name as written goes first; only when it is not found is "FR_Orders" tried.
  if (set == nullptr) set = FindDataset("FR_" + setName);
  // A set that is not a TfrDBDataSet, such as a TfrUserDataset, has no fields and gives none.
  auto* dbSet = dynamic_cast<TfrDBDataSet*>(set);
  return dbSet == nullptr ? nullptr : dbSet->FindField(fieldName);
}

bool TfrReport::PrepareReport() {
  // Dropped before the run, so a failed one cannot leave older pages to be shown or printed.
  prepared_.reset();
  if (engine_ == nullptr) {
    ErrorFlag = true;
    ErrorText = "Kein Berichtsprozessor";
    return false;
  }
  // Cleared before the engine runs, since the flag is how it reports failure; pages returned with
  // the flag set are discarded.
  ErrorFlag = false;
  ErrorText.clear();
  std::unique_ptr<TfrPreparedPages> pages = engine_->Prepare(*this);
  if (ErrorFlag || pages == nullptr) return false;
  prepared_ = std::move(pages);
  return true;
}

void TfrReport::ShowPreparedReport() {
  // Without an output or prepared pages nothing happens, and no error is set.
  if (output_ != nullptr && prepared_ != nullptr) output_->ShowPreview(*this);
}

void TfrReport::PrintPreparedReport(const std::string& pages, int copies, bool collate) {
  if (output_ != nullptr && prepared_ != nullptr) output_->Print(*this, pages, copies, collate);
}

void TfrReport::ExportTo(TfrExportFilter& filter, const std::string& fileName) {
  // prepared_ is not checked here, so a filter must expect Prepared() to be null.
  filter.Export(*this, fileName);
}

}  // namespace cvd::report
