// The menu builder's three builds and the stamping of designed menus.
#include "app/forms/window/menu_builder.h"

#include <QtGui/QImage>
#include <algorithm>

#include "app/forms/controls/controls_unit.h"
#include "platform/ui/core/keyboard.h"

namespace cvd::window {

namespace {

// The two kinds that are no plain command ids. They are compared with a menu entry's Kind as well
// as with the CommandId of buttons and accelerators.
constexpr int kFilterSubMenu = forms::kSubMenu;
constexpr int kFilterUserCommand = forms::kUserCommand;

// The hint of a user button: underscores read as blanks, and of a dotted
// name only the part after the last dot.
QString UserButtonHint(const std::string& actionText) {
  QString hint = controls::FromAnsiText(actionText);
  hint.replace(QLatin1Char('_'), QLatin1Char(' '));
  // Without a dot the index is -1 and the whole text is the hint. "Modul.Kunden_Liste" gives
  // "Kunden Liste".
  const qsizetype dot = hint.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? hint : hint.mid(dot + 1);
}

// Gives a null image for empty bytes and for bytes Qt cannot decode. Callers rely on that: a null
// image has height 0 and makes the tool bar look for another picture.
QImage DecodeBitmap(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return {};
  QImage image;
  image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
  return image;
}

bool IsStayDown(int tag) {
  return std::find(std::begin(kStayDownCommands), std::end(kStayDownCommands), tag) !=
         std::end(kStayDownCommands);
}

// The order of the tests matters: an item with children gets the submenu tag even if it also has
// an action. Children are stamped by recursion, to any depth.
void StampItem(cvd::ui::TMenuItem& item) {
  if (!item.Items.empty())
    item.Tag = app::kTagSubMenu;
  else if (item.IsSeparator())
    item.Tag = 0;
  else if (item.Action != nullptr)
    item.Tag = item.Action->Tag;
  else
    item.Tag = app::kTagNoAction;
  for (cvd::ui::TMenuItem& child : item.Items) StampItem(child);
}

}  // namespace

// Looks the text up first, so a second use of the same text gets the existing action, and its
// caption is then ignored. The caption therefore comes from whoever asks first; buttons and
// accelerators pass none.
app::ThvUserAction* TLmxMenuBuilder::UserActionFor(const std::string& text,
                                                   const QString& caption) {
  if (app::ThvUserAction* found = app::ThvMenuUtils::FindUserAction(ActionList, text)) return found;
  if (ActionList == nullptr || UserActions == nullptr) return nullptr;
  auto action = std::make_unique<app::ThvUserAction>();
  action->ActionText = text;
  action->Tag = app::kTagUserCommand;
  action->OnExecute = OnExecute;
  if (!caption.isEmpty()) action->SetCaption(caption);
  // The list gets the bare pointer while UserActions owns the object. The action lives on the
  // heap, so its address stays valid when the vector grows, and UserActions must last as long as
  // the list uses it.
  ActionList->Add(action.get());
  UserActions->push_back(std::move(action));
  return UserActions->back().get();
}

// Appends one item per filter entry to the given list and calls itself for submenus. The template
// serves only as a source of captions here.
void TLmxMenuBuilder::BuildItems(const forms::TMenuFilter& filter,
                                 std::vector<cvd::ui::TMenuItem>& into,
                                 cvd::ui::TMenuModel& templ) {
  for (const auto& entry : filter.Items) {
    cvd::ui::TMenuItem item;
    const QString name = controls::FromAnsiText(entry->Name);
    const int kind = entry->Kind;
    if (kind == kFilterSubMenu) {
      item.Tag = app::kTagSubMenu;
      item.Caption = name;
      // A submenu entry without a nested filter still becomes an item, just with no children.
      if (const auto* sub = dynamic_cast<const forms::TSubFilterItem*>(entry.get());
          sub != nullptr && sub->SubMenu)
        BuildItems(*sub->SubMenu, item.Items, templ);
    } else if (kind == kFilterUserCommand) {
      const auto* user = dynamic_cast<const forms::TAdditionalFilterItem*>(entry.get());
      item.Action = UserActionFor(user != nullptr ? user->ActionText : std::string(), name);
      item.Tag = app::kTagUserCommand;
      item.Caption = name;
    } else if (kind == 0) {
      item.Tag = 0;
      item.Caption = QStringLiteral("-");
    } else {
      // Every other kind is taken as a command id. If no action carries that tag, the entry is
      // dropped before it reaches the list.
      cvd::ui::TUiAction* action = app::ThvMenuUtils::FindActionByTag(ActionList, kind);
      if (action == nullptr) continue;
      item.Action = action;
      item.Tag = kind;
      // The entry's own name wins, then the caption of the template item with the same tag;
      // failing both, the caption stays empty.
      if (!name.isEmpty()) {
        item.Caption = name;
      } else if (const cvd::ui::TMenuItem* standard =
                     app::ThvMenuUtils::FindMenuItemByTag(templ, kind)) {
        item.Caption = standard->Caption;
      }
    }
    into.push_back(std::move(item));
  }
}

void TLmxMenuBuilder::BuildMainMenu(const forms::TMenuFilter& filter, cvd::ui::TMenuModel& target,
                                    cvd::ui::TMenuModel& templ) {
  // Emptied first, so building again into the same menu does not pile up items.
  target.Items.clear();
  if (filter.NoFilter) {
    // A copy keeps every field of its template item.
    target.Items = templ.Items;
    return;
  }
  BuildItems(filter, target.Items, templ);
}

void TLmxMenuBuilder::BuildToolBar(const forms::TToolbarFilter& filter, app::TToolBarModel& target,
                                   const app::TToolBarModel& templ) {
  target.Buttons.clear();
  if (filter.NoFilter) {
    target.Height = templ.Height;
    target.ButtonHeight = templ.ButtonHeight;
    target.ButtonWidth = templ.ButtonWidth;
    target.Flat = templ.Flat;
    target.AutoSize = templ.AutoSize;
    // The target keeps its present images when the template has none.
    if (templ.Images) target.Images = templ.Images;
    for (const app::TToolButtonModel& button : templ.Buttons) {
      // Only these four fields are carried over; all others keep the defaults of a new button.
      app::TToolButtonModel copy;
      copy.Style = button.Style;
      copy.Action = button.Action;
      copy.ImageIndex = button.ImageIndex;
      copy.Tag = button.Tag;
      target.Buttons.push_back(copy);
    }
    return;
  }
  // The buttons of a designed bar carry their own glyphs, so the shared image list is dropped.
  target.Images.reset();
  target.Transparent = false;
  // Decoded ahead of the buttons and kept parallel to filter.Items, with a null image where there
  // is no bitmap, so that bitmaps[i] belongs to entry i.
  std::vector<QImage> bitmaps;
  bitmaps.reserve(filter.Items.size());
  for (const forms::TToolDef& def : filter.Items) {
    bitmaps.push_back(DecodeBitmap(def.Bitmap));
    // The height only grows: starting from 22, bitmaps of 16 and 26 pixels end at 26. A null image
    // counts as 0 and changes nothing.
    target.ButtonHeight = std::max(target.ButtonHeight, bitmaps.back().height());
  }
  // Built from the last to the first, each new button going in leftmost.
  std::vector<app::TToolButtonModel> reversed;
  // The unsigned index is tested before it is lowered: three entries run as 2, 1, 0, and an empty
  // filter does not enter the loop.
  for (size_t i = filter.Items.size(); i-- > 0;) {
    const forms::TToolDef& def = filter.Items[i];
    const int id = def.CommandId;
    app::TToolButtonModel button;
    if (id == 0) {
      button.Style = app::TToolButtonStyle::Separator;
      button.Width = 8;
      reversed.push_back(button);
      continue;
    }
    button.Speed = true;
    button.Flat = true;
    button.AllowAllUp = true;
    button.Transparent = false;
    if (id == kFilterUserCommand) {
      app::ThvUserAction* action = UserActionFor(def.ActionText);
      if (action == nullptr) continue;
      // The hint is set on the action, which menu entries and accelerators with the same text
      // share.
      action->SetHint(UserButtonHint(def.ActionText));
      button.Action = action;
      button.Tag = app::kTagUserCommand;
      button.Glyph = bitmaps[i];
      // A 16 pixel glyph makes a button 24 wide; without a glyph the default width stays.
      if (!button.Glyph.isNull()) button.Width = button.Glyph.width() + 8;
      reversed.push_back(button);
      continue;
    }
    cvd::ui::TUiAction* action = app::ThvMenuUtils::FindActionByTag(ActionList, id);
    if (action == nullptr) continue;
    button.Action = action;
    if (IsStayDown(action->Tag)) {
      action->GroupIndex = static_cast<int>(i);
      button.GroupIndex = static_cast<int>(i);
    }
    button.Tag = id;
    // The picture is sought in three places: the entry's own bitmap, the template button with the
    // same command, then the action's image index. The last two need the template's image list;
    // without it the button has no glyph.
    if (!bitmaps[i].isNull()) {
      button.Glyph = bitmaps[i];
    } else if (const int index = app::ThvMenuUtils::FindButtonImageByTag(&templ, id);
               index >= 0 && templ.Images) {
      button.Glyph = templ.Images->Image(index);
    } else if (action->ImageIndex() >= 0 && templ.Images) {
      button.Glyph = templ.Images->Image(action->ImageIndex());
    }
    if (!button.Glyph.isNull()) button.Width = button.Glyph.width() + 8;
    reversed.push_back(button);
  }
  // The list was filled from last to first, so copying it backwards restores the filter's order:
  // entries A, B, C were collected as C, B, A.
  target.Buttons.assign(reversed.rbegin(), reversed.rend());
}

void TLmxMenuBuilder::BuildAccelerators(const forms::TAccelFilter& filter) {
  if (filter.NoFilter || ActionList == nullptr) return;
  // All shortcuts go first, those of user actions in the list too, so a command the filter does
  // not name ends up without one.
  for (cvd::ui::TUiAction* action : ActionList->Actions()) action->SetShortCuts({});
  for (const forms::TAccelDef& def : filter.Items) {
    cvd::ui::TUiAction* action =
        def.CommandId == kFilterUserCommand
            ? UserActionFor(def.ActionText)
            : app::ThvMenuUtils::FindActionByTag(ActionList, def.CommandId);
    if (action == nullptr) continue;
    const forms::TShiftState shift = forms::AccelFlagsToShiftState(def.Flags);
    // Only the low byte of the key is kept, and the modifier bits are added to it: key 0x4E with
    // Ctrl becomes 0x4E | kShortCutCtrl.
    cvd::ui::TShortCut code = static_cast<cvd::ui::TShortCut>(def.Key & 0xFF);
    if (shift.Shift) code |= cvd::ui::kShortCutShift;
    if (shift.Ctrl) code |= cvd::ui::kShortCutCtrl;
    if (shift.Alt) code |= cvd::ui::kShortCutAlt;
    // This replaces the action's shortcuts, so when two entries name the same command, the later
    // one counts.
    action->SetShortCuts({cvd::ui::ShortCutToKeySequence(code)});
  }
}

void TLmxMenuBuilder::AssignMenuTags(cvd::ui::TMenuModel& menu) {
  for (cvd::ui::TMenuItem& item : menu.Items) StampItem(item);
}

// Buttons have no children, so one pass is enough. Separators get 0 even if they carry an action.
void TLmxMenuBuilder::AssignToolBarTags(app::TToolBarModel& toolBar) {
  for (app::TToolButtonModel& button : toolBar.Buttons) {
    if (button.Style == app::TToolButtonStyle::Separator)
      button.Tag = 0;
    else
      button.Tag = button.Action != nullptr ? button.Action->Tag : app::kTagNoAction;
  }
}

}  // namespace cvd::window
