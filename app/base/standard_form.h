// The base of every document window the main frame shows: which project
// element it shows, the hooks through which the frame hears of its showing,
// activation, closing and destruction, the operations the frame asks of any
// window (status and tool bar, modified, save, configuration), and the
// process-wide lock on the main window's repainting.
//
// Lifecycle:
//   created hidden (its opener sets kind, element name and design flag,
//   the frame sets the hooks, then the opener shows it)
//   -> shown (OnChildShow) -> activated/deactivated as an MDI child
//   -> close asked: the form's own answer, then OnChildCloseQuery; a veto
//      keeps it open and alive
//   -> closing: the form's own OnClose, then OnChildClose while it still
//      exists; whatever OnClose chose, the form is then freed (deleteLater)
//   -> destroyed: OnChildDestroy first, then the widget goes.
// The window itself never assigns the hooks.
#pragma once

#include <QtCore/QRect>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/core/mdi_host.h"

class QMenu;

namespace cvd::db {
class TDataSet;
}

namespace cvd::app {

// The node kinds of the project tree a window can show.
enum class TWindowKind : int32_t {
  DataModel = 0,
  Table = 3,
  Form = 4,
  Module = 5,
  Job = 6,
  Report = 7,
  FormModule = 9,
};

// What a form's own OnClose may choose (the base frees the form whatever).
enum class TCloseAction { None, Hide, Free, Minimize };

// The stored state of one window; the project configuration's classes
// derive from it and add their own.
struct TLmxFormConfiguration {
  virtual ~TLmxFormConfiguration() = default;
  QString ElementName;
  int32_t WindowKind = 0;
  bool OpenFlag = false;
  uint8_t DesignFlag = 0;
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

// What a data window stores besides the placement: the column order and
// widths of its grids (each grid by its element name, each column by its
// control's element name), its sort index and its active page (-1: none).
struct TLmxGridColumnState {
  std::string Name;
  std::string Caption;
  int32_t Width = 0;
};
struct TLmxGridFormatState {
  std::string GridName;
  std::vector<TLmxGridColumnState> Columns;
};
struct TLmxDataWindowState : TLmxFormConfiguration {
  std::string GridOwnerName;
  std::vector<TLmxGridFormatState> GridFormats;
  std::string IndexName;
  int32_t PageIndex = -1;
};

class TLmxStandardForm : public QWidget, public cvd::ui::IMdiChild {
 public:
  using THook = std::function<void(TLmxStandardForm& sender)>;
  using TCloseQueryHook = std::function<void(TLmxStandardForm& sender, bool& can_close)>;

  // A windowed Owner makes the form its child control (a data window
  // embedded in the form editor); without one it is a window of its own
  // (or, once added to the MDI host, an MDI child).
  explicit TLmxStandardForm(QWidget* owner = nullptr);
  ~TLmxStandardForm() override;

  int32_t WindowKind = 0;
  QString ElementName;
  bool DesignView = false;
  bool UserMode() const { return user_mode_; }

  // The frame's hooks.
  THook OnChildActivate;
  THook OnChildClose;
  TCloseQueryHook OnChildCloseQuery;
  THook OnChildDeactivate;
  THook OnChildDestroy;
  THook OnChildShow;

  // The form's own close handlers (set by the window's own code).
  std::function<void(bool& can_close)> OnCloseQuery;
  std::function<void(TCloseAction& action)> OnClose;

  // The ten operations, in the platform's order.
  virtual QWidget* GetStatusBar() const { return nullptr; }
  virtual QWidget* GetToolBar() const { return nullptr; }
  virtual bool IsModified() const { return false; }
  virtual void SetUserMode(bool value) { user_mode_ = value; }
  virtual QMenu* GetWindowMenu() const { return nullptr; }
  virtual bool UsesDataSet(const cvd::db::TDataSet* /*data_set*/) const { return false; }
  virtual void Save() {}
  virtual std::unique_ptr<TLmxFormConfiguration> CreateConfiguration() const;
  // Element name, kind, open flag and design flag 0; the placement only in
  // the normal window state (a maximised or minimised window leaves the
  // stored placement as it was).
  virtual void StoreConfiguration(TLmxFormConfiguration& config, bool open_flag) const;
  // Only in the normal state, with a configuration whose width and height
  // are both above 0: left, top, width, height, in that order.
  virtual void ApplyConfiguration(const TLmxFormConfiguration* config);
  // Moves and shrinks the form's window into its parent (an MDI child) or
  // the screen's available area, so that all of it can be reached whatever
  // a configuration said; nothing in the maximised or minimised state or
  // while the parent has no size yet.
  void FitIntoReach();

  // Asks the form to close (its MDI frame window when it has one); false
  // when vetoed.
  bool Close();
  // Keyboard focus to the form when it is visible and can take it.
  void FocusWindow();
  // The form's window: its MDI frame window, or itself.
  QWidget* Window() const;
  bool IsMdiChild() const;

  void MdiActivation(bool active) override;

 protected:
  // The inherited answer (true), the form's own OnCloseQuery, then
  // OnChildCloseQuery, each seeing the answer so far.
  virtual bool CloseQuery();
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool user_mode_ = false;
  bool closing_ = false;
};

// The process-wide, nestable lock on the main window's repainting: only the
// outermost pair touches the window; an unlock at 0 does nothing.
void LockMainWindowUpdate();
void UnlockMainWindowUpdate();

// Wanted shrunk to Area's size where it is larger and moved inside Area:
// the placement a restored window takes so that none of it is out of reach.
QRect FitIntoArea(const QRect& wanted, const QRect& area);

}  // namespace cvd::app
