/*
 * Connects a relation's key comparison to a run sorter, and flattens whole rows with their memos
 * and blobs into byte entries for a spill queue. Both take their memory budget from the session's
 * SortMemoryBytes. Push and Next of the row spill mirror each other: fields are read back in the
 * order and widths they were written, so a change to one needs the same change in the other.
 * Failures travel as exceptions until a caller's handler passes them to KeySortFailure.
 */
#include "engine/sql/exec/spill_sort.h"

#include <cstring>
#include <string_view>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/relation/index_keys.h"

namespace cvd {

// The entry size is computed from keySize_ and payloadBytes_, so both must stay declared before
// sorter_. A 12-byte key with 4 payload bytes gives entries of 16.
TCvdKeySort::TCvdKeySort(TCvdServices& services, const TCvdKeyComparer& comparer,
                         std::size_t payloadBytes)
    : keySize_(static_cast<std::size_t>(comparer.KeySize())),
      payloadBytes_(payloadBytes),
      sorter_(
          keySize_ + payloadBytes_, services.SortMemoryBytes,
          [&comparer](const std::uint8_t* a, const std::uint8_t* b) {
            // Less needs a variable for this argument; its value is dropped, as only the order
            // counts here.
            bool unique = true;
            return comparer.Less(a, b, unique);
          },
          // An integer lead part sorts by its number a byte at a time; only
          // equal numbers meet the comparison.
          comparer.HasOrderPrefix() ? TCvdRunSorter::TPrefix([&comparer](const std::uint8_t* key) {
            return comparer.OrderPrefix(key);
          })
                                    : nullptr) {}

namespace {

// A row's entry: the record's length and bytes, then per memo or blob its
// column, its kind (0 bytes, 1 wide text) and its length and bytes.
template <class T>
void PutNumber(std::vector<std::uint8_t>& out, T value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

template <class T>
T TakeNumber(const std::vector<std::uint8_t>& in, std::size_t& at) {
  T value{};
  // At never passes the end, so the subtraction cannot wrap, whereas adding a large length to it
  // might.
  if (in.size() - at < sizeof value) RaiseEngineError(kErrReadFailed, std::string_view("spill file"));
  // Copied rather than cast: after a 5-byte record the next number starts at offset 9, which is
  // unaligned.
  std::memcpy(&value, in.data() + at, sizeof value);
  at += sizeof value;
  return value;
}

const std::uint8_t* TakeBytes(const std::vector<std::uint8_t>& in, std::size_t& at,
                              std::size_t bytes) {
  if (in.size() - at < bytes) RaiseEngineError(kErrReadFailed, std::string_view("spill file"));
  // Points into the entry itself, so it holds only until the entry is refilled.
  const std::uint8_t* p = in.data() + at;
  at += bytes;
  return p;
}

}  // namespace

TCvdRowSpill::TCvdRowSpill(TCvdServices& services) : queue_(services.SortMemoryBytes) {}

// A 10-byte record with one 3-byte memo makes an entry of 4 + 10 + 9 + 3 = 26 bytes, 9 being the
// memo's column, kind and length.
void TCvdRowSpill::Push(std::span<const std::uint8_t> record, const TCvdBlobDataList& blobs) {
  head_.clear();
  PutNumber(head_, static_cast<std::uint32_t>(record.size()));
  std::vector<std::span<const std::uint8_t>> parts;
  parts.reserve(2 + 2 * blobs.size());
  std::vector<std::size_t> heads;
  // The heads go into one buffer first: its growth would move spans taken
  // too early.
  for (const TCvdBlobData& blob : blobs) {
    heads.push_back(head_.size());
    // Wide text wins when present; a blob with both texts empty is stored as kind 0 with length 0.
    const bool wide = !blob.WideText.empty();
    PutNumber(head_, static_cast<std::int32_t>(blob.Column));
    PutNumber(head_, static_cast<std::uint8_t>(wide ? 1 : 0));
    PutNumber(head_, static_cast<std::uint32_t>(wide ? blob.WideText.size() * sizeof(char16_t)
                                                     : blob.Text.size()));
  }
  // The closing offset gives the last head its end: two blobs yield 4, 13, 22.
  heads.push_back(head_.size());
  parts.emplace_back(head_.data(), sizeof(std::uint32_t));
  parts.push_back(record);
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const TCvdBlobData& blob = blobs[i];
    parts.emplace_back(head_.data() + heads[i], heads[i + 1] - heads[i]);
    if (!blob.WideText.empty()) {
      parts.emplace_back(reinterpret_cast<const std::uint8_t*>(blob.WideText.data()),
                         blob.WideText.size() * sizeof(char16_t));
    } else {
      parts.emplace_back(reinterpret_cast<const std::uint8_t*>(blob.Text.data()), blob.Text.size());
    }
  }
  queue_.Push(parts);
}

bool TCvdRowSpill::Next(std::vector<std::uint8_t>& record, TCvdBlobDataList& blobs) {
  blobs.clear();
  if (!queue_.Next(entry_)) return false;
  std::size_t at = 0;
  const auto recordBytes = TakeNumber<std::uint32_t>(entry_, at);
  const std::uint8_t* bytes = TakeBytes(entry_, at, recordBytes);
  record.assign(bytes, bytes + recordBytes);
  // No blob count is stored; the entry's end stops the loop, at once for a row without blobs.
  while (at < entry_.size()) {
    TCvdBlobData blob;
    blob.Column = TakeNumber<std::int32_t>(entry_, at);
    const bool wide = TakeNumber<std::uint8_t>(entry_, at) != 0;
    const auto length = TakeNumber<std::uint32_t>(entry_, at);
    const std::uint8_t* data = TakeBytes(entry_, at, length);
    if (wide) {
      blob.WideText.resize(length / sizeof(char16_t));
      std::memcpy(blob.WideText.data(), data, blob.WideText.size() * sizeof(char16_t));
    } else {
      blob.Text.assign(reinterpret_cast<const char*>(data), length);
    }
    blobs.push_back(std::move(blob));
  }
  return true;
}

int16_t KeySortFailure(TCvdServices& services) {
  // Reads the exception being handled. Services get the positive code, the caller its negative: 3
  // is answered as -3.
  const TCvdFailure failure = CurrentFailure();
  services.SetError(failure.Code, failure.Argument);
  return static_cast<int16_t>(-failure.Code);
}

}  // namespace cvd
