// TLmxTableWindow: a data window that shows one table as a plain grid of
// records, without a form file. Its form is built in memory: one page with
// one grid over the window's own table, whose columns are the list form
// generated from the table (the standard layout), or the layout the
// window configuration kept when the user moved or resized columns.
#pragma once

#include <memory>

#include "app/forms/window/data_window.h"

namespace cvd::forms {
class TLmxMask;
}

namespace cvd::window {

// A table window's configuration: a data window's, and the layout form
// (null or without pages: the standard layout).
struct TLmxTableWindowState : app::TLmxDataWindowState {
  TLmxTableWindowState();
  ~TLmxTableWindowState() override;
  std::unique_ptr<forms::TLmxMask> LayoutForm;
};

class TLmxTableWindow : public TLmxDataWindow {
 public:
  explicit TLmxTableWindow(const TDataWindowEnv& env);

  // The first grid among the window's controls; null before the controls
  // were built.
  controls::TLmxDataGrid* Grid() const { return grid_; }
  // The layout differs from what the configuration holds.
  bool LayoutChanged = false;
  // The grid shows the layout generated from the table.
  bool StandardLayout = false;

  void BuildStandardLayout();
  void LoadLayout(const forms::TLmxMask& form);

  std::unique_ptr<app::TLmxFormConfiguration> CreateConfiguration() const override;
  void StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const override;
  void ApplyConfiguration(const app::TLmxFormConfiguration* config) override;

 private:
  void FindGrid();
  controls::TLmxControls& unit_;
  controls::TLmxDataGrid* grid_ = nullptr;
};

// A table window over Table: the stored layout of Config when it has one,
// else the standard layout with its columns fitted to their contents.
TLmxTableWindow* OpenTableWindow(const TDataWindowEnv& env, std::unique_ptr<data::TCvdTable> table,
                                 std::uint8_t rights, const TLmxTableWindowState* config = nullptr);

}  // namespace cvd::window
