// The controls that structure a form without editing data: the captioned
// frame (TLmxLabeledBevel), the page control (TLmxPageControl) with its tab
// sheets (TLmxTabSheet), and the line (TLmxLine).
//
// A page change the user or a script asks for goes through the page-change
// request first (the data window's check of the record); only tab sheets
// go into a page control; a sheet whose LmxEnabled is off is skipped by the
// page commands and its tab cannot be chosen.
#pragma once

#include <QtWidgets/QGroupBox>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/qt_owner.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"
#include "platform/ui/widgets/editor_style.h"
#include "platform/ui/widgets/page_control.h"

namespace cvd::controls {

struct TControlCreateArgs;

// ----- the frame ----------------------------------------------------------------

class TLmxLabeledBevel : public QGroupBox, public ILmxMaskControl, public TLmxInspectableControl {
 public:
  explicit TLmxLabeledBevel(const TControlCreateArgs& args);
  ~TLmxLabeledBevel() override;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  bool Transparent() const { return impl_.ParentColor(); }

  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return "TLmxLabeledBevel"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "Frame"; }
  TLmxFrameType GetFrameType() override;
  void SetFrameType(TLmxFrameType value) override;
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 private:
  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  ui::TEditorStyle style_;
  std::unique_ptr<forms::TLmxMaskElement> kept_;
};

// ----- page control and tab sheets ----------------------------------------------

class TLmxPageControl;

class TLmxTabSheet : public QWidget, public ILmxMaskControl, public TLmxInspectableControl {
 public:
  // Made by its page control's AddPage.
  TLmxTabSheet(const TControlCreateArgs& args, TLmxPageControl* pageControl);
  ~TLmxTabSheet() override;

  TLmxPageControl* PageControl() const { return pageControl_; }
  int PageIndex() const;
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  bool LmxEnabled() const { return lmxEnabled_; }
  void SetLmxEnabled(bool value) override;
  bool GetLmxEnabled() override { return lmxEnabled_; }
  std::string GetEnableCondition() override { return enableCondition_; }
  void SetEnableCondition(const std::string& value) override { enableCondition_ = value; }

  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return "TLmxTabSheet"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  // A new sheet on the same page control only.
  ILmxMaskControl* Clone(QObject* owner) override;
  // The pages are read and written by their page control.
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement&) override {}
  void WriteProperties(forms::TLmxMaskElement&) override {}
  std::string GetElementType() override { return "TabSheet"; }
  TLmxFrameType GetFrameType() override { return ftNone; }
  void SetFrameType(TLmxFrameType) override {}
  // The sheet's colour and its tab's.
  void SetColor(TColor color) override;
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 private:
  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  TLmxPageControl* pageControl_;
  std::string enableCondition_;
  bool lmxEnabled_ = true;
};

class TLmxPageControl : public ui::TVetoPageControl, public ILmxMaskControl, public TLmxInspectableControl {
 public:
  explicit TLmxPageControl(const TControlCreateArgs& args);
  ~TLmxPageControl() override;

  // Sender, the page about to be shown, and whether it may be.
  using TPageChangeRequest = std::function<void(TLmxPageControl& sender, int newPage, bool& allow)>;
  TPageChangeRequest OnPageChangeRequest;

  bool AlignClient() const { return alignClient_; }
  void SetAlignClient(bool value);
  bool ShowTabs() const;
  void SetShowTabs(bool value);

  // A new sheet named after the control, captioned "Seite n".
  TLmxTabSheet* AddPage();
  // Only tab sheets go in; anything else is refused silently (false).
  bool InsertPage(QWidget* page);
  int SheetCount() const { return PageCount(); }
  TLmxTabSheet* Sheet(int index) const;
  // The tab of Sheet, for its caption and colour.
  int IndexOf(const TLmxTabSheet* sheet) const;

  // The page commands: each goes only to an existing sheet whose
  // LmxEnabled is set, and only when the page-change request allows it.
  bool FirstPage();
  bool PriorPage();
  bool NextPage();
  bool LastPage();
  // 1-based.
  bool GotoPage(int number);
  // Script member 14: -4 first, -3 prior, -2 next, -1 last, 0 no move,
  // else page n; the active page's number afterwards (1-based).
  int ViewPage(int argument);

  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return "TLmxPageControl"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "PageControl"; }
  TLmxFrameType GetFrameType() override { return frame_; }
  void SetFrameType(TLmxFrameType value) override;
  void SetColor(TColor color) override;
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 private:
  void RemovePages();
  bool Allowed(int to);
  bool GoTo(int index);

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  TLmxFrameType frame_ = ftStandard;
  bool alignClient_ = false;
  std::unique_ptr<forms::TLmxMaskElement> kept_;
  // The sheets in the order they went in; they go before the control.
  std::vector<app::TQtOwner<TLmxTabSheet>> sheets_;
};

// ----- the line ----------------------------------------------------------------

enum TLmxLineDirection : uint8_t { ldHorizontal, ldVertical };
enum TLmxLineStyle : uint8_t { lsSimple, lsDouble, lsThick };
enum TLmxLineOrientation : uint8_t { loLeftTop, loMiddle, loRightBottom };

// One stroke of a line: a band of Width pixels across the box starting at
// Position (a row for a horizontal line, a column for a vertical one) and
// running the whole length.
struct TLineStroke {
  int Position = 0;
  int Width = 1;
  bool operator==(const TLineStroke&) const = default;
};
// The strokes of a line in a box of W x H pixels. A thick stroke at p
// covers p - 1 and p, so that it stays inside the box at either edge.
std::vector<TLineStroke> LineStrokes(TLmxLineDirection direction, TLmxLineStyle style,
                                     TLmxLineOrientation orientation, int width, int height);

class TLmxLine : public QWidget, public ILmxMaskControl, public TLmxInspectableControl {
 public:
  explicit TLmxLine(const TControlCreateArgs& args);
  ~TLmxLine() override;

  TLmxLineDirection Direction() const { return direction_; }
  void SetDirection(TLmxLineDirection value);
  TLmxLineStyle Style() const { return style_; }
  void SetStyle(TLmxLineStyle value);
  TLmxLineOrientation Orientation() const { return orientation_; }
  void SetOrientation(TLmxLineOrientation value);

  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return "TLmxLine"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "Line"; }
  TLmxFrameType GetFrameType() override { return ftNone; }
  void SetFrameType(TLmxFrameType) override {}
  // The line's colour (the box itself stays see-through).
  void SetColor(TColor color) override;
  TColor GetColor() override { return color_; }
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  TColor color_ = 0;  // black
  TLmxLineDirection direction_ = ldHorizontal;
  TLmxLineStyle style_ = lsSimple;
  TLmxLineOrientation orientation_ = loLeftTop;
  std::unique_ptr<forms::TLmxMaskElement> kept_;
};

}  // namespace cvd::controls
