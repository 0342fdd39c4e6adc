/*
 * Opens a database project, publishes its tables and forms to the script engine, and later takes
 * all of it down again. OpenProject runs in a fixed order: passwords and element files, database,
 * tables, object model, compiled program, window configuration. Later steps read state set by
 * earlier ones, above all Mode and the master key. The lists tables_ and tableFamilies_ run in
 * parallel and are matched by index to the project's families, so code that indexes them first
 * calls FollowFamilyOrder. UnloadProject is the common way back, reached from a failed open, a
 * close, a new open and the destructor. CreateProject stands apart and works on local objects
 * without touching the open project.
 */
#include "app/shell/lifecycle/project_lifecycle.h"

#include <QtCore/QString>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/base/stream/lmx_utils.h"
#include "app/model/project/project_dialogs.h"
#include "app/model/project/project_file.h"
#include "engine/foundation/schema/column_tools.h"
#include "engine/foundation/time/date_text.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {

// CreateProject writes this text byte for byte with a length from strlen, so it must not contain a
// NUL character.
const char* const kLicenceText =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil Arial;}}\r\n"
    "{\\colortbl ;\\red0\\green0\\blue0;}\r\n"
    "\\viewkind4\\uc1\\pard\\cf1\\lang1031\\fs32 Lizenzvereinbarung...\\f1\\fs20\\par}\r\n";

namespace {

// The database component, the script component and each module run in RunProjectProcedure are
// given this same name, so a change has to reach all three.
constexpr char kProjectDbName[] = "ProjectDb";
// RegisterObjectModel numbers the data window functions after this count, so the first one gets
// 44. The value is fixed here and not taken from the size of the list that GlobalDeclarations
// returns.
constexpr int kGlobalDeclarationCount = 43;
// The literal is split after \xF6 because a hex escape takes in every hex digit that follows, and
// the letters "ff" would count as such.
constexpr char kCannotOpen[] = "Projekt kann nicht ge\xF6""ffnet werden:  %s - %s";

// Messages and names are held as ANSI bytes in this code, while Qt needs UTF-16, so text for a
// prompt passes through here first.
QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

// Fills the %s marks from left to right with the arguments. Inserted text is not scanned again, so
// a file name containing %s does no harm. A mark without an argument stays as it is: "%s - %s"
// with one argument "a" gives "a - %s". Surplus arguments are dropped.
std::string Format(const char* pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      out += *arg++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// The user's locale ignores the case of letters beyond A-Z (umlauts too).
bool SameTextLocale(const std::string& a, const std::string& b) {
  return FromAnsi(a).compare(FromAnsi(b), Qt::CaseInsensitive) == 0;
}

// Removes blanks and tabs at both ends. For "  ab " the first kept position is 2 and the last is
// 3, so the length is 3 - 2 + 1 = 2. A string of blanks alone would give no position at all and is
// answered with an empty string.
std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Makes a name usable inside a script identifier: "Main Form" becomes "Main_Form". Other
// characters stay, which is why callers may still test the result with CheckIdentifier.
std::string Blanks(std::string s) {
  std::replace(s.begin(), s.end(), ' ', '_');
  return s;
}

// Cuts at the last dot, so "Shop.old.cvd" becomes "Shop.old". The folder part, if there is one,
// stays in the result.
std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The folder is taken off first so that a dot in a folder name is not mistaken for an extension.
// The result includes the dot, as in ".rel", or is empty when the name has none.
std::string ExtensionOf(const std::string& name) {
  const std::string bare = NameOf(name);
  const size_t dot = bare.find_last_of('.');
  return dot == std::string::npos ? std::string() : bare.substr(dot);
}

// Changes the letters A to Z alone and leaves other bytes untouched, whatever the locale. That is
// enough for comparing file extensions.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Fills a fixed field so that it always ends in a zero byte: a text of 10 characters in a field of
// 8 keeps its first 7. The size must be at least 1, because size - 1 is unsigned.
void CopyText(char* to, size_t size, const std::string& text) {
  std::memset(to, 0, size);
  std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

// Builds one script declaration with the same text as name and alternative name. Fields not set
// here are zero from the initialiser, and names longer than the fields are cut by CopyText.
ScriptFunctionDecl Decl(int16_t id, const std::string& name, const std::string& resultType) {
  ScriptFunctionDecl d{};
  d.Number = id;
  CopyText(d.Name, sizeof d.Name, name);
  CopyText(d.AltName, sizeof d.AltName, name);
  CopyText(d.ResultType, sizeof d.ResultType, resultType);
  return d;
}

// The read-only attribute of the platform: no write permission for anybody.
bool IsReadOnlyFile(const std::string& file) {
  uint32_t mode = 0;
  // The mask 0222 covers the write bits of owner, group and others. A file whose mode cannot be
  // read counts as not read-only.
  return os::PathMode(file, mode) && (mode & 0222) == 0;
}

void ClearReadOnlyAttribute(const std::string& file) {
  uint32_t mode = 0;
  // Adds write permission for the owner and keeps the other bits. A failure is not reported here.
  if (os::PathMode(file, mode)) (void)os::SetPathMode(file, mode | 0200);
}

// Holds the main window's painting for a scope.
class TPaintingLock {
 public:
  explicit TPaintingLock(ILmxProjectFrame& frame) : frame_(frame) { frame_.LockPainting(); }
  ~TPaintingLock() { frame_.UnlockPainting(); }
  // A copy would unlock the painting a second time when it is destroyed.
  TPaintingLock(const TPaintingLock&) = delete;
  TPaintingLock& operator=(const TPaintingLock&) = delete;

 private:
  ILmxProjectFrame& frame_;
};

}  // namespace

// Builds the script class name of a form from its table and its own name: form "Main Form" of
// table "Orders" gives "FormClass_Orders_Main_Form". A form without a family leaves the table part
// empty.
std::string FormClassName(const TLmxProjectForm& form) {
  const std::string table = form.Family() != nullptr ? form.Family()->Name : std::string();
  return "FormClass_" + table + "_" + Blanks(form.Name);
}

// The frame and the prompt service are held by reference and must outlive this object, since even
// the destructor calls the frame through UnloadProject.
TLmxProjectLifecycle::TLmxProjectLifecycle(ILmxProjectFrame& frame, ui::IPromptService& prompts)
    : frame_(frame),
      prompts_(prompts),
      projectDb_(std::make_unique<data::TCvdDatabase>()),
      scripting_(std::make_unique<scripting::TCvdMelloScripting>()),
      owner_(std::make_unique<db::TComponent>()) {
  projectDb_->SetDatabaseName(kProjectDbName);
  scripting_->DatabaseName = kProjectDbName;
  owner_->SetName("LmxFrame");
  SetPasswordHandler(true);
  // Lets the script engine fetch the compiled program on demand. Without a project or a program
  // file the flag stays as the caller set it.
  scripting_->OnProgramNeeded = [this](scripting::TCvdMelloScripting& sender, bool& loaded) {
    const std::string program = ProgramFile();
    if (project_ == nullptr || !FileExists(program)) return;
    sender.LoadProgram(os::EngineName(program));
    loaded = true;
  };
}

// An exception leaving a destructor would end the process, so whatever the unloading throws is
// stopped here.
TLmxProjectLifecycle::~TLmxProjectLifecycle() {
  try {
    UnloadProject();
  } catch (...) {
    // Going away: what could not be undone goes with the components.
  }
}

void TLmxProjectLifecycle::Error(const std::string& text, const char* caption) {
  prompts_.MessageBox(FromAnsi(text), FromAnsi(caption), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
}

// ---- opening ---------------------------------------------------------------

bool TLmxProjectLifecycle::OpenProject(const std::string& fileName, const TSecretText& password, uint32_t key) {
  // Checked before anything is unloaded, so a wrong file name leaves the project that is already
  // open as it was.
  if (!FileExists(fileName)) {
    Error(Format(kCannotOpen, {fileName, "Projektdatei existiert nicht"}));
    return false;
  }
  // Declared outside the try block, so painting also stays locked while the catch block closes
  // windows and unloads.
  TPaintingLock lock(frame_);
  frame_.ClearHints();
  try {
    // A project still open is closed down whole first: its tables and
    // registrations belong to it.
    UnloadProject();
    // From here on project_ is set, which lets UnloadProject do its work after a later failure.
    // With a null project it would return at once.
    project_ = std::make_unique<TLmxProject>();
    project_->FileName = fileName;
    project_->LoadFromFile();

    // Must come before the tables, because it stores the master key from which OpenFamilyTable
    // gets the table codes.
    if (!CheckMasterPassword(password, key)) {
      UnloadProject();
      return false;
    }
    // This step can change Mode from design to multi-window, so it has to run before CheckElements
    // and the other steps that read Mode.
    CheckAdministratorPassword();
    CheckElements();

    frame_.Hint(Format("Projektdatei ge\xF6""ffnet:  %s", {fileName}));
    ProjectFileName = fileName;
    ProjectDir = FolderOf(fileName) + "/";
    if (!os::DirectoryChange(ProjectDir)) {
      // The project's relative paths are resolved by the model; the
      // current folder only serves scripts that name files bare.
    }
    SetDateTimeFormats(-1, -1);

    const std::string location = project_->GetDatabaseLocation();
    // A failure is reported here but does not leave the function. The test of Connected() below
    // decides whether the opening goes on.
    try {
      projectDb_->SetCaseSensitiveColumns(true);
      projectDb_->SetSecondSessionOption(true);
      projectDb_->SetLocation(os::EngineName(location));
      projectDb_->SessionName = Settings.ConnectionName;
      projectDb_->SetPrivateDir(Settings.PrivateDir);
      projectDb_->LockTimeout = Settings.LockingTimeout;
      projectDb_->Open();
    } catch (const std::exception& e) {
      Error(Format("Beim \xD6""ffnen der Datenbank %s ist ein Fehler aufgetreten.", {location}) + "\r\n" +
            e.what());
    }
    frame_.Hint(Format("Datenbank ge\xF6""ffnet:  %s", {location}));
    if (!projectDb_->Connected()) {
      UnloadProject();
      return false;
    }

    // A refused log level is reported, and the opening continues.
    if (projectDb_->SetSessionLogLevel(Settings.LogLevel) != 0)
      Error("Die Einstellungen f\xFCr das Logging konnten nicht durchgef\xFChrt werden.");

    // Tables.
    tables_.clear();
    tableFamilies_.clear();
    // Both flags live outside the loop so that an answer meant for all tables carries over from
    // one ClearReadOnly call to the next.
    bool ask = true, clearAll = false;
    const bool directoryDb = projectDb_->DatabaseType() == data::TCvdDatabaseType::dbtDirectory;
    for (size_t i = 0; i < project_->FamilyCount(); ++i) {
      TLmxProjectFamily& family = *project_->GetFamily(i);
      // Declared outside the try block so that the handler can tell a table that was never created
      // from one that was created but did not open.
      data::TCvdTable* table = nullptr;
      try {
        table = &owner_->Own(CreateFamilyTable(*owner_, family));
        tables_.push_back(table);
        tableFamilies_.push_back(&family);
        bool readOnly = false;
        // The write protection is dealt with in design mode and for directory databases. When the
        // protection stays, the table is opened read-only instead of being left out.
        if (Mode == kDesignMode && directoryDb) readOnly = !ClearReadOnly(family, ask, clearAll);
        OpenFamilyTable(*table, family, readOnly);
      } catch (const std::exception& e) {
        // A null entry keeps the lists aligned with the families: if the second of three tables
        // cannot be created, the third still sits at index 2. A table that failed later is already
        // listed and stays there closed.
        if (table == nullptr) {
          tables_.push_back(nullptr);
          tableFamilies_.push_back(&family);
        }
        Error(Format("Beim \xD6""ffnen der Tabelle %s ist ein Fehler aufgetreten.", {NameOf(TableFilePath(family))}) +
              "\r\n" + e.what() + ".");
      }
    }

    if (!project_->LinkDefinitions.empty()) {
      if (projectDb_->SetLinks(os::AnsiToWide(project_->LinkDefinitions)) != 0)
        Error(projectDb_->LastErrorText() + ".");
    }

    frame_.Hint("Registriere Objektmodell...");
    // The search path starts with the project's folder, followed by the folders of modules and
    // form modules. Each folder is listed once, in the order found, joined by semicolons.
    std::vector<std::string> paths{FolderOf(fileName)};
    for (size_t i = 0; i < project_->FamilyCount(); ++i) {
      const TLmxProjectFamily& family = *project_->GetFamily(i);
      for (size_t j = 0; j < family.ElementCount(); ++j) {
        const TLmxProjectElement* element = family.GetElement(j);
        std::string folder;
        if (element->Kind() == kKindModule) folder = FolderOf(element->FileName);
        if (element->Kind() == kKindForm) {
          const auto* form = static_cast<const TLmxProjectForm*>(element);
          if (form->HasModule()) folder = FolderOf(form->Module().FileName);
        }
        if (!folder.empty() && std::find(paths.begin(), paths.end(), folder) == paths.end()) paths.push_back(folder);
      }
    }
    std::string searchPaths;
    for (const std::string& p : paths) searchPaths += (searchPaths.empty() ? "" : ";") + os::EngineName(p);
    scripting_->SearchPaths = searchPaths;
    // The engine must be open before the registration, and UnregisterObjectModel likewise calls it
    // only while it is open.
    scripting_->Open();
    RegisterObjectModel();
    ObjectModelRegistered = true;
    frame_.Hint("Objektmodell registriert");

    // Indexing tables_ by family works here because the loop above added exactly one entry,
    // possibly null, for each family.
    std::vector<const TLmxProjectFamily*> unavailable;
    for (size_t i = 0; i < project_->FamilyCount(); ++i)
      if (tables_[i] == nullptr || !tables_[i]->Active()) unavailable.push_back(project_->GetFamily(i));
    frame_.ShowProject(project_.get(), projectDb_.get(), unavailable, Mode == kDesignMode);
    frame_.ApplyModeLayout();

    // When this returns false, LoadProgram has already unloaded the project and closed the frame,
    // so there is nothing left to undo.
    if (!LoadProgram()) return false;

    // LoadProgram may hand control to the frame for compiling, so the project is tested again
    // before it is used.
    if (project_ != nullptr) {
      LoadProjectConfiguration();
      frame_.SetFieldListTables(tables_);
      frame_.UpdateDebuggerCommands();
      if (Mode == kDesignMode) frame_.AddToHistory(fileName);
      return true;
    }
    return false;
  } catch (const std::exception& e) {
    Error(Format(kCannotOpen, {fileName, e.what()}));
    // Child windows are closed before UnloadProject releases the tables.
    frame_.CloseChildWindows(false);
    UnloadProject();
    frame_.UpdateCaption();
    return false;
  }
}

// A project without a master password passes at once and keeps its key unchanged. A matching
// password given by the caller avoids the dialog; otherwise the user is asked until the password
// matches or the dialog is cancelled. The key from the dialog is text and goes through
// MasterKeyOf, while the caller's key is already a number.
bool TLmxProjectLifecycle::CheckMasterPassword(const TSecretText& password, uint32_t key) {
  const TSecretText master = project_->GetMasterPassword();
  if (master.Empty()) return true;
  if (SameSecret(master, password)) {
    project_->MasterKey = key;
    return true;
  }
  for (;;) {
    std::optional<TPasswordAndKey> answer =
        frame_.AskPasswordAndKey("Das Projekt ist gesch\xFCtzt. Bitte geben Sie Master-Passwort und Schl\xFCssel ein.");
    if (!answer) return false;
    if (SameTextLocale(answer->Password.Text(), master.Text())) {
      project_->MasterKey = MasterKeyOf(answer->Key);
      return true;
    }
  }
}

// Guards design mode and does not stop the opening. The user gets one try; a wrong or cancelled
// answer continues in multi-window mode. StartedByRuntime is set as well, so that CloseProject
// unloads the project although Mode is no longer design.
void TLmxProjectLifecycle::CheckAdministratorPassword() {
  if (Mode != kDesignMode) return;
  const TSecretText admin = project_->GetAdminPassword();
  if (admin.Empty()) return;
  std::optional<TSecretText> answer = frame_.AskAdministratorPassword();
  if (answer && SameTextLocale(answer->Text(), admin.Text())) return;
  Mode = kMultiWindowMode;
  StartedByRuntime = true;
}

void TLmxProjectLifecycle::CheckElements() {
  for (size_t i = 0; i < project_->FamilyCount(); ++i) {
    TLmxProjectFamily& family = *project_->GetFamily(i);
    // Runs backwards because elements may be removed on the way. With three elements, removing
    // index 1 moves index 2 down to 1, which has been visited already. The test before the
    // decrement also ends the loop correctly for an empty family.
    for (size_t j = family.ElementCount(); j-- > 0;) {
      TLmxProjectElement* element = family.GetElement(j);
      // Outside design mode the source files of modules and jobs are not required, since the
      // program is loaded from its compiled file.
      if (Mode != kDesignMode && (element->Kind() == kKindModule || element->Kind() == kKindJob)) continue;
      if (FileExists(element->FileName)) continue;
      const std::string text = Format("Datei '%s' f\xFCr Projektelement '%s' konnte nicht gefunden werden!",
                                      {element->FileName, element->Name});
      frame_.Hint(text);
      if (prompts_.MessageBox(FromAnsi(text + "\r\nProjektelement aus dem Projekt entfernen?"),
                              FromAnsi(ApplicationTitle), ui::TMessageButtons::YesNo,
                              ui::TMessageIcon::Question) == ui::TModalResult::Yes) {
        // The hint comes before the removal because it still reads the element's name.
        frame_.Hint(Format("Projektelement '%s' wurde aus dem Projekt entfernt.", {element->Name}));
        family.RemoveElement(element);
      }
    }
  }
}

// Returns true if the table may be opened for writing, and false if it has to be opened read-only.
// A missing or writable file gives true without a question.
bool TLmxProjectLifecycle::ClearReadOnly(const TLmxProjectFamily& family, bool& ask, bool& clearAll) {
  const std::string file = TableFilePath(family);
  if (!FileExists(file) || !IsReadOnlyFile(file)) return true;
  // Once the user has answered for all tables, ask is false and this stored answer decides alone.
  bool clear = clearAll;
  if (ask) {
    const ui::TModalResult answer = prompts_.MessageBox(
        FromAnsi(Format("Tabelle '%s' ist schreibgesch\xFCtzt - Schreibschutz jetzt entfernen?", {NameOf(file)})),
        FromAnsi("Best\xE4tigen"), ui::TMessageButtons::YesNoAllCancel, ui::TMessageIcon::Question);
    switch (answer) {
      case ui::TModalResult::Yes: clear = true; break;
      case ui::TModalResult::No: clear = false; break;
      case ui::TModalResult::YesToAll:
        // Applies to this table and the following ones, which are then unlocked without a
        // question.
        clear = clearAll = true;
        ask = false;
        break;
      default:
        // Cancel, or any other result, leaves this table and all later protected ones read-only
        // and stops the questions.
        clear = clearAll = false;
        ask = false;
        break;
    }
  }
  if (!clear) return false;
  const std::string stem = WithoutExtension(file);
  // The empty entry stands for the table file itself. The others are files with the same stem, so
  // "Orders" is followed by "Orders.mmo" and "Orders.blb" where they exist.
  for (const char* ext : {"", ".mmo", ".blb"}) {
    const std::string f = *ext == '\0' ? file : stem + ext;
    if (FileExists(f)) ClearReadOnlyAttribute(f);
  }
  const std::string folder = FolderOf(file);
  // With the error code, a folder that cannot be opened yields an empty loop instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The .rel files are matched by extension in any case, not by the table's name, so every one
    // in the folder is made writable.
    if (Lower(ExtensionOf(name)) == ".rel") ClearReadOnlyAttribute(folder + "/" + name);
  }
  return true;
}

// Chooses how the database reacts to a protected table. The quiet handler declines, so that
// OpenFamilyTable can try the stored password before the user is bothered. The interactive one
// asks with a dialog and is the normal state between opens.
void TLmxProjectLifecycle::SetPasswordHandler(bool interactive) {
  if (!interactive) {
    projectDb_->OnPassword = [](data::TCvdDatabase*, const std::string&, std::u16string&, bool& retry) {
      retry = false;
    };
    return;
  }
  projectDb_->OnPassword = [this](data::TCvdDatabase*, const std::string& tableName, std::u16string& key,
                                  bool& retry) {
    // Set first, so that a cancelled dialog ends the attempt.
    retry = false;
    std::optional<TPasswordAndKey> answer = frame_.AskPasswordAndKey(
        Format("Die Tabelle %s ist gesch\xFCtzt. Bitte geben Sie Passwort und Schl\xFCssel ein.",
               {WithoutExtension(NameOf(tableName))}));
    if (!answer) return;
    // An empty key counts as "0". The engine receives password and key as one text with a
    // semicolon between them, so "abc" without a key becomes "abc;0".
    const std::string keyText = answer->Key.empty() ? std::string("0") : answer->Key;
    std::string combined = answer->Password.Text() + ";" + keyText;
    key = os::AnsiToWide(combined);
    WipeBytes(combined.data(), combined.size());
    retry = true;
    if (project_ != nullptr) {
      // The family keeps the accepted input, so that a later OpenFamilyTable can build the same
      // text from it. The table code is stored together with the master key, which GetTableCode
      // needs again.
      if (TLmxProjectFamily* family = project_->FindFamily(NameOf(tableName))) {
        family->SetPassword(answer->Password.Text());
        family->SetTableCode(project_->MasterKey, MasterKeyOf(keyText));
      }
    }
  };
}

// Tries the table without a password first and with the family's stored one second. The user is
// asked only if the second attempt meets the interactive handler. An exception from that attempt
// goes on to the caller, which reports it.
void TLmxProjectLifecycle::OpenFamilyTable(data::TCvdTable& table, const TLmxProjectFamily& family, bool readOnly) {
  const int rights = readOnly ? 0 : family.Rights();
  const std::u16string name = os::AnsiToWide(table.TableName());
  // Puts the interactive handler back on every way out, including an exception.
  struct TInteractiveAgain {
    TLmxProjectLifecycle& self;
    ~TInteractiveAgain() { self.SetPasswordHandler(true); }
  } again{*this};
  SetPasswordHandler(false);
  try {
    projectDb_->OpenTable(name, u"", data::TCvdFlushMode::tfmDefault, rights, family.Exclusive());
  } catch (const std::exception&) {
    // Must precede the second attempt, otherwise a wrong stored password would be declined without
    // asking the user.
    SetPasswordHandler(true);
    const TSecretText password = family.GetPassword();
    std::string combined =
        password.Text() + ";" + std::to_string(family.GetTableCode(project_->MasterKey));
    std::u16string key = os::AnsiToWide(combined);
    WipeBytes(combined.data(), combined.size());
    // Clears the wide copy of the password even when the open below throws. The size is counted in
    // bytes, hence the factor for char16_t.
    struct TWipe {
      std::u16string& k;
      ~TWipe() { WipeBytes(k.data(), k.size() * sizeof(char16_t)); }
    } wipe{key};
    projectDb_->OpenTable(name, key, data::TCvdFlushMode::tfmDefault, rights, family.Exclusive());
  }
  // Adds the read-only state and never lifts it, because CreateFamilyTable has already set it for
  // families without rights. It must be set before the table opens.
  if (readOnly) table.SetReadOnly(true);
  table.Open();
}

// Tells whether there is anything to compile, stopping at the first source file found. LoadProgram
// asks this before it offers a compilation. A project must be loaded.
bool TLmxProjectLifecycle::ProgramSourcesExist() const {
  for (size_t i = 0; i < project_->FamilyCount(); ++i) {
    const TLmxProjectFamily& family = *project_->GetFamily(i);
    for (size_t j = 0; j < family.ElementCount(); ++j) {
      const TLmxProjectElement* element = family.GetElement(j);
      if ((element->Kind() == kKindModule || element->Kind() == kKindJob) && FileExists(element->FileName))
        return true;
      if (element->Kind() == kKindForm) {
        const auto* form = static_cast<const TLmxProjectForm*>(element);
        if (form->HasModule() && FileExists(form->Module().FileName)) return true;
      }
    }
  }
  return false;
}

// The compiled program lies beside the project file: "Shop.cvd" leads to "Shop.prg". While
// ProjectFileName is still empty, the name stored in the project is used.
std::string TLmxProjectLifecycle::ProgramFile() const {
  return WithoutExtension(ProjectFileName.empty() && project_ ? project_->FileName : ProjectFileName) + ".prg";
}

// Returns false solely in user mode, when the program is missing or does not load. In design mode
// it returns true even if the user declines to compile, so that the project can still be edited.
bool TLmxProjectLifecycle::LoadProgram() {
  const std::string program = ProgramFile();
  const bool userMode = Mode != kDesignMode;
  // Shows the reason, unloads the project and closes the frame, so callers need only pass the
  // false on.
  auto refuse = [&](const char* text) {
    Error(text);
    UnloadProject();
    frame_.CloseFrame();
    return false;
  };
  if (FileExists(program)) {
    try {
      scripting_->LoadProgram(os::EngineName(program));
      frame_.Hint(Format("Programm geladen:  %s", {program}));
    } catch (const std::exception&) {
      if (userMode)
        return refuse(
            "Die vorliegende Programmversion ist veraltet und kann daher nicht gestartet werden. Bitte wenden Sie "
            "sich an den Hersteller der Software.");
      // The order of the conditions matters: the question appears only if sources exist, and the
      // compilation starts only after consent.
      if (ProgramSourcesExist() &&
          prompts_.MessageBox(FromAnsi("Das Projekt wurde zuletzt nicht mit dieser Version der Entwicklungsumgebung "
                                       "bearbeitet.\r\nDie Module und Datenbankjobs m\xFCssen daher neu compiliert "
                                       "werden."),
                              FromAnsi("Best\xE4tigen"), ui::TMessageButtons::OkCancel,
                              ui::TMessageIcon::Question) == ui::TModalResult::Ok &&
          frame_.CompileApplication())
        frame_.Hint("Das Projekt wurde erfolgreich compiliert");
    }
    return true;
  }
  if (userMode)
    return refuse(
        "Die vorliegende Programmversion ist unvollst\xE4ndig und kann daher nicht gestartet werden. Bitte wenden "
        "Sie sich an den Hersteller der Software.");
  if (ProgramSourcesExist() &&
      prompts_.MessageBox(FromAnsi("Das Projekt wurde noch nicht compiliert - jetzt compilieren?"),
                          FromAnsi("Best\xE4tigen"), ui::TMessageButtons::YesNo,
                          ui::TMessageIcon::Question) == ui::TModalResult::Yes &&
      frame_.CompileApplication())
    frame_.Hint("Das Projekt wurde erfolgreich compiliert");
  return true;
}

// ---- tables ----------------------------------------------------------------

std::string TLmxProjectLifecycle::TableFilePath(const TLmxProjectFamily& family) const {
  // Local and installed tables keep their file name but move to the configured folder:
  // "data/Orders.dat" with private folder "/home/u" becomes "/home/u/Orders.dat". If that setting
  // is empty, the stored path is used unchanged. An unknown position gives an empty path.
  switch (family.Position) {
    case tpLocal:
      return Settings.PrivateDir.empty() ? family.FileName : Settings.PrivateDir + "/" + NameOf(family.FileName);
    case tpInstall:
      return Settings.SetupFolder.empty() ? family.FileName : Settings.SetupFolder + "/" + NameOf(family.FileName);
    case tpProject:
      return family.FileName;
    default:
      return {};
  }
}

// Makes a configured table that is still closed. Callers pass the result to owner_->Own and open
// it with OpenFamilyTable.
std::unique_ptr<data::TCvdTable> TLmxProjectLifecycle::CreateFamilyTable(db::TComponent& owner,
                                                                         const TLmxProjectFamily& family) {
  auto table = std::make_unique<data::TCvdTable>(&owner);
  table->SetTableLevel(3);
  table->SetDatabaseName(projectDb_->DatabaseName());
  const std::string path = TableFilePath(family);
  table->SetTableName(os::EngineName(path));
  table->SetExclusive(false);
  const std::string base = app::NameToIdentifier(owner.Name() + "_" + WithoutExtension(NameOf(path)));
  std::string name = base;
  // Component names must be unique within the owner. If "LmxFrame_Orders" is taken,
  // "LmxFrame_Orders1" is tried next, then "LmxFrame_Orders2".
  for (int n = 1; owner.FindComponent(name) != nullptr; ++n) name = base + std::to_string(n);
  table->SetName(name);
  table->SetReadOnly(family.Rights() == 0);
  return table;
}

// Looks the name up among the families and returns the table at the same index. The result may be
// null although the family exists, or a table that is not open, because OpenProject also lists
// failed ones.
data::TCvdTable* TLmxProjectLifecycle::FindProjectTable(const std::string& name) const {
  if (project_ == nullptr) return nullptr;
  FollowFamilyOrder();
  for (size_t i = 0; i < project_->FamilyCount() && i < tables_.size(); ++i)
    if (SameText(project_->GetFamily(i)->Name, name)) return tables_[i];
  return nullptr;
}

// Adds the table of a family while the project is open. Unlike OpenProject it keeps nothing of a
// table that fails to open. The family's address is stored, so it must be the object held by the
// project.
data::TCvdTable* TLmxProjectLifecycle::AddFamilyTable(const TLmxProjectFamily& family) {
  if (project_ == nullptr || !projectDb_->Connected()) return nullptr;
  data::TCvdTable& table = owner_->Own(CreateFamilyTable(*owner_, family));
  try {
    OpenFamilyTable(table, family, false);
  } catch (const std::exception& e) {
    owner_->Release(table);
    Error(Format("Beim \xD6""ffnen der Tabelle %s ist ein Fehler aufgetreten.", {NameOf(TableFilePath(family))}) +
          "\r\n" + e.what() + ".");
    return nullptr;
  }
  tables_.push_back(&table);
  tableFamilies_.push_back(&family);
  return &table;
}

// Must be called while the family is still in the project, because it is looked up there by name.
// The table is closed and unlisted, but the component stays with owner_ until UnloadProject.
void TLmxProjectLifecycle::RemoveFamilyTable(const std::string& name) {
  const TLmxProjectFamily* family = project_ == nullptr ? nullptr : project_->FindFamily(name);
  const auto at = std::find(tableFamilies_.begin(), tableFamilies_.end(), family);
  if (family == nullptr || at == tableFamilies_.end()) return;
  const auto index = at - tableFamilies_.begin();
  if (data::TCvdTable* table = tables_[static_cast<size_t>(index)]) {
    try {
      table->Close();
    } catch (const std::exception& e) {
      Error(e.what());
    }
  }
  // Both lists lose the same position, which keeps them parallel.
  tables_.erase(tables_.begin() + index);
  tableFamilies_.erase(at);
}

// Brings both lists into the project's current family order. If families A, B, C have become C, A,
// B, the tables are rearranged in the same way. It is const because lookups such as
// FindProjectTable call it.
void TLmxProjectLifecycle::FollowFamilyOrder() const {
  if (project_ == nullptr || tableFamilies_.size() != tables_.size()) return;
  bool same = true;
  for (size_t i = 0; i < tableFamilies_.size() && same; ++i)
    same = i < project_->FamilyCount() && project_->GetFamily(i) == tableFamilies_[i];
  if (same) return;
  // Only a new order of the same families; a family about to join or
  // leave is the caller's to settle first.
  if (project_->FamilyCount() != tableFamilies_.size()) return;
  // The new order is built in local lists, so the early return for an unknown family leaves the
  // members unchanged.
  std::vector<data::TCvdTable*> tables;
  std::vector<const TLmxProjectFamily*> families;
  for (size_t i = 0; i < project_->FamilyCount(); ++i) {
    const auto at = std::find(tableFamilies_.begin(), tableFamilies_.end(), project_->GetFamily(i));
    if (at == tableFamilies_.end()) return;
    tables.push_back(tables_[static_cast<size_t>(at - tableFamilies_.begin())]);
    families.push_back(*at);
  }
  tables_ = std::move(tables);
  tableFamilies_ = std::move(families);
}

// ---- the object model --------------------------------------------------------

void TLmxProjectLifecycle::RegisterObjectModel() {
  // A negative id means failure, and the exception ends in OpenProject, which unloads the project.
  // Names of registered classes are recorded so that they can be taken back in reverse order.
  auto registerClass = [&](const std::string& name, const std::vector<ScriptFunctionDecl>& decls) {
    const int16_t id = scripting_->RegisterMelloClass(name, "", decls);
    if (id < 0) throw std::runtime_error("Die Klasse " + name + " kann nicht registriert werden (" +
                                         std::to_string(id) + ")");
    registeredClasses_.push_back(name);
    return id;
  };
  auto registerObject = [&](const std::string& className, scripting::TMelloCallEvent handler) {
    const int32_t id = scripting_->RegisterMelloObject(className, std::move(handler));
    registeredObjects_.push_back(id);
    return id;
  };

  // Registered first, because the declarations of the family classes below name it as their result
  // type.
  ElementClassId = registerClass(
      "ProjectElement", {Decl(1, "FileName", "String"), Decl(2, "CompleteName", "String")});
  frame_.RegisterFormElementClasses(*scripting_);
  const std::vector<ScriptFunctionDecl> dataWindow = frame_.DataWindowDeclarations();
  registerClass("DataWnd", dataWindow);
  registerClass("Report", {});

  projectDecls_.clear();
  FollowFamilyOrder();
  for (size_t i = 0; i < project_->FamilyCount() && i < tables_.size(); ++i) {
    data::TCvdTable* table = tables_[i];
    // Tables that did not open are left out of the object model, so scripts do not see them.
    if (table == nullptr || !table->Active()) continue;
    TLmxProjectFamily& family = *project_->GetFamily(i);
    // The class name is limited to 40 characters. The prefix takes 12, which leaves 28 for the
    // family name.
    const std::string className = ("FamilyClass_" + family.Name).substr(0, 40);
    std::vector<ScriptFunctionDecl> decls;
    for (size_t j = 0; j < family.ElementCount(); ++j) {
      TLmxProjectElement& element = *family.GetElement(j);
      const std::string name = Blanks(Trim(element.Name));
      // An element whose name is no valid identifier is skipped, but numbers follow the position:
      // the third element has number 3 even if the second was left out.
      if (CheckIdentifier(name) != 0) continue;
      decls.push_back(Decl(static_cast<int16_t>(j + 1), name, "ProjectElement"));
      element.ObjectId = registerObject("ProjectElement", frame_.ElementHandler());
      if (element.Kind() == kKindForm) {
        auto& form = static_cast<TLmxProjectForm&>(element);
        FormClassIds[&form] = frame_.RegisterFormClass(form, FormClassName(form));
      }
    }
    db::TIndexDefs& indexes = table->IndexDefs();
    for (int k = 0; k < indexes.Count(); ++k) {
      const std::string file = indexes.Items(k).Name;
      const std::string ext = Lower(ExtensionOf(file));
      // Two extensions have fixed names; any other index is named after its file, so "City.ix"
      // becomes "Index_City".
      const std::string name = ext == ".inr" ? "Index_RecordId"
                               : ext == ".id" ? "Index_Standard"
                                              : "Index_" + WithoutExtension(NameOf(file));
      // Numbers of indexes start at 50, so index 2 gets 52, while elements count from 1.
      decls.push_back(Decl(static_cast<int16_t>(k + 50), name, "ProjectElement"));
      family.SetIndexId(static_cast<size_t>(k), registerObject("ProjectElement", frame_.ElementHandler()));
    }
    // The class can be registered only now that its declarations are complete, and the object
    // needs the class.
    family.ClassId = registerClass(className, decls);
    family.ObjectId = registerObject(className, frame_.TableHandler());
    const std::string tableName = Blanks(Trim(family.Name));
    // Numbered by the length of the list, so skipped tables leave no gap, unlike the elements
    // above.
    if (CheckIdentifier(tableName) == 0)
      projectDecls_.push_back(Decl(static_cast<int16_t>(projectDecls_.size() + 1), tableName, className));
  }
  // Comes after the family classes, which its declarations use as result types.
  registerClass("Project", projectDecls_);

  std::vector<ScriptFunctionDecl> global = frame_.GlobalDeclarations();
  for (size_t p = 0; p < dataWindow.size(); ++p) {
    // The data window functions are also offered globally under new numbers: the first gets 43 + 1
    // + 0 = 44, the second 45. A copy is changed, so the list itself keeps its numbers.
    ScriptFunctionDecl d = dataWindow[p];
    d.Number = static_cast<int16_t>(kGlobalDeclarationCount + 1 + p);
    global.push_back(d);
  }
  GlobalClassId = registerClass(":LmxGlobal", global);
  GlobalObjectId = registerObject(":LmxGlobal", frame_.GlobalDispatcher());
  ProjectObjectId = registerObject("Project", frame_.ProjectHandler());
}

// Objects go before the classes they were made from, both in reverse order of registration. If the
// engine is already closed, just the records are cleared. FormClassIds holds pointers to forms, so
// this must happen before the project is destroyed.
void TLmxProjectLifecycle::UnregisterObjectModel() {
  if (scripting_->IsOpen()) {
    for (auto it = registeredObjects_.rbegin(); it != registeredObjects_.rend(); ++it)
      scripting_->UnregisterMelloObject(*it);
    for (auto it = registeredClasses_.rbegin(); it != registeredClasses_.rend(); ++it)
      scripting_->UnregisterMelloClass(*it);
  }
  registeredObjects_.clear();
  registeredClasses_.clear();
  projectDecls_.clear();
  FormClassIds.clear();
  ElementClassId = GlobalClassId = GlobalObjectId = ProjectObjectId = 0;
  ObjectModelRegistered = false;
}

// Runs the named procedure once in each table module that has it, in family order. An error in one
// module is reported and the next one still runs.
void TLmxProjectLifecycle::RunProjectProcedure(const std::string& name) {
  if (project_ == nullptr) return;
  // Cleared at the start, since a value left from an earlier run would end the loop after the
  // first module.
  EndProgram = false;
  FollowFamilyOrder();
  for (size_t i = 0; i < project_->FamilyCount() && i < tables_.size(); ++i) {
    const TLmxProjectModule* module = project_->GetFamily(i)->GetTableModule();
    if (module == nullptr) continue;
    try {
      scripting::TCvdMelloModule run;
      run.Scripting = scripting_.get();
      run.DatabaseName = kProjectDbName;
      run.FileName = os::EngineName(module->FileName);
      run.PrimaryTable = tables_[i];
      run.EnsureProgram();
      auto addCursor = [&](data::TCvdTable* t) {
        if (t != nullptr && t->Active() && t->CursorHandle > 0) run.AddCursorHandle(t->CursorHandle);
      };
      // The module's own table comes first, followed by the other open tables in list order.
      addCursor(tables_[i]);
      for (size_t j = 0; j < tables_.size(); ++j)
        if (j != i) addCursor(tables_[j]);
      const int16_t count = run.GetProcedureCount();
      for (int p = 0; p < count; ++p) {
        if (run.GetProcedureName(p) == name) {
          frame_.RunMacro(run, name);
          break;
        }
      }
    } catch (const std::exception& e) {
      Error(e.what());
    }
    if (EndProgram) break;
  }
}

// ---- closing -------------------------------------------------------------------

bool TLmxProjectLifecycle::CloseProject() {
  TPaintingLock lock(frame_);
  if (project_ == nullptr) return true;
  // The project cannot be closed while the debugger is active, so this is tested before anything
  // is saved or run.
  if (scripting_->DebugState() != scripting::TMelloDebugState::mdsNone) {
    prompts_.MessageBox(
        FromAnsi("Der Debugger ist aktiv. Beenden Sie das Debuggen bevor sie das Projekt schlie\xDF""en."),
        FromAnsi("Best\xE4tigen"), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
    CloseCancelled = true;
    return false;
  }
  if (Mode == kDesignMode && !frame_.AskSaveProject()) return false;
  // The closing procedure runs while tables, scripts and windows are all still there.
  if (Mode != kDesignMode) RunProjectProcedure("OnCloseProject");
  // Saved before the child windows close, because StoreWindows takes its data from the frame.
  SaveProjectConfiguration();
  // No window is closed until the data windows have agreed.
  if (!frame_.AllowDataWindowsToClose() || !frame_.CloseChildWindows(true)) {
    CloseCancelled = true;
    return false;
  }
  // In user mode without StartedByRuntime the project stays loaded here and is released later, by
  // the destructor at the latest.
  if (Mode == kDesignMode || StartedByRuntime) UnloadProject();
  frame_.ClearHints();
  if (Mode != kDesignMode || StartedByRuntime) CloseCancelled = true;
  return true;
}

// Takes everything down in reverse order of dependence: script registrations, engine, tables,
// database and finally the project. It does nothing without a project, so calling it twice is
// harmless, as happens when the destructor follows a close.
void TLmxProjectLifecycle::UnloadProject() {
  if (project_ == nullptr) return;
  UnregisterObjectModel();
  if (scripting_->IsOpen()) scripting_->Close();
  scripting_->SearchPaths.clear();
  for (data::TCvdTable* table : tables_) {
    if (table == nullptr) continue;
    // Release hands over ownership, so the table is destroyed at the end of each pass, while the
    // database is still open.
    std::unique_ptr<db::TComponent> owned = owner_->Release(*table);
  }
  tables_.clear();
  tableFamilies_.clear();
  // Components made but not listed (a failed open) go as well.
  while (owner_->ComponentCount() > 0) owner_->Release(owner_->Components(0));
  if (projectDb_->Connected()) projectDb_->Close();
  projectDb_->SetLocation("");
  // The frame was given plain pointers to the project and database, so it has to drop them before
  // the project is destroyed.
  frame_.ShowProject(nullptr, nullptr, {}, false);
  project_.reset();
  ObjectModelRegistered = false;
  ProjectFileName.clear();
  ProjectDir.clear();
}

// ---- the configuration file ----------------------------------------------------

std::string TLmxProjectLifecycle::ConfigurationFile() const {
  return ConfigurationFileName(PerUserFolder, ProjectFileName, ExecutableFolder);
}

void TLmxProjectLifecycle::LoadProjectConfiguration() {
  frame_.Hint("Laden der Konfigurationsdatei...");
  // Cleared first so that settings of the previous project do not remain. A missing file is normal
  // and leaves the configuration empty.
  Configuration.Clear();
  const std::string file = ConfigurationFile();
  if (!FileExists(file)) return;
  static constexpr char kPrefix[] = "Die Projektkonfiguration kann nicht geladen werden.\r\n";
  try {
    LoadConfigurationFile(Configuration, file);
    frame_.RestoreWindows(Configuration);
    frame_.Hint("Konfigurationsdatei geladen.");
  } catch (const std::exception& e) {
    const std::string text = e.what();
    // The error may already begin with this sentence, so it is added only when missing.
    Error(text.rfind(kPrefix, 0) == 0 ? text : kPrefix + text);
  }
}

// Errors are shown but not passed on, so a configuration that cannot be written does not keep
// CloseProject from going on.
void TLmxProjectLifecycle::SaveProjectConfiguration() {
  try {
    frame_.StoreWindows(Configuration);
    SaveConfigurationFile(Configuration, ConfigurationFile());
  } catch (const std::exception& e) {
    Error(e.what());
  }
}

// ---- a new project -------------------------------------------------------------

bool TLmxProjectLifecycle::CreateProject(const std::string& fileName, const std::string& location,
                                         bool noExistingTables) {
  TLmxProject project;
  // The extension is replaced: "x/Shop.txt" gives the file "x/Shop.cvd" and the project name
  // "Shop".
  project.FileName = WithoutExtension(fileName) + ".cvd";
  project.Name = WithoutExtension(NameOf(project.FileName));
  try {
    data::TCvdDatabase database;
    database.SetDatabaseName("NewProjectDb");
    database.SetLocation(os::EngineName(location));
    project.SetDatabaseLocation(location);
    // The extension of the location decides the kind of database. An existing single file is kept
    // and its tables are taken over; a missing one is created.
    const bool singleFile = Lower(ExtensionOf(location)) == ".cvdd";
    if (singleFile && !FileExists(location)) {
      database.SetDatabaseType(data::TCvdDatabaseType::dbtSingleFile);
      database.CreateDatabase();
    }
    if (!noExistingTables) {
      std::vector<std::string> names;
      database.GetTableNames(names, false);
      for (const std::string& name : names) {
        // The .rel files are listed among the tables but do not become families.
        if (Upper(ExtensionOf(name)) == ".REL") continue;
        TLmxProjectFamily* family = project.AddFamily();
        // A table in a single file gets a leading backslash, as in "\Orders". In a folder the path
        // is joined with one slash, so "data" and "data/" both give "data/Orders.dat". An empty
        // location leaves the bare name.
        family->FileName = singleFile ? "\\" + name : (location.empty() || location.back() == '/' ? location : location + "/") + name;
        family->Name = WithoutExtension(name);
        family->Flags = kAllTableRights;
      }
    }
  } catch (const std::exception& e) {
    Error("Die Projektdatei kann nicht gespeichert werden.\r\n" + std::string(e.what()));
    return false;
  }
  const std::string licence = FolderOf(project.FileName) + "/Lizenz.rtf";
  // The licence text is a courtesy beside the project: a failed save of it
  // leaves the old one (or none) and the project is still made.
  (void)os::FileReplace(licence, kLicenceText, static_cast<int64_t>(std::strlen(kLicenceText)));
  try {
    project.SaveToFile();
  } catch (const std::exception& e) {
    Error("Die Projektdatei kann nicht gespeichert werden.\r\n" + std::string(e.what()));
    return false;
  }
  return true;
}

}  // namespace cvd::shell
