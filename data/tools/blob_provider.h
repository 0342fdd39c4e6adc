// TCvdBlobProvider: a blob field of a data set seen as a picture.
//
// The content's format is told by its first four bytes, read as one
// little-endian 32-bit marker: the first rule of the list whose
// (marker & Mask) == Magic names it. Rules are tried in the order they were
// registered, so a later rule never wins over an earlier one that matches.
// A format that has a reader becomes a picture; anything else (a sound, an
// unknown format, a picture without a host picture to show it) is kept as
// raw bytes, written back unchanged, and shown as a small placeholder.
//
// The rule list belongs to whoever builds the provider (the application
// object owns one and adds its own formats at start); there is no list of
// the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/component.h"
#include "platform/db/data_link.h"
#include "platform/db/stream.h"
#include "platform/image/picture.h"

namespace cvd::data {

// Reads the bytes of a format into a picture; the picture's Status tells
// whether it could.
using TGraphicReader = image::TPicture (*)(std::vector<std::uint8_t> bytes);

struct TImageFormatRule {
  std::uint32_t Mask = 0;
  std::uint32_t Magic = 0;
  std::string Extension;  // lower case
  std::string Description;
  std::uint8_t Kind = 0;
  // Null: the format cannot be shown.
  TGraphicReader GraphicClass = nullptr;
};

// The reader of every picture kind the image library decodes.
image::TPicture ReadGraphic(std::vector<std::uint8_t> bytes);

class TImageFormatRules {
 public:
  // The built-in rules: bitmap, placeable metafile, RIFF wave, in that order.
  TImageFormatRules();
  void RegisterImageFormat(std::uint32_t mask, std::uint32_t magic, const std::string& extension,
                           const std::string& description, std::uint8_t kind, TGraphicReader graphicClass);
  // The first rule that matches Marker; null for none.
  const TImageFormatRule* Find(std::uint32_t marker) const;
  const std::vector<TImageFormatRule>& Rules() const { return rules_; }

 private:
  std::vector<TImageFormatRule> rules_;
};

// The formats the application adds at its start: PCX, GIF, JPEG.
void RegisterApplicationImageFormats(TImageFormatRules& rules);

// The field data link of a provider (or of a control): it looks its field
// up by name whenever the link becomes active or the name changes.
class TCvdFieldDataLink : public db::TDataLink {
 public:
  using TNotifyEvent = std::function<void(TCvdFieldDataLink&)>;

  db::TField* Field() const { return field_; }
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& name);
  bool Modified = false;
  // Named in the message of a field that is not found.
  db::TComponent* Control = nullptr;
  TNotifyEvent OnActiveChange, OnDataChange, OnUpdateData;

 protected:
  void ActiveChanged() override;
  void RecordChanged(db::TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();
  db::TField* field_ = nullptr;
  std::string fieldName_;
};

class TCvdBlobProvider : public db::TComponent {
 public:
  using TReadGraphicEvent = std::function<void(TCvdBlobProvider&, std::int32_t marker, image::TPicture*& graphic)>;

  TCvdBlobProvider(const TImageFormatRules& rules, db::TComponent* owner = nullptr);
  ~TCvdBlobProvider() override;

  db::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(db::TDataSource* source);
  const std::string& FieldName() const { return link_.FieldName(); }
  void SetFieldName(const std::string& name) { link_.SetFieldName(name); }
  TReadGraphicEvent OnReadGraphic;

  // What the last content read was.
  std::uint8_t Kind = 0;
  std::int64_t Size = 0;
  std::string Extension;
  std::string Description;
  // Content not shown as a picture, kept to be written back unchanged.
  const std::optional<std::vector<std::uint8_t>>& RawContent() const { return raw_; }
  // Empty: the content is embedded in the blob.
  std::string LinkedFileName;
  TCvdFieldDataLink& DataLink() { return link_; }

  image::TPicture* Picture() const { return picture_; }
  // The host's picture; the provider puts the graphic into it. A different
  // picture re-reads the field.
  void SetPicture(image::TPicture* picture);

  // The content of Stream, embedded; the data set goes into edit state and
  // the content is written when the record is posted.
  void LoadFromStream(db::TStream& stream);
  // As LoadFromStream, then the blob links to FileName instead of holding it.
  void LoadFromFile(const std::string& fileName);
  bool IsEmbedded() const { return LinkedFileName.empty(); }

  // The 120 x 50 picture shown for content that is not a picture: white,
  // with "[Text]" written word-wrapped into (5, 5)-(115, 45) by the surface
  // that shows it.
  static image::TPicture CreatePlaceholder(const std::string& text);

  // Reading the field again (the data link calls it on every data change).
  void LoadFromField();

 protected:
  void Notification(db::TComponent& component, db::TOperation operation) override;

 private:
  void DataChange();
  void UpdateData();
  void Clear();
  void ReadContent(db::TStream& stream);

  const TImageFormatRules& rules_;
  TCvdFieldDataLink link_;
  image::TPicture* picture_ = nullptr;
  std::optional<std::vector<std::uint8_t>> raw_;
};

inline constexpr const char* kUnknownImageFormat = "Unbekanntes Bildformat";
inline constexpr const char* kCannotShowFormat = "%s kann nicht dargestellt werden";
inline constexpr int kPlaceholderWidth = 120;
inline constexpr int kPlaceholderHeight = 50;

}  // namespace cvd::data
