// The project's lists for the form editor's elements: the forms of a
// table, the tables, and the macro list gathered over the families (a
// family whose table cannot be had adds nothing).
#include <gtest/gtest.h>

#include <memory>

#include "app/forms/design_tools/project_lists.h"
#include "app/model/project/project.h"

namespace cvd::menuedit {
namespace {

// The family takes ownership of the element. The returned pointer only borrows it, and the cast
// relies on AddElement handing back the very element that was passed in.
template <class T>
T* Add(shell::TLmxProjectFamily& family, const char* name, const char* file) {
  auto element = std::make_unique<T>();
  element->Name = name;
  element->FileName = file;
  return static_cast<T*>(family.AddElement(std::move(element)));
}

struct ProjectLists : ::testing::Test {
  shell::TLmxProject project;
  // These three are borrowed from the project, which owns the families, so they are valid as long
  // as the fixture's project lives.
  shell::TLmxProjectFamily* kunden = nullptr;
  shell::TLmxProjectFamily* lager = nullptr;
  shell::TLmxProjectFamily* leer = nullptr;

  void SetUp() override {
    kunden = project.AddFamily();
    kunden->Name = "Kunden";
    // Directory, upper case and extension are all deliberate here. The tests look this table up as
    // "kunden" and expect it listed as "KUNDEN", so the lookup ignores case while the list keeps
    // it.
    kunden->FileName = "C:\\Projekt\\KUNDEN.dat";
    Add<shell::TLmxProjectForm>(*kunden, "Karte", "C:\\Projekt\\kunden1.frm");
    Add<shell::TLmxProjectForm>(*kunden, "Liste", "liste.frm");
    Add<shell::TLmxProjectModule>(*kunden, "Hilfen", "C:\\Projekt\\hilfen.mod");
    lager = project.AddFamily();
    lager->Name = "Lager";
    lager->FileName = "lager.dat";
    Add<shell::TLmxProjectModule>(*lager, "Buchung", "buchung.mod");
    leer = project.AddFamily();
    leer->Name = "Leer";
    leer->FileName = "leer.dat";
    Add<shell::TLmxProjectModule>(*leer, "Nichts", "nichts.mod");
  }
};

// A table with modules but no forms and an unknown table both give an empty list.
TEST_F(ProjectLists, FormsOfATableAndTheTables) {
  EXPECT_EQ(ProjectFormList(project, "kunden"), (std::vector<std::string>{"Karte=kunden1", "Liste=liste"}));
  EXPECT_TRUE(ProjectFormList(project, "lager").empty());
  EXPECT_TRUE(ProjectFormList(project, "gibtsnicht").empty());
  EXPECT_EQ(ProjectTableList(project), (std::vector<std::string>{"KUNDEN", "lager", "leer"}));
}

TEST_F(ProjectLists, MacroListOverTheFamilies) {
  std::vector<std::string> asked;
  TModuleProcedureSource source = [&](const shell::TLmxProjectFamily& family,
                                      const std::string& file) -> std::optional<QStringList> {
    // Each question is logged, so the count below shows how often the source was called.
    asked.push_back(family.Name + ":" + file);
    if (&family == leer) return std::nullopt;  // its table cannot be had
    if (file == "buchung.mod") return QStringList{"Zubuchen", "Abbuchen"};
    return QStringList{"Suchen"};
  };
  // The form "Karte" belongs to the first family, whose macros come first. There "hilfen.Suchen"
  // stands before "Pruefen" although 'h' has a higher character code than 'P', so the sort ignores
  // case.
  const QStringList list = ProjectMacroList(project, "Karte", {"Pruefen"}, source);
  EXPECT_EQ(list, (QStringList{"", "<Neues Makro>", "<Formel-Assistent>", "hilfen.Suchen", "Pruefen",
                               "buchung.Abbuchen", "buchung.Zubuchen"}));
  // One question per module: hilfen.mod, buchung.mod and nichts.mod. Forms are not asked for, and
  // the refused family was still asked.
  EXPECT_EQ(asked.size(), 3u);
  // A form without modules anywhere: only the fixed entries.
  shell::TLmxProject empty;
  // This family has neither a name nor a file name; the list must cope with that.
  Add<shell::TLmxProjectForm>(*empty.AddFamily(), "Karte", "k.frm");
  EXPECT_EQ(ProjectMacroList(empty, "Karte", {}, source).size(), 3);
}

}  // namespace
}  // namespace cvd::menuedit
