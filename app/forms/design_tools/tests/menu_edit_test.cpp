// The menu editor over the data window's own standard user-mode menu and
// tool bar: the commands, loading from the standard and from filters, the
// value checks and their messages, the closing check, the write-back (with
// a golden of the menu filter's bytes, read back by the data window's menu
// builder), and the dialog offscreen with its owner-drawn tool bar list and
// the preview.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QImage>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QWidget>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/base/stream/lmx_stream.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/design_tools/menu_edit_form.h"
#include "app/forms/design_tools/menu_edit_model.h"
#include "app/forms/window/data_window_resource.h"
#include "app/forms/window/menu_builder.h"
#include "app/forms/window/record_commands.h"
#include "platform/ui/design/inspector_grid.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::menuedit {
namespace {

using ui::TModalResult;

// Serialises through the same write stream the forms use, so two filters can be compared byte for
// byte, nested sub-menus included, without walking their items.
std::vector<uint8_t> Bytes(const forms::TMenuFilter& filter) {
  forms::TLmxWriteStream out;
  filter.SaveToStream(out);
  return out.Bytes();
}

// A file that cannot be opened gives an empty vector and no exception, so an absent golden shows
// up as a failed byte comparison in the test.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Members are built in the order they stand and destroyed in reverse: the resource is made from
// the window and the actions, and the model takes the prompt service, so each must come after what
// it uses. The filters belong to the fixture and the model gets their addresses, which lets a
// second model load what the first one wrote.
struct MenuEditFixture : ::testing::Test {
  QWidget window;
  window::TDataWindowActions actions = window::MakeRecordActions();
  window::TDataWindowResource resource = window::BuildDataWindowResource(window, actions);
  ui::testing::ScriptedPromptService prompts;
  forms::TMenuFilter menuFilter;
  forms::TToolbarFilter toolFilter;
  forms::TAccelFilter accelFilter;
  TMenuEditModel model{prompts};

  // Takes the model as a parameter so that tests can set up further models over the same standards
  // and filters. Load comes last because it works from the standards, filters and macros handed
  // over before it.
  void SetUpModel(TMenuEditModel& m, const QStringList& macros = {QStringLiteral("Zaehlen")}) {
    m.SetStandardMenu(&resource.UserModeMenuStandard);
    m.SetStandardToolBar(&resource.UserModeToolBarStandardModel);
    m.SetMenuFilter(&menuFilter);
    m.SetToolBarFilter(&toolFilter);
    m.SetAccelFilter(&accelFilter);
    for (const QString& macro : macros) m.AddMacro(macro);
    m.Load();
  }
  void SetUp() override { SetUpModel(model); }

  // The caption is compared exactly, ampersand included. On a miss the test is marked as failed
  // but runs on, and the root is returned because a reference has to refer to something.
  TMenuItemTreeNode& Top(const QString& caption) {
    for (auto& child : model.Root().Children)
      if (child->Caption == caption) return *child;
    ADD_FAILURE() << "no top-level item " << caption.toStdString();
    return model.Root();
  }
  void SaveAll() {
    model.SaveMenuFilter();
    model.SaveToolBarFilter();
    model.SaveAccelFilter();
  }
};

TEST_F(MenuEditFixture, CommandsAreMenuPathsWithoutAmpersandsThenTheMacros) {
  const QStringList& commands = model.Commands();
  ASSERT_GT(commands.size(), 10);
  EXPECT_EQ(commands.last(), QStringLiteral("Zaehlen"));
  // Macros stand behind the menu paths in the list and have no standard menu item, so their index
  // answers null.
  EXPECT_EQ(model.CommandItem(static_cast<int>(commands.size()) - 1), nullptr);
  // Stops before the last entry, the one macro, which has neither a slash nor an item.
  for (int i = 0; i + 1 < commands.size(); ++i) {
    EXPECT_FALSE(commands[i].contains(QLatin1Char('&'))) << commands[i].toStdString();
    EXPECT_TRUE(commands[i].contains(QLatin1Char('/'))) << commands[i].toStdString();
    ASSERT_NE(model.CommandItem(i), nullptr);
    // The tag is the number a filter stores as its command id. Zero has to stay free, since a tool
    // bar entry with id 0 is a separator.
    EXPECT_NE(model.CommandItem(i)->Tag, 0);
  }
  EXPECT_TRUE(commands.first().startsWith(QStringLiteral("Tabelle/")));
  // The look-up ignores letter case.
  EXPECT_EQ(model.FindCommand(commands.first().toUpper()), 0);
  EXPECT_EQ(model.FindCommand(QStringLiteral("gibt es nicht")), -1);
}

TEST_F(MenuEditFixture, ThreeStandardFiltersStayStandardWhenConfirmedUnchanged) {
  EXPECT_EQ(model.Root().Caption, QStringLiteral("Hauptmenü"));
  // The tree's root is an extra node above the menu, so its children match the standard's
  // top-level items one to one.
  EXPECT_EQ(model.Root().Children.size(), resource.UserModeMenuStandard.Items.size());
  EXPECT_EQ(model.ToolButtons().size(), resource.UserModeToolBarStandardModel.Buttons.size());
  EXPECT_FALSE(model.Accelerators().empty());
  EXPECT_TRUE(model.CheckAccelerators());
  // Saving an untouched model must leave the filters in their "no filter" state rather than write
  // a copy of the standard, and it must do so without asking anything.
  SaveAll();
  EXPECT_TRUE(menuFilter.NoFilter);
  EXPECT_TRUE(toolFilter.NoFilter);
  EXPECT_TRUE(accelFilter.NoFilter);
  EXPECT_TRUE(menuFilter.Items.empty());
  EXPECT_EQ(prompts.Prompts().size(), 0u);
}

TEST_F(MenuEditFixture, OneChildUnderTheRootWritesAFilterEvenWhenAllElseIsStandard) {
  // With the root selected, the new child becomes a top-level item.
  model.Select(&model.Root());
  ASSERT_NE(model.AddChildNode(), nullptr);
  EXPECT_FALSE(model.MenuStandard);
  // Adding has moved the selection to the new node, so this removes just that node and the tree is
  // back to its standard content.
  ASSERT_TRUE(model.DeleteNode());
  model.SaveMenuFilter();
  // The decision rests on the MenuStandard flag, not on a comparison of the trees. Adding cleared
  // the flag and deleting does not set it again, so a full filter with as many items as the
  // standard is written.
  EXPECT_FALSE(menuFilter.NoFilter);
  EXPECT_EQ(menuFilter.Items.size(), resource.UserModeMenuStandard.Items.size());
}

// The form editor's round: a new command with a shortcut, written back and
// built by the data window's menu builder.
TEST_F(MenuEditFixture, NewCommandWithShortcutGivesTheGoldenMenuFilter) {
  model.Select(&Top(QStringLiteral("&Ausführen")));
  TMenuItemTreeNode* node = model.AddChildNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Caption, QStringLiteral("Neuer Menüpunkt"));
  ASSERT_TRUE(model.SetNodeValue(*node, QStringLiteral("Caption"), QStringLiteral("&Zählen")).Accepted());
  // The macro was registered as "Zaehlen". The look-up ignores case and accepts this spelling, and
  // the node keeps the text as typed, which is why the lower-case form turns up in the filter and
  // in the built action below.
  ASSERT_TRUE(model.SetNodeValue(*node, QStringLiteral("Command"), QStringLiteral("zaehlen")).Accepted());
  // Answers the index of the new entry, which starts without a key or modifiers.
  const int accel = model.AppendAccelerator();
  TAccelListEntry& entry = *model.Accelerators()[static_cast<size_t>(accel)];
  EXPECT_EQ(TMenuEditModel::LineText(entry), QStringLiteral("Neues Tastenkürzel"));
  ASSERT_TRUE(model.SetAcceleratorValue(entry, QStringLiteral("Command"), QStringLiteral("Zaehlen")).Accepted());
  ASSERT_TRUE(model.SetAcceleratorValue(entry, QStringLiteral("Key"), QStringLiteral("Strg+F9")).Accepted());
  EXPECT_EQ(entry.KeyText(), QStringLiteral("F9"));  // only the key of a shortcut text
  // The modifier is a property of its own. Since "Strg+" was dropped from the key text, Ctrl has
  // to be switched on here to get Ctrl+F9.
  ASSERT_TRUE(model.SetAcceleratorValue(entry, QStringLiteral("AdditionalKeys.akCtrl"), QStringLiteral("True"))
                  .Accepted());
  ASSERT_TRUE(model.CheckAccelerators());
  // The menu and the accelerators were edited, the tool bar was not, so two filters are written
  // and the third stays standard.
  SaveAll();
  EXPECT_FALSE(menuFilter.NoFilter);
  EXPECT_TRUE(toolFilter.NoFilter);
  EXPECT_FALSE(accelFilter.NoFilter);

  const std::vector<uint8_t> bytes = Bytes(menuFilter);
  const std::string golden = std::string(CVD_TEST_DATA_DIR) + "/menu_filter_new_command.bin";
  // With this variable set the golden is rewritten from the current bytes, and the comparison
  // below then reads back what was just written. Such a run therefore proves nothing about the
  // format; the changed file has to be looked at before it is kept.
  if (qEnvironmentVariableIsSet("CVD_UPDATE_GOLDEN")) {
    QDir().mkpath(QStringLiteral(CVD_TEST_DATA_DIR));
    std::ofstream(golden, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EQ(bytes, ReadFile(golden));

  // The bytes read back equal, and the data window builds the item with
  // its shortcut from them.
  forms::TLmxReadStream in(bytes);
  forms::TMenuFilter reread;
  reread.LoadFromStream(in);
  // Writing the reread filter again shows that loading loses nothing that saving would store.
  EXPECT_EQ(Bytes(reread), bytes);
  ui::TActionList list = actions.List();
  // Owns the actions the builder makes for macros. The built menu and the action list point to
  // them, so this vector has to live as long as those are used.
  std::vector<std::unique_ptr<app::ThvUserAction>> userActions;
  window::TLmxMenuBuilder builder;
  builder.ActionList = &list;
  builder.UserActions = &userActions;
  ui::TMenuModel built;
  // The standard menu is passed along because items that stand for standard commands are stored by
  // number and need it to be resolved.
  builder.BuildMainMenu(reread, built, resource.UserModeMenuStandard);
  builder.BuildAccelerators(accelFilter);
  // Separators of the standard menu come back as user entries named "-".
  EXPECT_NE(app::ThvMenuUtils::FindUserAction(&list, "zaehlen"), nullptr);
  const app::ThvUserAction* keyed = app::ThvMenuUtils::FindUserAction(&list, "Zaehlen");
  ASSERT_NE(keyed, nullptr);
  ASSERT_FALSE(keyed->ShortCuts().isEmpty());
  // The expected value is the Ctrl flag combined with 0x78, the virtual key code of F9.
  EXPECT_EQ(ui::KeySequenceToShortCut(keyed->ShortCuts().first()), ui::kShortCutCtrl | 0x78);
  // Stays null when either caption is not found, so the assertion after the loops also covers a
  // missing item.
  const ui::TUiAction* run = nullptr;
  for (const ui::TMenuItem& top : built.Items)
    if (top.Caption == QStringLiteral("&Ausführen"))
      for (const ui::TMenuItem& item : top.Items)
        if (item.Caption == QStringLiteral("&Zählen")) run = item.Action;
  ASSERT_NE(run, nullptr);
  // The cast is unchecked. It relies on the command being a macro, for which the builder makes a
  // user action and not a standard one.
  EXPECT_EQ(static_cast<const app::ThvUserAction*>(run)->ActionText, "zaehlen");

  // Loading the filters again gives the same tree and keys.
  TMenuEditModel again(prompts);
  SetUpModel(again);
  EXPECT_FALSE(again.MenuStandard);
  const TMenuItemTreeNode* reloaded = nullptr;
  // AddChildNode put the new item at the end of its menu, so it must come back as the last child.
  for (auto& top : again.Root().Children)
    if (top->Caption == QStringLiteral("&Ausführen")) reloaded = top->Children.back().get();
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(reloaded->Caption, QStringLiteral("&Zählen"));
  EXPECT_EQ(reloaded->Command, QStringLiteral("zaehlen"));
  EXPECT_EQ(again.Accelerators().back()->ShortCutText(), entry.ShortCutText());
  EXPECT_EQ(again.Accelerators().back()->Command, QStringLiteral("Zaehlen"));
}

// Each case sets one value and states the first line of the message it must raise, or none if the
// value is accepted. The cases share one tree, so an accepted value remains in force for the cases
// after it.
TEST_F(MenuEditFixture, ValuesAreCheckedWithTheirMessages) {
  TMenuItemTreeNode& table = Top(QStringLiteral("&Tabelle"));
  TMenuItemTreeNode& leaf = *table.Children[0];
  TMenuItemTreeNode& separator = *table.Children[1];
  ASSERT_EQ(separator.Caption, QStringLiteral("-"));
  const QString command0 = model.Commands()[0];
  struct Case {
    TMenuItemTreeNode* Node;
    const char* Property;
    QString Value;
    std::vector<const char*> Firsts;  // message first lines; none: accepted
  };
  // The second case clashes with the standard "&Bearbeiten" although the ampersand stands
  // elsewhere, so captions are compared without it. The fourth renames the table menu for the rest
  // of the test. The last two set a command in other letter case and then clear it again, both
  // without a message.
  const std::vector<Case> cases = {
      {&table, "Caption", "", {"Haupt- und Untermenüpunkte müssen einen gültigen Bezeichner besitzen"}},
      {&table, "Caption", "B&earbeiten", {"Bezeichner existiert bereits"}},
      {&table, "Command", command0, {"Haupt- und Untermenüs können keine Aktionen auslösen"}},
      {&table, "Caption", "&Tabellen", {}},
      {&separator, "Command", command0, {"Trennlinien im Menü können keine Aktionen auslösen"}},
      {&leaf, "Caption", "", {"Menüpunkte müssen einen gültigen Bezeichner besitzen"}},
      {&leaf, "Command", "Kein/Befehl", {"Unbekannter Befehl"}},
      {&leaf, "Command", command0.toLower(), {}},
      {&leaf, "Command", "", {}},
  };
  for (const Case& c : cases) {
    // Kept to show further down that a refused value leaves the node as it was.
    const QString before = c.Property == std::string("Caption") ? c.Node->Caption : c.Node->Command;
    // One scripted answer is queued for each message expected, since every message box takes one.
    for (size_t i = 0; i < c.Firsts.size(); ++i) prompts.Expect(TModalResult::Ok);
    // The prompt log grows over the whole test, so the messages of this case are those from this
    // index on.
    const size_t seen = prompts.Prompts().size();
    const bool accepted = model.SetNodeValue(*c.Node, QString::fromLatin1(c.Property), c.Value).Accepted();
    EXPECT_EQ(accepted, c.Firsts.empty()) << c.Property << " = " << c.Value.toStdString();
    ASSERT_EQ(prompts.Prompts().size() - seen, c.Firsts.size());
    for (size_t i = 0; i < c.Firsts.size(); ++i)
      EXPECT_EQ(prompts.Prompts()[seen + i], std::string("MessageBox Warnung: ") + c.Firsts[i] +
                                                 "\nUnzulässiger Eigenschaftswert <" + c.Property + "> = [" +
                                                 c.Value.toStdString() + "]");
    if (!accepted) {
      EXPECT_EQ(c.Property == std::string("Caption") ? c.Node->Caption : c.Node->Command, before);
    }
  }
  // Both checks of a sub-menu's caption run.
  prompts.Expect(TModalResult::Ok);
  // The caption is taken by another top-level menu; the refusal uses up the one answer queued
  // above.
  EXPECT_FALSE(model.SetNodeValue(table, QStringLiteral("Caption"), QStringLiteral("&Bearbeiten")).Accepted());
  // A leaf given the caption "-" becomes a separator without command.
  ASSERT_TRUE(model.SetNodeValue(leaf, QStringLiteral("Command"), command0).Accepted());
  // The command was set again just before because the last case had cleared it; otherwise the
  // check for an empty command would prove nothing.
  ASSERT_TRUE(model.SetNodeValue(leaf, QStringLiteral("Caption"), QStringLiteral("-")).Accepted());
  EXPECT_TRUE(leaf.Command.isEmpty());
  // An answer left over would mean that an expected message did not come.
  EXPECT_EQ(prompts.AnswersLeft(), 0u);
}

TEST_F(MenuEditFixture, TreeEditingKeepsTheRootAndMovesTheSelection) {
  model.Select(&model.Root());
  // The root has no parent, so it can have no siblings, and it cannot be deleted. These refused
  // calls must not clear the standard flag either.
  EXPECT_EQ(model.AppendNode(), nullptr);
  EXPECT_EQ(model.InsertNode(), nullptr);
  EXPECT_FALSE(model.DeleteNode());
  EXPECT_TRUE(model.MenuStandard);
  TMenuItemTreeNode& help = Top(QStringLiteral("&Hilfe"));
  model.Select(help.Children[0].get());
  // Inserting puts the new node in front of the selected one, so it takes index 0 and the former
  // first item moves to index 1.
  TMenuItemTreeNode* inserted = model.InsertNode();
  ASSERT_EQ(help.Children[0].get(), inserted);
  // Appending goes to the end of the sibling list, not to the place right behind the selected
  // node.
  TMenuItemTreeNode* appended = model.AppendNode();
  ASSERT_EQ(help.Children.back().get(), appended);
  // A leaf given a child loses its command.
  model.Select(help.Children[1].get());
  ASSERT_FALSE(help.Children[1]->Command.isEmpty());
  model.AddChildNode();
  EXPECT_TRUE(help.Children[1]->Command.isEmpty());
  // Deleting selects the next node, the one before when it was the last.
  model.Select(appended);
  // The appended node was the last of its menu, so the selection falls back to the node that is
  // last now.
  ASSERT_TRUE(model.DeleteNode());
  EXPECT_EQ(model.Selected(), help.Children.back().get());
  // Going back to the standard also resets the selection to the root.
  model.StandardMenu();
  EXPECT_TRUE(model.MenuStandard);
  EXPECT_EQ(model.Selected(), &model.Root());
}

// Two new entries both lack a key, and their equal, empty shortcuts already count as a duplicate.
// That is why the message below ends in empty brackets.
TEST_F(MenuEditFixture, DuplicateShortcutsKeepTheDialogOpen) {
  model.AppendAccelerator();
  model.AppendAccelerator();
  const size_t last = model.Accelerators().size() - 1;
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(model.CheckAccelerators());
  // The later entry of the pair is selected, so the user lands on the one most likely just added.
  EXPECT_EQ(model.SelectedAccelerator(), static_cast<int>(last));
  EXPECT_EQ(prompts.Prompts().back(),
            "MessageBox Fehler: Fehler in benutzerdefinierten Tastenkürzeln\n"
            "Mehrfache Definition für Tastenkürzel []");
  // A standard command's key given to another entry.
  model.SelectAccelerator(static_cast<int>(last));
  // Deleting one of the two keyless entries leaves a single one, now at the end of the list and
  // selected.
  ASSERT_TRUE(model.DeleteAccelerator());
  EXPECT_EQ(model.SelectedAccelerator(), static_cast<int>(last) - 1);
  TAccelListEntry& added = *model.Accelerators().back();
  // Set directly on the entry, past the value checks, because the duplicate is to be found by the
  // closing check.
  added.SetShortCut(model.Accelerators()[0]->ShortCut());
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(model.CheckAccelerators());
  EXPECT_TRUE(prompts.Prompts().back().ends_with(
      "[" + model.Accelerators()[0]->ShortCutText().toStdString() + "]"));
  // An empty or unknown command is refused.
  prompts.Expect(TModalResult::Ok);
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(model.SetAcceleratorValue(added, QStringLiteral("Command"), QString()).Accepted());
  EXPECT_FALSE(model.SetAcceleratorValue(added, QStringLiteral("Command"), QStringLiteral("x/y")).Accepted());
}

// Fills the filters by hand with the kinds of entry they can hold: a macro with name and text, a
// standard command known by its number alone, a sub-menu around it, and a separator in the tool
// bar.
TEST_F(MenuEditFixture, UserActionsKeepTheirTextAndUnknownCommandsAreDropped) {
  auto user = std::make_unique<forms::TAdditionalFilterItem>();
  user->Name = "Rechnen";
  user->ActionText = "Proc1";
  auto known = std::make_unique<forms::TFilterItem>(static_cast<uint16_t>(model.CommandItem(0)->Tag));
  auto sub = std::make_unique<forms::TSubFilterItem>();
  sub->Name = "Unter";
  sub->SubMenu->Items.push_back(std::move(known));
  menuFilter.NoFilter = false;
  menuFilter.Items.push_back(std::move(user));
  menuFilter.Items.push_back(std::move(sub));
  forms::TToolDef def;
  def.CommandId = forms::kUserCommand;
  def.ActionText = "Proc1";
  toolFilter.NoFilter = false;
  // A default-constructed definition has command id 0 and is read as a separator.
  toolFilter.Items = {forms::TToolDef{}, def};
  forms::TAccelDef userKey;
  userKey.CommandId = forms::kUserCommand;
  userKey.Key = 'K';
  userKey.ActionText = "Proc1";
  forms::TAccelDef knownKey;
  knownKey.CommandId = static_cast<uint16_t>(model.CommandItem(0)->Tag);
  knownKey.Key = 'L';
  accelFilter.NoFilter = false;
  accelFilter.Items = {userKey, knownKey};
  // Taken before any model writes, to compare with the bytes saved at the end.
  const std::vector<uint8_t> before = Bytes(menuFilter);

  // The fixture's own model was loaded while the filters were still empty, so a new one is needed.
  // It registers "Proc1" as its macro, which makes that text a known command.
  TMenuEditModel m(prompts);
  SetUpModel(m, {QStringLiteral("Proc1")});
  ASSERT_EQ(m.Root().Children.size(), 2u);
  // For a macro the action text becomes the command; for a standard item the number is turned back
  // into its menu path.
  EXPECT_EQ(m.Root().Children[0]->Command, QStringLiteral("Proc1"));
  // An empty name takes the standard item's caption.
  EXPECT_EQ(m.Root().Children[1]->Children[0]->Command, m.Commands()[0]);
  EXPECT_FALSE(m.Root().Children[1]->Children[0]->Caption.isEmpty());
  ASSERT_EQ(m.ToolButtons().size(), 2u);
  EXPECT_EQ(TMenuEditModel::LineText(*m.ToolButtons()[0]), QStringLiteral("Separator"));
  EXPECT_EQ(m.ToolButtons()[1]->Command, QStringLiteral("Proc1"));
  ASSERT_EQ(m.Accelerators().size(), 2u);
  EXPECT_EQ(m.Accelerators()[0]->Command, QStringLiteral("Proc1"));
  EXPECT_EQ(m.Accelerators()[1]->Command, m.Commands()[0]);

  // An unknown command (set behind the checks) is left out with a warning.
  m.Root().Children[0]->Command = QStringLiteral("Weg/Damit");
  // Saving writes items only while this flag is false, and a direct write to the node does not
  // touch it.
  m.MenuStandard = false;
  prompts.Expect(TModalResult::Ok);
  m.SaveMenuFilter();
  EXPECT_EQ(prompts.Prompts().back(),
            "MessageBox Warnung: Unbekannter Befehl [Weg/Damit] für Menüpunkt [Rechnen] - Menüpunkt wird nicht "
            "erzeugt");
  // Only the item with the unknown command is dropped; the sub-menu beside it is still written.
  ASSERT_EQ(menuFilter.Items.size(), 1u);
  m.Root().Children[0]->Command = QStringLiteral("Proc1");
  // A second save replaces the filter's items instead of adding to them, so two remain and not
  // three.
  m.SaveMenuFilter();
  // Names are written as they stand: the sub-menu's known item gets the
  // standard caption as its name.
  ASSERT_EQ(menuFilter.Items.size(), 2u);
  EXPECT_EQ(static_cast<forms::TAdditionalFilterItem&>(*menuFilter.Items[0]).ActionText, "Proc1");
  // The known item was put in without a name and is written with one, so the bytes must differ
  // although the menu means the same.
  EXPECT_NE(Bytes(menuFilter), before);
  m.SaveToolBarFilter();
  ASSERT_EQ(toolFilter.Items.size(), 2u);
  EXPECT_EQ(toolFilter.Items[0].CommandId, 0);
  // A macro is stored under the shared user command id, and its text tells which macro it is.
  EXPECT_EQ(toolFilter.Items[1].CommandId, forms::kUserCommand);
  EXPECT_EQ(toolFilter.Items[1].ActionText, "Proc1");
}

TEST_F(MenuEditFixture, ToolButtonValues) {
  QImage glyph(16, 16, QImage::Format_ARGB32);
  glyph.fill(Qt::transparent);
  // One opaque pixel on a transparent ground, so that both outcomes of the conversion can be
  // checked.
  glyph.setPixel(8, 8, qRgb(0, 128, 0));
  // Changed before a new model is set up, as the pictures are taken over on loading. That local
  // model hides the fixture's one of the same name.
  resource.UserModeToolBarStandardModel.Buttons[0].Glyph = glyph;
  TMenuEditModel model(prompts);
  SetUpModel(model);
  ASSERT_FALSE(model.ToolButtons().empty());
  TToolButtonListEntry& first = *model.ToolButtons()[0];
  EXPECT_FALSE(first.Command.isEmpty());
  EXPECT_FALSE(first.Image.isNull());
  // As ARGB this is opaque fuchsia: alpha FF, red FF, green 00, blue FF.
  EXPECT_EQ(first.Image.pixel(0, 0), 0xFFFF00FFu);  // the background
  EXPECT_EQ(first.Image.pixel(8, 8), qRgb(0, 128, 0));
  prompts.Expect(TModalResult::Ok);
  // A refused value must leave the tool bar standard; only the accepted change of style below
  // clears the flag.
  EXPECT_FALSE(model.SetToolButtonValue(first, QStringLiteral("Command"), QStringLiteral("x")).Accepted());
  EXPECT_TRUE(model.ToolBarStandard);
  // Turning a button into a separator drops both its picture and its command.
  ASSERT_TRUE(model.SetToolButtonValue(first, QStringLiteral("Style"), QStringLiteral("tbsSeparator")).Accepted());
  EXPECT_TRUE(first.Image.isNull());
  EXPECT_TRUE(first.Command.isEmpty());
  EXPECT_FALSE(model.ToolBarStandard);
  // With nothing selected, inserting falls back to the front of the list.
  model.SelectToolButton(-1);
  EXPECT_EQ(model.InsertToolButton(), 0);
  EXPECT_EQ(TMenuEditModel::LineText(*model.ToolButtons()[0]), QStringLiteral("Neuer Schalter"));
  model.StandardToolBar();
  EXPECT_TRUE(model.ToolBarStandard);
}

// The standard buttons' pictures (smoothed edges) become bitmaps whose
// every pixel is the picture's own colour or the fuchsia background, never
// a blend of both that would show as a purple fringe.
TEST_F(MenuEditFixture, StandardButtonBitmapsHaveNoFuchsiaFringe) {
  // Counted so that the test cannot pass merely because no entry had a picture or none could be
  // matched.
  int pictures = 0, matched = 0;
  for (const auto& entry : model.ToolButtons()) {
    if (entry->Image.isNull()) continue;
    ++pictures;
    const QImage& image = entry->Image;
    // Finds the button an entry came from by its caption without ampersand, compared with the last
    // part of the command path: for "A/B/C" that is "C". Answers -1 if no button fits, and the
    // entry is then skipped.
    const int index = [&] {
      for (const app::TToolButtonModel& button : resource.UserModeToolBarStandardModel.Buttons)
        if (button.Action != nullptr && button.Action->Caption().remove(QLatin1Char('&')) ==
                                            entry->Command.section(QLatin1Char('/'), -1))
          return button.ImageIndex;
      return -1;
    }();
    if (index < 0) continue;
    ++matched;
    // Converted to ARGB32 so that colour and alpha of each pixel can be read directly, without
    // premultiplied colours.
    const QImage source = resource.NoUserModeImageList.Image(index).convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, y);
        if (pixel == 0xFFFF00FFu) continue;
        ++inked;
        // Any pixel that is not background must come from one at least half opaque. Its colour is
        // then taken over with full alpha: 0x80204060 becomes 0xFF204060.
        EXPECT_GE(qAlpha(source.pixel(x, y)), 128) << entry->Command.toStdString() << " at " << x << "," << y;
        EXPECT_EQ(pixel, source.pixel(x, y) | 0xFF000000u) << entry->Command.toStdString();
      }
    // Guards against a picture that is nearly all background, which would pass the pixel checks
    // above.
    EXPECT_GT(inked, 20) << entry->Command.toStdString();
  }
  EXPECT_GE(pictures, 20);
  EXPECT_GE(matched, 20);
}

TEST_F(MenuEditFixture, EditMenuStructureWritesTheFiltersAndTheSortFlagOnOk) {
  forms::TLmxMask mask;
  mask.ToolbarFlag = 1;
  // Cancel runs first and must leave the mask untouched, so the OK run starts from the same state.
  for (const bool ok : {false, true}) {
    // EditMenuStructure blocks in the dialog's own event loop. The timer is queued beforehand and
    // fires inside that loop, where the dialog is the active modal widget.
    QTimer::singleShot(0, [ok] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_NE(dialog, nullptr);
      dialog->findChild<QCheckBox*>(QStringLiteral("SortOrderListBoxCheckBox"))->setChecked(false);
      auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("MenuTreeView"));
      // Making the first top-level menu current selects it for the delete button; item 0 of the
      // tree itself is the root, which cannot be deleted.
      tree->setCurrentItem(tree->topLevelItem(0)->child(0));
      dialog->findChild<QPushButton*>(QStringLiteral("MenuDeleteButton"))->click();
      dialog->findChild<QPushButton*>(ok ? QStringLiteral("OKButton") : QStringLiteral("CancelButton"))->click();
    });
    const bool confirmed = EditMenuStructure(prompts, nullptr, resource.UserModeMenuStandard,
                                             resource.UserModeToolBarStandardModel, mask, {QStringLiteral("Zaehlen")});
    EXPECT_EQ(confirmed, ok);
    // The flag starts at 1 and the box is unchecked in both runs, so only OK may turn it to 0.
    EXPECT_EQ(mask.ToolbarFlag, ok ? 0 : 1);
    EXPECT_EQ(mask.MenuFilter.NoFilter, !ok);
  }
  // The first top-level menu was deleted once with effect, in the confirmed run; the other two
  // filters were not edited and stay standard.
  EXPECT_EQ(mask.MenuFilter.Items.size(), resource.UserModeMenuStandard.Items.size() - 1);
  EXPECT_TRUE(mask.ToolbarFilter.NoFilter);
  EXPECT_TRUE(mask.AccelFilter.NoFilter);
}

TEST(ToolBarListGeometry, ImageSizeIsOddAndCentred) {
  struct Case {
    QSize Image;
    QRect Expected;
  };
  // The expected values fit a square of 23 pixels: an even side grows by one, a side is cut at 23,
  // and the offset is (23 - side) / 2. So 16 becomes 17 at offset 3, 9 stays 9 at offset 7, and 40
  // becomes 23 at offset 0.
  for (const Case& c : {Case{{20, 20}, {1, 1, 21, 21}}, Case{{16, 16}, {3, 3, 17, 17}},
                        Case{{15, 9}, {4, 7, 15, 9}}, Case{{40, 10}, {0, 6, 23, 11}}})
    EXPECT_EQ(ToolBarImageRect(c.Image, kToolBarItemHeight), c.Expected) << c.Image.width();
}

TEST_F(MenuEditFixture, DialogShowsThePagesTheListsAndThePreview) {
  TLmxMenuEditForm dialog(prompts);
  dialog.SetStandardMenu(&resource.UserModeMenuStandard);
  dialog.SetStandardToolBar(&resource.UserModeToolBarStandardModel);
  dialog.SetMenuFilter(&menuFilter);
  dialog.SetToolBarFilter(&toolFilter);
  dialog.SetAccelFilter(&accelFilter);
  dialog.SetShowSortOrderList(true);
  dialog.AddMacro(QStringLiteral("Zaehlen"));
  // As with the model, loading follows once the standards, filters and macros are set.
  dialog.LoadAll();
  dialog.show();
  QApplication::processEvents();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("CorvoDB Menü Designer"));
  EXPECT_EQ(dialog.Pages().tabText(0), QStringLiteral("Menü"));
  EXPECT_EQ(dialog.MenuTree().topLevelItem(0)->text(0), QStringLiteral("Hauptmenü"));
  EXPECT_EQ(dialog.MenuTree().topLevelItem(0)->childCount(),
            static_cast<int>(resource.UserModeMenuStandard.Items.size()));
  EXPECT_EQ(dialog.MenuItemInspector().RowOf(QStringLiteral("Caption")), -1);  // the root

  // A node chosen in the tree shows in the inspector; a typed caption
  // changes the tree's text.
  QTreeWidgetItem* help = dialog.MenuTree().topLevelItem(0)->child(7);
  dialog.MenuTree().setCurrentItem(help);
  EXPECT_EQ(dialog.MenuItemInspector().ValueText(QStringLiteral("Caption")), QStringLiteral("&Hilfe"));
  ASSERT_TRUE(dialog.MenuItemInspector().SetValueText(QStringLiteral("Caption"), QStringLiteral("&Hilfe!")));
  EXPECT_EQ(help->text(0), QStringLiteral("&Hilfe!"));
  // The new node goes below the help menu and becomes the tree's current item, so the number of
  // top-level menus stays the same for the preview check at the end.
  dialog.MenuAddChild();
  EXPECT_EQ(dialog.MenuTree().currentItem()->text(0), QStringLiteral("Neuer Menüpunkt"));
  QApplication::processEvents();
  // The pictures are saved for viewing; the test itself only checks that they could be written.
  EXPECT_TRUE(dialog.grab().save(QString::fromUtf8(CVD_TEST_BINARY_DIR) + QStringLiteral("/menu_edit_menu.png")));

  // The owner-drawn tool bar list: 27 pixels a line, the raised frame.
  dialog.Pages().setCurrentIndex(1);
  QApplication::processEvents();
  QListWidget& list = dialog.ToolBarList();
  EXPECT_EQ(list.count(), static_cast<int>(resource.UserModeToolBarStandardModel.Buttons.size()));
  EXPECT_EQ(list.visualItemRect(list.item(1)).height(), kToolBarItemHeight);
  // Without a current row no highlight is drawn over the pixels read next.
  list.setCurrentRow(-1);
  const QImage shot = list.viewport()->grab().toImage();
  const QRect line = list.visualItemRect(list.item(0));
  // A raised frame is light at the upper left and dark at the lower right. With 27 pixels a line,
  // the second probe lies 25 pixels in from the line's left and top edges.
  EXPECT_EQ(QColor(shot.pixel(line.left() + 1, line.top() + 1)), QColor(Qt::white));
  EXPECT_EQ(QColor(shot.pixel(line.left() + kToolBarItemHeight - 2, line.top() + kToolBarItemHeight - 2)),
            QColor(0x80, 0x80, 0x80));
  EXPECT_TRUE(dialog.grab().save(QString::fromUtf8(CVD_TEST_BINARY_DIR) + QStringLiteral("/menu_edit_tool_bar.png")));
  dialog.ToolAppend();
  EXPECT_EQ(list.currentItem()->text(), QStringLiteral("Neuer Schalter"));
  EXPECT_EQ(dialog.ToolButtonInspector().ValueText(QStringLiteral("Style")), QStringLiteral("tbsButton"));

  // OK with two keyless accelerators switches to their page.
  dialog.AccelAppend();
  dialog.AccelAppend();
  // Moves away from the accelerator page first, so that the switch back to it by Confirm can be
  // seen.
  dialog.Pages().setCurrentIndex(0);
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(dialog.Confirm());
  EXPECT_EQ(dialog.Pages().currentIndex(), 2);
  // The later of the two keyless entries is selected in the list too, as in the model.
  EXPECT_EQ(dialog.AcceleratorList().currentRow(), dialog.AcceleratorList().count() - 1);

  const QString out = QString::fromUtf8(CVD_TEST_BINARY_DIR) + QStringLiteral("/menu_edit_form.png");
  EXPECT_TRUE(dialog.grab().save(out));

  std::unique_ptr<QDialog> preview = dialog.MakePreview();
  EXPECT_EQ(preview->windowTitle(), QStringLiteral("Vorschau Menü Designer"));
  EXPECT_EQ(preview->height(), 100);
  auto* bar = preview->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  // The preview is built from the edited tree: the count is unchanged, while the renamed help menu
  // appears under its new caption.
  EXPECT_EQ(bar->actions().size(), static_cast<int>(resource.UserModeMenuStandard.Items.size()));
  EXPECT_EQ(bar->actions().last()->text(), QStringLiteral("&Hilfe!"));
  preview->show();
  QApplication::processEvents();
  EXPECT_TRUE(preview->grab().save(QString::fromUtf8(CVD_TEST_BINARY_DIR) + QStringLiteral("/menu_edit_preview.png")));
}

}  // namespace
}  // namespace cvd::menuedit
