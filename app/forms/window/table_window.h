// TLmxTableWindow: a data window that shows one table as a plain grid of
// records, without a form file. Its form is built in memory: one page with
// one grid over the window's own table, whose columns are the list form
// generated from the table (the standard layout), or the layout the
// window configuration kept when the user moved or resized columns.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "app/forms/window/data_window.h"

namespace cvd::forms {
class TLmxMask;
}

namespace cvd::window {

class TLmxDataGridFormatDialog;

// The table window's three commands (category View): the column format
// dialog, the standard format (design mode only) and the grid's font.
struct TTableWindowActionRow {
  const char* Name;
  const char* Caption;  // Windows-1252
  const char* Hint;     // empty: none
};
extern const std::array<TTableWindowActionRow, 3> kTableWindowActions;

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
  ~TLmxTableWindow() override;

  // The first grid among the window's controls; null before the controls
  // were built.
  controls::TLmxDataGrid* Grid() const { return grid_; }
  // The layout differs from what the configuration holds.
  bool LayoutChanged = false;
  // The grid shows the layout generated from the table.
  bool StandardLayout = false;

  void BuildStandardLayout();
  void LoadLayout(const forms::TLmxMask& form);

  // The three commands; each does nothing without a grid.
  void ActViewGridFormatExecute();
  void ActViewGridStdFormatExecute();
  void ActViewGridFontExecute();
  ui::TUiAction& TableAction(std::string_view name) const;
  // The shared format dialog the format command uses (made on first use).
  TLmxDataGridFormatDialog& FormatDialog();
  // Runs the format dialog's and the services' modal windows; exec() by
  // default.
  std::function<int(QDialog&)> RunModal;

  // The services the format dialog hands to the column copies.
  void GetValuesList(std::vector<std::string>& list) const;
  bool FormulaAssistant(bool isCondition, std::string& text);
  bool EditText(std::string& text);
  bool CheckText(bool condition, const std::string& elementName, const std::string& propertyLabel,
                 const std::string& value);

  std::unique_ptr<app::TLmxFormConfiguration> CreateConfiguration() const override;
  void StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const override;
  void ApplyConfiguration(const app::TLmxFormConfiguration* config) override;

 private:
  void FindGrid();
  void AddTableActions();
  controls::TLmxControls& unit_;
  ui::IPromptService& prompts_;
  std::vector<std::unique_ptr<ui::TUiAction>> tableActions_;
  std::unique_ptr<TLmxDataGridFormatDialog> formatDialog_;
  controls::TLmxDataGrid* grid_ = nullptr;
};

// A table window over Table: the stored layout of Config when it has one,
// else the standard layout with its columns fitted to their contents.
TLmxTableWindow* OpenTableWindow(const TDataWindowEnv& env, std::unique_ptr<data::TCvdTable> table,
                                 std::uint8_t rights, const TLmxTableWindowState* config = nullptr);

}  // namespace cvd::window
