/*
 * Supplies the frame's fixed tables and a handful of string rules as free functions. The tables
 * are built on first use and handed out by reference; the other functions work from their
 * arguments alone. Menu trees name their commands as plain text, so a name has to match an entry
 * of the command table exactly, or whoever looks it up finds nothing. The remaining functions turn
 * a window kind into a picture number, build the caption, keep the hints text within its limit and
 * derive the per-user paths.
 */
#include "app/shell/frame/frame_tables.h"

#include "app/model/project/project.h"

namespace cvd::shell {

// The position of an entry matters as well as its name: the command rules are a parallel list that
// must have the same length and order, so a new command goes to the same place in both. The vector
// lives in a function-local static, which keeps the returned reference and the names inside it
// valid until the program ends.
const std::vector<TFrameActionInfo>& FrameActions() {
  // Captions are single-byte ANSI text, not UTF-8, and have to be converted before display. A
  // literal is split after a hex escape when the next letter is itself a hex digit: unsplit,
  // "\xDF" followed by "en" would take the e into the escape. "hinzuf\xFCgen" needs no split
  // because g is no hex digit.
  static const std::vector<TFrameActionInfo> kActions = {
      {"ActFileNewProject", "&Projekt ...", "", ""},
      {"ActFileOpenProject", "&\xD6" "ffnen ...", "Ctrl+O", ""},
      {"ActFileOpenSampleProject", "&Beispielprojekt \xF6" "ffnen ...", "", ""},
      {"ActFileNewTable", "&Tabelle...", "", ""},
      {"ActFileNewForm", "&Formular mit Feldern", "", ""},
      {"ActFileNewFormEmpty", "&Leeres Formular", "", ""},
      {"ActFileNewModule", "&Modul...", "", ""},
      {"ActFileNewJob", "&Datenbankjob...", "", ""},
      {"ActFileNewReport", "&Bericht ...", "", ""},
      {"ActFileAddToProject", "Projektelement hinzuf\xFCgen ...", "", ""},
      {"ActFileRemoveFromProject", "Projektelement &entfernen", "", ""},
      {"ActFileRenameElement", "Projektelement umbenennen ...", "", ""},
      {"ActFileSave", "&Speichern", "Ctrl+S", ""},
      {"ActFileSaveAll", "&Alles Speichern", "Ctrl+Shift+S", ""},
      {"ActFileClose", "S&chlie\xDF" "en", "", ""},
      {"ActFileApplicationCompile", "Anwendung \xFC" "bersetzen", "Ctrl+F9", ""},
      {"ActFileApplicationTest", "Anwendung testen", "", ""},
      {"ActFileApplicationCreateExecutable", "Anwendung erzeugen", "", ""},
      {"ActFileSettings", "Einstellungen...", "", ""},
      {"ActFileSetupPrinter", "&Drucker einrichten...", "", ""},
      {"ActFileExit", "Be&enden", "", ""},
      {"ActEditEdit", "&Entwerfen", "", ""},
      {"ActWindowTileVertical", "&Nebeneinander", "", ""},
      {"ActWindowTileHorizontal", "&\xDC" "bereinander", "", ""},
      {"ActWindowCascade", "&\xDC" "berlappend", "", ""},
      {"ActWindowMinimizeAll", "&Minimieren", "", ""},
      {"ActWindowArrange", "Symbole &anordnen", "", ""},
      {"ActWindowClose", "&Schlie\xDF" "en", "", ""},
      {"ActWindowCloseAll", "A&lle schlie\xDF" "en", "", ""},
      {"ActWindowProjectNavigatorAlign", "&Projektfenster links anordnen", "", ""},
      {"ActWindowProjectNavigatorToggle", "P&rojektfenster ein- und ausblenden", "", ""},
      {"ActHelpContents", "&Inhalt", "F1", "Ctrl+F1"},
      {"ActHelpInfo", "&\xDC" "ber CorvoDB Studio...", "", ""},
      {"ActDebugStepOver", "&\xDC" "berspringen", "F8", ""},
      {"ActDebugTraceInto", "&Betreten", "F7", ""},
      {"ActDebugPause", "Pa&use", "", ""},
      {"ActDebugReset", "&Zur\xFC" "cksetzen", "Ctrl+F2", ""},
      {"ActDebugEvaluate", "&Auswerten...", "Ctrl+F7", ""},
      {"ActDebugContinue", "&Fortsetzen", "", ""},
  };
  return kActions;
}

namespace {

// The caption stays null here; the entry carries the command's name and nothing else to show.
TFrameMenuEntry Act(const char* name) { return {name, nullptr, 0, 0, {}}; }
// A null Action tells a walker of the tree to skip the name lookup, which matters because a string
// cannot be built from a null pointer.
TFrameMenuEntry Separator() { return {nullptr, "-", 0, 0, {}}; }
// Takes the finished child list by value and moves it in, so nested calls build the tree from the
// innermost menu outwards. An empty list is allowed and yields a sub menu without entries.
TFrameMenuEntry Sub(const char* caption, int group, std::vector<TFrameMenuEntry> items) {
  return {nullptr, caption, group, 0, std::move(items)};
}

}  // namespace

// Group indexes: a data window's menus go between "&Datei" (0) and
// "&Fenster" (8); "&Hilfe" stays last.
const std::vector<TFrameMenuEntry>& DesignModeMenu() {
  // The group index counts at the top level: a child's menu with group 1 lands between 0 and 8,
  // directly after "&Datei". The nested sub menus just carry 0. Not each command has an entry
  // here; ActFileSave and ActEditEdit, for example, are in the command table but in neither menu.
  static const std::vector<TFrameMenuEntry> kMenu = {
      Sub("&Datei", 0,
          {Sub("&Neu", 0,
               {Act("ActFileNewProject"), Separator(), Act("ActFileNewTable"),
                Sub("&Formular", 0, {Act("ActFileNewForm"), Act("ActFileNewFormEmpty")}), Act("ActFileNewModule"),
                Act("ActFileNewReport"), Act("ActFileNewJob")}),
           Act("ActFileOpenProject"), Act("ActFileOpenSampleProject"), Sub("Zuletzt ge\xF6" "ffnete Projekte", 0, {}),
           Separator(), Act("ActFileSaveAll"), Act("ActFileClose"), Separator(), Act("ActFileSettings"),
           Act("ActFileSetupPrinter"), Separator(), Act("ActFileAddToProject"), Act("ActFileRenameElement"),
           Act("ActFileRemoveFromProject"), Separator(), Act("ActFileApplicationCompile"),
           Act("ActFileApplicationTest"), Act("ActFileApplicationCreateExecutable"), Separator(),
           Act("ActFileExit")}),
      Sub("&Debug", 2,
          {Act("ActDebugStepOver"), Act("ActDebugTraceInto"), Act("ActDebugPause"), Act("ActDebugReset"),
           Act("ActDebugEvaluate"), Act("ActDebugContinue")}),
      Sub("&Fenster", 8,
          {Act("ActWindowTileVertical"), Act("ActWindowTileHorizontal"), Act("ActWindowCascade"),
           Act("ActWindowMinimizeAll"), Act("ActWindowArrange"), Separator(), Act("ActWindowClose"),
           Act("ActWindowCloseAll"), Separator(), Act("ActWindowProjectNavigatorAlign"),
           Act("ActWindowProjectNavigatorToggle")}),
      Sub("&Hilfe", 9, {Act("ActHelpContents"), Act("ActHelpInfo")}),
  };
  return kMenu;
}

const std::vector<TFrameMenuEntry>& UserModeMenu() {
  // The first entry is written out by hand because it needs a Tag, and the three helpers set that
  // to 0. With a null Action and no items it looks like an empty sub menu; the tag is what tells
  // it apart.
  static const std::vector<TFrameMenuEntry> kMenu = {
      Sub("&Tabelle", 0,
          {{nullptr, "Tabellen", 0, kUserTableMenuPlaceholderTag, {}}, Separator(), Act("ActFileExit")}),
      Sub("&Hilfe", 9, {Act("ActHelpContents"), Act("ActHelpInfo")}),
  };
  return kMenu;
}

// A table without a pattern, so a new window kind needs its own case. It cannot be reversed: kinds
// 0 and 11 share picture 7, kinds 5 and 9 share picture 6.
int TabImageIndexOf(int windowKind) {
  switch (windowKind) {
    case 0: return 7;
    case 1: return 0;
    case 2: return 4;
    case 3: return 1;
    case 4: return 2;
    case 5: return 6;
    case 6: return 9;
    case 7: return 8;
    case 8: return 3;
    case 9: return 6;
    case 10: return 10;
    case 11: return 7;
    // An unknown kind gives -1, which is no valid list position.
    default: return -1;
  }
}

// The order of the tests is the rule: an empty title wins over everything, then a runtime start,
// then the mode. So an empty title with mode 2 and a runtime start still gives the studio name,
// while "Beispiel" with the same arguments gives just "Beispiel".
std::string FrameCaption(const std::string& title, int mode, bool startedByRuntime) {
  if (title.empty()) return kStudioName;
  if (startedByRuntime) return title;
  if (mode == 0) {
    // Appended piece by piece: g++ 12 warns falsely (-Warray-bounds) on the
    // chained operator+ over the constant name in optimised builds.
    std::string caption(kStudioName);
    caption += " - ";
    caption += title;
    return caption;
  }
  // Reached for any mode other than 0. The project title comes first here, the reverse of design
  // mode: "Beispiel - CorvoDB Studio 4 (User-Modus)".
  return title + " - " + kStudioName + " (User-Modus)";
}

bool AppendHintLine(std::string& text, const std::string& line) {
  // Cutting to two below the limit leaves room for the line break: 5000 characters become 2052 + 2
  // = 2054, which just fits an empty pane.
  std::string add = line.substr(0, kHintsLimit - 2) + "\r\n";
  bool cleared = false;
  // Exactly 2054 still fits. An empty text cannot get in here, since the added piece is at most
  // 2054 long, so a true answer means earlier hints were really dropped.
  if (text.size() + add.size() > kHintsLimit) {
    text.clear();
    cleared = true;
  }
  text += add;
  return cleared;
}

// Only works out the path; nothing is created on disk. For project "/p/x.cvd" without an
// application-data folder the answer is "/p".
std::string FramePerUserFolder(const std::string& appDataFolder, const std::string& projectFile,
                               const std::string& executableFolder) {
  if (!appDataFolder.empty()) return appDataFolder + "/Halvorn/CorvoDB Studio";
  return projectFile.empty() ? executableFolder : FolderOf(projectFile);
}

std::string FramePerUserFile(const std::string& perUserFolder, const std::string& file, const std::string& extension) {
  std::string name = NameOf(file);
  const size_t dot = name.find_last_of('.');
  // Cuts the last extension only, so "a.b.cvd" becomes "a.b". A dot at position 0 is kept,
  // otherwise a name such as ".x" would shrink to nothing.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  std::string folder = perUserFolder;
  // An empty folder gets no slash; adding one would turn a relative name into a path at the file
  // system's root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + name + extension;
}

}  // namespace cvd::shell
