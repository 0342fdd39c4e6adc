// The action table of the data window and the actions made from it.
#include "app/forms/window/record_commands.h"

#include <array>

#include "platform/ui/core/keyboard.h"

namespace cvd::window {

namespace {

// Holds the constant rows that describe the data window's commands and builds a fresh set of
// actions from them for each window that asks. MakeRecordActions walks the rows once, in order,
// and copies every column but the category into an action. The set owns its actions through
// actions_, while list_ is given plain pointers to the same objects. Find later looks an action up
// by the objectName that the build step stored, so the names in the rows are the keys that the
// rest of the window relies on.
constexpr bool kShown = true;
// A hidden row still becomes a full action with its number and shortcuts and is found by name;
// only its visibility is off, as with ActEditGetCachedValue.
constexpr bool kHidden = false;

// clang-format off
constexpr std::array kRows = std::to_array<TRecordCommandRow>({
  // name, category, command, caption, hint, shortcut, second shortcut, picture, visible
  {"ActEditUndo", "Edit", 24321, "&Rückgängig", "Rückgängig", "", "", 21, kShown},
  {"ActEditUndoRecord", "Edit", 10570, "R&ückgängig: Datensatz", "Änderungen am Datensatz zurücknehmen", "Esc", "", -1, kShown},
  {"ActEditCut", "Edit", 24322, "Ausschneiden", "Ausschneiden", "", "", 13, kShown},
  {"ActEditCopy", "Edit", 24323, "&Kopieren", "Kopieren", "", "", 14, kShown},
  {"ActEditPaste", "Edit", 24324, "&Einfügen", "Einfügen", "Strg+V", "Umsch+Einfg", 15, kShown},
  {"ActEditDelete", "Edit", 24326, "&Löschen", "Löschen", "", "", 19, kShown},
  {"ActEditCopyFieldData", "Edit", 10515, "&Feldinhalte kopieren...", "Feldinhalte kopieren", "", "", -1, kShown},
  {"ActEditAppendRecords", "Edit", 10510, "&Neue Datensätze eingeben", "Neue Datensätze eingeben", "Strg+N", "", 0, kShown},
  {"ActEditCloneRecord", "Edit", 10513, "&Datensatz duplizieren", "Datensatz duplizieren", "Strg+D", "", -1, kShown},
  {"ActEditEditRecords", "Edit", 10511, "Datensätze &ändern", "Datensätze ändern", "Strg+E", "Strg+Ä", 1, kShown},
  {"ActEditDeleteRecord", "Edit", 10512, "Datensatz l&öschen", "Datensatz löschen", "", "", 2, kShown},
  {"ActEditDeleteMarkedRecords", "Edit", 10514, "&Markierte Datensätze löschen", "Markierte Datensätze löschen", "", "", -1, kShown},
  {"ActEditAppendLinkedRecords", "Edit", 10557, "Neue &verknüpfte Datensätze eingeben...", "Neue &verknüpfte Datensätze eingeben...", "", "", -1, kShown},
  {"ActEditAddLinkedRecords", "Edit", 10555, "K&opplung...", "", "F4", "", -1, kShown},
  {"ActEditGetCachedValue", "Edit", 10706, "Letzten Wert eintragen", "", "Strg+K", "", -1, kHidden},
  {"ActFileImportDataSets", "Edit", 10502, "Datensätze &importieren...", "Datensätze importieren", "", "", -1, kShown},
  {"ActFileExportDataSets", "Edit", 10503, "Datensätze &exportieren...", "Datensätze exportieren", "", "", -1, kShown},

  {"ActSearchIndexList", "Search", 10561, "<Indexliste>", "", "", "", -1, kShown},
  {"ActSearchByCondition", "Search", 10522, "Mit &Bedingung...", "Suchen mit Bedingung", "Strg+F", "", 3, kShown},
  {"ActSearchByKeyword", "Search", 10533, "Nach &Stichwörtern...", "Stichwortsuche über Volltextindex", "Strg+F3", "", -1, kShown},
  {"ActSearchReplace", "Search", 10532, "Suchen && &Ersetzen...", "Suchen und Ersetzen", "Strg+R", "", 4, kShown},
  {"ActSearchFindNext", "Search", 10523, "&Weitersuchen", "Suche wiederholen", "F3", "", 5, kShown},
  {"ActSearchFirst", "Search", 10524, "&Anfang der Tabelle", "Gehe zum ersten Datensatz der Tabelle", "", "", 7, kShown},
  {"ActSearchPrevious", "Search", 10525, "&Vorheriger Datensatz", "Gehe zum vorherigen Datensatz", "Strg+Bild auf", "", 8, kShown},
  {"ActSearchNext", "Search", 10526, "&Nächster Datensatz", "Gehe zum nächsten Datensatz", "Strg+Bild ab", "", 9, kShown},
  {"ActSearchLast", "Search", 10527, "&Ende der Tabelle", "Gehe zum letzten Datensatz der Tabelle", "", "", 10, kShown},
  {"ActSearchRecordNo", "Search", 10528, "&Satznummer...", "Gehe zum Datensatz mit der Nummer", "", "", -1, kShown},
  {"ActSearchRecordId", "Search", 0, "A&uto-Nummer...", "", "", "", -1, kShown},
  {"ActSearchNextMarker", "Search", 10529, "N&ächste Markierung", "Gehe zur nächsten Markierung", "F5", "", 20, kShown},
  {"ActSearchPrevMarker", "Search", 10530, "V&orherige Markierung", "Gehe zur vorherigen Markierung", "Umsch+F5", "", 18, kShown},
  {"ActSearchMarkDuplicates", "Search", 10531, "&Doppelte Einträge markieren", "Doppelte Einträge markieren", "", "", -1, kShown},
  {"ActSearchSwitchMark", "Search", 10516, "Markierung &umschalten", "Markierung umschalten", "F8", "", 17, kShown},
  {"ActSearchRemoveMarks", "Search", 10517, "&Alle Markierungen entfernen", "Alle Markierungen entfernen", "Umsch+F8", "", 16, kShown},
  {"ActSearchSortMarkedRecords", "Search", 10518, "Ma&rkierte Datensätze sortieren...", "Markierte Datensätze sortieren", "", "", -1, kHidden},

  {"ActViewForm", "View", 10541, "&Formularansicht", "Zwischen Formular- und Tabellenansicht umschalten", "F7", "", 25, kShown},
  {"ActViewSortorder", "View", 10520, "&Sortierung...", "Sortierung einstellen", "Umsch+F7", "", 26, kShown},
  {"ActViewMarkedOnly", "View", 10540, "Nur &markierte Datensätze", "Zeigt nur die markierten Datensätze an", "Strg+F7", "", 11, kShown},
  {"ActViewAllRecords", "View", 10549, "&Alle Datensätze", "Zeigt alle vorhandenen Datensätze an", "Alt+F7", "", 12, kShown},
  {"ActViewLinkedRecords", "View", 10556, "&Verknüpfte Datensätze...", "Verknüpfte Datensätze anzeigen", "", "", -1, kShown},
  {"ActViewFirstPage", "View", 10545, "&Erste Seite", "Erste Seite des Formulares anzeigen", "", "", -1, kShown},
  {"ActViewPrevPage", "View", 10547, "&Vorherige Seite", "Vorherige Seite des Formulares anzeigen", "Alt+Bild auf", "", 24, kShown},
  {"ActViewNextPage", "View", 10546, "&Nächste Seite", "Nächste Seite des Formulares anzeigen", "Alt+Bild ab", "", 23, kShown},
  {"ActViewLastPage", "View", 10581, "&Letzte Seite", "Letzte Seite des Formulares anzeigen", "", "", -1, kShown},
  {"ActViewStatistics", "View", 10551, "S&tatistik...", "Tabellenstatistik anzeigen", "", "", -1, kShown},
  {"ActViewLinks", "View", 12006, "&Verknüpfungen...", "Verknüpfungen anzeigen", "", "", -1, kShown},
  {"ActViewNetMonitor", "View", 10553, "&Netzmonitor...", "Netzmonitor anzeigen", "", "", -1, kShown},
  {"ActViewTableStructure", "View", 12000, "&Tabellenstruktur...", "Tabellenstruktur anzeigen", "", "", -1, kShown},

  {"ActRunDial", "Run", 10554, "&Wählen...", "Feldinhalt als Telefonnummer wählen", "Strg+W", "", -1, kShown},
  {"ActRunMacro", "Run", 10436, "&Makro...", "Makro ausführen", "Strg+O", "", -1, kShown},
  {"ActRunStopMacro", "Run", 10441, "Makro &abbrechen", "Makro stoppen", "Strg+U", "", -1, kShown},
  {"ActRunMacroList", "Run", 10505, "<Makroliste>", "", "", "", -1, kShown},
  {"ActPrintJobList", "Print", 10558, "<Jobliste>", "", "", "", -1, kShown},
  {"ActPrintFonts", "Print", 12015, "Schriftart...", "Standard Schriftart einstellen", "", "", -1, kShown},
  {"ActFileTableList", "File", 10504, "<Tabellenliste>", "", "", "", -1, kShown},
  {"ActFileSetupPrinter", "File", 12008, "Drucker einrichten...", "Drucker einrichten", "", "", -1, kShown},
  {"ActFileSettings", "File", 12009, "Einstellungen...", "Einstellungen", "", "", -1, kShown},
  {"ActFileUserSettings", "File", 12001, "Anwendereinstellungen", "", "", "", -1, kShown},
  {"ActFileExit", "File", 12002, "Beenden", "Programm beenden", "Alt+F4", "", 27, kShown},

  {"ActWindowClose", "Window", 11999, "&Schließen", "", "", "", -1, kShown},
  {"ActWindowCloseAll", "Window", 24365, "&Alle Schließen", "", "", "", -1, kShown},
  {"ActWindowCascade", "Window", 24361, "Ü&berlappend", "", "", "", -1, kShown},
  {"ActWindowTileVertical", "Window", 24362, "Übereinander", "", "", "", -1, kShown},
  {"ActWindowTileHorizontal", "Window", 0, "Nebeneinander", "", "", "", -1, kShown},
  {"ActWindowArrangeIcons", "Window", 24364, "Symbole anordnen", "", "", "", -1, kShown},
  {"ActWindowMinimize", "Window", 0, "&Minimieren", "", "", "", -1, kShown},
  {"ActHelpContent", "Window", 12013, "Inhalt", "Hilfe anzeigen", "", "", 22, kShown},
  {"ActHelpUsage", "Window", 12010, "Hilfe verwenden", "", "", "", -1, kShown},
  {"ActHelpInfo", "Window", 12011, "Info...", "", "", "", -1, kShown},
  {"ActHelpInfoLMX", "Window", 12012, "Info über CorvoDB Studio...", "", "", "", -1, kShown},
  {"ActEditDesignForm", "Obsolete", 10426, "ActEditDesignForm", "", "", "", -1, kShown},
});
// clang-format on

}  // namespace

// The span views a constant array, so it and the texts in its rows stay valid for the whole run.
// The order of the rows is also the order of the actions built from them.
std::span<const TRecordCommandRow> RecordCommandTable() { return kRows; }

// Searches the set from the front and compares whole names. The pointer still belongs to the set:
// callers must not delete it or use it after the set is gone. Moving the set keeps it valid,
// because the actions themselves stay where they are on the heap.
cvd::ui::TUiAction* TDataWindowActions::Find(std::string_view name) const {
  // The length is passed along because a string_view need not end in a zero byte. Converting once
  // before the loop spares a conversion per action.
  const QString wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  for (const auto& action : actions_) {
    // The comparison is case-sensitive: "ActViewForm" is found, "actviewform" is not.
    if (action->QtAction()->objectName() == wanted) return action.get();
  }
  // Also the answer of a default-constructed set, which holds no actions at all.
  return nullptr;
}

// Each call makes new actions, so two windows share none and can enable or check theirs
// independently. It is a friend of the class because it fills the private members directly.
TDataWindowActions MakeRecordActions() {
  TDataWindowActions result;
  result.actions_.reserve(kRows.size());
  for (const TRecordCommandRow& row : kRows) {
    // Each action gets its own heap object, so its address holds when the vector or the whole set
    // moves; the pointer given to list_ below depends on that.
    auto action = std::make_unique<cvd::ui::TUiAction>();
    // This is the name Find compares, so changing it later makes the action unreachable by its
    // table name.
    action->QtAction()->setObjectName(QString::fromUtf8(row.Name));
    // Rows without a number all get 0, ActSearchRecordId and ActWindowMinimize among them, so a
    // search by Tag cannot tell these apart; use the name for them.
    action->Tag = row.Command;
    // The caption goes over with its ampersands: a single one marks the access key, a doubled one,
    // as in "Suchen && &Ersetzen...", stands for a visible ampersand.
    action->SetCaption(QString::fromUtf8(row.Caption));
    action->SetHint(QString::fromUtf8(row.Hint));
    QList<QKeySequence> shortcuts;
    // The main shortcut comes first and the second one after it, so the list keeps their rank.
    // Neither column may be null, since the text is dereferenced at once; a row without a shortcut
    // holds "".
    for (const char* text : {row.ShortCut, row.SecondaryShortCut}) {
      // Skipping empty texts keeps blank key sequences out of the list: ActEditEditRecords gets
      // two entries, ActEditUndoRecord one and ActEditUndo none.
      if (*text == '\0') continue;
      // The text becomes a shortcut code first and then Qt's key sequence. The same keys stand a
      // second time in kShortcuts of window_rules.cpp, which ShortcutCommand reads, so a shortcut
      // changed in one table has to be changed in the other as well.
      shortcuts.append(
          cvd::ui::ShortCutToKeySequence(cvd::ui::TextToShortCut(QString::fromUtf8(text))));
    }
    action->SetShortCuts(shortcuts);
    // A row without a picture passes its -1 on unchanged.
    action->SetImageIndex(row.ImageIndex);
    action->SetVisible(row.Visible);
    // This has to come before the move below, which leaves the local pointer null. Adding to both
    // in the same pass keeps list_ and actions_ in the same order.
    result.list_.Add(action.get());
    result.actions_.push_back(std::move(action));
  }
  // The set can be moved but not copied, as its vector holds unique_ptr; the pointers in list_ go
  // on naming the same actions in the caller's set.
  return result;
}

}  // namespace cvd::window
