// The small pieces shared by everything that builds or edits the menus and
// tool bars of a window: the user action (a command the author defines by
// the text of a procedure to run), a pre-order walk over a menu tree, a
// tool bar as a model, and the look-ups by command id (Tag).
//
// Command ids: a positive id names a command of the window, 0 a separator,
// -1 a sub-menu, -2 a user command, -10 a designed item or button without
// an action.
#pragma once

#include <QtGui/QImage>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/core/actions.h"
#include "platform/ui/core/menu_model.h"

class QToolBar;

namespace cvd::app {

// The command ids that name no command.
enum TMenuTag : int { kTagSubMenu = -1, kTagUserCommand = -2, kTagNoAction = -10 };

// An action that runs its text; items and buttons bound to it carry Tag -2.
class ThvUserAction : public cvd::ui::TUiAction {
 public:
  ThvUserAction() = default;
  std::string ActionText;
};

// Walks a menu item and all its sub-items, each before its sub-items; each
// call receives the value its parent's call answered (the root gets 0).
class ThvMenuIterator {
 public:
  using TCallback =
      std::function<intptr_t(cvd::ui::TMenuItem& item, intptr_t parameter, intptr_t parentValue)>;
  explicit ThvMenuIterator(cvd::ui::TMenuItem* root) : root_(root) {}
  // Nothing without a root or a callback.
  void Iterate(intptr_t parameter, const TCallback& callback) const;

 private:
  cvd::ui::TMenuItem* root_;
};

enum class TToolButtonStyle { Button, Separator };

// One button of a tool bar. A speed button (one built from a filter) draws
// its own glyph; a tool button shows its image index of the bar's list.
struct TToolButtonModel {
  TToolButtonStyle Style = TToolButtonStyle::Button;
  cvd::ui::TUiAction* Action = nullptr;  // not owned
  int Tag = 0;
  int ImageIndex = -1;
  int GroupIndex = 0;
  int Width = 0;  // 0: the bar's button width
  bool Speed = false;
  bool AllowAllUp = false;
  bool Flat = false;
  bool Transparent = true;
  QImage Glyph;
};

struct TToolBarModel {
  std::vector<TToolButtonModel> Buttons;  // left to right
  std::optional<cvd::ui::TImageList> Images;
  int Height = 29;
  int ButtonHeight = 22;
  int ButtonWidth = 23;
  bool Flat = true;
  bool AutoSize = false;
  bool Transparent = true;
};

// Puts Model's buttons on Bar (its earlier actions go): an action's entry,
// its glyph or its image as the icon.
void RealizeToolBar(const TToolBarModel& model, QToolBar& bar);

// The look-ups by command id; none of them changes what it searches.
class ThvMenuUtils {
 public:
  // The last item of the tree (pre-order) with that Tag; null when none.
  static cvd::ui::TMenuItem* FindMenuItemByTag(cvd::ui::TMenuModel& menu, int tag);
  // The first action with that Tag; null when none or no list.
  static cvd::ui::TUiAction* FindActionByTag(const cvd::ui::TActionList* list, int tag);
  // The image index of the first button with that Tag; -1 when none or no
  // tool bar.
  static int FindButtonImageByTag(const TToolBarModel* toolBar, int tag);
  // The first user action whose text equals Text exactly (letter case
  // counts); null when none or no list.
  static ThvUserAction* FindUserAction(const cvd::ui::TActionList* list, const std::string& text);
};

}  // namespace cvd::app
