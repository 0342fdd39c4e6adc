/*
 * Decides which window a project element gets and does the work around it, leaving the widgets to
 * the host. OpenElementWindow is the one place that makes and registers a window; activating,
 * linked records and new event procedures go through it. Windows are known by ids, with 0 for
 * none. Project text is 8-bit here and becomes a QString only for the prompts. Searches and text
 * building are free functions that need no host.
 */
#include "app/shell/script/element_windows.h"

#include <algorithm>
#include <exception>

#include "app/dialogs/small_dialog_model.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {

namespace {

// Non-ASCII literals must pass through here: QString would read their 8-bit escapes, such as \xFC,
// as UTF-8. Literals handed over without Q are plain ASCII.
QString Q(const std::string& ansi) { return QString::fromStdU16String(os::AnsiToWide(ansi)); }

// Cuts at the last dot: "a.b.mod" gives "a.b", and a name without a dot stays whole.
std::string Stem(const std::string& fileName) {
  std::string name = NameOf(fileName);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Fills the first %s only, so nested calls fill the placeholders from left to right. Text without
// one comes back unchanged.
std::string Replace(std::string text, const std::string& value) {
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// The destructor unlocks, so early returns and exceptions release painting too. Copying is deleted
// because a copy would unlock a second time.
struct TPaintingLock {
  ILmxElementWindowHost& host;
  explicit TPaintingLock(ILmxElementWindowHost& h) : host(h) { host.LockPainting(); }
  ~TPaintingLock() { host.UnlockPainting(); }
  TPaintingLock(const TPaintingLock&) = delete;
  TPaintingLock& operator=(const TPaintingLock&) = delete;
};

// The form that shows a table's linked records when none is named: the
// first one marked for it, else the table's first form.
TLmxProjectForm* FirstForm(const TLmxProjectFamily& family) {
  if (TLmxProjectForm* marked = family.GetLinkedRecordsForm()) return marked;
  for (size_t i = 0; i < family.ElementCount(); ++i)
    if (family.GetElement(i)->Kind() == kKindForm) return static_cast<TLmxProjectForm*>(family.GetElement(i));
  return nullptr;
}

}  // namespace

// Searches family by family, each in element order, and returns the first hit; the order of the
// kinds sets no priority.
TLmxProjectElement* FindElementOfKind(const TLmxProject& project, const std::string& name,
                                      std::initializer_list<int16_t> kinds) {
  for (size_t i = 0; i < project.FamilyCount(); ++i) {
    TLmxProjectFamily& family = *project.GetFamily(i);
    for (size_t j = 0; j < family.ElementCount(); ++j) {
      TLmxProjectElement* element = family.GetElement(j);
      if (std::find(kinds.begin(), kinds.end(), element->Kind()) != kinds.end() &&
          SameText(element->GetCompleteName(), name))
        return element;
    }
  }
  return nullptr;
}

// The cast is valid because the search lets through kKindForm elements alone. Adding a kind here
// would break it.
TLmxProjectForm* FindFormByCompleteName(const TLmxProject& project, const std::string& name) {
  return static_cast<TLmxProjectForm*>(FindElementOfKind(project, name, {kKindForm}));
}

TLmxProjectReport* FindReportByCompleteName(const TLmxProject& project, const std::string& name) {
  return static_cast<TLmxProjectReport*>(FindElementOfKind(project, name, {kKindReport}));
}

// When a job and a report share the name, whichever comes first in the project is returned, so a
// caller has to look at its Kind().
TLmxProjectElement* FindPrintableByCompleteName(const TLmxProject& project, const std::string& name) {
  return FindElementOfKind(project, name, {kKindJob, kKindReport});
}

std::string ElementWindowCaption(const std::string& name, int kind, bool design) {
  std::string caption = kind == kWindowDataModel ? std::string("Datenmodell") : name;
  if (design) caption += " [Entwurf]";
  return caption;
}

// Modes 2 to 5 select, 6 and 7 edit, 8 and 9 enter new records; any other mode keeps the first
// text, for viewing.
std::string LinkedRecordsComment(int mode, const std::string& table, const std::string& link) {
  // The literal is split after \xFC because the "b" and "e" that follow are hex digits and would
  // be taken into the escape.
  const char* text = "Mit %s \xFC" "ber %s verkn\xFCpfte Datens\xE4tze betrachten.";
  if (mode == 8 || mode == 9) text = "Mit %s \xFC" "ber %s verkn\xFCpfte Datens\xE4tze neu eingeben.";
  if (mode == 6 || mode == 7) text = "Mit %s \xFC" "ber %s verkn\xFCpfte Datens\xE4tze bearbeiten.";
  if (mode >= 2 && mode <= 5) text = "Mit %s \xFC" "ber %s verkn\xFCpfte Datens\xE4tze ausw\xE4hlen.";
  return Replace(Replace(text, table), link);
}

TLmxNewProcedure AppendEventProcedure(std::vector<std::string>& lines, const std::string& name) {
  auto present = [&](const std::string& candidate) {
    // The closing semicolon keeps longer names apart: "procedure Click2;" does not make "Click"
    // count as present. The comparison is case-sensitive.
    const std::string wanted = "procedure " + candidate + ";";
    for (const std::string& line : lines)
      if (line.find(wanted) != std::string::npos) return true;
    return false;
  };
  std::string unique = name;
  // With "Click" and "Click2" in the text, n goes from 2 to 3 and the result is "Click3".
  for (int n = 2; present(unique); ++n) unique = name + std::to_string(n);
  lines.push_back("");
  lines.push_back("");
  lines.push_back("procedure " + unique + ";");
  lines.push_back("");
  lines.push_back("endproc;");
  return {unique, static_cast<int>(lines.size()) - 2};
}

// The list is built in a fixed order, from the other tables to the form. Without a current family
// it holds at most the form's module.
std::string VisibleModules(const TLmxProject& project, const TLmxProjectFamily* current,
                           const TLmxProjectForm* form, bool ownOnly) {
  std::vector<std::string> names;
  // The two flags pick the table module and the remaining modules separately, which lets the
  // current family be walked twice to put its table module after its others.
  auto modulesOf = [&](const TLmxProjectFamily& family, bool withTableModule, bool otherModules) {
    const TLmxProjectModule* tableModule = family.GetTableModule();
    for (size_t i = 0; i < family.ElementCount(); ++i) {
      const TLmxProjectElement* e = family.GetElement(i);
      if (e->Kind() != kKindModule) continue;
      const bool isTableModule = e == tableModule;
      if ((isTableModule && withTableModule) || (!isTableModule && otherModules)) names.push_back(Stem(e->FileName));
    }
  };
  if (current != nullptr && !ownOnly)
    for (size_t i = 0; i < project.FamilyCount(); ++i)
      if (project.GetFamily(i) != current) modulesOf(*project.GetFamily(i), true, true);
  if (current != nullptr) {
    modulesOf(*current, false, true);
    modulesOf(*current, true, false);
  }
  if (form != nullptr && form->HasModule()) names.push_back(Stem(form->Module().FileName));
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ",") + n;
  return list;
}

TLmxElementWindows::TLmxElementWindows(TLmxProjectLifecycle& life, ILmxElementWindowHost& host,
                                       ui::IPromptService& prompts)
    : life_(life), host_(host), prompts_(prompts) {}

void TLmxElementWindows::Fail(const std::string& name, const std::string& reason) {
  prompts_.MessageBox(Q("Projektelement '" + name + "' kann nicht ge\xF6" "ffnet werden - " + reason), "Fehler",
                      ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
}

// At most one report designer may be open. The first one found decides: a No, or a window that
// refuses to close, stops the new one from opening.
bool TLmxElementWindows::AllowReportDesigner() {
  for (const TLmxChildRef& child : host_.Children()) {
    if (child.Kind != kWindowReport || !child.Design) continue;
    const ui::TModalResult answer = prompts_.MessageBox(
        Q(Replace("Es ist nicht m\xF6glich mehrere Berichte gleichzeitig zu bearbeiten.\r\nSoll der Editor f\xFCr %s "
                  "jetzt geschlossen werden?",
                  child.ElementName)),
        Q("Best\xE4tigen"), ui::TMessageButtons::YesNo, ui::TMessageIcon::Question);
    if (answer != ui::TModalResult::Yes) return false;
    return host_.CloseChild(child.Id);
  }
  return true;
}

// The checks run from cheap to disruptive, and nothing is made until they have all passed. Some
// refusals show a message and others return 0 silently, so a caller must not assume the user was
// told.
int32_t TLmxElementWindows::OpenElementWindow(const std::string& name, int kind, bool design) {
  if (!host_.HasTreeNode(name, kind)) {
    Fail(name, "Projektknoten kann nicht gefunden werden");
    return 0;
  }
  if (kind == 1 || kind == 2 || kind == 8) return 0;
  // Jobs and reports have a window only in design.
  if ((kind == kWindowJob || kind == kWindowReport) && !design) return 0;
  if (kind == kWindowReport) {
    // The report's element and file are checked before AllowReportDesigner, so that no open
    // designer is closed for a report that cannot be shown.
    TLmxProject* project = life_.Project();
    const TLmxProjectElement* report = project == nullptr ? nullptr : FindReportByCompleteName(*project, name);
    if (report == nullptr || !FileExists(report->FileName)) return 0;
    if (!AllowReportDesigner()) return 0;
  }
  if (!host_.CanMake(kind, design)) {
    Fail(name, "Dieses Fenster ist in diesem Programm noch nicht verf\xFC" "gbar");
    return 0;
  }
  // Held to the end of the method, so the opening procedure of a form also runs with painting
  // locked.
  TPaintingLock lock(host_);
  int32_t id = 0;
  try {
    id = host_.MakeWindow(kind, name, design, ElementWindowCaption(name, kind, design));
    if (id == 0) return 0;
    host_.RegisterChild(id, kind, name, design);
  } catch (const std::exception& e) {
    // A nonzero id here means the window was made but registering it threw; it is freed so that no
    // unregistered window remains.
    if (id != 0) host_.FreeWindow(id);
    Fail(name, e.what());
    return 0;
  }
  // Runs after registration and outside the try block: an exception from the opening procedure
  // reaches the caller and the window stays registered.
  if (kind == kWindowForm && !design) host_.RunOpeningProcedure(id);
  return id;
}

// An element may be open both in design and in use, so the design flag has to match as well. If
// several windows match, the last in the list is taken.
int32_t TLmxElementWindows::OpenOrActivate(const std::string& name, int kind, bool design) {
  int32_t id = 0;
  for (const TLmxChildRef& child : host_.Children())
    if (child.Kind == kind && child.Design == design && SameText(child.ElementName, name)) id = child.Id;
  if (id == 0) id = OpenElementWindow(name, kind, design);
  if (id != 0) host_.Activate(id);
  return id;
}

// For callers that need no results: the run is local, so the chosen ids and the result code are
// dropped on return.
bool TLmxElementWindows::ShowLinkedRecords(int mode, const std::string& formName, const std::string& table,
                                           const std::string& link, bool lookup) {
  TLmxLinkedRun run;
  run.Mode = mode;
  return ShowLinkedRecords(run, formName, table, link, lookup);
}

bool TLmxElementWindows::ShowLinkedRecords(TLmxLinkedRun& run, const std::string& formName, const std::string& table,
                                           const std::string& link, bool lookup) {
  const int mode = run.Mode;
  // ModalActive is only read here; whoever runs a window modally has to set and clear it.
  if (ModalActive) {
    prompts_.MessageBox(Q("Das Datenfenster kann nicht angezeigt werden. \r\nDas Verschachteln modaler Fenster ist "
                          "nicht m\xF6glich."),
                        "Information", ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
    return false;
  }
  TLmxProject* project = life_.Project();
  TLmxProjectFamily* family = project == nullptr ? nullptr : project->FindFamily(table);
  TLmxProjectForm* form = nullptr;
  // The form name is looked up within the table's own family. A hit of another kind is not used,
  // and FirstForm then chooses.
  if (family != nullptr && !formName.empty()) {
    TLmxProjectElement* named = family->FindElementByName(formName);
    if (named != nullptr && named->Kind() == kKindForm) form = static_cast<TLmxProjectForm*>(named);
  }
  if (form == nullptr && family != nullptr) form = FirstForm(*family);
  // A bare table window is the last resort, allowed in design mode only. An unknown table leaves
  // family null and ends in the message below.
  const bool tableWindow = form == nullptr && family != nullptr && life_.Mode == kDesignMode;
  if (form == nullptr && !tableWindow) {
    if (lookup)
      prompts_.MessageBox(Q(Replace("Kein geeignetes Formular f\xFCr Tabelle '%s' gefunden. \r\n(Das "
                                    "Standard-Tabellenfenster ist im User-Modus nicht verf\xFC" "gbar)",
                                    table)),
                          "Fehler", ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    else
      prompts_.MessageBox(Q("Es gibt kein geeignetes Formular zur Anzeige der angekoppelten Datens\xE4tze."),
                          "Information", ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
    return false;
  }
  // Read before the new window opens, since afterwards the active child may be a different one.
  const int32_t previous = host_.ActiveChild();
  const int32_t id = form != nullptr ? OpenElementWindow(form->GetCompleteName(), kWindowForm, false)
                                     : OpenElementWindow(family->Name, kWindowTable, false);
  if (id == 0) return false;
  // A comment supplied by the caller is kept. It has to be set before the run, which displays it.
  if (run.Comment.empty()) run.Comment = LinkedRecordsComment(mode, table, link);
  host_.RunLinkedRecords(id, run);
  if (previous != 0) host_.Activate(previous);
  return true;
}

void TLmxElementWindows::RunMacro(scripting::TCvdMelloModule& module, const TLmxProjectFamily* family,
                                  const TLmxProjectForm* form, bool ownOnly, bool choose,
                                  const std::string& parameter, const std::string& procedure) {
  // Removes the wait box on each way out: normal end, cancelled dialog or exception.
  struct TWaitBoxGoes {
    ILmxElementWindowHost& host;
    ~TWaitBoxGoes() { host.RemoveWaitBox(); }
  } waitBoxGoes{host_};
  // The units are handed over before the procedure is chosen or run, so the statement is run with
  // the right modules visible.
  if (TLmxProject* project = life_.Project()) life_.Scripting().UseUnits(VisibleModules(*project, family, form, ownOnly));
  std::string name = procedure;
  if (choose) {
    std::optional<std::string> chosen = host_.ChooseProcedure(module);
    if (!chosen) return;
    name = *chosen;
  }
  // Cleared before the run so that a flag left from an earlier macro cannot close the frame.
  life_.EndProgram = false;
  // The parameter is inserted as source text: "Show" with "5" becomes "Show(5)", and without a
  // parameter just "Show".
  const std::string statement = parameter.empty() ? name : name + "(" + parameter + ")";
  // Errors other than the user break are rethrown to the caller, in which case the frame is not
  // asked to close.
  try {
    module.RunStatementText(0, os::AnsiToWide(statement));
  } catch (const scripting::EMelloRuntime& e) {
    // The stop that EndProg or the user's Ctrl+U asked for ends the run; it
    // is no failure.
    if (e.ErrorCode != -kErrUserBreak) throw;
  }
  if (life_.EndProgram) host_.PostClose();
}

// The module must exist before its window can be opened, as the window is found by the module's
// complete name.
std::string TLmxElementWindows::NewEventProcedure(TLmxProjectForm& form, const std::string& name) {
  if (!form.HasModule()) host_.CreateFormModule(form);
  const int32_t id = OpenOrActivate(form.Module().GetCompleteName(), kWindowFormModule, true);
  std::vector<std::string>* lines = id == 0 ? nullptr : host_.ModuleLines(id);
  if (lines == nullptr) return {};
  // Edits the window's own lines through the pointer, so ModuleEdited must follow to place the
  // cursor and mark the change. The name returned may carry a number the caller did not ask for.
  const TLmxNewProcedure added = AppendEventProcedure(*lines, name);
  host_.ModuleEdited(id, added.CursorLine);
  return added.Name;
}

bool TLmxElementWindows::RenameTable(TLmxProjectFamily& family) {
  const std::string file = NameOf(family.FileName);
  // The size test comes first because size() - 4 is unsigned and would wrap for shorter names.
  if (file.size() >= 4 && SameText(file.substr(file.size() - 4), ".REL")) {
    prompts_.MessageBox(Q(Replace("Die Tabelle '%s' kann nicht umbenannt werden.", family.Name)), "Information",
                        ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
    return false;
  }
  // Ids are collected first and closed only after the user agrees. For table "KUNDEN" both
  // "KUNDEN" and "Kunden.Liste" match, while "KUNDENALT" does not, as its character at index 6 is
  // no dot.
  std::vector<int32_t> windows;
  for (const TLmxChildRef& child : host_.Children()) {
    const std::string& n = child.ElementName;
    if (SameText(n, family.Name) || (n.size() > family.Name.size() && n[family.Name.size()] == '.' &&
                                     SameText(n.substr(0, family.Name.size()), family.Name)))
      windows.push_back(child.Id);
  }
  if (!windows.empty()) {
    if (prompts_.MessageBox(Q("Zum Restrukturieren m\xFCssen alle Fenster der Tabelle geschlossen sein. Fenster "
                              "schlie\xDF" "en?"),
                            Q("Best\xE4tigen"), ui::TMessageButtons::YesNo,
                            ui::TMessageIcon::Question) != ui::TModalResult::Yes)
      return false;
    // A refusal stops the rename, but windows closed before it stay closed.
    for (int32_t id : windows)
      if (!host_.CloseChild(id)) return false;
  }
  const std::optional<QString> answer = prompts_.Input("Tabelle umbenennen", "Neuer Name", Q(family.Name), false);
  if (!answer || answer->trimmed().isEmpty()) return false;
  const std::string newName = os::WideToAnsi(answer->trimmed().toStdU16String());
  data::TCvdTable* table = life_.FindProjectTable(family.Name);
  try {
    // Thrown inside the try block so that a table that is not open ends in the same message as a
    // failed rename.
    if (table == nullptr) throw std::runtime_error("Die Tabelle ist nicht ge\xF6" "ffnet.");
    // The object model is withdrawn and the table closed before its files are renamed; only then
    // is it pointed at the new path and opened again.
    life_.UnregisterObjectModel();
    table->Close();
    table->RenameTable(newName);
    const std::string folder = FolderOf(family.FileName);
    const size_t dot = file.find_last_of('.');
    // The extension keeps its dot and comes from the old file name: "KUNDEN.DAT" in folder "data",
    // renamed to "ADRESSEN", becomes "data/ADRESSEN.DAT".
    const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
    family.Name = newName;
    family.FileName = (folder.empty() ? std::string() : folder + "/") + newName + extension;
    // TableFilePath works from the family, so its name and file name have to be updated before
    // this call.
    table->SetTableName(os::EngineName(life_.TableFilePath(family)));
    table->Open();
  } catch (const std::exception& e) {
    prompts_.MessageBox(Q(Replace("Tabelle '%s' kann nicht umbenannt werden.", family.Name) + "\r\n" + e.what()),
                        "Fehler", ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    // Tries to leave the table open after a failure. A second error is swallowed, as the user has
    // already seen the first.
    if (table != nullptr && !table->Active()) {
      try {
        table->Open();
      } catch (const std::exception&) {
      }
    }
    // The flag prevents a second registration when the failure came before the model was
    // withdrawn, as with a table that was not found.
    if (!life_.ObjectModelRegistered) {
      life_.RegisterObjectModel();
      life_.ObjectModelRegistered = true;
    }
    return false;
  }
  host_.RefreshProjectWindow();
  life_.RegisterObjectModel();
  life_.ObjectModelRegistered = true;
  return true;
}

}  // namespace cvd::shell
