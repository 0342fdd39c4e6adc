// The view classes: cloning, band type names and the blob loading of
// picture views.
#include "platform/report/model/views.h"

#include <array>
#include <string_view>

#include "platform/db/fields.h"

namespace cvd::report {

TfrView::~TfrView() = default;

// NewOfSameClass default-constructs the view, so the identity is copied separately: a TfrMemoView
// restored as an add-in comes out as gtMemo (0) and becomes gtAddIn (10) again here.
std::unique_ptr<TfrView> TfrView::Clone() const {
  auto copy = NewOfSameClass();
  copy->typ_ = typ_;
  copy->className_ = className_;
  copy->CopyFieldsFrom(*this);
  return copy;
}

// The overrides call this first and then add their own fields. A new stored field has to be copied
// here or in its subclass, or clones lose it. Name is copied too, so a clone placed beside its
// source needs renaming.
void TfrView::CopyFieldsFrom(const TfrView& source) {
  Name = source.Name;
  x = source.x;
  y = source.y;
  dx = source.dx;
  dy = source.dy;
  Flags = source.Flags;
  FrameTyp = source.FrameTyp;
  FrameWidth = source.FrameWidth;
  FrameColor = source.FrameColor;
  FillColor = source.FillColor;
  Visible = source.Visible;
  Align = source.Align;
  FrameStyle = source.FrameStyle;
  Memo = source.Memo;
}

void TfrMemoView::CopyFieldsFrom(const TfrView& source) {
  TfrView::CopyFieldsFrom(source);
  // The cast is unchecked; it holds because Clone passes a source of the class that NewOfSameClass
  // created.
  const auto& memo = static_cast<const TfrMemoView&>(source);
  Font = memo.Font;
  Alignment = memo.Alignment;
  Format = memo.Format;
  FormatStr = memo.FormatStr;
}

void TfrPictureView::CopyFieldsFrom(const TfrView& source) {
  TfrView::CopyFieldsFrom(source);
  const auto& picture = static_cast<const TfrPictureView&>(source);
  PictureKind = picture.PictureKind;
  Picture = picture.Picture;
}

// Each exit without bytes assigns an empty picture, so the image of the previous record does not
// stay. PictureKind is left as it was.
void TfrPictureView::GetBlob(cvd::db::TField& field) {
  if (field.IsNull()) {
    Picture = {};
    return;
  }
  const cvd::db::TVariant value = field.Value();
  // Blob data may arrive as a string as well as bytes; other types clear the picture before
  // AsBytes is reached.
  if (value.Type() != cvd::db::TVarType::Bytes && value.Type() != cvd::db::TVarType::String) {
    Picture = {};
    return;
  }
  const cvd::db::TVariant::TBytes bytes = value.AsBytes();
  if (bytes.empty()) {
    Picture = {};
    return;
  }
  Picture = cvd::image::TPicture::FromBytes(bytes);
}

void TfrBandView::CopyFieldsFrom(const TfrView& source) {
  TfrView::CopyFieldsFrom(source);
  const auto& band = static_cast<const TfrBandView&>(source);
  BandType = band.BandType;
  DataSet = band.DataSet;
  GroupCondition = band.GroupCondition;
  ChildBand = band.ChildBand;
  Columns = band.Columns;
  ColumnGap = band.ColumnGap;
  ColumnWidth = band.ColumnWidth;
}

void TfrSubReportView::CopyFieldsFrom(const TfrView& source) {
  TfrView::CopyFieldsFrom(source);
  SubPage = static_cast<const TfrSubReportView&>(source).SubPage;
}

// Changes only the stored identity. The C++ class stays the same, so BaseKindOf still answers with
// the built-in class.
void RestoreViewClass(TfrView& view, int typ, std::string className) {
  view.typ_ = typ;
  view.className_ = std::move(className);
}

// A subclass of a built-in view counts as that view. What matches none of the four tests,
// TfrLineView included, is gtLine.
int BaseKindOf(const TfrView& view) {
  if (dynamic_cast<const TfrMemoView*>(&view) != nullptr) return gtMemo;
  if (dynamic_cast<const TfrPictureView*>(&view) != nullptr) return gtPicture;
  if (dynamic_cast<const TfrBandView*>(&view) != nullptr) return gtBand;
  if (dynamic_cast<const TfrSubReportView*>(&view) != nullptr) return gtSubReport;
  return gtLine;
}

// gtAddIn has no case, so callers must expect null.
std::unique_ptr<TfrView> CreateView(int typ) {
  switch (typ) {
    case gtMemo:
      return std::make_unique<TfrMemoView>();
    case gtPicture:
      return std::make_unique<TfrPictureView>();
    case gtBand:
      return std::make_unique<TfrBandView>();
    case gtSubReport:
      return std::make_unique<TfrSubReportView>();
    case gtLine:
      return std::make_unique<TfrLineView>();
    default:
      return nullptr;
  }
}

namespace {

// Indexed by the value of TfrBandType, so the order must follow the enum: entry 5 is btMasterData.
// A missing name would leave a null pointer for BandTypeOf to compare with.
constexpr std::array<const char*, kBandTypeCount> kBandTypeNames = {
    "btReportTitle",     "btReportSummary", "btPageHeader",      "btPageFooter",    "btMasterHeader",
    "btMasterData",      "btMasterFooter",  "btDetailHeader",    "btDetailData",    "btDetailFooter",
    "btSubDetailHeader", "btSubDetailData", "btSubDetailFooter", "btOverlay",       "btColumnHeader",
    "btColumnFooter",    "btGroupHeader",   "btGroupFooter",     "btCrossHeader",   "btCrossData",
    "btCrossFooter",     "btChild",         "btNone"};

}  // namespace

// A value outside 0 to 22 gives an empty string, not null.
const char* BandTypeName(TfrBandType type) {
  const int index = static_cast<int>(type);
  return index >= 0 && index < kBandTypeCount ? kBandTypeNames[static_cast<size_t>(index)] : "";
}

int BandTypeOf(const std::string& name) {
  for (int i = 0; i < kBandTypeCount; ++i)
    if (name == kBandTypeNames[static_cast<size_t>(i)]) return i;
  return -1;
}

}  // namespace cvd::report
