// The objects of a report page: memos, pictures, bands, lines and
// sub-reports, all one TfrView with the fields every object has.
//
// Geometry is in report units, 3.6 per millimetre, relative to the page's
// top left corner (margins included). A view other than a band belongs to
// the band whose vertical span holds its top edge; bands are views of their
// own in the page's object list.
//
// Numbers that reach stored reports (object types, band types, flag bits,
// frame bits, alignments, picture kinds) are fixed: new values are appended,
// never renumbered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/picture.h"

namespace cvd::db {
class TField;
}

namespace cvd::report {

// Report units per millimetre.
inline constexpr double kUnitsPerMm = 3.6;

// Object types.
inline constexpr int gtMemo = 0;
inline constexpr int gtPicture = 1;
inline constexpr int gtBand = 2;
inline constexpr int gtSubReport = 3;
inline constexpr int gtLine = 4;
// A view class that the program adds (its class name says which).
inline constexpr int gtAddIn = 10;

// View flags. Bit 2 means "new page after" on a band; bit 4 "keep the
// aspect ratio" on a picture; 8 and 16 are band flags.
inline constexpr int flStretched = 1;
inline constexpr int flBandNewPageAfter = 2;
inline constexpr int flPictKeepRatio = 4;
inline constexpr int flBandBreaked = 8;      // may break across pages
inline constexpr int flBandOnFirstPage = 16;  // page header/footer on page 1
inline constexpr int flBandOnLastPage = 32;   // page footer on the last page

// Frame lines.
inline constexpr int frbRight = 1;
inline constexpr int frbBottom = 2;
inline constexpr int frbLeft = 4;
inline constexpr int frbTop = 8;
inline constexpr int frbAll = 15;

// Colours are 0x00BBGGRR; this one is "no colour" (no fill, no frame).
inline constexpr uint32_t clNone = 0x1FFFFFFF;
inline constexpr uint32_t clBlack = 0x000000;
inline constexpr uint32_t clWhite = 0xFFFFFF;

// Memo alignment.
inline constexpr int frtaLeft = 0;
inline constexpr int frtaRight = 1;
inline constexpr int frtaCenter = 2;
inline constexpr int frtaWidth = 3;  // justified
inline constexpr int frtaHorzMask = 3;
inline constexpr int frtaMiddle = 8;   // vertically centred
inline constexpr int frtaDown = 16;    // at the bottom

// Picture kinds of a picture view.
inline constexpr int pkBitmap = 0;
inline constexpr int pkJpeg = 1;
inline constexpr int pkMetafile = 3;

enum class TfrBandType : int {
  btReportTitle = 0,
  btReportSummary = 1,
  btPageHeader = 2,
  btPageFooter = 3,
  btMasterHeader = 4,
  btMasterData = 5,
  btMasterFooter = 6,
  btDetailHeader = 7,
  btDetailData = 8,
  btDetailFooter = 9,
  btSubDetailHeader = 10,
  btSubDetailData = 11,
  btSubDetailFooter = 12,
  btOverlay = 13,
  btColumnHeader = 14,
  btColumnFooter = 15,
  btGroupHeader = 16,
  btGroupFooter = 17,
  btCrossHeader = 18,
  btCrossData = 19,
  btCrossFooter = 20,
  btChild = 21,
  btNone = 22,
};
inline constexpr int kBandTypeCount = 23;

// A font of a memo. Style bits: 1 bold, 2 italic, 4 underline, 8 strike-out.
struct TfrFont {
  std::string Name = "Arial";
  int Size = 10;  // points
  int Style = 0;
  uint32_t Color = clBlack;
  int CharSet = 0;
  bool operator==(const TfrFont&) const = default;
};
inline constexpr int fsBold = 1;
inline constexpr int fsItalic = 2;
inline constexpr int fsUnderline = 4;
inline constexpr int fsStrikeOut = 8;

class TfrView {
 public:
  virtual ~TfrView();
  TfrView(const TfrView&) = delete;
  TfrView& operator=(const TfrView&) = delete;

  // The object type (gt…); an add-in keeps gtAddIn and its class name.
  int Typ() const { return typ_; }
  // The class name that stored reports carry ("TfrMemoView", …).
  const std::string& ClassName() const { return className_; }

  std::string Name;
  int x = 0, y = 0, dx = 0, dy = 0;
  int Flags = 0;
  int FrameTyp = 0;  // frame lines, frb… bits
  double FrameWidth = 1.0;
  uint32_t FrameColor = clBlack;
  uint32_t FillColor = clNone;
  bool Visible = true;
  // Where the view sits in its band (0 none … 7 rest of the band), kept
  // for the designer; the engine lays views out by their bounds.
  int Align = 0;
  // The frame's line style: 0 solid, 1 dashes, 2 dots, 3 dash-dot,
  // 4 dash-dot-dot, 5 double.
  int FrameStyle = 0;
  // Memo lines; a [expression] in them is replaced when the report runs.
  std::vector<std::string> Memo;

  void SetBounds(int left, int top, int width, int height) {
    x = left;
    y = top;
    dx = width;
    dy = height;
  }
  // A new view of the same class with every stored field copied.
  std::unique_ptr<TfrView> Clone() const;

 protected:
  TfrView(int typ, std::string className) : typ_(typ), className_(std::move(className)) {}
  virtual std::unique_ptr<TfrView> NewOfSameClass() const = 0;
  // Copies the fields of the subclass from Source (of the same class).
  virtual void CopyFieldsFrom(const TfrView& source);

 private:
  friend void RestoreViewClass(TfrView& view, int typ, std::string className);
  int typ_;
  std::string className_;
};

// Readers of stored reports: a view of a class the program did not
// register keeps the object type and class name it was stored with.
void RestoreViewClass(TfrView& view, int typ, std::string className);

// The built-in class a view is (gtMemo … gtLine), whatever its type.
int BaseKindOf(const TfrView& view);

class TfrMemoView : public TfrView {
 public:
  TfrMemoView() : TfrView(gtMemo, "TfrMemoView") { Flags = flStretched; }
  TfrFont Font;
  // Horizontal alignment in bits 0..1 (frta…), vertical in the valign bits.
  int Alignment = frtaLeft;
  // The display format's code and its text (empty: as the value reads).
  int Format = 0;
  std::string FormatStr;

 protected:
  std::unique_ptr<TfrView> NewOfSameClass() const override { return std::make_unique<TfrMemoView>(); }
  void CopyFieldsFrom(const TfrView& source) override;
};

// A picture: one stored in the report (Picture), or read from a blob field
// named in the memo ("[Table.Field]") each time the report runs.
class TfrPictureView : public TfrView {
 public:
  TfrPictureView() : TfrPictureView(gtPicture, "TfrPictureView") {}
  int PictureKind = pkBitmap;
  cvd::image::TPicture Picture;

  // Loads Picture from the current value of Field: the blob's bytes,
  // sniffed and decoded; a null or empty blob clears it.
  virtual void GetBlob(cvd::db::TField& field);

 protected:
  TfrPictureView(int typ, std::string className) : TfrView(typ, std::move(className)) {}
  std::unique_ptr<TfrView> NewOfSameClass() const override { return std::make_unique<TfrPictureView>(); }
  void CopyFieldsFrom(const TfrView& source) override;
};

class TfrBandView : public TfrView {
 public:
  // Page bands print on the first and the last page unless told not to;
  // a legacy layout's page header clears the first-page flag.
  TfrBandView() : TfrView(gtBand, "TfrBandView") { Flags = flBandOnFirstPage | flBandOnLastPage; }
  TfrBandType BandType = TfrBandType::btMasterData;
  // The data set of a data band: the name of a TfrDataset among the
  // components of the report's owner; empty on other bands.
  std::string DataSet;
  // A group header's condition, "[expression]": the group breaks when its
  // value changes.
  std::string GroupCondition;
  // The child band printed right after this one (its name), or empty.
  std::string ChildBand;
  // Columns of the band, their gap and width in report units.
  int Columns = 1;
  int ColumnGap = 0;
  int ColumnWidth = 0;

 protected:
  std::unique_ptr<TfrView> NewOfSameClass() const override { return std::make_unique<TfrBandView>(); }
  void CopyFieldsFrom(const TfrView& source) override;
};

// A line: its frame lines say where the stroke lies (top: horizontal,
// left: vertical), FrameWidth and FrameColor how it looks.
class TfrLineView : public TfrView {
 public:
  TfrLineView() : TfrView(gtLine, "TfrLineView") {}

 protected:
  std::unique_ptr<TfrView> NewOfSameClass() const override { return std::make_unique<TfrLineView>(); }
};

// Another page of the report printed in place of this view.
class TfrSubReportView : public TfrView {
 public:
  TfrSubReportView() : TfrView(gtSubReport, "TfrSubReportView") {}
  int SubPage = 0;  // index into the report's pages

 protected:
  std::unique_ptr<TfrView> NewOfSameClass() const override { return std::make_unique<TfrSubReportView>(); }
  void CopyFieldsFrom(const TfrView& source) override;
};

// Views of the built-in classes by object type; none for others.
std::unique_ptr<TfrView> CreateView(int typ);

// The band type's name ("btMasterData"), and back (-1: none).
const char* BandTypeName(TfrBandType type);
int BandTypeOf(const std::string& name);

}  // namespace cvd::report
