// The frame's logic of the windows that show or edit a project element,
// without widgets: which window an element of a kind gets, its caption, the
// one report designer at a time, the window for linked records and for a
// lookup, the macros a data window runs with the modules they may see, the
// new event procedure of the form editor and the renaming of a table.
//
// The windows themselves are the frame's: it makes, registers, activates
// and closes them behind ILmxElementWindowHost, naming each by an id. A
// kind whose window this program does not have yet says so through the
// prompt service instead of opening nothing in silence.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/lifecycle/project_lifecycle.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::db {
class TDataSource;
}

namespace cvd::shell {

// Window kinds (the project tree's node kinds); 1, 2 and 8 open no window.
inline constexpr int kWindowDataModel = 0, kWindowTable = 3, kWindowForm = 4, kWindowModule = 5, kWindowJob = 6,
                     kWindowReport = 7, kWindowFormModule = 9;

struct TLmxChildRef {
  int32_t Id = 0;
  int Kind = 0;
  std::string ElementName;
  bool Design = false;
};

// One modal run of a window for linked records or a lookup: what it starts
// with and what it hands back.
struct TLmxLinkedRun {
  int Mode = 0;
  std::string Comment;  // set by ShowLinkedRecords unless given
  std::string LinkText, Filter, IndexName;
  // The asking window's record source: the run shows the records linked to
  // its record. Not owned; none for a lookup.
  db::TDataSource* Master = nullptr;
  int32_t StartRecord = 0;  // record number shown first; 0 none
  std::vector<int32_t> Marked;
  bool WantAutoInc = false;
  std::vector<int32_t> Ids;  // after the run
  int32_t Result = 0;        // 1 OK, 2 Abbrechen, 0 no run
};

class ILmxElementWindowHost {
 public:
  virtual ~ILmxElementWindowHost() = default;
  virtual bool HasTreeNode(const std::string& name, int kind) = 0;
  virtual void LockPainting() = 0;
  virtual void UnlockPainting() = 0;
  // Whether this program has the window of Kind (in Design) yet.
  virtual bool CanMake(int kind, bool design) = 0;
  // Makes the window with Caption: its id, 0 when none was made; throws
  // with the reason when making it failed.
  virtual int32_t MakeWindow(int kind, const std::string& name, bool design, const std::string& caption) = 0;
  virtual void FreeWindow(int32_t id) = 0;
  virtual void RegisterChild(int32_t id, int kind, const std::string& name, bool design) = 0;
  // A data window's opening procedure.
  virtual void RunOpeningProcedure(int32_t id) = 0;
  virtual std::vector<TLmxChildRef> Children() = 0;
  // False when the window refused to close.
  virtual bool CloseChild(int32_t id) = 0;
  virtual void Activate(int32_t id) = 0;
  virtual int32_t ActiveChild() = 0;
  // Shows the linked records in Window with Run's comment and runs it
  // modally in Run's mode; Run.Ids: what the run chose.
  virtual void RunLinkedRecords(int32_t id, TLmxLinkedRun& run) = 0;
  // The procedure dialog over Module's macros: the chosen one, none on
  // Cancel.
  virtual std::optional<std::string> ChooseProcedure(scripting::TCvdMelloModule& module) = 0;
  // Ends the frame (the program ended itself).
  virtual void PostClose() = 0;
  virtual void RemoveWaitBox() = 0;
  // The project window shows the project anew.
  virtual void RefreshProjectWindow() = 0;
  // The project window gives Form a module (file and element) when it has
  // none.
  virtual void CreateFormModule(TLmxProjectForm& form) = 0;
  // The editor lines of a module window; null for another window.
  virtual std::vector<std::string>* ModuleLines(int32_t id) = 0;
  // The module window's text changed: cursor to Line (0-based), modified.
  virtual void ModuleEdited(int32_t id, int line) = 0;
};

// What the window for linked records or a lookup is.
struct TLmxLinkedWindow {
  TLmxProjectForm* Form = nullptr;  // else a table window of Table
  std::string Table;
};

class TLmxElementWindows {
 public:
  TLmxElementWindows(TLmxProjectLifecycle& life, ILmxElementWindowHost& host, ui::IPromptService& prompts);

  // The new window's id, 0 when none.
  int32_t OpenElementWindow(const std::string& name, int kind, bool design);
  // The open window of that element, kind and design flag, else a new one;
  // activated.
  int32_t OpenOrActivate(const std::string& name, int kind, bool design);

  // Set while a data window runs modally (the disable-others hook).
  bool ModalActive = false;
  // The window for the records of Table linked over Link (Lookup: a record
  // of Table chosen, no link): refused during a modal run, else the named
  // form, the first form of the table or in design mode a table window;
  // none is said. Shown, run modally in Mode and the window before it
  // activated again; false when none was shown.
  bool ShowLinkedRecords(int mode, const std::string& formName, const std::string& table, const std::string& link,
                         bool lookup);
  bool ShowLinkedRecords(TLmxLinkedRun& run, const std::string& formName, const std::string& table,
                         const std::string& link, bool lookup);

  // Runs Procedure of Module (with Choose: the one the procedure dialog
  // gives) after handing the session the modules it may see; a procedure
  // that ended the program ends the frame.
  void RunMacro(scripting::TCvdMelloModule& module, const TLmxProjectFamily* family, const TLmxProjectForm* form,
                bool ownOnly, bool choose, const std::string& parameter, const std::string& procedure);

  // The form editor's new event procedure: appended to the form's module in
  // its module window (the module made when missing); the name it got,
  // empty when there is no module window.
  std::string NewEventProcedure(TLmxProjectForm& form, const std::string& name);

  // The data model's rename: asks the new name, renames the table's files
  // and its family; false when nothing was renamed.
  bool RenameTable(TLmxProjectFamily& family);

 private:
  void Fail(const std::string& name, const std::string& reason);
  bool AllowReportDesigner();

  TLmxProjectLifecycle& life_;
  ILmxElementWindowHost& host_;
  ui::IPromptService& prompts_;
};

// The form element of Project whose complete name ("TABLE.Form") is Name,
// letter case ignored; none when there is no such form. A table's module
// and form may share a name: only forms count here.
TLmxProjectForm* FindFormByCompleteName(const TLmxProject& project, const std::string& name);
// Likewise the first element of one of Kinds (kKindForm ... kKindModule),
// the report element and the first job or report (what runs and prints):
// a table's job and report may share a name too.
TLmxProjectElement* FindElementOfKind(const TLmxProject& project, const std::string& name,
                                      std::initializer_list<int16_t> kinds);
TLmxProjectReport* FindReportByCompleteName(const TLmxProject& project, const std::string& name);
TLmxProjectElement* FindPrintableByCompleteName(const TLmxProject& project, const std::string& name);

// The window's caption: "Datenmodell" for the data model, else the element
// name; design windows get " [Entwurf]".
std::string ElementWindowCaption(const std::string& name, int kind, bool design);
// The comment of a linked-records window by its mode.
std::string LinkedRecordsComment(int mode, const std::string& table, const std::string& link);

// The form editor's new event procedure appended to a module's lines: Name
// made unique by 2, 3, ... while "procedure " + name + ";" is in the text.
struct TLmxNewProcedure {
  std::string Name;
  int CursorLine = 0;  // 0-based: the empty line inside the procedure
};
TLmxNewProcedure AppendEventProcedure(std::vector<std::string>& lines, const std::string& name);

// The modules a module of Current's window may see, comma-separated: the
// other tables' program modules (unless OwnOnly), Current's modules but its
// table module, its table module, then Form's module when it has one.
std::string VisibleModules(const TLmxProject& project, const TLmxProjectFamily* current,
                           const TLmxProjectForm* form, bool ownOnly);

}  // namespace cvd::shell
