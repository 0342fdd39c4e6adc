// The program-text editor embedded in the module and job windows: a code
// edit with a keyword highlighter, breakpoints shared with the scripting
// session, the execution line, symbol and parameter help from the script
// module, commenting and indenting of line blocks, search, options and the
// status texts. Files are Windows-1252 bytes, kept as stored.
#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/core/actions.h"
#include "platform/ui/editor/code_edit.h"

class QLabel;
class QStatusBar;
class QDialog;

namespace cvd::ui {
class IPromptService;
}
namespace cvd::scripting {
class TCvdMelloScripting;
class TCvdMelloModule;
}  // namespace cvd::scripting
namespace cvd::data {
class TCvdTable;
}
namespace cvd::print {
class TPrinter;
}

namespace cvd::design {

class TLmxGotoLineNoDialog;
class TLmxSourceEditorOptionsDialog;
class TSymbolChoiceDialog;

// What the editor asks of the scripting session and the script module.
// Lines towards them are 1-based. An empty AddBreakpoint means no scripting
// session: breakpoints are off.
struct TSourceServices {
  std::function<int16_t(const std::string& module, int32_t line)> AddBreakpoint, RemoveBreakpoint;
  // Tells the module its file; answers the breakpoint lines kept for it.
  std::function<std::vector<int32_t>(const std::string& file)> LoadBreakpoints;
  // The class meant by the text before the cursor; negative when unknown.
  std::function<int(const std::vector<std::string>& lines, int column, int line)> IdentifyContext;
  // "name=description|signature" lines of the class's members.
  std::function<std::vector<std::string>(int classId)> ListMembers;
  // The parameter text of a procedure; empty when there is none.
  std::function<std::string(const std::string& name)> GetParameterHint;
};
// The services over a session and a module (either may be null).
TSourceServices ServicesOf(scripting::TCvdMelloScripting* scripting, scripting::TCvdMelloModule* module);

// One row of the editor's action table.
struct TSourceEditorAction {
  std::string_view Name;
  std::string_view Caption;
  std::string_view ShortCut;
  std::string_view Hint;
};
std::span<const TSourceEditorAction> SourceEditorActions();

enum class TSourceStyler { Module, Job };

class TSourceEditorFrm : public QWidget {
 public:
  // Shows a dialog modally and answers its result; exec when not given.
  using TModalRun = std::function<int(QDialog&)>;

  TSourceEditorFrm(ui::IPromptService& prompts, QWidget* parent = nullptr);
  ~TSourceEditorFrm() override;

  ui::TCodeEdit* MemoEditor;
  QStatusBar* SourceEditorStatusBar;
  QLabel* ParamHint;
  ui::TActionList ActionList;

  std::string FileName;
  std::string ShortName;
  TSourceServices Services;
  std::string LastFindText;
  std::function<void(QObject* sender)> OnOptionsChanged;
  TModalRun ModalRun;
  // The host's script module (symbols, the expression assistant's cursors)
  // and the project's tables; neither owned.
  scripting::TCvdMelloModule* Module = nullptr;
  std::vector<data::TCvdTable*> Tables;
  // The shared expression assistant: shown over Module with Text, the
  // primary table first; the edited formula after OK, nothing on Cancel.
  std::function<std::optional<QString>(scripting::TCvdMelloModule* module, data::TCvdTable* primary,
                                       const QString& text)>
      OnExpressionAssistant;
  // Where the text is printed, by the name the print dialog chose (the
  // platform's printer when not set).
  std::function<std::unique_ptr<print::TPrinter>(const QString& printerName)> MakePrinter;
  QString PrinterName;

  void SetStyler(TSourceStyler styler);
  TSourceStyler Styler() const { return styler_; }

  // Raises os::EFileError (or the platform's) on file errors.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
  bool IsModified() const;
  void SetModified(bool flag);

  void Cut();
  void Copy();
  void Paste();
  void Delete();
  void SelectAll();
  void Undo();
  void Redo();
  void CommentLines();
  void UncommentLines();
  void IndentLines();
  void UnindentLines();

  void Find();
  void Replace();
  void FindNext();
  void GotoLineDialog();
  // 1-based, as error positions are.
  void GotoPosition(int line, int column);
  // 1-based; below 1 no execution line.
  void SetExecutionLine(int line);
  bool ShowOptions();

  // 0-based memo line; F5 at the cursor line.
  void ToggleBreakpoint(int line);
  void ToggleBreakpointAtCursor();
  // Hands the session each breakpoint of the gutter it does not hold: one
  // set while the text's program was not loaded (a job's, which loads only
  // while it runs) was refused then and holds from now on.
  void SyncBreakpoints();
  void ShowSymbols();
  void ShowParameters();
  // The module's cursors prepared, the selection handed to the expression
  // assistant and replaced by its formula (trimmed) after OK.
  void InsertExpression();
  // The print dialog, then the text on the chosen printer; false when
  // cancelled or when printing failed (said through the prompts).
  bool Print();
  // The identifier at (or just before) the cursor; empty when none.
  QString WordAtCursor() const;

  void UpdateStatus();
  std::vector<std::string> Lines() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ChangeBlock(bool prefix, std::string_view text);
  int Run(QDialog& dialog);
  void ShowBreakpoints();

  ui::IPromptService& prompts_;
  TSourceStyler styler_ = TSourceStyler::Module;
  std::unique_ptr<ui::TKeywordHighlighter> highlighter_;
  bool modified_ = false;
  QLabel* panels_[4];
  std::unique_ptr<TLmxGotoLineNoDialog> gotoDialog_;
  std::unique_ptr<TLmxSourceEditorOptionsDialog> optionsDialog_;
  std::unique_ptr<TSymbolChoiceDialog> symbolDialog_;
  std::vector<std::unique_ptr<ui::TUiAction>> actions_;
};

}  // namespace cvd::design
