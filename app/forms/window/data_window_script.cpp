// The "DataWnd" declarations as a table, the member numbering, and
// TLmxDataWindow's dispatcher with the behaviour of each window method.
#include "app/forms/window/data_window_script.h"

#include <QtWidgets/QMdiSubWindow>
#include <cmath>
#include <cstring>
#include <exception>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "app/forms/window/data_controller.h"
#include "app/forms/window/search_commands.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/window_modes.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"
#include "engine/language/objects/mello_pars.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/db_errors.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"

namespace cvd::window {

namespace {

using R = TDataWndWindowMethodRow;
// One row per window method: id, name, German name, parameters, least number of arguments, result
// type and description. The ids run from 1001 to 1038 without a gap and must match the case labels
// in RunWindowMethod, which repeats them as plain numbers. An empty German name, as for ExecModal,
// means that the method has just the one name.
constexpr R kWindowMethods[] = {
    {1001, "Cancel", "Abbruch", "", 0, "",
     "Schließt modales Datenfenster als hätte der Anwender auf den Abbruch-Schalter gedrückt"},
    {1002, "ViewLastPage", "AnDasEndeBlättern", "", 0, "",
     "Im aktuellen Datenfenster wird die letzte Seite eines mehrseitigen Formulars angezeigt"},
    {1003, "ViewFirstPage", "AnDenAnfangBlättern", "", 0, "",
     "Im aktuellen Datenfenster wird die erste Seite eines mehrseitigen Formulars angezeigt"},
    {1004, "Refresh", "Auffrischen", "", 0, "", "Frischt die Darstellung im Datenfenster auf"},
    {1005, "ChooseRec", "DatensatzAuswählen", "Comment: String", 1, "Integer",
     "Schaltet das aktive Datenfenster zur Auswahl eines Datensatzes auf modal"},
    {1006, "ViewRec", "DatensatzBetrachten", "Comment: String", 1, "",
     "Wechselt im aktuellen Datenfenster zum Betrachten des aktuellen Datensatzes in den modalen "
     "Modus"},
    {1007, "ModifyRecords", "DatensätzeÄndern", "", 0, "",
     "Schaltet im aktuellen Datenfenster die Editiermöglichkeit ein und aus"},
    {1008, "ViewRecs", "DatensätzeBetrachten", "Comment: String", 1, "Integer",
     "Wechselt im aktuellen Datenfenster zum Betrachten der Datensätze in den modalen Modus"},
    {1009, "EditRec", "DatensatzEditieren", "Comment: String", 1, "Integer",
     "Schaltet das aktive Datenfenster auf modal und sperrt alle Befehle außer den zum Ändern des "
     "aktuellen Datensatzes nötigen"},
    {1010, "EditRecs", "DatensätzeEditieren", "Comment: String", 1, "Integer",
     "Schaltet das aktive Datenfenster auf modal und sperrt alle Befehle, die nicht zum Editieren "
     "der Datensätze benötigt werden."},
    {1011, "ImportRecords", "DatensätzeImportieren", "", 0, "Integer",
     "Aufruf des Import Assistenten"},
    {1012, "ExportRecords", "DatensätzeExportieren", "", 0, "Integer",
     "Aufruf des Export Assistenten"},
    {1013, "MarkRecs", "DatensätzeMarkieren", "Comment: String", 1, "Integer",
     "Schaltet das aktive Datenfenster auf modal und sperrt alle Befehle außer den zur Markierung "
     "von Datensätzen nötigen"},
    {1014, "ExecModal", "", "Comment: String; Mode: Integer", 1, "Integer",
     "ExecModal schaltet das aktuelle Datenfenster auf modal und zeigt den Kommentar im Panel an"},
    {1015, "ReplaceFields", "Ersetzen", "Condition, Replacement: String", 2, "Integer",
     "Auf alle Datensätze, die die Bedingung erfüllen wird die Ersetzung angewandt"},
    {1016, "GetMode", "GibModus", "", 0, "Integer",
     "Ermittelt, auf welche Weise der aktuelle Datensatz im aktuellen Datenfenster gerade "
     "bearbeitet wird"},
    {1017, "GetView", "GibSicht", "", 0, "Integer",
     "Ermittelt ob sich das aktuelle Datenfenster in der Tabellen- oder Formularsicht befindet"},
    {1018, "Coupling", "Kopplung", "FieldName, Comment, Form: String", 0, "",
     "Falls das aktuelle Datenfeld im aktuellen Datenfenster ein Koppel- oder Relationsfeld ist, "
     "öffnet diese Funktion ein modales Datenfenster der angekoppelten Tabelle"},
    {1019, "AppendRecs", "NeueDatensätze", "Comment: String", 1, "Integer",
     "Schaltet das aktive Datenfenster auf modal und fügt einen leeren Datensatz an"},
    {1020, "AppendNewRecords", "NeueDatensätzeEingeben", "", 0, "",
     "Schaltet im aktuellen Datenfenster den Modus für Neueingabe ein bzw. aus"},
    {1021, "AppendRec", "NeuerDatensatz", "Comment: String", 1, "Integer",
     "Schaltet das aktive Datenfenster auf modal und fügt einen leeren Datensatz an"},
    {1022, "AppendLinkedRec", "NeuenVerknüpftenDatensatzEingeben",
     "Tabelle, Kommentar, Formular: String", 1, "Integer",
     "Öffnet ein modales Datenfenster für die angegebenen Tabelle, um dort einen neuen "
     "Datensatze einzugeben, der automatisch mit dem aktuellen Datensatz des ursprünglichen "
     "Datenfensters verknüpft wird"},
    {1023, "AppendLinkedRecs", "NeueVerknüpfteDatensätzeEingeben",
     "Tabelle, Kommentar, Formular: String", 1, "Integer",
     "Öffnet ein modales Datenfenster für die angegebenen Tabelle, um dort neue Datensätze "
     "einzugeben, die automatisch mit dem aktuellen Datensatz des ursprünglichen Datenfensters "
     "verknüpft werden"},
    {1024, "CloseWnd", "Schließen", "", 0, "", "Schließt das aktuelle Fenster"},
    {1025, "SetView", "SetzeSicht", "Mode: Integer", 1, "",
     "Schaltet das aktuelle Datenfenster zwischen Tabellen- und Formularsicht um"},
    {1026, "SetTabTarget", "SetzeTabZiel",
     "Vorwärts, Rückwärts: Integer; SeitennrVorwärts, SeitennrRückwärts: Integer", 1, "",
     "Ändern der normalen Reihenfolge der Felder im Formular"},
    {1027, "ViewPage", "SeiteAnzeigen", "PageNo: Integer", 1, "Integer",
     "Umschalten der Formularseite"},
    {1028, "ViewLinkedRecs", "VerknüpfteDatensätze",
     "Tabelle: String; Ansicht: Integer; Kommentar, Formular: String", 2, "",
     "Zeigt ein Datenfenster mit den verknüpften Datensätze aus der angegebenen Tabelle an"},
    {1029, "ViewNextPage", "Weiterblättern", "", 0, "",
     "Zeigt im aktuellen Datenfenster die nächste Seite eines Registers an"},
    {1030, "ViewPrevPage", "Zurückblättern", "", 0, "",
     "Zeigt im aktuellen Datenfenster die vorherige Seite eines Registers an"},
    {1031, "SetColor", "SetColor", "Color: Integer", 1, "", ""},
    {1032, "FindControl", "", "ControlName: String", 1, "Control", ""},
    {1033, "Find", "Suchen", "Index, SearchCondition: String", 2, "Integer",
     "Sucht über die Sortierordnung des Index nach dem ersten Auftreten des Suchbegriffs"},
    {1034, "Activate", "Aktivieren", "Mode: Integer", 0, "", ""},
    {1035, "FindNext", "Weitersuchen", "", 0, "", "Wiederholt die letzte Suchaktion"},
    {1036, "Maximize", "Maximieren", "", 0, "", "Maximiert das Formular"},
    {1037, "Restore", "Wiederherstellen", "", 0, "",
     "Stellt die ursprüngliche Formulargröße wieder her"},
    {1038, "Minimize", "Minimieren", "", 0, "", "Minimiert das Formular"},
};
// DataWindowMethodCount works with the constant, not with the table, so a row added without
// raising kWindowMethodCount stops the build here instead of shifting the numbering.
static_assert(std::size(kWindowMethods) == kWindowMethodCount);

// Converts to ANSI before cutting, so the limit counts ANSI bytes: a field of 8 bytes takes at
// most 7 and a terminator. The last byte is set by hand because strncpy writes no terminator when
// the text fills the space. The size must be at least 1.
void CopyField(char* field, size_t size, const char* utf8) {
  const std::string text = os::Utf8ToAnsi(utf8);
  std::strncpy(field, text.c_str(), size - 1);
  field[size - 1] = '\0';
}

// A real is rounded to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
// An object entry yields its handle, which is kept in Integer as well. An entry of another kind,
// such as a string, counts as 0.
std::int64_t IntegerArg(const TUserStackEntry& entry) {
  if (entry.Kind == kStackReal) return std::llround(entry.Real);
  return entry.Kind == kStackInteger || entry.Kind == kStackObject ? entry.Integer : 0;
}

// An entry that is no string gives an empty text instead of an error, so callers treat a wrong
// kind like an empty argument.
std::string TextArg(const TUserStackEntry& entry) {
  return entry.Kind == kStackString ? os::WideToAnsi(WideBufferText(entry.Text)) : std::string();
}

}  // namespace

std::vector<ScriptFunctionDecl> DataWindowMethodDecls() {
  std::vector<ScriptFunctionDecl> decls;
  for (const R& row : kWindowMethods) {
    ScriptFunctionDecl d{};
    d.Number = row.Id;
    CopyField(d.Name, sizeof d.Name, row.Name);
    CopyField(d.AltName, sizeof d.AltName, row.AltName);
    CopyField(d.Parameters, sizeof d.Parameters, row.Parameters);
    d.MinArgs = row.MinArgs;
    CopyField(d.ResultType, sizeof d.ResultType, row.Result);
    CopyField(d.Description, sizeof d.Description, row.Description);
    decls.push_back(d);
  }
  // The data methods follow the window methods. This order is the numbering
  // GetDataWindowMethodDecl works with, so position 1 is Cancel, 38 is Minimize and 39 is the
  // first data method.
  for (const ScriptFunctionDecl& d : DataWndMethodDecls()) decls.push_back(d);
  return decls;
}

int DataWindowMethodCount() {
  // DataWndMethods must hold as many entries as DataWndMethodDecls adds to the list, because the
  // range check in GetDataWindowMethodDecl relies on this count.
  return kWindowMethodCount + static_cast<int>(DataWndMethods().size());
}

bool GetDataWindowMethodDecl(int n, ScriptFunctionDecl& decl) {
  // Positions start at 1. One outside the list returns false and leaves decl untouched. The whole
  // declaration list is built again for each call, so a caller walking through the methods is
  // better served by DataWindowMethodDecls.
  if (n < 1 || n > DataWindowMethodCount()) return false;
  decl = DataWindowMethodDecls()[static_cast<size_t>(n - 1)];
  return true;
}

std::uint16_t RemapDataWndMember(std::uint16_t memberId) {
  // Ids in the gap between the last window method and dwmRowNum are moved up by 162; ids outside
  // the gap pass unchanged. The dispatcher does this before it compares ranges, so its tests see
  // the moved number.
  if (memberId > kLastWindowMethod && memberId < dwmRowNum)
    return static_cast<std::uint16_t>(memberId + 162);
  return memberId;
}

std::uint16_t DataWndDeclaredId(std::int32_t classId, std::uint16_t position) {
  TMemberAttributes member;
  // Turns a member's position in the class into its declared number. Position 0, a class id that
  // is not positive and a failed lookup give the position back unchanged.
  if (position != 0 && classId > 0 && ObjectClasses().GetMemberByIndex(classId, position, member))
    return static_cast<std::uint16_t>(member.Number);
  return position;
}

// ----- the dispatcher ---------------------------------------------------------

namespace {

// The element names in the order their member declarations are numbered
// (CollectElementDecls): a page control's pages follow it; names that are
// no identifiers get no number.
void ElementNames(const forms::TLmxMaskPage& page, std::vector<std::string>& names) {
  for (const auto& element : page.Elements) {
    // A page control whose name is no identifier is skipped together with its pages, so the
    // elements on them get no number either.
    if (!IsValidIdentifier(element->Name)) continue;
    // The name goes in before the pages are entered, which makes the walk depth first. Elements A,
    // page control P with B on its page, and then C give the order A, P, B, C. A change to this
    // order would make member ids point at other controls.
    names.push_back(element->Name);
    if (const auto* pages = dynamic_cast<const forms::TLmxPageControlElement*>(element.get()))
      for (const auto& inner : pages->Pages) ElementNames(*inner, names);
  }
}

}  // namespace

std::int32_t TDataWindowScriptFace::GetControlObject(std::uint16_t memberId) const {
  if (memberId < kFirstElementMember) return 0;
  std::vector<std::string> names;
  for (size_t i = 0; i < w_.Form().Mask().PageCount(); ++i)
    ElementNames(*w_.Form().Mask().GetPage(i), names);
  // Element ids are consecutive: kFirstElementMember is the first name in the list, the next id
  // the second. The list is collected from the mask on each call. An id past its end, and a name
  // for which the form has no control, answer 0.
  const size_t at = memberId - kFirstElementMember;
  if (at >= names.size()) return 0;
  controls::ILmxMaskControl* control = w_.Form().FindControl(names[at]);
  return control != nullptr ? control->GetMelloObject() : 0;
}

void TDataWindowScriptFace::DispatchMethod(std::uint16_t memberId, bool execute, TUserStack& frame,
                                           std::int16_t& error) {
  // Without execute nothing is run, and both the frame and the error code stay as the caller left
  // them.
  if (!execute) return;
  const std::uint16_t id = RemapDataWndMember(memberId);
  try {
    // The id's range picks the receiver: the controller for the data methods, the form's controls
    // for ids above them, RunWindowMethod for the rest. dwmErrorText is tested by itself and
    // first, so it reaches the controller wherever its number lies.
    if (id == dwmErrorText || (id >= dwmRowNum && id <= dwmBySelection)) {
      if (w_.controller_) w_.controller_->InvokeMember(id, error, frame);
      return;
    }
    if (id > dwmBySelection) {
      // An element's name used as a member answers the control's script object. When there is
      // none, the result entry is left as it was and the call still counts as done.
      const std::int32_t object = GetControlObject(id);
      if (object != 0) {
        frame.Entries[0].Kind = kStackObject;
        frame.Entries[0].Integer = object;
      }
      error = 0;
      return;
    }
    // An id that belongs to none of the ranges returns with the error code unchanged, so the
    // caller's initial value tells it that nothing was run.
    if (id < kFirstWindowMethod || id > kLastWindowMethod) return;
    const std::int32_t result = RunWindowMethod(id, frame);
    // FindControl answers an object of its own.
    if (id != 1032) {
      // Entry 0 of the frame takes the result; the arguments begin at entry 2. FindControl has by
      // now stored its object there, which an integer would overwrite.
      frame.Entries[0].Kind = kStackInteger;
      frame.Entries[0].Integer = result;
    }
    error = 0;
  } catch (const db::EAbort&) {
    // An aborted action counts as handled: the script sees no error, and the result entry is not
    // written. Other exceptions pass through to the caller.
    error = 0;
  }
}

std::int32_t TDataWindowScriptFace::RunWindowMethod(std::uint16_t id, TUserStack& frame) {
  const auto arg = [&](int i) -> const TUserStackEntry& {
    // Script arguments begin at entry 2, so arg(0) reads Entries[2] and arg(3) reads Entries[5].
    return frame.Entries[static_cast<size_t>(2 + i)];
  };
  // Gives 0 when there is no open data set or it has no records, so the modal methods can return
  // it without checks of their own.
  const auto recordNo = [this]() -> std::int32_t {
    return w_.dataSet_ && w_.dataSet_->Active() && !w_.dataSet_->IsEmpty()
               ? w_.dataSet_->GetRecordNumber()
               : 0;
  };
  std::vector<std::int32_t> ids;
  switch (id) {
    case 1001:  // Cancel
      // In a modal run Cancel ends that run and the window stays. Otherwise a pending edit or
      // insert is dropped first, so that it is gone by the time the window handles the posted
      // close message.
      if (w_.State().ModalState == 1) {
        w_.Modal().CancelModal();
      } else {
        if (w_.dataSet_ && w_.dataSet_->Active() &&
            (w_.dataSet_->State() == db::TDataSetState::dsEdit ||
             w_.dataSet_->State() == db::TDataSetState::dsInsert))
          w_.dataSet_->Cancel();
        w_.hide();
        ui::TApplication::PostUserMessage(&w_, ui::kCloseMessage, 0, 0);
      }
      return 0;
    case 1002: w_.Pages().ShowPage(kPageLast); return 0;
    case 1003: w_.Pages().ShowPage(kPageFirst); return 0;
    case 1029: w_.Pages().ShowPage(kPageNext); return 0;
    case 1030: w_.Pages().ShowPage(kPagePrevious); return 0;
    case 1004: {  // Refresh
      std::vector<data::TCvdTable*> sets;
      if (w_.dataSet_) sets.push_back(w_.dataSet_.get());
      for (auto& linked : w_.Grids().LinkedDataSets()) sets.push_back(linked.get());
      for (data::TCvdTable* set : sets) {
        if (!set->Active()) continue;
        // A data set with an open edit is not read again, since that would put the entered values
        // at risk; RecordModified is set instead. Closed data sets are skipped.
        if (set->State() == db::TDataSetState::dsEdit || set->State() == db::TDataSetState::dsInsert)
          w_.State().RecordModified = true;
        else
          set->Refresh();
      }
      // The end-of-data state is noted after the data sets have been read again, and the formulas
      // are recalculated after that, so both reflect the new data.
      if (w_.dataSet_ && w_.dataSet_->Active()) w_.State().EofAtRefresh = w_.dataSet_->Eof();
      w_.Form().RecalcFormulas();
      w_.update();
      return 0;
    }
    case 1005:  // ChooseRec
      // Needs both an accepted run and at least one id; of several ids the first is returned.
      // Otherwise the answer is 0.
      return w_.Modal().ExecModal(TextArg(arg(0)), 4, ids) == 1 && !ids.empty() ? ids.front() : 0;
    case 1006: w_.Modal().ExecModal(TextArg(arg(0)), 0, ids); return 0;
    case 1007:  // ModifyRecords
      // Edit and append mode exclude each other here: append mode is left before editing is
      // switched on. If SetAppendMode refuses, nothing is switched. AppendNewRecords does the same
      // the other way round.
      if (!w_.State().EditMode && w_.State().AppendMode && !w_.Records().SetAppendMode(false))
        return 0;
      w_.Records().SetEditMode(!w_.State().EditMode);
      return 0;
    // The record number is returned however the run ended, as in AppendRecs. EditRec, EditRecs and
    // AppendRec return it only for a run that ended with 1, and 0 otherwise.
    case 1008: w_.Modal().ExecModal(TextArg(arg(0)), 1, ids); return recordNo();
    case 1009:  // EditRec: a refused post keeps the run (OkModal) until it is cancelled
      return w_.Modal().ExecModal(TextArg(arg(0)), 6, ids) == 1 ? recordNo() : 0;
    case 1010: return w_.Modal().ExecModal(TextArg(arg(0)), 7, ids) == 1 ? recordNo() : 0;
    case 1011: w_.Commands().RunTool(w_.Frame.Tools.ImportRecords); return 0;
    case 1012: w_.Commands().RunTool(w_.Frame.Tools.ExportRecords); return 0;
    case 1013: return w_.Modal().ExecModal(TextArg(arg(0)), 5, ids) == 1 ? 1 : 0;
    case 1014:
      // Only the sign of Mode counts: 0 and above select run mode 10, a negative value 11. An
      // entry that is no number reads as 0 and so selects 10.
      return w_.Modal().ExecModal(TextArg(arg(0)), IntegerArg(arg(1)) >= 0 ? 10 : 11, ids) == 1
                 ? recordNo()
                 : 0;
    case 1015:  // ReplaceFields: a script learns of a failure only by the count 0
      if (!w_.dataSet_) return 0;
      try {
        return w_.Searches().ReplaceFields(TextArg(arg(0)), TextArg(arg(1)));
      } catch (const std::exception&) {
        return 0;
      }
    case 1016:            // GetMode
      // Insert is asked first, so a new record reports 2 even while EditMode is set; after that 1
      // stands for edit mode and 0 for viewing.
      if (w_.dataSet_ && w_.dataSet_->State() == db::TDataSetState::dsInsert) return 2;
      return w_.State().EditMode ? 1 : 0;
    // The same numbers as SetView takes, 1 for the form and 2 for the table, so a script can save
    // the view and set it again later.
    case 1017: return w_.State().FormView ? 1 : 2;
    case 1018: {  // Coupling
      if (!w_.dataSet_ || !w_.dataSet_->Active()) return 0;
      std::string fieldName = TextArg(arg(0));
      // Without a field name the field of the active control is used. If that gives no known
      // field, Find returns null and the call ends without opening a window.
      if (fieldName.empty())
        if (controls::ILmxMaskControl* active = w_.Form().GetActiveMaskControl())
          fieldName = active->GetDataField();
      data::TCvdFieldDef* def = w_.dataSet_->FieldDefsCvd().Find(fieldName);
      if (def == nullptr) return 0;
      if (def->DataTypeCvd() == TCvdDataType::dtLink) {
        w_.Links().ChooseLinkRecord(fieldName, "", def->ExtraText, TextArg(arg(1)),
                                    TextArg(arg(2)));
      } else if (def->DataTypeCvd() == TCvdDataType::dtRelation) {
        // The chooser works on a copy of the field's text, so the record is untouched when the
        // user cancels. After a choice the data set is put into edit state, unless it is editing
        // or inserting already, because a field can be written only in such a state.
        db::TField& field = w_.dataSet_->FieldByName(fieldName);
        std::string text = field.AsString();
        if (w_.Links().ChooseRelationRecords(text, "", "", def->ExtraText, TextArg(arg(1)),
                                             TextArg(arg(2)))) {
          if (w_.dataSet_->State() != db::TDataSetState::dsEdit &&
              w_.dataSet_->State() != db::TDataSetState::dsInsert)
            w_.dataSet_->Edit();
          field.SetAsString(text);
        }
      }
      return 0;
    }
    case 1019: w_.Modal().ExecModal(TextArg(arg(0)), 9, ids); return recordNo();
    case 1020:  // AppendNewRecords
      if (!w_.State().AppendMode && w_.State().EditMode && !w_.Records().SetEditMode(false))
        return 0;
      w_.Records().SetAppendMode(!w_.State().AppendMode);
      return 0;
    case 1021: return w_.Modal().ExecModal(TextArg(arg(0)), 8, ids) == 1 ? recordNo() : 0;
    case 1022:
    case 1023:
      // The run mode is 8 for one record and 9 for several, the same pair AppendRec and AppendRecs
      // use. Scripts pass table, comment, form, while this call takes the form before the comment,
      // hence arg(2) ahead of arg(1).
      return w_.Links().AddLinkedRecords(TextArg(arg(0)), "", ids, id == 1022 ? 8 : 9,
                                         TextArg(arg(2)), TextArg(arg(1)), false);
    case 1024:            // CloseWnd
      // Dialog mode is tested before a modal run, and each is ended as accepted. Outside both, the
      // window is hidden and a close message posted; unlike Cancel, a pending edit is not dropped
      // here.
      if (w_.state_.DialogMode) {
        w_.Modal().EndDialog(1);
      } else if (w_.State().ModalState == 1) {
        w_.Modal().OkModal();
      } else {
        w_.hide();
        ui::TApplication::PostUserMessage(&w_, ui::kCloseMessage, 0, 0);
      }
      return 0;
    case 1025:
      // 0 switches to the other view, 1 sets the form and 2 the table; other numbers change
      // nothing.
      switch (IntegerArg(arg(0))) {
        case 0: w_.Pages().SetFormView(!w_.State().FormView); break;
        case 1: w_.Pages().SetFormView(true); break;
        case 2: w_.Pages().SetFormView(false); break;
        default: break;
      }
      return 0;
    case 1026:
      // The arguments come as both targets first, then both pages. A page argument that is no
      // number is stored as 0.
      w_.Pages().TabTarget.Forward = static_cast<std::int32_t>(IntegerArg(arg(0)));
      w_.Pages().TabTarget.Backward = static_cast<std::int32_t>(IntegerArg(arg(1)));
      w_.Pages().TabTarget.PageForward = static_cast<std::int32_t>(IntegerArg(arg(2)));
      w_.Pages().TabTarget.PageBackward = static_cast<std::int32_t>(IntegerArg(arg(3)));
      return 0;
    case 1027: return w_.Pages().ShowPage(static_cast<int>(IntegerArg(arg(0))));
    case 1028:
      // View 1 asks for the form view, matching SetView. The form, arg(3), is passed ahead of the
      // comment, arg(2), as in the linked append methods.
      w_.Links().OpenLinkedTable(TextArg(arg(0)), IntegerArg(arg(1)) == 1, TextArg(arg(3)),
                                 TextArg(arg(2)));
      return 0;
    case 1031: {  // SetColor: a one-page form colours its client
      const auto color = static_cast<controls::TColor>(IntegerArg(arg(0)));
      // With a page control the colour goes to its first sheet and the other sheets keep theirs.
      // Otherwise the client's palette is copied, its window colour changed and the copy set,
      // which leaves the remaining colours alone.
      if (w_.Form().PageControl() != nullptr && w_.Form().PageControl()->Sheet(0) != nullptr) {
        w_.Form().PageControl()->Sheet(0)->SetColor(color);
        w_.Form().PageControl()->Sheet(0)->update();
      } else if (w_.Form().Client() != nullptr) {
        QPalette palette = w_.Form().Client()->palette();
        palette.setColor(QPalette::Window, controls::ColorToQColor(color));
        w_.Form().Client()->setPalette(palette);
        w_.Form().Client()->update();
      }
      return 0;
    }
    case 1032: {  // FindControl
      controls::ILmxMaskControl* control = w_.Form().FindControl(TextArg(arg(0)));
      // The result is written here as an object, and the dispatcher leaves it in place for this
      // id. An unknown name gives object 0.
      frame.Entries[0].Kind = kStackObject;
      frame.Entries[0].Integer = control != nullptr ? control->GetMelloObject() : 0;
      return 0;
    }
    case 1033: {  // Find
      if (!w_.dataSet_ || !w_.dataSet_->Active()) return 0;
      const std::string index = TextArg(arg(0));
      // The key stays UTF-16, while the index name is converted to ANSI by TextArg.
      const std::u16string key = WideBufferText(arg(1).Kind == kStackString ? arg(1).Text : nullptr);
      bool exact = false;
      const std::int32_t found = w_.dataSet_->GoToKey(index, key, false, exact);
      if (found < 1) return found;
      // The index is remembered only after a hit, so a failed search leaves FindNext on the index
      // of the last successful one.
      w_.Searches().LastSearchIndex = index;
      return 0;
    }
    case 1034: return 0;
    case 1035: {  // FindNext
      if (!w_.dataSet_ || !w_.dataSet_->Active()) return 0;
      // Without an earlier search there is no search order to follow, so this moves to the next
      // record in the current order.
      if (w_.Searches().LastSearchIndex.empty()) {
        w_.dataSet_->Next();
        return 0;
      }
      // The guard lives until the return, so it still covers the step that puts the former index
      // back. In between, the data set takes the index of the last search, because Next must
      // follow that order to reach the neighbouring key.
      const TDataSetsDisabled disabled(w_.Grids());
      const std::string before = w_.dataSet_->IndexName();
      w_.dataSet_->SetIndexName(w_.Searches().LastSearchIndex);
      w_.dataSet_->Next();
      w_.dataSet_->SetIndexName(before);
      return 0;
    }
    case 1036:
    case 1037:
    case 1038: {
      // Inside an MDI area the window sits in a QMdiSubWindow, and that frame carries the
      // maximized or minimized state. A free window takes the state itself.
      QWidget* frameWidget = qobject_cast<QMdiSubWindow*>(w_.parentWidget()) != nullptr
                                 ? w_.parentWidget()
                                 : static_cast<QWidget*>(&w_);
      const Qt::WindowState state = id == 1036   ? Qt::WindowMaximized
                                    : id == 1038 ? Qt::WindowMinimized
                                                 : Qt::WindowNoState;
      // setWindowState replaces the former state, so maximizing a minimized window needs no
      // restore in between, and WindowNoState brings back the normal size.
      frameWidget->setWindowState(state);
      return 0;
    }
    default: return 0;
  }
}

}  // namespace cvd::window
