/*
 * Builds and takes apart blobs led by a 16-bit kind word, whose lowest bit tells a link from
 * embedded bytes. Apart from the raw decoder, the readers check the length before they touch the
 * header and answer 0 or empty when the blob is too short.
 */
#include "engine/storage/tablefile/blob_kind.h"

#include "engine/foundation/base/buffer_codec.h"

namespace cvd {

uint16_t DecodeBlobKind(const void* bytes) noexcept { return ThvMemory::ReadSmallInt(bytes, 0); }

uint16_t BlobKindOf(std::string_view blob) noexcept {
  // 0 is even, so LinkedBlobName takes a blob this short for one without a link.
  return blob.size() < kBlobKindBytes ? 0 : DecodeBlobKind(blob.data());
}

std::string EncodeEmbeddedBlob(uint16_t format, std::string_view data) {
  std::string blob(kBlobKindBytes, '\0');
  ThvMemory::WriteSmallInt(blob.data(), 0, EmbeddedBlobKind(format));
  blob.append(data);
  return blob;
}

bool EncodeLinkedBlob(uint16_t format, std::string_view fileName, std::string& blob) {
  if (fileName.size() > UINT16_MAX) return false;
  blob.assign(kBlobLinkHeaderBytes, '\0');
  ThvMemory::WriteSmallInt(blob.data(), 0, LinkedBlobKind(format));
  ThvMemory::WriteSmallInt(blob.data(), kBlobKindBytes, static_cast<uint16_t>(fileName.size()));
  blob.append(fileName);
  return true;
}

std::string_view BlobContent(std::string_view blob) noexcept {
  return blob.size() < kBlobKindBytes ? std::string_view() : blob.substr(kBlobKindBytes);
}

std::string LinkedBlobName(std::string_view blob) {
  if (blob.size() < kBlobLinkHeaderBytes || !IsLinkedBlobKind(BlobKindOf(blob))) return {};
  const size_t stated = ThvMemory::ReadSmallInt(blob.data(), kBlobKindBytes);
  // substr stops at the blob's end: 01 00 05 00 78 2E states five bytes but yields "x.".
  return std::string(blob.substr(kBlobLinkHeaderBytes, stated));
}

}  // namespace cvd
