// Test doubles of the controls' tests: a data window that gives its data
// source and form, a control of any class name that publishes the
// properties it is given, and the fixture of a controls unit at 96 PPI
// with a window to put controls on.
#pragma once

#include <QtWidgets/QWidget>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/inspectable.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"

namespace cvd::controls::testing {

namespace forms = cvd::forms;

// A controls unit at 96 PPI and a window that owns the controls made on it;
// the messages of controls that could not be bound go to Errors.
struct TUnitFixture : ::testing::Test {
  TLmxControls unit;
  QWidget window;
  std::vector<std::string> errors;

  void SetUp() override { InitControlsUnit(unit, 96); }

  TCreateContext Context() {
    TCreateContext c{unit};
    c.Owner = &window;
    c.Parent = &window;
    c.Errors = &errors;
    return c;
  }
};

// A data window as far as the inspector asks: its data source and form.
class TWindowDouble : public QWidget, public ILmxFormWindow {
 public:
  cvd::db::TDataSource* source = nullptr;
  forms::TLmxMask* mask = nullptr;
  cvd::db::TDataSource* HostDataSource() override { return source; }
  const forms::TLmxMask* FormModel() override { return mask; }
};

// A control of any class name that publishes the properties it is given,
// keeping their texts; its action texts are published properties as well.
class TControlDouble : public QWidget, public ILmxMaskControl, public TLmxInspectableControl, public IDataSourceHost {
 public:
  TControlDouble(TLmxControls& unit, std::string className, QWidget* parent, const std::vector<std::string>& names)
      : QWidget(parent), className_(std::move(className)), mask_(*this, unit), inspectable_(*this, *this) {
    mask_.SetOwner(parent);
    PublishCommonProperties(published_, *this);
    for (const std::string& name : names) {
      if (published_.Has(name)) continue;
      published_.Add(name, [this, name] { return values[name]; },
                     [this, name](const std::string& v) { values[name] = v; });
    }
  }
  std::map<std::string, std::string> values;
  cvd::db::TDataSource* source = nullptr;

  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return className_; }
  TLmxMaskControlImpl& MaskImpl() override { return mask_; }
  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }
  cvd::db::TDataSource* HostDataSource() override { return source; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override {
    return std::make_unique<forms::TLmxLabelElement>();
  }
  void ReadProperties(const forms::TLmxMaskElement&) override {}
  void WriteProperties(forms::TLmxMaskElement&) override {}
  std::string GetElementType() override { return "Control"; }
  TLmxFrameType GetFrameType() override { return frame_; }
  void SetFrameType(TLmxFrameType t) override { frame_ = t; }
  std::string GetDataField() override { return values["DataField"]; }
  std::string GetConstraint() override { return values["Constraint"]; }
  void SetConstraint(const std::string& v) override { values["Constraint"] = v; }
  std::string GetEnableCondition() override { return values["EnableCondition"]; }
  void SetEnableCondition(const std::string& v) override { values["EnableCondition"] = v; }
  std::string GetPreset() override { return values["Preset"]; }
  void SetPreset(const std::string& v) override { values["Preset"] = v; }
  std::string GetOnClickAction() override { return values["OnClickAction"]; }
  void SetOnClickAction(const std::string& v) override { values["OnClickAction"] = v; }
  std::string GetOnChangeAction() override { return values["OnChangeAction"]; }
  void SetOnChangeAction(const std::string& v) override { values["OnChangeAction"] = v; }
  std::string GetOnDblClickAction() override { return values["OnDblClickAction"]; }
  void SetOnDblClickAction(const std::string& v) override { values["OnDblClickAction"] = v; }
  std::string GetOnEnterAction() override { return values["OnEnterAction"]; }
  void SetOnEnterAction(const std::string& v) override { values["OnEnterAction"] = v; }
  std::string GetOnExitAction() override { return values["OnExitAction"]; }
  void SetOnExitAction(const std::string& v) override { values["OnExitAction"] = v; }
  void InvokeMember(uint16_t, uint16_t, int16_t& code, cvd::TUserStack&) override { code = 0; }

 private:
  std::string className_;
  TLmxMaskControlImpl mask_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  TLmxFrameType frame_ = ftStandard;
};

}  // namespace cvd::controls::testing
