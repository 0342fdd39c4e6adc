// The form editor's external property editors for the inspected elements
// (font, colours, picture, value lists, data grid columns), what a changed
// value means for the form, the callbacks it hands to every control (text
// editor, expression assistant, macro list, condition and expression
// checks that report and answer false), and the defaults of a new element.
//
// The form editor builds one TLmxFormPropertyEditors over its form model
// and its services and calls, from the inspector's events:
//   ExternalEditorEnabled(property)
//   CallEditor(property, inspected, useDefault)   // true: a value changed
//   ValueChanged(property, flag)                  // what to do after it
// and, for a new element from the palette, ApplyNewElementDefaults.
// The modal dialogs sit behind IPropertyDialogs (TQtPropertyDialogs in the
// program), so the editors' rules run in tests without blocking.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/forms/controls/mask_control.h"

namespace cvd::forms {
class TLmxFormat;
class TLmxMask;
}  // namespace cvd::forms

namespace cvd::data {
class ECorvoDBExpressionError;
}

namespace cvd::db {
class TDataSource;
}

namespace cvd::data {
class TCvdDataSet;
class TCvdTable;
}  // namespace cvd::data

namespace cvd::scripting {
class TCvdMelloModule;
}

namespace cvd::ui {
class IPromptService;
}

class QWidget;

namespace cvd::menuedit {

// The form module with its tables prepared, as the assistant and the
// checks use it: the context id is the data window's module id when its
// form context flag is set, else 0.
struct TModuleContext {
  scripting::TCvdMelloModule* Module = nullptr;
  int32_t ContextId = 0;
  std::vector<data::TCvdTable*> Tables;
  data::TCvdDataSet* Primary = nullptr;
};

// The modal dialogs of the editors; each answers nothing when cancelled.
class IPropertyDialogs {
 public:
  virtual ~IPropertyDialogs() = default;
  // The colour dialog: the initial colour and its custom colour lines
  // ("ColorA=..."), which it may change (also when cancelled).
  virtual std::optional<uint32_t> ChooseColor(uint32_t initial, QStringList& customColorLines) = 0;
  // The font list dialog over the form's formats; the chosen line.
  virtual std::optional<int> ChooseFormat(const std::vector<std::unique_ptr<forms::TLmxFormat>>& formats,
                                          int selected) = 0;
  // The open picture dialog with Filter, then (for pictures) the option
  // dialog: the file and whether it is embedded.
  virtual std::optional<QString> OpenPicture(const QString& filter) = 0;
  virtual std::optional<bool> AskEmbed() = 0;
  // The value alias dialog ("value=text" lines).
  virtual std::optional<QStringList> EditAliases(const QStringList& lines) = 0;
  // The text input dialog ("Texteingabe"), one value a line.
  virtual std::optional<QString> EditText(const QString& text) = 0;
  // The expression assistant over the module: the new formula.
  virtual std::optional<QString> FormulaAssistant(const TModuleContext& context, bool isCondition,
                                                  const QString& text) = 0;
};

// The program's dialogs: the colour, font list, picture option, value
// alias and string dialogs, shown modally.
class TQtPropertyDialogs : public IPropertyDialogs {
 public:
  TQtPropertyDialogs(ui::IPromptService& prompts, QWidget* parent) : prompts_(prompts), parent_(parent) {}
  std::optional<uint32_t> ChooseColor(uint32_t initial, QStringList& customColorLines) override;
  std::optional<int> ChooseFormat(const std::vector<std::unique_ptr<forms::TLmxFormat>>& formats,
                                  int selected) override;
  std::optional<QString> OpenPicture(const QString& filter) override;
  std::optional<bool> AskEmbed() override;
  std::optional<QStringList> EditAliases(const QStringList& lines) override;
  std::optional<QString> EditText(const QString& text) override;
  std::optional<QString> FormulaAssistant(const TModuleContext& context, bool isCondition,
                                          const QString& text) override;

 private:
  ui::IPromptService& prompts_;
  QWidget* parent_;
};

inline const QString kPictureFilter = QStringLiteral("All (*.gif;*.bmp;*.wmf)|*.gif;*.bmp;*.wmf;");
inline const QString kNewElementFormula = QStringLiteral("'Aktuelles Datum: ' + DateStr(Today)");

// What the form editor does after the inspector stored a value.
struct TValueChangedAnswer {
  bool MarkChanged = false;
  bool RebuildProperties = false;
};

// A module's procedure names in module order (its program made first).
QStringList ModuleProcedureNames(scripting::TCvdMelloModule& module);

// What a new element is given besides its class defaults.
struct TNewElementServices {
  db::TDataSource* DataSource = nullptr;
  // The forms of a table ("name=file" lines) and the project's tables, for
  // lookup and relation edits.
  std::function<std::vector<std::string>(const std::string& tableName)> FormList;
  std::function<std::vector<std::string>()> TableList;
  // The index names of a table of the project (any folder or extension).
  std::function<std::vector<std::string>(const std::string& tableName)> IndexNames;
};

class TLmxFormPropertyEditors {
 public:
  TLmxFormPropertyEditors(forms::TLmxMask& mask, IPropertyDialogs& dialogs, ui::IPromptService& prompts)
      : mask_(mask), dialogs_(dialogs), prompts_(prompts) {}

  // --- set by the form editor
  // Marks the form changed (the editor's SetModified(true)).
  std::function<void()> SetModified;
  // Every mask control of the surface (for the format fix-up).
  std::function<std::vector<controls::ILmxMaskControl*>()> SurfaceControls;
  // Gives a control the font of its format (the data window's).
  std::function<void(controls::ILmxMaskControl&)> ApplyFormat;
  // The surface's window colour.
  std::function<uint32_t()> GetWindowColor;
  std::function<void(uint32_t)> SetWindowColor;
  // The data grid format dialog; its answer (null: none yet, nothing is
  // changed).
  std::function<bool(controls::ILmxMaskControl& grid)> OnGridFormat;

  static bool ExternalEditorEnabled(const QString& property);
  // Runs the editor of Property for the inspected elements (empty: the
  // surface itself); UseDefault is cleared for every property handled
  // here. True when a value changed.
  bool CallEditor(const QString& property, const std::vector<controls::ILmxMaskControl*>& inspected,
                  bool& useDefault);
  static TValueChangedAnswer ValueChanged(const QString& property, bool stored);

  // Prepares the form module's tables and fires the data window's module
  // hook (the form editor's data window); nothing: no module.
  std::function<std::optional<TModuleContext>()> PrepareModule;

  // --- the controls' callbacks
  // The expression assistant; true when confirmed, Text then the formula.
  // The inspector stores the value, so the form is not marked here.
  bool FormulaAssistant(bool isCondition, std::string& text);
  // Value as a condition or an expression of the form module; false (after
  // reporting) when it does not compile.
  bool CheckCondition(const std::string& elementName, const std::string& propertyLabel, const std::string& value);
  bool CheckExpression(const std::string& elementName, const std::string& propertyLabel, const std::string& value);
  // "Texteingabe": true when confirmed (the form is marked changed).
  bool EditText(std::string& text);
  // Reports and answers false on any error of Check; never throws.
  // CheckExpressionError shows an engine expression error (the data
  // window's display); other errors go to a "Fehler" box.
  bool RunCheck(const std::function<bool()>& check, const std::string& elementName,
                const std::string& propertyLabel);
  std::function<void(const data::ECorvoDBExpressionError& error, const std::string& elementName,
                     const std::string& propertyLabel)>
      ShowExpressionError;

  // --- new elements
  // The class defaults of a control dropped from the palette (after the
  // form editor placed, named and selected it): captions (its element
  // name), transparency and the formula of labels, the data source, the
  // form and table lists of lookup and relation edits; a control bound to
  // a column then goes through a form element and back, so that the
  // column's defaults reach it, and a combo box rebuilds its value list.
  static void ApplyNewElementDefaults(controls::ILmxMaskControl& control, const TNewElementServices& services);
  // The form and table lists of a lookup or relation edit and the table
  // list of a data grid (any element the editor designs: the form's own,
  // dropped or pasted); others keep theirs.
  static void HandListCallbacks(controls::ILmxMaskControl& control, const TNewElementServices& services);

 private:
  bool EditColor(const QString& property, const std::vector<controls::ILmxMaskControl*>& inspected);
  bool EditFont(const std::vector<controls::ILmxMaskControl*>& inspected);
  bool EditPicture(controls::ILmxMaskControl& control);
  bool EditValueList(controls::ILmxMaskControl& control);
  bool Check(bool condition, const std::string& elementName, const std::string& propertyLabel,
             const std::string& value);
  void MarkChanged() {
    if (SetModified) SetModified();
  }

  forms::TLmxMask& mask_;
  IPropertyDialogs& dialogs_;
  ui::IPromptService& prompts_;
};

}  // namespace cvd::menuedit
