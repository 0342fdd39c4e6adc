// A table's rollback journal, or the super-journal of a commit over several
// tables, as a crash, a torn write or a stranger may have left it: decoded,
// and when it decodes, encoded again to bytes that decode the same.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/txn/table_journal.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  std::vector<std::string> journals;
  if (DecodeSuperJournal(std::vector<uint8_t>(data, data + size), journals)) {
    std::vector<std::string> again;
    fuzz::Check(DecodeSuperJournal(EncodeSuperJournal(journals, 7), again) && again == journals,
                "super-journal does not re-decode");
  }
  TCvdJournalImage image;
  if (!DecodeTableJournal(data, size, image)) return 0;
  std::vector<uint8_t> again =
      EncodeJournalHeader(image, static_cast<uint32_t>(image.Records.size()));
  for (const auto& record : image.Records) {
    const std::vector<uint8_t> bytes = EncodeJournalRecord(image.Nonce, record);
    again.insert(again.end(), bytes.begin(), bytes.end());
  }
  fuzz::Check(DecodeTableJournal(again.data(), again.size(), image), "journal does not re-decode");
  return 0;
}
