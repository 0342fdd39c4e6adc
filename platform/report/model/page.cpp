// Pages: the paper list, paper changes and the objects of a page.
#include "platform/report/model/page.h"

#include <array>
#include <cmath>

#include "platform/report/model/names.h"

namespace cvd::report {

namespace {

// The platform's paper codes with their portrait sizes in 0.1 mm.
constexpr std::array<TfrPaper, 23> kPapers = {{
    {1, 2159, 2794, "Letter"},
    {3, 2794, 4318, "Tabloid"},
    {5, 2159, 3556, "Legal"},
    {7, 1842, 2667, "Executive"},
    {8, 2970, 4200, "A3"},
    {9, 2100, 2970, "A4"},
    {11, 1480, 2100, "A5"},
    {12, 2500, 3540, "B4 (JIS)"},
    {13, 1820, 2570, "B5 (JIS)"},
    {14, 2159, 3302, "Folio"},
    {15, 2150, 2750, "Quarto"},
    {20, 1143, 2635, "Umschlag #10"},
    {27, 1100, 2200, "Umschlag DL"},
    {28, 1620, 2290, "Umschlag C5"},
    {29, 3240, 4580, "Umschlag C3"},
    {30, 2290, 3240, "Umschlag C4"},
    {31, 1140, 1620, "Umschlag C6"},
    {32, 1140, 2290, "Umschlag C65"},
    {33, 2500, 3530, "Umschlag B4"},
    {34, 1760, 2500, "Umschlag B5"},
    {35, 1760, 1250, "Umschlag B6"},
    {36, 1100, 2300, "Umschlag Italien"},
    {43, 1000, 1480, "Japanische Postkarte"},
}};

// The custom size, last in the list.
constexpr TfrPaper kCustom = {kCustomPaper, 0, 0, "Benutzerdefiniert"};

// Joins the listed papers and the custom entry at compile time, so that PaperList can hand out one
// contiguous span that stays valid for the whole run. The custom entry lands at index 23, after
// the 23 listed ones.
struct TPaperTable {
  std::array<TfrPaper, kPapers.size() + 1> entries;
  constexpr TPaperTable() : entries{} {
    for (size_t i = 0; i < kPapers.size(); ++i) entries[i] = kPapers[i];
    entries[kPapers.size()] = kCustom;
  }
};
constexpr TPaperTable kPaperTable;

}  // namespace

std::span<const TfrPaper> PaperList() { return kPaperTable.entries; }

int PaperIndexOf(int code) {
  const auto list = PaperList();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].Code == code) return static_cast<int>(i);
  return -1;
}

// At 3.6 units per mm, A4's 2100 becomes 756 and its 2970 becomes 1069 (from 1069.2).
int UnitsOfTenthsMm(double tenthsMm) {
  // nearbyint under the default rounding mode: halves go to the even one.
  return static_cast<int>(std::nearbyint(tenthsMm / 10.0 * kUnitsPerMm));
}

// The member defaults are already in place here, so a new page has PrnInfo filled for upright A4.
TfrPage::TfrPage() { ChangePaper(pgSize, pgWidth, pgHeight, pgOr); }
TfrPage::~TfrPage() = default;

void TfrPage::ChangePaper(int code, int width, int height, TPrinterOrientation orientation) {
  const int index = PaperIndexOf(code);
  // kCustomPaper is itself in the list, with size 0 x 0; without the second test a custom page
  // would lose the size passed in.
  if (index >= 0 && code != kCustomPaper) {
    pgSize = code;
    pgWidth = PaperList()[static_cast<size_t>(index)].Width;
    pgHeight = PaperList()[static_cast<size_t>(index)].Height;
  } else {
    // An unlisted code is not kept. The stream reader refuses codes that PaperIndexOf cannot find,
    // so a page changed here can be read back.
    pgSize = kCustomPaper;
    pgWidth = width;
    pgHeight = height;
  }
  pgOr = orientation;
  // Must follow the size and orientation above, because both methods read them. A4 landscape gives
  // Pgw 1069 and Pgh 756, while pgWidth and pgHeight stay as they were.
  PrnInfo.Pgw = PageWidthUnits();
  PrnInfo.Pgh = PageHeightUnits();
  PrnInfo.Ofx = PrnInfo.Ofy = 0;
  PrnInfo.Pw = PrnInfo.Pgw;
  PrnInfo.Ph = PrnInfo.Pgh;
}

int TfrPage::PageWidthUnits() const {
  // Orientation is applied only when the size is asked for; the stored width and height are never
  // swapped.
  return UnitsOfTenthsMm(pgOr == TPrinterOrientation::poLandscape ? pgHeight : pgWidth);
}

int TfrPage::PageHeightUnits() const {
  return UnitsOfTenthsMm(pgOr == TPrinterOrientation::poLandscape ? pgWidth : pgHeight);
}

// The page takes ownership. The view must not be null, as it is dereferenced at once; the
// reference survives later additions because the vector moves only the pointers.
TfrView& TfrPage::Add(std::unique_ptr<TfrView> view) {
  Objects.push_back(std::move(view));
  return *Objects.back();
}

TfrView* TfrPage::FindObject(const std::string& name) const {
  // With duplicate names the view added first is found.
  for (const auto& view : Objects)
    if (SameName(view->Name, name)) return view.get();
  return nullptr;
}

std::vector<TfrBandView*> TfrPage::Bands() const {
  std::vector<TfrBandView*> bands;
  // The cast rests on Typ() alone, so a view reporting gtBand must really be a TfrBandView. The
  // pointers remain owned by the page.
  for (const auto& view : Objects)
    if (view->Typ() == gtBand) bands.push_back(static_cast<TfrBandView*>(view.get()));
  return bands;
}

TfrBandView* TfrPage::BandOf(const TfrView& view) const {
  if (view.Typ() == gtBand) return nullptr;
  // The span excludes its lower end: a band at y 100 with dy 20 holds tops 100 to 119, and 120
  // falls to a band starting there. A band of height 0 holds nothing.
  for (TfrBandView* band : Bands())
    if (view.y >= band->y && view.y < band->y + band->dy) return band;
  return nullptr;
}

}  // namespace cvd::report
