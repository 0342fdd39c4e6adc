// The form model: format slots, pages with their ordered elements, the
// form-wide settings, events and the three filters, and the form stream.
//
// Form stream (version 59; integers little-endian, strings with a u16
// length; counts are signed 16-bit and a negative count means no items):
//   i16 format count, 97-byte format records (lmx_format.h)
//   16 x u32 custom colours
//   6 x u16: header word 1, grid step, header word 2, header word 4,
//            show-grid word, snap-to-grid word
//   i16 page count, per page: u16 page kind (0..7), the page stream
//   u8 tool bar flag (from version 57)
//   u16 ShowTabs, i32 TabFormat, i16 TablePage
//   7 strings: ValidityCondition, ValidityErrorMessage, OnOpen, OnClose,
//              OnEnter, OnLeave, OnAfterLeave
//   menu, tool bar and accelerator filters (menu_filter.h)
// Page stream: caption, u16 width, u16 height, u32 colour, u16, u16, enable
//   condition, u8, then from version 48 the i16 element count and per
//   element its i16 type and element stream; a group page (kind 1) ends
//   with its group text. Below version 48 a page's elements follow its page
//   stream. Type -7 is no element and has no stream.
//
// Reading appends to the pages and replaces formats and filters; a reader
// that raises leaves the model part-read, so ReadFormFile reads into a
// fresh model and swaps it in only on success.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/model/form/field_io.h"
#include "app/model/form/lmx_format.h"
#include "engine/foundation/schema/column_tools.h"
#include "app/model/form/mask_element.h"
#include "app/model/form/menu_filter.h"

namespace cvd::forms {

class TLmxMaskPage {
 public:
  explicit TLmxMaskPage(uint16_t kind = 0) : Kind(kind) {}
  virtual ~TLmxMaskPage();
  TLmxMaskPage(const TLmxMaskPage&) = delete;
  TLmxMaskPage& operator=(const TLmxMaskPage&) = delete;

  std::string Caption;
  uint16_t Width = 0, Height = 0;
  uint32_t Color = kClBtnFace;
  uint16_t Extra1 = 0, Extra2 = 0;
  std::string EnableCondition;
  uint8_t ExtraByte = 0;
  uint16_t Kind;
  std::vector<std::unique_ptr<TLmxMaskElement>> Elements;

  size_t ElementCount() const { return Elements.size(); }
  TLmxMaskElement* GetElement(size_t index) const { return Elements.at(index).get(); }
  TLmxMaskElement* AddElement(std::unique_ptr<TLmxMaskElement> element);

  void MakeFileNamesAbsolute(const std::string& directory);
  void MakeFileNamesRelative(const std::string& directory);
  // The page stream; from version 48 with the elements.
  virtual void Io(TFieldIo& io);
  // Below version 48: the elements after the page stream.
  void ElementsIo(TFieldIo& io);
};

// Page kind 1: one more text, and a second one that is never stored.
class TLmxGroupPage : public TLmxMaskPage {
 public:
  TLmxGroupPage() : TLmxMaskPage(1) {}
  std::string GroupText;
  std::string Transient;
  void Io(TFieldIo& io) override;
};

struct TFormColumn {
  std::string Name;
  int Type = 0;  // an engine column type (TCvdDataType), flag bit 128 allowed
  int Precision = 0;
  std::string ValueList;  // a selection column's values, as comma text
};

// The columns of the engine's column descriptions. They carry no
// precision, so float columns get 0 decimals until the data-access field
// definitions fill it.
std::vector<TFormColumn> FormColumnsOf(const std::vector<TCvdColumnDescription>& columns);

class TLmxMask {
 public:
  TLmxMask();
  ~TLmxMask();
  TLmxMask(const TLmxMask&) = delete;
  TLmxMask& operator=(const TLmxMask&) = delete;

  std::vector<std::unique_ptr<TLmxMaskPage>> Pages;
  std::vector<std::unique_ptr<TLmxFormat>> Formats;
  std::array<uint32_t, 16> CustomColors{};
  uint8_t ToolbarFlag = 1;
  uint16_t HeaderWord1 = 1, HeaderWord2 = 1, GridStep = 8, HeaderWord4 = 8;
  uint16_t ShowGrid = 0, SnapToGrid = 0xFFFF;
  uint16_t ShowTabs = 0;
  int32_t TabFormat = 0;
  int16_t TablePage = 0;
  std::string ValidityCondition, ValidityErrorMessage;
  std::string OnOpen, OnClose, OnEnter, OnLeave, OnAfterLeave;
  TMenuFilter MenuFilter;
  TToolbarFilter ToolbarFilter;
  TAccelFilter AccelFilter;

  size_t PageCount() const { return Pages.size(); }
  TLmxMaskPage* GetPage(size_t index) const { return Pages.at(index).get(); }
  TLmxMaskPage* AddPage(std::unique_ptr<TLmxMaskPage> page);
  void DeletePage(size_t index);
  void ClearPages();

  size_t FormatCount() const { return Formats.size(); }
  TLmxFormat* GetFormat(size_t index) const { return Formats.at(index).get(); }
  // Appends slots 0 to 7, face "Arial".
  void InitDefaultFormats();

  uint32_t GetCustomColor(size_t index) const { return CustomColors.at(index); }
  void SetCustomColor(size_t index, uint32_t color) { CustomColors.at(index) = color; }

  void LoadFromStream(TLmxReadStream& in, int version);
  void SaveToStream(TLmxWriteStream& out) const;
  void Io(TFieldIo& io);

  void MakeFileNamesAbsolute(const std::string& directory);
  void MakeFileNamesRelative(const std::string& directory);

  // Sets one form-wide setting from text; unknown names are ignored. A
  // value that is no integer for TABLEPAGE, HEIGHT or WIDTH raises
  // EFormError and changes nothing.
  void SetMaskProperty(const std::string& name, const std::string& value);
  // The element of that name (case ignored) anywhere in the form, page
  // controls and sub-forms included, or none.
  TLmxMaskElement* FindElement(const std::string& name) const;
  // The base name of the element's type with the first number that no
  // element of the form has.
  std::string UniqueElementName(const TLmxMaskElement& element) const;
  // Gives every element without a name, or with one that is no identifier,
  // a usable one (run on forms older than version 59).
  void NormalizeElementNames();
  // This model becomes a copy of Source, through a stream of version 59.
  void AssignMask(const TLmxMask& source);
  // Moves everything of Other into this model (Other is left empty).
  void TakeFrom(TLmxMask& other);

  // The generated list and card forms, appended to a fresh model.
  void BuildTableMask(const std::vector<TFormColumn>* columns, bool twoPages);
  void BuildCardMask(const std::vector<TFormColumn>* columns);
};

// A stable text of the whole model, for goldens and round trips: equal
// dumps mean equal stored models.
std::string DumpMask(const TLmxMask& mask);

}  // namespace cvd::forms
