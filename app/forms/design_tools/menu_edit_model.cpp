/*
 * Holds the working copies of a form's menu, tool bar and accelerators and moves them between
 * standard models, stored filters and inspector rows. Commands are shown as caption paths and
 * stored as the menu item's tag, or as text for macros; the parallel lists commands_ and
 * commandItems_ link the two. SetStandardMenu builds these lists, AddMacro extends them, Load
 * fills the copies, the setters check and change them, and the Save methods write the filters.
 * Each copy has a standard flag that edits clear; while it is set, saving stores no entries.
 */
#include "app/forms/design_tools/menu_edit_model.h"

#include <QtCore/QBuffer>
#include <algorithm>
#include <functional>
#include <optional>

#include "app/forms/controls/controls_unit.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::menuedit {
namespace {

// Opaque, in QRgb's order of alpha, red, green, blue. It has to stay equal to the colour
// QColor(0xFF, 0x00, 0xFF) that the dialog masks out when painting.
constexpr QRgb kFuchsia = 0xFFFF00FF;

// The picture on the fuchsia background that stands for "transparent".
// A half-covered pixel (a smoothed edge) is either the picture's or the
// background's: blended with fuchsia it would be a purple fringe once the
// fuchsia is taken out again.
QImage OnFuchsia(const QImage& image) {
  // A null image stays null, which the inspector shows as "(Leer)" and the painting code skips.
  if (image.isNull()) return {};
  // ARGB32 stores colours that are not multiplied by alpha, so a half-covered pixel still has its
  // full colour and can be made opaque as it stands. It also makes a line readable as QRgb values.
  const QImage source = image.convertToFormat(QImage::Format_ARGB32);
  QImage out(image.size(), QImage::Format_RGB32);
  for (int y = 0; y < source.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    // Alpha 128 and above keeps the picture's colour and becomes opaque; 127 and below becomes
    // fuchsia.
    for (int x = 0; x < source.width(); ++x) line[x] = qAlpha(in[x]) >= 128 ? (in[x] | 0xFF000000u) : kFuchsia;
  }
  return out;
}

// Gives the BMP file content as bytes, written to memory. LoadToolBarFromFilter reads it back with
// QImage::fromData.
std::vector<uint8_t> BitmapBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "BMP");
  return {bytes.begin(), bytes.end()};
}

// Takes its text by value, so the caller's caption keeps its accelerator mark: "&Datei" gives
// "Datei".
QString Unprefixed(QString text) { return text.remove(QLatin1Char('&')); }

// The dynamic_cast gives null both for a null action and for one of another type, so both end in
// an empty text.
QString UserActionText(const ui::TUiAction* action) {
  const auto* user = dynamic_cast<const app::ThvUserAction*>(action);
  return user != nullptr ? controls::FromAnsiText(user->ActionText) : QString();
}

// The tool bar's and the accelerators' lists are edited alike: a new entry
// shows Text until it is given a value, and the list is no longer the
// standard one.
template <class TEntry>
int InsertEntry(std::vector<std::unique_ptr<TEntry>>& list, size_t at, const QString& text, int& selected,
                bool& standard) {
  auto entry = std::make_unique<TEntry>();
  entry->Text = text;
  // With at equal to the size this appends. Otherwise the entry at that place and those behind it
  // move down by one; at must not exceed the size.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  selected = static_cast<int>(at);
  standard = false;
  return selected;
}

// The entry at Selected; the one before becomes selected.
template <class TEntry>
bool DeleteEntry(std::vector<std::unique_ptr<TEntry>>& list, int& selected, bool& standard) {
  // An index of -1 or one past the end deletes nothing and leaves the standard flag alone.
  if (selected < 0 || selected >= static_cast<int>(list.size())) return false;
  list.erase(list.begin() + selected);
  // Deleting entry 2 selects entry 1. Deleting entry 0 selects the new entry 0, and after the last
  // remaining entry is gone the selection is -1.
  selected = list.empty() ? -1 : std::max(0, selected - 1);
  standard = false;
  return true;
}

template <class TEntry>
int FirstOrNone(const std::vector<std::unique_ptr<TEntry>>& list) {
  return list.empty() ? -1 : 0;
}

// These names are the keys by which the inspector sources and the model's setters agree on a row.
// They are compared exactly; the German captions beside them are for display.
const QString kPropCaption = QStringLiteral("Caption");
const QString kPropCommand = QStringLiteral("Command");
const QString kPropImage = QStringLiteral("Image");
const QString kPropStyle = QStringLiteral("Style");
const QString kPropKey = QStringLiteral("Key");
const QString kPropAdditional = QStringLiteral("AdditionalKeys");
const QString kPropCtrl = QStringLiteral("AdditionalKeys.akCtrl");
const QString kPropAlt = QStringLiteral("AdditionalKeys.akAlt");
const QString kPropShift = QStringLiteral("AdditionalKeys.akShift");

}  // namespace

// A position beyond the end is cut to the number of children and so appends. The returned pointer
// stays valid while siblings come and go, because the vector moves the unique_ptr and not the
// node. This node's own command is left for the caller to clear.
TMenuItemTreeNode* TMenuItemTreeNode::AddChild(const QString& caption, const QString& command, size_t at) {
  auto node = std::make_unique<TMenuItemTreeNode>();
  node->Caption = caption;
  node->Command = command;
  node->Parent = this;
  TMenuItemTreeNode* added = node.get();
  Children.insert(Children.begin() + static_cast<std::ptrdiff_t>(std::min(at, Children.size())),
                  std::move(node));
  return added;
}

// Returns 0 for the root as well as for a first child. InsertNode and DeleteNode therefore rule
// out the root before they use the result.
size_t TMenuItemTreeNode::IndexInParent() const {
  if (Parent == nullptr) return 0;
  for (size_t i = 0; i < Parent->Children.size(); ++i)
    if (Parent->Children[i].get() == this) return i;
  return 0;
}

// Without a key the result is 0 even if modifier bits are set, so such an entry counts as having
// no shortcut. Otherwise the low byte is the key and the modifiers are added as flags.
ui::TShortCut TAccelListEntry::ShortCut() const {
  if (Key == 0) return 0;
  ui::TShortCut code = static_cast<ui::TShortCut>(Key & 0xFF);
  if (Shift & kAccelEntryShift) code |= ui::kShortCutShift;
  if (Shift & kAccelEntryCtrl) code |= ui::kShortCutCtrl;
  if (Shift & kAccelEntryAlt) code |= ui::kShortCutAlt;
  return code;
}

// The reverse of ShortCut(): the low byte becomes the key, and the three modifier flags are mapped
// to this entry's own bits. A shortcut of 0 clears both.
void TAccelListEntry::SetShortCut(ui::TShortCut shortcut) {
  Key = static_cast<uint16_t>(shortcut & 0xFF);
  Shift = static_cast<uint8_t>(((shortcut & ui::kShortCutShift) ? kAccelEntryShift : 0) |
                               ((shortcut & ui::kShortCutCtrl) ? kAccelEntryCtrl : 0) |
                               ((shortcut & ui::kShortCutAlt) ? kAccelEntryAlt : 0));
}

// Offers the key names in the form that TextToShortCut is later given in SetAcceleratorValue. For
// digits and letters the key code equals the character code, hence the loops over characters.
QStringList AcceleratorKeyList() {
  QStringList keys;
  auto add = [&keys](int vk) { keys << ui::ShortCutToText(static_cast<ui::TShortCut>(vk)); };
  for (int vk = '0'; vk <= '9'; ++vk) add(vk);
  for (int vk = 'A'; vk <= 'Z'; ++vk) add(vk);
  for (int vk = 0x70; vk <= 0x7B; ++vk) add(vk);  // F1–F12
  for (int vk : {222, 192, 186, 0x1B, 0x24, 0x23, 0x21, 0x22}) add(vk);
  return keys;
}

// "&Datei" and "&Öffnen" give "Datei/Öffnen". This path is the name by which a standard command is
// shown, typed and looked up.
QString CommandPath(const QStringList& captions) {
  QStringList parts;
  for (const QString& caption : captions) parts << Unprefixed(caption);
  return parts.join(QLatin1Char('/'));
}

// The root exists as long as the model does and is not an entry of the menu: its caption is a
// heading for the tree, and saving starts with its children.
TMenuEditModel::TMenuEditModel(ui::IPromptService& prompts)
    : prompts_(prompts), root_(std::make_unique<TMenuItemTreeNode>()) {
  root_->Caption = kRootCaption;
}

TMenuEditModel::~TMenuEditModel() = default;

// An item's own caption wins; the action's caption fills in if it is empty.
QString TMenuEditModel::ItemCaption(const ui::TMenuItem& item) const {
  if (item.Caption.isEmpty() && item.Action != nullptr) return item.Action->Caption();
  return item.Caption;
}

// Keeps pointers into the menu, so the menu must outlive the model and its item lists must not
// change. The command list is rebuilt from nothing, which also drops macros added earlier; hence
// AddMacro has to come afterwards.
void TMenuEditModel::SetStandardMenu(const ui::TMenuModel* menu) {
  standardMenu_ = menu;
  commands_.clear();
  commandItems_.clear();
  paths_.clear();
  if (menu == nullptr) return;
  QStringList captions;
  // captions works as a stack for the current branch: an item's caption is pushed, its path taken,
  // its children walked, and the caption removed again.
  std::function<void(const std::vector<ui::TMenuItem>&)> walk = [&](const std::vector<ui::TMenuItem>& items) {
    for (const ui::TMenuItem& item : items) {
      captions << ItemCaption(item);
      const QString path = CommandPath(captions);
      paths_.emplace_back(&item, path);
      // Only an item with both a tag and an action can be chosen as a command. The others, such as
      // plain sub-menu heads, are still entered in paths_.
      if (item.Tag != 0 && item.Action != nullptr) {
        commands_ << path;
        commandItems_.push_back(&item);
      }
      walk(item.Items);
      captions.removeLast();
    }
  };
  walk(menu->Items);
}

// The null item marks the line as a macro. It also keeps commandItems_ as long as commands_, which
// CommandItem relies on.
void TMenuEditModel::AddMacro(const QString& name) {
  macros_ << name;
  commands_ << name;
  commandItems_.push_back(nullptr);
}

// Ignores case and returns the first match. Menu commands are entered before macros, so a macro
// with the same name as a menu path is not reached.
int TMenuEditModel::FindCommand(const QString& command) const {
  for (int i = 0; i < commands_.size(); ++i)
    if (commands_[i].compare(command, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// Null has two causes: a line out of range, such as -1 from FindCommand, or a macro. The Save
// methods tell them apart by also testing line >= 0.
const ui::TMenuItem* TMenuEditModel::CommandItem(int line) const {
  if (line < 0 || line >= static_cast<int>(commandItems_.size())) return nullptr;
  return commandItems_[static_cast<size_t>(line)];
}

// Compares addresses, so the item has to be the one from the standard menu itself, not a copy.
QString TMenuEditModel::CommandOfItem(const ui::TMenuItem* item) const {
  for (const auto& [candidate, path] : paths_)
    if (candidate == item) return path;
  return {};
}

// The loop does not stop at the first match, so if several items share a tag, the last one in menu
// order is used.
const ui::TMenuItem* TMenuEditModel::ItemOfTag(int tag) const {
  const ui::TMenuItem* found = nullptr;
  for (const auto& [item, path] : paths_)
    if (item->Tag == tag) found = item;
  return found;
}

QString TMenuEditModel::CommandOfTag(int tag) const {
  const ui::TMenuItem* item = ItemOfTag(tag);
  return item != nullptr ? CommandOfItem(item) : QString();
}

// A user command brings its own text, since no menu item stands for it. Other ids are looked up as
// tags and give an empty text if the standard menu has no such item.
QString TMenuEditModel::FilterCommand(int id, const std::string& actionText) const {
  return id == forms::kUserCommand ? controls::FromAnsiText(actionText) : CommandOfTag(id);
}

// Finds a menu command for a tool button through the action they share. If several items use the
// action, the first in menu order gives the path.
QString TMenuEditModel::CommandOfAction(const ui::TUiAction* action) const {
  if (action == nullptr) return {};
  for (const auto& [item, path] : paths_)
    if (item->Action == action) return path;
  return {};
}

// Menu, tool bar and accelerators are decided separately, so one may come from a filter while
// another is standard. A filter that is missing or marked NoFilter means standard.
void TMenuEditModel::Load() {
  if (menuFilter_ == nullptr || menuFilter_->NoFilter) {
    LoadMenuFromStandard();
  } else {
    root_->Children.clear();
    LoadMenuFromFilter(*menuFilter_, *root_);
    MenuStandard = false;
  }
  // The old children are gone by now, so the selection must be moved to the root, which survives
  // loading.
  selected_ = root_.get();
  if (toolBarFilter_ == nullptr || toolBarFilter_->NoFilter) {
    LoadToolBarFromStandard();
  } else {
    LoadToolBarFromFilter();
    ToolBarStandard = false;
  }
  if (accelFilter_ == nullptr || accelFilter_->NoFilter) {
    LoadAcceleratorsFromStandard();
  } else {
    LoadAcceleratorsFromFilter();
    AccelStandard = false;
  }
  selectedToolButton_ = FirstOrNone(toolButtons_);
  selectedAccelerator_ = FirstOrNone(accelerators_);
}

// Frees the nodes that selected_ may point to. Both callers, Load and StandardMenu, set the
// selection to the root right after it.
void TMenuEditModel::LoadMenuFromStandard() {
  root_->Children.clear();
  MenuStandard = true;
  if (standardMenu_ == nullptr) return;
  std::function<void(const std::vector<ui::TMenuItem>&, TMenuItemTreeNode&)> walk =
      [&](const std::vector<ui::TMenuItem>& items, TMenuItemTreeNode& under) {
        for (const ui::TMenuItem& item : items) {
          QString command;
          // A user command is known by its action's text, other tagged items by their path. With a
          // tag of 0 the node stays without a command.
          if (item.Tag == app::kTagUserCommand)
            command = UserActionText(item.Action);
          else if (item.Tag != 0)
            command = CommandOfItem(&item);
          // The node is added first and then handed to the recursion, which hangs the item's
          // children below it.
          walk(item.Items, *under.AddChild(ItemCaption(item), command));
        }
      };
  walk(standardMenu_->Items, *root_);
}

// Calls itself for sub-menus, so the nodes get the nesting of the filter.
void TMenuEditModel::LoadMenuFromFilter(const forms::TMenuFilter& filter, TMenuItemTreeNode& under) {
  for (const auto& entry : filter.Items) {
    QString caption = controls::FromAnsiText(entry->Name);
    // An entry stored without a name takes the caption of the standard item with the same tag, if
    // there is one.
    if (caption.isEmpty()) {
      if (const ui::TMenuItem* item = ItemOfTag(entry->Kind)) caption = ItemCaption(*item);
    }
    QString command;
    // Sub-menu heads and entries of kind 0 carry no command. The cast below is unchecked, so an
    // entry of kind kUserCommand has to be a TAdditionalFilterItem.
    if (entry->Kind != 0 && entry->Kind != forms::kSubMenu)
      command = FilterCommand(entry->Kind, entry->Kind == forms::kUserCommand
                                               ? static_cast<const forms::TAdditionalFilterItem&>(*entry).ActionText
                                               : std::string());
    TMenuItemTreeNode* node = under.AddChild(caption, command);
    if (const auto* sub = dynamic_cast<const forms::TSubFilterItem*>(entry.get()); sub && sub->SubMenu)
      LoadMenuFromFilter(*sub->SubMenu, *node);
  }
}

// The button's own glyph comes first, then its place in the tool bar's image list. An index
// outside the list, such as -1, gives a null image.
QImage TMenuEditModel::StandardButtonImage(const app::TToolButtonModel& button) const {
  if (!button.Glyph.isNull()) return OnFuchsia(button.Glyph);
  if (standardToolBar_ != nullptr && standardToolBar_->Images && button.ImageIndex >= 0 &&
      button.ImageIndex < standardToolBar_->Images->Count())
    return OnFuchsia(standardToolBar_->Images->Image(button.ImageIndex));
  return {};
}

// Like the menu's counterpart it leaves the selection to its callers, which set it to the first
// entry or to -1.
void TMenuEditModel::LoadToolBarFromStandard() {
  toolButtons_.clear();
  ToolBarStandard = true;
  if (standardToolBar_ == nullptr) return;
  for (const app::TToolButtonModel& button : standardToolBar_->Buttons) {
    auto entry = std::make_unique<TToolButtonListEntry>();
    entry->Style = button.Style;
    // Separators are kept as entries so that the order is preserved, but without command or image.
    if (button.Style == app::TToolButtonStyle::Button) {
      entry->Command = button.Tag == app::kTagUserCommand ? UserActionText(button.Action)
                                                          : CommandOfAction(button.Action);
      entry->Image = StandardButtonImage(button);
    }
    toolButtons_.push_back(std::move(entry));
  }
}

// Reads toolBarFilter_ without a test; Load calls it only when the filter is set.
void TMenuEditModel::LoadToolBarFromFilter() {
  toolButtons_.clear();
  for (const forms::TToolDef& def : toolBarFilter_->Items) {
    auto entry = std::make_unique<TToolButtonListEntry>();
    // A command id of 0 stands for a separator in the stored list.
    if (def.CommandId == 0) {
      entry->Style = app::TToolButtonStyle::Separator;
    } else {
      entry->Command = FilterCommand(def.CommandId, def.ActionText);
      // A stored picture wins. Without one the image comes from the first standard button with the
      // same tag, so a stored id alone still shows its usual picture.
      if (!def.Bitmap.empty()) {
        entry->Image = QImage::fromData(def.Bitmap.data(), static_cast<int>(def.Bitmap.size()));
      } else if (standardToolBar_ != nullptr) {
        for (const app::TToolButtonModel& button : standardToolBar_->Buttons)
          if (button.Tag == def.CommandId) {
            entry->Image = StandardButtonImage(button);
            break;
          }
      }
    }
    toolButtons_.push_back(std::move(entry));
  }
}

// Goes through the command list, so the entries come in menu order. Macros have no menu item and
// are passed over, as are commands without a shortcut.
void TMenuEditModel::LoadAcceleratorsFromStandard() {
  accelerators_.clear();
  AccelStandard = true;
  for (int i = 0; i < commands_.size(); ++i) {
    const ui::TMenuItem* item = CommandItem(i);
    if (item == nullptr || item->Action == nullptr || item->Action->ShortCuts().isEmpty()) continue;
    // Only an action's first shortcut is taken over. One that has no key code in this form gives 0
    // and is skipped, since it would show as an empty entry.
    const ui::TShortCut shortcut = ui::KeySequenceToShortCut(item->Action->ShortCuts().first());
    if (shortcut == 0) continue;
    auto entry = std::make_unique<TAccelListEntry>();
    entry->Command = commands_[i];
    entry->SetShortCut(shortcut);
    accelerators_.push_back(std::move(entry));
  }
}

// Turns the stored flags into this entry's own modifier bits by way of TShiftState;
// SaveAccelFilter goes the same way back.
void TMenuEditModel::LoadAcceleratorsFromFilter() {
  accelerators_.clear();
  for (const forms::TAccelDef& def : accelFilter_->Items) {
    auto entry = std::make_unique<TAccelListEntry>();
    entry->Command = FilterCommand(def.CommandId, def.ActionText);
    const forms::TShiftState shift = forms::AccelFlagsToShiftState(def.Flags);
    entry->Key = static_cast<uint16_t>(def.Key & 0xFF);
    entry->Shift = static_cast<uint8_t>((shift.Shift ? kAccelEntryShift : 0) | (shift.Alt ? kAccelEntryAlt : 0) |
                                        (shift.Ctrl ? kAccelEntryCtrl : 0));
    accelerators_.push_back(std::move(entry));
  }
}

// --- the tree

TMenuItemTreeNode* TMenuEditModel::AppendNode() {
  // The root has no parent and so can't have siblings. A null result tells the dialog that nothing
  // changed.
  if (selected_ == nullptr || selected_ == root_.get()) return nullptr;
  TMenuItemTreeNode* node = selected_->Parent->AddChild(kNewMenuItem, {});
  node->Parent->Command.clear();
  selected_ = node;
  MenuStandard = false;
  return node;
}

// Unlike appending and inserting, this also works on the root, where it makes a new top-level
// menu. It is thus the way to start from an empty tree.
TMenuItemTreeNode* TMenuEditModel::AddChildNode() {
  if (selected_ == nullptr) return nullptr;
  TMenuItemTreeNode* node = selected_->AddChild(kNewMenuItem, {});
  // A node with children opens a sub-menu and runs no command.
  selected_->Command.clear();
  selected_ = node;
  MenuStandard = false;
  return node;
}

TMenuItemTreeNode* TMenuEditModel::InsertNode() {
  if (selected_ == nullptr || selected_ == root_.get()) return nullptr;
  // The new node takes the selected node's place and pushes it down by one, then becomes the
  // selected one itself.
  TMenuItemTreeNode* node = selected_->Parent->AddChild(kNewMenuItem, {}, selected_->IndexInParent());
  node->Parent->Command.clear();
  selected_ = node;
  MenuStandard = false;
  return node;
}

// Deletes the node with everything below it. The root can't be deleted.
bool TMenuEditModel::DeleteNode() {
  if (selected_ == nullptr || selected_ == root_.get()) return false;
  TMenuItemTreeNode* parent = selected_->Parent;
  // Parent and index have to be read before the erase, which destroys the node that selected_
  // points to. Afterwards the same index names the following sibling.
  const size_t index = selected_->IndexInParent();
  parent->Children.erase(parent->Children.begin() + static_cast<std::ptrdiff_t>(index));
  // The tree's next node: the following sibling, else the one before, else
  // the parent.
  if (index < parent->Children.size())
    selected_ = parent->Children[index].get();
  else if (index > 0)
    selected_ = parent->Children[index - 1].get();
  else
    selected_ = parent;
  MenuStandard = false;
  return true;
}

// Restores the standard menu in the working copy and marks it as standard, so a save will store no
// entries.
void TMenuEditModel::StandardMenu() {
  LoadMenuFromStandard();
  selected_ = root_.get();
}

void TMenuEditModel::Warn(const QString& text, const char* caption) {
  prompts_.MessageBox(text, QString::fromUtf8(caption), ui::TMessageButtons::Ok, ui::TMessageIcon::Warning);
}

// Shows the message and returns the same text as the refusal. The refusals with "?" elsewhere go
// without a message; they answer a property the setter doesn't know or a missing entry.
ui::TInspectorSetResult TMenuEditModel::Refuse(const QString& first, const QString& property,
                                               const QString& value) {
  const QString text =
      first + QLatin1Char('\n') + QStringLiteral("Unzulässiger Eigenschaftswert <%1> = [%2]").arg(property, value);
  Warn(text);
  return ui::TInspectorSetResult::Refused(text);
}

// Compares without accelerator marks but with case: "&Neu" clashes with "Neu", not with "neu". The
// node itself is left out, so setting its present caption again is accepted.
bool TMenuEditModel::HasSiblingCaption(const TMenuItemTreeNode& node, const QString& caption) const {
  if (node.Parent == nullptr) return false;
  const QString wanted = Unprefixed(caption);
  for (const auto& sibling : node.Parent->Children)
    if (sibling.get() != &node && Unprefixed(sibling->Caption) == wanted) return true;
  return false;
}

// The rules depend on the node. One with children needs a unique caption and takes no command; a
// separator, with the caption "-", takes no command; an ordinary entry needs a unique caption and
// a command that is empty or known.
ui::TInspectorSetResult TMenuEditModel::SetNodeValue(TMenuItemTreeNode& node, const QString& property,
                                                     const QString& value) {
  const bool isCaption = property == kPropCaption;
  if (!isCaption && property != kPropCommand) return ui::TInspectorSetResult::Refused(QStringLiteral("?"));
  if (!node.Children.empty()) {
    if (isCaption) {
      std::optional<ui::TInspectorSetResult> refused;
      if (value.isEmpty())
        refused = Refuse(QStringLiteral("Haupt- und Untermenüpunkte müssen einen gültigen Bezeichner besitzen"),
                         property, value);
      if (HasSiblingCaption(node, value))
        refused = Refuse(QStringLiteral("Bezeichner existiert bereits"), property, value);
      if (refused) return *refused;
    } else if (!value.isEmpty()) {
      return Refuse(QStringLiteral("Haupt- und Untermenüs können keine Aktionen auslösen"), property, value);
    }
  } else if (node.Caption == QLatin1String("-") && !isCaption) {
    if (!value.isEmpty())
      return Refuse(QStringLiteral("Trennlinien im Menü können keine Aktionen auslösen"), property, value);
  } else if (isCaption) {
    // Entering "-" turns the entry into a separator, which loses its command. The test for equal
    // siblings is skipped because a menu may hold several separators.
    if (value == QLatin1String("-")) {
      node.Command.clear();
    } else {
      if (value.isEmpty())
        return Refuse(QStringLiteral("Menüpunkte müssen einen gültigen Bezeichner besitzen"), property, value);
      if (HasSiblingCaption(node, value))
        return Refuse(QStringLiteral("Bezeichner existiert bereits"), property, value);
    }
  } else if (!value.isEmpty() && FindCommand(value) < 0) {
    return Refuse(QStringLiteral("Unbekannter Befehl"), property, value);
  }
  // Reached only when the checks above have let the value through, so a refusal leaves both the
  // node and the standard flag unchanged.
  if (isCaption)
    node.Caption = value;
  else
    node.Command = value;
  MenuStandard = false;
  return ui::TInspectorSetResult::Ok();
}

// --- the tool bar

int TMenuEditModel::AppendToolButton() {
  // Passing the size as the position puts the new button last. It becomes the selected one, and
  // its index is returned.
  return InsertEntry(toolButtons_, toolButtons_.size(), kNewToolButton, selectedToolButton_, ToolBarStandard);
}

// The new button goes before the selected one and is selected in its place. With no selection it
// goes to the front.
int TMenuEditModel::InsertToolButton() {
  const size_t at = selectedToolButton_ < 0 ? 0 : static_cast<size_t>(selectedToolButton_);
  return InsertEntry(toolButtons_, at, kNewToolButton, selectedToolButton_, ToolBarStandard);
}

bool TMenuEditModel::DeleteToolButton() { return DeleteEntry(toolButtons_, selectedToolButton_, ToolBarStandard); }

// Reloading replaces the entries, so the old index may no longer fit and is set anew.
void TMenuEditModel::StandardToolBar() {
  LoadToolBarFromStandard();
  selectedToolButton_ = FirstOrNone(toolButtons_);
}

// Text is the placeholder of a new entry and is shown only as long as there is no command.
// Separators show their fixed text whatever else they hold.
QString TMenuEditModel::LineText(const TToolButtonListEntry& entry) {
  if (entry.Style == app::TToolButtonStyle::Separator) return kSeparatorText;
  if (entry.Command.isEmpty() && !entry.Text.isEmpty()) return entry.Text;
  return entry.Command;
}

// A refused value returns before the entry is touched. An accepted one ends the placeholder and
// the standard state.
ui::TInspectorSetResult TMenuEditModel::SetToolButtonValue(TToolButtonListEntry& entry, const QString& property,
                                                           const QString& value) {
  if (property == kPropStyle) {
    if (value == QLatin1String("tbsSeparator")) {
      // A separator keeps neither image nor command, and switching back to a button does not bring
      // them back.
      entry.Style = app::TToolButtonStyle::Separator;
      entry.Image = QImage();
      entry.Command.clear();
    } else if (value == QLatin1String("tbsButton")) {
      entry.Style = app::TToolButtonStyle::Button;
    } else {
      return Refuse(QStringLiteral("Unbekannter Stil"), property, value);
    }
  } else if (property == kPropCommand) {
    // There is no exception for an empty value as in SetNodeValue; it is looked up like any other
    // text.
    if (FindCommand(value) < 0) return Refuse(QStringLiteral("Unbekannter Befehl"), property, value);
    entry.Command = value;
  } else {
    return ui::TInspectorSetResult::Refused(QStringLiteral("?"));
  }
  entry.Text.clear();
  ToolBarStandard = false;
  return ui::TInspectorSetResult::Ok();
}

// An unreadable file leaves the present image and the standard flag as they are. The picture is
// stored as loaded, so fuchsia pixels in it are the ones that turn transparent when it is painted.
bool TMenuEditModel::LoadToolButtonImage(TToolButtonListEntry& entry, const QString& fileName) {
  QImage image(fileName);
  if (image.isNull()) return false;
  entry.Image = image;
  ToolBarStandard = false;
  return true;
}

// --- the accelerators

int TMenuEditModel::AppendAccelerator() {
  return InsertEntry(accelerators_, accelerators_.size(), kNewAccelerator, selectedAccelerator_, AccelStandard);
}

// Works like InsertToolButton: before the selection, or at the front when the selection is -1.
int TMenuEditModel::InsertAccelerator() {
  const size_t at = selectedAccelerator_ < 0 ? 0 : static_cast<size_t>(selectedAccelerator_);
  return InsertEntry(accelerators_, at, kNewAccelerator, selectedAccelerator_, AccelStandard);
}

bool TMenuEditModel::DeleteAccelerator() { return DeleteEntry(accelerators_, selectedAccelerator_, AccelStandard); }

void TMenuEditModel::StandardAccelerators() {
  LoadAcceleratorsFromStandard();
  selectedAccelerator_ = FirstOrNone(accelerators_);
}

// A new entry shows its placeholder until it has a key, even if a command has already been chosen.
QString TMenuEditModel::LineText(const TAccelListEntry& entry) {
  const QString text = entry.ShortCutText();
  return text.isEmpty() ? entry.Text : text;
}

// Key and modifiers are set one at a time and checked singly. Whether the whole combination is
// already in use is left to CheckAccelerators.
ui::TInspectorSetResult TMenuEditModel::SetAcceleratorValue(TAccelListEntry& entry, const QString& property,
                                                            const QString& value) {
  if (property == kPropCommand) {
    if (value.isEmpty() || FindCommand(value) < 0)
      return Refuse(QStringLiteral("Unbekannter Befehl"), property, value);
    entry.Command = value;
  } else if (property == kPropKey) {
    // A whole shortcut may be typed; only its key counts.
    const ui::TShortCut shortcut = ui::TextToShortCut(value);
    // An empty value is allowed and clears the key to 0, while a text that yields no shortcut is
    // refused. The modifier bits are not touched in either case.
    if (shortcut == 0 && !value.isEmpty()) return Refuse(QStringLiteral("Unbekannte Taste"), property, value);
    entry.Key = static_cast<uint16_t>(shortcut & 0xFF);
  } else if (property == kPropCtrl || property == kPropAlt || property == kPropShift) {
    // The three modifier rows differ only in their bit, so one branch serves them all. It takes
    // exactly "True" or "False".
    const uint8_t bit = property == kPropCtrl ? kAccelEntryCtrl : property == kPropAlt ? kAccelEntryAlt : kAccelEntryShift;
    if (value == QLatin1String("True"))
      entry.Shift |= bit;
    else if (value == QLatin1String("False"))
      entry.Shift &= static_cast<uint8_t>(~bit);
    else
      return Refuse(QStringLiteral("Unzulässiger Wert"), property, value);
  } else {
    return ui::TInspectorSetResult::Refused(QStringLiteral("?"));
  }
  AccelStandard = false;
  return ui::TInspectorSetResult::Ok();
}

// Compares each pair once and stops at the first clash. Since a missing key gives the shortcut 0,
// two entries without a key also count as a clash.
bool TMenuEditModel::CheckAccelerators() {
  for (size_t i = 0; i < accelerators_.size(); ++i)
    for (size_t j = i + 1; j < accelerators_.size(); ++j)
      if (accelerators_[i]->ShortCut() == accelerators_[j]->ShortCut()) {
        // The later entry is selected, so the dialog can lead the user to it when it refills the
        // list.
        selectedAccelerator_ = static_cast<int>(j);
        prompts_.MessageBox(QStringLiteral("Fehler in benutzerdefinierten Tastenkürzeln\n") +
                                QStringLiteral("Mehrfache Definition für Tastenkürzel [%1]")
                                    .arg(accelerators_[j]->ShortCutText()),
                            QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
        return false;
      }
  return true;
}

// --- writing back

void TMenuEditModel::SaveNodes(const TMenuItemTreeNode& node, forms::TMenuFilter& into) {
  for (const auto& child : node.Children) {
    const std::string name = controls::ToAnsiText(child->Caption);
    // An entry with children is written as a sub-menu, whatever its command is, and its children
    // go into the sub-menu's own filter.
    if (!child->Children.empty()) {
      auto sub = std::make_unique<forms::TSubFilterItem>();
      sub->Name = name;
      SaveNodes(*child, *sub->SubMenu);
      into.Items.push_back(std::move(sub));
      continue;
    }
    const int line = child->Command.isEmpty() ? -1 : FindCommand(child->Command);
    const ui::TMenuItem* item = CommandItem(line);
    // A command that is empty (line -1) or a macro (a line without an item) is stored as text. A
    // menu command is stored by its tag. What remains is a text that is no longer known; it is
    // reported and left out.
    if (child->Command.isEmpty() || (line >= 0 && item == nullptr)) {
      auto user = std::make_unique<forms::TAdditionalFilterItem>();
      user->Name = name;
      user->ActionText = controls::ToAnsiText(child->Command);
      into.Items.push_back(std::move(user));
    } else if (item != nullptr) {
      auto entry = std::make_unique<forms::TFilterItem>(static_cast<uint16_t>(item->Tag));
      entry->Name = name;
      into.Items.push_back(std::move(entry));
    } else {
      Warn(QStringLiteral("Unbekannter Befehl [%1] für Menüpunkt [%2] - Menüpunkt wird nicht erzeugt")
               .arg(child->Command, child->Caption));
    }
  }
}

// A standard menu is stored as the flag alone, without entries, and Load then reads the standard
// menu again. An edited one is written out in full.
void TMenuEditModel::SaveMenuFilter() {
  if (menuFilter_ == nullptr) return;
  menuFilter_->Clear();
  menuFilter_->NoFilter = MenuStandard;
  if (!MenuStandard) SaveNodes(*root_, *menuFilter_);
}

void TMenuEditModel::SaveToolBarFilter() {
  if (toolBarFilter_ == nullptr) return;
  toolBarFilter_->Clear();
  toolBarFilter_->NoFilter = ToolBarStandard;
  if (ToolBarStandard) return;
  for (const auto& entry : toolButtons_) {
    forms::TToolDef def;
    if (entry->Style == app::TToolButtonStyle::Separator) {
      // A separator is stored as a definition with nothing filled in, and the reader tells it by
      // its command id.
      toolBarFilter_->Items.push_back(std::move(def));
      continue;
    }
    const int line = entry->Command.isEmpty() ? -1 : FindCommand(entry->Command);
    const ui::TMenuItem* item = CommandItem(line);
    // The same three cases as in SaveNodes: empty or macro as text, menu command as tag, unknown
    // reported. The unknown button is skipped, so the stored list can be shorter than the shown
    // one.
    if (entry->Command.isEmpty() || (line >= 0 && item == nullptr)) {
      def.CommandId = forms::kUserCommand;
      def.ActionText = controls::ToAnsiText(entry->Command);
    } else if (item != nullptr) {
      def.CommandId = static_cast<uint16_t>(item->Tag);
    } else {
      Warn(QStringLiteral("Unbekannter Befehl [%1] für Schalter - Schalter wird nicht erzeugt").arg(entry->Command));
      continue;
    }
    // This includes images taken over from the standard tool bar, so an edited bar brings its own
    // pictures along when it is loaded again.
    if (!entry->Image.isNull()) def.Bitmap = BitmapBytes(entry->Image);
    toolBarFilter_->Items.push_back(std::move(def));
  }
}

// Does not look for duplicates itself; the dialog runs CheckAccelerators before it can be accepted
// with OK.
void TMenuEditModel::SaveAccelFilter() {
  if (accelFilter_ == nullptr) return;
  accelFilter_->Clear();
  accelFilter_->NoFilter = AccelStandard;
  if (AccelStandard) return;
  for (const auto& entry : accelerators_) {
    forms::TAccelDef def;
    const int line = entry->Command.isEmpty() ? -1 : FindCommand(entry->Command);
    const ui::TMenuItem* item = CommandItem(line);
    if (entry->Command.isEmpty() || (line >= 0 && item == nullptr)) {
      def.CommandId = forms::kUserCommand;
      def.ActionText = controls::ToAnsiText(entry->Command);
    } else if (item != nullptr) {
      def.CommandId = static_cast<uint16_t>(item->Tag);
    } else {
      Warn(QStringLiteral("Unbekannter Befehl [%1] für Tastenkürzel [%2] - Tastenkürzel wird nicht erzeugt")
               .arg(entry->Command, entry->KeyText()));
      continue;
    }
    def.Key = entry->Key;
    // Translates the entry's modifier bits into the stored flags, the reverse of
    // LoadAcceleratorsFromFilter.
    forms::TShiftState shift;
    shift.Shift = (entry->Shift & kAccelEntryShift) != 0;
    shift.Ctrl = (entry->Shift & kAccelEntryCtrl) != 0;
    shift.Alt = (entry->Shift & kAccelEntryAlt) != 0;
    def.Flags = forms::ShiftStateToAccelFlags(shift);
    accelFilter_->Items.push_back(std::move(def));
  }
}

// Copies captions and nesting only. The items get no action, so choosing one in the preview runs
// nothing, and they are enabled so that they can be opened and seen.
ui::TMenuModel TMenuEditModel::PreviewMenu() const {
  std::function<void(const TMenuItemTreeNode&, std::vector<ui::TMenuItem>&)> walk =
      [&](const TMenuItemTreeNode& node, std::vector<ui::TMenuItem>& into) {
        for (const auto& child : node.Children) {
          ui::TMenuItem item;
          item.Caption = child->Caption;
          item.Enabled = true;
          walk(*child, item.Items);
          into.push_back(std::move(item));
        }
      };
  ui::TMenuModel menu;
  walk(*root_, menu.Items);
  return menu;
}

// --- the inspectors

QStringList TMenuNodeInspectorSource::Properties() const {
  // The root is only the tree's heading and has nothing to edit, so the inspector stays empty for
  // it.
  if (model_.Selected() == nullptr || model_.Selected() == &model_.Root()) return {};
  return {kPropCaption, kPropCommand};
}

QString TMenuNodeInspectorSource::Caption(const QString& property) const {
  return property == kPropCaption ? QStringLiteral("Beschriftung") : QStringLiteral("Kommando");
}

QString TMenuNodeInspectorSource::Value(const QString& property) const {
  const TMenuItemTreeNode* node = model_.Selected();
  if (node == nullptr) return {};
  return property == kPropCaption ? node->Caption : node->Command;
}

ui::TButtonType TMenuNodeInspectorSource::ButtonType(const QString& property) const {
  return property == kPropCommand ? ui::TButtonType::btDropDown : ui::TButtonType::btNone;
}

// The list holds menu paths and macro names. A typed value is checked against the same list in
// SetNodeValue.
QStringList TMenuNodeInspectorSource::ValuesList(const QString& property) const {
  return property == kPropCommand ? model_.Commands() : QStringList();
}

// Works on whichever node is selected at the time of the call, so the inspector has to be
// refreshed when the selection changes.
ui::TInspectorSetResult TMenuNodeInspectorSource::SetValue(const QString& property, const QString& value) {
  if (model_.Selected() == nullptr) return ui::TInspectorSetResult::Refused(QStringLiteral("?"));
  return model_.SetNodeValue(*model_.Selected(), property, value);
}

// The entry is looked up anew at each call and not kept, because inserting, deleting or reloading
// changes the list. Null means that no entry is selected.
TToolButtonListEntry* TToolButtonInspectorSource::Entry() const {
  const int index = model_.SelectedToolButton();
  if (index < 0 || index >= static_cast<int>(model_.ToolButtons().size())) return nullptr;
  return model_.ToolButtons()[static_cast<size_t>(index)].get();
}

QStringList TToolButtonInspectorSource::Properties() const {
  if (Entry() == nullptr) return {};
  return {kPropCommand, kPropImage, kPropStyle};
}

QString TToolButtonInspectorSource::Caption(const QString& property) const {
  if (property == kPropCommand) return QStringLiteral("Kommando");
  if (property == kPropImage) return QStringLiteral("Bild");
  return QStringLiteral("Stil");
}

// An image can't be shown as text, so the row tells only whether there is one.
QString TToolButtonInspectorSource::Value(const QString& property) const {
  const TToolButtonListEntry* entry = Entry();
  if (entry == nullptr) return {};
  if (property == kPropCommand) return entry->Command;
  if (property == kPropImage) return entry->Image.isNull() ? QStringLiteral("(Leer)") : QStringLiteral("(TBitmap)");
  return entry->Style == app::TToolButtonStyle::Separator ? QStringLiteral("tbsSeparator")
                                                          : QStringLiteral("tbsButton");
}

ui::TButtonType TToolButtonInspectorSource::ButtonType(const QString& property) const {
  if (property == kPropImage) return ui::TButtonType::btDialog;
  return ui::TButtonType::btDropDown;
}

QStringList TToolButtonInspectorSource::ValuesList(const QString& property) const {
  if (property == kPropCommand) return model_.Commands();
  if (property == kPropStyle) return {QStringLiteral("tbsButton"), QStringLiteral("tbsSeparator")};
  return {};
}

// Only the command can be typed. The style is picked from its list and the image through
// CallEditor.
bool TToolButtonInspectorSource::ReadOnly(const QString& property) const {
  return property != kPropCommand;
}

bool TToolButtonInspectorSource::ExternalEditorEnabled(const QString& property) const {
  return property == kPropImage;
}

// Returns true only if a picture was actually loaded; a cancelled file choice or an unreadable
// file gives false and leaves the entry as it was.
bool TToolButtonInspectorSource::CallEditor(const QString& property, bool& enableDefault) {
  TToolButtonListEntry* entry = Entry();
  if (property != kPropImage || entry == nullptr) return false;
  // Set as soon as it is clear that the image row of an existing entry is meant, so it also holds
  // when the user cancels the file choice.
  enableDefault = false;
  ui::TFileDialogSpec request;
  request.Filter = QStringLiteral("Bitmaps (*.bmp)|*.bmp");
  const QStringList files = prompts_.OpenFiles(request, false);
  if (files.isEmpty()) return false;
  return model_.LoadToolButtonImage(*entry, files.first());
}

ui::TInspectorSetResult TToolButtonInspectorSource::SetValue(const QString& property, const QString& value) {
  TToolButtonListEntry* entry = Entry();
  if (entry == nullptr) return ui::TInspectorSetResult::Refused(QStringLiteral("?"));
  return model_.SetToolButtonValue(*entry, property, value);
}

TAccelListEntry* TAcceleratorInspectorSource::Entry() const {
  const int index = model_.SelectedAccelerator();
  if (index < 0 || index >= static_cast<int>(model_.Accelerators().size())) return nullptr;
  return model_.Accelerators()[static_cast<size_t>(index)].get();
}

// The modifiers appear twice: once as a summary row and then as three rows that can be switched
// singly.
QStringList TAcceleratorInspectorSource::Properties() const {
  if (Entry() == nullptr) return {};
  return {kPropCommand, kPropKey, kPropAdditional, kPropCtrl, kPropAlt, kPropShift};
}

QString TAcceleratorInspectorSource::Caption(const QString& property) const {
  if (property == kPropCommand) return QStringLiteral("Kommando");
  if (property == kPropKey) return QStringLiteral("Taste");
  if (property == kPropAdditional) return QStringLiteral("Zusatztasten");
  if (property == kPropCtrl) return QStringLiteral("Zusatztasten.Strg");
  if (property == kPropAlt) return QStringLiteral("Zusatztasten.Alt");
  return QStringLiteral("Zusatztasten.Umschalt");
}

QString TAcceleratorInspectorSource::Value(const QString& property) const {
  const TAccelListEntry* entry = Entry();
  if (entry == nullptr) return {};
  if (property == kPropCommand) return entry->Command;
  if (property == kPropKey) return entry->KeyText();
  // Writes the words that SetAcceleratorValue expects back, so what is displayed can be entered
  // again unchanged.
  auto flag = [entry](uint8_t bit) { return (entry->Shift & bit) ? QStringLiteral("True") : QStringLiteral("False"); };
  if (property == kPropCtrl) return flag(kAccelEntryCtrl);
  if (property == kPropAlt) return flag(kAccelEntryAlt);
  if (property == kPropShift) return flag(kAccelEntryShift);
  // Only the summary row gets this far. Shift and Ctrl together give "[Umschalt,Strg]", and no
  // modifier gives "[]".
  QStringList set;
  if (entry->Shift & kAccelEntryShift) set << QStringLiteral("Umschalt");
  if (entry->Shift & kAccelEntryAlt) set << QStringLiteral("Alt");
  if (entry->Shift & kAccelEntryCtrl) set << QStringLiteral("Strg");
  return QLatin1Char('[') + set.join(QLatin1Char(',')) + QLatin1Char(']');
}

ui::TButtonType TAcceleratorInspectorSource::ButtonType(const QString& property) const {
  return property == kPropAdditional ? ui::TButtonType::btNone : ui::TButtonType::btDropDown;
}

QStringList TAcceleratorInspectorSource::ValuesList(const QString& property) const {
  if (property == kPropCommand) return model_.Commands();
  if (property == kPropKey) return AcceleratorKeyList();
  if (property == kPropAdditional) return {};
  return {QStringLiteral("False"), QStringLiteral("True")};
}

// The summary row can't be set; it follows from the three modifier rows.
ui::TInspectorSetResult TAcceleratorInspectorSource::SetValue(const QString& property, const QString& value) {
  TAccelListEntry* entry = Entry();
  if (entry == nullptr || property == kPropAdditional) return ui::TInspectorSetResult::Refused(QStringLiteral("?"));
  return model_.SetAcceleratorValue(*entry, property, value);
}

}  // namespace cvd::menuedit
