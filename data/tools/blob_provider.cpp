/*
 * Shows a blob field as a picture and writes it back when the record is posted. Every load goes
 * through ReadContent, which turns the first four bytes into a marker, looks it up in the rule
 * list and leaves the content either in the host's picture or in raw_. Data set events arrive
 * through the field link: a data change reads the field again, while an update writes only if
 * Modified was set by a load. LinkedFileName decides the way back, either the bytes themselves or
 * a link to a file. Because ReadContent clears that name, callers set it afterwards.
 */
#include "data/tools/blob_provider.h"

#include <algorithm>
#include <stdexcept>

#include "data/components/blob_stream.h"
#include "data/components/dataset.h"
#include "platform/db/db_errors.h"
#include "platform/image/picture_kind.h"
#include "platform/image/raster.h"
#include "platform/os/file.h"
#include "platform/os/path.h"

namespace cvd::data {

namespace {

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The whole stream from its start.
std::vector<std::uint8_t> ReadAll(db::TStream& stream) {
  // Seeks to the start first, so a caller may pass a stream that stands at its end, as
  // LoadFromFile does after filling its memory stream. Zero or a negative count ends the loop.
  std::vector<std::uint8_t> bytes;
  stream.Seek(0, db::TSeekOrigin::Beginning);
  std::uint8_t chunk[65536];
  for (;;) {
    std::int64_t n = stream.Read(chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

}  // namespace

image::TPicture ReadGraphic(std::vector<std::uint8_t> bytes) { return image::TPicture::FromBytes(std::move(bytes)); }

// ----------------------------------------------------------------------------
// Rules

TImageFormatRules::TImageFormatRules() {
  // A mask selects the marker bytes that count. Bitmap content starting 42 4D gives a marker
  // ending in 4D42, and the mask 0x0000FFFF ignores the two bytes after it. The null reader of the
  // wave rule makes ReadContent show a placeholder.
  RegisterImageFormat(0x0000FFFF, 0x00004D42, "bmp", "Windows Bitmap", image::kKindBitmap, &ReadGraphic);
  RegisterImageFormat(0xFFFFFFFF, 0x9AC6CDD7, "wmf", "Windows Meta File", image::kKindMetafile, &ReadGraphic);
  RegisterImageFormat(0xFFFFFFFF, 0x46464952, "wav", "Windows Wave", image::kKindWave, nullptr);
}

void TImageFormatRules::RegisterImageFormat(std::uint32_t mask, std::uint32_t magic, const std::string& extension,
                                            const std::string& description, std::uint8_t kind,
                                            TGraphicReader graphicClass) {
  rules_.push_back({mask, magic, LowerAscii(extension), description, kind, graphicClass});
}

// The result points into rules_, so registering another format can invalidate it. Use it before
// the list grows.
const TImageFormatRule* TImageFormatRules::Find(std::uint32_t marker) const {
  for (const TImageFormatRule& r : rules_)
    if ((marker & r.Mask) == r.Magic) return &r;
  return nullptr;
}

void RegisterApplicationImageFormats(TImageFormatRules& rules) {
  // Only the first byte is compared here, so this rule matches any content that starts with 0A.
  // Rules with longer markers that may start with the same byte have to be registered before it.
  rules.RegisterImageFormat(0x000000FF, 0x0000000A, "pcx", "PCX", image::kKindPcx, &ReadGraphic);
  rules.RegisterImageFormat(0xFFFFFFFF, 0x38464947, "gif", "Compuserve GIF", image::kKindGif, &ReadGraphic);
  rules.RegisterImageFormat(0x0000FFFF, 0x0000D8FF, "jpg", "JPEG", image::kKindJpeg, &ReadGraphic);
}

// ----------------------------------------------------------------------------
// TCvdFieldDataLink

void TCvdFieldDataLink::UpdateField() {
  // Cleared before the lookup, so an inactive link, an empty name or a failed search leaves no
  // pointer to a field of an earlier data set.
  field_ = nullptr;
  if (!Active() || fieldName_.empty()) return;
  field_ = DataSet()->FindField(fieldName_);
  if (field_ != nullptr) return;
  if (Control != nullptr && !Control->Name().empty())
    db::DatabaseErrorFmt("%s: Field '%s' not found", {Control->Name(), fieldName_});
  db::DatabaseErrorFmt("Field '%s' not found", {fieldName_});
}

void TCvdFieldDataLink::SetFieldName(const std::string& name) {
  if (name == fieldName_) return;
  // While the link is inactive the name is merely stored; ActiveChanged does the lookup later.
  fieldName_ = name;
  UpdateField();
}

void TCvdFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(*this);
}

void TCvdFieldDataLink::RecordChanged(db::TField* field) {
  // A null field stands for the whole record and always passes; a change to some other field is
  // ignored. Modified is reset after the handler, since what is shown now comes from the data set.
  if (field != nullptr && field != field_) return;
  if (OnDataChange) OnDataChange(*this);
  Modified = false;
}

void TCvdFieldDataLink::UpdateData() {
  // Without this check, posting a record whose blob was not touched would write the content again.
  // The flag is cleared after the handler, so it stays set if the handler throws.
  if (!Modified) return;
  if (field_ != nullptr && OnUpdateData) OnUpdateData(*this);
  Modified = false;
}

// ----------------------------------------------------------------------------
// TCvdBlobProvider

TCvdBlobProvider::TCvdBlobProvider(const TImageFormatRules& rules, db::TComponent* owner)
    : db::TComponent(owner), rules_(rules) {
  // The handlers capture this, which is sound because link_ is a member and the class detaches it
  // in its destructor. The rules are held by reference and must outlive the provider.
  link_.Control = this;
  link_.OnActiveChange = [this](TCvdFieldDataLink&) { DataChange(); };
  link_.OnDataChange = [this](TCvdFieldDataLink&) { DataChange(); };
  link_.OnUpdateData = [this](TCvdFieldDataLink&) { UpdateData(); };
}

TCvdBlobProvider::~TCvdBlobProvider() {
  // Has to come before the source is detached: a change event raised by that reaches DataChange,
  // which does nothing once the component is being destroyed.
  MarkDestroying();
  if (db::TDataSource* source = link_.DataSource()) RemoveFreeNotification(*source);
  link_.SetDataSource(nullptr);
}

void TCvdBlobProvider::SetDataSource(db::TDataSource* source) {
  // During loading, a source that is already set wins over a later one.
  if (Loading() && link_.DataSource() != nullptr) return;
  if (db::TDataSource* old = link_.DataSource(); old != nullptr && old != source) RemoveFreeNotification(*old);
  link_.SetDataSource(source);
  if (source != nullptr) FreeNotification(*source);
}

void TCvdBlobProvider::Notification(db::TComponent& component, db::TOperation operation) {
  db::TComponent::Notification(component, operation);
  // The source is going away, so the link lets go of it before the pointer dangles.
  if (operation == db::TOperation::opRemove && &component == link_.DataSource()) link_.SetDataSource(nullptr);
}

void TCvdBlobProvider::SetPicture(image::TPicture* picture) {
  // The picture stays the host's property. Reading again matters when the content was kept raw for
  // want of a picture: with one present, ReadContent can now decode it.
  if (picture == picture_) return;
  picture_ = picture;
  LoadFromField();
}

void TCvdBlobProvider::DataChange() {
  if (!Destroying()) LoadFromField();
}

void TCvdBlobProvider::Clear() {
  // Overwrites the host's object in place; picture_ itself stays set.
  if (picture_ != nullptr) *picture_ = image::TPicture{};
  raw_.reset();
  LinkedFileName.clear();
  Kind = 0;
  Extension.clear();
  Description.clear();
  Size = 0;
}

void TCvdBlobProvider::LoadFromField() {
  db::TDataSet* dataSet = link_.DataSet();
  // Returning before Clear keeps the last content while there is no active data set. Past this
  // point the old content is gone, even if the field turns out to be missing.
  if (dataSet == nullptr || FieldName().empty() || !dataSet->Active()) return;
  Clear();
  db::TField* field = link_.Field();
  if (field == nullptr) return;
  std::unique_ptr<db::TStream> stream = dataSet->CreateBlobStream(*field, db::TBlobStreamMode::bmRead);
  ReadContent(*stream);
  auto* engineDataSet = dynamic_cast<TCvdDataSet*>(dataSet);
  // Set after ReadContent, whose Clear would wipe it. Data sets of another kind get an empty name
  // and so count as embedded.
  LinkedFileName = engineDataSet != nullptr ? engineDataSet->GetLinkedBlobFileName(*field) : std::string();
}

image::TPicture TCvdBlobProvider::CreatePlaceholder(const std::string& text) {
  image::TPicture p;
  p.Raster.Allocate(kPlaceholderWidth, kPlaceholderHeight);
  // Only the raster and the message are filled. Bytes stays empty, so the real content has to be
  // kept in raw_ to be written back.
  std::fill(p.Raster.Pixels.begin(), p.Raster.Pixels.end(), std::uint8_t{255});
  p.Message = "[" + text + "]";
  return p;
}

void TCvdBlobProvider::ReadContent(db::TStream& stream) {
  Clear();
  std::vector<std::uint8_t> bytes = ReadAll(stream);
  if (bytes.size() < 4) return;
  // The first byte is the lowest: 47 49 46 38 becomes 0x38464947. The fourth byte is widened to
  // unsigned before the shift, because a value from 0x80 up would otherwise reach the sign bit.
  // The marker may thus be negative, and it is cast back to unsigned for Find.
  const std::int32_t marker = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) | bytes[1] << 8 |
                                                        bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
  if (OnReadGraphic) {
    // What a handler hands back is not used: the rules decide.
    image::TPicture* graphic = nullptr;
    OnReadGraphic(*this, marker, graphic);
  }
  // Taken now because every branch below moves bytes away.
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  const TImageFormatRule* rule = rules_.Find(static_cast<std::uint32_t>(marker));
  if (rule == nullptr) {
    if (picture_ != nullptr) *picture_ = CreatePlaceholder(kUnknownImageFormat);
    raw_ = std::move(bytes);
  } else {
    Kind = rule->Kind;
    Extension = rule->Extension;
    Description = rule->Description;
    if (rule->GraphicClass == nullptr) {
      if (picture_ != nullptr) *picture_ = CreatePlaceholder(db::Format(kCannotShowFormat, {rule->Description}));
      // raw_ takes precedence over the picture in UpdateData, so the placeholder is never written
      // in place of the content.
      raw_ = std::move(bytes);
    } else if (picture_ != nullptr) {
      *picture_ = rule->GraphicClass(std::move(bytes));
    } else {
      raw_ = std::move(bytes);
    }
  }
  Size = size;
}

void TCvdBlobProvider::LoadFromStream(db::TStream& stream) {
  // Edit state comes first, before the old content is dropped. Modified is set last; it is what
  // lets UpdateData write at posting.
  link_.Edit();
  Clear();
  ReadContent(stream);
  link_.Modified = true;
}

void TCvdBlobProvider::LoadFromFile(const std::string& fileName) {
  os::THandle h = os::FileOpen(os::NativePath(fileName), os::kAccessRead, os::kDenyNone);
  // The literal is split after \xF6 because the following f's would otherwise be read as more hex
  // digits.
  if (h == os::kInvalidHandle) db::DatabaseErrorFmt("Datei %s kann nicht ge\xF6" "ffnet werden", {fileName});
  db::TMemoryStream content;
  std::int64_t at = 0;
  std::uint8_t chunk[65536];
  for (;;) {
    std::int32_t n = os::FileRead(h, chunk, at, sizeof chunk);
    if (n <= 0) break;
    content.WriteBuffer(chunk, n);
    at += n;
  }
  os::FileClose(h);
  LoadFromStream(content);
  // Must follow LoadFromStream, which clears the name. From here on IsEmbedded is false and
  // posting stores a link.
  LinkedFileName = fileName;
}

void TCvdBlobProvider::UpdateData() {
  db::TDataSet* dataSet = link_.DataSet();
  db::TField* field = link_.Field();
  if (dataSet == nullptr || field == nullptr || !dataSet->Active()) return;
  if (IsEmbedded()) {
    std::unique_ptr<db::TStream> stream = dataSet->CreateBlobStream(*field, db::TBlobStreamMode::bmWrite);
    if (auto* blob = dynamic_cast<TCvdBlobStream*>(stream.get())) {
      // The blob's kind and embedded flag are set before the first byte is written; other stream
      // types just receive the bytes.
      blob->MediaType = Kind;
      blob->Embedded = true;
    }
    // Raw content first, else the bytes the picture was read from. With neither, the stream is
    // opened for writing but gets nothing.
    if (raw_.has_value()) {
      if (!raw_->empty()) stream->WriteBuffer(raw_->data(), static_cast<std::int64_t>(raw_->size()));
    } else if (picture_ != nullptr && !picture_->Bytes.empty()) {
      stream->WriteBuffer(picture_->Bytes.data(), static_cast<std::int64_t>(picture_->Bytes.size()));
    }
    return;
  }
  auto* engineDataSet = dynamic_cast<TCvdDataSet*>(dataSet);
  if (engineDataSet == nullptr) throw std::runtime_error("Cannot link blobs to non-CorvoDB tables");
  // Only the name is handed over here; the bytes loaded for display are not written to the field.
  engineDataSet->LinkBlobFile(*field, LinkedFileName);
}

}  // namespace cvd::data
