// A data window's linked records and lookups: new or shown records of a
// linked table, the record a link or lookup field refers to, the records
// of a relation field, a typed link value resolved and a lookup field's
// value checked, each through a modal run of the other table's form that
// the frame makes (OnOpenLinkedForm, OnChooseRecords). Owned by the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cvd::controls {
class ILmxMaskControl;
}
namespace cvd::data {
class TCvdDataSet;
}

namespace cvd::window {

class TLmxDataWindow;

class TDataWindowLinks {
 public:
  explicit TDataWindowLinks(TLmxDataWindow& window) : w_(window) {}
  TDataWindowLinks(const TDataWindowLinks&) = delete;
  TDataWindowLinks& operator=(const TDataWindowLinks&) = delete;

  // The lookup a control's enter procedure may name; the link text of the
  // window's modal run.
  std::string LookupTable, LookupKey, LinkText;

  // New records of Table linked over Link in its form's run of Mode (8 one,
  // 9 several); without Table the information that none is suitable. The
  // number of records the run handed back.
  std::int32_t AddLinkedRecords(const std::string& table, const std::string& link,
                                std::vector<std::int32_t>& ids, int mode, const std::string& form,
                                const std::string& caption, bool wantAutoInc);
  // The linked-table chooser over the window's table (LinksOnly: only
  // tables new linked records can be added to): false when there is none
  // (said) or the user cancelled; else the chosen table and its link.
  bool ChooseLinkedTable(bool linksOnly, std::string& table, std::string& link);
  // The menu's "linked records": the chooser, then the chosen table's
  // records linked to the window's (mode 10), or new ones (mode 9).
  void ViewLinkedRecords();
  void AppendLinkedRecords();
  // Table's records linked to the window's record in a run of mode 10.
  void OpenLinkedTable(const std::string& table, bool formView, const std::string& form,
                       const std::string& caption);
  // Chooses the record of Table the field FieldName (a link column, or a
  // lookup's key columns KeyColumns read with ",") refers to in a run of
  // its form; after OK the field holds the chosen record (its AutoInc
  // value, or its key values joined by ","). False when nothing was chosen.
  bool ChooseLinkRecord(const std::string& fieldName, const std::string& keyColumns,
                        const std::string& table, const std::string& caption,
                        const std::string& form);
  // The records of the relation table Table: the ones related to the
  // window's record come marked; after OK Text holds the chosen records'
  // link texts joined by "/". False when nothing was chosen.
  bool ChooseRelationRecords(std::string& text, const std::string& indexName,
                             const std::string& filter, const std::string& table,
                             const std::string& caption, const std::string& form);
  // The lookup of a lookup or relation edit (its button, F4).
  void ControlLookup(controls::ILmxMaskControl& sender);
  void ControlLookupRelation(controls::ILmxMaskControl& sender);
  // The data set's request to resolve a typed link value: the linked
  // table's form chooses the record.
  void DataSetResolveLink(data::TCvdDataSet& sender, int fieldNo, const std::u16string& text,
                          std::int32_t& recordId, bool& cancel);
  // A value typed into a lookup field must name a record of its lookup
  // table; without one the lookup chooser opens.
  bool ValidateLookupControl(controls::ILmxMaskControl& control);

 private:
  TLmxDataWindow& w_;
};

}  // namespace cvd::window
