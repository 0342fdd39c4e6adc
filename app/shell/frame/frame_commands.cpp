/*
 * Decides what the frame's commands may do and computes their data, in free functions that keep no
 * state between calls beyond one constant rule table. A command name is resolved to a rule by
 * FrameRuleOf, and FrameCommandStatus turns that rule and a snapshot of the frame's state into
 * enabled and visible. UserTableMenuItems hands out table numbers that FindUserTableForm later
 * resolves, so both must see the tables in the same order. PlanCompile compares file times through
 * a function passed in, so its rules can run without touching the disk.
 */
#include "app/shell/frame/frame_commands.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "app/shell/frame/frame_tables.h"
#include "app/model/project/project.h"

namespace cvd::shell {

const std::vector<TFrameCommandRule>& FrameCommandRules() {
  using R = TFrameRule;
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference. A command without a row here makes FrameRuleOf throw.
  static const std::vector<TFrameCommandRule> kRules = {
      {"ActFileNewProject", R::Always},
      {"ActFileOpenProject", R::DesignNotDebugging},
      {"ActFileOpenSampleProject", R::Always},
      {"ActFileNewTable", R::NewTable},
      {"ActFileNewForm", R::NewForm},
      {"ActFileNewFormEmpty", R::NewForm},
      {"ActFileNewModule", R::NewModule},
      {"ActFileNewJob", R::NewJob},
      {"ActFileNewReport", R::NewReport},
      {"ActFileAddToProject", R::ProjectAndPanel},
      {"ActFileRemoveFromProject", R::ProjectAndPanel},
      {"ActFileRenameElement", R::Never},
      {"ActFileSave", R::Save},
      {"ActFileSaveAll", R::DesignMode},
      {"ActFileClose", R::Always},
      {"ActFileApplicationCompile", R::ProjectOpenDesign},
      {"ActFileApplicationTest", R::ProjectOpen},
      {"ActFileApplicationCreateExecutable", R::ProjectOpen},
      {"ActFileSettings", R::Always},
      {"ActFileSetupPrinter", R::Always},
      {"ActFileExit", R::Always},
      {"ActEditEdit", R::Always},
      {"ActWindowTileVertical", R::WindowArrange},
      {"ActWindowTileHorizontal", R::WindowArrange},
      {"ActWindowCascade", R::WindowArrange},
      {"ActWindowMinimizeAll", R::WindowArrange},
      {"ActWindowArrange", R::WindowArrange},
      {"ActWindowClose", R::ChildActiveArrange},
      {"ActWindowCloseAll", R::ChildActive},
      {"ActWindowProjectNavigatorAlign", R::PanelVisible},
      {"ActWindowProjectNavigatorToggle", R::ProjectOpen},
      {"ActHelpContents", R::Always},
      {"ActHelpInfo", R::Always},
      // The debugger steps, resets and evaluates only while paused; with
      // nothing debugged, stepping starts the active window's run under it.
      {"ActDebugStepOver", R::DebugStep},
      {"ActDebugTraceInto", R::DebugStep},
      {"ActDebugPause", R::DebugRunning},
      {"ActDebugReset", R::DebugPaused},
      {"ActDebugEvaluate", R::DebugPaused},
      {"ActDebugContinue", R::DebugPaused},
  };
  return kRules;
}

TFrameRule FrameRuleOf(const std::string& name) {
  // A linear search with exact, case-sensitive comparison; the first matching row wins.
  for (const TFrameCommandRule& rule : FrameCommandRules())
    if (name == rule.Name) return rule.Rule;
  throw std::out_of_range("no frame command " + name);
}

// Depends only on its two arguments, so it can be asked again in every idle pass. Each result is
// the pair enabled, visible. Only the two arrange rules ever hide a command; the others just
// disable it.
TFrameCommandStatus FrameCommandStatus(TFrameRule rule, const TFrameCommandState& s) {
  const bool design = s.Mode == 0;
  const bool singleWindow = s.Mode == 1;
  switch (rule) {
    case TFrameRule::Always: return {true, true};
    case TFrameRule::Never: return {false, true};
    case TFrameRule::DesignNotDebugging: return {design && s.DebugState == 0, true};
    case TFrameRule::NewTable: return {s.NewTable, true};
    case TFrameRule::NewForm: return {s.NewForm, true};
    case TFrameRule::NewModule: return {s.NewModule, true};
    case TFrameRule::NewJob: return {s.NewJob, true};
    case TFrameRule::NewReport: return {s.NewReport, true};
    case TFrameRule::ProjectAndPanel: return {s.ProjectOpen && s.ProjectPanelVisible, true};
    // A modified project alone is enough, but in the user modes the command stays disabled
    // whatever has changed.
    case TFrameRule::Save: return {design && (s.ActiveDesignModified || s.ProjectModified), true};
    case TFrameRule::DesignMode: return {design, true};
    case TFrameRule::ProjectOpenDesign: return {s.ProjectOpen && design, true};
    case TFrameRule::ProjectOpen: return {s.ProjectOpen, true};
    // In mode 1 this gives false, false; in modes 0 and 2 it gives true, true, even with no child
    // open.
    case TFrameRule::WindowArrange: return {!singleWindow, !singleWindow};
    case TFrameRule::ChildActiveArrange: return {s.ChildActive && !singleWindow, !singleWindow};
    case TFrameRule::ChildActive: return {s.ChildActive, true};
    case TFrameRule::PanelVisible: return {s.ProjectPanelVisible, true};
    case TFrameRule::DebugPaused: return {s.DebugState == 3, true};
    // Paused (3) enables stepping in every mode. With state 0 it takes design mode and an open
    // project, since the step then starts a run; while running (2) it is disabled.
    case TFrameRule::DebugStep: return {s.DebugState == 3 || (design && s.ProjectOpen && s.DebugState == 0), true};
    case TFrameRule::DebugRunning: return {s.DebugState == 2, true};
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new rule lacks its case.
  return {false, true};
}

// ---- the user mode's table menu ------------------------------------------------------

std::vector<TUserTableItem> UserTableMenuItems(const TLmxProject& project) {
  std::vector<TUserTableItem> items;
  // The tag is the table's position, not the item's: if only tables 1 and 3 have a user form, the
  // two items carry tags 1 and 3.
  for (size_t i = 0; i < project.FamilyCount(); ++i)
    if (const TLmxProjectForm* form = project.GetFamily(i)->GetUserModeForm())
      items.push_back({form->Name, static_cast<int>(i) + 1});
  return items;
}

TLmxProjectForm* FindUserTableForm(const TLmxProject& project, int tag, const std::string& caption) {
  // Tags below 1 must be refused first, because tag - 1 becomes an unsigned index and 0 would wrap
  // around. With two tables, tag 3 ends here too.
  if (tag < 1 || static_cast<size_t>(tag) > project.FamilyCount()) return nullptr;
  std::string name;
  for (char c : caption)
    if (c != '&') name += c;
  const TLmxProjectFamily& family = *project.GetFamily(static_cast<size_t>(tag) - 1);
  for (size_t i = 0; i < family.ElementCount(); ++i) {
    // The cast gives null for elements that are not forms, so a module of the same name is passed
    // over.
    auto* form = dynamic_cast<TLmxProjectForm*>(family.GetElement(i));
    if (form != nullptr && SameText(form->Name, name)) return form;
  }
  return nullptr;
}

// ---- projects ------------------------------------------------------------------------------

std::string SampleProjectFolder(const std::string& documentsFolder, const std::string& executableFolder) {
  if (!documentsFolder.empty()) {
    std::string folder = documentsFolder;
    if (folder.back() != '/') folder += '/';
    return folder + "CorvoDB Studio 4/Beispiele";
  }
  std::string folder = executableFolder;
  // An empty folder gets no slash: the result stays the relative "../Beispiele" instead of
  // starting at the root. "C:/App" gives "C:/App/../Beispiele", which is not normalized.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "../Beispiele";
}

std::string HistoryItemFile(const std::string& caption) {
  // The space is part of the search, so a drive's colon does not match: "1: C:/Daten/x" gives
  // "C:/Daten/x", and a plain "C:/Daten/x" comes back whole.
  const size_t colon = caption.find(": ");
  return colon == std::string::npos ? caption : caption.substr(colon + 2);
}

// ---- help and information ---------------------------------------------------------------------

THelpChoice ChooseHelp(int mode, int helpLevel, const std::string& editorWord, const std::string& activeForm) {
  // Design mode ignores the help level and the active form; the user modes ignore the editor's
  // word.
  if (mode == 0) {
    if (!editorWord.empty()) return {THelpKind::Keyword, editorWord};
    return {THelpKind::Contents, ""};
  }
  switch (helpLevel) {
    case hlStandard: return {THelpKind::Contents, ""};
    case hlContext:
      if (!activeForm.empty()) return {THelpKind::Topic, "ctxFrm" + activeForm};
      return {THelpKind::Contents, ""};
    // Any level other than the two above gives no help, not just 0.
    default: return {THelpKind::None, ""};
  }
}

TAboutText UserModeAbout(const TLmxProject& project) {
  // The project has a version and a revision; the version shows as
  // major.minor with minor 0.
  char version[64];
  // Version 4 with revision 12 gives " 4.0 Revision 12"; the leading space separates it from the
  // project's name.
  std::snprintf(version, sizeof version, " %d.%d Revision %d", static_cast<int>(project.Version), 0,
                static_cast<int>(project.Revision));
  TAboutText about;
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" and
  // "e" are such digits. The byte is the capital U umlaut in Latin-1, not UTF-8.
  about.Caption = "\xDC" "ber " + project.Name;
  about.Text = project.Name + version + "\r\n";
  about.Text += "Autor(en): " + project.Authors;
  return about;
}

// ---- compiling the application --------------------------------------------------------------------

std::optional<std::time_t> FileAge(const std::string& file) {
  // The error code overload does not throw for a missing file; any failure to read the time counts
  // as no file.
  std::error_code error;
  const auto time = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(time));
}

TCompilePlan PlanCompile(const TLmxProject& project, const std::string& programFile,
                         const std::function<std::string(const TLmxProjectForm&)>& classOf, const TFileAge& age) {
  TCompilePlan plan;
  plan.ProgramFile = programFile;
  const std::optional<std::time_t> programAge = age(programFile);
  // Without a program, compiling is needed even if no part is found.
  plan.Needed = !programAge;
  const auto add = [&](const std::string& table, std::string className, const std::string& file) {
    const std::optional<std::time_t> fileAge = age(file);
    // A part without a file is neither listed nor able to set Needed.
    if (!fileAge) return;
    plan.Parts.push_back({table, std::move(className), file});
    // Strictly newer: with the program at 100, a part at 100 changes nothing and one at 101 sets
    // Needed. Parts that are not newer are listed as well, so the plan always names the whole
    // program.
    if (programAge && *fileAge > *programAge) plan.Needed = true;
  };
  for (size_t i = 0; i < project.FamilyCount(); ++i) {
    const TLmxProjectFamily& family = *project.GetFamily(i);
    for (size_t j = 0; j < family.ElementCount(); ++j) {
      const TLmxProjectElement& element = *family.GetElement(j);
      switch (element.Kind()) {
        // Jobs are compiled when they run: the program's compiler refuses them.
        case kKindModule: add(family.FileName, "", element.FileName); break;
        case kKindForm: {
          // The static cast relies on Kind() returning kKindForm only for TLmxProjectForm objects.
          const auto& form = static_cast<const TLmxProjectForm&>(element);
          // classOf is called only for forms with form-context macros, so an empty class name
          // marks a module that needs none.
          if (form.HasModule())
            add(family.FileName, form.Has(fuFormContext) ? classOf(form) : std::string(), form.Module().FileName);
          break;
        }
        default: break;
      }
    }
  }
  return plan;
}

}  // namespace cvd::shell
