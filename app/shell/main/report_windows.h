// The report designer windows of the runtime frame: the frame's element
// window of kind 7 in design mode, a TLmxReportForm over the project's
// tables with the report element's table as primary table, its report
// file and the project's scripting session. The element windows allow one
// at a time; its preview, print and debug runs go back to the frame, which
// runs the report element as its own commands do.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/qt_owner.h"
#include "app/shell/script/element_windows.h"

namespace cvd::app {
class TLmxStandardForm;
}
namespace cvd::ui {
class TInspectorGrid;
class TMenuModel;
}  // namespace cvd::ui
namespace cvd::reports {
class TLmxReportForm;
}
namespace cvd::data {
class TCvdTable;
}
namespace cvd::scripting {
class TCvdMelloModule;
}

namespace cvd::shell {

class TLmxReportWindows {
 public:
  // Ids of the windows made here: apart from the script objects' and the
  // module and job windows' ids.
  static constexpr int32_t kFirstId = 0x50000000;

  TLmxReportWindows(TLmxProjectLifecycle& life, ui::IPromptService& prompts);
  ~TLmxReportWindows();

  // Set by the frame: the run of a report element, Mode as the frame's
  // RunElement takes it (0: the target asked, else a print target).
  std::function<void(TLmxProjectElement& report, int mode)> OnRunReport;
  // The project window's component inspector, handed to a new designer,
  // which shows its selection there (not owned).
  ui::TInspectorGrid* Inspector = nullptr;
  // The frame's expression assistant, offered by a designer's expression
  // dialog.
  std::function<std::optional<QString>(scripting::TCvdMelloModule* module, data::TCvdTable* primary,
                                       const QString& text)>
      ExpressionAssistant;

  bool CanMake(int kind, bool design) const;
  // The designer of the report element Name with Caption: its id; throws
  // when the element is missing or its file cannot be read.
  int32_t Make(const std::string& name, const std::string& caption);
  bool Holds(int32_t id) const { return windows_.count(id) != 0; }
  reports::TLmxReportForm* Window(int32_t id) const;
  int32_t IdOf(const app::TLmxStandardForm* window) const;
  void Free(int32_t id);
  std::vector<TLmxChildRef> Children() const;
  // The menus a designer merges into the frame's bar; none for a child
  // that is no designer of these.
  const ui::TMenuModel* MenuOf(const app::TLmxStandardForm& child) const;

 private:
  struct TOpen {
    app::TQtOwner<reports::TLmxReportForm> Window;
    std::string Name;
  };
  void Run(const std::string& name, bool preview, bool debug);

  TLmxProjectLifecycle& life_;
  ui::IPromptService& prompts_;
  std::map<int32_t, TOpen> windows_;
  int32_t nextId_ = kFirstId;
};

}  // namespace cvd::shell
