// The push button of a macro element (TLmxButton): a caption, an optional
// picture and the action its click runs (the data window runs it). Enter
// never presses it; Space and the mouse do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"
#include "platform/ui/widgets/buttons.h"

namespace cvd::controls {

struct TControlCreateArgs;

class TLmxButton : public ui::TNoEnterButton, public ILmxMaskControl, public TLmxInspectableControl {
 public:
  explicit TLmxButton(const TControlCreateArgs& args);
  ~TLmxButton() override;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // The picture as the bitmap file it came as; empty: none.
  const std::vector<uint8_t>& Glyph() const { return glyph_; }
  void SetGlyph(std::vector<uint8_t> bitmap);

  // --- ILmxMaskControl
  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return "TLmxButton"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "Button"; }
  // Standard, flat or ultra-flat look; any other type reads back standard.
  TLmxFrameType GetFrameType() override { return frame_; }
  void SetFrameType(TLmxFrameType value) override;
  void SetColor(TColor color) override;
  TColor GetColor() override { return color_; }
  std::string GetOnClickAction() override { return onClick_; }
  void SetOnClickAction(const std::string& value) override { onClick_ = value; }
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void ApplyLook();

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  TLmxFrameType frame_ = ftStandard;
  TColor color_ = clNone;
  bool parentColor_ = true;
  std::vector<uint8_t> glyph_;
  std::string onClick_;
  std::unique_ptr<forms::TLmxMaskElement> kept_;
};

}  // namespace cvd::controls
