// The image control: its picture from the blob provider or the logo, the
// context menu's commands, reading and writing its element, and its script
// member.
#include "app/forms/controls/image.h"

#include <QtCore/QBuffer>
#include <QtCore/QFileInfo>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/editor_windows.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"
#include "app/dialogs/small_dialogs.h"
#include "data/tools/blob_provider.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/data_link.h"
#include "platform/db/stream.h"
#include "platform/image/picture_kind.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/image_bridge.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/core/sound_player.h"

namespace cvd::controls {

namespace {

// An empty vector means an empty file; nullopt means no name, a file that did not open or a read
// error, so callers must test the optional and not the size. The name is taken as UTF-8.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& name) {
  if (name.empty()) return std::nullopt;
  QFile file(QString::fromStdString(name));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // readAll returns whatever it got before an error, so the error is asked for afterwards and a
  // half-read file is refused.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The bitmap file of what is shown (for the clipboard's bitmap format).
std::vector<uint8_t> BitmapBytes(const image::TRaster& raster) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  ui::ToQImage(raster).convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP");
  return {bytes.begin(), bytes.end()};
}

}  // namespace

// ===== construction ==============================================================

TLmxImage::TLmxImage(const TControlCreateArgs& args)
    : QFrame(args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  provider_ = std::make_unique<data::TCvdBlobProvider>(*args.Unit.ImageRules);
  // Every change of the field's content shows at once.
  data::TCvdFieldDataLink& link = provider_->DataLink();
  for (data::TCvdFieldDataLink::TNotifyEvent* event : {&link.OnDataChange, &link.OnActiveChange}) {
    *event = [this, inner = *event](data::TCvdFieldDataLink& l) {
      if (inner) inner(l);
      update();
    };
  }
  // The provider works on picture_ through this address, so the member must live as long as the
  // provider does.
  provider_->SetPicture(&picture_);
  // Three answers: true embeds the file, false links to it, and nullopt means the dialog was
  // cancelled and Load stops.
  AskEmbed = [this]() -> std::optional<bool> {
    shell::TLmxPictureOptionDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.IsEmbedSelected();
  };
  Publish();
  SetFrameType(ftStandard);
  // A tab stop like the other field controls: the keyboard reaches the
  // picture and its context menu (no focus rectangle is drawn).
  setFocusPolicy(Qt::StrongFocus);
  impl_.RelayWidgetEvents();
}

TLmxImage::~TLmxImage() {
  // Both go while the other members still exist: the menu's actions and the link's handlers
  // capture this, and the provider holds the address of picture_.
  menu_.reset();
  provider_.reset();
}

void TLmxImage::Publish() {
  TPublishedProperties& p = published_;
  PublishCommonProperties(p, *this);
  p.Add("ActionType", [this] { return std::string(actionType_ == atUrl ? "atUrl" : "atMacro"); },
        [this](const std::string& v) { actionType_ = v == "atUrl" ? atUrl : atMacro; });
  p.Add("AllowExport", [this] { return BooleanText(allowExport_); },
        [this](const std::string& v) { allowExport_ = BooleanFromText(v); });
  p.Add("DataField", [this] { return DataField(); }, [this](const std::string& v) { SetDataField(v); });
  p.Add("EnableNewOnly", [this] { return BooleanText(enableNewOnly_); },
        [this](const std::string& v) { enableNewOnly_ = BooleanFromText(v); });
  PublishText(p, "EnableCondition", enableCondition_);
  p.Add("FileName", [this] { return fileName_; }, [this](const std::string& v) { SetFileName(v); });
  PublishText(p, "OnChangeAction", onChange_);
  p.Add("OnClickAction", [this] { return onClick_; }, [this](const std::string& v) { SetOnClickAction(v); });
  PublishText(p, "OnDblClickAction", onDblClick_);
  PublishText(p, "OnEnterAction", onEnter_);
  PublishText(p, "OnExitAction", onExit_);
  // A text other than ismNormal is taken as stretching: ismNormal sets mode 0, the rest mode 2.
  p.Add("ShowMode", [this] { return std::string(stretch_ ? "ismStretch" : "ismNormal"); },
        [this](const std::string& v) { SetShowMode(v == "ismNormal" ? 0 : 2); });
  // Read by the inspector; a picture is chosen in the picture editor, and
  // the inspector's row removes it.
  p.Add("Picture", [this] { return embedded_ ? std::string("Eingebettet") : fileName_; });
  inspectable_.Hooks.ClearPicture = [this](const std::string&) { ClearPicture(); };
}

void TLmxImage::ClearPicture() {
  // With the file name and the embedded flag gone too, WriteProperties gives a logo the kind none
  // rather than an embedded or a linked picture.
  picture_ = {};
  fileName_.clear();
  embedded_ = false;
  update();
}

void TLmxImage::BuildMenu() {
  menu_ = std::make_unique<QMenu>(this);
  for (const TImageMenuItem& item : kImageMenu) {
    if (std::string_view(item.Caption) == "-") {
      // A separator is an action of the menu as well, so the menu's actions keep the positions of
      // kImageMenu; UpdateActions pairs the two by index.
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(QString::fromUtf8(item.Caption));
    action->setCheckable(item.Command == TImageCommand::Stretch);
    const TImageCommand command = item.Command;
    QObject::connect(action, &QAction::triggered, this, [this, command] { Execute(command); });
  }
  QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] { UpdateActions(); });
}

// ===== properties ================================================================

void TLmxImage::SetDataField(const std::string& name) {
  // Cleared before the provider shows the field's picture, not after.
  if (!name.empty()) {
    // An empty name leaves the file name alone here, which SetFileName needs: it stores the name
    // and then calls this with an empty field.
    picture_ = {};
    fileName_.clear();
  }
  // Compared before SetFieldName overwrites the provider's name; afterwards the comparison would
  // find no difference.
  const bool changed = name != provider_->FieldName();
  dataField_ = name;
  provider_->SetFieldName(name);
  // A source bound first shows the new field's content now, not at the
  // next move.
  if (changed && !name.empty()) provider_->LoadFromField();
  if (!name.empty()) {
    if (!menu_) BuildMenu();
  } else {
    menu_.reset();
  }
  update();
}

void TLmxImage::SetFileName(const std::string& name) {
  // Field and file exclude each other, so a name given while a field is set unbinds it. The file
  // itself is not read here; ReadProperties loads the bytes separately.
  fileName_ = name;
  if (!name.empty() && !DataField().empty()) SetDataField("");
}

void TLmxImage::SetPictureBytes(std::vector<uint8_t> bytes) {
  picture_ = image::TPicture::FromBytes(std::move(bytes));
  update();
}

void TLmxImage::ShowPicture(const image::TPicture& picture) {
  picture_ = picture;
  update();
}

void TLmxImage::SetCentered(bool value) {
  centered_ = value;
  update();
}

void TLmxImage::ShowFullscreen(ui::IUiClock* clock) {
  TLmxFullscreenImageForm form(impl_.Unit(), window(), clock);
  db::TDataSource* source = provider_->DataSource();
  form.DataSet = source != nullptr ? source->DataSet() : nullptr;
  form.SetPicture(*this);
  form.exec();
}

void TLmxImage::SetOnClickAction(const std::string& value) {
  onClick_ = value;
  if (value.empty()) unsetCursor();
  else setCursor(Qt::PointingHandCursor);
}

void TLmxImage::SetFrameType(TLmxFrameType value) {
  frame_ = value;
  // The two flat kinds look alike here, a plain panel, and the remaining framed kinds are sunken;
  // frame_ keeps the exact value.
  setFrameShape(value == ftNone ? QFrame::NoFrame : QFrame::StyledPanel);
  setFrameShadow(value == ftNone || value == ftFlat || value == ftUltraFlat ? QFrame::Plain : QFrame::Sunken);
}

void TLmxImage::SetDataSource(db::TDataSource* source) { provider_->SetDataSource(source); }

std::string TLmxImage::GetQualifiedDataField() {
  // The base method asks binding_, while a picture's column hangs on the provider's source, so the
  // name is built from there.
  if (DataField().empty()) return {};
  return QualifiedDataField(provider_->DataSource(), DataField());
}

// ===== painting ==================================================================

void TLmxImage::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect area = contentsRect();
  painter.setClipRect(area);
  if (!picture_.Raster.Empty()) {
    const QImage shown = ui::ToQImage(picture_.Raster);
    // Unstretched, the picture keeps its own size from the top left corner, and the clip cuts off
    // the excess.
    QRect target(area.topLeft(), shown.size());
    if (stretch_) {
      // Fitted into the area with its proportions kept, enlarging as well as shrinking: 400 x 300
      // in an area of 200 x 200 becomes 200 x 150, and so does 40 x 30.
      const QSize fitted = shown.size().scaled(area.size(), Qt::KeepAspectRatio);
      target = QRect(area.topLeft(), fitted);
    }
    if (centered_) target.moveCenter(area.center());
    painter.drawImage(target, shown);
    // The message is laid over the picture, inset by 5 pixels, and so appears when there is a
    // raster to carry it.
    if (!picture_.Message.empty()) {
      painter.setPen(Qt::black);
      painter.drawText(target.adjusted(5, 5, -5, -5), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                       QString::fromStdString(os::AnsiToUtf8(picture_.Message)));
    }
  }
}

void TLmxImage::contextMenuEvent(QContextMenuEvent* event) {
  if (!menu_) {
    QFrame::contextMenuEvent(event);
    return;
  }
  menu_->exec(event->globalPos());
}

// ===== commands ==================================================================

bool TLmxImage::EditsItself() const {
  db::TDataSource* source = provider_->DataSource();
  // No source counts as editable here, whereas State reports AutoEdit as false without one, so the
  // two are not interchangeable.
  return source == nullptr || source->AutoEdit;
}

TImageState TLmxImage::State() const {
  TImageState s;
  db::TDataSource* source = provider_->DataSource();
  s.AllowExport = allowExport_;
  s.HasDataSource = source != nullptr;
  s.AutoEdit = source != nullptr && source->AutoEdit;
  s.Inserting = source != nullptr && source->DataSet() != nullptr &&
                source->DataSet()->State() == db::TDataSetState::dsInsert;
  s.HasPicture = !picture_.Raster.Empty() || provider_->RawContent().has_value();
  s.HasRawBytes = provider_->RawContent().has_value();
  s.Kind = provider_->Kind;
  return s;
}

void TLmxImage::UpdateActions() {
  if (!menu_) return;
  const TImageState state = State();
  const QList<QAction*> actions = menu_->actions();
  for (size_t i = 0; i < kImageMenu.size() && static_cast<qsizetype>(i) < actions.size(); ++i) {
    if (std::string_view(kImageMenu[i].Caption) == "-") continue;
    actions[static_cast<qsizetype>(i)]->setEnabled(ImageCommandEnabled(kImageMenu[i].Command, state));
    // The check mark is set from stretch_ each time the menu opens, because the show mode may have
    // been changed by other means than the menu.
    if (kImageMenu[i].Command == TImageCommand::Stretch) actions[static_cast<qsizetype>(i)]->setChecked(stretch_);
  }
}

void TLmxImage::Execute(TImageCommand command) {
  // Tested against the state of this moment, not the one the menu was opened with: the record may
  // have changed in between.
  if (!ImageCommandEnabled(command, State())) return;
  switch (command) {
    case TImageCommand::Cut:
      Copy();
      Delete();
      break;
    case TImageCommand::Copy: Copy(); break;
    case TImageCommand::Paste: Paste(); break;
    case TImageCommand::Delete: Delete(); break;
    case TImageCommand::Load: Load(); break;
    case TImageCommand::Save: Save(); break;
    case TImageCommand::Info:
      if (ShowInfo) ShowInfo(*provider_);
      break;
    case TImageCommand::Play: Play(); break;
    case TImageCommand::Stretch:
      stretch_ = !stretch_;
      update();
      break;
  }
}

void TLmxImage::Copy() {
  ui::IClipboard* clipboard = impl_.Unit().Clipboard;
  if (!clipboard) return;
  // A sound is told by the provider's extension and goes out as raw bytes; the return keeps the
  // picture branches from running for it.
  if (provider_->Extension == "wav") {
    if (provider_->RawContent()) clipboard->SetBytes(ui::TClipFormat::Wave, *provider_->RawContent());
    return;
  }
  // A bitmap and a metafile go as themselves, other pictures as a bitmap.
  if (picture_.Kind == image::kKindBitmap && !picture_.Bytes.empty()) {
    clipboard->SetBytes(ui::TClipFormat::Bitmap, picture_.Bytes);
  } else if (picture_.Kind == image::kKindMetafile && !picture_.Bytes.empty()) {
    clipboard->SetBytes(ui::TClipFormat::Metafile, picture_.Bytes);
  } else if (!picture_.Raster.Empty() && picture_.Status == image::TImageStatus::Ok) {
    // Encoded anew from the raster, and just when its status is Ok: with another status nothing is
    // put on the clipboard and its content stays.
    clipboard->SetBytes(ui::TClipFormat::Bitmap, BitmapBytes(picture_.Raster));
  }
}

void TLmxImage::StoreBytes(const std::vector<uint8_t>& bytes) {
  db::TMemoryStream stream;
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Rewound so that the provider reads from the first byte. With no bytes the stream stays empty,
  // which is how Delete clears the field.
  stream.Seek(0, db::TSeekOrigin::Beginning);
  provider_->LoadFromStream(stream);
  update();
}

void TLmxImage::Delete() {
  StoreBytes({});
  // Emptied after StoreBytes, in case the provider has set picture_; the repaint StoreBytes asked
  // for comes later from the event loop and finds it empty.
  picture_ = {};
  UpdateRecord();
}

void TLmxImage::Paste() {
  ui::IClipboard* clipboard = impl_.Unit().Clipboard;
  if (!clipboard) return;
  // The link is asked to edit before the content changes, and UpdateRecord at the end hands the
  // new content over.
  provider_->DataLink().Edit();
  // The order is the preference: with a sound and a bitmap both on the clipboard, the sound is
  // stored and the loop stops.
  for (ui::TClipFormat format : {ui::TClipFormat::Wave, ui::TClipFormat::Bitmap, ui::TClipFormat::Metafile}) {
    if (clipboard->Has(format)) {
      StoreBytes(clipboard->Bytes(format));
      break;
    }
  }
  UpdateRecord();
}

void TLmxImage::UpdateRecord() {
  data::TCvdFieldDataLink& link = provider_->DataLink();
  // Does nothing when the link is inactive or not editing, so callers can call it without testing
  // first.
  if (link.Active() && link.Editing()) link.UpdateRecord();
}

bool TLmxImage::LoadFile(const std::string& fileName, bool embed) {
  // The file is read and its kind judged before the field is touched, so either refusal leaves
  // field and picture as they were.
  const std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(fileName);
  if (!bytes) {
    if (ui::IPromptService* prompts = impl_.Unit().Prompts)
      prompts->MessageBox(QString::fromUtf8("Datei %1 kann nicht geöffnet werden").arg(QString::fromStdString(fileName)),
                          QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    return false;
  }
  // The part after the last dot, compared without case, so a.wav and a.b.WAV both pass although no
  // picture kind is found in them.
  const QString ext = QFileInfo(QString::fromStdString(fileName)).suffix();
  // A file the picture reader does not know, unless it is a sound.
  if (image::SniffKind(*bytes) == image::kKindNone && ext.compare(QStringLiteral("wav"), Qt::CaseInsensitive) != 0) {
    if (ui::IPromptService* prompts = impl_.Unit().Prompts)
      prompts->MessageBox(QStringLiteral("Unbekanntes Dateiformat .") + ext, QStringLiteral("Fehler"),
                          ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    return false;
  }
  if (DataField().empty()) {
    SetPictureBytes(*bytes);
    return true;
  }
  provider_->DataLink().Edit();
  if (embed) {
    StoreBytes(*bytes);
  } else {
    provider_->LoadFromFile(fileName);
    update();
  }
  UpdateRecord();
  return true;
}

void TLmxImage::Load() {
  ui::IPromptService* prompts = impl_.Unit().Prompts;
  if (!prompts) return;
  ui::TFileDialogSpec dialog;
  dialog.Filter = QString::fromLatin1(kImageLoadFilter);
  const QStringList files = prompts->OpenFiles(dialog, false);
  if (files.isEmpty()) return;
  // Without an AskEmbed the file is embedded; an empty answer is a cancel and ends the command
  // before the field is touched.
  const std::optional<bool> embed = AskEmbed ? AskEmbed() : std::optional<bool>(true);
  if (!embed) return;
  LoadFile(files.front().toStdString(), *embed);
}

bool TLmxImage::SaveFile(const std::string& fileName) {
  std::vector<uint8_t> bytes;
  // The field's raw content goes before the picture's bytes, so that a sound, which has no
  // picture, can be saved as stored.
  if (provider_->RawContent()) bytes = *provider_->RawContent();
  else bytes = picture_.Bytes;
  if (bytes.empty()) return false;
  const os::TReplaced saved = os::FileReplace(fileName, bytes.data(), static_cast<int64_t>(bytes.size()), 0666);
  if (!saved) {
    if (ui::IPromptService* prompts = impl_.Unit().Prompts)
      prompts->MessageBox(QString::fromUtf8("Datei %1 kann nicht gespeichert werden").arg(QString::fromStdString(fileName)),
                          QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    return false;
  }
  // The content is already written at this point, so this is a warning and the result stays true.
  if (!saved.NameDurable) {
    if (ui::IPromptService* prompts = impl_.Unit().Prompts)
      prompts->MessageBox(QString::fromUtf8("Datei %1 ist gespeichert, aber es ist nicht bestätigt, dass der "
                                            "neue Name einen Stromausfall übersteht: das Verzeichnis ließ "
                                            "sich nicht sichern.")
                              .arg(QString::fromStdString(fileName)),
                          QStringLiteral("Warnung"), ui::TMessageButtons::Ok, ui::TMessageIcon::Warning);
  }
  return true;
}

void TLmxImage::Save() {
  ui::IPromptService* prompts = impl_.Unit().Prompts;
  if (!prompts) return;
  const TImageSaveChoice choice = ImageSaveChoice(provider_->Kind);
  ui::TFileDialogSpec dialog;
  dialog.Filter = QString::fromLatin1(choice.Filter);
  if (*choice.Filter != '\0') {
    // The extension is kept with its dot: .bmp would give bmp as the default here, and the field
    // FOTO would suggest FOTO.bmp.
    dialog.DefaultExt = QString::fromLatin1(choice.Extension + 1);
    dialog.FileName = QString::fromStdString(os::AnsiToUtf8(DataField())) + QString::fromLatin1(choice.Extension);
  }
  if (const std::optional<QString> file = prompts->SaveFile(dialog)) SaveFile(file->toStdString());
}

void TLmxImage::Play() {
  const auto& raw = provider_->RawContent();
  if (!raw || !(provider_->Kind == 3 || provider_->Kind == 0)) return;
  if (ui::ISoundPlayer* sound = impl_.Unit().Sound) sound->PlayAsync(*raw);
}

// ===== the contract ==============================================================

ILmxMaskControl* TLmxImage::Clone(QObject* owner) {
  TControlCreateArgs args{impl_.Unit()};
  args.Owner = owner;
  args.Parent = parentWidget();
  auto* clone = new TLmxImage(args);
  // The source comes first, so that SetDataField inside ReadProperties finds it and can load the
  // content. The properties travel through an element, so what an element does not hold is not
  // copied.
  clone->SetDataSource(provider_->DataSource());
  std::unique_ptr<forms::TLmxMaskElement> element = CreateElement();
  WriteProperties(*element);
  clone->ReadProperties(*element);
  return clone;
}

// The class chosen here decides which branch of WriteProperties fills the element, and later which
// branch of ReadProperties takes it in.
std::unique_ptr<forms::TLmxMaskElement> TLmxImage::CreateElement() {
  // A picture field read without its column stays a picture field.
  if (!DataField().empty() || (kept_ && kept_->ElementType() == 2)) return std::make_unique<forms::TLmxPictureField>();
  return std::make_unique<forms::TLmxLogoField>();
}

void TLmxImage::ReadProperties(const forms::TLmxMaskElement& element) {
  kept_ = element.Clone();
  ReadCommonProperties(*this, element);
  impl_.FontNo = element.FontNumber;
  bool parentColor = false;
  const TColor color = ElementColorToColor(element.Color, parentColor);
  if (parentColor) impl_.SetElementColor(element.Color);
  else impl_.SetColor(color);
  if (const auto* field = dynamic_cast<const forms::TLmxPictureField*>(&element)) {
    ReadEnablingAndActions(*field);
    // An image runs procedures only: a link or a text without kind is none.
    for (auto [text, action] : {std::pair{&onChange_, &field->OnChange}, std::pair{&onDblClick_, &field->OnDblClick},
                                std::pair{&onEnter_, &field->OnEnter}, std::pair{&onExit_, &field->OnExit}}) {
      // ReadEnablingAndActions took the texts without their kinds, so they are sorted out here: a
      // text of kind 2 ends as an empty action.
      if (action->Kind != 1) text->clear();
    }
    SetDataField(field->FieldName);
    SetShowMode(field->ShowMode);
    allowExport_ = field->Export != 0;
    actionType_ = field->ClickAction.Kind == 2 ? atUrl : atMacro;
    // Kinds 1 and 2 keep their text, and actionType_ tells them apart; a text of another kind is
    // dropped.
    SetOnClickAction(field->ClickAction.Kind == 1 || field->ClickAction.Kind == 2 ? field->ClickAction.Text
                                                                                   : std::string());
  } else if (const auto* logo = dynamic_cast<const forms::TLmxLogoField*>(&element)) {
    embedded_ = logo->PictureKind == forms::kPictureEmbedded;
    if (embedded_) {
      SetPictureBytes(logo->PictureBytes);
    } else {
      SetFileName(logo->FileName);
      // A missing file leaves the picture empty, without a message.
      if (std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(logo->FileName)) SetPictureBytes(*bytes);
    }
    SetShowMode(logo->ShowMode);
    actionType_ = logo->Action.Kind == 2 ? atUrl : atMacro;
    SetOnClickAction(logo->Action.Text);
  }
}

void TLmxImage::WriteProperties(forms::TLmxMaskElement& element) {
  // What the image does not show (the display kind, a logo's format name)
  // comes back as it was read.
  if (kept_ && kept_->ElementType() == element.ElementType()) element.CopyFrom(*kept_);
  WriteCommonProperties(element, *this);
  element.Color = ColorToElementColor(impl_.GetColor(), impl_.ParentColor());
  element.FontNumber = impl_.FontNo;
  // An empty click action stays none rather than an empty macro.
  const forms::TLmxMaskAction click{onClick_.empty() ? 0 : static_cast<int32_t>(actionType_) + 1, onClick_};
  if (auto* field = dynamic_cast<forms::TLmxPictureField*>(&element)) {
    field->FieldName = DataField();
    field->DisplayKind = 1;
    // No read element is passed: ReadProperties kept the texts of kind 1 alone, so a text goes
    // back as 1 and an empty one as 0.
    WriteEnablingAndActions(*field, nullptr);
    field->ShowMode = static_cast<uint16_t>(ShowMode());
    field->Export = allowExport_ ? 1 : 0;
    field->ClickAction = click;
  } else if (auto* logo = dynamic_cast<forms::TLmxLogoField*>(&element)) {
    if (embedded_) {
      logo->PictureKind = forms::kPictureEmbedded;
      logo->PictureBytes = picture_.Bytes;
      // The unused one of the two is cleared, as CopyFrom may have brought in a name or bytes from
      // the element read.
      logo->FileName.clear();
    } else {
      logo->PictureKind = fileName_.empty() ? forms::kPictureNone : forms::kPictureLinked;
      logo->FileName = fileName_;
      logo->PictureBytes.clear();
    }
    logo->ShowMode = static_cast<uint16_t>(ShowMode());
    logo->Action = click;
  }
}

// ===== the script member =========================================================

void TLmxImage::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  resultCode = 0;
  // Ids up to 7 go to the common handler; of the rest 16 alone is handled, and for others
  // resultCode stays 0.
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  if (memberId != 16) return;
  if (operation == kMemberRead) {
    SetWideBuffer(frame.Entries[0].Text, os::AnsiToWide(fileName_).c_str());
    return;
  }
  if (operation != kMemberWrite) return;
  const std::string name = os::WideToAnsi(WideBufferText(frame.Entries[2].Text));
  // The script's text was narrowed to ANSI for fileName_ and is turned into UTF-8 to open the
  // file.
  const std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(os::AnsiToUtf8(name));
  if (DataField().empty()) {
    if (bytes) SetPictureBytes(*bytes);
    // The name is kept even when the file could not be read; the picture shown then stays.
    fileName_ = name;
    return;
  }
  // An unreadable file or a source without AutoEdit makes the write a silent no-op, with
  // resultCode still 0.
  if (!bytes || !EditsItself()) return;
  provider_->DataLink().Edit();
  StoreBytes(*bytes);
  UpdateRecord();
  if (!menu_) BuildMenu();
}

}  // namespace cvd::controls
