// The element classes' stream parts, their copies, the factory, the base
// names and the legacy pattern conversion.
#include "app/model/form/mask_element.h"

#include <algorithm>
#include <filesystem>

#include "app/model/form/lmx_mask.h"
#include "engine/foundation/schema/data_type.h"
#include "platform/image/picture_kind.h"

namespace cvd::forms {

namespace {

// Changes only A to Z, independent of the locale; bytes above 127 stay as they are.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// One pass from left to right that does not search the inserted text again, so replacing a
// backslash by two comes to an end. From must not be empty, or the search would stay at the same
// place forever.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(s, at, hit - at);
    out += to;
  }
  out.append(s, at, std::string::npos);
  return out;
}

// A u32 count of entries of at least MinBytes each, checked against the
// bytes left before anything is read for them.
uint32_t CountIo(TFieldIo& io, const char* name, size_t size, size_t minBytes) {
  uint32_t n = static_cast<uint32_t>(size);
  if (io.Writing() && size > 0xFFFFFFFFu) throw EFormError("Zu viele Eintr\xE4ge.");
  io.U32(name, n);
  // Callers size their list by n, so a damaged count has to fail before memory is set aside for
  // it. With 100 bytes left and 8 per entry, 12 entries pass and 13 raise. Dividing avoids the
  // overflow a product could have.
  if (io.Reading() && n > io.In().Left() / minBytes)
    throw EFormError("Eine Liste von " + std::to_string(n) + " Eintr\xE4gen an Stelle " +
                     std::to_string(io.In().Position()) + " reicht \xFC" "ber das Ende hinaus.");
  return n;
}

std::string ElementLabel(const TLmxMaskElement& e) {
  return e.Name.empty() ? "(ohne Namen)" : e.Name;
}

}  // namespace

// ----- actions and the common part ------------------------------------------

void TLmxMaskAction::Io(TFieldIo& io, const char* name) {
  io.Open(name);
  io.I32("Kind", Kind);
  io.Str("Text", Text);
  io.Close();
}

TLmxMaskElement::~TLmxMaskElement() = default;

// Derived classes call this first, so the common part leads their streams and its values are known
// when their own fields are read.
void TLmxMaskElement::Io(TFieldIo& io) {
  io.Str("Name", Name);
  io.Str("Hint", Hint);
  io.U16("Anchors", Anchors);
  io.U16("DisplayKind", DisplayKind);
  io.I16("Left", Left);
  io.I16("Top", Top);
  io.I16("Right", Right);
  io.I16("Bottom", Bottom);
  io.I16("FrameStyle", FrameStyle);
  io.U32("Color", Color);
  io.I16("FontNumber", FontNumber);
  io.U8("Spare", Spare);
  // Forms older than version 53 have no such byte; their elements count as visible.
  if (io.Has(53)) io.U8("Visible", Visible);
  else Visible = 1;
}

// Starts behind the type, which is not part of the element stream: the caller must already have
// created the right class.
void TLmxMaskElement::LoadFromStream(TLmxReadStream& in, int version) {
  TFieldIo io(in, version);
  Io(io);
}

void TLmxMaskElement::SaveToStream(TLmxWriteStream& out) const {
  TFieldIo io(out);
  const_cast<TLmxMaskElement*>(this)->Io(io);
}

// The factory creates an empty element of the same type, and CopyFrom fills it. The name is copied
// too, so a clone that goes into the same form needs a new one, for example from
// UniqueElementName.
std::unique_ptr<TLmxMaskElement> TLmxMaskElement::Clone() const {
  auto copy = CreateMaskElement(type_);
  copy->CopyFrom(*this);
  return copy;
}

// Copies by writing the source and reading it back, so a new stored field is covered as soon as Io
// has it. A field that is not stored needs an override, as in TLmxPictureField. Streams differ by
// type, hence the check.
void TLmxMaskElement::CopyFrom(const TLmxMaskElement& source) {
  if (source.type_ != type_)
    throw EFormError("Ein Element vom Typ " + std::to_string(source.type_) +
                     " kann nicht in eines vom Typ " + std::to_string(type_) + " kopiert werden.");
  TLmxWriteStream out;
  source.SaveToStream(out);
  TLmxReadStream in(out.Bytes());
  // SaveToStream writes the current layout, so it has to be read as the current version.
  LoadFromStream(in, kCurrentFormVersion);
}

// ----- texts ----------------------------------------------------------------

void TLmxTextElement::Io(TFieldIo& io) {
  TLmxMaskElement::Io(io);
  // One u16: the alignment in the low byte.
  uint16_t word = static_cast<uint16_t>(Alignment | (LineCount << 8));
  // The dump shows the two halves as separate fields and is then finished, as there is nothing to
  // unpack.
  if (io.Dumping()) {
    io.U8("Alignment", Alignment);
    io.U8("LineCount", LineCount);
    return;
  }
  io.U16("AlignmentLines", word);
  // After reading, this splits the word: 0x0302 gives alignment 2 and 3 lines. After writing, it
  // puts the same two values back.
  Alignment = static_cast<uint8_t>(word);
  LineCount = static_cast<uint8_t>(word >> 8);
}

// The chunks contain their own line breaks and are joined without a separator, so this gives back
// exactly what SetText was given.
std::string TLmxFormattedTextElement::Text() const {
  std::string text;
  for (const auto& line : Lines) text += line;
  return text;
}

void TLmxFormattedTextElement::SetText(const std::string& text) {
  // Chunks of 255 bytes; a chunk ending with CR takes its LF along, but only
  // while that byte is still part of the text.
  Lines.clear();
  const size_t n = text.size();
  for (size_t read = 0; read < n;) {
    size_t chunk = std::min<size_t>(255, n - read);
    // In a text of 300 bytes with a CR as the 255th, the first chunk takes 256 bytes and the
    // second 44. A CR at the very end of the text has nothing to take along.
    if (text[read + chunk - 1] == '\r' && read + chunk < n) ++chunk;
    Lines.push_back(text.substr(read, chunk));
    read += chunk;
  }
}

void TLmxFormattedTextElement::Io(TFieldIo& io) {
  TLmxTextElement::Io(io);
  if (io.Reading()) {
    TLmxReadStream& in = io.In();
    // The length is a u32, unlike the u16 of ordinary strings, so the text may be longer than
    // 65535 bytes.
    const uint32_t n = in.U32();
    // The length must be checked against the stream before first(n), which must not be asked for
    // more bytes than there are.
    in.Need(n);
    const auto bytes = in.Rest().first(n);
    // Rest only looks at the bytes; this moves the position past them.
    in.Take(n);
    SetText(std::string(bytes.begin(), bytes.end()));
  } else if (io.Writing()) {
    // The chunk borders are not stored: the text goes out in one piece and SetText cuts it again
    // on reading.
    const std::string text = Text();
    if (text.size() > 0xFFFFFFFFu) throw EFormError("Text zu lang.");
    io.Out().U32(static_cast<uint32_t>(text.size()));
    io.Out().Put({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  } else {
    io.Open("Lines");
    for (const auto& line : Lines) io.Line("Line", QuoteBytes(line));
    io.Close();
  }
}

void TLmxLabelElement::Io(TFieldIo& io) {
  TLmxTextElement::Io(io);
  io.Str("Caption", Caption);
}

void TLmxExpressionElement::Io(TFieldIo& io) {
  TLmxTextElement::Io(io);
  io.U16("ResultFormat", ResultFormat);
  io.U16("FormulaKind", FormulaKind);
  // The kind decides whether a formula follows, so with an unknown one the rest of the stream
  // could not be placed. Kind 0 stores no formula.
  if (FormulaKind > 1)
    throw EFormError("Unbekannter Typ f\xFCr automatischen Eintrag eines Formelelements.");
  if (FormulaKind == 1) io.Str("Formula", Formula);
}

void TLmxReferenceElement::Io(TFieldIo& io) {
  TLmxExpressionElement::Io(io);
  Action.Io(io, "Action");
}

// ----- shapes, buttons, pictures --------------------------------------------

void TLmxLineElement::Io(TFieldIo& io) {
  TLmxMaskElement::Io(io);
  io.U16("Direction", Direction);
  // An unknown direction falls back to 0 instead of raising, since the layout of the following
  // fields does not depend on it.
  if (Direction > 2) Direction = 0;
  io.U16("Style", Style);
  io.U16("Orientation", Orientation);
}

// The action is stored in pieces here, a u16 kind and its text behind the caption, so
// TLmxMaskAction::Io with its i32 kind does not fit this layout.
void TLmxMacroField::Io(TFieldIo& io) {
  TLmxMaskElement::Io(io);
  uint16_t kindWord = static_cast<uint16_t>(Action.Kind);
  io.U16("ActionKind", kindWord);
  // The kind keeps 16 bits in this element, so it has to lie between 0 and 65535 to survive
  // saving.
  Action.Kind = kindWord;
  io.Str("Caption", Caption);
  io.Str("ActionText", Action.Text);
  io.Str("Kept", Kept);
  // Worked out from the bitmap for writing and dumping, and replaced by the stored flag when
  // reading. Any value other than 0 means that a bitmap follows.
  uint16_t pictureFlag = Bitmap.empty() ? 0 : 0xFFFF;
  if (!io.Dumping()) io.U16("PictureFlag", pictureFlag);
  if (pictureFlag != 0) io.Bitmap("Bitmap", Bitmap);
  else if (io.Reading()) Bitmap.clear();
}

namespace {

// The stored format name decides how the end of the picture is found. The comparison ignores case,
// and for a name not listed here both loading and saving raise.
int EmbeddedKind(const std::string& format) {
  const std::string f = Lower(format);
  if (f == "bmp") return image::kKindBitmap;
  if (f == "gif") return image::kKindGif;
  if (f == "jpg") return image::kKindJpeg;
  if (f == "wmf") return image::kKindMetafile;
  return image::kKindNone;
}

}  // namespace

void TLmxLogoField::Io(TFieldIo& io) {
  TLmxMaskElement::Io(io);
  io.U16("ShowMode", ShowMode);
  io.U16("PictureKind", PictureKind);
  // Checked before the branches below, as the kind decides what follows: a file name for a linked
  // picture, the picture's bytes for an embedded one.
  if (PictureKind > kPictureEmbedded)
    throw EFormError("Unbekannter Bildtyp beim Laden eines Logos");
  if (PictureKind == kPictureLinked) io.Str("FileName", FileName);
  if (PictureKind == kPictureEmbedded) {
    // Before version 54 no format name was stored and the picture is read as a bitmap.
    if (io.Has(54)) io.Str("Format", Format);
    else Format = "bmp";
    const int kind = EmbeddedKind(Format);
    if (io.Reading()) {
      // A picture of a format not known here has no end we could find:
      // reading on would take its bytes for the next element.
      if (kind == image::kKindNone)
        throw EFormError("Das Logo " + ElementLabel(*this) + " hat das unbekannte Bildformat \"" +
                         Format + "\".");
      if (kind == image::kKindBitmap) {
        PictureBytes = ReadBitmapFile(io.In());
      } else {
        // No length is stored with the picture. It is worked out from the picture's own data,
        // starting at the current position, and exactly that many bytes are taken so that the
        // action behind them is read from the right place.
        const auto length = image::EmbeddedLength(kind, io.In().Rest());
        if (!length)
          throw EFormError("Das Bild des Logos " + ElementLabel(*this) + " an Stelle " +
                           std::to_string(io.In().Position()) + " ist besch\xE4" "digt.");
        const auto bytes = io.In().Take(*length);
        PictureBytes.assign(bytes.begin(), bytes.end());
      }
    } else if (io.Writing()) {
      if (kind == image::kKindNone)
        throw EFormError("Unbekanntes Bildformat beim Speichern eines Logofeldes");
      // Bytes that would not read back to themselves would put the rest of
      // the form out of step.
      bool whole;
      // Tests the bytes the way the reader will see them. With four stray bytes behind a bitmap,
      // the reader would stop before them and take them for the kind of the action.
      if (kind == image::kKindBitmap) {
        TLmxReadStream check(PictureBytes);
        try {
          whole = ReadBitmapFile(check).size() == PictureBytes.size();
        } catch (const std::runtime_error&) {
          whole = false;
        }
      } else {
        // If no length can be found, the empty optional is unequal to any size, so damaged data
        // counts as not whole.
        whole = image::EmbeddedLength(kind, PictureBytes) == PictureBytes.size();
      }
      if (!whole)
        throw EFormError("Das Bild des Logos " + ElementLabel(*this) +
                         " ist besch\xE4" "digt und kann nicht gespeichert werden.");
      io.Out().Put(PictureBytes);
    } else {
      io.Line("Picture", DescribeBlob(PictureBytes));
    }
  }
  Action.Io(io, "Action");
}

namespace {

// Works on the text of the path without touching the disk, so the file need not exist. Folder
// "/forms" and name "../pics/a.bmp" give "/pics/a.bmp". Empty and already absolute names come back
// unchanged.
std::string AbsoluteName(const std::string& directory, const std::string& name) {
  if (name.empty() || directory.empty()) return name;
  const std::filesystem::path path(name);
  if (path.is_absolute()) return name;
  return (std::filesystem::path(directory) / path).lexically_normal().string();
}

std::string RelativeName(const std::string& directory, const std::string& name) {
  if (name.empty() || directory.empty()) return name;
  const std::filesystem::path path(name);
  if (!path.is_absolute()) return name;
  // Both sides are normalized first because the comparison goes part by part and would take "." or
  // ".." for a folder name. From "/forms", the file "/pics/a.bmp" becomes "../pics/a.bmp".
  const auto relative = path.lexically_normal().lexically_relative(
      std::filesystem::path(directory).lexically_normal());
  // There is no relative path between different roots, such as two drives; the result is empty
  // then and the absolute name is kept.
  return relative.empty() ? name : relative.string();
}

}  // namespace

void TLmxLogoField::MakeFileNamesAbsolute(const std::string& directory) {
  // Other kinds do not store a file name, so theirs is left alone.
  if (PictureKind == kPictureLinked) FileName = AbsoluteName(directory, FileName);
}

void TLmxLogoField::MakeFileNamesRelative(const std::string& directory) {
  if (PictureKind == kPictureLinked) FileName = RelativeName(directory, FileName);
}

// ----- sub-forms and page controls ------------------------------------------

TLmxConnectionField::TLmxConnectionField()
    : TLmxMaskElement(-1), Form(std::make_unique<TLmxMask>()) {
  Color = kClWindow;
}

TLmxConnectionField::~TLmxConnectionField() = default;

void TLmxConnectionField::Io(TFieldIo& io) {
  TLmxMaskElement::Io(io);
  io.Str("LinkText", LinkText);
  io.U16("Flags", Flags);
  io.Str("SortText", SortText);
  // Forms older than version 48 have no second colour and take the element's own, which the common
  // part has read by now.
  if (io.Has(48)) io.U32("SecondColor", SecondColor);
  else SecondColor = Color;
  if (io.Has(50)) {
    io.Str("FormName", FormName);
    Action.Io(io, "Action");
  } else {
    FormName.clear();
    Action = {};
  }
  // Comes after the branch above, so forms older than version 50, whose name was just cleared, get
  // this name too.
  if (io.Reading() && !io.Has(57) && FormName.empty()) FormName = "Form";
  // Lives until the method returns and so spans the whole inner form.
  TFieldIo::TNest nest(io);
  io.Open("Form");
  // TLmxMask::Io appends its pages, so reading into the old form would leave its pages in front of
  // the new ones. Pointers into the old form are dangling from here on.
  if (io.Reading()) Form = std::make_unique<TLmxMask>();
  // The inner form is a complete form stream without a version of its own; it is read by the
  // version of the outer form. Form is not null, as the constructor and the line above set it.
  Form->Io(io);
  io.Close();
}

void TLmxConnectionField::MakeFileNamesAbsolute(const std::string& directory) {
  Form->MakeFileNamesAbsolute(directory);
}

void TLmxConnectionField::MakeFileNamesRelative(const std::string& directory) {
  Form->MakeFileNamesRelative(directory);
}

TLmxPageControlElement::TLmxPageControlElement() : TLmxMaskElement(-16) {}
TLmxPageControlElement::~TLmxPageControlElement() = default;

// This list is how name searches reach elements inside the control. The pointers do not own the
// pages and are good until Pages changes.
std::vector<TLmxMaskPage*> TLmxPageControlElement::InnerPages() {
  std::vector<TLmxMaskPage*> pages;
  for (const auto& p : Pages) pages.push_back(p.get());
  return pages;
}

void TLmxPageControlElement::Io(TFieldIo& io) {
  TLmxMaskElement::Io(io);
  if (io.Has(49)) io.U16("TabFlag", TabFlag);
  else TabFlag = 0xFFFF;
  if (io.Has(56)) io.U8("WholePage", WholePage);
  else WholePage = 0;
  if (io.Has(58)) io.U32("Kept", Kept);
  else Kept = 0;
  // Has to come before the cast to i16, which would cut a larger number.
  if (io.Writing() && Pages.size() > kMaxStoredCount)
    throw EFormError("Zu viele Seiten im Element " + ElementLabel(*this) + ".");
  int16_t count = static_cast<int16_t>(Pages.size());
  io.I16("PageCount", count);
  TFieldIo::TNest nest(io);
  if (io.Reading()) {
    Pages.clear();
    // A negative count runs no loop and leaves the control without pages.
    for (int16_t i = 0; i < count; ++i) {
      // These pages have no kind in the stream, so plain pages of kind 0 are created.
      auto page = std::make_unique<TLmxMaskPage>();
      page->Io(io);
      // As for the form's own pages, the elements of older forms stand behind the page stream.
      if (!io.Has(48)) page->ElementsIo(io);
      Pages.push_back(std::move(page));
    }
  } else {
    for (const auto& page : Pages) {
      io.Open("Page");
      page->Io(io);
      io.Close();
    }
  }
}

void TLmxPageControlElement::MakeFileNamesAbsolute(const std::string& directory) {
  for (const auto& p : Pages) p->MakeFileNamesAbsolute(directory);
}

void TLmxPageControlElement::MakeFileNamesRelative(const std::string& directory) {
  for (const auto& p : Pages) p->MakeFileNamesRelative(directory);
}

// ----- other containers -----------------------------------------------------

void TLmxCardElement::Io(TFieldIo& io) {
  TLmxMaskElement::Io(io);
  io.Str("Text1", Text1);
  io.Str("Text2", Text2);
  // An entry takes at least 8 bytes: 2 for the length of its text, 4 for the action's kind and 2
  // for the length of the action's text.
  const uint32_t n = CountIo(io, "EntryCount", Entries.size(), 8);
  // Sets up n empty entries in place of the old ones, so the loop below serves reading, writing
  // and dumping alike.
  if (io.Reading()) Entries.assign(n, {});
  for (auto& entry : Entries) {
    io.Open("Entry");
    io.Str("Text", entry.Text);
    entry.Action.Io(io, "Action");
    io.Close();
  }
}

void TLmxTimerElement::Io(TFieldIo& io) {
  TLmxMaskElement::Io(io);
  // Timers from forms older than version 51 have no such byte and are enabled.
  if (io.Has(51)) io.U8("Enabled", Enabled);
  else Enabled = 1;
  io.U32("Interval", Interval);
  Action.Io(io, "Action");
}

void TLmxHTMLCommand::Io(TFieldIo& io) {
  TLmxMaskElement::Io(io);
  io.Str("Command", Command);
}

// ----- data fields ----------------------------------------------------------

void TLmxMaskField::Io(TFieldIo& io) {
  // The part shared by input, memo and picture fields. The four actions follow one another without
  // any marks, so their order is part of the layout.
  TLmxMaskElement::Io(io);
  io.Str("FieldName", FieldName);
  io.U8("ReadOnly", ReadOnly);
  io.U16("EnableNewOnly", EnableNewOnly);
  io.Str("EnableCondition", EnableCondition);
  OnDblClick.Io(io, "OnDblClick");
  OnEnter.Io(io, "OnEnter");
  OnChange.Io(io, "OnChange");
  OnExit.Io(io, "OnExit");
}

void TLmxInputField::Io(TFieldIo& io) {
  TLmxMaskField::Io(io);
  // Older forms get 0x00FFFFFF, which is white.
  if (io.Has(55)) io.U32("FocusColor", FocusColor);
  else FocusColor = 0x00FFFFFF;
  io.U16("Word1", Word1);
  uint16_t word = static_cast<uint16_t>(Alignment | (LineCount << 8));
  if (io.Dumping()) {
    io.U8("Alignment", Alignment);
    io.U8("LineCount", LineCount);
  } else {
    // The same packing as in TLmxTextElement: alignment in the low byte, line count in the high
    // byte.
    io.U16("AlignmentLines", word);
    Alignment = static_cast<uint8_t>(word);
    LineCount = static_cast<uint8_t>(word >> 8);
  }
  io.U16("AutoEntryKind", AutoEntryKind);
  // The text is stored for kind 1 alone, which is why SetAutoEntry sets both together.
  if (AutoEntryKind == 1) io.Str("AutoEntry", AutoEntry);
  io.Str("Preset", Preset);
  io.I16("ValidityKind", ValidityKind);
  // Must stand before the switch: the kind decides which limits follow, and a wrong one would put
  // everything behind it out of step.
  if (ValidityKind < 0 || ValidityKind > 4) throw EFormError("Unbekannter Typ f\xFCr Eingabekontrolle.");
  // Only the fields of the chosen kind are in the stream: two i32 for kind 1, two doubles for kind
  // 2, two strings for kinds 3 and 4, nothing for 0.
  switch (ValidityKind) {
    case 1:
      io.I32("IntMin", IntMin);
      io.I32("IntMax", IntMax);
      break;
    case 2:
      io.F64("NumMin", NumMin);
      io.F64("NumMax", NumMax);
      break;
    case 3:
      io.Str("Constraint", Constraint);
      io.Str("ErrorMessage", ErrorMessage);
      break;
    case 4:
      io.Str("Pattern", Pattern);
      io.Str("Pattern2", Pattern2);
      // Converted on reading alone. Saving writes the new notation under the current version, so a
      // pattern is not converted a second time. Pattern2 stays as stored.
      if (io.Reading() && io.Version() <= 43) Pattern = ConvertLegacyPattern(Pattern);
      break;
    default: break;
  }
  io.U16("EntryHelpKind", EntryHelpKind);
  if (EntryHelpKind > 4) throw EFormError("Unbekannter Typ f\xFCr Eingabekontrolle.");
  // Kinds 1 and 2 store a value list, 3 and 4 a lookup, and 0 neither. The setters below keep kind
  // and texts in step with this.
  if (EntryHelpKind == 1 || EntryHelpKind == 2) io.Str("ValueListText", ValueListText);
  if (EntryHelpKind == 3 || EntryHelpKind == 4) {
    io.Str("LookupTable", LookupTable);
    io.Str("LookupForm", LookupForm);
    io.Str("LookupColumns", LookupColumns);
  }
  io.U8("Password", Password);
  if (io.Has(45)) {
    io.Str("Comment", Comment);
    io.Str("LookupFilter", LookupFilter);
    io.Str("LookupIndex", LookupIndex);
  } else {
    // Cleared so that an object read a second time does not keep texts the older form does not
    // have.
    Comment.clear();
    LookupFilter.clear();
    LookupIndex.clear();
  }
}

void TLmxInputField::SetAutoEntry(const std::string& text) {
  AutoEntry = text;
  // Without kind 1 the text would not be saved, so an empty text switches the entry off and any
  // other switches it on.
  AutoEntryKind = text.empty() ? 0 : 1;
}

void TLmxInputField::SetLookupTable(const std::string& table) {
  LookupTable = table;
  ValueListText.clear();
  // Kind 4 already uses a lookup and stays; kinds 0 to 2 would not store the table and become 3.
  if (EntryHelpKind < 3) EntryHelpKind = 3;
}

void TLmxInputField::SetValueListText(const std::string& text) {
  ValueListText = text;
  LookupTable.clear();
  LookupForm.clear();
  LookupColumns.clear();
  // Kinds 1 and 2 already use the list and stay; 0, 3 and 4 become 1, so that the list is saved.
  if (EntryHelpKind == 0 || EntryHelpKind == 3 || EntryHelpKind == 4) EntryHelpKind = 1;
}

void TLmxAdlField::Io(TFieldIo& io) {
  TLmxInputField::Io(io);
  io.Str("AdlText", AdlText);
  io.U16("AdlWord", AdlWord);
}

void TLmxSelectionField::Io(TFieldIo& io) {
  TLmxInputField::Io(io);
  // Even an empty string takes 2 bytes for its length, which bounds the count.
  const uint32_t n = CountIo(io, "ValueCount", Values.size(), 2);
  if (io.Reading()) Values.assign(n, {});
  for (auto& v : Values) io.Str("Value", v);
}

void TLmxYesNoField::Io(TFieldIo& io) {
  TLmxInputField::Io(io);
  // Old forms stored the two outer alignments the other way round.
  if (io.Reading() && io.Version() <= 43) {
    if (Alignment == 0) Alignment = 2;
    else if (Alignment == 2) Alignment = 0;
  }
  io.Str("DisplayText", DisplayText);
}

void TLmxDateTimePickerField::Io(TFieldIo& io) {
  TLmxInputField::Io(io);
  io.U8("ClearButton", ClearButton);
  io.U8("NowButton", NowButton);
  io.U8("TimePortion", TimePortion);
  // The maximum stands before the minimum in the stream, unlike the limits of an input field.
  io.F64("Maximum", Maximum);
  io.F64("Minimum", Minimum);
}

void TLmxMemoField::Io(TFieldIo& io) {
  TLmxMaskField::Io(io);
  io.Str("Kept", Kept);
  io.U8("Export", Export);
  // Memos from forms older than version 46 count as plain text.
  if (io.Has(46)) io.U8("PlainText", PlainText);
  else PlainText = 1;
  if (io.Has(55)) {
    io.U8("WantReturns", WantReturns);
    io.U32("FocusColor", FocusColor);
  } else {
    WantReturns = 0;
    FocusColor = 0x00FFFFFF;
  }
}

void TLmxPictureField::Io(TFieldIo& io) {
  TLmxMaskField::Io(io);
  io.Str("Kept", Kept);
  io.U16("ShowMode", ShowMode);
  io.U8("Export", Export);
  // The click action is not part of the stream, so reading leaves none behind from before.
  if (io.Reading()) ClickAction = {};
}

void TLmxPictureField::CopyFrom(const TLmxMaskElement& source) {
  TLmxMaskElement::CopyFrom(source);
  // Has to follow the base copy, whose reading clears ClickAction. That copy also raises for a
  // source of another type, so the cast below it meets a picture field.
  ClickAction = static_cast<const TLmxPictureField&>(source).ClickAction;
}

// ----- factory --------------------------------------------------------------

std::unique_ptr<TLmxMaskElement> CreateMaskElement(int type) {
  switch (type) {
    case -16: return std::make_unique<TLmxPageControlElement>();
    case -15: return std::make_unique<TLmxDateTimePickerField>();
    case -14: return std::make_unique<TLmxCardElement>();
    case -13: return std::make_unique<TLmxTimerElement>();
    case -12: return std::make_unique<TLmxHTMLCommand>();
    case -11: return std::make_unique<TLmxFormattedTextElement>();
    case -10: return std::make_unique<TLmxReferenceElement>();
    case -9: return std::make_unique<TLmxLineElement>();
    case -8: return std::make_unique<TLmxFormatElement>();
    // The one type that gives null; ElementsIo tests for it and skips the element.
    case -7: return nullptr;
    case -6: return std::make_unique<TLmxMacroField>();
    case -5: return std::make_unique<TLmxLogoField>();
    case -4: return std::make_unique<TLmxExpressionElement>();
    case -3: return std::make_unique<TLmxLabelElement>();
    case -2: return std::make_unique<TLmxFrameElement>();
    case -1: return std::make_unique<TLmxConnectionField>();
    case 1: return std::make_unique<TLmxInputField>();
    case 2: return std::make_unique<TLmxPictureField>();
    case 3: return std::make_unique<TLmxYesNoField>();
    case 4: return std::make_unique<TLmxSelectionField>();
    case 5: {
      auto radio = std::make_unique<TLmxSelectionField>();
      // Type 5 is a selection field with another display. This is a starting value for new
      // elements; reading the common part replaces it with the stored one.
      radio->DisplayKind = 4;
      return radio;
    }
    case 6: return std::make_unique<TLmxLinkField>();
    case 7: return std::make_unique<TLmxDateTimePickerField>();
    case 8: return std::make_unique<TLmxAutoNoField>();
    case 9: return std::make_unique<TLmxMemoField>();
    case 10: return std::make_unique<TLmxRelationField>();
    default:
      throw EFormError("Unbekannter Typ f\xFCr Maskenelement " + std::to_string(type) + ".");
  }
}

int DefaultElementType(int columnType) {
  // Takes the flag bit 128 away, so a flagged column gets the same element as a plain one. A
  // result of 0 means that no element fits; CreateMaskElement raises for 0, so test it first.
  switch (columnType & ~128) {
    case dtString: case dtInteger: case dtSmallInt: case dtFloat: case dtByte: case dtTime:
    case dtWideString: case dtLargeInt: case dtGuid:
      return 1;
    case dtBoolean: return 3;
    case dtDate: case dtDateTime: return 7;
    case dtMemo: case dtWideMemo: return 9;
    case dtEnum: return 4;
    case dtAutoInc: return 8;
    case dtLink: return 6;
    case dtBlob: return 2;
    case dtRelation: return 10;
    default: return 0;
  }
}

// TNameCounts puts a number behind these names. Types -15 and 7 share "DatumZeit" and so share one
// series of numbers.
std::string ElementBaseName(int type) {
  switch (type) {
    case -16: return "Notebook";
    case -15: case 7: return "DatumZeit";
    case -14: return "WMLDeck";
    case -13: return "Zeitgeber";
    case -12: return "HTMLKommando";
    case -11: return "Text";
    case -10: return "Referenz";
    case -9: return "Linie";
    case -8: return "Format";
    case -7: return "Subreport";
    case -6: return "Schalter";
    case -5: return "Logo";
    case -4: return "Formel";
    case -3: return "Beschriftung";
    case -2: return "Rahmen";
    case -1: return "Tabelle";
    case 1: return "Alphanummerisch";
    case 2: return "BildSound";
    case 3: return "JaNein";
    case 4: return "Auswahl";
    case 5: return "Radio";
    case 6: return "Link";
    case 8: return "AutoNummer";
    case 9: return "Memo";
    case 10: return "Relation";
    default: return "Element";
  }
}

// The replacements build on each other, so their order must stay: first old literals are
// protected, then old placeholders become new ones. "A0#" turns into "\A\00": the A and the 0 were
// literals, the # a digit place.
std::string ConvertLegacyPattern(const std::string& pattern) {
  // A line feed stands in for this pair until the end, so that the step for a single "!" does not
  // touch it.
  std::string s = ReplaceAll(pattern, ";!", "\n");
  // Must run before the steps that insert backslashes of their own, which it would double as well.
  s = ReplaceAll(s, "\\", "\\\\");
  // These characters were plain text in the old notation and get a backslash. This has to happen
  // before the steps below insert 0, L, C, > and < as placeholders.
  for (const char* c : {">", "<", "L", "l", "A", "a", "C", "c", "0", "9"})
    s = ReplaceAll(s, c, std::string("\\") + c);
  // A carriage return keeps this pair out of the step that turns "#" into "0".
  s = ReplaceAll(s, ";#", "\r");
  s = ReplaceAll(s, ":", "\\:");
  s = ReplaceAll(s, "/", "\\/");
  s = ReplaceAll(s, ";;", "\\;");
  s = ReplaceAll(s, "_", "\\_");
  s = ReplaceAll(s, "#", "0");
  s = ReplaceAll(s, "?", "L");
  s = ReplaceAll(s, "&", ">L<");
  s = ReplaceAll(s, "@", "C");
  s = ReplaceAll(s, "!", ">C<");
  s = ReplaceAll(s, ";", "\\");
  // Joins neighbouring upper-case places: "&&" has become ">L<>L<" and is shortened to ">LL<".
  s = ReplaceAll(s, "<>", "");
  s = ReplaceAll(s, "\n", "\\!");
  s = ReplaceAll(s, "\r", "\\#");
  return s;
}

}  // namespace cvd::forms
