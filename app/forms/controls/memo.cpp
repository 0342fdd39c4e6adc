// The memo control: construction, the binding of the bound variant, the
// context menu's commands, reading and writing its element, and its
// script member.
#include "app/forms/controls/memo.h"

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocumentFragment>
#include <QtGui/QTextList>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/data_link.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/os_error.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/dbaware/field_binding.h"
#include "platform/ui/widgets/rtf_codec.h"

namespace cvd::controls {

namespace {

// WriteProperties stores this value when the memo takes its parent's colour, in place of the
// colour it happens to show.
constexpr TColor clWindow = 0xFF000005;

// Q and W copy UTF-16 units one for one, so an offset found in the one string holds in the other;
// FindNext relies on that.
QString Q(std::u16string_view text) { return QString::fromStdU16String(std::u16string(text)); }
std::u16string W(const QString& text) { return text.toStdU16String(); }

}  // namespace

// ===== construction ==============================================================

TLmxMemo::TLmxMemo(const TControlCreateArgs& args) : TLmxMemo(args, false) {}

// Common to both memo classes: bound decides whether a field binding exists, and Clone later reads
// the same flag to choose the class. The frame comes last because setting it applies the whole
// style to the widget.
TLmxMemo::TLmxMemo(const TControlCreateArgs& args, bool bound)
    : QTextEdit(args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this), bound_(bound) {
  impl_.SetOwner(args.Owner);
  impl_.SetEditorStyle(&style_);
  // Limits what the user can insert; formats set by code, such as RTF read in or the Bold command,
  // still work.
  setAcceptRichText(false);
  setTabChangesFocus(true);
  SetWordWrap(true);
  Publish();
  if (bound_) {
    // The binding reaches the memo only through these three functions. They capture this, so the
    // binding must not outlive the memo.
    ui::TFieldBinding::TWidgetAccess access;
    access.Get = [this] { return ControlText(); };
    access.Set = [this](const QString& text) { SetControlText(text); };
    access.SetReadOnly = [this](bool value) { setReadOnly(value); };
    binding_ = std::make_unique<ui::TFieldBinding>(*this, std::move(access));
    binding_->FilterKeys = true;
    // Qt sends textChanged for changes made by code too. The settingText_ flag keeps merely
    // showing a field's value from marking the field as modified. With the binding as context
    // object, the connection ends when the binding does.
    QObject::connect(this, &QTextEdit::textChanged, binding_.get(), [this] {
      if (!settingText_) binding_->Modified();
    });
  }
  SetFrameType(ftStandard);
}

// Drops the binding in the destructor's body, while the members that its functions use are still
// alive.
TLmxMemo::~TLmxMemo() { binding_.reset(); }

// Gives each property as a pair of text getter and setter. DataField and Formatting go through
// their Set methods, because changing them also touches the binding or the text.
void TLmxMemo::Publish() {
  TPublishedProperties& p = published_;
  PublishCommonProperties(p, *this);
  // Wraps a bool property as text. The stored functions hold copies of get and set, since they are
  // called long after this helper is gone.
  auto flag = [&p](const char* name, std::function<bool()> get, std::function<void(bool)> set) {
    p.Add(name, [get] { return BooleanText(get()); }, [set](const std::string& v) { set(BooleanFromText(v)); });
  };
  flag("AllowExport", [this] { return allowExport_; }, [this](bool v) { allowExport_ = v; });
  PublishColorFocused(p);
  p.Add("DataField", [this] { return dataField_; }, [this](const std::string& v) { SetDataField(v); });
  flag("EnableNewOnly", [this] { return enableNewOnly_; }, [this](bool v) { enableNewOnly_ = v; });
  PublishText(p, "EnableCondition", enableCondition_);
  flag("Formatting", [this] { return formatting_; }, [this](bool v) { SetFormatting(v); });
  PublishText(p, "OnChangeAction", onChange_);
  PublishText(p, "OnDblClickAction", onDblClick_);
  PublishText(p, "OnEnterAction", onEnter_);
  PublishText(p, "OnExitAction", onExit_);
  flag("WantReturns", [this] { return wantReturns_; }, [this](bool v) { wantReturns_ = v; });
}

// ===== text ======================================================================

QString TLmxMemo::ControlText() const {
  if (document()->isEmpty()) return QString();  // a formatted empty text too
  if (formatting_) return QString::fromLatin1(ui::TRtfCodec::Write(*document()));
  // ScriptTextOf converts plain text leaving for the field, a file or a script; EditorTextOf is
  // its counterpart on the way in. Keep the two paired.
  return Q(ScriptTextOf(W(toPlainText())));
}

void TLmxMemo::SetControlText(const QString& text) {
  settingText_ = true;
  // Latin-1 turns a character above 0xFF into a question mark, so these bytes may be used only
  // after the range check in the condition below.
  const QByteArray bytes = text.toLatin1();
  // RTF is read only in a formatted memo and only if each character fits in one byte. A text with
  // the euro sign (0x20AC, not below 0x100) is shown as plain text, even if it begins like RTF. A
  // plain memo shows RTF source as it stands.
  if (formatting_ && ui::LooksLikeRtf(std::string_view(bytes.constData(), bytes.size())) &&
      std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; })) {
    ui::TRtfCodec::Read(std::string_view(bytes.constData(), bytes.size()), *document());
    // Reading moved the cursor along to the end: a memo lower than its text
    // would show only its last lines.
    moveCursor(QTextCursor::Start);
  } else {
    setPlainText(Q(EditorTextOf(W(text))));
  }
  settingText_ = false;
}

// Switching formatting on converts nothing that is already shown; RTF source in the memo is read
// only when the text is set again. The early return spares an unchanged memo the loss of its undo
// history.
void TLmxMemo::SetFormatting(bool value) {
  if (value == formatting_) return;
  formatting_ = value;
  // A memo switched to plain text keeps its text, not its formats.
  if (!value) {
    // Dropping the formats is not an edit by the user, so the binding must not hear of it.
    settingText_ = true;
    setPlainText(toPlainText());
    settingText_ = false;
  }
}

// With wrapping on, lines end at the widget's width and a horizontal bar would have nothing to
// scroll.
void TLmxMemo::SetWordWrap(bool value) {
  setLineWrapMode(value ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(value ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

// An unbound memo just keeps the name, so that it goes back into the element unchanged. A bound
// one without a field has no source for its text and is emptied.
void TLmxMemo::SetDataField(const std::string& name) {
  dataField_ = name;
  if (!binding_) return;
  binding_->SetFieldName(name);
  if (name.empty()) SetControlText(QString());
}

// ===== the contract ==============================================================

ILmxMaskControl* TLmxMemo::Clone(QObject* owner) {
  // The copy travels through an element: this memo writes its properties there and the clone reads
  // them. A new property that is missing from WriteProperties or ReadProperties is therefore
  // missing from clones too.
  TControlCreateArgs args{impl_.Unit()};
  args.Owner = owner;
  args.Parent = parentWidget();
  TLmxMemo* clone = bound_ ? new TLmxDBMemo(args) : new TLmxMemo(args);
  // The data source goes first, so that ReadProperties can show the field as soon as it has set
  // the name and the formatting.
  if (binding_) clone->SetDataSource(binding_->DataSource());
  std::unique_ptr<forms::TLmxMaskElement> element = CreateElement();
  WriteProperties(*element);
  clone->ReadProperties(*element);
  return clone;
}

std::unique_ptr<forms::TLmxMaskElement> TLmxMemo::CreateElement() { return std::make_unique<forms::TLmxMemoField>(); }

TLmxFrameType TLmxMemo::GetFrameType() { return GetEditFrameType(style_); }

// The frame type lives in style_ alone; without Apply the widget would go on showing the old
// frame.
void TLmxMemo::SetFrameType(TLmxFrameType value) {
  SetEditFrameType(style_, value);
  style_.Apply(*this);
}

void TLmxMemo::SetLmxName(const std::string& name) {
  impl_.SetLmxName(name);
  // With a field the text comes from the binding, so only a bound memo that has none is emptied
  // here.
  if (binding_ && dataField_.empty() && parentWidget() != nullptr) SetControlText(QString());
}

// A disabled memo becomes read-only instead of a disabled widget, so its text can still be
// scrolled, selected and copied. It shares readOnly_ with SetReadOnlyOption: the later call
// decides.
void TLmxMemo::SetLmxEnabled(bool value) { SetReadOnlyOption(!value); }

// The option is kept apart from the widget's own read-only state, because a binding also sets that
// state. Editable needs to tell the two apart.
void TLmxMemo::SetReadOnlyOption(bool value) {
  readOnly_ = value;
  if (binding_) binding_->SetReadOnly(value);
  else setReadOnly(value);
}

// ===== reading and writing the element ===========================================

void TLmxMemo::ReadProperties(const forms::TLmxMaskElement& element) {
  // An element of another type makes the cast throw std::bad_cast before anything is changed.
  const auto& field = dynamic_cast<const forms::TLmxMemoField&>(element);
  // The copy preserves what the element holds beyond the memo's own properties; WriteProperties
  // starts from it.
  kept_ = field.Clone();
  ReadCommonProperties(*this, field);
  impl_.FontNo = field.FontNumber;
  SetDataField(field.FieldName);
  bool parentColor = false;
  const TColor color = ElementColorToColor(field.Color, parentColor);
  // A parent colour is handed on as the element's own number, not as the converted colour.
  if (parentColor) impl_.SetElementColor(field.Color);
  else impl_.SetColor(color);
  impl_.SetColorFocused(field.FocusColor);
  SetReadOnlyOption(field.ReadOnly != 0);
  allowExport_ = field.Export != 0;
  // The element stores the opposite sense: PlainText 0 means a formatted memo. WriteProperties
  // turns it round again.
  SetFormatting(field.PlainText == 0);
  wantReturns_ = field.WantReturns != 0;
  ReadEnablingAndActions(field);
  // The field was shown before its formatting was known.
  if (binding_) binding_->ShowField();
}

void TLmxMemo::WriteProperties(forms::TLmxMaskElement& element) {
  auto& field = dynamic_cast<forms::TLmxMemoField&>(element);
  // Must come before the assignments below, which would otherwise be overwritten by the old
  // values. A memo that never read an element, or read one of another type, leaves the target's
  // remaining fields as they are.
  if (kept_ && kept_->ElementType() == field.ElementType()) field.CopyFrom(*kept_);
  WriteCommonProperties(field, *this);
  field.FontNumber = impl_.FontNo;
  field.FieldName = dataField_;
  // Written as 1 whatever the element that was read contained.
  field.DisplayKind = 1;
  field.Color = impl_.ParentColor() ? clWindow : impl_.GetColor();
  field.FocusColor = impl_.GetColorFocused();
  field.ReadOnly = readOnly_ ? 1 : 0;
  field.Export = allowExport_ ? 1 : 0;
  field.PlainText = formatting_ ? 0 : 1;
  field.WantReturns = wantReturns_ ? 1 : 0;
  // The actions go back as procedures (or none), whatever kind was read.
  WriteEnablingAndActions(field, nullptr);
}

// ===== commands ==================================================================

bool TLmxMemo::Editable() const {
  // A bound widget may be read-only just because the binding set it so, and an edit could still
  // begin. Its state therefore counts only when there is no binding.
  if (isReadOnly() && !binding_) return false;
  if (readOnly_) return false;
  if (!binding_) return true;
  db::TDataSource* source = binding_->DataSource();
  db::TDataSet* dataSet = source ? source->DataSet() : nullptr;
  if (dataSet == nullptr) return true;
  // With AutoEdit an edit may start by itself, so being able to modify is enough. Without it the
  // data set must already be in edit or insert state: a memo on a record that is only being
  // browsed is not editable.
  if (source->AutoEdit) return binding_->CanModify() || binding_->Editing();
  return dataSet->State() == db::TDataSetState::dsEdit || dataSet->State() == db::TDataSetState::dsInsert;
}

// One snapshot of all that the command rules look at. The menu and Execute both use it, so a
// greyed item and a refused key follow the same rules.
TMemoState TLmxMemo::State() const {
  TMemoState s;
  s.Editable = Editable();
  s.AllowExport = allowExport_;
  s.Formatting = formatting_;
  s.TextEmpty = document()->isEmpty();
  s.SelectionEmpty = !textCursor().hasSelection();
  return s;
}

// Enabled and checked states are fixed when the menu is built, so a fresh menu is needed for each
// opening.
std::unique_ptr<QMenu> TLmxMemo::ContextMenu() {
  auto menu = std::make_unique<QMenu>(this);
  const TMemoState state = State();
  const QTextCharFormat format = textCursor().charFormat();
  for (const TMemoMenuItem& item : kMemoMenu) {
    if (std::string_view(item.Caption) == "-") {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromUtf8(item.Caption));
    action->setEnabled(MemoCommandEnabled(item.Command, state));
    if (item.Checkable) {
      action->setCheckable(true);
      switch (item.Command) {
        // The same threshold as in ToggleCharFormat, so that choosing a checked item removes the
        // bold and choosing an unchecked one sets it.
        case TMemoCommand::Bold: action->setChecked(format.fontWeight() >= QFont::DemiBold); break;
        case TMemoCommand::Italic: action->setChecked(format.fontItalic()); break;
        case TMemoCommand::Underline: action->setChecked(format.fontUnderline()); break;
        case TMemoCommand::Bullets: action->setChecked(textCursor().currentList() != nullptr); break;
        default: break;
      }
    }
    const TMemoCommand command = item.Command;
    // Listens to triggered, which only the user's choice sends; setting the check marks above does
    // not run a command.
    QObject::connect(action, &QAction::triggered, this, [this, command] { Execute(command); });
  }
  return menu;
}

void TLmxMemo::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu = ContextMenu();
  // exec returns only after the menu has closed, so the local menu lives until the chosen command
  // has run.
  menu->exec(event->globalPos());
}

// Opens a change to the text; each call needs a matching EndChange once the text is altered.
void TLmxMemo::BeginChange() {
  if (binding_) binding_->BeginEdit();
}

void TLmxMemo::EndChange() {
  if (binding_) {
    // Modified comes before Exit, so the binding knows of the change when the edit ends. It is
    // called here as well as from textChanged because a script's write silences that signal.
    binding_->Modified();
    binding_->Exit();
  } else {
    document()->setModified(true);
  }
}

// The text replaces a selection if there is one. Pasting, by key, menu or dropped data, ends up
// here, so the binding is told in each case.
void TLmxMemo::InsertPlain(const QString& text) {
  BeginChange();
  textCursor().insertText(text);
  EndChange();
}

void TLmxMemo::Execute(TMemoCommand command) {
  // Checked again at the moment of running: keys come here without a menu, and the state may have
  // changed since a menu was built.
  if (!MemoCommandEnabled(command, State())) return;
  ui::IClipboard* clipboard = impl_.Unit().Clipboard;
  switch (command) {
    // Needs no BeginChange and EndChange pair, since textChanged reports the undone text to the
    // binding.
    case TMemoCommand::Undo: undo(); break;
    case TMemoCommand::Cut:
      // Without a clipboard Cut does nothing, so text is never removed that was not first copied.
      // Delete below has no such condition.
      if (clipboard && textCursor().hasSelection()) {
        clipboard->SetText(textCursor().selection().toPlainText());
        BeginChange();
        textCursor().removeSelectedText();
        EndChange();
      }
      break;
    case TMemoCommand::Copy:
      if (clipboard && textCursor().hasSelection()) clipboard->SetText(textCursor().selection().toPlainText());
      break;
    case TMemoCommand::Paste: PastePlainText(); break;
    case TMemoCommand::Delete:
      if (textCursor().hasSelection()) {
        BeginChange();
        textCursor().removeSelectedText();
        EndChange();
      }
      break;
    case TMemoCommand::SelectAll: selectAll(); break;
    case TMemoCommand::Find:
    case TMemoCommand::Replace: {
      TMemoSearchDialog& dialog = command == TMemoCommand::Find ? FindDialog() : ReplaceDialog();
      // Shown without blocking, so the user can go on working in the memo between searches.
      dialog.show();
      dialog.raise();
      break;
    }
    case TMemoCommand::Bold:
    case TMemoCommand::Italic:
    case TMemoCommand::Underline: ToggleCharFormat(command); break;
    case TMemoCommand::Bullets: ToggleBullets(); break;
    case TMemoCommand::Font: ChooseFont(); break;
    case TMemoCommand::Load:
    case TMemoCommand::Save:
    case TMemoCommand::SaveSelection: {
      ui::IPromptService* prompts = impl_.Unit().Prompts;
      if (!prompts) break;
      const TMemoFileChoice choice = MemoFileChoice(formatting_);
      ui::TFileDialogSpec dialog;
      dialog.FileName = QString::fromUtf8(choice.FileName);
      dialog.DefaultExt = QString::fromUtf8(choice.DefaultExt);
      dialog.Filter = QString::fromUtf8(choice.Filter);
      if (command == TMemoCommand::Load) {
        const QStringList files = prompts->OpenFiles(dialog, false);
        // An empty list means that no file was chosen, and the memo stays as it is.
        if (!files.isEmpty()) LoadFile(files.front());
      } else if (const std::optional<QString> file = prompts->SaveFile(dialog)) {
        SaveFile(*file, command == TMemoCommand::SaveSelection);
      }
      break;
    }
  }
}

void TLmxMemo::PastePlainText() {
  ui::IClipboard* clipboard = impl_.Unit().Clipboard;
  if (!clipboard || !Editable()) return;
  InsertPlain(clipboard->Text());
}

// Only data that offers text is accepted; a picture alone is refused even in a formatted memo.
bool TLmxMemo::canInsertFromMimeData(const QMimeData* source) const { return source->hasText(); }

void TLmxMemo::insertFromMimeData(const QMimeData* source) {
  // Text from another program comes without its formats.
  if (source->hasText()) InsertPlain(source->text());
}

void TLmxMemo::keyPressEvent(QKeyEvent* event) {
  // The clipboard keys take the menu's way: its rules and the unit's
  // clipboard.
  for (auto [keys, command] : {std::pair{QKeySequence::Paste, TMemoCommand::Paste},
                               std::pair{QKeySequence::Copy, TMemoCommand::Copy},
                               std::pair{QKeySequence::Cut, TMemoCommand::Cut}}) {
    // The key counts as handled even when Execute refuses the command. Passing it on would let
    // QTextEdit do its own clipboard work past the memo's rules.
    if (event->matches(keys)) {
      Execute(command);
      event->accept();
      return;
    }
  }
  // Key_Enter is the one on the number pad. With Ctrl held the key goes on to QTextEdit even if
  // WantReturns is off.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !wantReturns_ &&
      !(event->modifiers() & Qt::ControlModifier)) {
    event->ignore();  // Enter belongs to the window (its default button)
    return;
  }
  QTextEdit::keyPressEvent(event);
}

bool TLmxMemo::FindNext(const QString& what, const TMemoFindOptions& options) {
  const QTextCursor cursor = textCursor();
  // The document's plain text has one unit for each cursor position, a paragraph end being a
  // single line feed. ScriptTextOf is not applied here, because offsets into converted text need
  // not match the cursor.
  const std::u16string text = W(document()->toPlainText());
  const std::optional<size_t> at = FindInMemo(text, static_cast<size_t>(cursor.selectionStart()),
                                              static_cast<size_t>(cursor.selectionEnd() - cursor.selectionStart()),
                                              W(what), options);
  if (at) {
    QTextCursor found(document());
    // The first call sets the anchor, the second extends the selection. A hit at 5 for a search
    // text of length 3 selects from 5 to 8.
    found.setPosition(static_cast<int>(*at));
    found.setPosition(static_cast<int>(*at + what.size()), QTextCursor::KeepAnchor);
    setTextCursor(found);
  }
  setFocus();
  return at.has_value();
}

int TLmxMemo::Replace(const QString& what, const QString& with, const TMemoFindOptions& options, bool all) {
  int count = 0;
  // Taken before the loop, as the text may grow while it runs. It stops a replacement that
  // contains the search text, such as "a" by "aa", from going on without end. For "abc"
  // characterCount is 4, counting the paragraph end, and the limit is 5.
  const int limit = document()->characterCount() + 1;  // each replacement moves on
  while (count < limit && FindNext(what, options)) {
    // The edit opens at the first hit only, so a search without one leaves the binding alone. All
    // replacements share one BeginChange and EndChange pair.
    if (count == 0) BeginChange();
    QTextCursor cursor = textCursor();
    cursor.insertText(with);
    // The next search starts after the replacement.
    cursor.setPosition(cursor.position());
    setTextCursor(cursor);
    ++count;
    if (!all) break;
  }
  if (count > 0) EndChange();
  setFocus();
  return count;
}

void TLmxMemo::ToggleCharFormat(TMemoCommand command) {
  // The format at the cursor decides the new value for the whole selection, so a partly bold
  // selection becomes uniform.
  const QTextCharFormat current = textCursor().charFormat();
  // Starts empty and gets a single property; merging it leaves font, size and the other attributes
  // alone.
  QTextCharFormat change;
  switch (command) {
    case TMemoCommand::Bold:
      change.setFontWeight(current.fontWeight() >= QFont::DemiBold ? QFont::Normal : QFont::Bold);
      break;
    case TMemoCommand::Italic: change.setFontItalic(!current.fontItalic()); break;
    case TMemoCommand::Underline: change.setFontUnderline(!current.fontUnderline()); break;
    default: return;
  }
  BeginChange();
  QTextCursor cursor = textCursor();
  cursor.mergeCharFormat(change);
  // textCursor gives a copy, so with no selection the merge above would not reach the memo's own
  // cursor. This call makes the next typed characters take the format.
  mergeCurrentCharFormat(change);
  EndChange();
}

void TLmxMemo::ToggleBullets() {
  BeginChange();
  QTextCursor cursor = textCursor();
  if (QTextList* list = cursor.currentList()) {
    list->remove(cursor.block());
    // Read after the block has left its list. A format fetched earlier would still name the list
    // and put the block back in. Removal also adds the list's indent to the block, hence the reset
    // to 0.
    QTextBlockFormat format = cursor.blockFormat();
    format.setIndent(0);
    cursor.setBlockFormat(format);
  } else {
    QTextListFormat format;
    format.setStyle(QTextListFormat::ListDisc);
    format.setIndent(0);
    cursor.createList(format);
  }
  EndChange();
}

// In a formatted memo the chosen font becomes part of the text and counts as a change to the data.
// In a plain memo it is the font of the whole control and the text is not touched.
void TLmxMemo::ChooseFont() {
  ui::IPromptService* prompts = impl_.Unit().Prompts;
  if (!prompts) return;
  const int ppi = impl_.Unit().PixelsPerInch();
  QFont shown = font();
  if (formatting_) shown = textCursor().charFormat().font();
  const std::optional<ui::TLogFont> chosen = prompts->ChooseFont(ui::FromQFont(shown, ppi), false);
  if (!chosen) return;
  const QFont f = ui::ToQFont(*chosen, ppi);
  if (formatting_) {
    QTextCharFormat change;
    // Only attributes found in the chosen font are merged, so other formats, such as the text
    // colour, survive.
    change.setFontFamilies({f.family()});
    change.setFontPointSize(f.pointSizeF());
    change.setFontWeight(f.weight());
    change.setFontItalic(f.italic());
    change.setFontUnderline(f.underline());
    BeginChange();
    textCursor().mergeCharFormat(change);
    mergeCurrentCharFormat(change);
    EndChange();
    return;
  }
  QFont mine = font();
  // Only family and size are taken over; a plain memo keeps its weight, slant and underline.
  mine.setFamily(f.family());
  mine.setPointSizeF(f.pointSizeF());
  SetFont(mine);
  impl_.Unit().SharedMemoFontName = f.family().toStdString();
  // Rounds to the nearest whole point: 9.75 + 0.5 = 10.25 is stored as 10.
  impl_.Unit().SharedMemoFontSize = static_cast<int>(f.pointSizeF() + 0.5);
}

// ===== find and replace dialogs ================================================

TMemoSearchDialog::TMemoSearchDialog(TLmxMemo& memo, bool replace) : QDialog(&memo) {
  setWindowTitle(replace ? QStringLiteral("Ersetzen") : QStringLiteral("Suchen"));
  auto* grid = new QGridLayout(this);
  // The memo is the dialog's parent and deletes it, so the reference to the memo held by the
  // button handlers stays valid.
  FindText = new QLineEdit(this);
  grid->addWidget(new QLabel(QStringLiteral("Suchen nach:"), this), 0, 0);
  grid->addWidget(FindText, 0, 1);
  if (replace) {
    // Exists only in the replace dialog; the handlers that read it are connected only there.
    ReplaceText = new QLineEdit(this);
    grid->addWidget(new QLabel(QStringLiteral("Ersetzen durch:"), this), 1, 0);
    grid->addWidget(ReplaceText, 1, 1);
  }
  MatchCase = new QCheckBox(QString::fromUtf8("Groß-/Kleinschreibung"), this);
  WholeWord = new QCheckBox(QStringLiteral("Nur ganzes Wort"), this);
  grid->addWidget(WholeWord, 2, 0, 1, 2);
  grid->addWidget(MatchCase, 3, 0, 1, 2);
  auto* buttons = new QVBoxLayout;
  FindNextButton = new QPushButton(QStringLiteral("Weitersuchen"), this);
  FindNextButton->setDefault(true);
  buttons->addWidget(FindNextButton);
  // The fields and options are read at each click, so changes made between two searches take
  // effect.
  QObject::connect(FindNextButton, &QPushButton::clicked, this,
                   [this, &memo] { memo.FindNext(FindText->text(), Options()); });
  if (replace) {
    ReplaceButton = new QPushButton(QStringLiteral("Ersetzen"), this);
    ReplaceAllButton = new QPushButton(QStringLiteral("Alle ersetzen"), this);
    buttons->addWidget(ReplaceButton);
    buttons->addWidget(ReplaceAllButton);
    QObject::connect(ReplaceButton, &QPushButton::clicked, this,
                     [this, &memo] { memo.Replace(FindText->text(), ReplaceText->text(), Options(), false); });
    QObject::connect(ReplaceAllButton, &QPushButton::clicked, this,
                     [this, &memo] { memo.Replace(FindText->text(), ReplaceText->text(), Options(), true); });
  }
  auto* close = new QPushButton(QStringLiteral("Abbrechen"), this);
  // Hiding keeps the dialog and its entries for the next time the command is chosen.
  QObject::connect(close, &QPushButton::clicked, this, &QDialog::hide);
  buttons->addWidget(close);
  buttons->addStretch();
  // The buttons span rows 0 to 3 beside the fields; in the find dialog row 1 stays empty.
  grid->addLayout(buttons, 0, 2, 4, 1);
}

// The order follows TMemoFindOptions, case first and whole word second, and not the order on
// screen.
TMemoFindOptions TMemoSearchDialog::Options() const { return {MatchCase->isChecked(), WholeWord->isChecked()}; }

// Created on first use and then kept; find and replace each have their own dialog and entries.
TMemoSearchDialog& TLmxMemo::FindDialog() {
  if (!findDialog_) findDialog_ = new TMemoSearchDialog(*this, false);
  return *findDialog_;
}

TMemoSearchDialog& TLmxMemo::ReplaceDialog() {
  if (!replaceDialog_) replaceDialog_ = new TMemoSearchDialog(*this, true);
  return *replaceDialog_;
}

// ===== files =====================================================================

void TLmxMemo::ReportFileError(const char* format, const QString& fileName, const QString& reason) {
  // Without a prompt service the message is dropped, and the caller learns of a failure only from
  // the return value.
  if (ui::IPromptService* prompts = impl_.Unit().Prompts) {
    prompts->MessageBox(QString::fromUtf8(format).arg(fileName) + QLatin1Char('\n') + reason,
                        QString::fromUtf8("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  }
}

// Inserts the file at the cursor, replacing a selection, and does not replace the whole text. The
// file is read completely before BeginChange, so a failed read leaves the memo and its field
// untouched.
bool TLmxMemo::LoadFile(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    ReportFileError("Die Datei %1 kann nicht gelesen werden.", fileName, file.errorString());
    return false;
  }
  const QByteArray bytes = file.readAll();
  // readAll returns the bytes it got even if reading broke off, so only the error state shows an
  // incomplete file.
  if (file.error() != QFileDevice::NoError) {
    ReportFileError("Die Datei %1 kann nicht gelesen werden.", fileName, file.errorString());
    return false;
  }
  const std::string_view view(bytes.constData(), bytes.size());
  BeginChange();
  QTextCursor cursor = textCursor();
  if (formatting_ && ui::LooksLikeRtf(view)) {
    // The RTF is read into a document of its own and then inserted as a fragment, which keeps the
    // text around the cursor.
    QTextDocument loaded;
    ui::TRtfCodec::Read(view, loaded);
    cursor.insertFragment(QTextDocumentFragment(&loaded));
  } else {
    cursor.insertText(Q(EditorTextOf(os::AnsiToWide(view))));
  }
  EndChange();
  return true;
}

bool TLmxMemo::SaveFile(const QString& fileName, bool selectionOnly) {
  std::string bytes;
  // Without a selection, a request to save only the selection saves the whole memo. A real
  // selection is written as plain text, whatever the file name.
  const bool selection = selectionOnly && textCursor().hasSelection();
  if (selection) {
    bytes = os::WideToAnsi(ScriptTextOf(W(textCursor().selection().toPlainText())));
  } else if (formatting_ && SavesAsRtf(W(fileName))) {
    bytes = ui::TRtfCodec::Write(*document());
  } else {
    // Any other name gets the plain lines, and the memo stays as it is.
    bytes = os::WideToAnsi(ScriptTextOf(W(toPlainText())));
    // Ends the last line of a whole text: "ab" becomes 4 bytes. An empty memo gives an empty file,
    // and a saved selection gets no added line end.
    if (!bytes.empty()) bytes += "\r\n";
  }
  const os::TReplaced saved =
      os::FileReplace(fileName.toStdString(), bytes.data(), static_cast<int64_t>(bytes.size()), 0666);
  if (!saved) {
    ReportFileError("Die Datei %1 kann nicht gespeichert werden.", fileName,
                    QString::number(os::GetLastError()));
    return false;
  }
  // The content is already saved here, so this is a warning and the method still returns true.
  if (!saved.NameDurable)
    ReportFileError("Die Datei %1 ist gespeichert, aber es ist nicht bestätigt, dass der neue Name "
                    "einen Stromausfall übersteht: das Verzeichnis ließ sich nicht sichern.",
                    fileName, QString::number(os::GetLastError()));
  return true;
}

// ===== the script member =========================================================

void TLmxMemo::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  // Members 0 to 7 are shared by the controls and 8 is the memo's text. Any other number, or
  // another operation on 8, does nothing and leaves the result code at 0.
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  if (memberId != 8) return;
  if (operation == kMemberRead) {
    // A read puts its result in entry 0 of the frame, while a write takes its value from entry 2.
    // The text is plain even if the memo is formatted.
    SetWideBuffer(frame.Entries[0].Text, ScriptTextOf(W(toPlainText())).c_str());
  } else if (operation == kMemberWrite) {
    BeginChange();
    // Keeps textChanged quiet during the write; EndChange then reports it to the binding once. The
    // text is set as plain, so RTF source is not interpreted and existing formats are lost.
    settingText_ = true;
    setPlainText(Q(EditorTextOf(WideBufferText(frame.Entries[2].Text))));
    settingText_ = false;
    EndChange();
  }
}

}  // namespace cvd::controls
