#include "app/forms/window/table_window.h"

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/model/lmx_mask.h"
#include "app/forms/model/mask_element.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"

namespace cvd::window {

TLmxTableWindowState::TLmxTableWindowState() = default;
TLmxTableWindowState::~TLmxTableWindowState() = default;

TLmxTableWindow::TLmxTableWindow(const TDataWindowEnv& env) : TLmxDataWindow(env), unit_(env.Unit) {
  WindowKind = 3;
}

void TLmxTableWindow::FindGrid() {
  grid_ = nullptr;
  const std::vector<controls::TLmxDataGrid*> grids = Grids();
  if (grids.empty()) return;
  grid_ = grids.front();
  grid_->OnColumnLayoutChanged = [this](controls::TLmxDataGrid&) {
    LayoutChanged = true;
    StandardLayout = false;
  };
  // The grid fills the window's client area, whatever the window's size.
  if (auto* area = dynamic_cast<QScrollArea*>(Client()->parentWidget() ? Client()->parentWidget()->parentWidget()
                                                                        : nullptr))
    area->setWidgetResizable(true);
  auto* layout = dynamic_cast<QVBoxLayout*>(Client()->layout());
  if (layout == nullptr) {
    delete Client()->layout();
    layout = new QVBoxLayout(Client());
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(grid_);
}

void TLmxTableWindow::BuildStandardLayout() {
  data::TCvdTable* table = DataSet();
  std::vector<forms::TFormColumn> columns;
  if (table != nullptr) {
    if (!table->Active()) table->Open();
    data::TCvdFieldDefs& defs = table->FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i) columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
  }
  auto page = std::make_unique<forms::TLmxMaskPage>();
  page->Width = static_cast<uint16_t>(unit_.PixelsToUnitsX(640));
  page->Height = static_cast<uint16_t>(unit_.PixelsToUnitsY(400));
  auto grid = std::make_unique<forms::TLmxConnectionField>();
  grid->Name = "Tabelle";
  grid->Right = static_cast<int16_t>(page->Width);
  grid->Bottom = static_cast<int16_t>(page->Height);
  grid->Anchors = 24;
  grid->LinkText = "#";
  grid->Form->BuildTableMask(&columns, true);
  page->AddElement(std::move(grid));
  forms::TLmxMask& mask = Mask();
  mask.ClearPages();
  mask.Formats.clear();
  mask.InitDefaultFormats();
  mask.AddPage(std::move(page));
  mask.TablePage = 0;
  BuildControls();
  FindGrid();
  if (grid_ != nullptr) StandardLayout = true;
}

void TLmxTableWindow::LoadLayout(const forms::TLmxMask& form) {
  Mask().AssignMask(form);
  BuildControls();
  FindGrid();
}

std::unique_ptr<app::TLmxFormConfiguration> TLmxTableWindow::CreateConfiguration() const {
  return std::make_unique<TLmxTableWindowState>();
}

void TLmxTableWindow::StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const {
  auto* state = dynamic_cast<TLmxTableWindowState*>(&config);
  // Only a changed layout replaces the stored one: its column controls get
  // their systematic names first, so that the stored form and the stored
  // column order name the same columns. The standard layout is stored as
  // an empty form and made again from the table.
  if (state != nullptr && LayoutChanged && grid_ != nullptr) {
    grid_->RenameColumnControls();
    auto form = std::make_unique<forms::TLmxMask>();
    if (!StandardLayout) {
      form->AssignMask(Mask());
      if (form->PageCount() > 0 && form->GetPage(0)->ElementCount() > 0) {
        auto element = std::make_unique<forms::TLmxConnectionField>();
        grid_->WriteProperties(*element);
        form->GetPage(0)->Elements.front() = std::move(element);
      }
    }
    state->LayoutForm = std::move(form);
  }
  TLmxDataWindow::StoreConfiguration(config, openFlag);
}

void TLmxTableWindow::ApplyConfiguration(const app::TLmxFormConfiguration* config) {
  const auto* state = dynamic_cast<const TLmxTableWindowState*>(config);
  if (state != nullptr && state->LayoutForm && state->LayoutForm->PageCount() > 0) {
    LoadLayout(*state->LayoutForm);
    // A frame that applies the stored configuration to a window it opened
    // with the standard layout replaces that layout here.
    StandardLayout = false;
  } else {
    BuildStandardLayout();
    if (grid_ != nullptr && DataSet() != nullptr && DataSet()->Active()) grid_->BestFitColumns();
  }
  TLmxDataWindow::ApplyConfiguration(config);
}

TLmxTableWindow* OpenTableWindow(const TDataWindowEnv& env, std::unique_ptr<data::TCvdTable> table,
                                 std::uint8_t rights, const TLmxTableWindowState* config) {
  auto window = std::make_unique<TLmxTableWindow>(env);
  window->SetDataSet(std::move(table));
  window->SetRights(rights);
  window->ApplyConfiguration(config);
  window->OpenDataSets();
  if (window->StandardLayout && window->Grid() != nullptr) window->Grid()->BestFitColumns();
  window->AttachDataSetEvents(config != nullptr ? config->IndexName : std::string());
  window->RunOnOpen();
  return window.release();
}

}  // namespace cvd::window
