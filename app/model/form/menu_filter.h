// The form's own main menu, tool bar and accelerators: three filters at the
// end of the form stream. Each either selects the data window's standard
// one (its no-filter flag) or lists its entries.
//
// Streams (little-endian):
//   menu filter   u16 count (0xFFFF: no filter, nothing follows), then per
//                 entry its u16 kind word and the entry:
//                   0xFFFE user command  name, action text (strings)
//                   0xFFFF sub-menu      name, a nested menu filter
//                   other  command id    name (0: separator)
//   tool bar      u16 count (0xFFFF: no filter), then per entry: u16 command
//                 id, u16 bitmap marker (99: a bitmap file follows, written
//                 as 99 or 0), the bitmap, the action text
//   accelerators  u16 count (0xFFFF: no filter), then per entry: u16 command
//                 id, u16 virtual key, u8 flags (4 Shift, 8 Ctrl, 16 Alt),
//                 the action text
// A count of 0x8000 to 0xFFFE reads as an empty list with the no-filter flag
// cleared. Writers refuse more than 32767 entries (the count is signed), and
// readers refuse sub-menus nested deeper than 32.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/model/form/field_io.h"

namespace cvd::forms {

inline constexpr uint16_t kNoFilterCount = 0xFFFF;
inline constexpr uint16_t kUserCommand = 0xFFFE;
inline constexpr uint16_t kSubMenu = 0xFFFF;
inline constexpr uint16_t kToolBitmapMarker = 99;
inline constexpr uint8_t kAccelShift = 4;
inline constexpr uint8_t kAccelCtrl = 8;
inline constexpr uint8_t kAccelAlt = 16;

class TMenuFilter;

// A menu entry: Kind is the command id, 0 for a separator, kUserCommand or
// kSubMenu.
class TFilterItem {
 public:
  explicit TFilterItem(uint16_t kind = 0) : Kind(kind) {}
  virtual ~TFilterItem() = default;
  uint16_t Kind;
  std::string Name;  // empty: the standard item's caption of that command
  virtual void Io(TFieldIo& io);
};

class TAdditionalFilterItem : public TFilterItem {
 public:
  TAdditionalFilterItem() : TFilterItem(kUserCommand) {}
  std::string ActionText;
  void Io(TFieldIo& io) override;
};

class TSubFilterItem : public TFilterItem {
 public:
  TSubFilterItem();
  ~TSubFilterItem() override;
  std::unique_ptr<TMenuFilter> SubMenu;  // its no-filter flag starts cleared
  void Io(TFieldIo& io) override;
};

class TMenuFilter {
 public:
  std::vector<std::unique_ptr<TFilterItem>> Items;
  bool NoFilter = true;

  void Clear();
  void LoadFromStream(TLmxReadStream& in, int version = kCurrentFormVersion);
  void SaveToStream(TLmxWriteStream& out) const;
  void Io(TFieldIo& io);
};

struct TToolDef {
  uint16_t CommandId = 0;       // 0 separator, kUserCommand a user command
  std::vector<uint8_t> Bitmap;  // a bitmap file; empty: none
  std::string ActionText;
};

class TToolbarFilter {
 public:
  std::vector<TToolDef> Items;
  bool NoFilter = true;

  void Clear();
  void LoadFromStream(TLmxReadStream& in, int version = kCurrentFormVersion);
  void SaveToStream(TLmxWriteStream& out) const;
  void Io(TFieldIo& io);
};

struct TAccelDef {
  uint16_t CommandId = 0;
  uint16_t Key = 0;  // a Windows virtual-key code
  uint8_t Flags = 0;
  std::string ActionText;
};

class TAccelFilter {
 public:
  std::vector<TAccelDef> Items;
  bool NoFilter = true;

  void Clear();
  void LoadFromStream(TLmxReadStream& in, int version = kCurrentFormVersion);
  void SaveToStream(TLmxWriteStream& out) const;
  void Io(TFieldIo& io);
};

// The modifier keys without Qt; the UI maps them to its own.
struct TShiftState {
  bool Shift = false;
  bool Ctrl = false;
  bool Alt = false;
  bool operator==(const TShiftState&) const = default;
};

TShiftState AccelFlagsToShiftState(uint8_t flags);
uint8_t ShiftStateToAccelFlags(const TShiftState& state);

}  // namespace cvd::forms
