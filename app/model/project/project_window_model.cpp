/*
 * Drives the project window without drawing anything: it keeps a tree of nodes beside the
 * project's families and elements, and runs the window's commands on both. Nodes hold plain
 * pointers to project objects, so a node must leave the tree before its object is destroyed.
 * Execute is the entrance for commands; it hands them to the add, new and delete methods, which
 * ask the user through ui_. Changes then follow a fixed path: announce through Events, alter
 * project and tree, set Modified, call TreeChanged and the selection callback, then report the
 * change. The inspector methods at the end read and write properties as text.
 */
#include "app/model/project/project_window_model.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/base/stream/lmx_utils.h"
#include "app/model/form/form_file.h"
#include "engine/foundation/schema/column_tools.h"
#include "platform/os/file.h"

namespace cvd::shell {

namespace {

constexpr const char* kInformation = "Information";
constexpr const char* kSelectTableFirst =
    "Selektieren Sie erst die Tabelle, der das neue Element zugeordnet werden soll.";
constexpr const char* kTableFilter = "CorvoDB Tabelle (*.dat)|*.dat";
constexpr const char* kRelationFilter = "CorvoDB Relationen-Tabelle (*.rel) |*.rel";
// Stands at position 0 of the list AddTable offers, where it means opening the file dialog instead
// of taking a listed table.
constexpr const char* kBrowse = "<Durchsuchen>";

// What each element kind's file commands use.
struct TElementFileKind {
  TProjectAction New, Add;
  const char* Filter;
  // Held without the dot, because NewElement adds the dot itself. ExtensionOf returns its result
  // with the dot, so the two cannot be compared directly.
  const char* Ext;
  const char* Word;  // of the suggested file name
};
constexpr TElementFileKind kElementFiles[] = {
    {TProjectAction::NewForm, TProjectAction::AddForm, "CorvoDB Formular (*.frm) |*.frm", "frm", "Formular"},
    {TProjectAction::NewModule, TProjectAction::AddModule, "CorvoDB Modul (*.mod) |*.mod", "mod", "Modul"},
    {TProjectAction::NewJob, TProjectAction::AddJob, "CorvoDB Datenbankjob (*.job) |*.job", "job", "Datenbankjob"},
    {TProjectAction::NewReport, TProjectAction::AddReport, "CorvoDB Bericht (*.ber) |*.ber", "ber", "Bericht"},
};

// An unknown action throws instead of returning a default, so a command added later without a row
// here shows up at once.
const TElementFileKind& FileKindOf(TProjectAction action) {
  // A row has room for one New action, and the form row gives it to NewForm. The empty form shares
  // the filter, extension and word of that row, so it is mapped here by hand.
  if (action == TProjectAction::NewFormEmpty) return kElementFiles[0];
  for (const auto& k : kElementFiles)
    if (k.New == action || k.Add == action) return k;
  throw std::logic_error("no element file kind");
}

// The name without folder (either separator) and without extension.
std::string BaseName(const std::string& fileName) {
  std::string name = NameOf(fileName);
  // The last dot counts, so "Kunden.alt.dat" becomes "Kunden.alt". A name without a dot stays
  // whole.
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

// Returns the extension with its dot, ".dat" for "Kunden.dat", and an empty string when the name
// has no dot.
std::string ExtensionOf(const std::string& fileName) {
  const std::string name = NameOf(fileName);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

// Replaces the first %s by plain text substitution, not printf, so percent signs inside a file
// name are harmless. A format without %s comes back unchanged, and a second %s would stay in the
// text.
std::string Quoted(const char* format, const std::string& value) {
  std::string text = format;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

bool WriteWholeFile(const std::string& fileName, const std::string& bytes) {
  return os::FileReplace(fileName, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Used where a failed write must stop the command: the exception leaves the calling method before
// the element is added to the project, and Execute turns it into a message box.
void WriteOrRaise(const std::string& fileName, const std::string& bytes) {
  if (!WriteWholeFile(fileName, bytes))
    throw std::runtime_error("Die Datei " + fileName + " kann nicht geschrieben werden.");
}

// Ends each line with CR LF, the last one too, so the text of a new file closes with a line break.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// A range test, so it holds only while the kinds from nkForm to nkText are numbered without a gap
// and no other kind is placed between them.
bool IsElementKind(uint8_t kind) { return kind >= nkForm && kind <= nkText; }

}  // namespace

// ---- tables ------------------------------------------------------------------

const std::array<TProjectNodeKindInfo, 11>& ProjectNodeKinds() {
  // GetNodeHint and StatusText use a node's Kind as the index into this array, so a row's position
  // must equal the value of its kind. A new kind needs its row at the matching place and a larger
  // array size.
  static const std::array<TProjectNodeKindInfo, 11> kKinds = {{
      {nkDataModel, "Datenmodell", 7, 7, "Datenmodell", "Alle Tabellen des Projektes auf einen Blick"},
      {nkProject, "Projekt", 0, 0, "Projekt", "CorvoDB Projekt"},
      {nkTableFolder, "Tabellenordner", 4, 5, "", ""},
      {nkTable, "Tabelle", 1, 1, "Tabelle", "Datenbanktabelle"},
      {nkForm, "Formular", 2, 2, "Formular", "Formular"},
      {nkModule, "Modul", 6, 6, "Modul", "Quelltexte f\xFCr Makros"},
      {nkJob, "Datenbankjob", 9, 9, "Datenbankjob", "Datenbankjob"},
      {nkReport, "Bericht", 8, 8, "Bericht", "Bericht"},
      {nkText, "Text", 3, 3, "Text", "Textdokument"},
      {nkFormModule, "Formularmodul", 6, 6, "Formularmodul", "Formulargebundenes Modul"},
      {nkStartPage, "Startseite", 10, 10, "CorvoDB Studio Startseite", "Willkommen zu CorvoDB Studio!"},
  }};
  return kKinds;
}

const std::vector<TProjectActionInfo>& ProjectActions() {
  using A = TProjectAction;
  // Some literals are split, as in "\xD6" "ffnen", because a hex escape takes in as many hex
  // digits as follow: unsplit, the two f would become part of the escape. The flag at the end of a
  // row marks commands that change the project; ActionEnabled and Execute block those while
  // debugging.
  static const std::vector<TProjectActionInfo> kActions = {
      {A::Open, "ActOpen", "&Ausf\xFChren", "\xD6" "ffnen", "", "Return", false},
      {A::Design, "ActDesign", "&Entwerfen", "Entwerfen", "Alt+F9", "", false},
      {A::Delete, "ActDelete", "Ent&fernen", "Entfernen", "", "", true},
      {A::FileDelete, "ActFileDelete", "Datei l&\xF6schen", "Projektelement endg\xFCltig l\xF6schen", "", "", true},
      {A::NewTable, "ActNewTable", "&Tabelle...", "neue Tabelle hinzuf\xFCgen", "", "", true},
      {A::NewForm, "ActNewForm", "Mit allen &Feldern", "neues Formular hinzuf\xFCgen", "", "", true},
      {A::NewFormEmpty, "ActNewFormEmtpy", "&Leeres Formular", "neues leeres Formular hinzuf\xFCgen", "", "", true},
      {A::NewModule, "ActNewModule", "&Modul...", "neues Modul hinzuf\xFCgen", "", "", true},
      {A::NewJob, "ActNewJob", "&Datenbankjob...", "neuen Datenbank-Job hinzuf\xFCgen", "", "", true},
      {A::NewReport, "ActNewReport", "&Bericht...", "neuen Bericht hinzuf\xFCgen", "", "", true},
      {A::AddTable, "ActAddTable", "&Tabelle...", "existierende Tabelle hinzuf\xFCgen", "", "", true},
      {A::AddRelationTable, "ActAddRelationTable", "Re&lationstabelle...",
       "existierende Relationstabelle hinzuf\xFCgen", "", "", true},
      {A::AddForm, "ActAddForm", "&Formular...", "existierendes Formular hinzuf\xFCgen", "", "", true},
      {A::AddModule, "ActAddModule", "&Modul...", "existierendes Modul hinzuf\xFCgen", "", "", true},
      {A::AddJob, "ActAddJob", "&Datenbankjob...", "existierenden Datenbank-Job hinzuf\xFCgen", "", "", true},
      {A::AddReport, "ActAddReport", "&Bericht...", "existierenden Bericht hinzuf\xFCgen", "", "", true},
      {A::ProjectPasswords, "ActProjectPasswords", "&Projekt-Passw\xF6rter...",
       "Master- und Administrator-Passw\xF6rter festlegen", "", "", true},
      {A::TreeFullExpand, "ActTreeFullExpand", "Alles aufklappen", "alle Projektelemente aufklappen", "", "", false},
      {A::TreeFullCollapse, "ActTreeFullCollapse", "Alles zuklappen", "alle Projektelemente zuklappen", "", "",
       false},
  };
  return kActions;
}

// A linear search over a short list. The throw means an enum value was added without a row in
// ProjectActions, which would otherwise leave the command without texts and without its debugging
// lock.
const TProjectActionInfo& ProjectActionInfo(TProjectAction action) {
  for (const auto& info : ProjectActions())
    if (info.Id == action) return info;
  throw std::logic_error("unknown project action");
}

// Maps the kind stored in the project to the kind shown in the tree. An element of another kind
// throws, so ElementNode cannot build a node that the other methods would not know how to treat.
uint8_t NodeKindOfElement(const TLmxProjectElement& element) {
  switch (element.Kind()) {
    case kKindForm: return nkForm;
    case kKindModule: return nkModule;
    case kKindJob: return nkJob;
    case kKindReport: return nkReport;
    default:
      throw std::runtime_error("Unable to determine node type of LMX project element: " + element.Name);
  }
}

// Gives the starting text for table modules and form modules alike; the caller passes the first
// line, which says what the module belongs to.
std::string NewModuleText(const std::string& comment) {
  return JoinLines({comment, ".SV 1", "..Strenge Typ-Pr\xFC" "fung bei Zuweisung an Variable"});
}

// Built-in text for a new job, which NewElement falls back on when there is no new.job beside the
// program. The table name goes into the second line only.
std::vector<std::string> NewJobLines(const std::string& table) {
  return {".REPORT",
          "..Datenbankjob f\xFCr Tabelle " + table,
          "..Setzen Sie an den mit => markierten Stellen Ihren Text ein.",
          "..",
          "..Hier f\xFCgen Sie die Voreinstellungen ein.",
          "..Schriftart f\xFCr \xDC" "berschrift 1.Stufe (Header 1)",
          ".FONT \xDCs1=Arial,24,b",
          ".FONT Std=Arial,12,n",
          "..Linker Rand (page offset) 10 Zeichen, oberer Rand (margin top) 5 Zeilen",
          ".PO 10, MT 5, MR 10, MB 10",
          "..",
          ".PROLOG",
          "..Ausgaben, die nur zu Beginn gedruckt werden sollen.",
          ".SETFONT \xDCs1",
          "=>\xDC" "berschrift",
          "",
          "..",
          ".KOPF",
          "..Kopfzeile oben auf jeder Seite",
          ".SETFONT Std",
          "",
          "..",
          "=>Kopfzeile",
          ".Fu\xDF",
          "..Fu\xDFzeile unten auf jeder Seite",
          "=>Seite $Seite",
          "",
          "..",
          ".DATEN",
          "..Ausgabebereich f\xFCr jeden Datensatz",
          "..Standard-Schrift einstellen",
          ".SETFONT Std",
          "..Die ersten zwei Datenfelder auflisten (Statt der Feldnummern k\xF6nnen Sie auch die Feldnamen "
          "verwenden.)",
          "=>Daten: $1 $2",
          "..",
          ".EPILOG",
          "..Ausgaben, die nur einmal am Ende gedruckt werden sollen.",
          "=>Zusammenfassung"};
}

// ---- nodes -------------------------------------------------------------------

int TProjectTreeNode::IndexInParent() const {
  // The root has no parent and answers -1. Callers that cast the result to size_t must therefore
  // pass a node that hangs under another one.
  if (!parent_) return -1;
  for (size_t i = 0; i < parent_->children_.size(); ++i)
    if (parent_->children_[i].get() == this) return static_cast<int>(i);
  return -1;
}

TProjectTreeNode* TProjectTreeNode::Add(std::unique_ptr<TProjectTreeNode> node) {
  return Insert(children_.size(), std::move(node));
}

// Takes ownership of the node and returns a plain pointer that stays valid while the node is in
// the tree, even when the vector grows, because the vector moves the owning pointers and not the
// nodes.
TProjectTreeNode* TProjectTreeNode::Insert(size_t index, std::unique_ptr<TProjectTreeNode> node) {
  node->parent_ = this;
  // Fetched before the move, since node is empty afterwards.
  auto* raw = node.get();
  // The index is cut to the number of children: with three children an index of 9 inserts at 3,
  // which is the end.
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(std::min(index, children_.size())),
                   std::move(node));
  return raw;
}

// Looks at direct children only and returns null for any other node. The caller becomes the owner,
// so ignoring the result destroys the node with its whole subtree; RemoveElement relies on that,
// while MoveNode keeps the result to insert a table folder elsewhere.
std::unique_ptr<TProjectTreeNode> TProjectTreeNode::Take(TProjectTreeNode* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() != child) continue;
    // Ownership is moved out first, so that the erase below removes an empty slot and not the node
    // itself.
    auto node = std::move(*it);
    children_.erase(it);
    node->parent_ = nullptr;
    return node;
  }
  return nullptr;
}

// ---- the window's model ------------------------------------------------------

TLmxProjectWindowModel::TLmxProjectWindowModel(IProjectWindowUi& ui) : ui_(ui) { BuildTree(); }

TLmxProjectWindowModel::~TLmxProjectWindowModel() = default;

// Accepts null, which leads to the tree with the single no-project node. The nodes point into the
// project, so it has to stay alive until another project or null is set here.
void TLmxProjectWindowModel::SetProject(TLmxProject* project) {
  project_ = project;
  BuildTree();
  // Cleared after the rebuild, so a change flag set by a callback during BuildTree does not
  // survive.
  Modified = false;
}

void TLmxProjectWindowModel::SetDatabase(const std::string& name, const std::string& location) {
  if (!project_) return;
  project_->Database().Name = name;
  project_->Database().Location = location;
}

void TLmxProjectWindowModel::ClearTree() {
  // Reset before the nodes are destroyed, so the selection never points at a freed node.
  selected_ = nullptr;
  root_.reset();
}

void TLmxProjectWindowModel::TreeChanged() {
  if (OnTreeChanged) OnTreeChanged();
}

// Builds the node for one element, and for a form with a module also the child node of that
// module. Adding, moving and building the tree all go through here, so they give the same
// structure.
std::unique_ptr<TProjectTreeNode> TLmxProjectWindowModel::ElementNode(TLmxProjectElement& element) const {
  auto node = std::make_unique<TProjectTreeNode>(NodeKindOfElement(element), &element, element.Name);
  if (auto* form = dynamic_cast<TLmxProjectForm*>(&element); form && form->HasModule())
    node->Add(std::make_unique<TProjectTreeNode>(nkFormModule, &form->Module(), form->Module().Name));
  return node;
}

// Creates a folder with the table node as child 0 and the elements after it, so element i of the
// family is child i + 1. RemoveElement counts on this when it starts at child 1. Folder and table
// node share the family as their Object.
void TLmxProjectWindowModel::AddFamilyNodes(TLmxProjectFamily& family, size_t index) {
  const std::string text = BaseName(family.FileName);
  auto folder = std::make_unique<TProjectTreeNode>(nkTableFolder, &family, text);
  folder->Add(std::make_unique<TProjectTreeNode>(nkTable, &family, text));
  for (size_t i = 0; i < family.ElementCount(); ++i) folder->Add(ElementNode(*family.GetElement(i)));
  root_->Insert(index, std::move(folder));
}

// Throws away the old tree and makes a new one, so node pointers kept from before are invalid
// afterwards. The root is selected and both callbacks are called in either case.
void TLmxProjectWindowModel::BuildTree() {
  ClearTree();
  if (!project_) {
    // Even without a project there is one root node, with a null Object, so the window has
    // something to show and to select.
    root_ = std::make_unique<TProjectTreeNode>(nkProject, nullptr, kNoProjectText);
    selected_ = root_.get();
    TreeChanged();
    if (OnSelectionChanged) OnSelectionChanged();
    return;
  }
  root_ = std::make_unique<TProjectTreeNode>(nkProject, project_, project_->Name);
  root_->Add(std::make_unique<TProjectTreeNode>(nkDataModel, &project_->Database(), "Datenmodell"));
  // The data model node already holds position 0, hence i + 1: the first family becomes child 1,
  // the second child 2.
  for (size_t i = 0; i < project_->FamilyCount(); ++i) AddFamilyNodes(*project_->GetFamily(i), i + 1);
  root_->Expanded = true;
  selected_ = root_.get();
  TreeChanged();
  if (OnSelectionChanged) OnSelectionChanged();
}

// Lists the nodes from the top down, a parent before its children and siblings in display order.
// FindNode and FindNodeOfObject return the first match, so this order decides between several
// candidates.
std::vector<TProjectTreeNode*> TLmxProjectWindowModel::Nodes() const {
  std::vector<TProjectTreeNode*> nodes;
  // A std::function and not a plain lambda, because the walk has to call itself by name.
  const std::function<void(TProjectTreeNode*)> walk = [&](TProjectTreeNode* node) {
    nodes.push_back(node);
    for (size_t i = 0; i < node->ChildCount(); ++i) walk(node->Child(i));
  };
  if (root_) walk(root_.get());
  return nodes;
}

void TLmxProjectWindowModel::Select(TProjectTreeNode* node) {
  selected_ = node;
  if (OnSelectionChanged) OnSelectionChanged();
}

// Marks a node by a suffix in its text as well as by the flag. Repeated calls with false add the
// suffix once, and a call with true takes it off again. Since the text itself changes, names built
// from it carry the suffix in the meantime.
void TLmxProjectWindowModel::SetNodeAvailable(TProjectTreeNode* node, bool available) {
  if (!node) return;
  const std::string suffix = kNotAvailableSuffix;
  const bool has = node->Text.find(suffix) != std::string::npos;
  if (!available && !has) node->Text += suffix;
  if (available && has && node->Text.size() >= suffix.size()) node->Text.resize(node->Text.size() - suffix.size());
  node->Available = available;
  TreeChanged();
}

// Builds the dotted name that events and messages use. A form Liste in folder Kunden gives
// "Kunden.Liste", and its module gives "Kunden.Liste.Modul_Liste".
std::string TLmxProjectWindowModel::GetNodeCompleteName(const TProjectTreeNode* node) const {
  if (!node) return "";
  // Depends on the numbering of the kinds: those up to nkTable stand outside the element level and
  // are named by their own text, without a folder in front.
  if (node->Kind <= nkTable) return node->Text;
  const TProjectTreeNode* folder = GetTableFolderNode(node);
  const std::string table = folder ? folder->Text : "";
  if (node->Kind == nkFormModule) return table + "." + node->Parent()->Text + "." + node->Text;
  return table + "." + node->Text;
}

// Finds the folder from the fixed depth of each kind: table and element nodes lie directly below
// it, a form module one level deeper below its form. Nodes outside a table, such as the project or
// the data model, give null.
TProjectTreeNode* TLmxProjectWindowModel::GetTableFolderNode(const TProjectTreeNode* node) const {
  if (!node) return nullptr;
  switch (node->Kind) {
    // The node is const here only because the query is; callers get a node they may change, as
    // they do from Parent().
    case nkTableFolder: return const_cast<TProjectTreeNode*>(node);
    case nkTable:
    case nkForm:
    case nkModule:
    case nkJob:
    case nkReport: return node->Parent();
    case nkFormModule: return node->Parent() ? node->Parent()->Parent() : nullptr;
    default: return nullptr;
  }
}

// Counts table folders and not children, since the data model also hangs under the root. With the
// data model, Kunden and Artikel as children, any node inside Artikel gives 1. The result is -1
// when the selection belongs to no table.
int TLmxProjectWindowModel::SelectedTableIndex() const {
  const TProjectTreeNode* folder = GetTableFolderNode(selected_);
  if (!folder || !root_) return -1;
  int index = 0;
  for (size_t i = 0; i < root_->ChildCount(); ++i) {
    const TProjectTreeNode* child = root_->Child(i);
    if (child->Kind != nkTableFolder) continue;
    if (child == folder) return index;
    ++index;
  }
  return -1;
}

// Name and kind must both match. The kind is needed because a table folder and its table node have
// the same complete name.
TProjectTreeNode* TLmxProjectWindowModel::FindNode(const std::string& completeName, int kind) const {
  for (auto* node : Nodes())
    if (node->Kind == kind && SameText(GetNodeCompleteName(node), completeName)) return node;
  return nullptr;
}

// For a family this returns the folder and not the table node: both carry the same Object, and the
// folder comes first in Nodes. Null finds nothing, although the root without a project has a null
// Object.
TProjectTreeNode* TLmxProjectWindowModel::FindNodeOfObject(const TLmxInspectableModel* object) const {
  for (auto* node : Nodes())
    if (node->Object == object && object != nullptr) return node;
  return nullptr;
}

std::string TLmxProjectWindowModel::GetNodeHint(const TProjectTreeNode* node) const {
  // The range check comes before the array access, so a kind without a row gives an empty hint.
  return node && node->Kind < ProjectNodeKinds().size() ? ProjectNodeKinds()[node->Kind].Hint : "";
}

std::string TLmxProjectWindowModel::StatusText() const {
  return selected_ && selected_->Kind < ProjectNodeKinds().size() ? ProjectNodeKinds()[selected_->Kind].StatusText
                                                                   : "";
}

// A table folder gives null although it has an Object; the family is inspected through its table
// node.
TLmxInspectableModel* TLmxProjectWindowModel::InspectedObject(const TProjectTreeNode* node) const {
  if (!node || !project_) return nullptr;
  switch (node->Kind) {
    case nkDataModel:
    case nkProject:
    case nkTable:
    case nkForm:
    case nkModule:
    case nkJob:
    case nkReport:
    case nkFormModule: return node->Object;
    default: return nullptr;
  }
}

// ---- form modules --------------------------------------------------------------

void TLmxProjectWindowModel::CheckFormModules(TLmxProject& project) {
  // Goes through the forms of a loaded project: a module without a name gets one made from the
  // form's name, and a module file that is no longer on disk is dropped from the entry. Modified
  // is left alone, so this repair does not count as a change.
  for (size_t i = 0; i < project.FamilyCount(); ++i) {
    TLmxProjectFamily* family = project.GetFamily(i);
    for (size_t j = 0; j < family->ElementCount(); ++j) {
      auto* form = dynamic_cast<TLmxProjectForm*>(family->GetElement(j));
      if (!form) continue;
      if (form->Module().Name.empty()) form->Module().Name = "Modul_" + form->Name;
      if (!form->Module().FileName.empty() && !FileExists(form->Module().FileName)) form->Module().FileName.clear();
    }
  }
}

// Makes sure there is a usable path without touching the disk. A name that already ends in .mod is
// kept. Otherwise the path is derived from the form, so "forms/Kunden.frm" leads to
// "forms/Modul_Kunden.mod".
void TLmxProjectWindowModel::EnsureFormModuleFileName(TLmxProjectForm& form) {
  std::string& file = form.Module().FileName;
  const std::string ext = ExtensionOf(file);
  if (ext.size() == 4 && SameText(ext, ".mod")) return;
  const std::string folder = FolderOf(form.FileName);
  file = (folder.empty() ? "" : folder + "/") + "Modul_" + BaseName(form.FileName) + ".mod";
}

void TLmxProjectWindowModel::CreateFormModuleFile(TLmxProjectForm& form) {
  EnsureFormModuleFileName(form);
  // An existing file is kept as it is, so a module the user has already written is not replaced by
  // the starting text.
  if (!FileExists(form.Module().FileName))
    WriteOrRaise(form.Module().FileName,
                 NewModuleText("..formulargebundenes Modul f\xFCr Formular " + form.Name));
  Modified = true;
}

// ---- commands ----------------------------------------------------------------

bool TLmxProjectWindowModel::ActionEnabled(TProjectAction action) const {
  // Tested before the table of actions, so without a project every command is off, including those
  // for expanding and collapsing the tree.
  if (!project_) return false;
  const auto& info = ProjectActionInfo(action);
  if (info.Changes && Debugging) return false;
  // With nothing selected, kind is -1, which fails each of the comparisons below. These compare by
  // order, so the numbering of the kinds is part of the rule.
  const int kind = selected_ ? selected_->Kind : -1;
  using A = TProjectAction;
  switch (action) {
    case A::Open: return kind >= 0 && kind != nkProject && kind != nkTableFolder;
    case A::Design: return kind > nkTableFolder;
    case A::Delete: return kind > nkProject;
    // Excludes the table itself: deleting the file is offered for the nodes below it, while a
    // table can merely be taken out of the project.
    case A::FileDelete: return kind > nkTable;
    case A::NewForm:
    case A::NewFormEmpty:
    case A::NewModule:
    case A::NewJob:
    case A::NewReport:
    case A::AddForm:
    case A::AddModule:
    case A::AddJob:
    case A::AddReport: return SelectedTableIndex() >= 0;
    default: return true;
  }
}

void TLmxProjectWindowModel::Info(const std::string& text) {
  ui_.MessageBox(text, kInformation, TWindowButtons::Ok, TWindowIcon::Information);
}

void TLmxProjectWindowModel::Execute(TProjectAction action) {
  if (!project_ || (ProjectActionInfo(action).Changes && Debugging)) return;
  // The commands that need only a selected table run without one as well:
  // they say what is missing instead of doing nothing.
  using A = TProjectAction;
  const bool needsTable = action == A::NewForm || action == A::NewFormEmpty || action == A::NewModule ||
                          action == A::NewJob || action == A::NewReport || action == A::AddForm ||
                          action == A::AddModule || action == A::AddJob || action == A::AddReport;
  // Remove answers the nodes that cannot go (the project, the data model)
  // with why: the frame's command reaches it whatever is selected.
  if (!needsTable && action != A::Delete && !ActionEnabled(action)) return;
  // Exceptions from the commands end here as a message box, so the helpers can throw to break off
  // a command. What was changed before the throw stays changed.
  try {
    switch (action) {
      case A::Open:
        if (Opener) Opener->OpenElement();
        break;
      case A::Design:
        if (Opener) Opener->DesignElement();
        break;
      case A::Delete: Delete(false); break;
      case A::FileDelete: Delete(true); break;
      case A::NewTable: NewTable(); break;
      case A::NewForm:
      case A::NewFormEmpty:
      case A::NewModule:
      case A::NewJob:
      case A::NewReport: NewElement(action); break;
      case A::AddTable: AddTable(false); break;
      case A::AddRelationTable: AddTable(true); break;
      case A::AddForm:
      case A::AddModule:
      case A::AddJob:
      case A::AddReport: AddExisting(action); break;
      case A::ProjectPasswords:
        if (ui_.EditProjectPasswords(*project_)) Modified = true;
        break;
      case A::TreeFullExpand: FullExpand(); break;
      case A::TreeFullCollapse: FullCollapse(); break;
    }
  } catch (const std::exception& e) {
    ui_.MessageBox(e.what(), "Fehler", TWindowButtons::Ok, TWindowIcon::Warning);
  }
}

// A check that also tells the user what is missing. Once it returns true,
// GetTableFolderNode(selected_) is not null, and callers use the folder without testing it again.
bool TLmxProjectWindowModel::NeedSelectedTable() {
  if (SelectedTableIndex() >= 0) return true;
  Info(kSelectTableFirst);
  return false;
}

// Adds an existing file to the selected table and selects the new node. It returns false after
// telling the user about a refusal, and throws for an extension it does not know. Until the
// element is handed to the family, nothing in project or tree has changed.
bool TLmxProjectWindowModel::AddElementFile(const std::string& fileName) {
  if (!project_ || !NeedSelectedTable()) return false;
  TProjectTreeNode* folder = GetTableFolderNode(selected_);
  auto* family = static_cast<TLmxProjectFamily*>(folder->Object);

  // Searches the whole project and not just the selected table, since one file may belong to one
  // element only.
  for (size_t i = 0; i < project_->FamilyCount(); ++i) {
    if (TLmxProjectElement* there = project_->GetFamily(i)->FindElementByPath(fileName)) {
      Info("Die Datei\n\r\n\r" + fileName + "\n\r\n\rist bereits als " + there->GetCompleteName() +
           " im Projekt enthalten und kann nicht ein zweitesmal hinzugef\xFCgt werden.");
      return false;
    }
  }

  const std::string base = BaseName(fileName);
  std::string name = base;
  // Names have to be unique within the table. If Kunden is taken, the loop tries Kunden_1, then
  // Kunden_2, until the lookup finds nothing.
  for (int n = 1; project_->FindElementByCompleteName(family->Name + "." + name); ++n)
    name = base + "_" + std::to_string(n);

  const std::string ext = ExtensionOf(fileName);
  std::unique_ptr<TLmxProjectElement> element;
  if (ext == ".frm") element = std::make_unique<TLmxProjectForm>();
  else if (ext == ".mod") element = std::make_unique<TLmxProjectModule>();
  else if (ext == ".job") element = std::make_unique<TLmxProjectJob>();
  else if (ext == ".ber") element = std::make_unique<TLmxProjectReport>();
  else throw std::runtime_error("Unknown file type for LMX project element");

  element->FileName = fileName;
  element->Name = name;
  // A module file lying beside the form under the expected name is linked at once. If there is
  // none, the proposed path is cleared again, so the entry does not name a file that does not
  // exist.
  if (auto* form = dynamic_cast<TLmxProjectForm*>(element.get())) {
    form->Module().Name = "Modul_" + form->Name;
    EnsureFormModuleFileName(*form);
    if (!FileExists(form->Module().FileName)) form->Module().FileName.clear();
  }
  // Kind and complete name are fixed before the element is moved into the family, so both events
  // report the same values and the moved-from pointer is not used.
  const uint8_t kind = NodeKindOfElement(*element);
  const std::string completeName = family->Name + "." + name;
  if (Events.OnElementsChanging) Events.OnElementsChanging(completeName, kind);
  TLmxProjectElement* added = family->AddElement(std::move(element));
  TProjectTreeNode* node = folder->Add(ElementNode(*added));
  // Opens the folder, otherwise the new selected node would be hidden in a closed branch.
  folder->Expanded = true;
  selected_ = node;
  Modified = true;
  TreeChanged();
  if (OnSelectionChanged) OnSelectionChanged();
  if (Events.OnElementsChanged) Events.OnElementsChanged(completeName, kind);
  return true;
}

// Uses project_ without a check, because Execute has already made sure there is one.
void TLmxProjectWindowModel::AddExisting(TProjectAction action) {
  if (!NeedSelectedTable()) return;
  const auto& kind = FileKindOf(action);
  TWindowFileRequest request;
  request.Filter = kind.Filter;
  request.InitialDir = FolderOf(project_->FileName);
  if (const auto file = ui_.OpenFile(request)) AddElementFile(*file);
}

// Puts a table into the project if the host agrees. isNew is passed on to the host, which can
// thereby tell a table to be created from one that exists.
bool TLmxProjectWindowModel::AddTableFile(const std::string& fileName, bool isNew) {
  auto family = std::make_unique<TLmxProjectFamily>();
  family->Name = BaseName(fileName);
  family->FileName = fileName;
  family->Flags = kAllTableRights;
  // Starts as false, so without an OnCreateTableFamily handler no table is added. The handler gets
  // the family by reference and can still fill it or change it.
  bool accept = false;
  if (Events.OnCreateTableFamily) Events.OnCreateTableFamily(*family, accept, isNew);
  if (!accept) return false;
  // Read after the handler, which may have changed it, and copied because family is empty after
  // the move below.
  const std::string name = family->Name;
  if (Events.OnElementsChanging) Events.OnElementsChanging(name, nkTableFolder);
  TLmxProjectFamily* added = project_->AddFamily(std::move(family));
  // Outside design mode the window has no tree to show the table in.
  if (root_ != nullptr) {
    // New tables go to the end, which leaves the positions of the existing folders unchanged.
    AddFamilyNodes(*added, root_->ChildCount());
    selected_ = root_->Child(root_->ChildCount() - 1);
  }
  Modified = true;
  TreeChanged();
  if (OnSelectionChanged) OnSelectionChanged();
  if (Events.OnElementsChanged) Events.OnElementsChanged(name, nkTableFolder);
  return true;
}

// Takes one of two ways to a file: for a single-file database a list of the tables inside it,
// otherwise the file dialog. A relation table needs the user's confirmation first.
void TLmxProjectWindowModel::AddTable(bool relation) {
  if (relation &&
      ui_.MessageBox("Relationstabellen im Projekt sind nur f\xFCr fortgeschrittene Anwender gedacht, da die Daten "
                     "durch unsachgem\xE4\xDF" "e Bearbeitung Schaden nehmen k\xF6nnen.",
                     kInformation, TWindowButtons::OkCancel, TWindowIcon::Information) != TWindowAnswer::Ok)
    return;
  TWindowFileRequest request;
  request.Filter = relation ? kRelationFilter : kTableFilter;
  request.InitialDir = FolderOf(project_->FileName);
  std::optional<std::string> file;
  if (project_->Database().DatabaseType() == dtSingleFile) {
    std::vector<std::string> items{kBrowse};
    if (Tables.TableNames) {
      for (const auto& table : Tables.TableNames()) {
        // The comparison with the flag serves both commands: the relation command lists just the
        // .rel tables, the ordinary one lists everything else.
        if (SameText(ExtensionOf(table), ".rel") == relation) items.push_back(table);
      }
    }
    const auto chosen = ui_.ChooseFromList("Tabelle hinzuf\xFCgen", items);
    if (!chosen || *chosen >= items.size()) return;
    // Position 0 is the browse entry. Another choice gets a leading backslash, so the entry
    // Kunden.dat becomes "\Kunden.dat", the same form NewTable gives to a table inside the
    // database file.
    file = *chosen == 0 ? ui_.OpenFile(request) : std::optional<std::string>("\\" + items[*chosen]);
  } else {
    file = ui_.OpenFile(request);
  }
  if (!file) return;
  if (project_->FindFamily(BaseName(*file))) {
    Info(Quoted("Eine Tabelle mit diesem Namen ist bereits im Projekt enthalten: '%s'", *file));
    return;
  }
  AddTableFile(*file, false);
}

// Repeats until a table was added or the user cancels. A refused overwrite, a name already in the
// project and a refusal by the host each lead back to the question.
void TLmxProjectWindowModel::NewTable() {
  for (;;) {
    std::string file;
    if (project_->Database().DatabaseType() == dtSingleFile) {
      const auto name = ui_.InputText("Neue Tabelle anlegen", "Namen f\xFCr Tabelle festlegen");
      if (!name) return;
      file = "\\" + *name;
    } else {
      TWindowFileRequest request;
      request.Filter = kTableFilter;
      request.DefaultExt = "dat";
      request.FileName = "*.dat";
      request.InitialDir = FolderOf(project_->FileName);
      const auto chosen = ui_.SaveFile(request);
      if (!chosen) return;
      file = *chosen;
    }
    // The host's functions come first, because a table inside a single-file database is not a file
    // of its own. The file system is asked only when the host has set none.
    const bool exists = Tables.TableExists ? Tables.TableExists(file) : FileExists(file);
    if (exists) {
      if (ui_.MessageBox(Quoted("Eine Tabelle mit Namen '%s' existiert bereits. \xDC" "berschreiben?", NameOf(file)),
                         "Warnung", TWindowButtons::YesNo, TWindowIcon::Warning) != TWindowAnswer::Yes)
        continue;
      const bool deleted = Tables.DeleteTable ? Tables.DeleteTable(file) : std::filesystem::remove(file);
      if (!deleted) throw std::runtime_error(Quoted("Die Datei '%s' kann nicht gel\xF6scht werden.", file));
    }
    if (project_->FindFamily(BaseName(file))) {
      Info(Quoted("Eine Tabelle mit diesem Namen ist bereits im Projekt enthalten: '%s'", file));
      continue;
    }
    if (AddTableFile(file, true)) return;
  }
}

// Asks again until the name is free in the whole project or the user cancels, which returns an
// empty optional.
std::optional<std::string> TLmxProjectWindowModel::ExecuteSaveDialog(const TWindowFileRequest& request) {
  for (;;) {
    const auto file = ui_.SaveFile(request);
    if (!file) return std::nullopt;
    if (!project_->FindElement(BaseName(*file))) return file;
    Info("Es existiert bereits ein Projektelement mit diesem Namen. Geben Sie bitte einen eindeutigen Bezeichner "
         "an.");
  }
}

// Writes the new file first and then adds it through AddElementFile, so an element enters the
// project only once its file was written. Each return or exception before that leaves the project
// as it was.
void TLmxProjectWindowModel::NewElement(TProjectAction action) {
  if (!NeedSelectedTable()) return;
  auto* family = static_cast<TLmxProjectFamily*>(GetTableFolderNode(selected_)->Object);
  const auto& kind = FileKindOf(action);
  TWindowFileRequest request;
  request.Filter = kind.Filter;
  request.DefaultExt = kind.Ext;
  // For a table Kunden and a form the suggestion is "Kunden-Formular.frm".
  request.FileName = family->Name + "-" + kind.Word + "." + kind.Ext;
  request.InitialDir = FolderOf(project_->FileName);
  const auto file = ExecuteSaveDialog(request);
  if (!file) return;

  switch (action) {
    case TProjectAction::NewFormEmpty:
    case TProjectAction::NewForm: {
      forms::TLmxMask mask;
      // Only NewForm needs the table's columns; NewFormEmpty writes the mask as constructed. If
      // the table cannot be opened, the method returns before a file is written.
      if (action == TProjectAction::NewForm) {
        const std::string table = family->ExtractTableFileName();
        std::optional<std::vector<forms::TFormColumn>> columns;
        if (Events.OnOpenTable) columns = Events.OnOpenTable(table);
        if (!columns) {
          Info(Quoted("Die Tabelle %s kann nicht ge\xF6" "ffnet werden.", table));
          return;
        }
        mask.BuildCardMask(&*columns);
      }
      forms::WriteFormFile(mask, *file);
      break;
    }
    case TProjectAction::NewModule:
      WriteOrRaise(*file, NewModuleText("..Modul f\xFCr Tabelle " + family->Name));
      break;
    // The length is given explicitly because the data ends in a zero byte, which would be lost if
    // the string were built from the literal alone.
    case TProjectAction::NewReport: WriteOrRaise(*file, std::string("WCVDRP\x3B\x00", 8)); break;
    case TProjectAction::NewJob: {
      // A new.job beside the program replaces the built-in text. It is read in binary mode, so its
      // line ends and bytes reach the new file unchanged.
      const std::string templateFile = ExecutableFolder.empty() ? "" : ExecutableFolder + "/new.job";
      if (!templateFile.empty() && FileExists(templateFile)) {
        std::ifstream in(templateFile, std::ios::binary);
        WriteOrRaise(*file, std::string(std::istreambuf_iterator<char>(in), {}));
      } else {
        WriteOrRaise(*file, JoinLines(NewJobLines(family->Name)));
      }
      break;
    }
    default: return;
  }
  // AddElementFile has just selected the new node, and the opener is called without an argument,
  // so it is the selection that decides what opens for design.
  if (AddElementFile(*file) && FileExists(*file) && Opener) Opener->DesignElement();
}

// Asks the user, removes the element and then, if wanted, its file. The nodes that cannot go are
// answered with a reason instead of a question.
void TLmxProjectWindowModel::Delete(bool deleteFile) {
  TProjectTreeNode* node = selected_;
  if (!node) return;
  switch (node->Kind) {
    case nkDataModel: Info("Das Datenmodell kann nicht entfernt werden"); return;
    case nkProject: Info("Das Projekt kann nicht entfernt werden"); return;
    case nkFormModule: Info("Formulargebundene Module k\xF6nnen nicht entfernt werden"); return;
    default: break;
  }
  const std::string name = GetNodeCompleteName(node);
  const char* question = deleteFile ? "Projektelement '%s' aus dem Projekt entfernen und endg\xFCltig l\xF6schen?"
                                    : "Projektelement '%s' aus dem Projekt entfernen?";
  if (ui_.MessageBox(Quoted(question, name), "Best\xE4tigen", TWindowButtons::YesNo, TWindowIcon::Question) !=
      TWindowAnswer::Yes)
    return;
  // Takes the suffix off the text, because RemoveElement builds the name it gives to the events
  // from that text.
  if (!node->Available) SetNodeAvailable(node, true);
  std::string file;
  // Copied now, because RemoveElement destroys the element. For a table it stays empty, so no
  // table file is deleted here.
  if (IsElementKind(node->Kind)) file = static_cast<TLmxProjectElement*>(node->Object)->FileName;
  if (!RemoveElement(node)) return;
  if (deleteFile && !file.empty()) {
    std::error_code ec;
    // The result is false on an error and also when the file was not there, so the message appears
    // in both cases. The element is already out of the project by then.
    if (!std::filesystem::remove(file, ec))
      ui_.MessageBox(Quoted("Die Datei '%s' kann nicht gel\xF6scht werden.", file), "Fehler", TWindowButtons::Ok,
                     TWindowIcon::Error);
  }
}

// Removes an element, or a table with all its elements, without asking the user; handlers can
// still refuse. A table node and its folder mean the same thing here: target becomes the folder in
// both cases.
bool TLmxProjectWindowModel::RemoveElement(TProjectTreeNode* node) {
  if (!project_ || !node) return false;
  const bool isTable = node->Kind == nkTableFolder || node->Kind == nkTable;
  if (!isTable && !IsElementKind(node->Kind)) return false;
  TProjectTreeNode* target = isTable ? GetTableFolderNode(node) : node;
  const std::string name = GetNodeCompleteName(target);

  // Every name asked, in order; the first refusal keeps everything.
  std::vector<std::pair<std::string, int>> asked;
  if (isTable) {
    asked.emplace_back(name, nkTable);
    // Starts at 1 because child 0 is the table node, which the entry above already stands for.
    for (size_t i = 1; i < target->ChildCount(); ++i)
      asked.emplace_back(GetNodeCompleteName(target->Child(i)), target->Child(i)->Kind);
  } else {
    asked.emplace_back(name, node->Kind);
  }
  for (const auto& [asking, kind] : asked) {
    bool allow = true;
    if (Events.OnCanRemoveElement) Events.OnCanRemoveElement(asking, allow, kind);
    if (!allow) {
      Info(Quoted("Projektelement '%s' kann nicht aus dem Projekt entfernt werden.", asking));
      return false;
    }
  }
  if (Events.OnElementRemoved) {
    if (isTable) {
      // The elements are reported before their table. At this point the objects still exist, so a
      // handler can look them up.
      for (size_t i = 1; i < asked.size(); ++i) Events.OnElementRemoved(asked[i].first, asked[i].second);
      Events.OnElementRemoved(name, nkTable);
    } else {
      Events.OnElementRemoved(name, node->Kind);
    }
  }
  // Fixed before the node is destroyed, as OnElementsChanged needs it at the end.
  const int kind = isTable ? static_cast<int>(nkTable) : node->Kind;
  if (Events.OnElementsChanging) Events.OnElementsChanging(name, kind);
  selected_ = nullptr;
  if (isTable) {
    auto* family = static_cast<TLmxProjectFamily*>(target->Object);
    // The ignored result destroys the folder and its children. This comes before RemoveFamily, so
    // no node is left pointing at a family that is gone; the element branch keeps the same order.
    root_->Take(target);
    project_->RemoveFamily(family);
  } else {
    auto* element = static_cast<TLmxProjectElement*>(node->Object);
    node->Parent()->Take(node);
    element->Family()->RemoveElement(element);
  }
  Modified = true;
  TreeChanged();
  if (OnSelectionChanged) OnSelectionChanged();
  if (Events.OnElementsChanged) Events.OnElementsChanged(name, kind);
  return true;
}

// Says whether the text of a node may be edited in the tree. Tables are excluded, as in the
// inspector, which refuses to change a table's name.
bool TLmxProjectWindowModel::CanEditNode(const TProjectTreeNode* node) const {
  return project_ && !Debugging && node && node->Kind != nkDataModel && node->Kind != nkTableFolder &&
         node->Kind != nkTable;
}

// The project accepts any text. Other names must pass CheckIdentifier and be free within their
// table, so two tables may each have an element called Liste. A node that belongs to no table is
// refused.
bool TLmxProjectWindowModel::IsValidElementName(const TProjectTreeNode* node, const std::string& name) const {
  if (!node) return false;
  if (node->Kind == nkProject) return true;
  if (cvd::CheckIdentifier(name) != 0) return false;
  // Lets a node keep its own name, which the lookup below would otherwise report as taken by the
  // node itself.
  if (SameText(node->Text, name)) return true;
  const TProjectTreeNode* folder = GetTableFolderNode(node);
  const auto* family = folder ? static_cast<const TLmxProjectFamily*>(folder->Object) : nullptr;
  return family && !family->FindElementByName(name);
}

// Changes the node's text and the object's name together, since lookups by complete name use the
// text. The file on disk keeps its name. A null node is refused with the same message as a bad
// name.
bool TLmxProjectWindowModel::RenameNode(TProjectTreeNode* node, const std::string& newText) {
  if (!CanEditNode(node) || !IsValidElementName(node, newText)) {
    Info("Name \"" + newText + "\" f\xFCr Projektelement ist ung\xFCltig oder bereits vergeben.");
    return false;
  }
  const std::string oldName = GetNodeCompleteName(node);
  if (Events.OnElementsChanging) Events.OnElementsChanging(oldName, node->Kind);
  node->Text = newText;
  if (node->Kind == nkProject) project_->Name = newText;
  else static_cast<TLmxProjectElement*>(node->Object)->Name = newText;
  Modified = true;
  TreeChanged();
  // Has to be built after the text was changed, just as oldName had to be built before it.
  const std::string newName = GetNodeCompleteName(node);
  if (Events.OnElementsChanged) Events.OnElementsChanged(newName, node->Kind);
  if (Events.OnElementRenamed) Events.OnElementRenamed(oldName, newName, node->Kind);
  return true;
}

// With apply false it only answers whether the drop is allowed, which a drag can ask at any time
// without changing anything. A folder can be dropped on a folder, and an element on a folder or on
// another element.
bool TLmxProjectWindowModel::MoveNode(TProjectTreeNode* source, TProjectTreeNode* target, bool apply) {
  if (!project_ || Debugging || !source || !target || source == target) return false;
  if (source->Kind == nkTableFolder && target->Kind == nkTableFolder) {
    if (!apply) return true;
    auto* family = static_cast<TLmxProjectFamily*>(source->Object);
    auto node = root_->Take(source);
    // The target's index is read after the source was taken out, so it already allows for the gap
    // and the folder lands directly before the target.
    root_->Insert(static_cast<size_t>(target->IndexInParent()), std::move(node));
    // The project keeps the tree's order: the family stands before the
    // target's family, whichever way it was dragged.
    const int from = project_->IndexOfFamily(family);
    int to = project_->IndexOfFamily(static_cast<TLmxProjectFamily*>(target->Object));
    // Removing a family from the front moves the target down by one. Dragging A onto C in A, B, C
    // gives from 0 and to 2, lowered to 1, which is A's place in B, A, C. Dragging C onto A keeps
    // to at 0 and gives C, A, B.
    if (from < to) --to;
    project_->MoveFamily(static_cast<size_t>(from), static_cast<size_t>(to));
    Modified = true;
    TreeChanged();
    return true;
  }
  if (!IsElementKind(source->Kind)) return false;
  if (target->Kind != nkTableFolder && !IsElementKind(target->Kind)) return false;
  if (!apply) return true;

  auto* element = static_cast<TLmxProjectElement*>(source->Object);
  const int kind = source->Kind;
  const std::string oldName = GetNodeCompleteName(source);
  if (Events.OnElementsChanging) Events.OnElementsChanging(oldName, kind);
  TProjectTreeNode* folder = GetTableFolderNode(target);
  auto* family = static_cast<TLmxProjectFamily*>(folder->Object);
  // The element is cloned into the target family and the original removed afterwards, so pointers
  // to the old element are invalid after a move.
  std::unique_ptr<TLmxProjectElement> copy = element->Clone();
  TLmxProjectElement* placed = nullptr;
  // Dropped on a folder, the element goes to the end; dropped on another element, it takes the
  // place directly before it.
  if (target->Kind == nkTableFolder) {
    placed = family->AddElement(std::move(copy));
  } else {
    placed = family->InsertElement(
        static_cast<size_t>(family->IndexOfElement(static_cast<TLmxProjectElement*>(target->Object))),
        std::move(copy));
  }
  // Remembered now, because the next line destroys the source node. The old name, the kind and the
  // element pointer were saved above for the same reason.
  const bool wasSelected = selected_ == source;
  source->Parent()->Take(source);
  element->Family()->RemoveElement(element);
  // Built from the placed copy, so node and module child point at the new element.
  std::unique_ptr<TProjectTreeNode> node = ElementNode(*placed);
  TProjectTreeNode* moved = target->Kind == nkTableFolder
                                ? folder->Add(std::move(node))
                                : folder->Insert(static_cast<size_t>(target->IndexInParent()), std::move(node));
  if (wasSelected) selected_ = moved;
  Modified = true;
  TreeChanged();
  if (wasSelected && OnSelectionChanged) OnSelectionChanged();
  if (Events.OnElementsChanged) Events.OnElementsChanged(GetNodeCompleteName(moved), kind);
  return true;
}

void TLmxProjectWindowModel::FullExpand() {
  // Leaves are set to false and not left as they were, so a node that has lost its children does
  // not stay marked as expanded.
  for (auto* node : Nodes()) node->Expanded = node->ChildCount() > 0;
  TreeChanged();
}

void TLmxProjectWindowModel::FullCollapse() {
  for (auto* node : Nodes()) node->Expanded = false;
  // The root stays open, otherwise the data model and the tables would vanish from view.
  if (root_) root_->Expanded = true;
  TreeChanged();
}

// ---- inspector -------------------------------------------------------------------

namespace {

// Ties the name of an inspector row to a bit in Flags, so reading, writing and listing work from
// the same tables and a new flag needs just one row.
struct TFlagRow {
  const char* Property;
  uint16_t Bit;
};
constexpr TFlagRow kTableFlags[] = {
    {"trAppend", trAppend}, {"trEdit", trEdit}, {"trDelete", trDelete}, {"trIndex", trIndex},
    {"Exclusive", kTableExclusive}};
constexpr TFlagRow kFormFlags[] = {
    {"frAppend", frAppend},          {"frEdit", frEdit},
    {"frDelete", frDelete},          {"fuUserMode", fuUserMode},
    {"fuLinkedRecords", fuLinkedRecords}, {"fuAllowClose", fuAllowClose},
    {"fuShowPanel", fuShowPanel},    {"fuFormContext", fuFormContext}};

// The array is taken by reference, so its length comes from the type and need not be passed. Names
// must match exactly; null means the property is no flag.
template <size_t N>
const TFlagRow* FlagRow(const TFlagRow (&rows)[N], const std::string& property) {
  for (const auto& row : rows)
    if (property == row.Property) return &row;
  return nullptr;
}

const char* BoolText(bool on) { return on ? "True" : "False"; }

}  // namespace

std::vector<std::string> TLmxProjectWindowModel::InspectorProperties(const TLmxInspectableModel* object) const {
  std::vector<std::string> all;
  // Forms are tested before elements because a form is an element too; the other way round, its
  // flags would never be listed. A null object matches nothing and gives an empty list.
  if (dynamic_cast<const TLmxProject*>(object)) {
    all = {"Name",    "FileName",        "Version",         "Revision", "Copyright", "Edition",
           "Authors", "Description",     "ApplicationType", "IncludePassword", "IconFile", "HelpLevel"};
  } else if (dynamic_cast<const TLmxProjectDatabase*>(object)) {
    all = {"Name", "Location", "DatabaseType"};
  } else if (dynamic_cast<const TLmxProjectFamily*>(object)) {
    all = {"Name", "FileName", "Position"};
    for (const auto& row : kTableFlags) all.emplace_back(row.Property);
  } else if (dynamic_cast<const TLmxProjectForm*>(object)) {
    all = {"Name", "FileName"};
    for (const auto& row : kFormFlags) all.emplace_back(row.Property);
  } else if (dynamic_cast<const TLmxProjectElement*>(object)) {
    all = {"Name", "FileName"};
  }
  std::vector<std::string> shown;
  for (auto& property : all)
    if (object->Filter(property)) shown.push_back(std::move(property));
  return shown;
}

std::string TLmxProjectWindowModel::InspectorValue(const TLmxInspectableModel* object,
                                                   const std::string& property) const {
  // The object's own answer comes first. The branches below serve the plain fields, and a property
  // neither side knows gives an empty text. The object must not be null.
  if (const auto value = object->Value(property)) return *value;
  if (const auto* p = dynamic_cast<const TLmxProject*>(object)) {
    if (property == "Name") return p->Name;
    if (property == "FileName") return p->FileName;
    if (property == "Version") return std::to_string(p->Version);
    if (property == "Revision") return std::to_string(p->Revision);
    if (property == "Copyright") return p->Copyright;
    if (property == "Edition") return p->Edition;
    if (property == "Authors") return p->Authors;
    if (property == "Description") return p->Description;
    if (property == "IncludePassword") return BoolText(p->IncludePassword != 0);
    if (property == "IconFile") return p->IconFile;
  } else if (const auto* d = dynamic_cast<const TLmxProjectDatabase*>(object)) {
    if (property == "Name") return d->Name;
    if (property == "Location") return d->Location;
    if (property == "DatabaseType") return d->DatabaseType() == dtSingleFile ? "dtSingleFile" : "dtDirectory";
  } else if (const auto* f = dynamic_cast<const TLmxProjectFamily*>(object)) {
    if (property == "Name") return f->Name;
    if (property == "FileName") return f->FileName;
    if (const auto* row = FlagRow(kTableFlags, property)) return BoolText((f->Flags & row->Bit) != 0);
  } else if (const auto* e = dynamic_cast<const TLmxProjectElement*>(object)) {
    if (property == "Name") return e->Name;
    if (property == "FileName") return e->FileName;
    if (const auto* form = dynamic_cast<const TLmxProjectForm*>(e))
      if (const auto* row = FlagRow(kFormFlags, property)) return BoolText(form->Has(row->Bit));
  }
  return "";
}

std::vector<std::string> TLmxProjectWindowModel::InspectorValuesList(const TLmxInspectableModel* object,
                                                                     const std::string& property) const {
  auto list = object->ValuesList(property);
  if (!list.empty()) return list;
  // Flags and IncludePassword offer the same two words that InspectorSetValue accepts. An empty
  // list means there is nothing to choose from.
  const bool flag = property == "IncludePassword" || FlagRow(kTableFlags, property) ||
                    (dynamic_cast<const TLmxProjectForm*>(object) && FlagRow(kFormFlags, property));
  if (flag) return {"False", "True"};
  return {};
}

// Tries the special cases first, then the object's own SetValue, then the plain fields and flags.
// False comes with a text in refusal; true means the entry has been dealt with, and refusal is
// empty.
bool TLmxProjectWindowModel::InspectorSetValue(TLmxInspectableModel* object, const std::string& property,
                                               const std::string& text, std::string& refusal) {
  refusal.clear();
  if (Debugging || !project_) {
    refusal = "Das Projekt kann w\xE4hrend des Debuggens nicht ge\xE4ndert werden.";
    return false;
  }
  // Names go through RenameNode, so the tree text, the project object and the events stay in step.
  // The database has no element name and takes the general path below.
  if (property == "Name" && object != &project_->Database()) {
    if (dynamic_cast<TLmxProjectFamily*>(object)) {
      refusal = "Der Name einer Tabelle kann nicht ge\xE4ndert werden.";
      return false;
    }
    // A refused name has been told by the rename; the row shows the node's
    // name again.
    RenameNode(FindNodeOfObject(object), text);
    return true;
  }
  if (auto* database = dynamic_cast<TLmxProjectDatabase*>(object); database && property == "Location") {
    database->Location = text;
    Modified = true;
    return true;
  }
  std::string message;
  // The object may accept a value and still have something to say, so message is shown on success.
  // Only when it does not accept the value do the read-only test and the fields below get their
  // turn.
  if (object->SetValue(property, text, &message)) {
    if (!message.empty()) Info(message);
    Modified = true;
    if (auto* family = dynamic_cast<TLmxProjectFamily*>(object); family && property == "Position") {
      switch (family->Position) {
        case tpLocal:
          ui_.MessageBox("Die Tabelle wird beim n\xE4" "chsten \xD6" "ffnen im privaten Verzeichnis gesucht",
                         ApplicationTitle, TWindowButtons::Ok, TWindowIcon::Information);
          break;
        case tpProject:
          ui_.MessageBox("Die Tabelle wird beim n\xE4" "chsten \xD6" "ffnen im Projektverzeichnis gesucht",
                         ApplicationTitle, TWindowButtons::Ok, TWindowIcon::Information);
          // Points the table at the project's folder but keeps its file name: "alt/Kunden.dat"
          // becomes Kunden.dat in the folder of the project file. No file is moved.
          family->FileName = FolderOf(project_->FileName) + "/" + NameOf(family->FileName);
          break;
        default:
          ui_.MessageBox("Die Tabelle wird beim n\xE4" "chsten \xD6" "ffnen im Installationsverzeichnis gesucht",
                         ApplicationTitle, TWindowButtons::Ok, TWindowIcon::Information);
          break;
      }
    }
    return true;
  }
  if (object->ReadOnly(property)) {
    refusal = "Der Wert kann nicht ge\xE4ndert werden.";
    return false;
  }
  // Accepts exactly the words "True" and "False"; any other text fails, and the branches below
  // turn that into a refusal.
  const auto asBool = [&](bool& out) {
    if (text == "True") out = true;
    else if (text == "False") out = false;
    else return false;
    return true;
  };
  bool on = false;
  if (auto* p = dynamic_cast<TLmxProject*>(object)) {
    std::string* field = property == "Copyright"     ? &p->Copyright
                         : property == "Edition"     ? &p->Edition
                         : property == "Authors"     ? &p->Authors
                         : property == "Description" ? &p->Description
                                                     : nullptr;
    if (field) {
      *field = text;
    } else if (property == "IncludePassword" && asBool(on)) {
      // Stored as -1 for true. InspectorValue treats any value other than 0 as true when reading.
      p->IncludePassword = on ? -1 : 0;
    } else {
      refusal = "Ung\xFCltiger Wert: " + text;
      return false;
    }
  } else if (auto* f = dynamic_cast<TLmxProjectFamily*>(object)) {
    const auto* row = FlagRow(kTableFlags, property);
    if (!row || !asBool(on)) {
      refusal = "Ung\xFCltiger Wert: " + text;
      return false;
    }
    // Sets or clears this one bit and leaves the others alone: with Flags 5 and Bit 4, False gives
    // 1, and True then gives 5 again.
    f->Flags = on ? (f->Flags | row->Bit) : (f->Flags & ~row->Bit);
  } else if (auto* form = dynamic_cast<TLmxProjectForm*>(object)) {
    const auto* row = FlagRow(kFormFlags, property);
    if (!row || !asBool(on)) {
      refusal = "Ung\xFCltiger Wert: " + text;
      return false;
    }
    form->Flags = on ? (form->Flags | row->Bit) : (form->Flags & ~row->Bit);
  } else {
    refusal = "Ung\xFCltiger Wert: " + text;
    return false;
  }
  Modified = true;
  return true;
}

// Opens a dialog for the properties that have one, the project's icon and the file names. True
// means a new value was stored; a cancelled dialog returns false.
bool TLmxProjectWindowModel::InspectorCallEditor(TLmxInspectableModel* object, const std::string& property) {
  if (Debugging || !project_) return false;
  if (property == "IconFile" && object == project_) {
    TWindowFileRequest request;
    request.Title = "Symbol \xF6" "ffnen";
    request.Filter = "Icon (*.ico) |*.ico";
    request.DefaultExt = "ico";
    request.FileName = "*.ico";
    request.InitialDir = FolderOf(project_->FileName);
    const auto file = ui_.OpenFile(request);
    if (!file) return false;
    bool standard = false;
    // An icon file that cannot be read counts as one in the wrong format, so the user gets the
    // same message and the exception does not reach the window.
    try {
      standard = app::IsStandardIconFile(*file);
    } catch (const std::exception&) {
      standard = false;
    }
    if (standard) {
      project_->IconFile = *file;
    } else {
      Info(Quoted("Das ausgew\xE4hlte Icon '%s' weist nicht das unterst\xFCtzte Format (32x32 Pixel/16 Farben) auf.",
                  *file));
    }
    Modified = true;
    return standard;
  }
  if (property != "FileName") return false;
  auto* family = dynamic_cast<TLmxProjectFamily*>(object);
  auto* element = dynamic_cast<TLmxProjectElement*>(object);
  if (!family && !element) return false;
  // A reference into the family or element, so the assignment near the end writes the new path
  // straight into the project.
  std::string& fileName = family ? family->FileName : element->FileName;
  TWindowFileRequest request;
  request.FileName = fileName;
  request.Filter = "*" + ExtensionOf(fileName);
  request.InitialDir = FolderOf(fileName);
  const auto file = ui_.OpenFile(request);
  if (!file) return false;
  // Starts as true, so without a handler the change goes through. The handler is asked before
  // anything is stored and still finds the old path in the object.
  bool allow = true;
  const TProjectTreeNode* node = FindNodeOfObject(object);
  const int kind = family ? static_cast<int>(nkTableFolder) : (node ? node->Kind : static_cast<int>(nkForm));
  if (Events.OnFileNameChanging) {
    const std::string name = family ? family->Name : element->GetCompleteName();
    Events.OnFileNameChanging(name, allow, *file, kind);
  }
  if (!allow) {
    ui_.MessageBox("Die \xC4nderung kann nicht durchgef\xFChrt werden.", ApplicationTitle, TWindowButtons::Ok,
                   TWindowIcon::Information);
    return false;
  }
  // Changes just the stored path. Name and tree text stay, and the file itself is neither moved
  // nor renamed.
  fileName = *file;
  Modified = true;
  return true;
}

// ---- dump --------------------------------------------------------------------------

std::string TLmxProjectWindowModel::DumpTree() const {
  std::ostringstream out;
  const std::function<void(const TProjectTreeNode*, int)> walk = [&](const TProjectTreeNode* node, int depth) {
    // The cast to int makes the stream print a number, since a small unsigned type would be
    // written as a character.
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << int(node->Kind) << " " << node->Text
        << (node->Expanded ? " +" : "") << (node == selected_ ? " *" : "") << "\n";
    for (size_t i = 0; i < node->ChildCount(); ++i) walk(node->Child(i), depth + 1);
  };
  if (root_) walk(root_.get(), 0);
  return out.str();
}

}  // namespace cvd::shell
