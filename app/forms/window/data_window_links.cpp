// TLmxDataWindow's linked records: new or shown records of a linked table,
// the record a link or lookup field refers to, the records of a relation
// field and a typed link value resolved, each through a modal run of the
// other table's form that the frame makes (OnOpenLinkedForm,
// OnChooseRecords).
#include <QtWidgets/QApplication>
#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "app/forms/controls/link_edits.h"
#include "app/model/form/mask_element.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/modal_modes.h"
#include "app/dialogs/small_dialogs.h"
#include "data/components/dataset.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"
#include "platform/db/db_errors.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"

namespace cvd::window {

namespace {

// Field values and the literals with \x escapes in this code are ANSI bytes, so text for Qt
// widgets has to be converted through UTF-16 first.
QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

// Empty parts are kept: "a;;b" gives three parts, and an empty text gives one empty part, not
// none. Callers that can't use an empty part skip it themselves.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (true) {
    const size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? separator : "") + parts[i];
  return text;
}

std::string Replace(std::string text, const std::string& what, const std::string& by) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // isn't replaced again.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
    text.replace(at, what.size(), by);
  return text;
}

// The AutoInc column of Table; empty without one.
bool SameName(const std::string& a, const std::string& b) {
  // The lengths are compared first because std::equal reads as many characters from b as a has.
  // The casts to unsigned char are needed since ANSI umlauts can be negative chars, which
  // std::tolower doesn't accept.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The first AutoInc column in definition order counts; an empty name tells the callers to do
// without one.
std::string AutoIncColumn(data::TCvdTable& table) {
  data::TCvdFieldDefs& defs = table.FieldDefsCvd();
  for (int i = 0; i < defs.Count(); ++i)
    if (defs[i].DataTypeCvd() == TCvdDataType::dtAutoInc) return defs[i].Name();
  return {};
}

// The record number of Table's record whose AutoInc value is Id; 0 when
// there is none.
std::int32_t RecordOfAutoInc(data::TCvdTable& table, std::int32_t id) {
  // Locate moves Table to the record it finds, and the record number is read from that position.
  // The table therefore stays on the found record after the call.
  const std::string column = AutoIncColumn(table);
  if (column.empty() || id <= 0) return 0;
  if (!table.Locate(column, db::TVariant(static_cast<std::int64_t>(id)), 0)) return 0;
  return table.GetRecordNumber();
}

// Reads from the record Table stands on, so the caller has to position it first. Without an
// AutoInc column the cursor's own value is used.
std::int32_t AutoIncOf(data::TCvdTable& table) {
  const std::string column = AutoIncColumn(table);
  if (!column.empty()) return static_cast<std::int32_t>(table.FieldByName(column).AsInteger());
  return table.CursorAutoIncValue();
}

}  // namespace

bool TDataWindowLinks::ChooseLinkedTable(bool linksOnly, std::string& table, std::string& link) {
  if (!w_.dataSet_) return false;
  shell::TLmxLinkedTableDialog dialog(&w_);
  dialog.LinksOnly = linksOnly;
  dialog.SetDatabase(&w_.dataSet_->GetDatabase());
  dialog.SetTable(w_.dataSet_.get());
  // An empty choice is reported to the user instead of opening a dialog with nothing to pick.
  if (dialog.Count() == 0) {
    w_.Commands().Information(
        QString::fromUtf8("Es sind keine geeigneten verknüpften Tabellen vorhanden."));
    return false;
  }
  const int result = dialog.exec();
  // The window takes activation and focus back after the modal dialog, whether it was accepted or
  // cancelled.
  w_.activateWindow();
  w_.setFocus();
  if (result != QDialog::Accepted) return false;
  table = dialog.GetSelectedTableFileName();
  // The extension is cut in any letter case: "Orders.DAT" has 10 characters and is resized to 6,
  // "Orders". A name that is only ".dat" stays as it is.
  if (table.size() > 4 && SameName(table.substr(table.size() - 4), ".dat")) table.resize(table.size() - 4);
  if (table.empty()) return false;
  // The link field of the other table is preferred; this table's own link field is used only when
  // the other has none.
  link = dialog.GetForeignLinkField();
  if (link.empty()) link = dialog.GetOwnLinkField();
  return true;
}

void TDataWindowLinks::ViewLinkedRecords() {
  if (!w_.dataSet_) return;
  // The empty table name makes OpenLinkedTable ask the user which linked table to show.
  OpenLinkedTable("", true, "",
                  db::Format("Verkn\xFCpfte Datens\xE4tze f\xFCr %s betrachten",
                             {w_.dataSet_->GetBaseTableName()}));
}

void TDataWindowLinks::AppendLinkedRecords() {
  // The ids have to be passed but are not used afterwards; the refresh after the run is done in
  // AddLinkedRecords.
  std::vector<std::int32_t> ids;
  AddLinkedRecords("", "", ids, 9, "", "Verkn\xFCpfte Datens\xE4tze hinzuf\xFCgen", false);
}

std::int32_t TDataWindowLinks::AddLinkedRecords(const std::string& table, const std::string& link,
                                                std::vector<std::int32_t>& ids, int mode,
                                                const std::string& form, const std::string& caption,
                                                bool wantAutoInc) {
  // Cleared before anything can return, so a cancelled choice leaves the caller with an empty list
  // that matches the result 0, not with old ids.
  ids.clear();
  // The arguments are copied because the dialog may replace them. When the caller names a table,
  // no dialog appears and the given link is used as it is.
  std::string chosenTable = table, chosenLink = link;
  if (table.empty() && !ChooseLinkedTable(true, chosenTable, chosenLink)) return 0;
  if (!w_.Frame.Hooks.OnOpenLinkedForm) return 0;
  TLinkedFormRequest request;
  request.Mode = mode;
  request.Table = chosenTable;
  request.Form = form;
  request.Caption = caption;
  request.Link = chosenLink;
  // The request points to the window's own data source and doesn't copy it, so it must not be kept
  // longer than the window.
  request.Master = &w_.dataSource_;
  request.WantAutoInc = wantAutoInc;
  w_.Frame.Hooks.OnOpenLinkedForm(w_, request, ids);
  // New linked records can change what is allowed and what formulas yield, so actions, enable
  // states and formulas are brought up to date after the run.
  w_.Commands().UpdateActions();
  w_.Rules().UpdateEnableStates();
  w_.Form().RecalcFormulas();
  return static_cast<std::int32_t>(ids.size());
}

void TDataWindowLinks::OpenLinkedTable(const std::string& table, bool formView,
                                       const std::string& form, const std::string& caption) {
  // Link is filled only by the dialog; when the caller names the table, the request goes out with
  // an empty link.
  std::string chosenTable = table, link;
  if (table.empty() && !ChooseLinkedTable(false, chosenTable, link)) return;
  if (!w_.Frame.Hooks.OnOpenLinkedForm) return;
  (void)formView;  // the linked form shows its own view
  TLinkedFormRequest request;
  request.Mode = 10;
  request.Table = chosenTable;
  request.Link = link;
  request.Form = form;
  request.Caption = caption;
  request.Master = &w_.dataSource_;
  std::vector<std::int32_t> ids;
  w_.Frame.Hooks.OnOpenLinkedForm(w_, request, ids);
}

bool TDataWindowLinks::ChooseLinkRecord(const std::string& fieldName, const std::string& keyColumns,
                                        const std::string& table, const std::string& caption,
                                        const std::string& form) {
  if (!w_.dataSet_ || !w_.dataSet_->Active() || !w_.Frame.Hooks.OnGetModuleTable ||
      !w_.Frame.Hooks.OnChooseRecords)
    return false;
  // Both lookups may find nothing. Without a definition the field is treated as a plain lookup
  // field, and without a field the choice still runs but nothing is written.
  db::TField* field = w_.dataSet_->FindField(fieldName);
  data::TCvdFieldDef* def = w_.dataSet_->FieldDefsCvd().Find(fieldName);
  const bool isLink = def != nullptr && def->DataTypeCvd() == TCvdDataType::dtLink;
  // A link field carries the name of its linked table in ExtraText. It is used only when the
  // caller names no table.
  const std::string targetName = isLink && table.empty() ? def->ExtraText : table;
  std::unique_ptr<data::TCvdTable> target = w_.Frame.Hooks.OnGetModuleTable(w_, targetName);
  if (!target) return false;
  target->Open();
  // The run starts on the record the field refers to now.
  const std::vector<std::string> keys = Split(Replace(keyColumns, ",", ";"), ';');
  if (field != nullptr && !field->IsNull()) {
    if (isLink) {
      // A link field stores the AutoInc value of the record, not its record number, so it has to
      // be translated before the target can be positioned.
      const std::int32_t at = RecordOfAutoInc(*target, field->AsInteger());
      if (at > 0) target->SetRecordNumber(at);
    } else if (!keyColumns.empty()) {
      const std::vector<std::string> values = Split(field->AsString(), ',');
      // Only a single key with a single value is looked up. With the key Code, "4711" is located;
      // with Code and City, "4711,Berlin" is not, and the run starts where the target stands after
      // opening.
      if (values.size() == 1 && keys.size() == 1) target->Locate(keys[0], db::TVariant(values[0]), 0);
    }
  }
  TLinkedFormRequest request;
  request.Mode = 2;
  request.Table = targetName;
  request.Form = form;
  request.Caption = !caption.empty() ? caption
                                     : db::Format("Datensatz f\xFCr '%s' selektieren oder neu eingeben und \xFC"
                                                  "bernehmen",
                                                  {fieldName});
  // 0 stands for no start record, as an empty target has no current one to ask.
  request.StartRecord = target->IsEmpty() ? 0 : target->GetRecordNumber();
  std::vector<std::int32_t> ids;
  // A cancelled run and one without a chosen record both end here, before the field or the data
  // set's state is touched.
  if (!w_.Frame.Hooks.OnChooseRecords(w_, request, ids) || ids.empty()) return false;
  // The target reads the chosen record anew: the run may have added it.
  target->Refresh();
  // The ids of this run are used as record numbers. Only the first one counts, since the field
  // refers to a single record.
  target->SetRecordNumber(ids.front());
  if (field == nullptr) return true;
  // A field can be set only while the record is being edited or inserted. A record already in one
  // of these states is left in it, so its other changes stay, and posting is up to the caller.
  if (w_.dataSet_->State() != db::TDataSetState::dsEdit &&
      w_.dataSet_->State() != db::TDataSetState::dsInsert)
    w_.dataSet_->Edit();
  if (isLink) {
    // The target must still stand on the chosen record here, because both branches read their
    // value from its current position.
    field->SetAsInteger(AutoIncOf(*target));
  } else {
    std::vector<std::string> values;
    // The values follow the order of the key columns, joined with commas: Code 4711 and City
    // Berlin give "4711,Berlin". Empty keys, such as the one from an empty column list, are
    // skipped.
    for (const std::string& key : keys)
      if (!key.empty()) values.push_back(target->FieldByName(key).AsString());
    field->SetAsString(Join(values, ","));
  }
  return true;
}

bool TDataWindowLinks::ChooseRelationRecords(std::string& text, const std::string& indexName,
                                             const std::string& filter, const std::string& table,
                                             const std::string& caption, const std::string& form) {
  if (!w_.dataSet_ || !w_.dataSet_->Active() || !w_.Frame.Hooks.OnGetModuleTable ||
      !w_.Frame.Hooks.OnChooseRecords)
    return false;
  // The relation column whose linked table is Table.
  data::TCvdFieldDefs& defs = w_.dataSet_->FieldDefsCvd();
  // 0 means not found yet and also ends the loop at the first match. Without a table name the
  // first relation column is taken and supplies the name.
  int fieldNo = 0;
  std::string targetName = table;
  for (int i = 0; i < defs.Count() && fieldNo == 0; ++i)
    if (defs[i].DataTypeCvd() == TCvdDataType::dtRelation &&
        (table.empty() || SameName(defs[i].ExtraText, table))) {
      fieldNo = defs[i].GetFieldDef().FieldNo;
      if (targetName.empty()) targetName = defs[i].ExtraText;
    }
  if (fieldNo == 0) return false;
  std::unique_ptr<data::TCvdTable> target = w_.Frame.Hooks.OnGetModuleTable(w_, targetName);
  if (!target) return false;
  target->Open();
  TLinkedFormRequest request;
  request.Mode = 3;
  request.Table = targetName;
  request.Form = form;
  request.Filter = filter;
  request.IndexName = indexName;
  request.Caption = !caption.empty() ? caption
                                     : db::Format("Datens\xE4tze f\xFCr '%s' markieren oder neu eingeben und \xFC"
                                                  "bernehmen",
                                                  {targetName});
  // The records related now come marked.
  for (const std::string& item : Split(text, '/')) {
    if (item.empty()) continue;
    std::int16_t match = 0;
    const std::u16string key = os::AnsiToWide(item);
    const std::int32_t id = w_.dataSet_->FindLinkedRecord(fieldNo, key, match);
    if (id <= 0 || match != 2) continue;
    // FindLinkedRecord gives an AutoInc value while Marked holds record numbers, so each one is
    // translated through the target.
    if (const std::int32_t at = RecordOfAutoInc(*target, id); at > 0) request.Marked.push_back(at);
  }
  std::vector<std::int32_t> ids;
  // An empty list is accepted here, unlike in ChooseLinkRecord: it means that no record is related
  // any more, and text becomes empty. Only a cancelled run leaves text as it was.
  if (!w_.Frame.Hooks.OnChooseRecords(w_, request, ids)) return false;
  target->Refresh();
  std::vector<std::string> texts;
  for (const std::int32_t record : ids) {
    target->SetRecordNumber(record);
    // Each chosen record is turned back into its display text through its AutoInc value. A record
    // without such a text is left out of the result.
    if (std::optional<std::string> shown =
            w_.dataSet_->LinkDisplayText(fieldNo, AutoIncOf(*target)))
      texts.push_back(std::move(*shown));
  }
  text = Join(texts, "/");
  return true;
}

void TDataWindowLinks::ControlLookup(controls::ILmxMaskControl& sender) {
  auto* lookup = dynamic_cast<controls::TLmxLookupTableEdit*>(&sender);
  if (lookup == nullptr || lookup->DataField().empty()) return;
  if (!ChooseLinkRecord(lookup->DataField(), lookup->LookupColumns, lookup->LookupTable(), lookup->Comment,
                        lookup->LookupFormName))
    return;
  // The field was set behind the control's back, so the control has to show it again.
  if (lookup->Binding() != nullptr) lookup->Binding()->ShowField();
}

void TDataWindowLinks::ControlLookupRelation(controls::ILmxMaskControl& sender) {
  auto* relation = dynamic_cast<controls::TLmxDBRelationEdit*>(&sender);
  // The result goes into the control's text and not into the field, so the lookup is offered only
  // while the record is being edited or appended.
  if (relation == nullptr || (!w_.State().EditMode && !w_.State().AppendMode)) return;
  // The control shows one entry per line, while ChooseRelationRecords works with slashes. The
  // lines "A" and "B" go in as "A/B", and the result is spread over lines again below.
  std::string text = os::WideToAnsi(relation->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("/")).toStdU16String());
  if (!ChooseRelationRecords(text, relation->LookupIndexName, relation->LookupFilter, relation->LookupTable(),
                             relation->Comment, relation->LookupFormName))
    return;
  relation->setPlainText(FromAnsi(Replace(text, "/", "\r\n")));
}

void TDataWindowLinks::DataSetResolveLink(data::TCvdDataSet& sender, int fieldNo,
                                          const std::u16string& text, std::int32_t& recordId,
                                          bool& cancel) {
  // Refusal is the starting value, so each early return cancels; only a record that was really
  // chosen clears it at the end.
  cancel = true;
  if (!w_.Frame.Hooks.OnOpenLinkedForm) return;
  data::TCvdFieldDefs& defs = sender.FieldDefsCvd();
  if (fieldNo < 1 || fieldNo > defs.Count()) return;
  // Field numbers start at 1 and the definitions at 0, so field 3 reads defs[2]. The range check
  // above keeps both ends valid.
  data::TCvdFieldDef& def = defs[fieldNo - 1];
  TLinkedFormRequest request;
  request.Mode = 2;
  request.Table = def.ExtraText;
  request.Link = def.Name();
  request.LinkText = os::WideToAnsi(text);
  // The literal is split after \xFC because the letters "be" that follow are hex digits and would
  // otherwise be read as part of the escape.
  request.Caption = db::Format("Eintrag f\xFCr '%s' selektieren oder neu eingeben und \xFC" "bernehmen.",
                               {os::WideToAnsi(text)});
  // The caller wants the value a link stores, so AutoInc values are asked for instead of record
  // numbers.
  request.WantAutoInc = true;
  (void)recordId;
  std::vector<std::int32_t> ids;
  w_.Frame.Hooks.OnOpenLinkedForm(w_, request, ids);
  if (ids.empty()) return;
  recordId = ids.front();
  cancel = false;
}

}  // namespace cvd::window
