// The dialogs that ask one question each: a line of text (optionally
// masked), a linked table, embedding or linking a picture, a macro to
// start, yes/no/all, the password and key of a protected element, the
// administrator password, a multi-line text and a folder. The caller sets
// their inputs, shows them modally and reads the answer after OK (or the
// modal result of the yes/no/all and macro dialogs); between uses each
// keeps what its controls hold.
#pragma once

#include <QtWidgets/QDialog>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/core/modal_loop.h"

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace cvd::data {
class TCvdDatabase;
class TCvdTable;
}  // namespace cvd::data
namespace cvd::scripting {
class TCvdMelloModule;
}

namespace cvd::shell {

// Shows a dialog modally and answers its result; exec when not given.
using TModalRun = std::function<int(QDialog&)>;

class TLmxInputDialog : public QDialog {
 public:
  explicit TLmxInputDialog(QWidget* parent = nullptr);

  QLabel* LabelInput;
  QLineEdit* EditInput;

  // On OK Text takes the edit's text and the answer is true; otherwise Text
  // stays as it was. Password shows a star for every character.
  bool Execute(const QString& caption, const QString& prompt, QString& text, bool password,
               const TModalRun& run = {});

 protected:
  void showEvent(QShowEvent* event) override;
};

class TLmxLinkedTableDialog : public QDialog {
 public:
  explicit TLmxLinkedTableDialog(QWidget* parent = nullptr);

  QListWidget* TableListBox;
  bool LinksOnly = false;

  // Each forgets the list built before.
  void SetDatabase(data::TCvdDatabase* database);
  void SetTable(data::TCvdTable* table);
  bool ListBuilt() const { return listBuilt_; }

  // Lines the opener gives instead of the built list (the first
  // selected), kept until the database or the table is set again.
  void SetLines(const QStringList& lines);
  // Builds the list first when it is not built.
  int Count();
  void BuildList();
  std::string GetSelectedTableFileName() const;
  void GetLink(std::string& tableName, std::string& fieldName) const;
  std::string GetForeignLinkField() const;
  std::string GetOwnLinkField() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::string SelectedLine() const;

  data::TCvdDatabase* database_ = nullptr;
  data::TCvdTable* table_ = nullptr;
  bool listBuilt_ = false;
};

class TLmxPictureOptionDialog : public QDialog {
 public:
  explicit TLmxPictureOptionDialog(QWidget* parent = nullptr);

  QRadioButton* RadioButtonEmbed;
  QRadioButton* RadioButtonLink;

  bool IsEmbedSelected() const;
};

// Its result is Yes (start the selected macro) or Cancel.
class TLmxProcedureDialog : public QDialog {
 public:
  explicit TLmxProcedureDialog(QWidget* parent = nullptr);

  QListWidget* ProcedureListBox;
  QPushButton* RunButton;
  QPushButton* DebugButton;
  scripting::TCvdMelloModule* Module = nullptr;
  // The names listed when there is no Module.
  std::vector<std::string> Procedures;

  // The list of the macros of Module, the first selected.
  void FillList();

 protected:
  void showEvent(QShowEvent* event) override;
};

// Its result is Yes, No, YesToAll or NoToAll.
class TLmxYesNoAllDialog : public QDialog {
 public:
  explicit TLmxYesNoAllDialog(QWidget* parent = nullptr);

  QLabel* InfoLabel;
};

class TLmxPasswordInputDialog : public QDialog {
 public:
  explicit TLmxPasswordInputDialog(QWidget* parent = nullptr);

  QLabel* CommentLabel;
  QLineEdit* PasswordEdit;
  QLineEdit* KeyEdit;

 protected:
  // Both edits start empty, so nothing typed before is offered again.
  void showEvent(QShowEvent* event) override;
};

class TLmxAdministratorPasswordDialog : public QDialog {
 public:
  explicit TLmxAdministratorPasswordDialog(QWidget* parent = nullptr);

  QLineEdit* PasswordEdit;

 protected:
  void showEvent(QShowEvent* event) override;
};

class TLmxStringEditorDialog : public QDialog {
 public:
  explicit TLmxStringEditorDialog(QWidget* parent = nullptr);

  QPlainTextEdit* Memo;

  void SetText(const QString& text);
  // The lines joined with CR LF.
  QString GetText() const;
};

class TLmxChooseFolderDialog : public QDialog {
 public:
  explicit TLmxChooseFolderDialog(QWidget* parent = nullptr);

  QTreeView* ShellTreeView;

  void SetPath(const QString& path);
  // The absolute path of the selected folder; empty when none is selected.
  QString GetPath() const;

 private:
  QFileSystemModel* model_;
};

}  // namespace cvd::shell
