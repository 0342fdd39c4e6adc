// Actions, action lists and image lists as the platform's windows use them:
// an action has a Tag (the command id of menus, tool bars and accelerators),
// a group index (for menu merging) and Execute/Update handlers; the action
// list runs every Update handler in the idle pass.
//
// A hidden action loses only its menu and tool-bar entries: its Qt action
// stays visible and enabled, so a window that holds it still runs it by its
// shortcuts. Menus and tool bars therefore take EntryAction(), which is the
// Qt action itself while the action is visible and an invisible stand-in in
// the same place while it is hidden.
#pragma once

#include <QtGui/QAction>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QKeySequence>
#include <functional>
#include <memory>
#include <vector>

namespace cvd::ui {

class TUiAction {
 public:
  using THandler = std::function<void(TUiAction& action)>;

  TUiAction();
  virtual ~TUiAction();
  TUiAction(const TUiAction&) = delete;
  TUiAction& operator=(const TUiAction&) = delete;

  int Tag = 0;
  int GroupIndex = 0;
  THandler OnExecute;
  THandler OnUpdate;

  QString Caption() const { return action_->text(); }
  void SetCaption(const QString& caption) { action_->setText(caption); }
  QString Hint() const { return action_->statusTip(); }
  void SetHint(const QString& hint);
  // The first shortcut, then the secondary ones.
  void SetShortCuts(const QList<QKeySequence>& shortcuts) { action_->setShortcuts(shortcuts); }
  QList<QKeySequence> ShortCuts() const { return action_->shortcuts(); }
  bool Checked() const { return action_->isChecked(); }
  void SetChecked(bool checked);
  bool Enabled() const { return action_->isEnabled(); }
  void SetEnabled(bool enabled) { action_->setEnabled(enabled); }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  void SetImageIndex(int index) { image_index_ = index; }
  int ImageIndex() const { return image_index_; }

  // Runs OnExecute; false when there is none or the action is disabled.
  bool Execute();
  // Runs OnUpdate (when assigned).
  void Update();

  // The Qt action of the keys, the state and the handlers (owned by this
  // object); a window adds it to itself for its shortcuts.
  QAction* QtAction() const { return action_.get(); }
  // What a menu or a tool bar adds as this action's entry.
  QAction* EntryAction() const;

 private:
  std::unique_ptr<QAction> action_;
  // Holds the entries' places while the action is hidden.
  std::unique_ptr<QAction> stand_in_;
  bool visible_ = true;
  int image_index_ = -1;
};

// The actions of one window (not owned).
class TActionList {
 public:
  void Add(TUiAction* action) { actions_.push_back(action); }
  const std::vector<TUiAction*>& Actions() const { return actions_; }
  TUiAction* FindByTag(int tag) const;
  // The idle pass: every action's OnUpdate, in list order.
  void UpdateAll() const;

 private:
  std::vector<TUiAction*> actions_;
};

// Pictures of one size for buttons and menu items, by index.
class TImageList {
 public:
  TImageList(int width, int height) : width_(width), height_(height) {}
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Adds Image scaled to the list's size; its index.
  int Add(const QImage& image);
  // A strip of images side by side, cut into pieces of the list's width.
  void AddStrip(const QImage& strip);
  int Count() const { return static_cast<int>(images_.size()); }
  // An empty icon for an index outside the list.
  QIcon Icon(int index) const;
  QImage Image(int index) const;

 private:
  int width_;
  int height_;
  std::vector<QImage> images_;
};

}  // namespace cvd::ui
