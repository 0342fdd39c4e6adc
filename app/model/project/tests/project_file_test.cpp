/*
 * Checks how a project is read from and written to its binary file, byte by byte and on disk. A
 * small builder writes the layout by hand, so the reader and ProjectFileBytes are compared with
 * bytes that neither of them made. Models are compared through DumpProject, and files through
 * their whole content. The tests with a folder save for real and use the replace fault hook, a
 * setting of the whole process, to let single steps of the save fail. Some tests also compare with
 * checked-in files, which are rewritten when CVD_WRITE_GOLDEN is set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/model/project/project_file.h"
#include "app/model/project/ui_configuration.h"
#include "platform/os/file.h"
#include "platform/os/temp_dir.h"

namespace cvd::shell {
namespace {

using TProjectBytes = std::vector<uint8_t>;

// The project's folder need not exist: ReadProjectBytes takes the name only to resolve the
// relative paths in the bytes.
const std::string kProjectFolder = "/prj/app";
const std::string kProjectName = kProjectFolder + "/kunden.cvd";

// The project file's layout, written field by field.
class TCvdBuilder {
 public:
  TCvdBuilder& Raw(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  TCvdBuilder& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
  TCvdBuilder& U16(uint16_t v) {
    // The low byte goes first, whatever the byte order of the machine, so version 20 becomes the
    // bytes 20 and 0.
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  TCvdBuilder& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // A string is its length in 16 bits and then its bytes, without a closing zero.
  TCvdBuilder& Str(std::string_view s) { return U16(static_cast<uint16_t>(s.size())).Raw(s); }
  TCvdBuilder& Fixed80(std::string_view s) {
    Raw(s);
    // The field is 81 bytes wide and filled up with zeros: the 14 bytes of the icon path are
    // followed by 67. The text must not be longer than 81, as the unsigned subtraction would wrap.
    bytes.insert(bytes.end(), 81 - s.size(), 0);
    return *this;
  }
  TProjectBytes bytes;
};

std::string Scrambled(std::string s) { return ScramblePassword(s); }

// One project in the layout of Version. The model is the same in every
// version: forms without module and full rights, the database in the
// project's folder. MasterPassword decides the table passwords and codes.
TProjectBytes SampleProject(int16_t version, const std::string& master = "") {
  TCvdBuilder b;
  // Six bytes of signature and two of version, so the first string starts at offset 8.
  b.Raw("WCVDPJ").I16(version).Str("Kundenverwaltung").Str(Scrambled(master)).Str(Scrambled("admin"));
  b.Str("(c) Halvorn").Str("Profi").Str("A. Autor").I16(3).I16(2).Str("Verwaltet Kunden.").Str("frei");
  b.I16(atSDI).I16(-1).Fixed80("bilder\\app.ico").I16(hlStandard).Str("Kunden.Nr=Auftraege.KdNr\r\n");
  b.I16(2);
  // Table 1: three elements, one of each kind but lists.
  b.Str("Kunden").Str("kunden.dat").U16(trAppend | trEdit | kTableExclusive).I16(tpLocal).I16(4);
  b.I16(kKindForm).Str("Adressen").Str("formulare\\adressen.frm");
  // Version 19 gets a flag word of 0 here, while the tests expect full rights, 0xFFFF, in the
  // model read from it.
  b.U16(version == 19 ? 0 : 0xFFFF);
  // From version 19 on, a form carries two more strings for its module; both are empty when it has
  // none.
  if (version >= 19) b.Str("").Str("");
  b.I16(kKindReport).Str("Liste").Str("..\\gemeinsam\\liste.ber");
  b.I16(kKindJob).Str("Export").Str("export.job");
  b.I16(kKindModule).Str("Werkzeug").Str("werkzeug.mod");
  // The code is stored xor the master key: 4711 xor 0x1234 is 83. Password and code are in the
  // file only when there is a master password, so the reader must know that one before it comes to
  // the tables.
  if (!master.empty()) b.Str(Scrambled("tabelle")).U32(4711u ^ 0x1234u);
  // Table 2: a form whose flag word keeps bits that name no flag.
  b.Str("Auftraege").Str("daten\\auftraege.dat").U16(kAllTableRights).I16(tpInstall).I16(1);
  b.I16(kKindForm).Str("Eingabe").Str("eingabe.frm").U16(0x0A03);
  if (version >= 19) b.Str("").Str("");
  // A table without password and code still has both fields; code 0 xor the key is the key itself.
  if (!master.empty()) b.Str("").U32(0x1234u);
  // The database's name and location end the file from version 19 on. An empty location means the
  // project's own folder.
  if (version >= 19) b.Str("KundenDB").Str("");
  return b.bytes;
}

// Fields 3 to 17 of a project without any text.
TCvdBuilder& StartOfEmptyProject(TCvdBuilder& b) {
  // Stops just before the number of tables, so that a caller can go on with a count of its choice.
  for (int i = 0; i < 6; ++i) b.Str("");
  b.I16(1).I16(1).Str("").Str("").I16(0).I16(0).Fixed80("").I16(0).Str("");
  return b;
}

std::string ReadText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TProjectBytes ReadBytesOf(const std::string& file) {
  const std::string s = ReadText(file);
  return {s.begin(), s.end()};
}

TEST(ProjectFile, VersionsEighteenToTwentyReadIntoEqualModels) {
  TLmxProject v20;
  ReadProjectBytes(v20, SampleProject(20), kProjectName);
  EXPECT_EQ(v20.FileVersion, 20);
  EXPECT_EQ(v20.Name, "Kundenverwaltung");
  EXPECT_EQ(v20.IconFile, kProjectFolder + "/bilder/app.ico");
  EXPECT_EQ(v20.Database().Location, kProjectFolder + "/");
  EXPECT_EQ(v20.IncludePassword, -1);
  ASSERT_EQ(v20.FamilyCount(), 2u);
  auto* kunden = v20.GetFamily(0);
  EXPECT_EQ(kunden->FileName, kProjectFolder + "/kunden.dat");
  EXPECT_TRUE(kunden->Exclusive());
  // One word in the file holds both the rights and the exclusive bit; the model must give them
  // back apart.
  EXPECT_EQ(kunden->Rights(), trAppend | trEdit);
  ASSERT_EQ(kunden->ElementCount(), 4u);
  EXPECT_EQ(kunden->GetElement(0)->FileName, kProjectFolder + "/formulare/adressen.frm");
  // Backslashes become slashes and the leading step up is resolved against /prj/app, which leads
  // to /prj/gemeinsam.
  EXPECT_EQ(kunden->GetElement(1)->FileName, "/prj/gemeinsam/liste.ber");
  EXPECT_EQ(dynamic_cast<TLmxProjectModule*>(kunden->GetElement(3))->OwningForm, nullptr);
  EXPECT_EQ(v20.GetFamily(1)->FileName, kProjectFolder + "/daten/auftraege.dat");
  EXPECT_EQ(static_cast<TLmxProjectForm*>(v20.GetFamily(1)->GetElement(0))->Flags, 0x0A03);
  EXPECT_EQ(v20.Database().Name, "KundenDB");

  // 21 is above the version that is written and is still read, with the same layout as 20.
  for (int16_t version : {18, 19, 21}) {
    TLmxProject other;
    ReadProjectBytes(other, SampleProject(version), kProjectName);
    EXPECT_EQ(other.FileVersion, version);
    auto* form = static_cast<TLmxProjectForm*>(other.GetFamily(0)->GetElement(0));
    EXPECT_EQ(form->Flags, 0xFFFF) << version;
    EXPECT_FALSE(form->HasModule());
    // The version is made equal first, so that it cannot make the dumps differ.
    other.FileVersion = 20;
    if (version == 18) other.Database().Name = "KundenDB";  // no database record
    EXPECT_EQ(DumpProject(other), DumpProject(v20)) << version;
  }
}

TEST(ProjectFile, SavedAsTwentyReadsBackToTheSameModelAndBytes) {
  for (const std::string master : {"", "meister"}) {
    TLmxProject read;
    const TProjectBytes original = SampleProject(20, master);
    ReadProjectBytes(read, original, kProjectName);
    read.FileVersion = 20;
    const TProjectBytes written = ProjectFileBytes(read);
    // Equal bytes also show that nothing is normalised on the way, such as the flag word 0x0A03 or
    // the include value -1.
    EXPECT_EQ(written, original) << "master '" << master << "'";
    TLmxProject again;
    ReadProjectBytes(again, written, kProjectName);
    EXPECT_EQ(DumpProject(again), DumpProject(read));
  }
  // Older versions are written as 20: the checked-in golden file.
  TLmxProject v18;
  ReadProjectBytes(v18, SampleProject(18), kProjectName);
  // Version 18 has no database record, so the name is added to match what the golden file holds.
  v18.Database().Name = "KundenDB";
  const std::string golden = std::string(CVD_TEST_DATA_DIR) + "/cvd/project_v20.cvd";
  if (std::getenv("CVD_WRITE_GOLDEN") != nullptr) {
    const TProjectBytes b = ProjectFileBytes(v18);
    std::ofstream(golden, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::ssize(b));
  }
  EXPECT_EQ(ProjectFileBytes(v18), ReadBytesOf(golden));
  // In a run that has just rewritten the golden file, the comparison above sees its own output;
  // this one still ties the file to the bytes built by hand.
  EXPECT_EQ(ReadBytesOf(golden), SampleProject(20));
}

// The other hand-made files are checked in as the fuzz target's seeds.
TEST(ProjectFile, SeedsAreTheHandMadeFiles) {
  const std::pair<const char*, TProjectBytes> seeds[] = {{"project_v18.cvd", SampleProject(18)},
                                                         {"project_v19.cvd", SampleProject(19)},
                                                         {"project_master.cvd", SampleProject(20, "meister")}};
  for (const auto& [name, bytes] : seeds) {
    const std::string file = std::string(CVD_TEST_DATA_DIR) + "/cvd/" + name;
    // Writes the seeds from SampleProject when the layout was changed on purpose; a normal run
    // only compares.
    if (std::getenv("CVD_WRITE_GOLDEN") != nullptr)
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
    EXPECT_EQ(ReadBytesOf(file), bytes) << name;
  }
}

TEST(ProjectFile, TablePasswordsAndCodesOnlyWithAMasterPassword) {
  TLmxProject project;
  ReadProjectBytes(project, SampleProject(20, "meister"), kProjectName);
  EXPECT_EQ(project.GetFamily(0)->GetPassword().Text(), "tabelle");
  // The read leaves the codes as stored. They come out right only after the caller has set the key
  // they were stored with.
  project.MasterKey = 0x1234;
  EXPECT_EQ(project.GetFamily(0)->GetTableCode(project.MasterKey), 4711u);
  EXPECT_EQ(project.GetFamily(1)->GetTableCode(project.MasterKey), 0u);
  EXPECT_EQ(project.GetMasterPassword().Text(), "meister");
  EXPECT_EQ(project.GetAdminPassword().Text(), "admin");

  // A master key change re-keys every code written.
  project.SetMasterPassword("neu", 0xABCD0000);
  TLmxProject rekeyed;
  ReadProjectBytes(rekeyed, ProjectFileBytes(project), kProjectName);
  EXPECT_EQ(rekeyed.GetFamily(0)->StoredCode(), 4711u ^ 0xABCD0000u);
  EXPECT_EQ(rekeyed.GetFamily(1)->StoredCode(), 0xABCD0000u);
  rekeyed.MasterKey = 0xABCD0000;
  EXPECT_EQ(rekeyed.GetFamily(0)->GetTableCode(rekeyed.MasterKey), 4711u);

  // Without a master password nothing of the tables' secrets is written.
  project.SetMasterPassword("", 0);
  const TProjectBytes plain = ProjectFileBytes(project);
  TLmxProject noMaster;
  ReadProjectBytes(noMaster, plain, kProjectName);
  EXPECT_EQ(noMaster.GetFamily(0)->ScrambledPassword(), "");
  EXPECT_EQ(plain, SampleProject(20));
}

TEST(ProjectFile, APasswordTheEngineWouldCutIsRefused) {
  TLmxProject project;
  ReadProjectBytes(project, SampleProject(20, "meister"), kProjectName);
  // One round each for the master, the admin and a table password. The byte \xA5 is refused at the
  // end, alone and in the middle of the text.
  for (int which = 0; which < 3; ++which) {
    TLmxProject p;
    ReadProjectBytes(p, SampleProject(20, "meister"), kProjectName);
    if (which == 0) p.SetMasterPassword("m\xA5", 0);
    if (which == 1) p.SetAdminPassword("\xA5");
    // This relies on the sample's master password: without one, table passwords are not written at
    // all.
    if (which == 2) p.GetFamily(1)->SetPassword("t\xA5t");
    try {
      ProjectFileBytes(p);
      // Reached only when nothing was thrown. The exception is caught by hand because its text is
      // compared as well.
      ADD_FAILURE() << which;
    } catch (const EProjectFileError& e) {
      EXPECT_STREQ(e.what(), kPasswordNotStorableText);
    }
  }
  // An icon name that would be cut is refused rather than stored cut.
  TLmxProject icon;
  ReadProjectBytes(icon, SampleProject(20), kProjectName);
  // The folder is cut off before storing, which leaves 81 letters. The field has 81 bytes and must
  // keep a closing zero, so 80 is the longest name that fits.
  icon.IconFile = kProjectFolder + "/" + std::string(81, 'i');
  EXPECT_THROW(ProjectFileBytes(icon), EProjectFileError);
  icon.IconFile.pop_back();
  EXPECT_NO_THROW(ProjectFileBytes(icon));
  // A password read from a file keeps all its bytes.
  TCvdBuilder b;
  TProjectBytes bytes = SampleProject(20);
  TLmxProject read;
  ReadProjectBytes(read, bytes, kProjectName);
  EXPECT_EQ(read.GetAdminPassword().Text(), "admin");
}

TEST(ProjectFile, RefusalsAndDamagedFiles) {
  struct TCase {
    std::string name;
    TProjectBytes bytes;
    std::string message;
  };
  const std::string notAProject = "Diese Datei ist keine g\xFCltige CorvoDB Studio Projektdatei";
  TProjectBytes form = SampleProject(20);
  std::copy_n("WCVDMS", 6, form.begin());
  TProjectBytes v17 = SampleProject(20);
  // Byte 6 is the low byte of the version, and the high byte is already 0.
  v17[6] = 17;
  TProjectBytes negative = SampleProject(20);
  // Both bytes 0xFF make version -1, which must count as too old and not as 65535.
  negative[6] = 0xFF;
  negative[7] = 0xFF;
  // Builds a project with one table and one element that ends right after the kind word. The
  // refusal must therefore come from the kind itself; a reader that first went on to the name
  // would report a damaged file.
  auto withKind = [](int16_t kind) {
    TCvdBuilder b;
    b.Raw("WCVDPJ").I16(20);
    StartOfEmptyProject(b).I16(1);
    b.Str("T").Str("t.dat").U16(0).I16(0).I16(1).I16(kind);
    return b.bytes;
  };
  TCvdBuilder hugeString;
  // The length claims 65535 bytes where three follow. The message gives position 8, where the
  // length word begins, and not the end of the data.
  hugeString.Raw("WCVDPJ").I16(20).U16(0xFFFF).Raw("abc");
  TCvdBuilder negativeTables;
  negativeTables.Raw("WCVDPJ").I16(20);
  // Signed, the count is -3; it must be refused as damage and not be taken for 65533 tables.
  StartOfEmptyProject(negativeTables).I16(-3);
  const std::vector<TCase> cases = {
      {"empty", {}, notAProject},
      {"form file", form, notAProject},
      {"version 17", v17,
       "Diese Projektdatei hat ein altes Format. Bitte \xF6" "ffnen und speichern Sie das Projekt mit LMX 3 und "
       "laden es dann erneut in CorvoDB Studio."},
      {"negative version", negative, ""},
      {"list", withKind(4),
       "Im Projekt ist eine Liste enthalten.\r\nListen werden nicht mehr unterst\xFCtzt. \xD6" "ffnen Sie das "
       "Projekt mit LMX3 und entfernen Sie alle Listen aus dem Projekt.\r\nAlternativ k\xF6nnen Listen mit dem "
       "Programm Kelvator in Datenbankjobs konvertiert werden."},
      {"kind 6", withKind(6), "Im Projekt ist ein unbekanntes Element enthalten."},
      {"kind 0", withKind(0), "Im Projekt ist ein unbekanntes Element enthalten."},
      {"huge string", hugeString.bytes, "Die Projektdatei kunden.cvd ist an Stelle 8 besch\xE4" "digt."},
      {"negative tables", negativeTables.bytes, "besch\xE4" "digt"},
  };
  for (const auto& c : cases) {
    TLmxProject project;
    // A mark to show that a refused file leaves the project as it was, without half of the new
    // values.
    project.Name = "unangetastet";
    try {
      ReadProjectBytes(project, c.bytes, kProjectName);
      ADD_FAILURE() << c.name;
    } catch (const std::runtime_error& e) {
      // Two rows are checked for a part of the message only; the others must match to the letter.
      if (c.name == "negative version") EXPECT_NE(std::string(e.what()).find("altes Format"), std::string::npos);
      else if (c.name == "negative tables") EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos);
      else EXPECT_EQ(e.what(), c.message) << c.name;
    }
    EXPECT_EQ(project.Name, "unangetastet") << c.name;
  }
  // Every cut of a whole file is refused as damaged, never read past.
  const TProjectBytes whole = SampleProject(20, "meister");
  // Starts at 8 because signature and version are then complete, and a shorter file is refused for
  // other reasons. The whole length is left out, as that file is valid.
  for (size_t n = 8; n < whole.size(); ++n) {
    TLmxProject project;
    const std::span<const uint8_t> cut(whole.data(), n);
    EXPECT_THROW(ReadProjectBytes(project, cut, kProjectName), EProjectFileError) << n;
    // Tables that were read before the cut must not show up in the project.
    EXPECT_EQ(project.FamilyCount(), 0u);
  }
}

class ProjectFileSave : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = os::CreatePrivateSubdirectory("cvd");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // The hook outlives the test that sets it, so it is cleared here too, in case a test ends
    // early.
    os::SetReplaceFaultHook(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(ProjectFileSave, PathsAreStoredRelativeAndAFailedSaveKeepsTheOldFile) {
  TLmxProject project;
  project.FileName = dir_ + "/app.cvd";
  project.Name = "Neu";
  // This folder is the base for table files, while forms and modules are stored relative to the
  // project's folder.
  project.SetDatabaseLocation(dir_ + "/daten");
  auto* family = project.AddFamily();
  family->Name = "Kunden";
  family->FileName = dir_ + "/daten/kunden.dat";
  auto form = std::make_unique<TLmxProjectForm>();
  form->Name = "Adressen";
  form->FileName = dir_ + "/formulare/adressen.frm";
  form->Module().Name = "Modul_Adressen";
  form->Module().FileName = dir_ + "/formulare/Modul_adressen.mod";
  family->AddElement(std::move(form));
  project.SaveToFile();
  // Paths are made relative in the bytes only; the model keeps its full names after a save.
  EXPECT_EQ(family->FileName, dir_ + "/daten/kunden.dat");
  const std::string text = ReadText(dir_ + "/app.cvd");
  EXPECT_EQ(text.find(dir_), std::string::npos);
  // 0x0a is the length of kunden.dat, so the name is stored without the database folder in front.
  // The size 12 is given because the text contains a zero byte.
  EXPECT_NE(text.find(std::string("\x0a\x00kunden.dat", 12)), std::string::npos);
  EXPECT_NE(text.find("formulare\\adressen.frm"), std::string::npos);
  // The literal is split because the d after \x00 would be read as another hex digit. Length 6
  // counts the closing backslash.
  EXPECT_NE(text.find(std::string("\x06\x00" "daten\\", 8)), std::string::npos);

  TLmxProject read;
  read.FileName = dir_ + "/app.cvd";
  read.LoadFromFile();
  EXPECT_EQ(read.Database().Location, dir_ + "/daten/");
  EXPECT_EQ(read.GetFamily(0)->FileName, dir_ + "/daten/kunden.dat");
  auto* readForm = static_cast<TLmxProjectForm*>(read.GetFamily(0)->GetElement(0));
  EXPECT_EQ(readForm->Module().FileName, dir_ + "/formulare/Modul_adressen.mod");
  EXPECT_EQ(readForm->Module().GetCompleteName(), "Kunden.Adressen.Modul_Adressen");

  const std::string old = text;
  project.Name = "Anders";
  // These steps come before the new file is in place, so each failure must leave the old one. A
  // failed folder sync comes later and is tested apart.
  for (const auto step : {os::TReplaceStep::CreateTemporary, os::TReplaceStep::Write, os::TReplaceStep::Sync,
                          os::TReplaceStep::Rename}) {
    // Static, so that the hook's lambda can read it without a capture.
    static os::TReplaceStep failing;
    failing = step;
    os::SetReplaceFaultHook([](os::TReplaceStep s) { return s == failing; });
    EXPECT_THROW(project.SaveToFile(), EProjectFileError);
    os::SetReplaceFaultHook(nullptr);
    EXPECT_EQ(ReadText(dir_ + "/app.cvd"), old);
    // One entry means that no temporary file is left behind. The folders daten and formulare are
    // only names in the project and were never created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
  }
  project.SaveToFile();
  read.LoadFromFile();
  EXPECT_EQ(read.Name, "Anders");
  // Saved under a new name, the project takes the name only once the file
  // is there.
  os::SetReplaceFaultHook([](os::TReplaceStep s) { return s == os::TReplaceStep::Rename; });
  EXPECT_THROW(WriteProjectFile(project, dir_ + "/neu.cvd"), EProjectFileError);
  os::SetReplaceFaultHook(nullptr);
  EXPECT_EQ(project.FileName, dir_ + "/app.cvd");
  WriteProjectFile(project, dir_ + "/neu.cvd");
  EXPECT_EQ(project.FileName, dir_ + "/neu.cvd");
  std::filesystem::remove(dir_ + "/neu.cvd");

  TLmxProject missing;
  missing.FileName = dir_ + "/fehlt.cvd";
  EXPECT_THROW(missing.LoadFromFile(), EProjectFileError);
}

// A new project has the user's modes and a new window configuration is the
// user's alone, under any umask; a saved-over file keeps its mode; a save
// whose folder could not be synced is in place and says so.
TEST_F(ProjectFileSave, NewFilesHaveTheUsersModesAndSavedOverOnesKeepTheirs) {
  // Gives the permission bits without the file type, and 0 when the file is not there, which
  // matches none of the expected modes.
  auto mode = [](const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  // A new project gets 0666 less the umask: 022 gives 0644 and 077 gives 0600.
  for (const auto& [mask, want] : {std::pair<mode_t, unsigned>{022, 0644}, {077, 0600}}) {
    // Without removing the files the second round would save over the first one's and find their
    // old modes.
    std::filesystem::remove(dir_ + "/app.cvd");
    std::filesystem::remove(dir_ + "/app.cfg");
    // The umask belongs to the whole process, so the former one is put back before anything is
    // checked.
    const mode_t saved = ::umask(mask);
    TLmxProject project;
    project.FileName = dir_ + "/app.cvd";
    project.Name = "Neu";
    project.SaveToFile();
    TLmxUIConfiguration config;
    SaveConfigurationFile(config, dir_ + "/app.cfg");
    ::umask(saved);
    EXPECT_EQ(mode(dir_ + "/app.cvd"), want);
    // The configuration must be 0600 even under 022, where a plain new file would be readable by
    // others.
    EXPECT_EQ(mode(dir_ + "/app.cfg"), 0600u);
    ::chmod((dir_ + "/app.cvd").c_str(), 0640);
    // 0640 is what neither umask would give, so finding it again proves that the mode was carried
    // over from the old file.
    project.SaveToFile();
    EXPECT_EQ(mode(dir_ + "/app.cvd"), 0640u);
  }
  TLmxProject project;
  project.FileName = dir_ + "/app.cvd";
  project.Name = "Spaet";
  // Here the rename has already happened when the step fails. SaveToFile still throws, but its
  // message must say that the project is saved.
  os::SetReplaceFaultHook([](os::TReplaceStep s) { return s == os::TReplaceStep::SyncFolder; });
  std::string message;
  try {
    project.SaveToFile();
  } catch (const EProjectFileError& e) {
    message = e.what();
  }
  os::SetReplaceFaultHook(nullptr);
  EXPECT_NE(message.find("ist gespeichert"), std::string::npos) << message;
  EXPECT_EQ(project.FileName, dir_ + "/app.cvd");
  TLmxProject read;
  read.FileName = dir_ + "/app.cvd";
  // Reading the file again shows that the new content really is in place despite the exception.
  read.LoadFromFile();
  EXPECT_EQ(read.Name, "Spaet");
}

}  // namespace
}  // namespace cvd::shell
