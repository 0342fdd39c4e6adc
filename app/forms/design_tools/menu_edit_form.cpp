/*
 * Builds the dialog's three pages and keeps their widgets in step with TMenuEditModel, which holds
 * the working state. A page button changes the model first and then refills its tree or list from
 * it; choosing a line passes the selection to the model and refreshes that page's inspector. Edits
 * in an inspector go through its source into the model, after which the page retouches the current
 * line's text. The filling_ flag mutes the selection handlers during a refill. LoadAll has to
 * follow the setters, and Execute writes the filters back only after OK.
 */
#include "app/forms/design_tools/menu_edit_form.h"

#include <QtGui/QAction>
#include <QtGui/QBitmap>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <functional>

#include "app/model/form/lmx_mask.h"
#include "platform/ui/design/inspector_grid.h"

namespace cvd::menuedit {
namespace {

// The item data role under which a tree item carries the address of its TMenuItemTreeNode.
// FillTree writes it and the selection handler in BuildMenuPage reads it back.
constexpr int kNodeRole = Qt::UserRole + 1;

// The button is the connection's context object, so the stored callback goes away with the button.
// The layout hands the button to the page's widget as its parent.
QPushButton* AddButton(QVBoxLayout& column, const QString& caption, const char* name,
                       std::function<void()> run) {
  auto* button = new QPushButton(caption);
  button->setObjectName(QString::fromLatin1(name));
  // A QPushButton in a dialog is auto-default unless told otherwise, and Enter would then press a
  // page button instead of OK.
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, button, [run = std::move(run)] { run(); });
  column.addWidget(button);
  return button;
}

// Wide enough for the German captions beside their values.
void SizeInspector(ui::TInspectorGrid& grid) {
  grid.setMinimumWidth(240);
  grid.header()->setStretchLastSection(true);
}

// The rows of the selected entry, with the captions readable.
void RefreshInspector(ui::TInspectorGrid& grid) {
  grid.Refresh();
  grid.resizeColumnToContents(0);
  if (grid.columnWidth(0) < 120) grid.setColumnWidth(0, 120);
}

// The layout makes the box the parent of the widget inside, so deleting the page deletes both.
QGroupBox* Group(const QString& caption, QWidget* inside) {
  auto* box = new QGroupBox(caption);
  auto* layout = new QVBoxLayout(box);
  layout->addWidget(inside);
  return box;
}

// An odd size: the image keeps a centre pixel in the button face.
int Odd(int size) { return size % 2 == 0 ? size + 1 : size; }

}  // namespace

// With an item height of 27 the limit is 23. A 16 x 16 image becomes 17 x 17 at offset (23 - 17) /
// 2 = 3 on both axes; a 32 x 32 image is cut down to 23 x 23 at offset 0. Width and height are
// limited separately, so the proportions may change.
QRect ToolBarImageRect(QSize image, int itemHeight) {
  const int limit = itemHeight - 4;
  const int width = Odd(std::min(image.width(), limit));
  const int height = Odd(std::min(image.height(), limit));
  return QRect((limit - width) / 2, (limit - height) / 2, width, height);
}

// Paints from the model's entry with the same row number, not from the item's own text, so the
// list has to be refilled whenever entries are added or removed. The base class's paint is not
// called, which is why background and selection are filled here.
void TToolBarListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const int row = index.row();
  // A repaint can come while list and model differ in length; such a row is left unpainted.
  if (row < 0 || row >= static_cast<int>(model_.ToolButtons().size())) return;
  const TToolButtonListEntry& entry = *model_.ToolButtons()[static_cast<size_t>(row)];
  const QRect item = option.rect;
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const QPalette& palette = option.palette;
  painter->fillRect(item, selected ? palette.highlight() : palette.base());
  const int height = item.height();
  if (entry.Style == app::TToolButtonStyle::Button) {
    // For the item height of 27 this is a 25 x 25 square. Its one-pixel frame leaves 23 x 23
    // inside, the same limit that ToolBarImageRect computes.
    const QRect square(item.left() + 1, item.top() + 1, height - 2, height - 2);
    painter->fillRect(square, palette.button());
    // The raised frame: white top and left, grey bottom and right.
    painter->setPen(QColor(0xFF, 0xFF, 0xFF));
    painter->drawLine(square.topLeft(), square.topRight());
    painter->drawLine(square.topLeft(), square.bottomLeft());
    painter->setPen(QColor(0x80, 0x80, 0x80));
    painter->drawLine(square.bottomLeft(), square.bottomRight());
    painter->drawLine(square.topRight(), square.bottomRight());
    if (!entry.Image.isNull()) {
      // The extra 1 steps over the frame line, since ToolBarImageRect counts from the frame's
      // inner corner.
      const QRect place = ToolBarImageRect(entry.Image.size(), height).translated(square.left() + 1, square.top() + 1);
      // The fuchsia background is the image's transparent colour.
      QPixmap pixmap = QPixmap::fromImage(entry.Image);
      // The mask takes out just the pixels that match this colour exactly. That is why the model's
      // OnFuchsia leaves no blended edge pixels in the images it prepares.
      pixmap.setMask(pixmap.createMaskFromColor(QColor(0xFF, 0x00, 0xFF)));
      // Drawing into a rectangle scales the pixmap, so a 16 x 16 image is stretched to the 17 x 17
      // place.
      painter->drawPixmap(place, pixmap);
    }
  }
  painter->setPen(selected ? palette.highlightedText().color() : palette.text().color());
  // The text starts height + 6 pixels from the left edge, 33 for an item height of 27. Separators
  // use the same offset although they have no button face, so the texts line up.
  const QRect text(item.left() + height + 6, item.top(), item.width() - height - 6, height);
  painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, TMenuEditModel::LineText(entry));
}

// The fixed height decides the size of the button face, because paint derives the square from the
// item's height. The width still comes from the base class.
QSize TToolBarListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kToolBarItemHeight);
}

// The three inspector sources are built over model_, so model_ has to be declared before them in
// the class. The pages are built in the body, when the sources they attach already exist.
TLmxMenuEditForm::TLmxMenuEditForm(ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent),
      prompts_(prompts),
      model_(prompts),
      menuSource_(model_),
      toolSource_(model_, prompts),
      accelSource_(model_) {
  setObjectName(QStringLiteral("LmxMenuEditForm"));
  setWindowTitle(QStringLiteral("CorvoDB Menü Designer"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  pages_ = new QTabWidget;
  pages_->setObjectName(QStringLiteral("PageControl"));
  // The order of the tabs is relied on elsewhere: Confirm switches to index 2 to show the
  // accelerators.
  pages_->addTab(BuildMenuPage(), QStringLiteral("Menü"));
  pages_->addTab(BuildToolBarPage(), QStringLiteral("Schalterleiste"));
  pages_->addTab(BuildAcceleratorPage(), QStringLiteral("Tastenkürzel"));
  pages_->setCurrentIndex(0);
  layout->addWidget(pages_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* preview = new QPushButton(QStringLiteral("Vorschau"));
  preview->setObjectName(QStringLiteral("PreviewButton"));
  // Preview and Cancel give up auto-default as the page buttons do, while OK keeps it, so Enter
  // goes to OK.
  preview->setAutoDefault(false);
  connect(preview, &QPushButton::clicked, this, [this] {
    // The unique_ptr deletes the preview as soon as exec returns. The window's destructor takes it
    // out of the dialog's child list, so it is not deleted a second time.
    std::unique_ptr<QDialog> window = MakePreview();
    window->exec();
  });
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setObjectName(QStringLiteral("OKButton"));
  // A failed check keeps the dialog open, so a duplicate accelerator can't get past this button.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (Confirm()) accept();
  });
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"));
  cancel->setObjectName(QStringLiteral("CancelButton"));
  cancel->setAutoDefault(false);
  // Rejecting drops the edits simply by not saving: the filters are not written before Execute has
  // seen Accepted.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(preview);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  resize(720, 460);
}

TLmxMenuEditForm::~TLmxMenuEditForm() {
  // The inspectors let go of the entries before these go.
  SizeInspector(*menuInspector_);
  // The inspector grids are child widgets and are deleted by the QWidget base destructor, after
  // this class's members are gone. Without detaching they would for that time point at destroyed
  // sources.
  menuInspector_->SetSource(nullptr);
  SizeInspector(*toolInspector_);
  toolInspector_->SetSource(nullptr);
  SizeInspector(*accelInspector_);
  accelInspector_->SetSource(nullptr);
}

// Buttons and pop-up commands call the same Menu methods, so a change to one of these reaches both
// ways of using it.
QWidget* TLmxMenuEditForm::BuildMenuPage() {
  auto* page = new QWidget;
  auto* row = new QHBoxLayout(page);
  tree_ = new QTreeWidget;
  tree_->setObjectName(QStringLiteral("MenuTreeView"));
  tree_->setHeaderHidden(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  // With this policy Qt builds the context menu from the actions added to the tree; no handler of
  // our own is needed.
  tree_->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto popup = [this](const QString& caption, void (TLmxMenuEditForm::*run)()) {
    auto* action = new QAction(caption, tree_);
    connect(action, &QAction::triggered, this, [this, run] { (this->*run)(); });
    tree_->addAction(action);
  };
  popup(QStringLiteral("E&ntfernen"), &TLmxMenuEditForm::MenuDelete);
  popup(QStringLiteral("&Einfügen"), &TLmxMenuEditForm::MenuInsert);
  popup(QStringLiteral("&Anhängen"), &TLmxMenuEditForm::MenuAppend);
  popup(QStringLiteral("E&inschieben"), &TLmxMenuEditForm::MenuAddChild);
  popup(QStringLiteral("&Standard"), &TLmxMenuEditForm::MenuStandard);
  // While FillTree rebuilds, the old items may still hold pointers to nodes that the model has
  // already deleted. The filling_ test keeps such pointers from reaching Select. A null item means
  // that nothing is current, and the model then keeps its selection.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (filling_ || item == nullptr) return;
    model_.Select(static_cast<TMenuItemTreeNode*>(item->data(0, kNodeRole).value<void*>()));
    RefreshInspector(*menuInspector_);
  });
  row->addWidget(Group(QStringLiteral("Menüstruktur"), tree_), 3);
  menuInspector_ = new ui::TInspectorGrid;
  menuInspector_->setObjectName(QStringLiteral("MenuItemInspector"));
  menuInspector_->SetSource(&menuSource_);
  // Only the current item's text is replaced. FillTree would rebuild the whole tree and move the
  // keyboard focus out of the inspector.
  connect(&menuInspector_->Model(), &QAbstractItemModel::dataChanged, this, [this] {
    if (QTreeWidgetItem* item = tree_->currentItem(); item != nullptr && model_.Selected() != nullptr)
      item->setText(0, model_.Selected()->Caption);
  });
  row->addWidget(Group(QStringLiteral("Eigenschaften"), menuInspector_), 3);
  auto* column = new QVBoxLayout;
  AddButton(*column, QStringLiteral("Einfügen"), "MenuInsertButton", [this] { MenuInsert(); });
  AddButton(*column, QStringLiteral("Anhängen"), "MenuAppendButton", [this] { MenuAppend(); });
  AddButton(*column, QStringLiteral("Unterordnen"), "MenuAddChildButton", [this] { MenuAddChild(); });
  AddButton(*column, QStringLiteral("Entfernen"), "MenuDeleteButton", [this] { MenuDelete(); });
  AddButton(*column, QStringLiteral("Standard"), "MenuStandardButton", [this] { MenuStandard(); });
  column->addStretch();
  row->addLayout(column);
  return page;
}

QWidget* TLmxMenuEditForm::BuildToolBarPage() {
  auto* page = new QWidget;
  auto* row = new QHBoxLayout(page);
  toolBarList_ = new QListWidget;
  toolBarList_->setObjectName(QStringLiteral("ToolBarListBox"));
  toolBarList_->setSelectionMode(QAbstractItemView::SingleSelection);
  // setItemDelegate does not take ownership, so the list is passed as parent to delete the
  // delegate.
  toolBarList_->setItemDelegate(new TToolBarListDelegate(model_, toolBarList_));
  toolBarList_->setUniformItemSizes(true);
  // The row number is used directly as the index into ToolButtons(), so the list has to show the
  // entries in the model's order and without gaps.
  connect(toolBarList_, &QListWidget::currentRowChanged, this, [this](int index) {
    if (filling_) return;
    model_.SelectToolButton(index);
    RefreshInspector(*toolInspector_);
  });
  auto* left = new QVBoxLayout;
  left->addWidget(Group(QStringLiteral("Schalter"), toolBarList_));
  sortOrderCheck_ = new QCheckBox(QStringLiteral("Sortierungsliste anzeigen"));
  sortOrderCheck_->setObjectName(QStringLiteral("SortOrderListBoxCheckBox"));
  left->addWidget(sortOrderCheck_);
  row->addLayout(left, 3);
  toolInspector_ = new ui::TInspectorGrid;
  toolInspector_->setObjectName(QStringLiteral("ToolButtonInspector"));
  toolInspector_->SetSource(&toolSource_);
  // A new image or style can leave the line's text as it was, but the delegate draws both from the
  // model. The viewport is therefore repainted in any case.
  connect(&toolInspector_->Model(), &QAbstractItemModel::dataChanged, this, [this] {
    if (QListWidgetItem* item = toolBarList_->currentItem(); item != nullptr && model_.SelectedToolButton() >= 0)
      item->setText(TMenuEditModel::LineText(*model_.ToolButtons()[static_cast<size_t>(model_.SelectedToolButton())]));
    toolBarList_->viewport()->update();
  });
  row->addWidget(Group(QStringLiteral("Eigenschaften"), toolInspector_), 3);
  auto* column = new QVBoxLayout;
  AddButton(*column, QStringLiteral("Einfügen"), "ToolInsertButton", [this] { ToolInsert(); });
  AddButton(*column, QStringLiteral("Anhängen"), "ToolAppendButton", [this] { ToolAppend(); });
  AddButton(*column, QStringLiteral("Entfernen"), "ToolDeleteButton", [this] { ToolDelete(); });
  AddButton(*column, QStringLiteral("Standard"), "ToolStandardButton", [this] { ToolStandard(); });
  column->addStretch();
  row->addLayout(column);
  return page;
}

QWidget* TLmxMenuEditForm::BuildAcceleratorPage() {
  auto* page = new QWidget;
  auto* row = new QHBoxLayout(page);
  accelList_ = new QListWidget;
  accelList_->setObjectName(QStringLiteral("AcceleratorListBox"));
  accelList_->setSelectionMode(QAbstractItemView::SingleSelection);
  // As on the tool bar page, row number and model index are the same, and refills are kept out by
  // filling_.
  connect(accelList_, &QListWidget::currentRowChanged, this, [this](int index) {
    if (filling_) return;
    model_.SelectAccelerator(index);
    RefreshInspector(*accelInspector_);
  });
  row->addWidget(Group(QStringLiteral("Tastenkombinationen"), accelList_), 3);
  accelInspector_ = new ui::TInspectorGrid;
  accelInspector_->setObjectName(QStringLiteral("AcceleratorInspector"));
  accelInspector_->SetSource(&accelSource_);
  // An entry without a key has no shortcut text; its line then keeps the text it had instead of
  // going blank.
  connect(&accelInspector_->Model(), &QAbstractItemModel::dataChanged, this, [this] {
    const int index = model_.SelectedAccelerator();
    if (QListWidgetItem* item = accelList_->currentItem(); item != nullptr && index >= 0) {
      const TAccelListEntry& entry = *model_.Accelerators()[static_cast<size_t>(index)];
      if (!entry.ShortCutText().isEmpty()) item->setText(entry.ShortCutText());
    }
  });
  row->addWidget(Group(QStringLiteral("Eigenschaften"), accelInspector_), 3);
  auto* column = new QVBoxLayout;
  AddButton(*column, QStringLiteral("Einfügen"), "AccelInsertButton", [this] { AccelInsert(); });
  AddButton(*column, QStringLiteral("Anhängen"), "AccelAppendButton", [this] { AccelAppend(); });
  AddButton(*column, QStringLiteral("Entfernen"), "AccelDeleteButton", [this] { AccelDelete(); });
  AddButton(*column, QStringLiteral("Standard"), "AccelStandardButton", [this] { AccelStandard(); });
  column->addStretch();
  row->addLayout(column);
  return page;
}

// The check box itself holds this setting. It is not part of the model and no filter stores it, so
// the caller reads it back after Execute.
void TLmxMenuEditForm::SetShowSortOrderList(bool show) { sortOrderCheck_->setChecked(show); }
bool TLmxMenuEditForm::ShowSortOrderList() const { return sortOrderCheck_->isChecked(); }

// Has to run after every change to the tree's structure, because the items hold raw node
// addresses. Nodes are owned singly by unique_ptr, so adding a sibling does not move the others.
void TLmxMenuEditForm::FillTree() {
  filling_ = true;
  tree_->clear();
  QTreeWidgetItem* current = nullptr;
  // Walks the nodes depth first and remembers the item made for the model's selected node. A null
  // parent marks the root, which becomes the tree's single top-level item.
  std::function<void(TMenuItemTreeNode&, QTreeWidgetItem*)> add = [&](TMenuItemTreeNode& node,
                                                                      QTreeWidgetItem* parent) {
    auto* item = parent == nullptr ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(parent);
    item->setText(0, node.Caption);
    item->setData(0, kNodeRole, QVariant::fromValue(static_cast<void*>(&node)));
    if (&node == model_.Selected()) current = item;
    for (auto& child : node.Children) add(*child, item);
  };
  add(model_.Root(), nullptr);
  tree_->topLevelItem(0)->setExpanded(true);
  // Opens the path from the selected item up to the root, so that an entry just added under a
  // closed branch is visible.
  for (QTreeWidgetItem* item = current; item != nullptr; item = item->parent()) item->setExpanded(true);
  if (current != nullptr) tree_->setCurrentItem(current);
  filling_ = false;
  // The selection handler was muted during the rebuild, so the inspector has to be refreshed here.
  RefreshInspector(*menuInspector_);
  tree_->setFocus();
}

// Takes the selection from the model. An index of -1, which the model uses for an empty list,
// leaves no row current.
void TLmxMenuEditForm::FillToolBarList() {
  filling_ = true;
  toolBarList_->clear();
  for (const auto& entry : model_.ToolButtons()) toolBarList_->addItem(TMenuEditModel::LineText(*entry));
  toolBarList_->setCurrentRow(model_.SelectedToolButton());
  filling_ = false;
  RefreshInspector(*toolInspector_);
}

void TLmxMenuEditForm::FillAcceleratorList() {
  filling_ = true;
  accelList_->clear();
  for (const auto& entry : model_.Accelerators()) accelList_->addItem(TMenuEditModel::LineText(*entry));
  accelList_->setCurrentRow(model_.SelectedAccelerator());
  filling_ = false;
  RefreshInspector(*accelInspector_);
}

// The standard models, filters and macros have to be set before this. It throws away the present
// working copies, so calling it again loses unsaved edits.
void TLmxMenuEditForm::LoadAll() {
  model_.Load();
  FillTree();
  FillToolBarList();
  FillAcceleratorList();
}

// Saving comes after exec, so an entry with an unknown command is reported only when the dialog
// has already been accepted, and is then left out.
bool TLmxMenuEditForm::Execute() {
  LoadAll();
  if (exec() != QDialog::Accepted) return false;
  SaveMenuFilter();
  SaveToolBarFilter();
  SaveAccelFilter();
  return true;
}

// CheckAccelerators has already made the later of two clashing entries the selected one. Refilling
// the list moves the highlight and the inspector to it on the accelerators page.
bool TLmxMenuEditForm::Confirm() {
  confirmed_ = true;
  if (model_.CheckAccelerators()) return true;
  confirmed_ = false;
  pages_->setCurrentIndex(2);
  FillAcceleratorList();
  return false;
}

// A null result means that nothing was added, as when the root is selected, and the tree then
// needs no rebuild.
void TLmxMenuEditForm::MenuAppend() {
  if (model_.AppendNode() != nullptr) FillTree();
}
void TLmxMenuEditForm::MenuAddChild() {
  if (model_.AddChildNode() != nullptr) FillTree();
}
void TLmxMenuEditForm::MenuInsert() {
  if (model_.InsertNode() != nullptr) FillTree();
}
void TLmxMenuEditForm::MenuDelete() {
  if (model_.DeleteNode()) FillTree();
}
// Replaces the edited menu without asking. The filter itself stays as it is until the dialog is
// confirmed.
void TLmxMenuEditForm::MenuStandard() {
  model_.StandardMenu();
  FillTree();
}
void TLmxMenuEditForm::ToolAppend() {
  model_.AppendToolButton();
  FillToolBarList();
}
void TLmxMenuEditForm::ToolInsert() {
  model_.InsertToolButton();
  FillToolBarList();
}
void TLmxMenuEditForm::ToolDelete() {
  if (model_.DeleteToolButton()) FillToolBarList();
}
void TLmxMenuEditForm::ToolStandard() {
  model_.StandardToolBar();
  FillToolBarList();
}
void TLmxMenuEditForm::AccelAppend() {
  model_.AppendAccelerator();
  FillAcceleratorList();
}
void TLmxMenuEditForm::AccelInsert() {
  model_.InsertAccelerator();
  FillAcceleratorList();
}
void TLmxMenuEditForm::AccelDelete() {
  if (model_.DeleteAccelerator()) FillAcceleratorList();
}
void TLmxMenuEditForm::AccelStandard() {
  model_.StandardAccelerators();
  FillAcceleratorList();
}

// Uses the model's working copies, so the preview shows edits that are not saved yet. The caller
// owns the window.
std::unique_ptr<QDialog> TLmxMenuEditForm::MakePreview() {
  auto window = std::make_unique<QDialog>(this);
  window->setObjectName(QStringLiteral("PreviewForm"));
  window->setWindowTitle(QStringLiteral("Vorschau Menü Designer"));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QMenuBar;
  model_.PreviewMenu().Realize(*bar);
  layout->setMenuBar(bar);
  auto* toolBar = new QToolBar;
  const app::TToolBarModel* standard = model_.StandardToolBarModel();
  // Without a standard tool bar the preview falls back to buttons of 23 x 22 in a bar 29 high,
  // with icons of 16.
  const int buttonWidth = standard != nullptr ? standard->ButtonWidth : 23;
  const int buttonHeight = standard != nullptr ? standard->ButtonHeight : 22;
  toolBar->setFixedHeight(standard != nullptr ? standard->Height : 29);
  const int imageSize = standard != nullptr && standard->Images ? standard->Images->Width() : 16;
  toolBar->setIconSize(QSize(imageSize, imageSize));
  for (const auto& entry : model_.ToolButtons()) {
    if (entry->Style == app::TToolButtonStyle::Separator) {
      toolBar->addSeparator();
      continue;
    }
    QIcon icon;
    if (!entry->Image.isNull()) {
      QPixmap pixmap = QPixmap::fromImage(entry->Image);
      pixmap.setMask(pixmap.createMaskFromColor(QColor(0xFF, 0x00, 0xFF)));
      icon = QIcon(pixmap);
    }
    // The action is not connected to anything, so pressing a preview button runs no command. The
    // command's path or macro name serves as its text.
    QAction* action = toolBar->addAction(icon, entry->Command);
    if (QWidget* button = toolBar->widgetForAction(action)) button->setFixedSize(buttonWidth, buttonHeight);
  }
  layout->addWidget(toolBar);
  layout->addStretch();
  const QScreen* screen = QGuiApplication::primaryScreen();
  // The window takes the full width of the primary screen, or 800 if there is none.
  window->resize(screen != nullptr ? screen->geometry().width() : 800, 100);
  return window;
}

// The macros have to follow SetStandardMenu, which clears the command list that AddMacro extends.
// On Cancel the mask keeps its filters and its flag, because both are written only once Execute
// has returned true.
bool EditMenuStructure(ui::IPromptService& prompts, QWidget* parent, const ui::TMenuModel& standardMenu,
                       const app::TToolBarModel& standardToolBar, forms::TLmxMask& mask, const QStringList& macros) {
  TLmxMenuEditForm dialog(prompts, parent);
  dialog.SetStandardMenu(&standardMenu);
  dialog.SetStandardToolBar(&standardToolBar);
  dialog.SetMenuFilter(&mask.MenuFilter);
  dialog.SetToolBarFilter(&mask.ToolbarFilter);
  dialog.SetAccelFilter(&mask.AccelFilter);
  dialog.SetShowSortOrderList(mask.ToolbarFlag != 0);
  for (const QString& macro : macros) dialog.AddMacro(macro);
  if (!dialog.Execute()) return false;
  // Any non-zero flag is read as shown above, but what is written back is normalised to 1 or 0.
  mask.ToolbarFlag = dialog.ShowSortOrderList() ? 1 : 0;
  return true;
}

}  // namespace cvd::menuedit
