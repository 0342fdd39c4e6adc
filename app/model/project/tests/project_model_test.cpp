/*
 * Builds small projects in memory and checks how names, file paths and table codes are looked up
 * and changed. Most of the model tests start from TModelFixture, whose two families, form, module
 * and job give each lookup something to find and something close to it to miss. Other tests work
 * on single objects or on plain functions for paths and passwords. The inspector tests reach the
 * same objects through property names and German texts, so they tie the strings to the fields
 * behind them. Two tests also need real files and make a private directory that they remove at the
 * end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/model/project/project.h"
#include "platform/os/temp_dir.h"

namespace cvd::shell {
namespace {

// The family takes ownership of the form, and the pointer returned is only borrowed from it. The
// downcast holds because the element added was created here as a TLmxProjectForm.
TLmxProjectForm* AddForm(TLmxProjectFamily& family, const std::string& name) {
  auto form = std::make_unique<TLmxProjectForm>();
  form->Name = name;
  return static_cast<TLmxProjectForm*>(family.AddElement(std::move(form)));
}

// Kunden holds a form that has a module, and Artikel holds one job. The raw family pointers belong
// to project and are usable only while the fixture lives.
struct TModelFixture {
  TLmxProject project;
  TLmxProjectFamily* kunden;
  TLmxProjectFamily* artikel;
  TModelFixture() {
    kunden = project.AddFamily();
    kunden->Name = "Kunden";
    kunden->FileName = "/p/daten/kunden.dat";
    artikel = project.AddFamily();
    artikel->Name = "Artikel";
    artikel->FileName = "/p/daten/artikel.dat";
    auto* form = AddForm(*kunden, "Adressen");
    form->FileName = "/p/adressen.frm";
    form->Module().Name = "Modul_Adressen";
    form->Module().FileName = "/p/modul_adressen.mod";
    auto job = std::make_unique<TLmxProjectJob>();
    // The dot makes this plain element name look like a family name followed by an element name.
    // The lookup test depends on it to tell the two readings apart.
    job->Name = "Adressen.Modul1";
    job->FileName = "/p/liste.job";
    artikel->AddElement(std::move(job));
  }
};

TEST(ProjectModel, LookupsSplitAtTheFirstDotAndIgnoreCase) {
  TModelFixture m;
  auto* adressen = m.kunden->GetElement(0);
  // Both halves ignore case in the search, while GetCompleteName returns the spelling that was
  // stored.
  EXPECT_EQ(m.project.FindElementByCompleteName("kunden.ADRESSEN"), adressen);
  EXPECT_EQ(adressen->GetCompleteName(), "Kunden.Adressen");
  auto& module = static_cast<TLmxProjectForm*>(adressen)->Module();
  EXPECT_EQ(module.GetCompleteName(), "Kunden.Adressen.Modul_Adressen");
  // The second part is "Adressen.Modul1": no element of Kunden has that name.
  EXPECT_EQ(m.project.FindElementByCompleteName("Kunden.Adressen.Modul1"), nullptr);
  // Without a dot there is no family part, so an element name alone finds nothing here, although
  // Kunden has such an element.
  EXPECT_EQ(m.project.FindElementByCompleteName("Adressen"), nullptr);
  // FindElement then looks for the whole text as an element name.
  EXPECT_EQ(m.project.FindElement("Kunden.Adressen.Modul1"), nullptr);
  // No family is called "adressen", so the split reading fails and the whole text is matched,
  // ignoring case, with the job in Artikel.
  EXPECT_EQ(m.project.FindElement("adressen.modul1"), m.artikel->GetElement(0));
  // A family is found by its file name or its own name. A directory in front is ignored, as
  // "/anderswo/" shows, but an extension that is given must fit: "kunden.frm" is not cut back to
  // "kunden".
  EXPECT_EQ(m.project.FindFamily("Kunden.dat"), m.kunden);
  EXPECT_EQ(m.project.FindFamily("/anderswo/KUNDEN.DAT"), m.kunden);
  EXPECT_EQ(m.project.FindFamily("kunden"), m.kunden);
  EXPECT_EQ(m.project.FindFamily("kunden.frm"), nullptr);
  EXPECT_EQ(m.project.FindFamilyByPath("/p/daten/artikel.dat"), m.artikel);
  // The search goes down into forms, and the result is the module itself, not the form that owns
  // it.
  EXPECT_EQ(m.project.FindElementByFileName("MODUL_ADRESSEN.mod"), &module);
  EXPECT_EQ(m.project.FindElementByPath("/p/liste.job"), m.artikel->GetElement(0));
  EXPECT_EQ(m.project.FamilyOfElement(adressen), m.kunden);
  m.artikel->SetIndexId(2, 77);
  // The odd start value shows that both calls write to the variable: the hit stores slot 2, and
  // the miss stores -1 instead of leaving the old slot behind.
  int at = -5;
  EXPECT_EQ(m.project.FindFamilyOfIndexId(77, &at), m.artikel);
  EXPECT_EQ(at, 2);
  EXPECT_EQ(m.project.FindFamilyOfIndexId(78, &at), nullptr);
  EXPECT_EQ(at, -1);
}

TEST(ProjectModel, NewObjectsAndFlagWords) {
  TLmxProjectForm form;
  // 0xFEFF has all sixteen bits set except 0x0100. That fits the checks below, where fuFormContext
  // is off and the four flags in the loop are on.
  EXPECT_EQ(form.Flags, 0xFEFF);
  EXPECT_EQ(form.Rights(), frAppend | frEdit | frDelete);
  EXPECT_FALSE(form.Has(fuFormContext));
  for (uint16_t f : {fuUserMode, fuLinkedRecords, fuAllowClose, fuShowPanel}) EXPECT_TRUE(form.Has(f));
  EXPECT_FALSE(form.HasModule());
  // A path that ends in a slash names a directory but no file, so it does not count as a module.
  // Calling Module() does not make HasModule true either.
  form.Module().FileName = "/p/";
  EXPECT_FALSE(form.HasModule());
  form.Module().FileName = "/p/m.mod";
  EXPECT_TRUE(form.HasModule());
  EXPECT_EQ(form.Module().OwningForm, &form);

  TLmxProjectFamily family;
  EXPECT_EQ(family.Position, tpProject);
  EXPECT_EQ(family.Rights(), kAllTableRights);
  EXPECT_FALSE(family.Exclusive());
  family.SetExclusive(true);
  // Rights and the exclusive mark share this word. Comparing it whole also shows that SetExclusive
  // left the bits for the rights alone.
  EXPECT_EQ(family.Flags, 0x001F);
  TLmxProject project;
  EXPECT_EQ(project.Version, 1);
  EXPECT_EQ(project.Revision, 1);
  EXPECT_EQ(project.FileVersion, 20);
  EXPECT_EQ(project.MasterKey, 0u);
}

TEST(ProjectModel, MasterKeyChangeKeepsEveryTableCode) {
  TModelFixture m;
  m.project.SetMasterPassword("alt", 0x11111111);
  // The code is stored XORed with the master key, so the key passed here must be the project's
  // current one. StoredCode shows the raw word, GetTableCode the decoded one.
  m.kunden->SetTableCode(m.project.MasterKey, 4711);
  m.artikel->SetTableCode(m.project.MasterKey, 0xCAFEBABE);
  EXPECT_EQ(m.kunden->StoredCode(), 4711u ^ 0x11111111u);
  // Changing the key has to decode each family's code with the old key and encode it with the new
  // one. For Kunden the stored word goes from 4711 ^ 0x11111111 to 4711 ^ 0xDEADBEEF, and the code
  // read back stays 4711.
  m.project.SetMasterPassword("neu", 0xDEADBEEF);
  EXPECT_EQ(m.project.MasterKey, 0xDEADBEEFu);
  EXPECT_EQ(m.kunden->GetTableCode(0xDEADBEEF), 4711u);
  EXPECT_EQ(m.artikel->GetTableCode(0xDEADBEEF), 0xCAFEBABEu);
  EXPECT_EQ(m.kunden->StoredCode(), 4711u ^ 0xDEADBEEFu);
  EXPECT_TRUE(SameSecret(m.project.GetMasterPassword(), TSecretText("neu")));
}

TEST(ProjectModel, PasswordsAreScrambledCutTo40AndComparedWhole) {
  TLmxProject project;
  const std::string longText(50, 'x');
  project.SetAdminPassword(longText);
  EXPECT_EQ(project.GetAdminPassword().Text(), std::string(40, 'x'));
  // Cutting comes before scrambling: the stored text equals the scrambled form of 40 characters,
  // not a cut piece of a scrambled 50.
  EXPECT_EQ(project.ScrambledAdminPassword(), ScramblePassword(std::string(40, 'x')));
  EXPECT_NE(project.ScrambledAdminPassword(), std::string(40, 'x'));
  project.SetAdminPassword("");
  EXPECT_TRUE(project.GetAdminPassword().Empty());
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  // A matching beginning is not enough; texts of different length are unequal, also when one of
  // them is empty.
  EXPECT_FALSE(SameSecret("abc", "abcd"));
  EXPECT_FALSE(SameSecret("", "a"));
  EXPECT_TRUE(PasswordStorable("geheim"));
  EXPECT_FALSE(PasswordStorable("ge\xA5heim"));
}

TEST(ProjectModel, PathResolution) {
  struct TCase {
    const char* base;
    const char* stored;
    const char* resolved;
  };
  // Backslashes become slashes and dots are worked out against the base. "..\.\..\kunden.dat" goes
  // from /p/app to /p, stays, then reaches the root. Further ".." steps stop at the root. A drive
  // letter drops the stored directories and leaves the file name under the base, while a leading
  // double backslash is kept as "//".
  const TCase cases[] = {
      {"/p/app", "", "/p/app/"},
      {"/p/app/", "kunden.dat", "/p/app/kunden.dat"},
      {"/p/app", ".\\kunden.dat", "/p/app/kunden.dat"},
      {"/p/app", "..\\.\\..\\kunden.dat", "/kunden.dat"},
      {"/p/app", "daten\\kunden.dat", "/p/app/daten/kunden.dat"},
      {"/p/app", "..\\daten\\kunden.dat", "/p/daten/kunden.dat"},
      {"/p/app", "..\\..\\..\\x.dat", "/x.dat"},
      {"/p/app", "C:\\Daten\\kunden.dat", "/p/app/kunden.dat"},
      {"/p/app", "d:kunden.dat", "/p/app/kunden.dat"},
      {"/p/app", "\\\\server\\x.dat", "//server/x.dat"},
      {"/p/app", "/abs/x.dat", "/abs/x.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePath(c.base, c.stored), c.resolved) << c.stored;

  // The same struct serves the opposite direction: stored is now an absolute path and resolved the
  // text to be saved. "c:x.dat" gets ".\" in front because ResolvePath would otherwise take "c:"
  // for a drive and drop it.
  const TCase relative[] = {
      {"/p/app", "/p/app/kunden.dat", "kunden.dat"},
      {"/p/app/", "/p/app/formulare/a.frm", "formulare\\a.frm"},
      {"/p/app", "/p/gemeinsam/w.mod", "..\\gemeinsam\\w.mod"},
      {"/p/app", "/p/app/", ""},
      {"/p/app", "/p/app/daten/", "daten\\"},
      {"/p/app", "", ""},
      {"/p/app", "/p/app/a/./../b.dat", "b.dat"},
      {"/p/app", "/./../x.dat", "..\\..\\x.dat"},
      {"/p/app", "/p/app/c:x.dat", ".\\c:x.dat"},
  };
  for (const auto& c : relative) EXPECT_EQ(RelativePath(c.base, c.stored), c.resolved) << c.stored;
}

TEST(ProjectModel, DatabaseLocation) {
  const std::string dir = os::CreatePrivateSubdirectory("prj");
  // An empty name means the directory could not be made. Going on would build paths directly under
  // the root.
  ASSERT_FALSE(dir.empty());
  TLmxProject project;
  project.FileName = dir + "/app.cvd";
  EXPECT_EQ(project.GetDatabaseLocation(), dir + "/");
  // The temporary stream closes at the end of the statement, so the file exists before the next
  // lookup. A .cvdd file with the project's base name then replaces the directory as the answer.
  std::ofstream(dir + "/app.cvdd") << "x";
  EXPECT_EQ(project.GetDatabaseLocation(), dir + "/app.cvdd");
  // An explicit location wins although app.cvdd is still there. The test creates neither "daten/"
  // nor "daten.cvdd", so the type follows from the text: a trailing slash means a directory.
  project.SetDatabaseLocation(dir + "/daten/");
  EXPECT_EQ(project.GetDatabaseLocation(), dir + "/daten/");
  EXPECT_EQ(project.Database().DatabaseType(), dtDirectory);
  project.SetDatabaseLocation(dir + "/daten.cvdd");
  EXPECT_EQ(project.Database().DatabaseType(), dtSingleFile);
  std::filesystem::remove_all(dir);
}

TEST(ProjectInspector, CaptionsValuesAndLists) {
  TModelFixture m;
  const std::pair<const char*, const char*> projectCaptions[] = {
      {"Authors", "Autoren"}, {"FileName", "Pfad"}, {"Name", "Titel"}, {"ApplicationType", "Applikationstyp"},
      {"HelpLevel", "Hilfe"}, {"IconFile", "Symbol"}, {"IncludePassword", "Password einbinden"},
      {"Tag", "Tag"}};
  for (const auto& [p, c] : projectCaptions) EXPECT_EQ(m.project.Caption(p), c);
  EXPECT_EQ(m.project.Database().Caption("DatabaseType"), "Datenbanktyp");
  EXPECT_FALSE(m.project.Database().Filter("Name"));
  EXPECT_TRUE(m.project.Database().ReadOnly("DatabaseType"));
  EXPECT_EQ(m.kunden->Caption("Position"), "Suchpfad");
  EXPECT_EQ(m.kunden->Caption("trDelete"), "L\xF6schen");
  auto* form = m.kunden->GetElement(0);
  // The literal is split because the "e" after \xDF would otherwise be read as another hex digit.
  // The captions are single-byte text, so a UTF-8 spelling would not match.
  EXPECT_EQ(form->Caption("fuAllowClose"), "Schlie\xDF" "enZulassen");
  EXPECT_EQ(form->Caption("Name"), "Titel");
  EXPECT_FALSE(form->Filter("CompleteName"));
  EXPECT_TRUE(form->ReadOnly("FileName"));
  EXPECT_EQ(form->ButtonType("FileName"), TInspectorButton::Dialog);
  EXPECT_EQ(m.project.ButtonType("HelpLevel"), TInspectorButton::DropDown);
  EXPECT_EQ(m.project.ButtonType("Authors"), TInspectorButton::Dialog);
  EXPECT_TRUE(m.project.EnableExternalEditor("Edition"));
  EXPECT_FALSE(m.project.EnableExternalEditor("IconFile"));

  m.project.HelpLevel = hlContext;
  EXPECT_EQ(m.project.Value("HelpLevel"), "Kontextsensitiv");
  EXPECT_EQ(m.project.Value("ApplicationType"), "Mehrfensteranwendung");
  EXPECT_EQ(m.project.ValuesList("HelpLevel"), (std::vector<std::string>{"Keine", "Standard", "Kontextsensitiv"}));
  m.kunden->Flags = trAppend | trIndex;
  EXPECT_EQ(m.kunden->Value("Rights"), "[Neueingabe,Indizieren]");
  EXPECT_EQ(m.kunden->Value("Position"), "Projekt");
  // "Resident" is the display text for tpInstall. A text outside the list returns false and leaves
  // the position unchanged.
  EXPECT_TRUE(m.kunden->SetValue("Position", "Resident"));
  EXPECT_EQ(m.kunden->Position, tpInstall);
  EXPECT_FALSE(m.kunden->SetValue("Position", "Irgendwo"));
  EXPECT_EQ(m.kunden->Position, tpInstall);

  std::vector<std::string> hints;
  form->AddHints(hints);
  TLmxProjectReport report;
  // AddHints appends, so the lines of the form stay in front of those of the report.
  report.AddHints(hints);
  EXPECT_EQ(hints, (std::vector<std::string>{"TLmxProjectForm.Name=Name des Formulars",
                                             "TLmxProjectForm.FileName=Vollst\xE4ndiger Dateiname des Formulars *.frm",
                                             "TLmxProjectReport.Name=Name des Breichtes",
                                             "TLmxProjectReport.FileName=Vollst\xE4ndiger Dateiname des Berichts *.ber"}));
}

TEST(ProjectInspector, SetValueRules) {
  TLmxProject project;
  struct TCase {
    const char* property;
    const char* text;
    int16_t expected;
  };
  // Text that is not a usable number becomes 0 and is still reported as accepted. 32767 is the
  // largest int16_t and is kept; 40000 lies above it, and a leading blank or a minus sign also
  // gives 0.
  const TCase cases[] = {
      {"Version", "7", 7},     {"Version", "0", 0},         {"Version", "40000", 0}, {"Version", "abc", 0},
      {"Version", "32767", 32767}, {"Version", " 5", 0},    {"Revision", "0", 0},    {"Revision", "12", 12},
      {"Revision", "-1", 0},
  };
  for (const auto& c : cases) {
    // Starting from 99 proves that a 0 was really written and not left over.
    project.Version = project.Revision = 99;
    EXPECT_TRUE(project.SetValue(c.property, c.text));
    EXPECT_EQ(std::string(c.property) == "Version" ? project.Version : project.Revision, c.expected)
        << c.property << "=" << c.text;
  }
  EXPECT_TRUE(project.SetValue("ApplicationType", "Einfensteranwendung"));
  EXPECT_EQ(project.ApplicationType, atSDI);
  // Choice texts must match in case, unlike the names in the project lookups.
  EXPECT_FALSE(project.SetValue("ApplicationType", "einfensteranwendung"));
  EXPECT_TRUE(project.SetValue("HelpLevel", "Standard"));
  EXPECT_EQ(project.HelpLevel, hlStandard);
  EXPECT_FALSE(project.SetValue("Name", "x"));

  const std::string dir = os::CreatePrivateSubdirectory("ico");
  ASSERT_FALSE(dir.empty());
  const std::string icon = dir + "/app.ico";
  {
    // The inner block closes the stream, so the header is on disk before SetValue reads it. These
    // bytes are enough to be accepted; no image data follows.
    std::ofstream out(icon, std::ios::binary);
    const unsigned char header[] = {0, 0, 1, 0, 1, 0, 32, 32, 16, 0, 0, 0};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  std::string message;
  EXPECT_TRUE(project.SetValue("IconFile", icon, &message));
  EXPECT_EQ(project.IconFile, icon);
  EXPECT_TRUE(message.empty());
  // True does not mean that the icon was taken: the old path is cleared and the reason is put into
  // message.
  EXPECT_TRUE(project.SetValue("IconFile", dir + "/fehlt.ico", &message));
  EXPECT_EQ(project.IconFile, "");
  EXPECT_EQ(message, "Das Icon '" + dir +
                         "/fehlt.ico' existiert nicht oder weist nicht das unterst\xFCtzte Format (32x32 Pixel/16 "
                         "Farben) auf.");
  // Without this the text from the failed icon would still be there and the next check could not
  // tell whether an empty path adds a message.
  message.clear();
  EXPECT_TRUE(project.SetValue("IconFile", "", &message));
  EXPECT_TRUE(message.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cvd::shell
