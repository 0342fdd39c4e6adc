// The runtime frame's design side: the form editors (window kind 4 in
// design) with the one working designer and the element palettes, the
// frame's answers to the project window's events (the columns of a new
// form with all fields, the windows of an element that leaves the project
// or changes its name or file) and the window configurations that follow
// the project's elements.
#pragma once

#include <QtCore/QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/qt_owner.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/project/history.h"
#include "app/forms/window/data_window.h"
#include "app/model/project/project.h"
#include "app/model/project/ui_configuration.h"
#include "app/shell/script/element_windows.h"
#include "app/shell/script/form_editor_window.h"

namespace cvd::shell {

class TLmxRuntimeFrame;

// Whether the project still holds the element a window of Name and Kind
// shows: the data model always, a table by its family, a form's module by
// its form, every other kind by its complete name (a print preview by the
// element's own name).
bool ProjectHoldsWindowElement(const TLmxProject& project, const std::string& name, int32_t kind);

// Name with its leading OldName (the whole name, or up to a dot) replaced by
// NewName; none when Name is not OldName's or one of its parts'.
std::optional<std::string> RenamedElementName(const std::string& name, const std::string& oldName,
                                              const std::string& newName);

class TLmxDesignSide {
 public:
  // Ids of the form editors: apart from the script objects' and the other
  // windows' ids.
  static constexpr int32_t kFirstId = 0x60000000;

  // FormFrame: the frame's side of the data windows (embedded ones too).
  TLmxDesignSide(TLmxRuntimeFrame& frame, ILmxFormWindowFrame& formFrame, const window::TDataWindowEnv& env);
  ~TLmxDesignSide();

  // --- the form editors
  bool CanMake(int kind, bool design) const { return kind == kWindowForm && design; }
  // The editor of the form Name with Caption: its id, 0 when none.
  int32_t Make(const std::string& name, const std::string& caption);
  bool Holds(int32_t id) const { return editors_.count(id) != 0; }
  formeditor::TLmxFormEditorForm* Window(int32_t id) const;
  int32_t IdOf(const app::TLmxStandardForm* window) const;
  void Free(int32_t id);
  std::vector<TLmxChildRef> Children() const;
  TLmxActiveDesigner& Designer() { return designer_; }

  // --- the recent projects
  // Puts an opened project file at the head of the user's list (kept for
  // the next run) and gives the list to the commands' menu.
  void RememberProject(const std::string& fileName);

  // --- the window configurations
  // Drops every entry whose element left the project (before the file is
  // written).
  void DropMissingEntries(TLmxUIConfiguration& config) const;

  // --- the project window's events
  std::optional<std::vector<forms::TFormColumn>> TableColumns(const std::string& tableFileName);
  // A table component of the project database for a table file name.
  std::unique_ptr<data::TCvdTable> DatabaseTable(const std::string& file);
  // Closes the windows of the element (and of its parts); false when one
  // stays open.
  bool CloseElementWindows(const std::string& completeName);
  // The open windows and the configuration entries of OldName (and of its
  // parts) take NewName.
  void FollowRename(const std::string& oldName, const std::string& newName);

 private:
  struct TOpen {
    app::TQtOwner<formeditor::TLmxFormEditorForm> Window;
    std::string Table;
  };
  void Activated(QWidget* child);
  void Closing(QWidget* child);
  void Forget(int32_t id);

  TLmxRuntimeFrame& frame_;
  ILmxFormWindowFrame& formFrame_;
  window::TDataWindowEnv env_;
  TLmxActiveDesigner designer_;
  std::map<int32_t, TOpen> editors_;
  int32_t nextId_ = kFirstId;
  // The name an element had before the project window changes it.
  std::string changing_;
  std::unique_ptr<os::TUserRegistry> registry_;
  std::unique_ptr<TLmxHistory> history_;
};

}  // namespace cvd::shell
