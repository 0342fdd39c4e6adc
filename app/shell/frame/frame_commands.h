// The frame's commands without Qt: when each action is enabled and shown,
// the items of the user mode's table menu, the sample folder, the file of a
// history item, which help a help request opens, the user mode's
// information text, and what compiling the application has to compile.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cvd::shell {

class TLmxProject;
class TLmxProjectForm;

// What the enable rules look at, gathered in the idle pass.
struct TFrameCommandState {
  int Mode = 0;         // 0 design, 1 single-window user mode, 2 multi-window user mode
  int DebugState = 0;   // 0 none, 1 debug, 2 running, 3 paused
  bool ProjectOpen = false;
  bool ProjectPanelVisible = false;
  bool ProjectModified = false;
  bool ActiveDesignModified = false;  // the active child is a design window with changes
  bool ChildActive = false;
  // The project window allows a new element of the kind.
  bool NewTable = false, NewForm = false, NewModule = false, NewJob = false, NewReport = false;
};

enum class TFrameRule {
  Always,
  Never,
  DesignNotDebugging,
  NewTable,
  NewForm,
  NewModule,
  NewJob,
  NewReport,
  ProjectAndPanel,        // a project is open and its panel shows
  Save,                   // design mode and something to save
  DesignMode,
  ProjectOpenDesign,
  ProjectOpen,
  WindowArrange,          // hidden and disabled in single-window user mode
  ChildActiveArrange,     // a child is active; hidden in single-window user mode
  ChildActive,
  PanelVisible,
  DebugPaused,
  DebugStep,              // paused, or a design-mode project with nothing debugged
  DebugRunning,
};

struct TFrameCommandRule {
  const char* Name;
  TFrameRule Rule;
};
// The rule of every command of FrameActions(), in the same order.
const std::vector<TFrameCommandRule>& FrameCommandRules();
// Raises std::out_of_range for a name that is no command.
TFrameRule FrameRuleOf(const std::string& name);

struct TFrameCommandStatus {
  bool Enabled = false;
  bool Visible = true;
};
TFrameCommandStatus FrameCommandStatus(TFrameRule rule, const TFrameCommandState& state);

// ---- the user mode's table menu ---------------------------------------------------

struct TUserTableItem {
  std::string Caption;  // the user form's name
  int Tag = 0;          // the table's number, from 1
};
// One item per table with a user form, in table order.
std::vector<TUserTableItem> UserTableMenuItems(const TLmxProject& project);
// The form an item names: the form called Caption (its '&' left out) in
// the table numbered Tag; none when there is no such form.
TLmxProjectForm* FindUserTableForm(const TLmxProject& project, int tag, const std::string& caption);

// ---- projects -----------------------------------------------------------------------

// Where the sample projects lie: "CorvoDB Studio 4/Beispiele" in the
// documents folder, or without one "../Beispiele" beside the executable.
std::string SampleProjectFolder(const std::string& documentsFolder, const std::string& executableFolder);
// The file of a history item: its caption after the first ": ".
std::string HistoryItemFile(const std::string& caption);

// ---- help and information -------------------------------------------------------------

enum class THelpKind { None, Contents, Keyword, Topic };
struct THelpChoice {
  THelpKind Kind = THelpKind::None;
  std::string Text;  // the keyword or topic
  bool operator==(const THelpChoice&) const = default;
};
// Design mode: the word at the active editor's cursor as keyword, else the
// contents. User mode by the project's help level: 0 nothing, 1 the
// contents, 2 the topic "ctxFrm" + the active data window's form (the
// contents without one).
THelpChoice ChooseHelp(int mode, int helpLevel, const std::string& editorWord, const std::string& activeForm);

// The user mode's information box.
struct TAboutText {
  std::string Caption;
  std::string Text;
};
TAboutText UserModeAbout(const TLmxProject& project);

// ---- compiling the application -----------------------------------------------------------

struct TProgramPart {
  std::string Table;      // the table's file
  std::string ClassName;  // a form's class for form-context macros, else empty
  std::string File;
  bool operator==(const TProgramPart&) const = default;
};
struct TCompilePlan {
  std::string ProgramFile;
  std::vector<TProgramPart> Parts;
  // A part is newer than the program, or there is no program.
  bool Needed = false;
};
// A file's modification time; none when the file is missing.
using TFileAge = std::function<std::optional<std::time_t>(const std::string& file)>;
std::optional<std::time_t> FileAge(const std::string& file);
// Table by table and element by element: each program module whose file
// exists, and each form's module (with its class when the form has
// form-context macros). Jobs are no part: they compile when they run.
// ClassOf names a form's script class.
TCompilePlan PlanCompile(const TLmxProject& project, const std::string& programFile,
                         const std::function<std::string(const TLmxProjectForm&)>& classOf,
                         const TFileAge& age = FileAge);

}  // namespace cvd::shell
