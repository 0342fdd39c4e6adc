// A report page: paper, margins, columns and its objects (bands and the
// views on them), and the paper list the pages choose from.
//
// Paper sizes are in 0.1 mm and always portrait (width <= height for the
// listed papers); Orientation turns the sheet. Margins and the column gap
// are report units (3.6 per mm).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/report/model/views.h"

namespace cvd::report {

enum class TPrinterOrientation { poPortrait = 0, poLandscape = 1 };

// The paper code of a size the printer does not list.
inline constexpr int kCustomPaper = 256;

struct TfrPaper {
  int Code;          // the platform's paper code (DMPAPER_…)
  int Width, Height; // 0.1 mm, portrait
  const char* Name;
};

// The papers a report page can name, the custom size last.
std::span<const TfrPaper> PaperList();
// The index of Code in PaperList(), or -1.
int PaperIndexOf(int code);

// The page as the printer sees it, in report units.
struct TfrPrnInfo {
  int Pgw = 0, Pgh = 0;  // sheet, oriented
  int Ofx = 0, Ofy = 0;  // unprintable offset (none on our printers)
  int Pw = 0, Ph = 0;    // printable area
};

struct TfrMargins {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TfrMargins&) const = default;
};

class TfrPage {
 public:
  TfrPage();
  ~TfrPage();
  TfrPage(const TfrPage&) = delete;
  TfrPage& operator=(const TfrPage&) = delete;

  int pgSize = 9;  // paper code; A4 unless set
  int pgWidth = 2100, pgHeight = 2970;  // 0.1 mm
  TPrinterOrientation pgOr = TPrinterOrientation::poPortrait;
  TfrMargins pgMargins;
  // False: the page is printed over the whole sheet, margins ignored.
  bool UseMargins = true;
  int ColCount = 1;
  int ColGap = 0;
  TfrPrnInfo PrnInfo;
  // Bands and views, in the order they were added (drawn in this order).
  std::vector<std::unique_ptr<TfrView>> Objects;

  // Sets the paper (Code from the paper list, or kCustomPaper with Width
  // and Height in 0.1 mm) and the orientation, and fills PrnInfo. A listed
  // code takes the list's size; an unlisted one is taken as custom.
  void ChangePaper(int code, int width, int height, TPrinterOrientation orientation);
  // Sets the paper exactly as given (a stored or converted page: a listed
  // code keeps the size it came with) and fills PrnInfo.
  void SetPaper(int code, int width, int height, TPrinterOrientation orientation);

  TfrView& Add(std::unique_ptr<TfrView> view);
  template <class T>
  T& Add(std::unique_ptr<T> view) {
    T& ref = *view;
    Add(std::unique_ptr<TfrView>(std::move(view)));
    return ref;
  }
  TfrView* FindObject(const std::string& name) const;  // case ignored
  // The bands of the page in object order.
  std::vector<TfrBandView*> Bands() const;
  // The band a view belongs to: the first band whose vertical span holds
  // the view's top edge; none for a band or a view outside every band.
  TfrBandView* BandOf(const TfrView& view) const;

  // The paper's size in report units (portrait or turned).
  int PageWidthUnits() const;
  int PageHeightUnits() const;
};

// A length in 0.1 mm as report units, rounded to the nearest (halves to
// even).
int UnitsOfTenthsMm(double tenthsMm);

}  // namespace cvd::report
