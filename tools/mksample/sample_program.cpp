// The compiled program of the sample: the project opened by the frame's own
// life cycle, in design mode and without windows, so that the program is
// compiled against the object model the runtime kernel registers (the
// control classes, "DataWnd", "Report", the tables' classes, the form
// classes, "Project" and ":LmxGlobal", in that order). The life cycle asks
// to compile the missing program; the compile takes every module of the
// project with the table whose element it is, in the project's order.
//
// Any other box the opening shows means the sample is not sound: its text
// becomes the build's error.
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/lifecycle/project_lifecycle.h"
#include "app/shell/script/kernel_object_model.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "tools/mksample/sample_internal.h"

namespace cvd::tools {
namespace {

using namespace cvd::shell;

std::string Ansi(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

// Answers the question to compile with Yes; keeps every other box's text.
class TBuildPrompts final : public ui::IPromptService {
 public:
  std::vector<std::string> Boxes;

  ui::TModalResult MessageBox(const QString& text, const QString&, ui::TMessageButtons buttons,
                              ui::TMessageIcon) override {
    if (text.startsWith(QStringLiteral("Das Projekt wurde noch nicht compiliert"))) return ui::TModalResult::Yes;
    Boxes.push_back(Ansi(text));
    return buttons == ui::TMessageButtons::Ok ? ui::TModalResult::Ok
           : buttons == ui::TMessageButtons::YesNo ? ui::TModalResult::No
                                                    : ui::TModalResult::Cancel;
  }
  std::optional<QString> Input(const QString&, const QString&, const QString&, bool) override { return {}; }
  QStringList OpenFiles(const ui::TFileDialogSpec&, bool) override { return {}; }
  std::optional<QString> SaveFile(const ui::TFileDialogSpec&) override { return {}; }
  std::optional<QString> ChooseFolder(const QString&, const QString&) override { return {}; }
  std::optional<ui::TLogFont> ChooseFont(const ui::TLogFont&, bool) override { return {}; }
  std::optional<uint32_t> ChooseColor(uint32_t, std::array<uint32_t, 16>&) override { return {}; }
  bool PrinterSetup(ui::TPrinterSettings&) override { return false; }
};

// The frame without windows: the object model's parts are the kernel's,
// the compile command compiles the project's modules.
class TBuildFrame final : public ILmxProjectFrame {
 public:
  TLmxProjectLifecycle* Life = nullptr;
  TLmxKernelObjectModel* Parts = nullptr;
  std::string CompileError;

  void LockPainting() override {}
  void UnlockPainting() override {}
  void ClearHints() override {}
  void Hint(const std::string&) override {}
  std::optional<TPasswordAndKey> AskPasswordAndKey(const std::string&) override { return std::nullopt; }
  std::optional<TSecretText> AskAdministratorPassword() override { return std::nullopt; }
  void ShowProject(TLmxProject*, data::TCvdDatabase*, const std::vector<const TLmxProjectFamily*>& unavailable,
                   bool) override {
    for (const TLmxProjectFamily* family : unavailable) CompileError += "Tabelle nicht verf\xFCgbar: " + family->Name;
  }
  void ApplyModeLayout() override {}
  bool CompileApplication() override {
    scripting::TCvdMelloScripting& scripting = Life->Scripting();
    const TLmxProject& project = *Life->Project();
    scripting.ClearProgramParts();
    for (size_t i = 0; i < project.FamilyCount(); ++i) {
      const TLmxProjectFamily& family = *project.GetFamily(i);
      for (size_t j = 0; j < family.ElementCount(); ++j) {
        const TLmxProjectElement* element = family.GetElement(j);
        if (element->Kind() == kKindModule)
          scripting.AddProgramPart(family.Name, "", os::EngineName(element->FileName));
        if (element->Kind() == kKindForm) {
          const auto* form = static_cast<const TLmxProjectForm*>(element);
          if (form->HasModule()) scripting.AddProgramPart(family.Name, "", os::EngineName(form->Module().FileName));
        }
      }
    }
    try {
      scripting.CompileProgram(os::EngineName(Life->ProgramFile()));
      return true;
    } catch (const std::exception& e) {
      CompileError = e.what();
      return false;
    }
  }
  void CloseFrame() override {}
  bool CloseChildWindows(bool) override { return true; }
  bool AllowDataWindowsToClose() override { return true; }
  bool AskSaveProject() override { return true; }
  void UpdateCaption() override {}
  void UpdateDebuggerCommands() override {}
  void SetFieldListTables(const std::vector<data::TCvdTable*>&) override {}
  void AddToHistory(const std::string&) override {}
  void RestoreWindows(const TLmxUIConfiguration&) override {}
  void StoreWindows(TLmxUIConfiguration&) override {}
  void RunMacro(scripting::TCvdMelloModule&, const std::string&) override {}

  void RegisterFormElementClasses(scripting::TCvdMelloScripting& s) override { Parts->RegisterFormElementClasses(s); }
  std::vector<ScriptFunctionDecl> DataWindowDeclarations() override { return Parts->DataWindowDeclarations(); }
  std::vector<ScriptFunctionDecl> GlobalDeclarations() override { return Parts->GlobalDeclarations(); }
  int32_t RegisterFormClass(TLmxProjectForm& form, const std::string& name) override {
    return Parts->RegisterFormClass(form, name);
  }
  scripting::TMelloCallEvent ElementHandler() override { return Parts->ElementHandler(); }
  scripting::TMelloCallEvent TableHandler() override { return Parts->TableHandler(); }
  scripting::TMelloCallEvent GlobalDispatcher() override { return Parts->GlobalDispatcher(); }
  scripting::TMelloCallEvent ProjectHandler() override { return Parts->ProjectHandler(); }
};

// Opening a project makes its folder the current one; the build gives the
// caller's back.
class TKeepCurrentFolder {
 public:
  TKeepCurrentFolder() : folder_(os::CurrentDirectory()) {}
  ~TKeepCurrentFolder() {
    if (!os::DirectoryChange(folder_)) {
      // The folder went while the build ran: there is nothing to go back to.
    }
  }
  TKeepCurrentFolder(const TKeepCurrentFolder&) = delete;
  TKeepCurrentFolder& operator=(const TKeepCurrentFolder&) = delete;

 private:
  std::string folder_;
};

}  // namespace

void BuildSampleProgram(const std::string& outDir) {
  TKeepCurrentFolder keep;
  TBuildPrompts prompts;
  TBuildFrame frame;
  TLmxProjectLifecycle life(frame, prompts);
  TLmxKernelObjectModel parts(life);
  frame.Life = &life;
  frame.Parts = &parts;
  life.Mode = kDesignMode;
  // No configuration of the user's is read.
  life.PerUserFolder = outDir;
  const bool opened = life.OpenProject(outDir + "/" + kSampleProjectFile, TSecretText(), 0);
  const bool compiled = opened && FileExists(life.ProgramFile());
  life.UnloadProject();
  std::string why = frame.CompileError;
  for (const std::string& box : prompts.Boxes) why += (why.empty() ? "" : "; ") + box;
  if (!compiled || !why.empty())
    throw ESampleError(std::string("Das Programm l\xE4sst sich nicht \xFC" "bersetzen: ") +
                       (why.empty() ? std::string("das Projekt l\xE4sst sich nicht \xF6" "ffnen") : why));
}

}  // namespace cvd::tools
