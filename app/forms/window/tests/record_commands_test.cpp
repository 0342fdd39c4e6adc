// The data window's action table against the written command list: the
// expected rows below are transcribed independently, with the shortcuts in
// the list's own notation ("Ctrl+PgUp"), not the platform's texts.
#include <gtest/gtest.h>

#include <QtCore/QStringList>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "app/forms/window/presenter/window_rules.h"
#include "app/forms/window/record_commands.h"
#include "platform/ui/core/keyboard.h"

namespace cvd::window {
namespace {

// Holds the record commands to one hand-kept list in three ways. The first test walks the expected
// rows in step with the actions MakeRecordActions builds, so the order of the rows counts as much
// as their content. The second collects numbers, names, key codes and pictures of the raw table
// rows in sets to catch duplicates, and the third turns each key text of the rows into a key
// stroke and asks ShortcutCommand for the action's name. Two separate key readers serve this:
// FromListNotation for the English key names of the expected list, the parse lambda for the German
// ones of the table. The tests share no state but these constant tables.
struct TExpected {
  const char* Name;
  // Compared with the action's Tag. Three rows carry 0, so 0 may repeat while other numbers may
  // not.
  int Command;  // 0: no number
  // Compared as raw text, so the ampersands count: a single one marks the access key, a doubled
  // one stands for a real ampersand, as in "Suchen && &Ersetzen...".
  const char* Caption;
  const char* Hint;
  // Split at comma plus space and compared in this order, so swapping two shortcuts of an action
  // fails the test. An empty text means no shortcut.
  const char* ShortCuts;  // "Ctrl+E, Ctrl+Ä"
};

// clang-format off
const TExpected kExpected[] = {
  {"ActEditUndo", 24321, "&Rückgängig", "Rückgängig", ""},
  {"ActEditUndoRecord", 10570, "R&ückgängig: Datensatz", "Änderungen am Datensatz zurücknehmen", "Esc"},
  {"ActEditCut", 24322, "Ausschneiden", "Ausschneiden", ""},
  {"ActEditCopy", 24323, "&Kopieren", "Kopieren", ""},
  {"ActEditPaste", 24324, "&Einfügen", "Einfügen", "Ctrl+V, Shift+Ins"},
  {"ActEditDelete", 24326, "&Löschen", "Löschen", ""},
  {"ActEditCopyFieldData", 10515, "&Feldinhalte kopieren...", "Feldinhalte kopieren", ""},
  {"ActEditAppendRecords", 10510, "&Neue Datensätze eingeben", "Neue Datensätze eingeben", "Ctrl+N"},
  {"ActEditCloneRecord", 10513, "&Datensatz duplizieren", "Datensatz duplizieren", "Ctrl+D"},
  {"ActEditEditRecords", 10511, "Datensätze &ändern", "Datensätze ändern", "Ctrl+E, Ctrl+Ä"},
  {"ActEditDeleteRecord", 10512, "Datensatz l&öschen", "Datensatz löschen", ""},
  {"ActEditDeleteMarkedRecords", 10514, "&Markierte Datensätze löschen", "Markierte Datensätze löschen", ""},
  {"ActEditAppendLinkedRecords", 10557, "Neue &verknüpfte Datensätze eingeben...", "Neue &verknüpfte Datensätze eingeben...", ""},
  {"ActEditAddLinkedRecords", 10555, "K&opplung...", "", "F4"},
  {"ActEditGetCachedValue", 10706, "Letzten Wert eintragen", "", "Ctrl+K"},
  {"ActFileImportDataSets", 10502, "Datensätze &importieren...", "Datensätze importieren", ""},
  {"ActFileExportDataSets", 10503, "Datensätze &exportieren...", "Datensätze exportieren", ""},
  {"ActSearchIndexList", 10561, "<Indexliste>", "", ""},
  {"ActSearchByCondition", 10522, "Mit &Bedingung...", "Suchen mit Bedingung", "Ctrl+F"},
  {"ActSearchByKeyword", 10533, "Nach &Stichwörtern...", "Stichwortsuche über Volltextindex", "Ctrl+F3"},
  {"ActSearchReplace", 10532, "Suchen && &Ersetzen...", "Suchen und Ersetzen", "Ctrl+R"},
  {"ActSearchFindNext", 10523, "&Weitersuchen", "Suche wiederholen", "F3"},
  {"ActSearchFirst", 10524, "&Anfang der Tabelle", "Gehe zum ersten Datensatz der Tabelle", ""},
  {"ActSearchPrevious", 10525, "&Vorheriger Datensatz", "Gehe zum vorherigen Datensatz", "Ctrl+PgUp"},
  {"ActSearchNext", 10526, "&Nächster Datensatz", "Gehe zum nächsten Datensatz", "Ctrl+PgDn"},
  {"ActSearchLast", 10527, "&Ende der Tabelle", "Gehe zum letzten Datensatz der Tabelle", ""},
  {"ActSearchRecordNo", 10528, "&Satznummer...", "Gehe zum Datensatz mit der Nummer", ""},
  {"ActSearchRecordId", 0, "A&uto-Nummer...", "", ""},
  {"ActSearchNextMarker", 10529, "N&ächste Markierung", "Gehe zur nächsten Markierung", "F5"},
  {"ActSearchPrevMarker", 10530, "V&orherige Markierung", "Gehe zur vorherigen Markierung", "Shift+F5"},
  {"ActSearchMarkDuplicates", 10531, "&Doppelte Einträge markieren", "Doppelte Einträge markieren", ""},
  {"ActSearchSwitchMark", 10516, "Markierung &umschalten", "Markierung umschalten", "F8"},
  {"ActSearchRemoveMarks", 10517, "&Alle Markierungen entfernen", "Alle Markierungen entfernen", "Shift+F8"},
  {"ActSearchSortMarkedRecords", 10518, "Ma&rkierte Datensätze sortieren...", "Markierte Datensätze sortieren", ""},
  {"ActViewForm", 10541, "&Formularansicht", "Zwischen Formular- und Tabellenansicht umschalten", "F7"},
  {"ActViewSortorder", 10520, "&Sortierung...", "Sortierung einstellen", "Shift+F7"},
  {"ActViewMarkedOnly", 10540, "Nur &markierte Datensätze", "Zeigt nur die markierten Datensätze an", "Ctrl+F7"},
  {"ActViewAllRecords", 10549, "&Alle Datensätze", "Zeigt alle vorhandenen Datensätze an", "Alt+F7"},
  {"ActViewLinkedRecords", 10556, "&Verknüpfte Datensätze...", "Verknüpfte Datensätze anzeigen", ""},
  {"ActViewFirstPage", 10545, "&Erste Seite", "Erste Seite des Formulares anzeigen", ""},
  {"ActViewPrevPage", 10547, "&Vorherige Seite", "Vorherige Seite des Formulares anzeigen", "Alt+PgUp"},
  {"ActViewNextPage", 10546, "&Nächste Seite", "Nächste Seite des Formulares anzeigen", "Alt+PgDn"},
  {"ActViewLastPage", 10581, "&Letzte Seite", "Letzte Seite des Formulares anzeigen", ""},
  {"ActViewStatistics", 10551, "S&tatistik...", "Tabellenstatistik anzeigen", ""},
  {"ActViewLinks", 12006, "&Verknüpfungen...", "Verknüpfungen anzeigen", ""},
  {"ActViewNetMonitor", 10553, "&Netzmonitor...", "Netzmonitor anzeigen", ""},
  {"ActViewTableStructure", 12000, "&Tabellenstruktur...", "Tabellenstruktur anzeigen", ""},
  {"ActRunDial", 10554, "&Wählen...", "Feldinhalt als Telefonnummer wählen", "Ctrl+W"},
  {"ActRunMacro", 10436, "&Makro...", "Makro ausführen", "Ctrl+O"},
  {"ActRunStopMacro", 10441, "Makro &abbrechen", "Makro stoppen", "Ctrl+U"},
  {"ActRunMacroList", 10505, "<Makroliste>", "", ""},
  {"ActPrintJobList", 10558, "<Jobliste>", "", ""},
  {"ActPrintFonts", 12015, "Schriftart...", "Standard Schriftart einstellen", ""},
  {"ActFileTableList", 10504, "<Tabellenliste>", "", ""},
  {"ActFileSetupPrinter", 12008, "Drucker einrichten...", "Drucker einrichten", ""},
  {"ActFileSettings", 12009, "Einstellungen...", "Einstellungen", ""},
  {"ActFileUserSettings", 12001, "Anwendereinstellungen", "", ""},
  {"ActFileExit", 12002, "Beenden", "Programm beenden", "Alt+F4"},
  {"ActWindowClose", 11999, "&Schließen", "", ""},
  {"ActWindowCloseAll", 24365, "&Alle Schließen", "", ""},
  {"ActWindowCascade", 24361, "Ü&berlappend", "", ""},
  {"ActWindowTileVertical", 24362, "Übereinander", "", ""},
  {"ActWindowTileHorizontal", 0, "Nebeneinander", "", ""},
  {"ActWindowArrangeIcons", 24364, "Symbole anordnen", "", ""},
  {"ActWindowMinimize", 0, "&Minimieren", "", ""},
  {"ActHelpContent", 12013, "Inhalt", "Hilfe anzeigen", ""},
  {"ActHelpUsage", 12010, "Hilfe verwenden", "", ""},
  {"ActHelpInfo", 12011, "Info...", "", ""},
  {"ActHelpInfoLMX", 12012, "Info über CorvoDB Studio...", "", ""},
  {"ActEditDesignForm", 10426, "ActEditDesignForm", "", ""},
};
// clang-format on

// The tool bar pictures, by action.
const std::map<std::string, int> kImages = {
    {"ActEditUndo", 21},         {"ActEditCut", 13},          {"ActEditCopy", 14},
    {"ActEditPaste", 15},        {"ActEditDelete", 19},       {"ActEditAppendRecords", 0},
    {"ActEditEditRecords", 1},   {"ActEditDeleteRecord", 2},  {"ActSearchByCondition", 3},
    {"ActSearchReplace", 4},     {"ActSearchFindNext", 5},    {"ActSearchFirst", 7},
    {"ActSearchPrevious", 8},    {"ActSearchNext", 9},        {"ActSearchLast", 10},
    {"ActViewMarkedOnly", 11},   {"ActViewAllRecords", 12},   {"ActSearchRemoveMarks", 16},
    {"ActSearchSwitchMark", 17}, {"ActSearchPrevMarker", 18}, {"ActSearchNextMarker", 20},
    {"ActHelpContent", 22},      {"ActViewNextPage", 23},     {"ActViewPrevPage", 24},
    {"ActViewForm", 25},         {"ActViewSortorder", 26},    {"ActFileExit", 27}};

// One shortcut in the list's notation as the platform's code, from the
// virtual-key numbers themselves.
ui::TShortCut FromListNotation(QString text) {
  // Modifier bits and the key number are joined in one code: "Shift+F5" gives kShortCutShift |
  // 0x74.
  ui::TShortCut code = 0;
  // Each prefix is tried once and in this order, so a row with several modifiers must write Ctrl
  // before Shift before Alt. "Shift+Ctrl+X" would leave "Ctrl+X" as the key and end in the failure
  // below.
  const std::pair<const char*, ui::TShortCut> modifiers[] = {
      {"Ctrl+", ui::kShortCutCtrl}, {"Shift+", ui::kShortCutShift}, {"Alt+", ui::kShortCutAlt}};
  for (const auto& [prefix, bit] : modifiers) {
    if (text.startsWith(QLatin1String(prefix))) {
      code |= bit;
      // The prefixes are plain ASCII, so their length in bytes is also the number of characters to
      // cut.
      text = text.mid(static_cast<qsizetype>(std::strlen(prefix)));
    }
  }
  // Keys whose number can't be computed from their text. "Ä" has to be here because it lies
  // outside the A to Z range tested below.
  const std::map<QString, int> keys = {
      {"Esc", 27}, {"Ins", 45}, {"PgUp", 33}, {"PgDn", 34}, {"Ä", 222}};
  if (auto it = keys.find(text); it != keys.end()) return code | it->second;
  // A letter's key number is its upper-case character code. This test must come before the
  // function keys: the "F" left of "Ctrl+F" would otherwise be read as a function key without a
  // number and give 0x6F.
  if (text.size() == 1 && text[0].unicode() >= 'A' && text[0].unicode() <= 'Z')
    return code | text[0].unicode();
  // Function keys are numbered in a row from F1 at 0x70, so "F7" gives 0x70 + 7 - 1 = 0x76.
  if (text.startsWith(QLatin1Char('F'))) return code | (0x70 + text.mid(1).toInt() - 1);
  // Reports a row this reader doesn't understand without stopping the test, so the remaining rows
  // are still compared.
  ADD_FAILURE() << "unknown key " << text.toStdString();
  return 0;
}

TEST(RecordCommands, EveryActionAsListed) {
  const TDataWindowActions actions = MakeRecordActions();
  // Must be an ASSERT, as is the next one: the loop below indexes both lists with the row number
  // of kExpected.
  ASSERT_EQ(actions.Actions().size(), std::size(kExpected));
  ASSERT_EQ(actions.List().Actions().size(), std::size(kExpected));
  for (size_t i = 0; i < std::size(kExpected); ++i) {
    const TExpected& want = kExpected[i];
    SCOPED_TRACE(want.Name);
    const ui::TUiAction& action = *actions.Actions()[i];
    EXPECT_EQ(action.QtAction()->objectName().toStdString(), want.Name);
    // Compares addresses: Find and the action list have to hand out the very same object, not an
    // equal one.
    EXPECT_EQ(actions.Find(want.Name), &action);
    EXPECT_EQ(actions.List().Actions()[i], &action);
    EXPECT_EQ(action.Tag, want.Command);
    EXPECT_EQ(action.Caption().toStdString(), want.Caption);
    EXPECT_EQ(action.Hint().toStdString(), want.Hint);
    QList<QKeySequence> shortcuts;
    // Splitting an empty text would still give one empty piece, which FromListNotation would
    // report as an unknown key.
    if (*want.ShortCuts != '\0') {
      for (const QString& key : QString::fromUtf8(want.ShortCuts).split(QStringLiteral(", "))) {
        shortcuts.append(ui::ShortCutToKeySequence(FromListNotation(key)));
      }
    }
    EXPECT_EQ(action.ShortCuts(), shortcuts);
    const auto image = kImages.find(want.Name);
    // An action missing from kImages must have the image index -1, so a picture added to the table
    // has to be added there too.
    EXPECT_EQ(action.ImageIndex(), image == kImages.end() ? -1 : image->second);
    // Two actions start hidden; a third one hidden in the table fails here until it is named in
    // this condition.
    const bool hidden = std::string(want.Name) == "ActEditGetCachedValue" ||
                        std::string(want.Name) == "ActSearchSortMarkedRecords";
    EXPECT_EQ(action.Visible(), !hidden);
    // Building the actions attaches no handlers, so one assigned inside MakeRecordActions would
    // show up here.
    EXPECT_FALSE(action.OnExecute) << "no command has behaviour yet";
  }
  EXPECT_EQ(actions.Find("ActNoSuchAction"), nullptr);
}

TEST(RecordCommands, NumbersNamesShortcutsAndPicturesAreUnique) {
  std::set<int> commands;
  std::set<std::string> names;
  // Primary and secondary shortcuts go into the same set, so a clash between one action's first
  // key and another's second key is found too.
  std::set<int> shortcuts;
  std::set<int> images;
  for (const TRecordCommandRow& row : RecordCommandTable()) {
    SCOPED_TRACE(row.Name);
    EXPECT_TRUE(names.insert(row.Name).second);
    // Several rows have no number; without this check the second 0 would count as a duplicate.
    if (row.Command != 0) {
      EXPECT_TRUE(commands.insert(row.Command).second);
    }
    for (const char* text : {row.ShortCut, row.SecondaryShortCut}) {
      if (*text == '\0') continue;
      const ui::TShortCut code = ui::TextToShortCut(QString::fromUtf8(text));
      // Here the code 0 means that the table's text wasn't understood, so a misspelt key name
      // fails at this line.
      EXPECT_NE(code, 0) << text;
      // A code may be readable and still have no Qt key sequence, which would leave the action
      // without a working key.
      EXPECT_FALSE(ui::ShortCutToKeySequence(code).isEmpty()) << text;
      EXPECT_TRUE(shortcuts.insert(code).second) << text;
    }
    if (row.ImageIndex >= 0) {
      EXPECT_TRUE(images.insert(row.ImageIndex).second);
    }
  }
  // The pictures 0..27 of the list, but for 6, which no action uses.
  EXPECT_EQ(images.size(), 27u);
  EXPECT_EQ(images.count(6), 0u);
  // With 27 different non-negative numbers, no 6 and 27 as the largest, the set can only be 0 to 5
  // and 7 to 27. The set is sorted, so its last element is the largest.
  EXPECT_EQ(*images.rbegin(), 27);
  // The window menu is found through its arrange and close commands.
  for (int command : {24361, 24362, 24364, 24365})
    EXPECT_EQ(commands.count(command), 1u) << command;
}

// The presenter's shortcut table (the keys without Qt) names, for every
// shortcut of the action table, that action.
TEST(RecordCommandTable, ThePresentersShortcutsAreTheActionTables) {
  // Strips modifiers from the front until none is left, so unlike FromListNotation it takes them
  // in whatever order they stand. "Umsch+F5" becomes Shift with TKey::F5.
  auto parse = [](std::string text) {
    TKeyStroke key;
    for (;;) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test; the erase lengths are those of the prefixes.
      if (text.rfind("Strg+", 0) == 0) {
        key.Ctrl = true;
        text.erase(0, 5);
      } else if (text.rfind("Umsch+", 0) == 0) {
        key.Shift = true;
        text.erase(0, 6);
      } else if (text.rfind("Alt+", 0) == 0) {
        key.Alt = true;
        text.erase(0, 4);
      } else {
        break;
      }
    }
    // Only the function keys the table uses are listed. Another one, such as "F6", would fall
    // through to the character branch and become '?', so a new key in the table needs an entry
    // here.
    const std::map<std::string, TKey> named = {
        {"Esc", TKey::Escape},   {"Einfg", TKey::Insert},   {"Bild auf", TKey::PageUp},
        {"Bild ab", TKey::PageDown}, {"F3", TKey::F3}, {"F4", TKey::F4},
        {"F5", TKey::F5},        {"F7", TKey::F7},          {"F8", TKey::F8}};
    if (auto it = named.find(text); it != named.end()) {
      key.Key = it->second;
    } else {
      key.Key = TKey::Character;
      // "Ä" takes two bytes in UTF-8 and would fail the one-byte test, so it is mapped by hand to
      // its Latin-1 code 0xC4, the form in which the key stroke holds it.
      key.Letter = text == "\u00C4" || text == "Ä" ? '\xC4' : text.size() == 1 ? text[0] : '?';
    }
    return key;
  };
  int shortcuts = 0;
  for (const TRecordCommandRow& row : RecordCommandTable()) {
    for (const char* text : {row.ShortCut, row.SecondaryShortCut}) {
      if (*text == 0) continue;
      ++shortcuts;
      const char* command = ShortcutCommand(parse(text));
      // Stops the test at a shortcut the presenter doesn't know, before the null pointer is used
      // as a name.
      ASSERT_NE(command, nullptr) << row.Name << " " << text;
      EXPECT_STREQ(command, row.Name) << text;
    }
  }
  // Matches kExpected, where 27 actions have a shortcut and ActEditPaste and ActEditEditRecords
  // have a second. The count also keeps the loop from passing on a table with no shortcuts.
  EXPECT_EQ(shortcuts, 29);
}

}  // namespace
}  // namespace cvd::window
