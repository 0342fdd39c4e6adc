// TCvdBlobStream: the stream over the cached content of a memo, wide-memo
// or blob field of a TCvdDataSet's active record.
//
// Cached bytes, as the engine stores them:
//   memo (7)       the text, Windows-1252
//   wide memo (19) UTF-16LE, an even number of bytes
//   blob (11)      u16 marker, then
//                    marker even: the content; media kind = marker / 2
//                    marker odd:  a linked file: u16 name length + the name
//                                 (Windows-1252, relative to the database
//                                 directory); media kind = (marker + 1) / 2;
//                                 in the cache only, the file's content
//                                 follows once read. 0xFFFF: linked, kind 0.
//
// Positions are absolute within the cached bytes; Seek answers them minus
// DataOffset, so readers see the content without marker and name while
// Size counts them. Positions stay within 0 .. 2^31 - 1: a seek outside
// raises instead of wrapping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/dataset.h"
#include "platform/db/stream.h"

namespace cvd::data {

class TCvdDataSet;

// 1 bitmap, 2 PCX, 3 sound, 4 metafile, 5 GIF, 6 JPEG, 0 any other.
int MediaTypeFromExt(const std::string& fileName);

// The head of a blob column's cached bytes. Short or cut bytes give what
// they hold: DataOffset never passes the end, the name never reads past it.
struct TCvdBlobHeader {
  std::int16_t Marker = 0;
  std::uint8_t MediaType = 0;
  bool Embedded = true;
  std::int64_t DataOffset = 0;
  std::string LinkedName;
};
TCvdBlobHeader ParseBlobHeader(std::string_view bytes);

class TCvdBlobStream : public db::TStream {
 public:
  // A write mode checks the field and the data set's state before the
  // cached content is emptied, so a refused stream changes nothing.
  TCvdBlobStream(db::TField& field, db::TBlobStreamMode mode);
  ~TCvdBlobStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, db::TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t) override {}

  // S gets (Count + 1) / 2 characters from the start of the cached bytes.
  void ReadWideString(std::u16string& s, std::int64_t count);

  std::int64_t DataOffset() const { return dataOffset_; }
  bool Opened() const { return opened_; }
  bool Modified() const { return modified_; }

  // A writer may set these before the first write to choose the marker.
  std::uint8_t MediaType = 0;
  bool Embedded = true;

 private:
  const std::string& Bytes();

  TCvdDataSet* dataSet_ = nullptr;
  db::TField* field_ = nullptr;
  db::TRecordBuffer buffer_ = nullptr;
  bool opened_ = false;
  bool modified_ = false;
  bool isBlobColumn_ = false;
  bool readOnly_ = false;
  std::int64_t dataOffset_ = 0;
  std::int64_t position_ = 0;
  std::string scratch_;
};

}  // namespace cvd::data
