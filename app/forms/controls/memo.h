// The memo control of a form: TLmxMemo (unbound) and its bound twin
// TLmxDBMemo on a rich edit. With Formatting the memo edits rich text and
// its column holds RTF (an empty text is stored as an empty string, not as
// an empty document); without it the column holds plain lines joined by
// CR LF. Pasting always inserts plain text. The context menu's commands,
// its enable rules and the search live in memo_commands.h; the dialogs go
// through the unit's prompt service and the clipboard through its
// IClipboard.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QTextEdit>
#include <memory>
#include <string>

#include "app/forms/controls/field_control.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/memo_commands.h"
#include "platform/ui/widgets/editor_style.h"

class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;

namespace cvd::controls {

struct TControlCreateArgs;
class TLmxMemo;

// The memo's find dialog (no search direction) and replace dialog, shown
// without blocking; each search runs with the dialog's own text and
// options.
class TMemoSearchDialog : public QDialog {
 public:
  TMemoSearchDialog(TLmxMemo& memo, bool replace);
  TMemoFindOptions Options() const;

  QLineEdit* FindText;
  QLineEdit* ReplaceText = nullptr;
  QCheckBox* MatchCase;
  QCheckBox* WholeWord;
  QPushButton* FindNextButton;
  QPushButton* ReplaceButton = nullptr;
  QPushButton* ReplaceAllButton = nullptr;
};

class TLmxMemo : public QTextEdit, public TLmxFieldControl, public TLmxInspectableControl {
 public:
  explicit TLmxMemo(const TControlCreateArgs& args);
  ~TLmxMemo() override;

  bool Bound() const { return bound_; }

  // The text as the column holds it (RTF or CR LF lines; "" when empty);
  // setting it changes the editor only.
  QString ControlText() const;
  void SetControlText(const QString& text);

  // --- published
  bool AllowExport() const { return allowExport_; }
  void SetAllowExport(bool value) { allowExport_ = value; }
  bool Formatting() const { return formatting_; }
  void SetFormatting(bool value);
  bool WantReturns() const { return wantReturns_; }
  void SetWantReturns(bool value) { wantReturns_ = value; }
  bool WordWrap() const { return lineWrapMode() != QTextEdit::NoWrap; }
  void SetWordWrap(bool value);
  void SetDataField(const std::string& name);

  // --- the context menu and its commands
  TMemoState State() const;
  bool Editable() const;
  // A new menu with the enabled and ticked states of now.
  std::unique_ptr<QMenu> ContextMenu();
  void Execute(TMemoCommand command);
  // The find dialog's search: selects the match and answers whether there
  // was one.
  bool FindNext(const QString& what, const TMemoFindOptions& options);
  // The replace dialog's replace: the number of replacements.
  int Replace(const QString& what, const QString& with, const TMemoFindOptions& options, bool all);
  // The find and replace dialogs, made on first use.
  TMemoSearchDialog& FindDialog();
  TMemoSearchDialog& ReplaceDialog();
  // Inserts the clipboard's plain text at the selection.
  void PastePlainText();
  // The load and save commands with a file name already chosen; false
  // after the error message.
  bool LoadFile(const QString& fileName);
  bool SaveFile(const QString& fileName, bool selectionOnly);

  // --- ILmxMaskControl
  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return bound_ ? "TLmxDBMemo" : "TLmxMemo"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  ILmxMaskControl* Clone(QObject* owner) override;
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "Memo"; }
  TLmxFrameType GetFrameType() override;
  void SetFrameType(TLmxFrameType value) override;
  void SetLmxName(const std::string& name) override;
  bool GetLmxEnabled() override { return !readOnly_; }
  void SetLmxEnabled(bool value) override;
  // A memo has no automatic entry.
  std::string GetAutoEntry() override { return {}; }
  void SetAutoEntry(const std::string&) override {}
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  // --- ILmxInspectable
  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 protected:
  TLmxMemo(const TControlCreateArgs& args, bool bound);
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;

 public:
  // Drops and pastes by key: the text alone.
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void Publish();
  void SetReadOnlyOption(bool value);
  // A change made by a command: into the editor, and for the bound
  // variant at once into the field.
  void BeginChange();
  void EndChange();
  void InsertPlain(const QString& text);
  void ChooseFont();
  void ToggleCharFormat(TMemoCommand command);
  void ToggleBullets();
  void ReportFileError(const char* format, const QString& fileName, const QString& reason);

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  ui::TEditorStyle style_;
  bool bound_ = false;
  bool settingText_ = false;
  std::unique_ptr<forms::TLmxMaskElement> kept_;
  QPointer<TMemoSearchDialog> findDialog_, replaceDialog_;

  bool allowExport_ = true;
  bool formatting_ = false;
  bool wantReturns_ = false;
  bool readOnly_ = false;
};

class TLmxDBMemo : public TLmxMemo {
 public:
  explicit TLmxDBMemo(const TControlCreateArgs& args) : TLmxMemo(args, true) {}
};

}  // namespace cvd::controls
