// The form elements: one class per element kind, each with a signed 16-bit
// type number that stands before the element in the form stream and selects
// its class.
//
//   type class                      type class
//   -16  TLmxPageControlElement      -4  TLmxExpressionElement
//   -15  TLmxDateTimePickerField(7)  -3  TLmxLabelElement
//   -14  TLmxCardElement             -2  TLmxFrameElement
//   -13  TLmxTimerElement            -1  TLmxConnectionField (sub-form)
//   -12  TLmxHTMLCommand              1  TLmxInputField
//   -11  TLmxFormattedTextElement     2  TLmxPictureField
//   -10  TLmxReferenceElement         3  TLmxYesNoField
//    -9  TLmxLineElement              4  TLmxSelectionField
//    -8  TLmxFormatElement            5  TLmxSelectionField (display kind 4)
//    -7  no element                   6  TLmxLinkField
//    -6  TLmxMacroField               7  TLmxDateTimePickerField
//    -5  TLmxLogoField                8  TLmxAutoNoField
//                                     9  TLmxMemoField
//                                    10  TLmxRelationField
//
// An element is written with the type its class holds, so types -15 and 5
// come back as 7 and 4 (the display kind keeps the difference).
//
// Element stream: the common part below, then the class parts from the base
// class down, each listed once in the class's Io (which reads, writes and
// dumps it). Common part:
//   name, hint (strings), anchor flags u16, display kind u16, left, top,
//   right, bottom i16, frame style i16, colour u32, font number i16,
//   spare u8, Visible u8 (from version 53)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/model/form/field_io.h"

namespace cvd::forms {

class TLmxMask;
class TLmxMaskPage;

// An action of an element: kind 1 runs the text as a procedure of the
// form's module, kind 2 opens it as a link. Stream: i32 kind, string.
struct TLmxMaskAction {
  int32_t Kind = 0;
  std::string Text;
  void Io(TFieldIo& io, const char* name);
  bool operator==(const TLmxMaskAction&) const = default;
};

class TLmxMaskElement {
 public:
  explicit TLmxMaskElement(int16_t type) : type_(type) {}
  virtual ~TLmxMaskElement();
  TLmxMaskElement(const TLmxMaskElement&) = delete;
  TLmxMaskElement& operator=(const TLmxMaskElement&) = delete;

  std::string Name;
  std::string Hint;
  int16_t Left = 0, Top = 0, Right = 300, Bottom = 60;
  int16_t FrameStyle = 1;
  uint32_t Color = 0xFF000000;
  int16_t FontNumber = 0;
  uint16_t Anchors = 24;  // 8 left, 16 top, 1 right, 2 bottom
  uint8_t Spare = 0;
  uint8_t Visible = 1;
  uint16_t DisplayKind = 0;

  int16_t ElementType() const { return type_; }

  // A new element of the same class holding the same fields.
  std::unique_ptr<TLmxMaskElement> Clone() const;
  // Copies every stored field of Source, an element of the same type,
  // through a stream of the current version.
  virtual void CopyFrom(const TLmxMaskElement& source);

  void LoadFromStream(TLmxReadStream& in, int version);
  void SaveToStream(TLmxWriteStream& out) const;

  virtual void MakeFileNamesAbsolute(const std::string&) {}
  virtual void MakeFileNamesRelative(const std::string&) {}
  // Pages and forms held inside the element (page controls, sub-forms), for
  // the searches that walk the whole form.
  virtual std::vector<TLmxMaskPage*> InnerPages() { return {}; }
  virtual TLmxMask* InnerMask() { return nullptr; }

  // The common part, then the class parts, base first.
  virtual void Io(TFieldIo& io);

 private:
  int16_t type_;
};

// ----- texts ----------------------------------------------------------------

class TLmxTextElement : public TLmxMaskElement {
 public:
  using TLmxMaskElement::TLmxMaskElement;
  uint8_t Alignment = 0;  // 0 left, 1 centred, 2 right
  uint8_t LineCount = 0;
  void Io(TFieldIo& io) override;
};

// The text as lines of at most 256 bytes: chunks of 255 bytes, a chunk that
// ends with CR taking the next byte (its LF) as well while inside the text.
class TLmxFormattedTextElement : public TLmxTextElement {
 public:
  TLmxFormattedTextElement() : TLmxTextElement(-11) {}
  std::vector<std::string> Lines;
  std::string Text() const;
  void SetText(const std::string& text);
  void Io(TFieldIo& io) override;
};

class TLmxLabelElement : public TLmxTextElement {
 public:
  explicit TLmxLabelElement(int16_t type = -3) : TLmxTextElement(type) {}
  std::string Caption;
  void Io(TFieldIo& io) override;
};

class TLmxFrameElement : public TLmxLabelElement {
 public:
  TLmxFrameElement() : TLmxLabelElement(-2) {}
};

class TLmxExpressionElement : public TLmxTextElement {
 public:
  explicit TLmxExpressionElement(int16_t type = -4) : TLmxTextElement(type) {}
  uint16_t ResultFormat = 1;  // 1 text over LineCount lines, 6 number
  uint16_t FormulaKind = 0;   // 0 none, 1 a formula follows
  std::string Formula;
  void Io(TFieldIo& io) override;
};

class TLmxReferenceElement : public TLmxExpressionElement {
 public:
  TLmxReferenceElement() : TLmxExpressionElement(-10) {}
  TLmxMaskAction Action;
  void Io(TFieldIo& io) override;
};

// ----- shapes, buttons, pictures --------------------------------------------

class TLmxLineElement : public TLmxMaskElement {
 public:
  TLmxLineElement() : TLmxMaskElement(-9) { Color = 0; }
  uint16_t Direction = 1;  // 0 to 2; others read as 0
  uint16_t Style = 0;
  uint16_t Orientation = 0;
  void Io(TFieldIo& io) override;
};

class TLmxMacroField : public TLmxMaskElement {
 public:
  TLmxMacroField() : TLmxMaskElement(-6) {}
  std::string Caption;
  TLmxMaskAction Action;  // its kind is the stored action kind word
  std::string Kept;
  std::vector<uint8_t> Bitmap;  // a bitmap file; empty: none
  void Io(TFieldIo& io) override;
};

inline constexpr uint16_t kPictureNone = 0;
inline constexpr uint16_t kPictureLinked = 1;
inline constexpr uint16_t kPictureEmbedded = 2;

// A logo: a linked picture file (relative to the form file's folder while
// stored) or an embedded picture kept as its bytes, never re-encoded.
// Embedded formats: "bmp" (read by its header's size), "gif", "jpg", "wmf"
// (a Windows or enhanced metafile), each ending where its own data ends.
class TLmxLogoField : public TLmxMaskElement {
 public:
  TLmxLogoField() : TLmxMaskElement(-5) {}
  uint16_t ShowMode = 0;  // 0 normal, 1 proportional, 2 stretched
  uint16_t PictureKind = kPictureNone;
  std::string FileName;                // linked
  std::string Format;                  // embedded: bmp, gif, jpg or wmf
  std::vector<uint8_t> PictureBytes;   // embedded
  TLmxMaskAction Action;
  void MakeFileNamesAbsolute(const std::string& directory) override;
  void MakeFileNamesRelative(const std::string& directory) override;
  void Io(TFieldIo& io) override;
};

// ----- sub-forms, page controls and other containers ------------------------

class TLmxConnectionField : public TLmxMaskElement {
 public:
  TLmxConnectionField();
  ~TLmxConnectionField() override;
  std::string LinkText = "#";  // "#": the window's own data
  uint16_t Flags = 255;
  std::string SortText;
  uint32_t SecondColor = 0xFF00000F;
  std::string FormName = "Form";
  TLmxMaskAction Action;
  std::unique_ptr<TLmxMask> Form;
  TLmxMask* InnerMask() override { return Form.get(); }
  void MakeFileNamesAbsolute(const std::string& directory) override;
  void MakeFileNamesRelative(const std::string& directory) override;
  void Io(TFieldIo& io) override;
};

class TLmxPageControlElement : public TLmxMaskElement {
 public:
  TLmxPageControlElement();
  ~TLmxPageControlElement() override;
  uint16_t TabFlag = 0xFFFF;  // tabs shown when not 0 (from version 49)
  uint8_t WholePage = 0;      // fills its parent (from version 56)
  uint32_t Kept = 0;          // from version 58
  std::vector<std::unique_ptr<TLmxMaskPage>> Pages;
  std::vector<TLmxMaskPage*> InnerPages() override;
  void MakeFileNamesAbsolute(const std::string& directory) override;
  void MakeFileNamesRelative(const std::string& directory) override;
  void Io(TFieldIo& io) override;
};

class TLmxCardElement : public TLmxMaskElement {
 public:
  TLmxCardElement() : TLmxMaskElement(-14) {}
  std::string Text1, Text2;
  struct TEntry {
    std::string Text;
    TLmxMaskAction Action;
  };
  std::vector<TEntry> Entries;
  void Io(TFieldIo& io) override;
};

class TLmxTimerElement : public TLmxMaskElement {
 public:
  TLmxTimerElement() : TLmxMaskElement(-13) {}
  uint8_t Enabled = 0;  // before version 51: 1
  uint32_t Interval = 100;
  TLmxMaskAction Action;
  void Io(TFieldIo& io) override;
};

class TLmxHTMLCommand : public TLmxMaskElement {
 public:
  TLmxHTMLCommand() : TLmxMaskElement(-12) {}
  std::string Command;
  void Io(TFieldIo& io) override;
};

class TLmxFormatElement : public TLmxMaskElement {
 public:
  TLmxFormatElement() : TLmxMaskElement(-8) {}
};

// ----- data fields ----------------------------------------------------------

class TLmxMaskField : public TLmxMaskElement {
 public:
  using TLmxMaskElement::TLmxMaskElement;
  std::string FieldName;
  uint8_t ReadOnly = 0;
  uint16_t EnableNewOnly = 0;
  std::string EnableCondition;
  TLmxMaskAction OnDblClick, OnEnter, OnChange, OnExit;
  void Io(TFieldIo& io) override;
};

inline constexpr int32_t kNoIntegerBound = 2147483647;
inline constexpr double kNoNumberBound = 1.7e308;

class TLmxInputField : public TLmxMaskField {
 public:
  explicit TLmxInputField(int16_t type = 1) : TLmxMaskField(type) {}
  uint32_t FocusColor = 0xFF000005;  // before version 55: 0x00FFFFFF
  uint16_t Word1 = 0;
  uint8_t Alignment = 0;
  uint8_t LineCount = 1;  // lines, or a float column's decimals
  uint16_t AutoEntryKind = 0;
  std::string AutoEntry;
  std::string Preset;
  int16_t ValidityKind = 0;  // 0 none, 1 integer range, 2 number range, 3 condition, 4 pattern
  int32_t IntMin = kNoIntegerBound, IntMax = kNoIntegerBound;
  double NumMin = kNoNumberBound, NumMax = kNoNumberBound;
  std::string Constraint, ErrorMessage;
  std::string Pattern, Pattern2;
  uint16_t EntryHelpKind = 0;  // 0 none, 1/2 value list, 3/4 lookup table
  std::string ValueListText;
  std::string LookupTable, LookupForm, LookupColumns;
  uint8_t Password = 0;
  std::string Comment, LookupFilter, LookupIndex;  // from version 45

  // Setting these keeps the kinds that go with them.
  void SetAutoEntry(const std::string& text);
  void SetLookupTable(const std::string& table);
  void SetValueListText(const std::string& text);
  void Io(TFieldIo& io) override;
};

class TLmxAdlField : public TLmxInputField {
 public:
  using TLmxInputField::TLmxInputField;
  std::string AdlText;
  uint16_t AdlWord = 0;
  void Io(TFieldIo& io) override;
};

class TLmxLinkField : public TLmxAdlField {
 public:
  TLmxLinkField() : TLmxAdlField(6) {}
};

class TLmxRelationField : public TLmxAdlField {
 public:
  TLmxRelationField() : TLmxAdlField(10) {}
};

class TLmxSelectionField : public TLmxInputField {
 public:
  TLmxSelectionField() : TLmxInputField(4) { DisplayKind = 5; }
  std::vector<std::string> Values;
  void Io(TFieldIo& io) override;
};

class TLmxAutoNoField : public TLmxInputField {
 public:
  TLmxAutoNoField() : TLmxInputField(8) {}
};

class TLmxYesNoField : public TLmxInputField {
 public:
  TLmxYesNoField() : TLmxInputField(3) {
    DisplayKind = 3;
    Color = 0xFF00000F;
  }
  std::string DisplayText;  // "no" and "yes" texts, one per line
  void Io(TFieldIo& io) override;
};

class TLmxDateTimePickerField : public TLmxInputField {
 public:
  TLmxDateTimePickerField() : TLmxInputField(7) {}
  uint8_t ClearButton = 0, NowButton = 1, TimePortion = 1;
  double Maximum = 0, Minimum = 0;  // 0: no bound
  void Io(TFieldIo& io) override;
};

class TLmxMemoField : public TLmxMaskField {
 public:
  TLmxMemoField() : TLmxMaskField(9) {
    DisplayKind = 1;
    Color = 0xFF000005;
  }
  std::string Kept;
  uint8_t Export = 1;
  uint8_t PlainText = 1;    // from version 46
  uint8_t WantReturns = 0;  // from version 55
  uint32_t FocusColor = 0xFF000005;  // from version 55, before: 0x00FFFFFF
  void Io(TFieldIo& io) override;
};

class TLmxPictureField : public TLmxMaskField {
 public:
  TLmxPictureField() : TLmxMaskField(2) { DisplayKind = 1; }
  std::string Kept;
  uint16_t ShowMode = 0;
  uint8_t Export = 1;
  TLmxMaskAction ClickAction;  // not stored
  void CopyFrom(const TLmxMaskElement& source) override;
  void Io(TFieldIo& io) override;
};

// ----- factory --------------------------------------------------------------

// A new element of the class of Type with its defaults; none for -7. Type 0
// and types outside -16..10 raise "Unbekannter Typ für Maskenelement %d.".
std::unique_ptr<TLmxMaskElement> CreateMaskElement(int type);
// The element type a column of that engine type gets (bit 128 masked off);
// 0 for none.
int DefaultElementType(int columnType);
// The German base name of generated element names.
std::string ElementBaseName(int type);
// The edit mask of a legacy input pattern.
std::string ConvertLegacyPattern(const std::string& pattern);

}  // namespace cvd::forms
