// The data window's stored configuration: the placement, the grid formats, the
// sort index and the page.
#include "app/forms/window/data_window.h"
#include "app/forms/window/data_window_parts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/forms/window/calc_fields.h"
#include "app/forms/window/data_window_script.h"
#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
#include "app/model/form/field_io.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "app/forms/window/menu_builder.h"
#include "app/forms/window/search_commands.h"
#include "app/forms/window/window_macros.h"
#include "app/forms/window/window_modes.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/objects/mello_pars.h"
#include "engine/language/objects/script_objects.h"
#include "engine/session/api/cvd_eng.h"
#include "modules/scripting/scripting.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/modal_loop.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/dbaware/dataset_table_model.h"

namespace cvd::window {

// ----- window configuration -----------------------------------------------------

std::unique_ptr<app::TLmxFormConfiguration> TLmxDataWindow::CreateConfiguration() const {
  // StoreConfiguration and ApplyConfiguration look for this same type with dynamic_cast; if
  // another type were made here, only the base form's part would be stored and applied.
  return std::make_unique<app::TLmxDataWindowState>();
}

// The base form writes its part first, then the window adds its own. A configuration of another
// type keeps just the base part, because the cast gives null and the method returns.
void TLmxDataWindow::StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const {
  app::TLmxStandardForm::StoreConfiguration(config, openFlag);
  auto* state = dynamic_cast<app::TLmxDataWindowState*>(&config);
  if (state == nullptr) return;
  state->GridOwnerName = controls::ToAnsiText(ElementName);
  state->GridFormats = Grids().BuildGridFormatList();
  // A window without a data set stores an empty index name.
  state->IndexName = dataSet_ ? dataSet_->IndexName() : std::string();
  // The page is stored counted from 0. A form without a page control stores -1, which
  // ApplyConfiguration takes as no page to show.
  state->PageIndex = form_->PageControl() != nullptr ? form_->PageControl()->ActivePage() : -1;
}

// The cast also gives null for a null config, so nothing of the window's own part is touched then.
void TLmxDataWindow::ApplyConfiguration(const app::TLmxFormConfiguration* config) {
  app::TLmxStandardForm::ApplyConfiguration(config);
  const auto* state = dynamic_cast<const app::TLmxDataWindowState*>(config);
  if (state == nullptr) return;
  // An empty list leaves the columns as the form built them.
  if (!state->GridFormats.empty()) Grids().ApplyGridFormats(state->GridFormats);
  // The form may have fewer pages now than when the page was stored, so the index is checked
  // against the present count. ShowPage gets the number counted from 1: with three pages a stored
  // 2 calls ShowPage(3), while a stored 3 is ignored.
  if (state->PageIndex >= 0 && form_->PageControl() != nullptr &&
      state->PageIndex < form_->PageControl()->PageCount())
    Pages().ShowPage(state->PageIndex + 1);
}

}  // namespace cvd::window
