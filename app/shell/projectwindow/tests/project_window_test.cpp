// The project window over a real project folder: the tree, the commands,
// the inspector and the drop handler, shown offscreen; the project file
// the frame would save afterwards is read back.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include <QtCore/QCoreApplication>
#include <QtTest/QAbstractItemModelTester>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QToolButton>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/model/form/form_file.h"
#include "app/dialogs/dialog_text.h"
#include "app/model/project/project_file.h"
#include "app/shell/projectwindow/project_window.h"
#include "platform/os/file.h"
#include "platform/os/temp_dir.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

using ui::TModalResult;
using Strings = std::vector<std::string>;
using A = TProjectAction;

// Reads in binary so that CR LF pairs and zero bytes reach the comparisons unchanged. A file that
// cannot be opened yields an empty string rather than an error, so a missing file shows up as a
// failed comparison in the test.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next line runs. An existing file is overwritten. Folders are not created, which is why tests
// call create_directories before writing below dir_.
void Spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The frame's side of opening: records what it was asked.
class RecordingOpener : public IProjectElementOpener {
 public:
  // Keeps a reference to the window's own model. TearDown destroys the window first, so the opener
  // must not be called after that.
  explicit RecordingOpener(TLmxProjectWindowModel& model) : model_(model) {}
  // The name comes from the selection at the moment of the call, not from an argument. With
  // KUNDEN.Makros selected the entry is "open KUNDEN.Makros"; a test has to select its node before
  // it activates it.
  void OpenElement() override { Calls.push_back("open " + model_.GetNodeCompleteName(model_.Selected())); }
  void DesignElement() override { Calls.push_back("design " + model_.GetNodeCompleteName(model_.Selected())); }
  Strings Calls;

 private:
  TLmxProjectWindowModel& model_;
};

// Fixture with two tables: KUNDEN holds a form with its own module, a macro module, a job and a
// report; ARTIKEL holds one form. Tests act through the window or its model, then compare three
// records: the Events log, the prompts taken by prompts_, and SavedProject().
class ProjectWindow : public ::testing::Test {
 protected:
  // Builds the project in a local object, writes it and reads it back into project_, so the tests
  // work on data that has been through the project file format. The hooks are attached before the
  // project is shown.
  void SetUp() override {
    dir_ = os::CreatePrivateSubdirectory("pw");
    // Stops here when there is no folder: with an empty dir_ the paths built below would start at
    // the root, for example "/Beispiel.cvd".
    ASSERT_FALSE(dir_.empty());
    file_ = dir_ + "/Beispiel.cvd";
    TLmxProject project;
    project.Name = "Beispiel";
    project.FileName = file_;
    // The trailing slash makes this a folder of table files. Two later tests replace it with the
    // path of a single database file, and the table commands then offer names from a list.
    project.SetDatabaseLocation(dir_ + "/");
    auto* kunden = project.AddFamily();
    kunden->Name = "KUNDEN";
    kunden->FileName = dir_ + "/KUNDEN.dat";
    auto* artikel = project.AddFamily();
    artikel->Name = "ARTIKEL";
    artikel->FileName = dir_ + "/ARTIKEL.dat";
    // Writes a one-byte placeholder at the element's path, then hands the element to the family.
    // The file must be written before the move, because e is empty afterwards and its FileName
    // could no longer be read.
    const auto addElement = [&](TLmxProjectFamily* family, std::unique_ptr<TLmxProjectElement> e,
                                const std::string& name, const std::string& file) {
      e->Name = name;
      e->FileName = dir_ + "/" + file;
      Spit(e->FileName, "x");
      return family->AddElement(std::move(e));
    };
    // The downcast holds because the object handed in was made as a TLmxProjectForm. The form is
    // needed under its own type to reach Module().
    auto* form = static_cast<TLmxProjectForm*>(
        addElement(kunden, std::make_unique<TLmxProjectForm>(), "Rechnung", "Rechnung.frm"));
    // The module is given both a name and an existing file. A form whose module file is missing
    // loses the file name when it is checked, and then has no module node to test with.
    form->Module().Name = "Modul_Rechnung";
    form->Module().FileName = dir_ + "/Modul_Rechnung.mod";
    Spit(form->Module().FileName, "..");
    addElement(kunden, std::make_unique<TLmxProjectModule>(), "Makros", "Makros.mod");
    addElement(kunden, std::make_unique<TLmxProjectJob>(), "Serienbrief", "Serienbrief.job");
    addElement(kunden, std::make_unique<TLmxProjectReport>(), "Kundenliste", "Kundenliste.ber");
    addElement(artikel, std::make_unique<TLmxProjectForm>(), "Artikelkarte", "Artikelkarte.frm");
    WriteProjectFile(project, file_);

    ReadProjectFile(project_, file_);
    // The window takes its dialog answers from prompts_. A test queues them with Expect in the
    // order the dialogs will appear, before it runs the command.
    window_ = std::make_unique<TLmxProjectWindow>(prompts_);
    // Every rebuild, rename and drop of a test goes through the checks of
    // the model contract.
    tester_ = std::make_unique<QAbstractItemModelTester>(&window_->TreeModel(),
                                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Comes after the window, because Model() reaches through window_. The model gets a raw
    // pointer, so opener_ keeps the ownership and has to outlive the window.
    opener_ = std::make_unique<RecordingOpener>(Model());
    Model().Opener = opener_.get();
    Model().ExecutableFolder = dir_ + "/bin";
    // Answers no for whatever name it is asked; the fixture writes no .dat file for KUNDEN or
    // ARTIKEL either.
    Model().Tables.TableExists = [](const std::string&) { return false; };
    // Each handler adds one line to Events: what happened, the complete name and the node kind as
    // a number. The numbers are positions in ProjectNodeKinds(): 2 table folder, 3 table, 4 form,
    // 5 module, 6 job, 7 report. The tests compare whole logs, so the order of the calls is
    // checked too.
    auto& events = Model().Events;
    events.OnElementsChanging = [this](const std::string& name, int kind) {
      Events.push_back("changing " + name + " " + std::to_string(kind));
    };
    events.OnElementsChanged = [this](const std::string& name, int kind) {
      Events.push_back("changed " + name + " " + std::to_string(kind));
    };
    events.OnElementRemoved = [this](const std::string& name, int kind) {
      Events.push_back("removed " + name + " " + std::to_string(kind));
    };
    events.OnElementRenamed = [this](const std::string& from, const std::string& to, int kind) {
      Events.push_back("renamed " + from + " " + to + " " + std::to_string(kind));
    };
    events.OnCanRemoveElement = [this](const std::string& name, bool& allow, int kind) {
      Events.push_back("can remove " + name + " " + std::to_string(kind));
      // Refuses exactly the one complete name held in Refuse. While Refuse is empty, a named
      // element is allowed to go.
      allow = name != Refuse;
    };
    // Runs after the handlers are attached, so an event raised while loading would land in Events.
    // Tests that compare the log from its start rely on loading raising none.
    window_->SetProject(&project_);
    window_->resize(260, 520);
    window_->show();
  }
  // The order matters: the tester watches the window's tree model and goes first, then the window,
  // while the opener, the prompts and the project it refers to are still alive. The folder is
  // removed last.
  void TearDown() override {
    tester_.reset();
    window_.reset();
    std::filesystem::remove_all(dir_);
  }

  TLmxProjectWindowModel& Model() { return window_->Model(); }
  // The kind is part of the lookup because one name can stand for two nodes: "KUNDEN" is both the
  // table folder and the table in it. A miss fails the test with the name in the message but does
  // not stop it, and the null pointer is passed on to the caller.
  TProjectTreeNode* Node(const std::string& completeName, int kind) {
    TProjectTreeNode* node = Model().FindNode(completeName, kind);
    EXPECT_NE(node, nullptr) << completeName;
    return node;
  }
  // Selects through the view's current index instead of setting the model, so the change has to
  // travel from the tree to Model().Selected(), the inspector and the status text.
  void Select(const std::string& completeName, int kind) {
    window_->Tree().setCurrentIndex(window_->ItemOf(Node(completeName, kind)));
  }
  // The project as the frame saves it, read back.
  std::string SavedProject() {
    // Saves project_, not the tree, so a change that reached only the display does not show up in
    // the result. The project file in dir_ is overwritten on each call.
    WriteProjectFile(project_, file_);
    TLmxProject back;
    ReadProjectFile(back, file_);
    std::string dump = DumpProject(back);
    // Only the names and the order matter here.
    std::string names;
    // One line per table, with a space before each element: "ARTIKEL: Artikelkarte\n". A table
    // without elements gives just "LIEFER:\n". Families and elements stand in their stored order,
    // so moves can be checked as well as names.
    for (size_t i = 0; i < back.FamilyCount(); ++i) {
      names += back.GetFamily(i)->Name + ":";
      for (size_t j = 0; j < back.GetFamily(i)->ElementCount(); ++j)
        names += " " + back.GetFamily(i)->GetElement(j)->Name;
      names += "\n";
    }
    return names;
  }
  // Counts the rows of the tree model by walking it from the invisible root, which is not counted
  // itself. Tests compare the result with Model().Nodes().size() to find nodes that were added or
  // removed on one side only.
  int TreeItems() {
    // A std::function and not auto, because the lambda calls itself and a variable declared with
    // auto cannot be named in its own initializer.
    const std::function<int(const QModelIndex&)> count = [&](const QModelIndex& parent) {
      const QAbstractItemModel& rows = window_->TreeModel();
      int n = rows.rowCount(parent);
      for (int row = 0; row < rows.rowCount(parent); ++row) n += count(rows.index(row, 0, parent));
      return n;
    };
    return count({});
  }

  std::string dir_, file_;
  // The window holds the address of this object, so tests can change it directly, for instance its
  // database location, and the next command sees the change.
  TLmxProject project_;
  // Queues the answers and logs the prompts. Declared before window_, which is constructed with
  // it.
  ui::testing::ScriptedPromptService prompts_;
  std::unique_ptr<TLmxProjectWindow> window_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
  std::unique_ptr<RecordingOpener> opener_;
  // Grows over the whole test; a test that has already looked at the log clears it before the next
  // step.
  Strings Events;
  // Complete name of the element whose removal is refused, such as "KUNDEN.Serienbrief".
  std::string Refuse;
};

// Compares the action and node kind tables with literal copies, and checks the window as it stands
// before a project is set.
TEST(ProjectWindowTables, ActionsAndNodeKindsAreAsStored) {
  struct Row {
    const char *name, *caption, *hint, *shortcuts;
  };
  const Row rows[] = {
      {"ActOpen", "&Ausführen", "Öffnen", "Return"},
      {"ActDesign", "&Entwerfen", "Entwerfen", "Alt+F9"},
      {"ActDelete", "Ent&fernen", "Entfernen", ""},
      {"ActFileDelete", "Datei l&öschen", "Projektelement endgültig löschen", ""},
      {"ActNewTable", "&Tabelle...", "neue Tabelle hinzufügen", ""},
      {"ActNewForm", "Mit allen &Feldern", "neues Formular hinzufügen", ""},
      {"ActNewFormEmtpy", "&Leeres Formular", "neues leeres Formular hinzufügen", ""},
      {"ActNewModule", "&Modul...", "neues Modul hinzufügen", ""},
      {"ActNewJob", "&Datenbankjob...", "neuen Datenbank-Job hinzufügen", ""},
      {"ActNewReport", "&Bericht...", "neuen Bericht hinzufügen", ""},
      {"ActAddTable", "&Tabelle...", "existierende Tabelle hinzufügen", ""},
      {"ActAddRelationTable", "Re&lationstabelle...", "existierende Relationstabelle hinzufügen", ""},
      {"ActAddForm", "&Formular...", "existierendes Formular hinzufügen", ""},
      {"ActAddModule", "&Modul...", "existierendes Modul hinzufügen", ""},
      {"ActAddJob", "&Datenbankjob...", "existierenden Datenbank-Job hinzufügen", ""},
      {"ActAddReport", "&Bericht...", "existierenden Bericht hinzufügen", ""},
      {"ActProjectPasswords", "&Projekt-Passwörter...", "Master- und Administrator-Passwörter festlegen", ""},
      {"ActTreeFullExpand", "Alles aufklappen", "alle Projektelemente aufklappen", ""},
      {"ActTreeFullCollapse", "Alles zuklappen", "alle Projektelemente zuklappen", ""},
  };
  ui::testing::QuietPromptService prompts;
  TLmxProjectWindow window(prompts);
  // Must be fatal: the loop below uses one index for both tables, and a shorter ProjectActions()
  // would be read past its end.
  ASSERT_EQ(ProjectActions().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& info = ProjectActions()[i];
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(info.Name, rows[i].name);
    // Looked up by the Id and not by the position, so the row also proves that Id, object name,
    // caption and shortcuts belong together.
    const auto& action = window.Action(info.Id);
    EXPECT_EQ(action.QtAction()->objectName(), QString::fromLatin1(rows[i].name));
    EXPECT_EQ(action.Caption(), QString::fromUtf8(rows[i].caption));
    EXPECT_EQ(action.Hint(), QString::fromUtf8(rows[i].hint));
    // Several shortcuts would be joined with commas; an action without one gives an empty string,
    // which matches the empty column.
    QStringList keys;
    for (const auto& key : action.ShortCuts()) keys << key.toString(QKeySequence::PortableText);
    EXPECT_EQ(keys.join(QStringLiteral(",")), QString::fromLatin1(rows[i].shortcuts));
    // Without a project nothing is enabled.
    EXPECT_FALSE(action.Enabled());
  }

  // Column 0 merely labels the row for the reader. Columns 1 and 2 are the status text and the
  // hint; the table folder has neither.
  const char* const kinds[][3] = {
      {"Datenmodell", "Datenmodell", "Alle Tabellen des Projektes auf einen Blick"},
      {"Projekt", "Projekt", "CorvoDB Projekt"},
      {"Tabellenordner", "", ""},
      {"Tabelle", "Tabelle", "Datenbanktabelle"},
      {"Formular", "Formular", "Formular"},
      {"Modul", "Modul", "Quelltexte für Makros"},
      {"Datenbankjob", "Datenbankjob", "Datenbankjob"},
      {"Bericht", "Bericht", "Bericht"},
      {"Text", "Text", "Textdokument"},
      {"Formularmodul", "Formularmodul", "Formulargebundenes Modul"},
      {"Startseite", "CorvoDB Studio Startseite", "Willkommen zu CorvoDB Studio!"},
  };
  // Pairs of normal and selected image, in the order of the kinds. The table folder is the one
  // kind whose image changes when selected, from 4 to 5.
  const int images[][2] = {{7, 7}, {0, 0}, {4, 5}, {1, 1}, {2, 2}, {6, 6}, {9, 9}, {8, 8}, {3, 3}, {6, 6}, {10, 10}};
  for (size_t k = 0; k < 11; ++k) {
    const auto& info = ProjectNodeKinds()[k];
    // The position has to equal the kind, so that the table can be indexed by a node's kind. A new
    // kind put in the middle would shift the rows after it and the numbers in the event logs.
    EXPECT_EQ(info.Kind, k);
    // The stored texts are single-byte strings while these literals are UTF-8. Both are turned
    // into QString first, otherwise the umlaut in "Quelltexte für Makros" would not compare equal.
    EXPECT_EQ(FromAnsi(info.StatusText), QString::fromUtf8(kinds[k][1])) << k;
    EXPECT_EQ(FromAnsi(info.Hint), QString::fromUtf8(kinds[k][2])) << k;
    EXPECT_EQ(info.ImageIndex, images[k][0]);
    EXPECT_EQ(info.SelectedIndex, images[k][1]);
  }
  // The no-project tree.
  EXPECT_EQ(window.Model().DumpTree(), "1 Kein Projekt geladen *\n");
  EXPECT_EQ(window.Inspector().Model().rowCount(), 0);
}

// Covers what loading alone must produce, then walks the selection over several kinds of node.
// Nothing is changed in the project, apart from the availability mark that is set and taken off
// again.
TEST_F(ProjectWindow, TheTreeOfASmallProjectEqualsTheGolden) {
  EXPECT_EQ(Model().DumpTree(), Slurp(std::string(CVD_TEST_DATA_DIR) + "/tree.golden"));
  EXPECT_EQ(TreeItems(), static_cast<int>(Model().Nodes().size()));
  EXPECT_EQ(window_->StatusText(), QStringLiteral("Projekt"));
  EXPECT_FALSE(Model().Modified);
  // The project's rows in the inspector, by their German captions.
  auto& inspector = window_->Inspector();
  // Rows are addressed by the property's internal name; column 0 shows the German caption, so the
  // row "Name" appears as "Titel" for a project.
  EXPECT_EQ(inspector.ValueText(QStringLiteral("Name")), QStringLiteral("Beispiel"));
  EXPECT_GE(inspector.RowOf(QStringLiteral("ApplicationType")), 0);
  EXPECT_EQ(inspector.Model().data(inspector.Model().index(inspector.RowOf(QStringLiteral("Name")), 0)),
            QStringLiteral("Titel"));

  // Complete names, folders, the selected table and finding nodes.
  TProjectTreeNode* module = Node("kunden.rechnung.modul_rechnung", nkFormModule);
  // The lookup above was in lower case and still found the node; the complete name comes back in
  // the stored spelling. Names are matched without regard to case, but they are not rewritten.
  EXPECT_EQ(Model().GetNodeCompleteName(module), "KUNDEN.Rechnung.Modul_Rechnung");
  EXPECT_EQ(Model().GetTableFolderNode(module)->Text, "KUNDEN");
  // The name exists, but as a form. A wrong kind gives null instead of the node of the same name.
  EXPECT_EQ(Model().FindNode("KUNDEN.Rechnung", nkJob), nullptr);
  Select("ARTIKEL.Artikelkarte", nkForm);
  // The index is the zero-based position of the table, also when an element below it is selected:
  // ARTIKEL is 1, KUNDEN is 0. The data model belongs to no table and gives -1.
  EXPECT_EQ(Model().SelectedTableIndex(), 1);
  EXPECT_EQ(window_->StatusText(), QStringLiteral("Formular"));
  EXPECT_EQ(inspector.ValueText(QStringLiteral("Name")), QStringLiteral("Artikelkarte"));
  Select("KUNDEN", nkTableFolder);
  EXPECT_EQ(Model().SelectedTableIndex(), 0);
  // A table folder has no rows of its own in the inspector, although it does count as a selected
  // table. The properties hang on the table node inside it.
  EXPECT_EQ(inspector.Model().rowCount(), 0);
  Select("Datenmodell", nkDataModel);
  EXPECT_EQ(Model().SelectedTableIndex(), -1);
  EXPECT_EQ(Model().GetNodeHint(Model().Selected()), "Alle Tabellen des Projektes auf einen Blick");

  // The suffix of an unavailable node is added once and taken off again.
  TProjectTreeNode* table = Node("KUNDEN", nkTable);
  Model().SetNodeAvailable(table, false);
  Model().SetNodeAvailable(table, false);
  EXPECT_EQ(window_->ItemOf(table).data().toString(), QString::fromUtf8("KUNDEN (nicht verfügbar)"));
  Model().SetNodeAvailable(table, true);
  EXPECT_EQ(table->Text, "KUNDEN");

  // Open and design through the frame's opener: commands and the tree's input.
  Select("KUNDEN.Makros", nkModule);
  // False asks to open, true to design. The later call on a table folder must not reach the
  // opener, so the list below holds two entries for three calls.
  window_->NodeActivated(false);
  window_->NodeActivated(true);
  Select("KUNDEN", nkTableFolder);
  window_->NodeActivated(false);
  EXPECT_EQ(opener_->Calls, (Strings{"open KUNDEN.Makros", "design KUNDEN.Makros"}));
}

// The new file has the name of an existing form but lies in another folder: the name clashes, the
// path does not. So it is taken in under a new name, and refused once the path itself is known to
// the project.
TEST_F(ProjectWindow, AddingAnElementFileNamesItUniquelyAndRefusesItTwice) {
  const std::string copy = dir_ + "/sub/Rechnung.frm";
  std::filesystem::create_directories(dir_ + "/sub");
  Spit(copy, "x");
  Select("KUNDEN.Makros", nkModule);
  // A QStringList answers the dialog for picking files. The dialog does not ask for the table; the
  // element goes to the table of the selected node, here KUNDEN.
  prompts_.Expect(QStringList{QString::fromStdString(copy)});
  window_->Action(A::AddForm).Execute();
  EXPECT_EQ(Model().GetNodeCompleteName(Model().Selected()), "KUNDEN.Rechnung_1");
  EXPECT_TRUE(Model().Modified);
  EXPECT_EQ(Events, (Strings{"changing KUNDEN.Rechnung_1 4", "changed KUNDEN.Rechnung_1 4"}));
  auto* form = static_cast<TLmxProjectForm*>(Model().Selected()->Object);
  // The module name is built from the form name after it was made unique: "Rechnung_1" gives
  // "Modul_Rechnung_1", not a second "Modul_Rechnung".
  EXPECT_EQ(form->Module().Name, "Modul_Rechnung_1");
  // Its module file does not exist: no module.
  EXPECT_EQ(form->Module().FileName, "");
  EXPECT_EQ(window_->Tree().currentIndex().data().toString(), QStringLiteral("Rechnung_1"));

  // The same file again, and the original's, are refused naming the element.
  prompts_.Expect(QStringList{QString::fromStdString(copy)});
  prompts_.Expect(TModalResult::Ok);
  window_->Action(A::AddForm).Execute();
  // A form's module is no element of the family, yet its file counts as part of the project. It is
  // reported by its three-part name, table, form and module.
  prompts_.Expect(QStringList{QString::fromStdString(dir_ + "/Modul_Rechnung.mod")});
  prompts_.Expect(TModalResult::Ok);
  window_->Action(A::AddModule).Execute();
  const auto& p = prompts_.Prompts();
  // One prompt from the first command, then two each from the refused ones, a file dialog and a
  // box. The boxes are therefore at 2 and 4; the size is asserted first because they are read by
  // index.
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[2], "MessageBox Information: Die Datei\n\r\n\r" + copy +
                      "\n\r\n\rist bereits als KUNDEN.Rechnung_1 im Projekt enthalten und kann nicht ein zweitesmal "
                      "hinzugefügt werden.");
  EXPECT_NE(p[4].find("ist bereits als KUNDEN.Rechnung.Modul_Rechnung im Projekt"), std::string::npos);

  // An extension in capitals is no element file.
  Spit(dir_ + "/KUNDE.FRM", "x");
  prompts_.Expect(QStringList{QString::fromStdString(dir_ + "/KUNDE.FRM")});
  prompts_.Expect(TModalResult::Ok);
  window_->Action(A::AddForm).Execute();
  EXPECT_EQ(prompts_.Prompts().back(), "MessageBox Fehler: Unknown file type for LMX project element");
  // The same failure without the action around it: the model throws, and the command turns the
  // exception into the error box checked above.
  EXPECT_THROW(Model().AddElementFile(dir_ + "/KUNDE.FRM"), std::runtime_error);

  EXPECT_EQ(SavedProject(), "KUNDEN: Rechnung Makros Serienbrief Kundenliste Rechnung_1\nARTIKEL: Artikelkarte\n");
  // No answer left over means that the dialogs expected by the script really appeared.
  EXPECT_EQ(prompts_.AnswersLeft(), 0u);
}

// The action is disabled, but Model().Execute does not go through the action. The model therefore
// has to check for a table itself, and do so before it shows a file dialog.
TEST_F(ProjectWindow, AnAddCommandWithoutATableSaysSoBeforeAnyDialog) {
  Select("Beispiel", nkProject);
  EXPECT_FALSE(window_->Action(A::AddForm).Enabled());
  prompts_.Expect(TModalResult::Ok);
  Model().Execute(A::AddReport);
  EXPECT_EQ(prompts_.Prompts(),
            (Strings{"MessageBox Information: Selektieren Sie erst die Tabelle, der das neue Element zugeordnet "
                     "werden soll."}));
}

// Removal has two passes: first permission is asked for the table and its elements, then they are
// removed. A refusal in the first pass leaves the project untouched.
TEST_F(ProjectWindow, RemovingATableAsksForEveryElementAndOneRefusalKeepsAll) {
  Select("KUNDEN", nkTable);
  Refuse = "KUNDEN.Serienbrief";
  prompts_.Expect(TModalResult::Yes);
  prompts_.Expect(TModalResult::Ok);
  window_->Action(A::Delete).Execute();
  // The questions stop at the first refusal: KUNDEN.Kundenliste, which comes after Serienbrief, is
  // not asked for.
  EXPECT_EQ(Events, (Strings{"can remove KUNDEN 3", "can remove KUNDEN.Rechnung 4", "can remove KUNDEN.Makros 5",
                             "can remove KUNDEN.Serienbrief 6"}));
  EXPECT_EQ(prompts_.Prompts(),
            (Strings{"MessageBox Bestätigen: Projektelement 'KUNDEN' aus dem Projekt entfernen?",
                     "MessageBox Information: Projektelement 'KUNDEN.Serienbrief' kann nicht aus dem Projekt "
                     "entfernt werden."}));
  EXPECT_EQ(project_.FamilyCount(), 2u);
  EXPECT_FALSE(Model().Modified);

  // Nothing was removed, so KUNDEN is still selected and the same command can run again without
  // another Select.
  Events.clear();
  Refuse.clear();
  prompts_.Expect(TModalResult::Yes);
  window_->Action(A::Delete).Execute();
  // The five questions come before the first removal. The elements then go in order, the table
  // after them, and changing/changed is reported once, for the table. The form's module gets no
  // event of its own.
  EXPECT_EQ(Events, (Strings{"can remove KUNDEN 3", "can remove KUNDEN.Rechnung 4", "can remove KUNDEN.Makros 5",
                             "can remove KUNDEN.Serienbrief 6", "can remove KUNDEN.Kundenliste 7",
                             "removed KUNDEN.Rechnung 4", "removed KUNDEN.Makros 5", "removed KUNDEN.Serienbrief 6",
                             "removed KUNDEN.Kundenliste 7", "removed KUNDEN 3", "changing KUNDEN 3",
                             "changed KUNDEN 3"}));
  EXPECT_TRUE(Model().Modified);
  EXPECT_EQ(window_->Inspector().Model().rowCount(), 0);
  EXPECT_EQ(TreeItems(), static_cast<int>(Model().Nodes().size()));
  EXPECT_EQ(SavedProject(), "ARTIKEL: Artikelkarte\n");

  // The data model and the project are never removed.
  Select("Datenmodell", nkDataModel);
  EXPECT_FALSE(window_->Action(A::Delete).Enabled());
  Select("Beispiel", nkProject);
  EXPECT_FALSE(window_->Action(A::Delete).Enabled());
  // The frame's "Projektelement entfernen" reaches them all the same, and
  // is told why.
  for (const auto& [name, kind, message] :
       {std::tuple{"Datenmodell", nkDataModel, "Das Datenmodell kann nicht entfernt werden"},
        std::tuple{"Beispiel", nkProject, "Das Projekt kann nicht entfernt werden"}}) {
    Select(name, kind);
    prompts_.Expect(TModalResult::Ok);
    Model().Execute(A::Delete);
    EXPECT_EQ(prompts_.Prompts().back(), std::string("MessageBox Information: ") + message) << name;
  }
  EXPECT_EQ(SavedProject(), "ARTIKEL: Artikelkarte\n");
}

TEST_F(ProjectWindow, DeletingAFileRemovesTheElementAndItsFile) {
  Select("KUNDEN.Kundenliste", nkReport);
  // One confirmation covers both steps, taking the element out of the project and deleting its
  // file.
  prompts_.Expect(TModalResult::Yes);
  window_->Action(A::FileDelete).Execute();
  EXPECT_EQ(prompts_.Prompts(),
            (Strings{"MessageBox Bestätigen: Projektelement 'KUNDEN.Kundenliste' aus dem Projekt entfernen und "
                     "endgültig löschen?"}));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Kundenliste.ber"));
  EXPECT_EQ(SavedProject(), "KUNDEN: Rechnung Makros Serienbrief\nARTIKEL: Artikelkarte\n");
  // For a table the two commands part ways: it can be taken out of the project, but its file
  // cannot be deleted from here.
  Select("KUNDEN", nkTable);
  EXPECT_FALSE(window_->Action(A::FileDelete).Enabled());
  EXPECT_TRUE(window_->Action(A::Delete).Enabled());
  // A form's module goes only with its form.
  Select("KUNDEN.Rechnung.Modul_Rechnung", nkFormModule);
  // Just one answer is queued: the refusal comes at once, without a confirmation before it.
  prompts_.Expect(TModalResult::Ok);
  window_->Action(A::Delete).Execute();
  EXPECT_EQ(prompts_.Prompts().back(),
            "MessageBox Information: Formulargebundene Module können nicht entfernt werden");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Modul_Rechnung.mod"));
}

TEST_F(ProjectWindow, RenamesAreCheckedAsIdentifiersWithinTheTable) {
  TProjectTreeNode* form = Node("KUNDEN.Rechnung", nkForm);
  // Refused are a blank, the name of another element, that name in other case, and a digit at the
  // start. "RECHNUNG" is accepted because it is the form's own name in capitals, and
  // "Artikelkarte" because it is used in the other table only.
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {{"Neue Rechnung", false}, {"Makros", false}, {"MAKROS", false}, {"1Rechnung", false},
               {"RECHNUNG", true},       {"Artikelkarte", true}};
  for (const auto& c : cases) EXPECT_EQ(Model().IsValidElementName(form, c.name), c.accepted) << c.name;

  // Through the tree's edit: refused names put the old text back.
  QAbstractItemModel& rows = window_->TreeModel();
  const QModelIndex item = window_->ItemOf(form);
  prompts_.Expect(TModalResult::Ok);
  // setData returns true even for a refused name. The refusal shows in the message box and in the
  // old text that the same index returns afterwards.
  EXPECT_TRUE(rows.setData(item, QStringLiteral("Neue Rechnung")));
  EXPECT_EQ(item.data().toString(), QStringLiteral("Rechnung"));
  EXPECT_EQ(prompts_.Prompts().back(),
            "MessageBox Information: Name \"Neue Rechnung\" für Projektelement ist ungültig oder bereits vergeben.");
  EXPECT_TRUE(rows.setData(item, QStringLiteral("Kundenkarte")));
  // Lets work queued by the rename run before the log is read.
  QCoreApplication::processEvents();
  // "changing" carries the old name, "changed" the new one, and "renamed" follows with both. A
  // listener that finds elements by name can still look up the old one in the first call.
  EXPECT_EQ(Events, (Strings{"changing KUNDEN.Rechnung 4", "changed KUNDEN.Kundenkarte 4",
                             "renamed KUNDEN.Rechnung KUNDEN.Kundenkarte 4"}));
  // The module's complete name follows the form, while its own name stays Modul_Rechnung; it is
  // not derived again on a rename.
  EXPECT_NE(Model().FindNode("KUNDEN.Kundenkarte.Modul_Rechnung", nkFormModule), nullptr);

  // Through the inspector's Name row; the project's title takes any text.
  Select("KUNDEN.Kundenkarte", nkForm);
  // "Makros" is already taken in KUNDEN. As in the tree, the edit reports true, shows a box and
  // leaves the old name in the row.
  prompts_.Expect(TModalResult::Ok);
  EXPECT_TRUE(window_->Inspector().SetValueText(QStringLiteral("Name"), QStringLiteral("Makros")));
  EXPECT_EQ(window_->Inspector().ValueText(QStringLiteral("Name")), QStringLiteral("Kundenkarte"));
  Select("Beispiel", nkProject);
  EXPECT_TRUE(window_->Inspector().SetValueText(QStringLiteral("Name"), QString::fromUtf8("Mein Büro")));
  EXPECT_EQ(window_->ItemOf(Model().Root()).data().toString(), QString::fromUtf8("Mein Büro"));
  // The project holds its title as single-byte text, so the ü typed as Unicode arrives as the one
  // byte FC.
  EXPECT_EQ(project_.Name, "Mein B\xFCro");
  EXPECT_EQ(SavedProject(), "KUNDEN: Kundenkarte Makros Serienbrief Kundenliste\nARTIKEL: Artikelkarte\n");
}

// The target decides the place: on a table folder the element goes to the end, on another element
// it goes in front of it, and a folder dropped on a folder changes the order of the tables.
TEST_F(ProjectWindow, DroppedNodesMoveInTheModelAndReportBothNames) {
  TProjectTreeNode* form = Node("KUNDEN.Rechnung", nkForm);
  TProjectTreeNode* artikel = Node("ARTIKEL", nkTableFolder);
  // Refused drops change nothing.
  EXPECT_FALSE(window_->CanDropNode(form, Node("ARTIKEL", nkTable)));
  EXPECT_FALSE(window_->CanDropNode(form, Model().Root()));
  EXPECT_FALSE(window_->CanDropNode(Node("KUNDEN.Rechnung.Modul_Rechnung", nkFormModule), artikel));
  EXPECT_FALSE(window_->CanDropNode(form, Node("KUNDEN.Rechnung.Modul_Rechnung", nkFormModule)));
  EXPECT_FALSE(window_->CanDropNode(Node("Datenmodell", nkDataModel), artikel));
  EXPECT_TRUE(Events.empty());

  ASSERT_TRUE(window_->DropNode(form, artikel));
  // The two events name the element before and after the move, so a listener learns the old and
  // the new table from the pair.
  EXPECT_EQ(Events, (Strings{"changing KUNDEN.Rechnung 4", "changed ARTIKEL.Rechnung 4"}));
  EXPECT_TRUE(Model().Modified);
  EXPECT_NE(Model().FindNode("ARTIKEL.Rechnung.Modul_Rechnung", nkFormModule), nullptr);
  EXPECT_EQ(TreeItems(), static_cast<int>(Model().Nodes().size()));

  // Onto an element: before it, in the same table as well.
  Events.clear();
  // Within one table the complete name does not change, so both events carry the same name
  // although the order did change.
  ASSERT_TRUE(window_->DropNode(Node("KUNDEN.Kundenliste", nkReport), Node("KUNDEN.Makros", nkModule)));
  EXPECT_EQ(Events, (Strings{"changing KUNDEN.Kundenliste 7", "changed KUNDEN.Kundenliste 7"}));
  // A table folder onto another: no events, the order follows the tree.
  Events.clear();
  ASSERT_TRUE(window_->DropNode(Node("ARTIKEL", nkTableFolder), Node("KUNDEN", nkTableFolder)));
  EXPECT_TRUE(Events.empty());
  // Child(1) is the first table folder under the project node. The dropped folder takes the place
  // before its target, so ARTIKEL comes before KUNDEN, and the drop further down turns it round
  // again.
  EXPECT_EQ(Model().Root()->Child(1)->Text, "ARTIKEL");
  // Rechnung stands after Artikelkarte because it was dropped on the folder; Kundenliste stands
  // before Makros because it was dropped on that element.
  EXPECT_EQ(SavedProject(), "ARTIKEL: Artikelkarte Rechnung\nKUNDEN: Kundenliste Makros Serienbrief\n");
  ASSERT_TRUE(window_->DropNode(Node("KUNDEN", nkTableFolder), Node("ARTIKEL", nkTableFolder)));
  EXPECT_EQ(Model().Root()->Child(1)->Text, "KUNDEN");
  EXPECT_EQ(SavedProject(), "KUNDEN: Kundenliste Makros Serienbrief\nARTIKEL: Artikelkarte Rechnung\n");
}

TEST_F(ProjectWindow, WhileDebuggingNothingChangesButOpeningAndExpanding) {
  // A form inside a table is selected, so that the Changes flag alone decides below. With the
  // project node selected, AddForm would be disabled even without debugging.
  Select("KUNDEN.Rechnung", nkForm);
  window_->SetDebugging(true);
  // Ties the enabled state to the Changes flag of the action table. A new action that alters the
  // project has to carry the flag, or it stays available during debugging.
  for (const auto& info : ProjectActions())
    EXPECT_EQ(window_->Action(info.Id).Enabled(), !info.Changes) << info.Name;
  EXPECT_FALSE(Model().CanEditNode(Model().Selected()));
  EXPECT_FALSE(window_->EditSelectedNode());
  // Disabling the actions is not enough: editing in place, dropping and the inspector reach the
  // model by other ways, and each of these has to refuse by itself.
  EXPECT_FALSE(window_->DropNode(Model().Selected(), Node("ARTIKEL", nkTableFolder)));
  std::string refusal;
  EXPECT_FALSE(Model().InspectorSetValue(Model().Selected()->Object, "frEdit", "False", refusal));
  EXPECT_TRUE(window_->Action(A::Open).Execute());
  EXPECT_TRUE(window_->Action(A::TreeFullExpand).Execute());
  EXPECT_TRUE(window_->Tree().isExpanded(window_->ItemOf(Node("KUNDEN.Rechnung", nkForm))));
  EXPECT_EQ(opener_->Calls, (Strings{"open KUNDEN.Rechnung"}));
  window_->SetDebugging(false);
  EXPECT_TRUE(window_->Action(A::NewJob).Enabled());
  EXPECT_TRUE(window_->EditSelectedNode());
}

TEST_F(ProjectWindow, NewElementsAreWrittenFromTheirTemplates) {
  Select("KUNDEN.Makros", nkModule);
  // A name an element has already is asked again.
  prompts_.Expect(std::optional<QString>(QString::fromStdString(dir_ + "/Makros.job")));
  prompts_.Expect(TModalResult::Ok);
  prompts_.Expect(std::optional<QString>(QString::fromStdString(dir_ + "/KUNDEN-Datenbankjob.job")));
  window_->Action(A::NewJob).Execute();
  EXPECT_EQ(prompts_.Prompts(),
            (Strings{"SaveFile ", "MessageBox Information: Es existiert bereits ein Projektelement mit diesem Namen. "
                                  "Geben Sie bitte einen eindeutigen Bezeichner an.",
                     "SaveFile "}));
  const std::string job = Slurp(dir_ + "/KUNDEN-Datenbankjob.job");
  EXPECT_EQ(NewJobLines("KUNDEN").size(), 38u);
  // rfind with position 0 tests whether the text starts with the string. The file is written with
  // CR LF and in single-byte characters, the ü as FC.
  EXPECT_EQ(job.rfind(".REPORT\r\n..Datenbankjob f\xFCr Tabelle KUNDEN\r\n..Setzen", 0), 0u);
  // 21 is the length of the expected ending: two line ends of 2 characters, "=>" with 2 and
  // "Zusammenfassung" with 15.
  EXPECT_EQ(job.substr(job.size() - 21), "\r\n=>Zusammenfassung\r\n");
  // A new element is selected and then passed to the opener for design. The selection stays in
  // KUNDEN that way, so the following commands need no new Select.
  EXPECT_EQ(opener_->Calls, (Strings{"design KUNDEN.KUNDEN-Datenbankjob"}));

  // With "new.job" beside the executable its lines are copied unchanged.
  std::filesystem::create_directories(dir_ + "/bin");
  // SetUp pointed ExecutableFolder at this bin folder and did not create it, so the first job used
  // the built-in lines. From here on the file takes their place.
  Spit(dir_ + "/bin/new.job", ".REPORT\r\n=>Eigene Vorlage\r\n");
  prompts_.Expect(std::optional<QString>(QString::fromStdString(dir_ + "/Zweiter.job")));
  window_->Action(A::NewJob).Execute();
  EXPECT_EQ(Slurp(dir_ + "/Zweiter.job"), ".REPORT\r\n=>Eigene Vorlage\r\n");

  prompts_.Expect(std::optional<QString>(QString::fromStdString(dir_ + "/Neu.mod")));
  window_->Action(A::NewModule).Execute();
  // The literal is split after \xFC because a hex escape takes in as many hex digits as follow,
  // and the f of "fung" would be read as one of them.
  EXPECT_EQ(Slurp(dir_ + "/Neu.mod"),
            "..Modul f\xFCr Tabelle KUNDEN\r\n.SV 1\r\n..Strenge Typ-Pr\xFC" "fung bei Zuweisung an Variable\r\n");
  prompts_.Expect(std::optional<QString>(QString::fromStdString(dir_ + "/Neubericht.ber")));
  window_->Action(A::NewReport).Execute();
  // The length is given because the text ends in a zero byte, which a plain literal comparison
  // would cut off: six letters and two further bytes make 8.
  EXPECT_EQ(Slurp(dir_ + "/Neubericht.ber"), std::string("WCVDRP\x3B\x00", 8));

  // An empty form, and one with every column of the table.
  prompts_.Expect(std::optional<QString>(QString::fromStdString(dir_ + "/Leer.frm")));
  window_->Action(A::NewFormEmpty).Execute();
  forms::TLmxMask empty;
  EXPECT_EQ(forms::ReadFormFile(empty, dir_ + "/Leer.frm"), 59);
  EXPECT_EQ(empty.PageCount(), 0u);

  // Stands for the frame opening the table; it is asked by the file name without folder. A table
  // it cannot open is reported with nullopt, which is how ARTIKEL.dat fails further down.
  Model().Events.OnOpenTable = [](const std::string& table) -> std::optional<std::vector<forms::TFormColumn>> {
    if (table != "KUNDEN.dat") return std::nullopt;
    return std::vector<forms::TFormColumn>{{"NAME", 1, 0, ""}, {"ORT", 1, 0, ""}};
  };
  prompts_.Expect(std::optional<QString>(QString::fromStdString(dir_ + "/Karte.frm")));
  window_->Action(A::NewForm).Execute();
  forms::TLmxMask card;
  forms::ReadFormFile(card, dir_ + "/Karte.frm");
  EXPECT_EQ(card.PageCount(), 1u);
  // ORT is the last column handed over, so finding it in the dump shows that the list was carried
  // through to the form.
  EXPECT_NE(forms::DumpMask(card).find("ORT"), std::string::npos);
  Select("ARTIKEL", nkTableFolder);
  prompts_.Expect(std::optional<QString>(QString::fromStdString(dir_ + "/Artikel-Formular.frm")));
  // The file name is asked for before the table is opened. When opening fails, a box appears and
  // neither a file nor an element is left behind.
  prompts_.Expect(TModalResult::Ok);
  window_->Action(A::NewForm).Execute();
  EXPECT_EQ(prompts_.Prompts().back(), "MessageBox Information: Die Tabelle ARTIKEL.dat kann nicht geöffnet werden.");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Artikel-Formular.frm"));

  EXPECT_EQ(SavedProject(),
            "KUNDEN: Rechnung Makros Serienbrief Kundenliste KUNDEN-Datenbankjob Zweiter Neu Neubericht Leer Karte\n"
            "ARTIKEL: Artikelkarte\n");
  EXPECT_EQ(prompts_.AnswersLeft(), 0u);
}

// Makes the writing of a new module fail at four different steps in turn and checks that the
// folder, the events and the project stay as they were.
TEST_F(ProjectWindow, ANewFileThatCannotBeWrittenAddsNothingAndLeavesNoFile) {
  Select("KUNDEN.Makros", nkModule);
  // Sorted because a directory iterator gives no fixed order. A temporary file left behind would
  // show up as an additional name.
  const auto listing = [this] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  // A hook returns true for the step that is to fail. The steps matter separately: at
  // CreateTemporary there is nothing to clean up yet, while at Rename a fully written temporary
  // file has to be removed.
  const os::TReplaceFaultHook hooks[] = {
      [](os::TReplaceStep step) { return step == os::TReplaceStep::CreateTemporary; },
      [](os::TReplaceStep step) { return step == os::TReplaceStep::Write; },
      [](os::TReplaceStep step) { return step == os::TReplaceStep::Sync; },
      [](os::TReplaceStep step) { return step == os::TReplaceStep::Rename; }};
  for (const auto hook : hooks) {
    prompts_.Expect(std::optional<QString>(QString::fromStdString(dir_ + "/Neu.mod")));
    prompts_.Expect(TModalResult::Ok);
    const os::TReplaceFaultHook previous = os::SetReplaceFaultHook(hook);
    window_->Action(A::NewModule).Execute();
    // The old hook is put back before anything is checked. Left in place, it would also hit later
    // writes that go through the same replacing.
    os::SetReplaceFaultHook(previous);
    EXPECT_EQ(prompts_.Prompts().back().rfind("MessageBox Fehler: Die Datei " + dir_ + "/Neu.mod", 0), 0u);
    EXPECT_EQ(listing(), before);
  }
  EXPECT_TRUE(Events.empty());
  EXPECT_FALSE(Model().Modified);
  EXPECT_EQ(SavedProject(), "KUNDEN: Rechnung Makros Serienbrief Kundenliste\nARTIKEL: Artikelkarte\n");
}

// The frame decides through OnCreateTableFamily whether a table is taken in. Without a handler the
// picked file has no effect and no box appears.
TEST_F(ProjectWindow, TablesAreAddedOnlyWhenTheFrameAccepts) {
  Spit(dir_ + "/LIEFER.dat", "x");
  prompts_.Expect(QStringList{QString::fromStdString(dir_ + "/LIEFER.dat")});
  window_->Action(A::AddTable).Execute();
  EXPECT_EQ(project_.FamilyCount(), 2u);  // no handler: no table

  // Called before the table joins the project, so "create" comes before "changing". The flag tells
  // a new table from an existing one.
  Model().Events.OnCreateTableFamily = [this](TLmxProjectFamily& family, bool& accept, bool isNew) {
    Events.push_back("create " + family.Name + (isNew ? " new" : " existing"));
    accept = true;
  };
  Events.clear();
  prompts_.Expect(QStringList{QString::fromStdString(dir_ + "/LIEFER.dat")});
  window_->Action(A::AddTable).Execute();
  EXPECT_EQ(Events, (Strings{"create LIEFER existing", "changing LIEFER 2", "changed LIEFER 2"}));
  EXPECT_EQ(Model().Selected()->Kind, nkTableFolder);
  EXPECT_EQ(Model().Selected()->Text, "LIEFER");

  // The same table again is refused; a new table asks again after that.
  prompts_.Expect(QStringList{QString::fromStdString(dir_ + "/LIEFER.dat")});
  prompts_.Expect(TModalResult::Ok);
  window_->Action(A::AddTable).Execute();
  EXPECT_EQ(prompts_.Prompts().back(), "MessageBox Information: Eine Tabelle mit diesem Namen ist bereits im Projekt "
                                       "enthalten: '" + dir_ + "/LIEFER.dat'");
  Events.clear();
  // "kunden" clashes with KUNDEN in spite of the case. The command shows a box and asks for a name
  // again, and the refused one does not reach the handler: the log starts with LAGER.
  prompts_.Expect(std::optional<QString>(QString::fromStdString(dir_ + "/kunden.dat")));
  prompts_.Expect(TModalResult::Ok);
  prompts_.Expect(std::optional<QString>(QString::fromStdString(dir_ + "/LAGER.dat")));
  window_->Action(A::NewTable).Execute();
  EXPECT_EQ(Events, (Strings{"create LAGER new", "changing LAGER 2", "changed LAGER 2"}));
  EXPECT_EQ(SavedProject(),
            "KUNDEN: Rechnung Makros Serienbrief Kundenliste\nARTIKEL: Artikelkarte\nLIEFER:\nLAGER:\n");

  // A relation table is for experts; Cancel stops.
  prompts_.Expect(TModalResult::Cancel);
  // Cancel answers the warning box. No file answer is queued, since the command has to end there.
  window_->Action(A::AddRelationTable).Execute();
  EXPECT_EQ(prompts_.AnswersLeft(), 0u);
}

TEST_F(ProjectWindow, ASingleFileDatabaseOffersItsTablesByName) {
  project_.SetDatabaseLocation(dir_ + "/Daten.cvdd");
  // The list mixes both sorts of table. AddTable has to offer the .dat names and AddRelationTable
  // the .REL name, and KUNDEN.dat is offered although the project already has a table KUNDEN.
  Model().Tables.TableNames = [] { return Strings{"KUNDEN.dat", "LAGER.dat", "VERKAUF.REL"}; };
  Model().Events.OnCreateTableFamily = [this](TLmxProjectFamily& family, bool& accept, bool isNew) {
    Events.push_back("create " + family.FileName + (isNew ? " new" : " existing"));
    accept = true;
  };
  std::vector<QStringList> lists;
  // Takes the place of the list dialog and picks the last line: index 2 of three, LAGER.dat, in
  // the first call and index 1 of two, VERKAUF.REL, in the second.
  window_->Prompts().ChooseItem = [&](const QString& caption, const QStringList& items) -> std::optional<size_t> {
    EXPECT_EQ(caption, QString::fromUtf8("Tabelle hinzufügen"));
    lists.push_back(items);
    return items.size() - 1;
  };
  window_->Action(A::AddTable).Execute();
  // Confirms the warning about relation tables, which comes before the list.
  prompts_.Expect(TModalResult::Ok);
  window_->Action(A::AddRelationTable).Execute();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], (QStringList{QStringLiteral("<Durchsuchen>"), QStringLiteral("KUNDEN.dat"),
                                   QStringLiteral("LAGER.dat")}));
  EXPECT_EQ(lists[1], (QStringList{QStringLiteral("<Durchsuchen>"), QStringLiteral("VERKAUF.REL")}));
  // A new table is named, not chosen as a file.
  prompts_.Expect(std::optional<QString>(QStringLiteral("BESTAND")));
  window_->Action(A::NewTable).Execute();
  // Inside the database file a table's file name is its name behind a backslash. BESTAND is passed
  // on as typed, without an extension. The later events use the bare table name.
  EXPECT_EQ(Events, (Strings{"create \\LAGER.dat existing", "changing LAGER 2", "changed LAGER 2",
                             "create \\VERKAUF.REL existing", "changing VERKAUF 2", "changed VERKAUF 2",
                             "create \\BESTAND new", "changing BESTAND 2", "changed BESTAND 2"}));
  EXPECT_EQ(prompts_.Prompts(),
            (Strings{"MessageBox Information: Relationstabellen im Projekt sind nur für fortgeschrittene Anwender "
                     "gedacht, da die Daten durch unsachgemäße Bearbeitung Schaden nehmen können.",
                     "Input Neue Tabelle anlegen: Namen für Tabelle festlegen"}));
}

TEST_F(ProjectWindow, TheTableListIsTheLinkedTableDialogWithItsFirstLineSelected) {
  project_.SetDatabaseLocation(dir_ + "/Daten.cvdd");
  Model().Tables.TableNames = [] { return Strings{"KUNDEN.dat", "LAGER.dat"}; };
  Model().Events.OnCreateTableFamily = [this](TLmxProjectFamily& family, bool& accept, bool) {
    Events.push_back("create " + family.FileName);
    accept = true;
  };
  int runs = 0;
  // Receives the finished dialog in place of running it and plays the user. The list is found by
  // its object name, so that name has to stay as it is.
  window_->Prompts().RunListDialog = [&](QDialog& dialog) {
    ++runs;
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("TableListBox"));
    EXPECT_NE(list, nullptr);
    // The check above does not stop the lambda, and a fatal assertion cannot be used in a function
    // that returns a value. Leaving with Rejected avoids using the null pointer.
    if (!list) return int(QDialog::Rejected);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Tabelle hinzufügen"));
    // The two tables and the line for browsing in front of them; row 2 is therefore LAGER.dat.
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentRow(), 0) << "<Durchsuchen> first";
    // The first run cancels and must create nothing, the second one accepts. The int casts give
    // the lambda a single return type.
    if (runs == 1) return int(QDialog::Rejected);
    list->setCurrentRow(2);
    return int(QDialog::Accepted);
  };
  window_->Action(A::AddTable).Execute();
  EXPECT_TRUE(Events.empty()) << "Cancel stops";
  window_->Action(A::AddTable).Execute();
  EXPECT_EQ(runs, 2);
  // Fatal, because front() on an empty vector is undefined.
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ(Events.front(), "create \\LAGER.dat");
}

// Two separate steps: the check names the module and drops a file name that points nowhere, and
// creating the file is left to an explicit call.
TEST_F(ProjectWindow, FormModulesGetNamesAndFilesWhenTheFrameAsks) {
  auto* form = static_cast<TLmxProjectForm*>(Node("ARTIKEL.Artikelkarte", nkForm)->Object);
  form->Module().FileName = dir_ + "/fehlt.mod";
  Model().CheckFormModules(project_);
  EXPECT_EQ(form->Module().Name, "Modul_Artikelkarte");
  EXPECT_EQ(form->Module().FileName, "");
  Model().CreateFormModuleFile(*form);
  // The file goes into the project's folder under the module's name with ".mod" added, not to the
  // earlier path fehlt.mod.
  EXPECT_EQ(form->Module().FileName, dir_ + "/Modul_Artikelkarte.mod");
  EXPECT_EQ(Slurp(form->Module().FileName),
            "..formulargebundenes Modul f\xFCr Formular Artikelkarte\r\n.SV 1\r\n..Strenge Typ-Pr\xFC"
            "fung bei Zuweisung an Variable\r\n");
  EXPECT_TRUE(Model().Modified);
}

TEST_F(ProjectWindow, TheInspectorEditsFlagsAndTellsWhereATableIsLookedFor) {
  Select("KUNDEN", nkTable);
  auto& inspector = window_->Inspector();
  EXPECT_EQ(inspector.ValueText(QStringLiteral("Position")), QStringLiteral("Projekt"));
  prompts_.Expect(TModalResult::Ok);
  EXPECT_TRUE(inspector.SetValueText(QStringLiteral("Position"), QStringLiteral("Lokal")));
  EXPECT_EQ(prompts_.Prompts().back(),
            "MessageBox CorvoDB Studio 4: Die Tabelle wird beim nächsten Öffnen im privaten Verzeichnis gesucht");
  EXPECT_TRUE(inspector.SetValueText(QStringLiteral("trDelete"), QStringLiteral("False")));
  // GetFamily(0) is KUNDEN. The row shows a flag as True or False, but the project keeps it as a
  // bit in Flags, which has to be cleared now.
  EXPECT_EQ(project_.GetFamily(0)->Flags & trDelete, 0);
  prompts_.Expect(TModalResult::Ok);  // the refusal's box
  // A value that cannot be read as a flag makes SetValueText return false, unlike a refused name,
  // which returns true and puts the old text back.
  EXPECT_FALSE(inspector.SetValueText(QStringLiteral("trEdit"), QStringLiteral("vielleicht")));
  EXPECT_TRUE(Model().Modified);

  // Looked for in the project's folder: the file name follows.
  project_.GetFamily(0)->FileName = "/anderswo/KUNDEN.dat";
  prompts_.Expect(TModalResult::Ok);
  EXPECT_TRUE(inspector.SetValueText(QStringLiteral("Position"), QStringLiteral("Projekt")));
  EXPECT_EQ(project_.GetFamily(0)->FileName, dir_ + "/KUNDEN.dat");

  // The project's icon: only a 32 x 32 picture of 16 colours is taken.
  Select("Beispiel", nkProject);
  // The length is given because the data starts with a zero byte; without it the string would be
  // empty. Both files have 9 bytes.
  Spit(dir_ + "/gross.ico", std::string("\0\0\1\0\1\0\x40\x40\x10", 9));
  Spit(dir_ + "/klein.ico", std::string("\0\0\1\0\1\0\x20\x20\x10", 9));
  prompts_.Expect(QStringList{QString::fromStdString(dir_ + "/gross.ico")});
  prompts_.Expect(TModalResult::Ok);
  // The editor returns false when the picked file is refused and true when it was taken, so the
  // result tells whether the property was set.
  EXPECT_FALSE(inspector.OpenEditor(QStringLiteral("IconFile")));
  EXPECT_EQ(prompts_.Prompts().back(), "MessageBox Information: Das ausgewählte Icon '" + dir_ +
                                           "/gross.ico' weist nicht das unterstützte Format (32x32 Pixel/16 "
                                           "Farben) auf.");
  prompts_.Expect(QStringList{QString::fromStdString(dir_ + "/klein.ico")});
  EXPECT_TRUE(inspector.OpenEditor(QStringLiteral("IconFile")));
  EXPECT_EQ(project_.IconFile, dir_ + "/klein.ico");

  // A file name through its editor, refused by the frame.
  Select("KUNDEN.Makros", nkModule);
  // Asks the frame before a file name is changed, with the element's complete name and the wanted
  // file. Since allow is set to false, the editor has to report failure after the box.
  Model().Events.OnFileNameChanging = [this](const std::string& name, bool& allow, const std::string& file, int kind) {
    Events.push_back("file " + name + " " + NameOf(file) + " " + std::to_string(kind));
    allow = false;
  };
  prompts_.Expect(QStringList{QString::fromStdString(dir_ + "/Anders.mod")});
  prompts_.Expect(TModalResult::Ok);
  EXPECT_FALSE(inspector.OpenEditor(QStringLiteral("FileName")));
  EXPECT_EQ(Events.back(), "file KUNDEN.Makros Anders.mod 5");
  EXPECT_EQ(prompts_.Prompts().back(), "MessageBox CorvoDB Studio 4: Die Änderung kann nicht durchgeführt werden.");
}

}  // namespace
}  // namespace cvd::shell
