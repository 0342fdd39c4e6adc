// The logic of the project window, without Qt: the tree of the project's
// tables and elements, its commands (add, new from templates, remove,
// rename, move), the inspector's answers for the selected node, and the
// events that tell the frame what to open, design or re-point. The window
// never opens windows and never writes the project file: the frame does
// both. While the debugger runs, nothing that changes the project is
// allowed.
//
// Texts are Windows-1252, as the model holds them; the Qt window converts
// at its edge.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/form/lmx_mask.h"
#include "app/model/project/project.h"

namespace cvd::shell {

// Node kinds of the tree, shared with the window kinds of the standard form.
enum TProjectNodeKind : uint8_t {
  nkDataModel = 0,
  nkProject = 1,
  nkTableFolder = 2,
  nkTable = 3,
  nkForm = 4,
  nkModule = 5,
  nkJob = 6,
  nkReport = 7,
  nkText = 8,
  nkFormModule = 9,
  nkStartPage = 10,
};

struct TProjectNodeKindInfo {
  uint8_t Kind;
  const char* Node;
  int ImageIndex, SelectedIndex;
  const char* StatusText;
  const char* Hint;
};
const std::array<TProjectNodeKindInfo, 11>& ProjectNodeKinds();

inline constexpr const char* kNotAvailableSuffix = " (nicht verf\xFCgbar)";
inline constexpr const char* kNoProjectText = "Kein Projekt geladen";

class TProjectTreeNode {
 public:
  TProjectTreeNode(uint8_t kind, TLmxInspectableModel* object, std::string text)
      : Kind(kind), Object(object), Text(std::move(text)) {}

  uint8_t Kind;
  // The model object behind the node; none for the no-project node.
  TLmxInspectableModel* Object;
  std::string Text;
  bool Available = true;
  bool Expanded = false;

  TProjectTreeNode* Parent() const { return parent_; }
  size_t ChildCount() const { return children_.size(); }
  TProjectTreeNode* Child(size_t index) const { return children_.at(index).get(); }
  int IndexInParent() const;

  TProjectTreeNode* Add(std::unique_ptr<TProjectTreeNode> node);
  TProjectTreeNode* Insert(size_t index, std::unique_ptr<TProjectTreeNode> node);
  std::unique_ptr<TProjectTreeNode> Take(TProjectTreeNode* child);

 private:
  TProjectTreeNode* parent_ = nullptr;
  std::vector<std::unique_ptr<TProjectTreeNode>> children_;
};

// The window's commands.
enum class TProjectAction {
  Open,
  Design,
  Delete,
  FileDelete,
  NewTable,
  NewForm,
  NewFormEmpty,
  NewModule,
  NewJob,
  NewReport,
  AddTable,
  AddRelationTable,
  AddForm,
  AddModule,
  AddJob,
  AddReport,
  ProjectPasswords,
  TreeFullExpand,
  TreeFullCollapse,
};

struct TProjectActionInfo {
  TProjectAction Id;
  const char* Name;
  const char* Caption;
  const char* Hint;
  const char* ShortCut;           // "" for none
  const char* SecondaryShortCut;  // "" for none
  bool Changes;                   // refused while debugging
};
const std::vector<TProjectActionInfo>& ProjectActions();
const TProjectActionInfo& ProjectActionInfo(TProjectAction action);

// The prompts the window shows. Answers follow the dialogs' results.
enum class TWindowAnswer { Ok, Cancel, Yes, No };
enum class TWindowButtons { Ok, OkCancel, YesNo };
enum class TWindowIcon { None, Information, Warning, Error, Question };

struct TWindowFileRequest {
  std::string Title;
  std::string Filter;  // "desc|mask"
  std::string DefaultExt;
  std::string FileName;
  std::string InitialDir;
};

class IProjectWindowUi {
 public:
  virtual ~IProjectWindowUi() = default;
  virtual TWindowAnswer MessageBox(const std::string& text, const std::string& caption, TWindowButtons buttons,
                                   TWindowIcon icon) = 0;
  // The file must exist.
  virtual std::optional<std::string> OpenFile(const TWindowFileRequest& request) = 0;
  // Asks before an existing file is overwritten.
  virtual std::optional<std::string> SaveFile(const TWindowFileRequest& request) = 0;
  virtual std::optional<std::string> InputText(const std::string& caption, const std::string& prompt) = 0;
  // A list with the first entry selected; the chosen position.
  virtual std::optional<size_t> ChooseFromList(const std::string& caption, const std::vector<std::string>& items) = 0;
  // The project passwords dialog; answers whether the project changed.
  virtual bool EditProjectPasswords(TLmxProject& project) = 0;
};

// Opens or designs the selected element; the frame fills it.
class IProjectElementOpener {
 public:
  virtual ~IProjectElementOpener() = default;
  virtual void OpenElement() = 0;
  virtual void DesignElement() = 0;
};

// The frame's handlers; a handler not set is skipped.
struct TProjectWindowEvents {
  std::function<void(const std::string& completeName, int kind)> OnElementsChanging, OnElementsChanged,
      OnElementRemoved;
  std::function<void(const std::string& completeName, bool& allow, int kind)> OnCanRemoveElement;
  std::function<void(const std::string& oldName, const std::string& newName, int kind)> OnElementRenamed;
  std::function<void(const std::string& completeName, bool& allow, const std::string& newFileName, int kind)>
      OnFileNameChanging;
  // Creates (IsNew) or opens the table; without a handler no table is added.
  std::function<void(TLmxProjectFamily& family, bool& accept, bool isNew)> OnCreateTableFamily;
  // The columns of a table for a new form with all fields; none when the
  // table cannot be opened.
  std::function<std::optional<std::vector<forms::TFormColumn>>(const std::string& tableFileName)> OnOpenTable;
};

// What the window needs of the database's tables.
struct TProjectTables {
  // The tables of a single-file database, with extensions.
  std::function<std::vector<std::string>()> TableNames;
  // Defaults: a file of that name exists / is removed.
  std::function<bool(const std::string& fileName)> TableExists;
  std::function<bool(const std::string& fileName)> DeleteTable;
};

class TLmxProjectWindowModel {
 public:
  explicit TLmxProjectWindowModel(IProjectWindowUi& ui);
  ~TLmxProjectWindowModel();

  TProjectWindowEvents Events;
  TProjectTables Tables;
  IProjectElementOpener* Opener = nullptr;
  // The caption of some messages.
  std::string ApplicationTitle = "CorvoDB Studio 4";
  // Where "new.job" is looked for.
  std::string ExecutableFolder;
  bool Modified = false;
  // Set by the frame while the debugger runs.
  bool Debugging = false;
  // The view follows the model through these.
  std::function<void()> OnTreeChanged;
  std::function<void()> OnSelectionChanged;

  void SetProject(TLmxProject* project);
  TLmxProject* Project() const { return project_; }
  void SetDatabase(const std::string& name, const std::string& location);

  void BuildTree();
  TProjectTreeNode* Root() const { return root_.get(); }
  // Every node in tree order.
  std::vector<TProjectTreeNode*> Nodes() const;
  TProjectTreeNode* Selected() const { return selected_; }
  void Select(TProjectTreeNode* node);

  void SetNodeAvailable(TProjectTreeNode* node, bool available);
  TProjectTreeNode* FindNode(const std::string& completeName, int kind) const;
  TProjectTreeNode* FindNodeOfObject(const TLmxInspectableModel* object) const;
  std::string GetNodeCompleteName(const TProjectTreeNode* node) const;
  TProjectTreeNode* GetTableFolderNode(const TProjectTreeNode* node) const;
  int SelectedTableIndex() const;
  std::string GetNodeHint(const TProjectTreeNode* node) const;
  std::string StatusText() const;
  // The object the inspector shows for a node; none for kinds 2, 8, 10.
  TLmxInspectableModel* InspectedObject(const TProjectTreeNode* node) const;

  void CheckFormModules(TLmxProject& project);
  void EnsureFormModuleFileName(TLmxProjectForm& form);
  void CreateFormModuleFile(TLmxProjectForm& form);

  bool ActionEnabled(TProjectAction action) const;
  // Runs an enabled command; an error is shown the way the application
  // shows one ("Fehler").
  void Execute(TProjectAction action);

  // Adds an existing element file to the selected table; false when refused.
  // Raises for a file of no element kind.
  bool AddElementFile(const std::string& fileName);
  bool AddTableFile(const std::string& fileName, bool isNew);
  bool RemoveElement(TProjectTreeNode* node);
  bool CanEditNode(const TProjectTreeNode* node) const;
  bool IsValidElementName(const TProjectTreeNode* node, const std::string& name) const;
  bool RenameNode(TProjectTreeNode* node, const std::string& newText);
  // Apply false: only the drag-over test.
  bool MoveNode(TProjectTreeNode* source, TProjectTreeNode* target, bool apply = true);
  void FullExpand();
  void FullCollapse();

  // The inspector over the selected node's object.
  std::vector<std::string> InspectorProperties(const TLmxInspectableModel* object) const;
  std::string InspectorValue(const TLmxInspectableModel* object, const std::string& property) const;
  std::vector<std::string> InspectorValuesList(const TLmxInspectableModel* object, const std::string& property) const;
  // Accepted, or refused with a reason (then the object is as it was).
  bool InspectorSetValue(TLmxInspectableModel* object, const std::string& property, const std::string& text,
                         std::string& refusal);
  // The row's own editor (file names, the icon); true when a value changed.
  bool InspectorCallEditor(TLmxInspectableModel* object, const std::string& property);

  // One line per node, indented by depth: "kind text", for goldens.
  std::string DumpTree() const;

 private:
  void ClearTree();
  void AddFamilyNodes(TLmxProjectFamily& family, size_t index);
  std::unique_ptr<TProjectTreeNode> ElementNode(TLmxProjectElement& element) const;
  void TreeChanged();
  bool NeedSelectedTable();
  std::optional<std::string> ExecuteSaveDialog(const TWindowFileRequest& request);
  void NewElement(TProjectAction action);
  void AddExisting(TProjectAction action);
  void AddTable(bool relation);
  void NewTable();
  void Delete(bool deleteFile);
  void Info(const std::string& text);

  IProjectWindowUi& ui_;
  TLmxProject* project_ = nullptr;
  std::unique_ptr<TProjectTreeNode> root_;
  TProjectTreeNode* selected_ = nullptr;
};

// The node kind of an element; raises for an element of no known class.
uint8_t NodeKindOfElement(const TLmxProjectElement& element);

// The three lines of a new module of a form or a table.
std::string NewModuleText(const std::string& comment);
// The lines of a new job of Table (without "new.job").
std::vector<std::string> NewJobLines(const std::string& table);

}  // namespace cvd::shell
