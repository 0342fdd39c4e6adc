// The windows the frame opens for a project's tables rather than for its
// forms: the table window of one table (kind 3), the data model over all
// of them (kind 0), and the table designer the data model opens. Also what a table window keeps in the
// frame's configuration list beyond a data window's: its layout form.
#pragma once

#include <functional>
#include <string>

#include "app/dbtools/data_model_window.h"
#include "app/forms/window/table_window.h"
#include "app/model/project/ui_configuration.h"
#include "app/shell/script/form_window.h"

namespace cvd::shell {

// A table window over the project table Name with the frame's hooks and
// tools and the standard layout (the frame applies a stored one when it
// registers the window); null when the project has no such table.
window::TLmxTableWindow* OpenTableElementWindow(const window::TDataWindowEnv& env, TLmxProjectLifecycle& life,
                                                TLmxElementWindows& elements, ILmxFormWindowFrame& frame,
                                                const std::string& name);

// The table designer over Table, modally: ReadOnly shows the structure
// only; otherwise a confirmed change restructures the table. A table the
// designer refuses is said in a message box.
void ShowTableDesigner(ui::IPromptService& prompts, data::TCvdTable& table, bool readOnly, QWidget* parent);

// The table designer over the new table of Family (about to join the
// project), modally through RunModal (exec when not set). When the author
// saved the table, a password it was given goes to the family and the
// table joins the open project as an existing one does; false when the
// designer was cancelled or the new table could not be opened.
bool DesignNewProjectTable(ui::IPromptService& prompts, TLmxProjectLifecycle& life, TLmxProjectFamily& family,
                           QWidget* parent, const std::function<int(QDialog&)>& runModal);

// What the data model needs of the frame beyond the life cycle: a table
// one of its tools made joins the project.
class ILmxProjectTableHost {
 public:
  virtual ~ILmxProjectTableHost() = default;
  // Adds the project database's table TableName (as the tool named it,
  // without folder) to the project as a table family of its own, as adding
  // an existing table does, with its table opened; false when it was not
  // added.
  virtual bool AddProjectTable(const std::string& tableName) = 0;
};

// The data model over the project's tables with the frame's hooks: the
// structure shown or changed in the table designer, the full-text index
// wizard (a keyword table it made joins the project through Host), the
// rename of a table, and OnLinksChanged when the link dialog wrote the
// links.
dbtools::TDataModelFrm* OpenDataModelWindow(ui::IPromptService& prompts, TLmxProjectLifecycle& life,
                                            TLmxElementWindows& elements, ILmxProjectTableHost& host,
                                            std::function<void()> onLinksChanged);

// The table window's layout form between the frame's list and the window's
// configuration. A window whose layout did not change gives none back, and
// the list keeps the one it had.
void ReadTableLayout(const TLmxFormConfiguration& saved, app::TLmxFormConfiguration& config);
void WriteTableLayout(const app::TLmxFormConfiguration& config, TLmxFormConfiguration& saved);

}  // namespace cvd::shell
