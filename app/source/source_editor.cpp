/*
 * Implements the source editor frame: a code editor with a status bar, a parameter hint and its
 * own actions, over which the owner lays menus and tool buttons. Whatever needs a scripting
 * session goes through the functions in Services, which may be empty and are tested before use.
 * Editor lines count from 0, while the breakpoint services, SetExecutionLine and GotoPosition
 * count from 1, so the methods convert at that border. Loading and saving keep the file name, the
 * short name and the modified state in step, and the status bar is refreshed from cursor and
 * modification signals.
 */
#include "app/source/source_editor.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtGui/QTextBlock>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/base/stream/lmx_utils.h"
#include "app/source/design_dialogs.h"
#include "app/source/source_text.h"
#include "modules/api/module_api.h"
#include "modules/scripting/scripting.h"
#include "platform/db/db_errors.h"
#include "platform/os/file_replace.h"
#include "platform/os/os_error.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::design {
namespace {

// The constructor pairs these rows with its handlers by index and attaches the breakpoint check to
// row 0, so order matters and the breakpoint row must stay first.
constexpr std::array<TSourceEditorAction, 10> kActions = {{
    {"ActDebugToggleBreakpoint", "Haltepunkt setzen/entfernen", "F5", ""},
    {"ActDebugShowSymbols", "Symbole anzeigen...", "Ctrl+Space", ""},
    {"ActDebugShowParameters", "Parameter anzeigen...", "Shift+Ctrl+Space", ""},
    {"ActEditUndo", "Rückgängig", "Ctrl+Z", ""},
    {"ActEditRedo", "Wiederherstellen", "Shift+Ctrl+Z", ""},
    {"StdActEditCut", "Ausschneiden", "", "Ausgewählten Bereich in die Zwischenablage verschieben"},
    {"StdActEditCopy", "Kopieren", "", "Ausgewählten Bereich in die Zwischenablage kopieren"},
    {"StdActEditPaste", "Einfügen", "", "Inhalt der Zwischenablage einfügen"},
    {"StdActEditDelete", "Löschen", "", "Ausgewählten Bereich löschen"},
    {"StdActEditSelectAll", "Alles auswählen", "", "Alles auswählen"},
}};

// The length is passed along because a string_view need not end with a zero.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Accepts both kinds of slash and cuts after the last one: "src/forms\kunden.mod" gives
// "kunden.mod". A path without a slash comes back whole.
std::string FileNamePart(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}


}  // namespace

std::span<const TSourceEditorAction> SourceEditorActions() { return kActions; }

// Fills in just the services the given objects can serve: with scripting but no module,
// breakpoints can be set and removed, but nothing is loaded or looked up. The functions capture
// the raw pointers, so both objects must outlive every copy of the result.
TSourceServices ServicesOf(scripting::TCvdMelloScripting* scripting, scripting::TCvdMelloModule* module) {
  TSourceServices services;
  if (scripting) {
    services.AddBreakpoint = [scripting](const std::string& name, int32_t line) {
      return scripting->AddBreakpoint(name, line);
    };
    services.RemoveBreakpoint = [scripting](const std::string& name, int32_t line) {
      return scripting->RemoveBreakpoint(name, line);
    };
  }
  if (!module) return services;
  services.LoadBreakpoints = [module](const std::string& file) {
    // LoadBreakpoints takes no file argument, so the module has to be told the file first. The
    // name stays set on the module even when no session exists.
    module->FileName = file;
    std::vector<int32_t> lines;
    // Breakpoints are kept by the session: none without one.
    if (!module->Scripting) return lines;
    module->LoadBreakpoints();
    for (int i = 0; i < module->GetBreakpointCount(); ++i) lines.push_back(module->GetBreakpointLine(i));
    return lines;
  };
  services.IdentifyContext = [module](const std::vector<std::string>& lines, int column, int line) {
    try {
      // Note the argument order, column before line; ShowSymbols passes both counted from 0.
      return static_cast<int>(module->GetExpressionClass(lines, column, line));
    } catch (const std::exception&) {
      return -1;  // text the module cannot place: no symbols
    }
  };
  services.ListMembers = [module](int classId) {
    module->ListMembers(classId);
    std::vector<std::string> members;
    for (int i = 0; i < module->GetMemberCount(); ++i) members.push_back(module->GetMemberName(i));
    return members;
  };
  // The parameter text of the program's procedure of that name (any case),
  // among every procedure the program shows: the module's own list holds
  // only those without parameters, the ones that can be run by name.
  services.GetParameterHint = [module](const std::string& name) -> std::string {
    const int32_t session = module->GetSessionHandle();
    const int16_t count = CvdModuleApi::GetProcedureCount(session, "");
    const QString wanted = QString::fromStdString(name);
    // Procedures are numbered from 1. A negative count simply skips the loop and ends in the empty
    // answer.
    for (int32_t i = 1; i <= count; ++i) {
      const int16_t proc = CvdModuleApi::FindProcedure(session, "", i);
      if (proc < 1) continue;
      std::array<char, 81> procName{};
      if (CvdModuleApi::GetProcedureName(session, proc, procName.data(), 81) < 0) continue;
      if (QString::fromLatin1(procName.data()).compare(wanted, Qt::CaseInsensitive) != 0) continue;
      // The first procedure with the wanted name settles the search: if its parameters cannot be
      // read the answer is empty, and later procedures are not tried. The buffer starts zeroed,
      // and the text returned ends at its first zero. ShowParameters shows its "no help" text for
      // an empty answer.
      std::array<char, 256> text{};
      if (CvdModuleApi::GetProcedureParameters(session, proc, text.data(), 256) < 0) return {};
      return text.data();
    }
    return {};
  };
  return services;
}

TSourceEditorFrm::TSourceEditorFrm(ui::IPromptService& prompts, QWidget* parent)
    : QWidget(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("SourceEditorFrm"));
  MemoEditor = new ui::TCodeEdit(this);
  MemoEditor->setObjectName(QStringLiteral("MemoEditor"));
  QFont font(QStringLiteral("Courier New"));
  // A font sized in pixels reports -1 as its point size, which ShowOptions has to allow for.
  font.setPixelSize(13);
  MemoEditor->setFont(font);
  // Tab stops are measured in pixels, so two blanks must be measured in the very font just set.
  MemoEditor->setTabStopDistance(2 * QFontMetricsF(font).horizontalAdvance(u' '));
  QPalette palette = MemoEditor->palette();
  palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  MemoEditor->setPalette(palette);
  // The filter lets the frame see key presses before the editor does; eventFilter handles Insert
  // and the keys that close the hint.
  MemoEditor->installEventFilter(this);
  MemoEditor->OnGutterClick = [this](int line) { ToggleBreakpoint(line); };

  SourceEditorStatusBar = new QStatusBar(this);
  SourceEditorStatusBar->setObjectName(QStringLiteral("SourceEditorStatusBar"));
  SourceEditorStatusBar->setSizeGripEnabled(false);
  const int widths[4] = {80, 80, 80, 50};
  for (int i = 0; i < 4; ++i) {
    panels_[i] = new QLabel(SourceEditorStatusBar);
    panels_[i]->setMinimumWidth(widths[i]);
    if (i == 0) panels_[i]->setAlignment(Qt::AlignCenter);
    SourceEditorStatusBar->addWidget(panels_[i]);
  }
  SourceEditorStatusBar->setVisible(false);

  // The Qt::ToolTip flag makes the label a window of its own despite its parent. It is therefore
  // placed in screen coordinates and may reach beyond the frame.
  ParamHint = new QLabel(this, Qt::ToolTip);
  ParamHint->setObjectName(QStringLiteral("ParamHint"));
  ParamHint->setPalette(QToolTip::palette());
  ParamHint->setAutoFillBackground(true);
  ParamHint->setWordWrap(true);
  ParamHint->setMargin(3);
  ParamHint->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(MemoEditor);
  layout->addWidget(SourceEditorStatusBar);

  // Same order as kActions: the first three are the debug commands, the rest the editing commands.
  // A row added there needs its handler at the same place here.
  const std::array<std::function<void()>, 10> handlers = {
      [this] { ToggleBreakpointAtCursor(); }, [this] { ShowSymbols(); }, [this] { ShowParameters(); },
      [this] { Undo(); },     [this] { Redo(); },   [this] { Cut(); },     [this] { Copy(); },
      [this] { Paste(); },    [this] { Delete(); }, [this] { SelectAll(); }};
  for (size_t i = 0; i < kActions.size(); ++i) {
    auto action = std::make_unique<ui::TUiAction>();
    action->QtAction()->setObjectName(Q(kActions[i].Name));
    action->SetCaption(Q(kActions[i].Caption));
    if (!kActions[i].Hint.empty()) action->SetHint(Q(kActions[i].Hint));
    if (!kActions[i].ShortCut.empty())
      action->SetShortCuts({QKeySequence(Q(kActions[i].ShortCut), QKeySequence::PortableText)});
    // The shortcut works while the focus is in the frame or one of its children, so the keys reach
    // it from inside the text as well.
    action->QtAction()->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The handler is copied into the action because the array is local and gone once the
    // constructor returns.
    action->OnExecute = [run = handlers[i]](ui::TUiAction&) { run(); };
    addAction(action->QtAction());
    ActionList.Add(action.get());
    actions_.push_back(std::move(action));
  }
  // Breakpoints need a scripting session.
  actions_[0]->OnUpdate = [this](ui::TUiAction& action) { action.SetEnabled(bool(Services.AddBreakpoint)); };
  // The frame's context menu consists of the actions added above. The editor's policy must be
  // NoContextMenu, which passes the request on to the parent; otherwise a right click in the text
  // would open Qt's standard edit menu.
  setContextMenuPolicy(Qt::ActionsContextMenu);
  MemoEditor->setContextMenuPolicy(Qt::NoContextMenu);

  connect(MemoEditor, &QPlainTextEdit::cursorPositionChanged, this, [this] { UpdateStatus(); });
  connect(MemoEditor, &QPlainTextEdit::modificationChanged, this, [this] { UpdateStatus(); });
  SetStyler(TSourceStyler::Module);
}

// The dialogs kept in unique_ptr members are also Qt children of the frame. Members are destroyed
// before the QWidget base, and a deleted child leaves its parent's list, so none is deleted twice.
TSourceEditorFrm::~TSourceEditorFrm() = default;

void TSourceEditorFrm::SetStyler(TSourceStyler styler) {
  styler_ = styler;
  // The old highlighter goes first. Assigning directly would create the new one while the old one
  // was still attached to the same document.
  highlighter_.reset();
  highlighter_ = std::make_unique<ui::TKeywordHighlighter>(
      MemoEditor->document(), styler == TSourceStyler::Module ? ModuleKeywords() : JobKeywords());
}

// ModalRun, when set, takes the place of exec(), so a dialog can be answered without a modal loop.
// Callers treat the result 1 as accepted.
int TSourceEditorFrm::Run(QDialog& dialog) { return ModalRun ? ModalRun(dialog) : dialog.exec(); }

// An empty document still has one block, so the result holds at least one line.
std::vector<std::string> TSourceEditorFrm::Lines() const {
  std::vector<std::string> lines;
  for (QTextBlock block = MemoEditor->document()->begin(); block.isValid(); block = block.next())
    lines.push_back(block.text().toStdString());
  return lines;
}

void TSourceEditorFrm::LoadFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw db::Exception("Die Datei " + fileName + " kann nicht geöffnet werden.");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw db::Exception("Fehler beim Lesen der Datei " + fileName);
  // Nothing is changed before the file has been opened and read, so a failure up to here leaves
  // the old text and names in place. FileName must be set before ShowBreakpoints, which loads by
  // it.
  FileName = fileName;
  ShortName = FileNamePart(fileName);
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  const std::vector<std::u16string> lines = ReadModuleLines(bytes);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Breaks go between lines and not after the last one: the lines "a", "b" and "" give "a\nb\n",
    // which the editor splits into the same three lines.
    if (i > 0) text += u'\n';
    text += QString::fromUtf16(lines[i].data(), static_cast<qsizetype>(lines[i].size()));
  }
  MemoEditor->setPlainText(text);
  // setPlainText resets the document's own flag but not modified_, so both are cleared here.
  SetModified(false);
  ShowBreakpoints();
}

void TSourceEditorFrm::ShowBreakpoints() {
  // Old marks go even when no service can supply new ones, so none survives from the file shown
  // before.
  MemoEditor->ClearBreakpointMarks();
  if (!Services.LoadBreakpoints) return;
  for (int32_t line : Services.LoadBreakpoints(FileName))
    if (line >= 1) MemoEditor->SetBreakpointMark(line - 1, true);
}

// Throws on failure. As long as the file was not replaced, the names and the modified state stay
// as they were and the text still counts as unsaved.
void TSourceEditorFrm::SaveToFile(const std::string& fileName) {
  std::vector<std::u16string> lines;
  // An empty document still has one block; without this test it would be written as one empty line
  // and not as no lines.
  if (!MemoEditor->document()->isEmpty()) {
    for (QTextBlock block = MemoEditor->document()->begin(); block.isValid(); block = block.next())
      lines.push_back(block.text().toStdU16String());
  }
  const std::string bytes = WriteModuleLines(lines);
  // Never written in place: a failed or cut save leaves the old module whole.
  const os::TReplaced saved = os::FileReplace(fileName, bytes.data(), static_cast<int64_t>(bytes.size()), 0666);
  if (!saved)
    throw db::Exception("Die Datei " + fileName + " kann nicht geschrieben werden (Fehler " +
                        std::to_string(os::GetLastError()) + ").");
  // The new content is in place here, but its name is not confirmed as durable. The editor
  // therefore records the save as done and throws all the same, so that the user is told.
  if (!saved.NameDurable) {
    // The error code is fetched first, since the calls that follow could overwrite it.
    const int32_t error = os::GetLastError();
    FileName = fileName;
    ShortName = FileNamePart(fileName);
    SetModified(false);
    throw db::Exception(app::NameNotDurableText("Die Datei " + fileName, error));
  }
  FileName = fileName;
  ShortName = FileNamePart(fileName);
  SetModified(false);
}

// Two flags count. The document's flag clears itself when undo returns to the saved state, but
// modified_, set by ChangeBlock, stays until SetModified(false).
bool TSourceEditorFrm::IsModified() const { return modified_ || MemoEditor->document()->isModified(); }

void TSourceEditorFrm::SetModified(bool flag) {
  // modified_ changes first because setModified may signal at once and refresh the status through
  // IsModified. The explicit refresh below covers the case where the document's flag was already
  // right and no signal comes.
  modified_ = flag;
  MemoEditor->document()->setModified(flag);
  UpdateStatus();
}

void TSourceEditorFrm::Cut() { MemoEditor->cut(); }
void TSourceEditorFrm::Copy() { MemoEditor->copy(); }
void TSourceEditorFrm::Paste() { MemoEditor->paste(); }
// Without a selection this does nothing; it does not delete the next character as the Delete key
// does.
void TSourceEditorFrm::Delete() { MemoEditor->textCursor().removeSelectedText(); }
void TSourceEditorFrm::SelectAll() { MemoEditor->selectAll(); }
void TSourceEditorFrm::Undo() { MemoEditor->undo(); }
void TSourceEditorFrm::Redo() { MemoEditor->redo(); }

void TSourceEditorFrm::CommentLines() { ChangeBlock(true, kLineComment); }
void TSourceEditorFrm::UncommentLines() { ChangeBlock(false, kLineComment); }
void TSourceEditorFrm::IndentLines() { ChangeBlock(true, kIndent); }
void TSourceEditorFrm::UnindentLines() { ChangeBlock(false, kIndent); }

// Every line from the selection start's to the selection end's (the
// cursor line without a selection); one undo step; the block stays selected.
void TSourceEditorFrm::ChangeBlock(bool prefix, std::string_view text) {
  QTextDocument* document = MemoEditor->document();
  QTextCursor cursor = MemoEditor->textCursor();
  const int first = document->findBlock(cursor.selectionStart()).blockNumber();
  const int last = document->findBlock(cursor.selectionEnd()).blockNumber();
  std::vector<std::string> lines;
  for (int i = first; i <= last; ++i) lines.push_back(document->findBlockByNumber(i).text().toStdString());
  std::vector<std::string> changed = lines;
  const int n = static_cast<int>(lines.size());
  // Leaves before the document is touched when no line would change, so there is no empty undo
  // step and no modified mark.
  if (!(prefix ? PrefixLines(changed, 0, n - 1, text) : UnprefixLines(changed, 0, n - 1, text))) return;
  QTextCursor edit(document);
  edit.beginEditBlock();
  for (int i = 0; i < n; ++i) {
    // Only lines that differ are rewritten. The number of lines stays the same, so first + i still
    // finds the right block after earlier edits.
    if (changed[static_cast<size_t>(i)] == lines[static_cast<size_t>(i)]) continue;
    QTextBlock block = document->findBlockByNumber(first + i);
    edit.setPosition(block.position());
    // A block's length includes its line end, which must not be replaced. "abc" at position 10 has
    // length 4, so the selection runs from 10 to 13.
    edit.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    edit.insertText(QString::fromStdString(changed[static_cast<size_t>(i)]));
  }
  edit.endEditBlock();
  // Looked up again after the edit because the changed lines have moved the positions.
  QTextBlock from = document->findBlockByNumber(first), to = document->findBlockByNumber(last);
  QTextCursor selection(document);
  selection.setPosition(from.position());
  selection.setPosition(to.position() + to.length() - 1, QTextCursor::KeepAnchor);
  MemoEditor->setTextCursor(selection);
  modified_ = true;
  UpdateStatus();
}

void TSourceEditorFrm::ToggleBreakpointAtCursor() { ToggleBreakpoint(MemoEditor->textCursor().blockNumber()); }

// Takes a line counted from 0, as the gutter and the cursor deliver it, while the services get it
// counted from 1: a click on 9 adds or removes breakpoint 10. Without AddBreakpoint, or outside
// the text, nothing happens.
void TSourceEditorFrm::ToggleBreakpoint(int line) {
  if (!Services.AddBreakpoint || line < 0 || line >= MemoEditor->blockCount()) return;
  if (MemoEditor->HasBreakpointMark(line)) {
    // The mark goes even if no remove service is set.
    if (Services.RemoveBreakpoint) Services.RemoveBreakpoint(ShortName, line + 1);
    MemoEditor->SetBreakpointMark(line, false);
  } else {
    Services.AddBreakpoint(ShortName, line + 1);
    MemoEditor->SetBreakpointMark(line, true);
  }
}

void TSourceEditorFrm::SyncBreakpoints() {
  if (!Services.AddBreakpoint || !Services.LoadBreakpoints) return;
  const std::vector<int32_t> held = Services.LoadBreakpoints(FileName);
  for (const int line : MemoEditor->BreakpointMarks())
    if (std::find(held.begin(), held.end(), line + 1) == held.end()) Services.AddBreakpoint(ShortName, line + 1);
}

void TSourceEditorFrm::SetExecutionLine(int line) {
  // Any line outside the text, such as 0, clears the execution mark and leaves the cursor where it
  // is.
  if (line < 1 || line > MemoEditor->blockCount()) {
    MemoEditor->SetActiveLine(-1);
    return;
  }
  MemoEditor->SetActiveLine(line - 1);
  // Visible or not is judged before the cursor moves there and scrolls.
  const int top = MemoEditor->FirstVisibleLine();
  const int wanted = TopLineFor(line - 1, top, MemoEditor->VisibleLineCount());
  MemoEditor->setTextCursor(QTextCursor(MemoEditor->document()->findBlockByNumber(line - 1)));
  if (wanted != top) MemoEditor->SetFirstVisibleLine(wanted);
}

void TSourceEditorFrm::GotoPosition(int line, int column) {
  if (line < 1 || line > MemoEditor->blockCount()) return;
  QTextBlock block = MemoEditor->document()->findBlockByNumber(line - 1);
  // The view handed to SegmentForPosition points into this string, so it must stay alive as a
  // local. Offsets are UTF-16 units, as in the text block, so they can be added to the block's
  // position.
  QString text = block.text();
  TLineSegment segment = SegmentForPosition(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())), column);
  QTextCursor cursor(block);
  cursor.setPosition(block.position() + segment.Start);
  // The found segment is selected, not just reached. Its start counts from the beginning of the
  // line.
  cursor.setPosition(block.position() + segment.Start + segment.Length, QTextCursor::KeepAnchor);
  MemoEditor->setTextCursor(cursor);
  MemoEditor->ensureCursorVisible();
}

void TSourceEditorFrm::GotoLineDialog() {
  // Created on first use and then kept, so the dialog keeps its state between calls.
  if (!gotoDialog_) gotoDialog_ = std::make_unique<TLmxGotoLineNoDialog>(this);
  if (Run(*gotoDialog_) != 1) return;
  // A number beyond the text goes to the nearest end: in a text of 15 lines, 120 becomes index 14,
  // and 0 becomes index 0.
  const int line = std::clamp(gotoDialog_->LineNo() - 1, 0, MemoEditor->blockCount() - 1);
  MemoEditor->setTextCursor(QTextCursor(MemoEditor->document()->findBlockByNumber(line)));
  MemoEditor->ensureCursorVisible();
}

bool TSourceEditorFrm::ShowOptions() {
  if (!optionsDialog_) optionsDialog_ = std::make_unique<TLmxSourceEditorOptionsDialog>(this);
  QFont font = MemoEditor->font();
  optionsDialog_->SetFontName(font.family());
  // For a font set in pixels the size is converted at 96 dots per inch and cut to a whole number:
  // the initial 13 pixels give 9.75 and show as 9.
  optionsDialog_->SetFontSize(font.pointSize() > 0 ? font.pointSize() : font.pixelSize() * 72 / 96);
  const qreal space = QFontMetricsF(font).horizontalAdvance(u' ');
  // Turns the pixel distance back into a number of blanks; adding 0.5 rounds it, as the cast alone
  // would cut it. A font that reports no blank width falls back to 2.
  optionsDialog_->SetTabWidth(space > 0 ? static_cast<int>(MemoEditor->tabStopDistance() / space + 0.5) : 2);
  const bool ok = Run(*optionsDialog_) == 1;
  if (ok) {
    QFont chosen(optionsDialog_->FontName());
    // QFont does not accept a point size of 0 or less, hence the lower bound.
    chosen.setPointSize(std::max(optionsDialog_->FontSize(), 1));
    MemoEditor->setFont(chosen);
    // The distance is in pixels and must be worked out anew for the chosen font, even if the
    // number of blanks is unchanged.
    MemoEditor->setTabStopDistance(optionsDialog_->TabWidth() * QFontMetricsF(chosen).horizontalAdvance(u' '));
    if (OnOptionsChanged) OnOptionsChanged(this);
  }
  MemoEditor->setFocus();
  return ok;
}

void TSourceEditorFrm::Find() {
  auto text = prompts_.Input(QStringLiteral("Suchen"), QStringLiteral("Suchen nach:"), QString::fromStdString(LastFindText), false);
  if (!text) return;
  // Cancelling keeps the previous search text. Confirming an empty one stores it, and FindNext
  // then returns without a message.
  LastFindText = text->toStdString();
  FindNext();
}

void TSourceEditorFrm::FindNext() {
  if (LastFindText.empty()) return;
  // Searches forward from the cursor, ignoring case, and does not wrap round: the message also
  // comes when the text occurs only above the cursor.
  if (!MemoEditor->find(QString::fromStdString(LastFindText)))
    prompts_.MessageBox(QStringLiteral("Text nicht gefunden."), QStringLiteral("Information"),
                        ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
}

void TSourceEditorFrm::Replace() {
  // Forgets the last search even if the dialog is cancelled, so FindNext does nothing until Find
  // has been used again.
  LastFindText.clear();
  auto find = prompts_.Input(QStringLiteral("Ersetzen"), QStringLiteral("Suchen nach:"), QString(), false);
  if (!find || find->isEmpty()) return;
  auto with = prompts_.Input(QStringLiteral("Ersetzen"), QStringLiteral("Ersetzen durch:"), QString(), false);
  if (!with) return;
  // This cursor changes nothing itself. Its edit block spans the document, so the replacements
  // made through the other cursor become one undo step.
  QTextCursor edit(MemoEditor->document());
  edit.beginEditBlock();
  int count = 0;
  QTextCursor hit = MemoEditor->document()->find(*find, 0);
  while (!hit.isNull()) {
    hit.insertText(*with);
    ++count;
    // The search goes on behind the inserted text, so a replacement that contains the search text
    // ends: "a" replaced by "aa" turns "a a" into "aa aa" with two replacements.
    hit = MemoEditor->document()->find(*find, hit.position());
  }
  edit.endEditBlock();
  if (count == 0)
    prompts_.MessageBox(QStringLiteral("Der Text wurde nicht gefunden."), QStringLiteral("Information"),
                        ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
}

void TSourceEditorFrm::ShowSymbols() {
  if (!Services.IdentifyContext || !Services.ListMembers) return;
  QTextCursor cursor = MemoEditor->textCursor();
  const int classId = Services.IdentifyContext(Lines(), cursor.positionInBlock(), cursor.blockNumber());
  if (classId < 0) return;
  if (!symbolDialog_) symbolDialog_ = std::make_unique<TSymbolChoiceDialog>(this);
  symbolDialog_->SetMembers(Services.ListMembers(classId));
  // Opens 20 pixels below the top of the cursor line, in screen coordinates because the dialog is
  // a window.
  symbolDialog_->move(MemoEditor->viewport()->mapToGlobal(MemoEditor->cursorRect().topLeft() + QPoint(0, 20)));
  if (Run(*symbolDialog_) == 1 && !symbolDialog_->Symbol().isEmpty())
    MemoEditor->textCursor().insertText(symbolDialog_->Symbol());
}

void TSourceEditorFrm::ShowParameters() {
  QTextCursor cursor = MemoEditor->textCursor();
  QString line = cursor.block().text();
  std::u16string name = IdentifierBeforeParenthesis(
      std::u16string_view(reinterpret_cast<const char16_t*>(line.utf16()), static_cast<size_t>(line.size())),
      cursor.positionInBlock());
  // A missing service, no name before a parenthesis and an unknown procedure all lead to an empty
  // hint, which is answered with a fixed text.
  std::string hint = Services.GetParameterHint && !name.empty()
                         ? Services.GetParameterHint(QString::fromStdU16String(name).toStdString())
                         : std::string();
  ParamHint->setText(hint.empty() ? QStringLiteral("Keine Hilfe verfügbar") : QString::fromStdString(hint));
  QPoint at = MemoEditor->viewport()->mapToGlobal(MemoEditor->cursorRect().topLeft() + QPoint(0, 20));
  int room = 400;
  // The hint is at most 400 pixels wide and ends at the screen's right edge, but gets at least 50.
  // With the edge at 1919, x = 1700 leaves 219, while x = 1900 leaves 19 and so gets 50.
  if (QScreen* screen = QApplication::screenAt(at)) room = std::min(room, screen->geometry().right() - at.x());
  ParamHint->setMaximumWidth(std::max(room, 50));
  // The width limit must be set before this, as it decides where the text wraps and how tall the
  // label becomes.
  ParamHint->adjustSize();
  ParamHint->move(at);
  ParamHint->show();
}

void TSourceEditorFrm::UpdateStatus() {
  QTextCursor cursor = MemoEditor->textCursor();
  TEditorStatus status =
      StatusTexts(cursor.blockNumber() + 1, cursor.positionInBlock() + 1, IsModified(), MemoEditor->overwriteMode());
  panels_[0]->setText(QString::fromStdString(status.Position));
  panels_[1]->setText(QString::fromStdString(status.Modified));
  panels_[2]->setText(QString::fromStdString(status.Mode));
}

void TSourceEditorFrm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  UpdateStatus();
}

// The keys that close the hint are not consumed and still reach the editor, so a typed ")" closes
// the hint and appears in the text.
bool TSourceEditorFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == MemoEditor && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (ParamHint->isVisible() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                                   key->key() == Qt::Key_Escape || key->text() == QStringLiteral(")")))
      ParamHint->hide();
    // Plain Insert switches the typing mode and is consumed. With a modifier, as in Shift+Insert,
    // it passes on to the editor.
    if (key->key() == Qt::Key_Insert && key->modifiers() == Qt::NoModifier) {
      MemoEditor->setOverwriteMode(!MemoEditor->overwriteMode());
      // Neither of the connected signals reports a change of mode, so the status is refreshed by
      // hand.
      UpdateStatus();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace cvd::design
