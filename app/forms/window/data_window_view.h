// The data window as its presenter's view: what the presenter and the
// record commands ask (IDataWindowView) carried out on the window's
// widgets, its module and its parts. Owned by the window.
#pragma once

#include <string>
#include <string_view>

#include "app/forms/window/presenter/window_presenter.h"

namespace cvd::window {

class TLmxDataWindow;

class TDataWindowView final : public IDataWindowView {
 public:
  explicit TDataWindowView(TLmxDataWindow& window) : w_(window) {}
  TDataWindowView(const TDataWindowView&) = delete;
  TDataWindowView& operator=(const TDataWindowView&) = delete;

  // IRecordView
  void FocusFirstControl() override;
  void RunOnEnter() override;
  void RunOnExit() override;
  void RunActiveControlExitAction() override;
  bool HasActiveFormControl() override;
  void ModesChanged() override;
  bool ModalWithoutOk() override;
  std::string ActiveDataField() override;
  // IDataWindowView
  void ShowMessage(const std::u16string& text, const std::u16string& caption,
                   TPromptIcon icon) override;
  bool AskQuestion(const std::u16string& text, const std::u16string& caption) override;
  void ActivateWindow() override;
  void RunProcedure(const std::string& name) override;
  bool TestCondition(const std::string& condition, const std::string& objectLabel,
                     const std::string& propertyLabel) override;
  bool ActiveControlCanLeave() override;
  void EnableAction(std::string_view name, bool enabled) override;
  void CheckAction(std::string_view name, bool checked) override;
  int PageCount() const override;
  int ActivePage() const override;
  bool PageEnabled(int index) const override;
  void SetActivePage(int index) override;

 private:
  TLmxDataWindow& w_;
};

}  // namespace cvd::window
