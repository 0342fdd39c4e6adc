/*
 * Joins the project presenter to its Qt widgets: tree, inspector, tool bar, popup menu and status
 * line. Input goes from the tree or an action to the presenter, which reports back through
 * OnTreeChanged and OnSelectionChanged. While rows are replaced, rebuilding_ mutes the tree's
 * signals; inEventHandler_ puts off a rebuild until an edit or drop has returned, and
 * rebuildQueued_ merges several such requests into one. The inspector reads through a source that
 * borrows the selected object, so it is detached before the source or the project changes.
 */
#include "app/shell/projectwindow/project_window.h"

#include <QtCore/QMetaObject>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include "app/dialogs/dialog_text.h"
#include "app/dialogs/project_passwords_dialog.h"
#include "app/dialogs/small_dialogs.h"

namespace cvd::shell {

namespace {

ui::TMessageButtons ButtonsOf(TWindowButtons buttons) {
  switch (buttons) {
    case TWindowButtons::OkCancel: return ui::TMessageButtons::OkCancel;
    case TWindowButtons::YesNo: return ui::TMessageButtons::YesNo;
    default: return ui::TMessageButtons::Ok;
  }
}

ui::TMessageIcon IconOf(TWindowIcon icon) {
  switch (icon) {
    case TWindowIcon::Information: return ui::TMessageIcon::Information;
    case TWindowIcon::Warning: return ui::TMessageIcon::Warning;
    case TWindowIcon::Error: return ui::TMessageIcon::Error;
    case TWindowIcon::Question: return ui::TMessageIcon::Question;
    default: return ui::TMessageIcon::None;
  }
}

ui::TFileDialogSpec SpecOf(const TWindowFileRequest& request) {
  ui::TFileDialogSpec dialog;
  dialog.Title = FromAnsi(request.Title);
  dialog.Filter = FromAnsi(request.Filter);
  dialog.DefaultExt = FromAnsi(request.DefaultExt);
  dialog.FileName = FromAnsi(request.FileName);
  dialog.InitialDir = FromAnsi(request.InitialDir);
  return dialog;
}

// The pictures of the node kinds: the style's own, so that they follow the
// desktop.
QIcon KindIcon(const QStyle* style, int kind) {
  switch (kind) {
    case nkProject: return style->standardIcon(QStyle::SP_DriveHDIcon);
    case nkDataModel: return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    case nkTableFolder: return style->standardIcon(QStyle::SP_DirIcon);
    case nkTable: return style->standardIcon(QStyle::SP_FileDialogListView);
    case nkForm: return style->standardIcon(QStyle::SP_FileDialogContentsView);
    case nkModule:
    case nkFormModule: return style->standardIcon(QStyle::SP_FileIcon);
    case nkJob: return style->standardIcon(QStyle::SP_DialogApplyButton);
    case nkReport: return style->standardIcon(QStyle::SP_FileDialogInfoView);
    default: return style->standardIcon(QStyle::SP_FileIcon);
  }
}

// The portable spelling keeps the shortcut texts independent of the desktop's language.
QKeySequence KeyOf(const char* text) {
  if (std::string_view(text) == "Return") return QKeySequence(Qt::Key_Return);
  return QKeySequence::fromString(QString::fromLatin1(text), QKeySequence::PortableText);
}

// The inspector's questions answered by the presenter for one model object.
class TProjectInspectorSource : public ui::IInspectorSource {
 public:
  // Both references are borrowed. The window drops this source whenever the selection is shown
  // anew or the project is replaced, so it must not be kept elsewhere.
  TProjectInspectorSource(TLmxProjectWindowModel& model, TLmxInspectableModel& object)
      : model_(model), object_(object) {}

  QStringList Properties() const override {
    QStringList list;
    for (const auto& p : model_.InspectorProperties(&object_)) list << QString::fromStdString(p);
    return list;
  }
  QString Caption(const QString& property) const override { return FromAnsi(object_.Caption(Key(property))); }
  QString Value(const QString& property) const override {
    return FromAnsi(model_.InspectorValue(&object_, Key(property)));
  }
  // When the object names neither a drop-down nor a dialog, the values decide: a property with a
  // non-empty list still gets a drop-down button, one without gets none.
  ui::TButtonType ButtonType(const QString& property) const override {
    switch (object_.ButtonType(Key(property))) {
      case TInspectorButton::DropDown: return ui::TButtonType::btDropDown;
      case TInspectorButton::Dialog: return ui::TButtonType::btDialog;
      default: return ValuesList(property).isEmpty() ? ui::TButtonType::btNone : ui::TButtonType::btDropDown;
    }
  }
  QStringList ValuesList(const QString& property) const override {
    QStringList list;
    for (const auto& v : model_.InspectorValuesList(&object_, Key(property))) list << FromAnsi(v);
    return list;
  }
  // Any one of three conditions is enough: debugging, the object's own answer, or a non-empty list
  // of values. A property with a list is thus reported as read-only even though ButtonType may
  // give it a drop-down.
  bool ReadOnly(const QString& property) const override {
    return model_.Debugging || object_.ReadOnly(Key(property)) || !ValuesList(property).isEmpty();
  }
  // "IconFile" is offered an editor whatever the object answers, but debugging switches off that
  // one too.
  bool ExternalEditorEnabled(const QString& property) const override {
    const std::string key = Key(property);
    return !model_.Debugging && (object_.EnableExternalEditor(key) || key == "IconFile");
  }
  // The default is switched off whether or not the presenter's editor reports success.
  bool CallEditor(const QString& property, bool& enableDefault) override {
    enableDefault = false;
    return model_.InspectorCallEditor(&object_, Key(property));
  }
  ui::TInspectorSetResult SetValue(const QString& property, const QString& value) override {
    std::string refusal;
    if (model_.InspectorSetValue(&object_, Key(property), ToAnsi(value), refusal))
      return ui::TInspectorSetResult::Ok();
    return ui::TInspectorSetResult::Refused(FromAnsi(refusal));
  }

 private:
  // Property names make the round trip as UTF-8, matching fromStdString in Properties(). Captions
  // and values use FromAnsi and ToAnsi instead; mixing the two would make a name with special
  // characters miss its property.
  static std::string Key(const QString& property) { return property.toStdString(); }

  TLmxProjectWindowModel& model_;
  TLmxInspectableModel& object_;
};

}  // namespace

// An index matches a kind by its normal or its selected picture, and the first match in the table
// wins. An index that belongs to no kind gives an empty icon.
QIcon ProjectImage(const QStyle* style, int imageIndex) {
  for (const auto& info : ProjectNodeKinds())
    if (info.ImageIndex == imageIndex || info.SelectedIndex == imageIndex) return KindIcon(style, info.Kind);
  return QIcon();
}

// ---- prompts -----------------------------------------------------------------

TWindowAnswer TProjectWindowPrompts::MessageBox(const std::string& text, const std::string& caption,
                                                TWindowButtons buttons, TWindowIcon icon) {
  // Results other than Ok, Yes and No count as Cancel, so a caller has to treat Cancel as a
  // possible answer even to a box that shows no such button.
  switch (prompts_.MessageBox(FromAnsi(text), FromAnsi(caption), ButtonsOf(buttons), IconOf(icon))) {
    case ui::TModalResult::Ok: return TWindowAnswer::Ok;
    case ui::TModalResult::Yes: return TWindowAnswer::Yes;
    case ui::TModalResult::No: return TWindowAnswer::No;
    default: return TWindowAnswer::Cancel;
  }
}

std::optional<std::string> TProjectWindowPrompts::OpenFile(const TWindowFileRequest& request) {
  const QStringList files = prompts_.OpenFiles(SpecOf(request), false);
  if (files.isEmpty()) return std::nullopt;
  return ToAnsi(files.first());
}

std::optional<std::string> TProjectWindowPrompts::SaveFile(const TWindowFileRequest& request) {
  const auto file = prompts_.SaveFile(SpecOf(request));
  if (!file) return std::nullopt;
  return ToAnsi(*file);
}

std::optional<std::string> TProjectWindowPrompts::InputText(const std::string& caption, const std::string& prompt) {
  const auto text = prompts_.Input(FromAnsi(caption), FromAnsi(prompt), QString(), false);
  // A confirmed but empty input is still a value; only a missing answer becomes nullopt.
  if (!text) return std::nullopt;
  return ToAnsi(*text);
}

std::optional<size_t> TProjectWindowPrompts::ChooseFromList(const std::string& caption,
                                                            const std::vector<std::string>& items) {
  QStringList list;
  for (const auto& item : items) list << FromAnsi(item);
  // A set ChooseItem replaces the dialog entirely, and its answer is passed on unchecked, so it
  // must be a position in the list it was given.
  if (ChooseItem) return ChooseItem(FromAnsi(caption), list);
  TLmxLinkedTableDialog dialog;
  dialog.setWindowTitle(FromAnsi(caption));
  dialog.SetLines(list);
  const int result = RunListDialog ? RunListDialog(dialog) : dialog.exec();
  const int at = dialog.TableListBox->currentRow();
  // Accepting without a current row counts as no choice. Otherwise the row number is the position
  // in items, since the lines were filled in the same order.
  if (result != QDialog::Accepted || at < 0) return std::nullopt;
  return static_cast<size_t>(at);
}

// The project is handed to ApplyProjectPasswords only after the dialog was accepted. The result is
// then that function's, so an accepted dialog can still answer false.
bool TProjectWindowPrompts::EditProjectPasswords(TLmxProject& project) {
  TLmxProjectPasswordsDialog dialog(prompts_);
  const int result = RunPasswordsDialog ? RunPasswordsDialog(dialog) : dialog.exec();
  if (result != QDialog::Accepted) return false;
  return ApplyProjectPasswords(project, dialog, prompts_);
}

// ---- tree view -------------------------------------------------------------------

TProjectTreeView::TProjectTreeView(TLmxProjectWindow& window) : window_(window) {
  setObjectName(QStringLiteral("ProjectTree"));
  setHeaderHidden(true);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::InternalMove);
  // Double click is left out of the triggers because it opens the node instead of editing its
  // text.
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  setContextMenuPolicy(Qt::CustomContextMenu);
}

// While a text is being edited, all keys go to the base class, so Return cannot open the node in
// the middle of a rename. Otherwise the handled keys end here and the view does not act on them a
// second time.
void TProjectTreeView::keyPressEvent(QKeyEvent* event) {
  if (state() != QAbstractItemView::EditingState) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      window_.NodeActivated(false);
      return;
    }
    if (event->key() == Qt::Key_F2) {
      window_.EditSelectedNode();
      return;
    }
  }
  QTreeView::keyPressEvent(event);
}

// Returning without the base class also keeps the double click from expanding or collapsing the
// row. Double clicks on empty space or with another button take Qt's usual path.
void TProjectTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid()) {
    window_.NodeActivated((event->modifiers() & Qt::ControlModifier) != 0);
    return;
  }
  QTreeView::mouseDoubleClickEvent(event);
}

void TProjectTreeView::mousePressEvent(QMouseEvent* event) {
  // A right click selects the node under the mouse first.
  if (event->button() == Qt::RightButton)
    if (const QModelIndex index = indexAt(event->position().toPoint()); index.isValid()) setCurrentIndex(index);
  QTreeView::mousePressEvent(event);
}

// The base class runs first for its drop indicator and scrolling, then its verdict is replaced by
// the presenter's. The dragged node is taken from the current row, and over empty space the target
// is null, which CanDropNode passes on as it is.
void TProjectTreeView::dragMoveEvent(QDragMoveEvent* event) {
  QTreeView::dragMoveEvent(event);
  TProjectTreeNode* source = window_.NodeOf(currentIndex());
  TProjectTreeNode* target = window_.NodeOf(indexAt(event->position().toPoint()));
  if (event->source() == this && window_.CanDropNode(source, target)) event->acceptProposedAction();
  else event->ignore();
}

// Both nodes are looked up before the move, while the rows still match the tree. With the action
// set to ignore, Qt's drag code does not remove the source row when the drag ends, as it would
// after a move.
void TProjectTreeView::dropEvent(QDropEvent* event) {
  TProjectTreeNode* source = window_.NodeOf(currentIndex());
  TProjectTreeNode* target = window_.NodeOf(indexAt(event->position().toPoint()));
  // The tree is rebuilt from the model; the view must not move rows itself.
  event->setDropAction(Qt::IgnoreAction);
  event->accept();
  if (event->source() != this) return;
  // A tree change reported during the drop is queued by RebuildLater while this flag is set.
  // NodeRenamed protects a running edit in the same way.
  window_.inEventHandler_ = true;
  window_.DropNode(source, target);
  window_.inEventHandler_ = false;
}

// The event is consumed even when there is no hint, so an older tip disappears over empty space.
// The row's rectangle given to showText lets Qt hide the tip once the mouse leaves that row.
bool TProjectTreeView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const std::string hint = window_.Model().GetNodeHint(window_.NodeOf(index));
    if (index.isValid() && !hint.empty())
      QToolTip::showText(help->globalPos(), FromAnsi(hint), viewport(), visualRect(index));
    else
      QToolTip::hideText();
    return true;
  }
  return QTreeView::viewportEvent(event);
}

// ---- window --------------------------------------------------------------------

TLmxProjectWindow::TLmxProjectWindow(ui::IPromptService& prompts, QWidget* parent)
    : QWidget(parent),
      prompts_(prompts),
      ui_(std::make_unique<TProjectWindowPrompts>(prompts)),
      model_(std::make_unique<TLmxProjectWindowModel>(*ui_)) {
  setObjectName(QStringLiteral("LmxProjectWindow"));
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

  toolBar_ = new QToolBar;
  toolBar_->setObjectName(QStringLiteral("ToolBar"));
  toolBar_->setIconSize(QSize(20, 20));
  // The icon function asks style() at each call, so the pictures follow a later change of style
  // without a rebuild.
  treeModel_ = new TProjectTreeModel(*model_, [this](int kind) { return KindIcon(style(), kind); });
  treeModel_->setParent(this);
  tree_ = new TProjectTreeView(*this);
  tree_->setModel(treeModel_);
  inspector_ = new ui::TInspectorGrid;
  inspector_->setObjectName(QStringLiteral("ObjectInspector"));
  inspector_->SetPromptService(&prompts_);
  splitter_ = new QSplitter(Qt::Vertical);
  splitter_->setObjectName(QStringLiteral("Splitter"));
  splitter_->addWidget(tree_);
  splitter_->addWidget(inspector_);
  // Extra height goes to the tree, while the inspector keeps its own when the window is resized.
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  SetInspectorHeight(240);
  statusBar_ = new QStatusBar;
  statusBar_->setObjectName(QStringLiteral("StatusBar"));
  statusBar_->setSizeGripEnabled(false);
  statusPanel_ = new QLabel;
  statusPanel_->setObjectName(QStringLiteral("StatusPanel"));
  statusPanel_->setMinimumWidth(50);
  statusBar_->addWidget(statusPanel_, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolBar_);
  layout->addWidget(splitter_, 1);
  layout->addWidget(statusBar_);

  // The popup menu fetches its entries with Action(), which throws for an id that is not in the
  // map, so the actions have to be built first.
  BuildActions();
  BuildPopupMenu();

  model_->OnTreeChanged = [this] { RebuildLater(); };
  // Inside an edit or drop the current row is left alone, because the rows may already be behind
  // the presenter; the queued rebuild restores it later. The inspector and the actions follow at
  // once. Moving the current row does not start a loop: the currentChanged handler finds the node
  // already selected and stops.
  model_->OnSelectionChanged = [this] {
    if (rebuilding_) return;
    if (const QModelIndex index = ItemOf(model_->Selected());
        index.isValid() && tree_->currentIndex() != index && !inEventHandler_)
      tree_->setCurrentIndex(index);
    ShowInspector();
    UpdateActions();
  };
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
    // A reset and the restoring of the current row also raise this signal. Without the guard they
    // would reach the presenter as if the user had chosen a node.
    if (rebuilding_) return;
    TProjectTreeNode* node = NodeOf(index);
    if (node && node != model_->Selected()) model_->Select(node);
  });
  // The open state is kept in the node, since a model reset makes the view forget it.
  // ExpandAsNodes reads it back, and the guard keeps that replay from writing to the nodes.
  connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    if (auto* node = NodeOf(index); node && !rebuilding_) node->Expanded = true;
  });
  connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    if (auto* node = NodeOf(index); node && !rebuilding_) node->Expanded = false;
  });
  // The model calls this from setData and relies on its rows surviving the call, which NodeRenamed
  // ensures.
  treeModel_->OnRename = [this](TProjectTreeNode& node, const std::string& text) { return NodeRenamed(node, text); };
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The popup works on the selected node.
    if (const QModelIndex index = ItemOf(model_->Selected()); index.isValid()) tree_->setCurrentIndex(index);
    // The entries' enabled states must be current before the menu appears.
    UpdateActions();
    popup_->popup(tree_->viewport()->mapToGlobal(at));
  });
  RebuildTree();
  ShowInspector();
  UpdateActions();
}

// The inspector is a child widget and is destroyed only after the members of this class, so it has
// to let go of source_ now. Clearing the callbacks keeps the presenter from calling into a window
// that is being taken down.
TLmxProjectWindow::~TLmxProjectWindow() {
  inspector_->SetSource(nullptr);
  model_->OnTreeChanged = nullptr;
  model_->OnSelectionChanged = nullptr;
}

void TLmxProjectWindow::BuildActions() {
  for (const auto& info : ProjectActions()) {
    auto action = std::make_unique<ui::TUiAction>();
    action->QtAction()->setObjectName(QString::fromLatin1(info.Name));
    action->SetCaption(FromAnsi(info.Caption));
    action->SetHint(FromAnsi(info.Hint));
    QList<QKeySequence> keys;
    // An empty text in the table means no key, so an action ends up with none, one or two
    // shortcuts.
    if (*info.ShortCut) keys << KeyOf(info.ShortCut);
    if (*info.SecondaryShortCut) keys << KeyOf(info.SecondaryShortCut);
    action->SetShortCuts(keys);
    // The id is copied for the lambdas, which outlive the loop variable.
    const TProjectAction id = info.Id;
    action->OnExecute = [this, id](ui::TUiAction&) {
      // A command may change what the others are allowed to do, so all states are asked for again
      // right after it.
      model_->Execute(id);
      UpdateActions();
    };
    action->OnUpdate = [this, id](ui::TUiAction& a) { a.SetEnabled(model_->ActionEnabled(id)); };
    // The list gets a plain pointer and actions_ keeps ownership. As actionList_ is declared after
    // actions_, it is destroyed first and does not outlast the actions it points to.
    actionList_.Add(action.get());
    actions_[id] = std::move(action);
  }
  // Return opens through the tree's own key handling; the design key works
  // on the tree.
  QAction* design = Action(TProjectAction::Design).QtAction();
  design->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  tree_->addAction(design);

  const std::pair<const char*, TProjectAction> buttons[] = {
      {"ToolButtonOpen", TProjectAction::Open},
      {"ToolButtonDesign", TProjectAction::Design},
      {"ToolButtonTreeFullExpand", TProjectAction::TreeFullExpand},
      {"ToolButtonTreeFullCollapse", TProjectAction::TreeFullCollapse}};
  const QStyle* s = style();
  // The icons are matched to buttons by position only: the third one belongs to TreeFullExpand. A
  // button added, removed or moved needs the same change here.
  const QIcon icons[] = {s->standardIcon(QStyle::SP_DialogOpenButton), s->standardIcon(QStyle::SP_FileDialogDetailedView),
                         s->standardIcon(QStyle::SP_ArrowDown), s->standardIcon(QStyle::SP_ArrowUp)};
  int i = 0;
  for (const auto& [name, id] : buttons) {
    QAction* qt = Action(id).QtAction();
    qt->setIcon(icons[i++]);
    toolBar_->addAction(qt);
    // The tool button exists only once the action has been added to the bar, so its name and size
    // cannot be set earlier.
    if (auto* button = qobject_cast<QToolButton*>(toolBar_->widgetForAction(qt))) {
      button->setObjectName(QString::fromLatin1(name));
      button->setFixedSize(27, 27);
    }
  }
}

void TLmxProjectWindow::BuildPopupMenu() {
  using A = TProjectAction;
  popup_ = new QMenu(this);
  popup_->setObjectName(QStringLiteral("PopupMenu"));
  // The menu shares its QAction objects with the tool bar, so one update of an action's state
  // shows in both places.
  const auto add = [this](QMenu* menu, A id) { menu->addAction(Action(id).QtAction()); };
  add(popup_, A::Open);
  add(popup_, A::Design);
  popup_->addSeparator();
  QMenu* fresh = popup_->addMenu(QStringLiteral("&Neu"));
  add(fresh, A::NewTable);
  QMenu* form = fresh->addMenu(QStringLiteral("&Formular"));
  add(form, A::NewForm);
  add(form, A::NewFormEmpty);
  add(fresh, A::NewModule);
  add(fresh, A::NewJob);
  add(fresh, A::NewReport);
  // The umlaut is written as one byte in the encoding FromAnsi reads. The escape ends before the
  // g, which is not a hex digit; a letter from a to f there would be taken into it.
  QMenu* existing = popup_->addMenu(FromAnsi("&Hinzuf\xFCgen"));
  for (A id : {A::AddTable, A::AddForm, A::AddModule, A::AddJob, A::AddReport, A::AddRelationTable})
    add(existing, id);
  add(popup_, A::Delete);
  add(popup_, A::FileDelete);
  popup_->addSeparator();
  add(popup_, A::ProjectPasswords);
  popup_->addSeparator();
  add(popup_, A::TreeFullExpand);
  add(popup_, A::TreeFullCollapse);
}

// The inspector lets go of its source before the presenter changes projects, because that source
// refers to an object of the old one. The rows are then rebuilt before the new selection is shown.
void TLmxProjectWindow::SetProject(TLmxProject* project) {
  inspector_->SetSource(nullptr);
  source_.reset();
  model_->SetProject(project);
  RebuildTree();
  ShowInspector();
  UpdateActions();
}

void TLmxProjectWindow::SetDebugging(bool debugging) {
  model_->Debugging = debugging;
  // Editing and dragging follow the flag.
  RebuildTree();
  // A refresh is enough here, because the source reads the presenter's flag at each question,
  // whereas the tree rows carry flags copied at the last rebuild.
  inspector_->Refresh();
  UpdateActions();
}

void TLmxProjectWindow::UpdateActions() { actionList_.UpdateAll(); }

QTreeView& TLmxProjectWindow::Tree() const { return *tree_; }

QString TLmxProjectWindow::StatusText() const { return statusPanel_->text(); }

// A splitter without a second size, or with the inspector at zero height, reports the height last
// set instead, so a collapsed inspector does not lose its value.
int TLmxProjectWindow::InspectorHeight() const {
  const QList<int> sizes = splitter_->sizes();
  return sizes.size() > 1 && sizes[1] > 0 ? sizes[1] : inspectorHeight_;
}

void TLmxProjectWindow::SetInspectorHeight(int height) {
  inspectorHeight_ = height;
  // With height 240 and a splitter 600 high, the tree gets 360. If the splitter is only 100 high,
  // the total is taken as 720, giving 480 to 240; this keeps the tree's share positive, and Qt
  // scales both sizes to the real space.
  const int total = splitter_->height() > height ? splitter_->height() : height * 3;
  splitter_->setSizes({total - height, height});
}

QModelIndex TLmxProjectWindow::ItemOf(const TProjectTreeNode* node) const { return treeModel_->IndexOf(node); }

TProjectTreeNode* TLmxProjectWindow::NodeOf(const QModelIndex& index) const { return treeModel_->NodeOf(index); }

void TLmxProjectWindow::RebuildLater() {
  // Inside the tree's own handlers (an edit, a drop) its items must stay
  // until the handler returns.
  if (!inEventHandler_) {
    RebuildTree();
    return;
  }
  // Several changes within one handler lead to a single rebuild, which shows the presenter's final
  // state.
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  // With the window as context object, Qt drops the queued call if the window is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the work starts, so that a later request can be queued again.
        rebuildQueued_ = false;
        RebuildTree();
        ShowInspector();
        UpdateActions();
      },
      Qt::QueuedConnection);
}

// A reset clears the view's expansion and current row, so both are restored from the presenter
// afterwards. The flag stays set over all steps to keep the tree's signals from changing the
// presenter. If the selected node has no row, no current row is set.
void TLmxProjectWindow::RebuildTree() {
  rebuilding_ = true;
  treeModel_->Rebuild();
  ExpandAsNodes({});
  if (const QModelIndex index = ItemOf(model_->Selected()); index.isValid()) tree_->setCurrentIndex(index);
  rebuilding_ = false;
}

// Children are visited even below a collapsed node, so their own state is already in place when
// the user opens it.
void TLmxProjectWindow::ExpandAsNodes(const QModelIndex& parent) {
  for (int row = 0; row < treeModel_->rowCount(parent); ++row) {
    const QModelIndex index = treeModel_->index(row, 0, parent);
    ExpandAsNodes(index);
    if (const TProjectTreeNode* node = NodeOf(index)) tree_->setExpanded(index, node->Expanded);
  }
}

// The order matters: the grid is detached before the old source is freed, and only then gets the
// new one. Without an inspected object the grid stays without a source, but the status text is
// still updated.
void TLmxProjectWindow::ShowInspector() {
  TLmxInspectableModel* object = model_->InspectedObject(model_->Selected());
  inspector_->SetSource(nullptr);
  source_.reset();
  if (object) {
    source_ = std::make_unique<TProjectInspectorSource>(*model_, *object);
    inspector_->SetSource(source_.get());
  }
  statusPanel_->setText(FromAnsi(model_->StatusText()));
}

bool TLmxProjectWindow::NodeRenamed(TProjectTreeNode& node, const std::string& text) {
  // The row being edited stays until the edit returns: a rebuild waits.
  inEventHandler_ = true;
  const bool renamed = model_->RenameNode(&node, text);
  inEventHandler_ = false;
  return renamed;
}

// Passing false asks the presenter whether the move is allowed, and DropNode passes true to carry
// it out. Both go through MoveNode, so the drag cursor and the drop follow the same rules.
bool TLmxProjectWindow::CanDropNode(TProjectTreeNode* source, TProjectTreeNode* target) const {
  return model_->MoveNode(source, target, false);
}

// When called directly instead of from the tree's drop handler, a reported tree change rebuilds
// the rows at once, so indexes taken before the call are then void.
bool TLmxProjectWindow::DropNode(TProjectTreeNode* source, TProjectTreeNode* target) {
  const bool moved = model_->MoveNode(source, target, true);
  if (moved) {
    ShowInspector();
    UpdateActions();
  }
  return moved;
}

// Opening runs the same action as the tool bar and the menu, so the keyboard and the mouse share
// one path to the presenter.
void TLmxProjectWindow::NodeActivated(bool design) {
  if (!model_->Selected()) return;
  Action(design ? TProjectAction::Design : TProjectAction::Open).Execute();
}

// Calling edit() with an index starts the editor regardless of the view's triggers, hence the
// presenter is asked first. The typed text comes back through the model's setData and OnRename to
// NodeRenamed.
bool TLmxProjectWindow::EditSelectedNode() {
  const QModelIndex index = ItemOf(model_->Selected());
  if (!index.isValid() || !model_->CanEditNode(model_->Selected())) return false;
  tree_->edit(index);
  return true;
}

}  // namespace cvd::shell
