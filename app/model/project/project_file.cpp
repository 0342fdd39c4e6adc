/*
 * Turns a project into the bytes of its file and back. Reader and writer go through the fields in
 * the same order, so a change to one needs the same change in the other. In memory the paths are
 * absolute: the reader resolves them at the end, and the writer makes them relative just while a
 * record is written. Stream errors are turned into EProjectFileError with a text for the user.
 * Saving sets the new file name first, because the relative paths depend on it, then builds all
 * bytes and only then touches the disk.
 */
#include "app/model/project/project_file.h"

#include <cstring>
#include <utility>

#include "app/base/stream/lmx_stream.h"
#include "app/base/stream/lmx_utils.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/os_error.h"

namespace cvd::shell {

using app::ReadAnsiString16;
using app::WriteAnsiString16;

namespace {

constexpr size_t kIconFileLength = 80;

const char* const kNotAProjectText = "Diese Datei ist keine g\xFCltige CorvoDB Studio Projektdatei";
const char* const kOldFormatText =
    "Diese Projektdatei hat ein altes Format. Bitte \xF6" "ffnen und speichern Sie das Projekt mit LMX 3 und "
    "laden es dann erneut in CorvoDB Studio.";

// The folder table file names are relative to.
std::string TableFolder(const TLmxProjectDatabase& database) {
  // For a single-file database Location names the file itself, otherwise it is already the folder.
  // The result is only as absolute as Location, so the reader resolves that first.
  return database.DatabaseType() == dtSingleFile ? FolderOf(database.Location) : database.Location;
}

void MakeFamilyAbsolute(TLmxProjectFamily& family, const std::string& tableFolder, const std::string& projectFolder) {
  // Table files hang on the database's folder, the elements on the project's. An empty table file
  // name stays empty instead of being resolved.
  if (!family.FileName.empty()) family.FileName = ResolvePath(tableFolder, family.FileName);
  for (size_t i = 0; i < family.ElementCount(); ++i) family.GetElement(i)->MakePathAbsolute(projectFolder);
}

// The paths of a family made relative while it is written, and given back
// afterwards whatever happens.
class TRelativeFamily {
 public:
  TRelativeFamily(TLmxProjectFamily& family, const std::string& tableFolder, const std::string& projectFolder)
      : family_(family), tableFile_(family.FileName) {
    for (size_t i = 0; i < family.ElementCount(); ++i) {
      auto* e = family.GetElement(i);
      saved_.push_back(e->FileName);
      auto* form = dynamic_cast<TLmxProjectForm*>(e);
      // Each element takes two entries, the second left empty for anything but a form, so that the
      // destructor finds element i at 2 * i and 2 * i + 1. The family must therefore keep its
      // elements, in the same order, while this object lives.
      saved_.push_back(form ? form->Module().FileName : std::string());
      e->MakePathRelative(projectFolder);
    }
    family.FileName = RelativePath(tableFolder, family.FileName);
  }
  ~TRelativeFamily() {
    family_.FileName = tableFile_;
    for (size_t i = 0; i < family_.ElementCount(); ++i) {
      auto* e = family_.GetElement(i);
      e->FileName = saved_[2 * i];
      if (auto* form = dynamic_cast<TLmxProjectForm*>(e)) form->Module().FileName = saved_[2 * i + 1];
    }
  }
  TRelativeFamily(const TRelativeFamily&) = delete;
  TRelativeFamily& operator=(const TRelativeFamily&) = delete;

 private:
  TLmxProjectFamily& family_;
  std::string tableFile_;
  std::vector<std::string> saved_;
};

void CheckStorable(const std::string& scrambled) {
  // A zero byte in the scrambled form: the engine's scrambler, which works
  // on zero-terminated text, would cut the password there.
  if (scrambled.find('\0') != std::string::npos) throw EProjectFileError(kPasswordNotStorableText);
}

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& fileName) {
  app::TWholeFile file = app::ReadWholeFile(fileName);
  if (!file.Opened)
    throw EProjectFileError("Die Datei " + NameOf(fileName) + " kann nicht ge\xF6" "ffnet werden (Fehler " +
                            std::to_string(file.OpenError) + ").");
  if (!file.Read) throw EProjectFileError("Die Datei " + NameOf(fileName) + " kann nicht gelesen werden.");
  // A member of a local isn't moved by a plain return; without std::move the whole file would be
  // copied.
  return std::move(file.Bytes);
}

void ReadProjectBytes(TLmxProject& project, std::span<const uint8_t> bytes, const std::string& fileName) {
  // The size is tested first so that memcmp never reads behind a short input. The 6 leaves out the
  // terminating zero of kProjectMagic.
  if (bytes.size() < 6 || std::memcmp(bytes.data(), kProjectMagic, 6) != 0) throw EProjectFileError(kNotAProjectText);
  TLmxReadStream in(bytes);
  in.Take(6);
  // Everything is read into this object, so an exception on the way leaves the caller's project as
  // it was.
  TLmxProject fresh;
  fresh.FileName = fileName;
  const std::string folder = FolderOf(fileName);
  try {
    const int16_t version = in.I16();
    // This error passes the handler below untouched, which catches stream errors only.
    if (version < kOldestProjectFileVersion) throw EProjectFileError(kOldFormatText);
    fresh.FileVersion = version;
    fresh.Name = ReadAnsiString16(in);
    std::string master = ReadAnsiString16(in);
    std::string admin = ReadAnsiString16(in);
    // Must be taken before master is moved away. It tells the table records whether they carry
    // passwords, and ProjectFileBytes derives the same flag from the scrambled master password.
    const bool withPasswords = !master.empty();
    fresh.SetScrambledPasswords(std::move(master), std::move(admin));
    fresh.Copyright = ReadAnsiString16(in);
    fresh.Edition = ReadAnsiString16(in);
    fresh.Authors = ReadAnsiString16(in);
    fresh.Version = in.I16();
    fresh.Revision = in.I16();
    fresh.Description = ReadAnsiString16(in);
    fresh.Reserved = ReadAnsiString16(in);
    fresh.ApplicationType = in.I16();
    fresh.IncludePassword = in.I16();
    fresh.IconFile = app::ReadFixedString(in, kIconFileLength);
    if (!fresh.IconFile.empty()) fresh.IconFile = ResolvePath(folder, fresh.IconFile);
    fresh.HelpLevel = in.I16();
    fresh.LinkDefinitions = ReadAnsiString16(in);
    const int16_t tables = in.I16();
    // The count has already been consumed, so its own offset lies two bytes back: read at 100, the
    // position is 102 and 100 is reported.
    if (tables < 0) throw app::ELmxStreamError("negative table count", in.Position() - 2);
    for (int16_t i = 0; i < tables; ++i) fresh.AddFamily()->LoadFromStream(in, version, withPasswords);
    if (version >= 19) {
      fresh.Database().LoadFromStream(in);
      fresh.Database().Location = ResolvePath(folder, fresh.Database().Location);
    } else {
      // Version 18 has no database record, so the location is derived from the project's folder.
      fresh.Database().Location = ResolvePath(folder, "");
    }
  } catch (const app::ELmxStreamError& e) {
    throw EProjectFileError("Die Projektdatei " + NameOf(fileName) + " ist an Stelle " + std::to_string(e.Offset()) +
                            " besch\xE4" "digt.");
  }
  // The table paths can't be resolved while the tables are loaded, because the database record
  // that gives their folder comes after them in the file.
  const std::string tableFolder = TableFolder(fresh.Database());
  for (size_t i = 0; i < fresh.FamilyCount(); ++i) MakeFamilyAbsolute(*fresh.GetFamily(i), tableFolder, folder);
  project.TakeFrom(fresh);
}

void ReadProjectFile(TLmxProject& project, const std::string& fileName) {
  ReadProjectBytes(project, ReadWholeFile(fileName), fileName);
}

std::vector<uint8_t> ProjectFileBytes(TLmxProject& project) {
  // An empty master password means that the tables are written without theirs, so these need no
  // check then.
  const bool withPasswords = !project.ScrambledMasterPassword().empty();
  CheckStorable(project.ScrambledMasterPassword());
  CheckStorable(project.ScrambledAdminPassword());
  if (withPasswords)
    for (size_t i = 0; i < project.FamilyCount(); ++i) CheckStorable(project.GetFamily(i)->ScrambledPassword());
  // The count is stored as a signed 16-bit number: 40000 tables would be written as -25536, which
  // the reader refuses.
  if (project.FamilyCount() > 0x7FFF) throw EProjectFileError("Das Projekt hat zu viele Tabellen.");

  // The paths are made relative to the project's current FileName, so a caller saving under
  // another name has to set it before.
  const std::string folder = FolderOf(project.FileName);
  TLmxWriteStream out;
  try {
    out.Put({reinterpret_cast<const uint8_t*>(kProjectMagic), 6});
    out.I16(kProjectFileVersion);
    WriteAnsiString16(out, project.Name);
    WriteAnsiString16(out, project.ScrambledMasterPassword());
    WriteAnsiString16(out, project.ScrambledAdminPassword());
    WriteAnsiString16(out, project.Copyright);
    WriteAnsiString16(out, project.Edition);
    WriteAnsiString16(out, project.Authors);
    out.I16(project.Version);
    out.I16(project.Revision);
    WriteAnsiString16(out, project.Description);
    WriteAnsiString16(out, project.Reserved);
    out.I16(project.ApplicationType);
    out.I16(project.IncludePassword);
    // A longer name would be cut and name another file.
    const std::string icon = RelativePath(folder, project.IconFile);
    // Exactly 80 characters still fit; it is the relative name that counts, not the absolute one.
    if (icon.size() > kIconFileLength)
      throw EProjectFileError("Der Name der Symboldatei ist zu lang: relativ zum Projektordner sind h\xF6" "chstens " +
                              std::to_string(kIconFileLength) + " Zeichen m\xF6glich.");
    app::WriteFixedString(out, icon, kIconFileLength);
    out.I16(project.HelpLevel);
    WriteAnsiString16(out, project.LinkDefinitions);
    out.I16(static_cast<int16_t>(project.FamilyCount()));
    const std::string tableFolder = TableFolder(project.Database());
    for (size_t i = 0; i < project.FamilyCount(); ++i) {
      // Lives for one round of the loop, so the absolute paths are back before the next family,
      // and also when SaveToStream throws.
      TRelativeFamily relative(*project.GetFamily(i), tableFolder, folder);
      project.GetFamily(i)->SaveToStream(out, withPasswords);
    }
    // A copy takes the relative location, so the project keeps its absolute one.
    TLmxProjectDatabase database = project.Database();
    std::string location = database.Location;
    // The slash is added before the path is made relative, and only if there is a location that
    // lacks it.
    if (database.DatabaseType() == dtDirectory && !location.empty() && location.back() != '/') location += '/';
    database.Location = RelativePath(folder, location);
    database.SaveToStream(out);
  } catch (const app::ELmxStreamError&) {
    throw EProjectFileError("Ein Text des Projekts ist zu lang, um gespeichert zu werden.");
  }
  return std::move(out.Bytes());
}

namespace {

// The project's name while it is written under a new one: the paths it
// stores are relative to the new file, and the name stays only once the
// file is there.
class TNameOnTrial {
 public:
  // FileName is taken by value: the caller may pass the project's own name.
  TNameOnTrial(TLmxProject& project, std::string fileName) : project_(project), previous_(project.FileName) {
    // previous_ already holds the old name here, since the initialiser list runs before the body.
    project_.FileName = std::move(fileName);
  }
  ~TNameOnTrial() {
    if (!kept_) project_.FileName = std::move(previous_);
  }
  TNameOnTrial(const TNameOnTrial&) = delete;
  TNameOnTrial& operator=(const TNameOnTrial&) = delete;
  void Keep() { kept_ = true; }

 private:
  TLmxProject& project_;
  std::string previous_;
  bool kept_ = false;
};

}  // namespace

void WriteProjectFile(TLmxProject& project, const std::string& fileName) {
  // Has to come before ProjectFileBytes, which reads the project's FileName. Any exception before
  // Keep gives the old name back.
  TNameOnTrial name(project, fileName);
  // All bytes exist before the file is replaced, so a project that can't be stored leaves the file
  // on disk alone.
  const std::vector<uint8_t> bytes = ProjectFileBytes(project);
  const os::TReplaced saved = os::FileReplace(fileName, bytes.data(), static_cast<int64_t>(bytes.size()), 0666);
  if (!saved) {
    throw EProjectFileError("Das Projekt " + NameOf(fileName) + " kann nicht gespeichert werden (Fehler " +
                            std::to_string(os::GetLastError()) + ").");
  }
  // Kept before the durability test: the file already stands under the new name, so the project
  // keeps that name even though the error below is raised.
  name.Keep();
  if (!saved.NameDurable)
    throw EProjectFileError(app::NameNotDurableText("Das Projekt " + NameOf(fileName), os::GetLastError()));
}

// FileName goes in as a reference to the member that loading replaces. That works because
// ReadProjectBytes calls TakeFrom last and doesn't use the name afterwards.
void TLmxProject::LoadFromFile() { ReadProjectFile(*this, FileName); }
void TLmxProject::SaveToFile() { WriteProjectFile(*this, FileName); }

}  // namespace cvd::shell
