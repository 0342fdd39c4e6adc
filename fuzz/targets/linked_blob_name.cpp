// The kind word codec of stored blobs: any bytes as a blob's content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/storage/tablefile/blob_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view blob(reinterpret_cast<const char*>(data), size);
  const std::string name = cvd::LinkedBlobName(blob);
  // The name is always the bytes after the link header, never more.
  if (!name.empty() && (size < 4 || blob.substr(4, name.size()) != name)) std::abort();
  // What was read encodes back to itself, in either form.
  std::string again;
  if (!cvd::EncodeLinkedBlob(cvd::bfWave, name, again) || cvd::LinkedBlobName(again) != name)
    std::abort();
  const std::string embedded = cvd::EncodeEmbeddedBlob(cvd::bfGif, blob);
  if (cvd::BlobContent(embedded) != blob || cvd::BlobKindOf(embedded) != 10) std::abort();
  return 0;
}
