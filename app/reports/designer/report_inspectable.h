// The report designer's objects as the component inspector sees them: an
// adapter per selected view or band (TfrViewAsInspectable and its
// descendants) and one for the page when nothing is selected
// (TfrPageAsInspectable). Each publishes a fixed set of English property
// names, shows them under German labels, turns lengths into the designer's
// unit and enumerations into German words, and writes every change straight
// into the report object, then tells the designer (modified, redraw).
//
// Texts are Windows-1252, as the report's own. Lengths are shown in the
// designer's unit: 0 report units, 1 millimetres, 2 inches (report units
// are 18 per 5 mm).
//
// SetValue answers "handled" (the adapter dealt with the text) or "not
// handled": then the inspector stores the text through the published
// property, which raises ui::ELmxPropertyError for a text it cannot take
// and leaves the object as it was.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/report/model/page.h"
#include "platform/report/model/views.h"
#include "platform/ui/design/inspectable.h"

namespace cvd::reports {

using ui::TButtonType;

// What an adapter needs of the designer it belongs to.
class IfrDesignerLink {
 public:
  virtual ~IfrDesignerLink() = default;
  // The report changed: mark it modified and redraw the page.
  virtual void ReportModified() = 0;
  // The base names of the report's table clones (a band's DataSet list).
  virtual std::vector<std::string> DataSetNames() const = 0;
  // The page the designer shows (a band's ChildBand list).
  virtual cvd::report::TfrPage* CurrentPage() const = 0;
};

// The designer's units.
inline constexpr int kUnitReport = 0;
inline constexpr int kUnitMillimetres = 1;
inline constexpr int kUnitInches = 2;

// Report units as the unit shows them, and back; rounded to the nearest,
// halves to even.
int ToDisplayUnit(double value, int unit);
int FromDisplayUnit(double value, int unit);

// The German labels of the designer's enumerations, by stored value.
extern const std::vector<std::string> kAlignInBandLabels;  // 0..7
extern const std::vector<std::string> kFrameStyleLabels;   // 0..5
extern const std::vector<std::string> kShowModeLabels;     // smOriginal, smAdjustSize, smAdjustBounds
// The German name of a band type ("Hauptdaten"), in TfrBandType order.
const std::string& BandTypeLabel(cvd::report::TfrBandType type);

// A report object as the inspector sees it: ILmxInspectable over the
// properties the adapter publishes.
class TfrInspectable : public ui::ILmxInspectable {
 public:
  using TEditEvent = std::function<void(TfrInspectable& sender, bool& changed)>;

  ui::TPublishedProperties& Published() override { return published_; }

 protected:
  using TGetter = ui::TPublishedProperties::TGetter;
  using TSetter = ui::TPublishedProperties::TSetter;
  void Publish(const std::string& name, TGetter getter, TSetter setter = {}) {
    published_.Add(name, std::move(getter), std::move(setter));
  }

 private:
  ui::TPublishedProperties published_;
};

class TfrViewAsInspectable : public TfrInspectable {
 public:
  TfrViewAsInspectable(IfrDesignerLink& designer, cvd::report::TfrView& view, int unit);

  IfrDesignerLink& Designer() const { return designer_; }
  cvd::report::TfrView& View() const { return view_; }
  int Unit() const { return unit_; }

  TEditEvent OnEditDataField, OnEditFillColor, OnEditFrameColor;

  virtual std::string GetElementType() const = 0;
  // The memo text, lines joined by CR LF, without a final line break.
  virtual std::string GetDataField() const;
  virtual void SetDataField(const std::string& text);

  // Position and size in the unit; setting converts back and marks the
  // report modified.
  int Left() const { return ToDisplayUnit(view_.x, unit_); }
  int Top() const { return ToDisplayUnit(view_.y, unit_); }
  int Width() const { return ToDisplayUnit(view_.dx, unit_); }
  int Height() const { return ToDisplayUnit(view_.dy, unit_); }
  void SetLeft(int value);
  void SetTop(int value);
  void SetWidth(int value);
  void SetHeight(int value);
  void SetFillColor(uint32_t color);
  void SetFrameColor(uint32_t color);

  bool CallEditor(const std::string& property, bool& enableDefault) override;
  void GetEnableExternalEditor(const std::string& property, bool& enabled) override;
  bool Filter(const std::string& property) override;
  bool GetReadOnly(const std::string& property) override;
  void GetName(const std::string& property, std::string& caption) override;
  TButtonType GetButtonType(const std::string& property) override;
  void GetValue(const std::string& property, std::string& value) override;
  std::vector<std::string> GetValuesList(const std::string& property) override;
  bool SetValue(const std::string& property, const std::string& value, std::string* refusal = nullptr) override;

 protected:
  // Publishes the named common properties, in the given order.
  void PublishCommon(const std::vector<std::string>& names);
  void Changed() { designer_.ReportModified(); }
  int ToUnit(double value) const { return ToDisplayUnit(value, unit_); }
  int FromUnit(double value) const { return FromDisplayUnit(value, unit_); }

 private:
  IfrDesignerLink& designer_;
  cvd::report::TfrView& view_;
  int unit_;
};

class TfrMemoViewAsInspectable : public TfrViewAsInspectable {
 public:
  TfrMemoViewAsInspectable(IfrDesignerLink& designer, cvd::report::TfrMemoView& view, int unit);
  cvd::report::TfrMemoView& Memo() const { return static_cast<cvd::report::TfrMemoView&>(View()); }
  TEditEvent OnEditDisplayFormat;

  std::string GetElementType() const override { return "Text"; }
  bool CallEditor(const std::string& property, bool& enableDefault) override;
  void GetEnableExternalEditor(const std::string& property, bool& enabled) override;
  bool GetReadOnly(const std::string& property) override;
  void GetName(const std::string& property, std::string& caption) override;
  TButtonType GetButtonType(const std::string& property) override;
  void GetValue(const std::string& property, std::string& value) override;
  std::vector<std::string> GetValuesList(const std::string& property) override;
  bool SetValue(const std::string& property, const std::string& value, std::string* refusal = nullptr) override;
};

// A memo of the rich-text add-in.
class TfrRichViewAsInspectable : public TfrViewAsInspectable {
 public:
  TfrRichViewAsInspectable(IfrDesignerLink& designer, cvd::report::TfrView& view, int unit);
  std::string GetElementType() const override { return "FormatText"; }
  void GetName(const std::string& property, std::string& caption) override;
};

class TfrPictureViewAsInspectable : public TfrViewAsInspectable {
 public:
  TfrPictureViewAsInspectable(IfrDesignerLink& designer, cvd::report::TfrPictureView& view, int unit);
  cvd::report::TfrPictureView& Picture() const { return static_cast<cvd::report::TfrPictureView&>(View()); }
  TEditEvent OnLoadPicture;

  std::string GetElementType() const override { return "Picture"; }
  bool CallEditor(const std::string& property, bool& enableDefault) override;
  void GetEnableExternalEditor(const std::string& property, bool& enabled) override;
  bool GetReadOnly(const std::string& property) override;
  void GetName(const std::string& property, std::string& caption) override;
  TButtonType GetButtonType(const std::string& property) override;
  void GetValue(const std::string& property, std::string& value) override;
  std::vector<std::string> GetValuesList(const std::string& property) override;
  bool SetValue(const std::string& property, const std::string& value, std::string* refusal = nullptr) override;
};

class TfrLineViewAsInspectable : public TfrViewAsInspectable {
 public:
  TfrLineViewAsInspectable(IfrDesignerLink& designer, cvd::report::TfrLineView& view, int unit);
  std::string GetElementType() const override { return "Line"; }
  void GetName(const std::string& property, std::string& caption) override;
};

class TfrSubReportViewAsInspectable : public TfrViewAsInspectable {
 public:
  TfrSubReportViewAsInspectable(IfrDesignerLink& designer, cvd::report::TfrSubReportView& view, int unit);
  std::string GetElementType() const override { return "SubReport"; }
};

class TfrBandViewAsInspectable : public TfrViewAsInspectable {
 public:
  TfrBandViewAsInspectable(IfrDesignerLink& designer, cvd::report::TfrBandView& view, int unit);
  cvd::report::TfrBandView& Band() const { return static_cast<cvd::report::TfrBandView&>(View()); }
  TEditEvent OnEditGroupCondition;

  std::string GetElementType() const override { return "Band"; }
  bool CallEditor(const std::string& property, bool& enableDefault) override;
  void GetEnableExternalEditor(const std::string& property, bool& enabled) override;
  bool Filter(const std::string& property) override;
  bool GetReadOnly(const std::string& property) override;
  void GetName(const std::string& property, std::string& caption) override;
  TButtonType GetButtonType(const std::string& property) override;
  void GetValue(const std::string& property, std::string& value) override;
  std::vector<std::string> GetValuesList(const std::string& property) override;
};

class TfrPageAsInspectable : public TfrInspectable {
 public:
  TfrPageAsInspectable(IfrDesignerLink& designer, cvd::report::TfrPage& page, int unit);
  cvd::report::TfrPage& Page() const { return page_; }

  bool CallEditor(const std::string& property, bool& enableDefault) override;
  void GetEnableExternalEditor(const std::string& property, bool& enabled) override;
  bool Filter(const std::string& property) override;
  bool GetReadOnly(const std::string& property) override;
  void GetName(const std::string& property, std::string& caption) override;
  TButtonType GetButtonType(const std::string& property) override;
  void GetValue(const std::string& property, std::string& value) override;
  std::vector<std::string> GetValuesList(const std::string& property) override;
  bool SetValue(const std::string& property, const std::string& value, std::string* refusal = nullptr) override;

 private:
  IfrDesignerLink& designer_;
  cvd::report::TfrPage& page_;
  int unit_;
};

// The adapter of a view's class (a memo, rich text, picture with the
// program's picture view, line, band or sub-report); none for others.
std::unique_ptr<TfrViewAsInspectable> CreateViewAdapter(IfrDesignerLink& designer, cvd::report::TfrView& view,
                                                        int unit);

}  // namespace cvd::reports
