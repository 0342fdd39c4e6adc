/*
 * Edits properties of form controls through modal dialogs and stores the answers in the controls
 * and the form's mask. CallEditor chooses an editor by property name; the editor asks
 * IPropertyDialogs for a value, and a cancelled dialog ends it with false before anything is
 * stored. Condition and expression checks run through RunCheck, which turns exceptions into
 * messages and a false result. The static functions for new elements work without an editor object
 * and take what they need from TNewElementServices. The std::function hooks are tested before use,
 * so a host may leave some unset.
 */
#include "app/forms/design_tools/form_property_editors.h"

#include <QtWidgets/QDialog>

#include "app/forms/controls/button.h"
#include "app/forms/controls/check_box.h"
#include "app/forms/controls/combo_box.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/date_picker.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/radio_group.h"
#include "app/forms/design_tools/property_editors.h"
#include "app/model/form/lmx_format.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "app/source/color_font_dialogs.h"
#include "app/source/design_dialogs.h"
#include "app/dialogs/search_dialogs.h"
#include "app/dialogs/small_dialogs.h"
#include "data/components/database.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::menuedit {
namespace {

QStringList ToLines(const std::vector<std::string>& lines) {
  QStringList out;
  for (const std::string& line : lines) out << controls::FromAnsiText(line);
  return out;
}

std::vector<std::string> FromLines(const QStringList& lines) {
  std::vector<std::string> out;
  for (const QString& line : lines) out.push_back(controls::ToAnsiText(line));
  return out;
}

// The text dialog's lines; a trailing line break makes no empty value.
QStringList SplitText(const QString& text) {
  // Empty lines inside the text survive, only those at the end go: "a\r\n\r\nb\r\n\r\n" gives "a",
  // "" and "b". Empty text gives an empty list. The carriage returns must be cut first, or a last
  // line holding only one would not count as empty.
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines)
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

// --- the program's dialogs

std::optional<uint32_t> TQtPropertyDialogs::ChooseColor(uint32_t initial, QStringList& customColorLines) {
  design::TLmxColorDialog dialog(prompts_, parent_);
  dialog.CustomColors = customColorLines;
  dialog.SetColor(initial);
  const int result = dialog.exec();
  // Copied back before the result is tested, so the caller sees changed custom colours even after
  // a cancel.
  customColorLines = dialog.CustomColors;
  if (result != QDialog::Accepted) return std::nullopt;
  return dialog.GetColor();
}

std::optional<int> TQtPropertyDialogs::ChooseFormat(const std::vector<std::unique_ptr<forms::TLmxFormat>>& formats,
                                                    int selected) {
  design::TLmxFontListDialog dialog(parent_);
  dialog.SetFormats(formats);
  dialog.SetItemIndex(selected);
  // Confirming without a selected line leaves an index below 0 and counts as a cancel.
  if (dialog.exec() != QDialog::Accepted || dialog.ItemIndex() < 0) return std::nullopt;
  return dialog.ItemIndex();
}

std::optional<QString> TQtPropertyDialogs::OpenPicture(const QString& filter) {
  ui::TFileDialogSpec request;
  request.Filter = filter;
  const QStringList files = prompts_.OpenFiles(request, false);
  if (files.isEmpty()) return std::nullopt;
  return files.first();
}

std::optional<bool> TQtPropertyDialogs::AskEmbed() {
  shell::TLmxPictureOptionDialog dialog(parent_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.IsEmbedSelected();
}

std::optional<QStringList> TQtPropertyDialogs::EditAliases(const QStringList& lines) {
  design::TLmxEnumAliasDialog dialog(parent_);
  dialog.SetLines(lines);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Lines();
}

std::optional<QString> TQtPropertyDialogs::EditText(const QString& text) {
  design::TLmxStringEditorDialog dialog(parent_);
  dialog.setWindowTitle(QStringLiteral("Texteingabe"));
  dialog.SetText(text);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Text();
}

std::optional<QString> TQtPropertyDialogs::FormulaAssistant(const TModuleContext& context, bool isCondition,
                                                             const QString& text) {
  shell::TLmxExpressionDialog dialog(prompts_, parent_);
  dialog.Tables = context.Tables;
  dialog.Module = context.Module;
  dialog.ContextId = context.ContextId;
  dialog.ConditionMode = isCondition;
  dialog.SetPrimaryTable(context.Primary);
  dialog.SetFormula(text);
  // The lists are filled only after the dialog has its tables, module, context and formula.
  dialog.FillLists();
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.GetFormula();
}

QStringList ModuleProcedureNames(scripting::TCvdMelloModule& module) {
  module.EnsureProgram();
  QStringList names;
  const int count = module.GetProcedureCount();
  for (int i = 0; i < count; ++i) names << controls::FromAnsiText(module.GetProcedureName(i));
  return names;
}

// --- the editors

bool TLmxFormPropertyEditors::ExternalEditorEnabled(const QString& property) {
  return FormEditorEditsProperty(property);
}

bool TLmxFormPropertyEditors::CallEditor(const QString& property,
                                         const std::vector<controls::ILmxMaskControl*>& inspected,
                                         bool& useDefault) {
  // Colours are handled before the test for an empty selection, because an empty selection here
  // means the form surface itself. In each branch useDefault is cleared before the editor runs, so
  // it stays cleared after a cancel; for a property not handled here it keeps the caller's value.
  if (property == QLatin1String("Color") || property == QLatin1String("ColorFocused")) {
    useDefault = false;
    return EditColor(property, inspected);
  }
  // From here on a control is required. Font goes to the whole selection, while the picture, value
  // list and grid editors work on the first control only.
  if (inspected.empty() || inspected.front() == nullptr) return false;
  controls::ILmxMaskControl& control = *inspected.front();
  if (property == QLatin1String("Font")) {
    useDefault = false;
    return EditFont(inspected);
  }
  if (property == QLatin1String("Picture")) {
    useDefault = false;
    return EditPicture(control);
  }
  if (property == QLatin1String("ValueList")) {
    useDefault = false;
    return EditValueList(control);
  }
  if (property == QLatin1String("DataGridColumns")) {
    useDefault = false;
    // Without the hook this leaves before the form is marked as changed.
    if (!OnGridFormat) return false;
    MarkChanged();
    return OnGridFormat(control);
  }
  return false;
}

bool TLmxFormPropertyEditors::EditColor(const QString& property,
                                        const std::vector<controls::ILmxMaskControl*>& inspected) {
  // With several controls selected, the dialog opens on the first one's colour and the answer goes
  // to all of them. For the surface the focused flag has no effect, since only one window colour
  // exists there.
  const bool focused = property == QLatin1String("ColorFocused");
  const bool surface = inspected.empty();
  uint32_t initial = 0;
  if (surface)
    initial = GetWindowColor ? GetWindowColor() : 0;
  else
    initial = focused ? inspected.front()->GetColorFocused() : inspected.front()->MaskImpl().GetColor();
  QStringList custom = design::CustomColorLines(mask_.CustomColors);
  const std::optional<uint32_t> chosen = dialogs_.ChooseColor(initial, custom);
  if (!chosen) return false;
  MarkChanged();
  if (surface) {
    if (SetWindowColor) SetWindowColor(*chosen);
  }
  // For the surface the selection is empty and this loop does nothing.
  for (controls::ILmxMaskControl* control : inspected) {
    if (focused)
      control->SetColorFocused(*chosen);
    else
      control->SetColor(*chosen);
  }
  // Custom colours reach the mask only after a confirmed choice. A cancel returns earlier and
  // drops the local lines, even if the dialog altered them.
  design::ReadCustomColorLines(custom, mask_.CustomColors);
  return true;
}

bool TLmxFormPropertyEditors::EditFont(const std::vector<controls::ILmxMaskControl*>& inspected) {
  // The selection must not be empty here; CallEditor has checked that.
  const std::optional<int> chosen = dialogs_.ChooseFormat(mask_.Formats, inspected.front()->GetFontNo());
  if (!chosen) return false;
  MarkChanged();
  for (controls::ILmxMaskControl* control : inspected) control->SetFontNo(static_cast<int16_t>(*chosen));
  // A slot the list no longer holds leaves its elements on the last one.
  const std::vector<controls::ILmxMaskControl*> all =
      SurfaceControls ? SurfaceControls() : inspected;
  // Controls refer to formats by number, so a changed list can affect controls outside the
  // selection. Without SurfaceControls only the selected ones are corrected. The number is
  // corrected before ApplyFormat runs, so that the font comes from the final slot.
  for (controls::ILmxMaskControl* control : all) {
    control->SetFontNo(static_cast<int16_t>(FormatNumberAfterFormatListChange(control->GetFontNo(), mask_.FormatCount())));
    if (ApplyFormat) ApplyFormat(*control);
  }
  return true;
}

bool TLmxFormPropertyEditors::EditPicture(controls::ILmxMaskControl& control) {
  auto* image = dynamic_cast<controls::TLmxImage*>(&control);
  if (image == nullptr) return false;
  // Both questions are asked before the image is touched, so cancelling either one changes
  // nothing.
  const std::optional<QString> file = dialogs_.OpenPicture(kPictureFilter);
  if (!file) return false;
  const std::optional<bool> embed = dialogs_.AskEmbed();
  if (!embed) return false;
  MarkChanged();
  // Loading comes before the two assignments, so a file that fails to load does not replace the
  // stored name or embed flag.
  if (!image->LoadFile(file->toStdString(), *embed)) return false;
  image->SetEmbedded(*embed);
  image->SetFileName(file->toStdString());
  return true;
}

bool TLmxFormPropertyEditors::EditValueList(controls::ILmxMaskControl& control) {
  if (auto* combo = dynamic_cast<controls::TLmxComboBox*>(&control)) {
    const QStringList lines = ToLines(combo->ValueList().Lines);
    // In display mode the lines go through the alias dialog as they are. Otherwise they are edited
    // as one text, and SplitText drops empty lines at its end.
    if (combo->DisplayMode()) {
      const std::optional<QStringList> edited = dialogs_.EditAliases(lines);
      if (!edited) return false;
      MarkChanged();
      combo->SetValueList(FromLines(*edited));
      return true;
    }
    const std::optional<QString> edited = dialogs_.EditText(lines.join(QLatin1Char('\n')));
    if (!edited) return false;
    MarkChanged();
    combo->SetValueList(FromLines(SplitText(*edited)));
    return true;
  }
  auto* radio = dynamic_cast<controls::TLmxRadioGroup*>(&control);
  if (radio == nullptr) return false;
  // With a data field the set of values is fixed and only the captions can be edited. Without one,
  // the text further down defines the buttons anew.
  if (!radio->GetDataField().empty()) {
    QStringList lines;
    const std::vector<std::string> captions = radio->Captions();
    // Each line reads "value=caption", such as "1=Yes"; a value without a caption is shown as
    // "3=".
    for (size_t i = 0; i < radio->Values().size(); ++i)
      lines << controls::FromAnsiText(radio->Values()[i]) + QLatin1Char('=') +
                   controls::FromAnsiText(i < captions.size() ? captions[i] : std::string());
    const std::optional<QStringList> edited = dialogs_.EditAliases(lines);
    if (!edited) return false;
    MarkChanged();
    // The values are copied before ClearButtons so that the loop can still read them while it adds
    // the buttons again.
    const std::vector<std::string> values = radio->Values();
    radio->ClearButtons();
    for (size_t i = 0; i < values.size(); ++i) {
      std::string caption = i < captions.size() ? captions[i] : std::string();
      // Lines are matched to values by position, not by the text left of the equals sign, so
      // changes to that part are ignored. Surplus lines are ignored too, and a value whose line is
      // missing keeps its previous caption.
      if (static_cast<qsizetype>(i) < edited->size()) {
        const QString& line = (*edited)[static_cast<qsizetype>(i)];
        // Only the first equals sign separates: "1=a=b" gives the caption "a=b". A line without
        // one is taken whole as the caption.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        caption = controls::ToAnsiText(eq >= 0 ? line.mid(eq + 1) : line);
      }
      radio->AddButton(caption, values[i]);
    }
    return true;
  }
  const std::optional<QString> edited = dialogs_.EditText(ToLines(radio->Values()).join(QLatin1Char('\n')));
  if (!edited) return false;
  radio->ClearButtons();
  // The pairs hold the value first, but AddButton takes the caption first, so the arguments are
  // deliberately in the other order.
  for (const auto& [value, caption] : RadioGroupItemsFromLines(SplitText(*edited)))
    radio->AddButton(controls::ToAnsiText(caption), controls::ToAnsiText(value));
  MarkChanged();
  return true;
}

TValueChangedAnswer TLmxFormPropertyEditors::ValueChanged(const QString& property, bool stored) {
  TValueChangedAnswer answer;
  // A stored value marks the form as changed, and a stored DataField also has the property list
  // rebuilt. When nothing was stored, only Glyph marks the form.
  if (stored) {
    answer.MarkChanged = true;
    answer.RebuildProperties = property == QLatin1String("DataField");
  } else {
    answer.MarkChanged = property == QLatin1String("Glyph");
  }
  return answer;
}

bool TLmxFormPropertyEditors::EditText(std::string& text) {
  const std::optional<QString> edited = dialogs_.EditText(controls::FromAnsiText(text));
  if (!edited) return false;
  text = controls::ToAnsiText(*edited);
  MarkChanged();
  return true;
}

bool TLmxFormPropertyEditors::FormulaAssistant(bool isCondition, std::string& text) {
  const std::optional<TModuleContext> context = PrepareModule ? PrepareModule() : std::nullopt;
  // The assistant opens even without a module; it then gets an empty context with no tables, a
  // null module and context id 0.
  const std::optional<QString> formula =
      dialogs_.FormulaAssistant(context.value_or(TModuleContext{}), isCondition, controls::FromAnsiText(text));
  if (!formula) return false;
  text = controls::ToAnsiText(*formula);
  return true;
}

bool TLmxFormPropertyEditors::Check(bool condition, const std::string& elementName,
                                    const std::string& propertyLabel, const std::string& value) {
  // PrepareModule is called inside the checked function, so an exception it throws is reported
  // like a failed check.
  return RunCheck(
      [&] {
        const std::optional<TModuleContext> context = PrepareModule ? PrepareModule() : std::nullopt;
        // No module means the check does not pass, and no message is shown for it.
        if (!context || context->Module == nullptr) return false;
        const std::u16string text = controls::FromAnsiText(value).toStdU16String();
        // The two calls signal a failure by throwing; any normal return counts as a pass.
        if (condition)
          context->Module->CheckCondition(context->ContextId, text);
        else
          context->Module->CheckExpression(context->ContextId, text);
        return true;
      },
      elementName, propertyLabel);
}

bool TLmxFormPropertyEditors::CheckCondition(const std::string& elementName, const std::string& propertyLabel,
                                             const std::string& value) {
  return Check(true, elementName, propertyLabel, value);
}

bool TLmxFormPropertyEditors::CheckExpression(const std::string& elementName, const std::string& propertyLabel,
                                              const std::string& value) {
  return Check(false, elementName, propertyLabel, value);
}

bool TLmxFormPropertyEditors::RunCheck(const std::function<bool()>& check, const std::string& elementName,
                                       const std::string& propertyLabel) {
  try {
    return check();
  } catch (const data::ECorvoDBExpressionError& error) {
    // Handlers are tried in order, so this one must stay ahead of the general one for expression
    // errors to reach the hook with the element and property names. If the hook is unset, the
    // caller just gets false.
    if (ShowExpressionError) ShowExpressionError(error, elementName, propertyLabel);
  } catch (const std::exception& error) {
    prompts_.MessageBox(controls::FromAnsiText(error.what()), QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                        ui::TMessageIcon::Error);
  } catch (...) {
    prompts_.MessageBox(QStringLiteral("Unbekannter Fehler"), QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                        ui::TMessageIcon::Error);
  }
  return false;
}

void TLmxFormPropertyEditors::HandListCallbacks(controls::ILmxMaskControl& control,
                                                const TNewElementServices& services) {
  const std::string className = control.ClassName();
  auto* inspectable = dynamic_cast<controls::TLmxInspectableControl*>(&control);
  if (inspectable == nullptr) return;
  // A reference, so the assignments below change the control's own hooks. A hook is replaced only
  // if the matching service is set.
  controls::TInspectorHooks& hooks = inspectable->InspectableImpl().Hooks;
  if (className == "TLmxDataGrid") {
    // While the form is designed, dragging the header sizes no column.
    if (auto* grid = dynamic_cast<controls::TLmxDataGrid*>(&control)) grid->LockColumnSizing(true);
    if (services.TableList) hooks.TableList = services.TableList;
    return;
  }
  // The name test is by substring, so it takes in every class whose name contains LookupTableEdit,
  // plus the relation edit. Renaming such a class silently changes which controls get these lists.
  if (className.find("LookupTableEdit") == std::string::npos && className != "TLmxDBRelationEdit") return;
  if (services.FormList) {
    // The table name is read when the list is requested, not now, so the list follows later
    // changes of LookupTable. A control that does not publish that property asks with an empty
    // name. The captured pointer refers to the control that holds the hook, so the hook must not
    // be copied to something that outlives it.
    hooks.FormList = [inspectable, list = services.FormList] {
      const controls::TPublishedProperties& published = inspectable->Published();
      return list(published.Has("LookupTable") ? published.Get("LookupTable") : std::string());
    };
  }
  // A relation edit gets form and index lists here but no table list.
  if (services.TableList && className != "TLmxDBRelationEdit") hooks.TableList = services.TableList;
  if (services.IndexNames) {
    hooks.IndexList = [inspectable, names = services.IndexNames] {
      const controls::TPublishedProperties& published = inspectable->Published();
      return names(published.Has("LookupTable") ? published.Get("LookupTable") : std::string());
    };
  }
}

void TLmxFormPropertyEditors::ApplyNewElementDefaults(controls::ILmxMaskControl& control,
                                                      const TNewElementServices& services) {
  // The element name becomes the caption of labels, check boxes and buttons, so the control must
  // be named before this call.
  const std::string name = control.GetLmxName();
  if (auto* label = dynamic_cast<controls::TLmxLabel*>(&control)) {
    label->SetCaption(name);
    label->MaskImpl().SetElementColor(controls::kElementParentColor);
    // A formula label passes through the label branch, so it gets the caption and parent colour
    // first and then its formula.
    if (auto* formula = dynamic_cast<controls::TLmxFormulaLabel*>(&control))
      formula->SetFormula(controls::ToAnsiText(kNewElementFormula));
  } else if (auto* check = dynamic_cast<controls::TLmxCheckBox*>(&control)) {
    check->SetDataSource(services.DataSource);
    check->SetCaption(name);
  } else if (auto* button = dynamic_cast<controls::TLmxButton*>(&control)) {
    button->SetCaption(name);
  } else if (auto* picker = dynamic_cast<controls::TLmxDateTimePicker*>(&control)) {
    picker->SetDataSource(services.DataSource);
    // Assigned again, the field binds to the new data source.
    if (const std::string field = picker->GetDataField(); !field.empty()) picker->SetDataField(field);
  } else {
    // Every control type not named above lands here, including combo boxes, grids and lookup
    // edits.
    control.SetDataSource(services.DataSource);
    HandListCallbacks(control, services);
  }
  // A column's defaults reach the control through a form element.
  if (!control.GetDataField().empty()) {
    // Writing the control into a fresh element and reading it back applies the defaults. It has to
    // follow the data source assignments above. If no element is created, the step is skipped.
    if (std::unique_ptr<forms::TLmxMaskElement> element = control.CreateElement()) {
      control.WriteProperties(*element);
      control.ReadProperties(*element);
    }
    // Rebuilt last, so that the list is based on the properties just read back.
    if (auto* combo = dynamic_cast<controls::TLmxComboBox*>(&control)) combo->RebuildValueList();
  }
}

}  // namespace cvd::menuedit
