// The data-set conformance suite on the in-memory data set.
#include "platform/db/testing/dataset_conformance.h"
#include "platform/db/testing/mem_dataset.h"

namespace cvd::db {

// Runs the shared DataSetConformance suite on TMemDataSet by telling it, through a traits
// specialization, how to build, link and instrument such a set. Both builders open the set to
// append rows and hand it back closed. The specialization has to stand before the instantiation at
// the end, which is what makes the compiler use it.
template <>
struct TConformanceTraits<TMemDataSet> {
  static std::unique_ptr<TMemDataSet> Make(int rows) {
    auto ds = std::make_unique<TMemDataSet>();
    ds->SetName("Mem");
    ds->FieldDefs().Add("Nr", TFieldType::ftInteger, 0, true);
    ds->FieldDefs().Add("Name", TFieldType::ftString, 20, true);
    ds->FieldDefs().Add("Notiz", TFieldType::ftMemo);
    ds->Open();
    // Each row supplies Nr and Name only, so Notiz gets no value.
    for (int i = 1; i <= rows; ++i) ds->AppendRecord({i, "R" + std::to_string(i)});
    ds->Close();
    return ds;
  }
  static std::unique_ptr<TMemDataSet> MakeDetail(const std::vector<std::pair<int, std::string>>& rows) {
    auto ds = std::make_unique<TMemDataSet>();
    ds->FieldDefs().Add("Nr", TFieldType::ftInteger);
    ds->FieldDefs().Add("MasterNr", TFieldType::ftInteger);
    ds->FieldDefs().Add("Text", TFieldType::ftString, 20);
    ds->Open();
    int nr = 0;
    // Each pair is master number and text, while Nr counts the detail rows from 1: a first pair
    // (2, "a") becomes the row 1, 2, "a".
    for (const auto& [master, text] : rows) ds->AppendRecord({++nr, master, text});
    ds->Close();
    return ds;
  }
  static void LinkDetail(TMemDataSet& detail, TDataSource& master, const std::string& masterFields,
                         const std::string& detailFields) {
    detail.DetailFields = detailFields;
    detail.SetMasterSource(&master);
    detail.SetMasterFields(masterFields);
  }
  static bool LogHooks(TMemDataSet& ds, std::vector<std::string>* log) {
    ds.HookLog = log;
    return true;
  }
  static bool FailHook(TMemDataSet& ds, const std::string& hook) {
    ds.FailHook = hook;
    return true;
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Mem, DataSetConformance, ::testing::Types<TMemDataSet>);

}  // namespace cvd::db
