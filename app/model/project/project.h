// The project model: one database application's title, texts, options,
// passwords and database, and per table a family of its forms, reports,
// jobs and program modules. Without Qt; the project window shows it and the
// frame opens tables and windows from it.
//
// Paths are full native paths in memory. The project file stores them
// relative to the project's or the database's folder, with backslashes
// (ResolvePath / RelativePath below).
//
// Passwords are held in the engine's scrambled form, as the project file
// stores them. The scrambling only hides them from a casual look; it is no
// protection. Clear texts live in TSecretText buffers that are wiped.
//
// Every name comparison ignores the case of the letters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/stream/lmx_stream.h"
#include "app/model/project/secret_text.h"

namespace cvd::shell {

using app::TLmxReadStream;
using app::TLmxWriteStream;

// Stored numbers of the project's enumerations.
enum TApplicationType : int16_t { atMDI = 0, atSDI = 1 };
enum TDatabaseType : int16_t { dtDirectory = 0, dtSingleFile = 1 };
enum THelpLevel : int16_t { hlNone = 0, hlStandard = 1, hlContext = 2 };
enum TTablePosition : int16_t { tpLocal = 0, tpProject = 1, tpInstall = 2 };

// The table family's flag word: rights and Exclusive.
inline constexpr uint16_t trAppend = 0x0001, trEdit = 0x0002, trDelete = 0x0004, trIndex = 0x0008;
inline constexpr uint16_t kTableExclusive = 0x0010;
inline constexpr uint16_t kAllTableRights = trAppend | trEdit | trDelete | trIndex;
// The form's flag word: rights and usage; other bits are kept as they are.
inline constexpr uint16_t frAppend = 0x0001, frEdit = 0x0002, frDelete = 0x0004;
inline constexpr uint16_t fuFormContext = 0x0100, fuUserMode = 0x1000, fuLinkedRecords = 0x2000,
                          fuAllowClose = 0x4000, fuShowPanel = 0x8000;
inline constexpr uint16_t kNewFormFlags = 0xFEFF;

// Element kinds as the project file stores them.
inline constexpr int16_t kKindForm = 1, kKindReport = 2, kKindJob = 3, kKindList = 4, kKindModule = 5;

// Plain passwords are cut to this many characters.
inline constexpr size_t kMaxPasswordLength = 40;

// The scrambled form of Clear and back (its own inverse), for any bytes.
std::string ScramblePassword(std::string_view text);
// False when the engine's zero-terminated scrambler would cut Text: its
// scrambled form holds a zero byte.
bool PasswordStorable(std::string_view text);
// Said when a password cannot be stored.
extern const char* const kPasswordNotStorableText;

// Resolves Path, as stored in a project file, against the folder Base: an
// empty Path is Base with a trailing '/'; a path that starts with a drive
// letter names a file of another machine and is looked for in Base; one
// that starts with a delimiter stays as it is; otherwise each leading ".\"
// is dropped, each leading "..\" goes up one folder of Base, and the rest is
// appended.
// Backslashes become '/'.
std::string ResolvePath(const std::string& base, const std::string& path);
// Path relative to the folder Base, with backslashes; a path with no
// common root stays as it is. A folder (Path ending in '/') keeps its
// trailing delimiter; the folder Base itself becomes "".
std::string RelativePath(const std::string& base, const std::string& path);
// The folder of a file name (without a trailing delimiter).
std::string FolderOf(const std::string& fileName);
// The file name without its folder.
std::string NameOf(const std::string& fileName);
bool FileExists(const std::string& fileName);
// Letters A-Z and a-z compared without regard to case.
bool SameText(std::string_view a, std::string_view b);

// The inspector's answers of a model object, without Qt: the project window
// adapts them to its inspector.
enum class TInspectorButton { None, DropDown, Dialog };

class TLmxInspectableModel {
 public:
  virtual ~TLmxInspectableModel() = default;
  // The German caption of a property (the property name when none).
  virtual std::string Caption(const std::string& property) const;
  // Whether the property is shown.
  virtual bool Filter(const std::string& property) const { return property != "Tag"; }
  virtual bool ReadOnly(const std::string&) const { return false; }
  virtual TInspectorButton ButtonType(const std::string&) const { return TInspectorButton::None; }
  virtual bool EnableExternalEditor(const std::string&) const { return false; }
  // The shown text of a property; nullopt: the inspector's own text.
  virtual std::optional<std::string> Value(const std::string&) const { return std::nullopt; }
  virtual std::vector<std::string> ValuesList(const std::string&) const { return {}; }
  // True when the model dealt with Text itself; a message for the user
  // (the icon message) goes to Message when given.
  virtual bool SetValue(const std::string&, const std::string&, std::string* message = nullptr) {
    (void)message;
    return false;
  }

 protected:
  // Property name -> caption pairs of the class.
  virtual std::vector<std::pair<const char*, const char*>> Captions() const { return {}; }
};

class TLmxProjectFamily;
class TLmxProjectForm;

class TLmxProjectElement : public TLmxInspectableModel {
 public:
  ~TLmxProjectElement() override = default;

  std::string Name;
  std::string FileName;
  int32_t ObjectId = 0;

  virtual int16_t Kind() const = 0;
  virtual const char* ClassName() const = 0;
  TLmxProjectFamily* Family() const { return family_; }

  virtual std::string GetCompleteName() const;
  virtual void SetFamily(TLmxProjectFamily* family) { family_ = family; }
  virtual std::unique_ptr<TLmxProjectElement> Clone() const = 0;
  virtual void LoadFromStream(TLmxReadStream& in, int version);
  virtual void SaveToStream(TLmxWriteStream& out) const;
  virtual void MakePathAbsolute(const std::string& baseDir);
  virtual void MakePathRelative(const std::string& baseDir);
  // Two lines "Class.Property=hint".
  virtual void AddHints(std::vector<std::string>& list) const;

  std::string Caption(const std::string& property) const override;
  bool Filter(const std::string& property) const override;
  bool ReadOnly(const std::string& property) const override;
  TInspectorButton ButtonType(const std::string& property) const override;
  bool EnableExternalEditor(const std::string& property) const override;

 protected:
  virtual const char* NameHint() const = 0;
  virtual const char* FileHint() const = 0;
  void CopyTo(TLmxProjectElement& other) const;

 private:
  TLmxProjectFamily* family_ = nullptr;
};

class TLmxProjectReport : public TLmxProjectElement {
 public:
  int16_t Kind() const override { return kKindReport; }
  const char* ClassName() const override { return "TLmxProjectReport"; }
  std::unique_ptr<TLmxProjectElement> Clone() const override;

 protected:
  const char* NameHint() const override { return "Name des Breichtes"; }
  const char* FileHint() const override { return "Vollst\xE4ndiger Dateiname des Berichts *.ber"; }
};

class TLmxProjectJob : public TLmxProjectElement {
 public:
  int16_t Kind() const override { return kKindJob; }
  const char* ClassName() const override { return "TLmxProjectJob"; }
  std::unique_ptr<TLmxProjectElement> Clone() const override;

 protected:
  const char* NameHint() const override { return "Name des Jobs"; }
  const char* FileHint() const override { return "Vollst\xE4ndiger Dateiname des Jobs *.job"; }
};

class TLmxProjectModule : public TLmxProjectElement {
 public:
  int16_t Kind() const override { return kKindModule; }
  const char* ClassName() const override { return "TLmxProjectModule"; }
  std::unique_ptr<TLmxProjectElement> Clone() const override;
  std::string GetCompleteName() const override;
  // The form whose module this is; none for a table module.
  TLmxProjectForm* OwningForm = nullptr;

 protected:
  const char* NameHint() const override { return "Name des Modules"; }
  const char* FileHint() const override { return "Vollst\xE4ndiger Dateiname des Moduls *.mod"; }
};

class TLmxProjectForm : public TLmxProjectElement {
 public:
  TLmxProjectForm();
  int16_t Kind() const override { return kKindForm; }
  const char* ClassName() const override { return "TLmxProjectForm"; }

  // Rights and usage in one word.
  uint16_t Flags = kNewFormFlags;
  uint16_t Rights() const { return Flags & (frAppend | frEdit | frDelete); }
  uint16_t Usage() const { return Flags & (fuFormContext | fuUserMode | fuLinkedRecords | fuAllowClose | fuShowPanel); }
  bool Has(uint16_t flag) const { return (Flags & flag) != 0; }

  TLmxProjectModule& Module() { return *module_; }
  const TLmxProjectModule& Module() const { return *module_; }
  // The module's file name, without its folder, is not empty.
  bool HasModule() const;

  void SetFamily(TLmxProjectFamily* family) override;
  std::unique_ptr<TLmxProjectElement> Clone() const override;
  void LoadFromStream(TLmxReadStream& in, int version) override;
  void SaveToStream(TLmxWriteStream& out) const override;
  void MakePathAbsolute(const std::string& baseDir) override;
  void MakePathRelative(const std::string& baseDir) override;

  std::string Caption(const std::string& property) const override;

 protected:
  const char* NameHint() const override { return "Name des Formulars"; }
  const char* FileHint() const override { return "Vollst\xE4ndiger Dateiname des Formulars *.frm"; }

 private:
  std::unique_ptr<TLmxProjectModule> module_;
};

// Makes the element of a stored kind; nullptr for a kind that names none
// (a list, 4, is none either).
std::unique_ptr<TLmxProjectElement> CreateElement(int16_t kind);

class TLmxProjectFamily : public TLmxInspectableModel {
 public:
  std::string Name;
  std::string FileName;
  int16_t Position = tpProject;
  // Rights and Exclusive in one word.
  uint16_t Flags = kAllTableRights;
  // Script registration, never stored.
  int32_t ClassId = 0, ObjectId = 0;

  uint16_t Rights() const { return Flags & kAllTableRights; }
  bool Exclusive() const { return (Flags & kTableExclusive) != 0; }
  void SetExclusive(bool on) { Flags = on ? (Flags | kTableExclusive) : (Flags & ~kTableExclusive); }

  size_t ElementCount() const { return elements_.size(); }
  TLmxProjectElement* GetElement(size_t index) const { return elements_.at(index).get(); }
  TLmxProjectElement* AddElement(std::unique_ptr<TLmxProjectElement> element);
  TLmxProjectElement* InsertElement(size_t index, std::unique_ptr<TLmxProjectElement> element);
  void RemoveElement(TLmxProjectElement* element);
  int IndexOfElement(const TLmxProjectElement* element) const;
  TLmxProjectElement* FindElementByName(std::string_view name) const;
  // By the file name without folder (a form's module's too: then the module).
  TLmxProjectElement* FindElementByFileName(std::string_view fileName) const;
  TLmxProjectElement* FindElementByPath(std::string_view fileName) const;
  TLmxProjectModule* GetTableModule() const;
  TLmxProjectForm* GetUserModeForm() const;
  TLmxProjectForm* GetLinkedRecordsForm() const;
  std::string ExtractTableFileName() const { return NameOf(FileName); }

  TSecretText GetPassword() const;
  void SetPassword(std::string_view text);
  // The scrambled password, as stored.
  const std::string& ScrambledPassword() const { return password_; }
  uint32_t GetTableCode(uint32_t masterKey) const { return code_ ^ masterKey; }
  void SetTableCode(uint32_t masterKey, uint32_t code) { code_ = code ^ masterKey; }
  // The code as stored, combined with the master key.
  uint32_t StoredCode() const { return code_; }

  void SetIndexId(size_t index, int32_t id);
  int32_t GetIndexId(size_t index) const { return index < indexIds_.size() ? indexIds_[index] : 0; }
  size_t IndexIdCount() const { return indexIds_.size(); }
  int IndexOfIndexId(int32_t id) const;

  // One table record; the password and code only WithPasswords.
  void LoadFromStream(TLmxReadStream& in, int version, bool withPasswords);
  void SaveToStream(TLmxWriteStream& out, bool withPasswords) const;

  std::string Caption(const std::string& property) const override;
  bool ReadOnly(const std::string& property) const override;
  TInspectorButton ButtonType(const std::string& property) const override;
  bool EnableExternalEditor(const std::string& property) const override { return property == "FileName"; }
  std::optional<std::string> Value(const std::string& property) const override;
  std::vector<std::string> ValuesList(const std::string& property) const override;
  bool SetValue(const std::string& property, const std::string& text, std::string* message = nullptr) override;
  // "[trAppend,trEdit]" and so on, as the inspector shows a set.
  std::string RightsText() const;

 private:
  std::vector<std::unique_ptr<TLmxProjectElement>> elements_;
  std::string password_;
  uint32_t code_ = 0;
  std::vector<int32_t> indexIds_;
};

class TLmxProjectDatabase : public TLmxInspectableModel {
 public:
  // Stored, never shown.
  std::string Name;
  // A folder, or the file of a single-file database; full path in memory.
  std::string Location;
  TDatabaseType DatabaseType() const;

  void LoadFromStream(TLmxReadStream& in);
  void SaveToStream(TLmxWriteStream& out) const;

  std::string Caption(const std::string& property) const override;
  bool Filter(const std::string& property) const override { return property != "Tag" && property != "Name"; }
  bool ReadOnly(const std::string& property) const override {
    return property == "Name" || property == "DatabaseType";
  }
};

class TLmxProject : public TLmxInspectableModel {
 public:
  TLmxProject();
  ~TLmxProject() override;
  TLmxProject(const TLmxProject&) = delete;
  TLmxProject& operator=(const TLmxProject&) = delete;

  std::string Name;
  std::string FileName;
  int16_t Version = 1, Revision = 1;
  std::string Copyright, Edition, Authors, Description;
  int16_t ApplicationType = atMDI;
  // -1 for true, 0 for false; stored and shown only.
  int16_t IncludePassword = 0;
  std::string IconFile;
  int16_t HelpLevel = hlNone;
  // Kept only to be written back.
  std::string Reserved;
  std::string LinkDefinitions;
  // Never stored: given with the master password when the project opens.
  uint32_t MasterKey = 0;
  int16_t FileVersion = 20;

  TLmxProjectDatabase& Database() { return database_; }
  const TLmxProjectDatabase& Database() const { return database_; }

  size_t FamilyCount() const { return families_.size(); }
  TLmxProjectFamily* GetFamily(size_t index) const { return families_.at(index).get(); }
  TLmxProjectFamily* AddFamily(std::unique_ptr<TLmxProjectFamily> family);
  TLmxProjectFamily* AddFamily() { return AddFamily(std::make_unique<TLmxProjectFamily>()); }
  int IndexOfFamily(const TLmxProjectFamily* family) const;
  void MoveFamily(size_t from, size_t to);
  void RemoveFamily(TLmxProjectFamily* family);

  TSecretText GetMasterPassword() const;
  TSecretText GetAdminPassword() const;
  void SetAdminPassword(std::string_view text);
  // Stores the password and re-keys every table's code from the old
  // master key to Key, so that the codes stay valid.
  void SetMasterPassword(std::string_view text, uint32_t key);
  const std::string& ScrambledMasterPassword() const { return master_; }
  const std::string& ScrambledAdminPassword() const { return admin_; }
  void SetScrambledPasswords(std::string master, std::string admin);

  std::string GetDatabaseLocation() const;
  void SetDatabaseLocation(const std::string& location) { database_.Location = location; }

  TLmxProjectFamily* FindFamily(std::string_view name) const;
  TLmxProjectFamily* FindFamilyByPath(std::string_view fileName) const;
  TLmxProjectFamily* FamilyOfElement(const TLmxProjectElement* element) const;
  TLmxProjectElement* FindElementByCompleteName(std::string_view name) const;
  TLmxProjectElement* FindElement(std::string_view name) const;
  TLmxProjectElement* FindElementByFileName(std::string_view fileName) const;
  TLmxProjectElement* FindElementByPath(std::string_view fileName) const;
  TLmxProjectElement* FindElementByObjectId(int32_t id) const;
  TLmxProjectFamily* FindFamilyByObjectId(int32_t id) const;
  // The family whose index ids hold Id, and the position there.
  TLmxProjectFamily* FindFamilyOfIndexId(int32_t id, int* position = nullptr) const;

  // The project file (project_file.h).
  void LoadFromFile();
  void SaveToFile();

  // Takes over everything of Other (a project just read).
  void TakeFrom(TLmxProject& other);

  std::string Caption(const std::string& property) const override;
  bool ReadOnly(const std::string& property) const override { return property == "FileName"; }
  TInspectorButton ButtonType(const std::string& property) const override;
  bool EnableExternalEditor(const std::string& property) const override;
  std::optional<std::string> Value(const std::string& property) const override;
  std::vector<std::string> ValuesList(const std::string& property) const override;
  bool SetValue(const std::string& property, const std::string& text, std::string* message = nullptr) override;

 private:
  std::string master_, admin_;
  TLmxProjectDatabase database_;
  std::vector<std::unique_ptr<TLmxProjectFamily>> families_;
};

// A stable text of the whole model for tests and checks; passwords show as
// their length only.
std::string DumpProject(const TLmxProject& project);

}  // namespace cvd::shell
