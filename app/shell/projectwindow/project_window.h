// The project window: the project's tree of tables and elements, a small
// tool bar, the property inspector of the selected node and a status bar.
// It lives on the frame's project panel. Its logic is the presenter of
// app/model/project/project_window_model.h; this widget shows the
// presenter's tree, hands it the user's input and asks through the prompt
// service.
#pragma once

#include <QtCore/QAbstractItemModel>
#include <QtGui/QIcon>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/model/project/project_window_model.h"
#include "platform/ui/core/actions.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/design/inspector_grid.h"

class QLabel;
class QStyle;
class QMenu;
class QSplitter;
class QStatusBar;
class QToolBar;

namespace cvd::shell {

class TLmxProjectWindow;

// The picture of an image index of the window's list (the node kinds' and
// the frame's tabs').
QIcon ProjectImage(const QStyle* style, int imageIndex);

// The presenter's prompts through the platform's prompt service.
class TProjectWindowPrompts : public IProjectWindowUi {
 public:
  explicit TProjectWindowPrompts(ui::IPromptService& prompts) : prompts_(prompts) {}

  // The list dialog; the list of the linked table dialog when not set.
  std::function<std::optional<size_t>(const QString& caption, const QStringList& items)> ChooseItem;
  // The linked table dialog's run when it serves as the list; modal when
  // not set. Answers its result.
  std::function<int(QDialog& dialog)> RunListDialog;
  // The passwords dialog's run; modal when not set. Answers its result.
  std::function<int(QDialog& dialog)> RunPasswordsDialog;

  TWindowAnswer MessageBox(const std::string& text, const std::string& caption, TWindowButtons buttons,
                           TWindowIcon icon) override;
  std::optional<std::string> OpenFile(const TWindowFileRequest& request) override;
  std::optional<std::string> SaveFile(const TWindowFileRequest& request) override;
  std::optional<std::string> InputText(const std::string& caption, const std::string& prompt) override;
  std::optional<size_t> ChooseFromList(const std::string& caption, const std::vector<std::string>& items) override;
  bool EditProjectPasswords(TLmxProject& project) override;

 private:
  ui::IPromptService& prompts_;
};

// The presenter's tree as the view shows it: a copy of the nodes taken at
// each rebuild (text, picture, flags), each row naming its node. Between a
// change of the presenter and the next rebuild the copy stays whole, and
// NodeOf answers only nodes that are still the presenter's. One column.
class TProjectTreeModel : public QAbstractItemModel {
 public:
  TProjectTreeModel(TLmxProjectWindowModel& presenter, std::function<QIcon(int kind)> iconOf);
  ~TProjectTreeModel() override;

  // Copies the presenter's tree anew (a reset).
  void Rebuild();
  QModelIndex IndexOf(const TProjectTreeNode* node) const;
  TProjectTreeNode* NodeOf(const QModelIndex& index) const;
  // A text typed into a row; false: refused, the row keeps the node's text.
  std::function<bool(TProjectTreeNode& node, const std::string& text)> OnRename;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

 private:
  struct TRow;
  TRow* RowOf(const QModelIndex& index) const;
  TRow* Find(TRow& row, const TProjectTreeNode* node) const;

  TLmxProjectWindowModel& presenter_;
  std::function<QIcon(int kind)> iconOf_;
  std::unique_ptr<TRow> top_;  // holds the root node's row
};

// The tree: keys, double clicks and drops go to the window.
class TProjectTreeView : public QTreeView {
 public:
  explicit TProjectTreeView(TLmxProjectWindow& window);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  TLmxProjectWindow& window_;
};

class TLmxProjectWindow : public QWidget {
 public:
  explicit TLmxProjectWindow(ui::IPromptService& prompts, QWidget* parent = nullptr);
  ~TLmxProjectWindow() override;

  TLmxProjectWindowModel& Model() { return *model_; }
  TProjectWindowPrompts& Prompts() { return *ui_; }

  void SetProject(TLmxProject* project);
  bool Modified() const { return model_->Modified; }
  // Set by the frame while the debugger runs: nothing may change.
  void SetDebugging(bool debugging);

  ui::TUiAction& Action(TProjectAction action) const { return *actions_.at(action); }
  // The idle pass of the window's commands.
  void UpdateActions();

  QTreeView& Tree() const;
  TProjectTreeModel& TreeModel() const { return *treeModel_; }
  ui::TInspectorGrid& Inspector() const { return *inspector_; }
  QMenu& PopupMenu() const { return *popup_; }
  QString StatusText() const;
  // The inspector's height below the splitter, in pixels.
  int InspectorHeight() const;
  void SetInspectorHeight(int height);

  // The tree row of a node, and back.
  QModelIndex ItemOf(const TProjectTreeNode* node) const;
  TProjectTreeNode* NodeOf(const QModelIndex& index) const;

  // A node dropped on another (the tree's drop, callable directly); false
  // when the drop is refused.
  bool DropNode(TProjectTreeNode* source, TProjectTreeNode* target);
  bool CanDropNode(TProjectTreeNode* source, TProjectTreeNode* target) const;
  // Double click (Ctrl held: design) and Enter on the selected node.
  void NodeActivated(bool design);
  // Starts editing the selected node's text (F2) when it may be renamed.
  bool EditSelectedNode();

 private:
  friend class TProjectTreeView;
  void RebuildTree();
  void RebuildLater();
  void SelectionChanged();
  void ShowInspector();
  bool NodeRenamed(TProjectTreeNode& node, const std::string& text);
  void ExpandAsNodes(const QModelIndex& parent);
  void BuildActions();
  void BuildPopupMenu();

  ui::IPromptService& prompts_;
  std::unique_ptr<TProjectWindowPrompts> ui_;
  std::unique_ptr<TLmxProjectWindowModel> model_;
  std::map<TProjectAction, std::unique_ptr<ui::TUiAction>> actions_;
  ui::TActionList actionList_;
  std::unique_ptr<ui::IInspectorSource> source_;
  QToolBar* toolBar_;
  TProjectTreeModel* treeModel_;
  TProjectTreeView* tree_;
  QSplitter* splitter_;
  ui::TInspectorGrid* inspector_;
  QStatusBar* statusBar_;
  QLabel* statusPanel_;
  QMenu* popup_;
  int inspectorHeight_ = 240;
  bool rebuilding_ = false;
  bool rebuildQueued_ = false;
  bool inEventHandler_ = false;
};

}  // namespace cvd::shell
