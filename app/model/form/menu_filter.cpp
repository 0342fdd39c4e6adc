// Reading, writing and dumping the three filters.
#include "app/model/form/menu_filter.h"

namespace cvd::forms {

namespace {

// The count of a list: kNoFilterCount alone, a negative count as an empty
// list with the flag cleared. Answers the number of entries to read.
size_t CountIo(TFieldIo& io, bool& noFilter, size_t size) {
  if (io.Reading()) {
    const uint16_t count = io.In().U16();
    // The flag is left untouched here, so it is true only because the Io methods call Clear before
    // they read.
    if (count == kNoFilterCount) return 0;
    noFilter = false;
    return count >= 0x8000 ? 0 : count;
  }
  if (io.Writing()) {
    // The flag wins over the list: entries kept beside a set flag are not written, and the 0
    // returned ends the caller's loop.
    if (noFilter) {
      io.Out().U16(kNoFilterCount);
      return 0;
    }
    if (size > kMaxStoredCount)
      throw EFormError("Das Men\xFC hat mehr als " + std::to_string(kMaxStoredCount) +
                       " Eintr\xE4ge und kann nicht gespeichert werden.");
    io.Out().U16(static_cast<uint16_t>(size));
    return size;
  }
  // A dump shows the entries even when the flag is set, unlike the stored form.
  io.Line("NoFilter", noFilter ? "1" : "0");
  io.Line("Count", std::to_string(size));
  return size;
}

}  // namespace

// ----- menus ----------------------------------------------------------------

void TFilterItem::Io(TFieldIo& io) { io.Str("Name", Name); }

void TAdditionalFilterItem::Io(TFieldIo& io) {
  TFilterItem::Io(io);
  io.Str("ActionText", ActionText);
}

TSubFilterItem::TSubFilterItem() : TFilterItem(kSubMenu), SubMenu(std::make_unique<TMenuFilter>()) {
  // With the flag cleared, a sub-menu that nobody fills is written with count 0 instead of 0xFFFF.
  SubMenu->NoFilter = false;
}

// Defined here because the header only declares TMenuFilter at that point, and unique_ptr needs
// the complete type to delete it.
TSubFilterItem::~TSubFilterItem() = default;

void TSubFilterItem::Io(TFieldIo& io) {
  TFilterItem::Io(io);
  // SubMenu->Io comes back to this method for each sub-menu inside it. The guard lives until the
  // call returns, so the guards stack up one per level.
  TFieldIo::TNest nest(io);
  io.Open("SubMenu");
  SubMenu->Io(io);
  io.Close();
}

void TMenuFilter::Clear() {
  Items.clear();
  NoFilter = true;
}

void TMenuFilter::Io(TFieldIo& io) {
  if (io.Reading()) Clear();
  const size_t n = CountIo(io, NoFilter, Items.size());
  for (size_t i = 0; i < n; ++i) {
    if (io.Reading()) {
      // The kind is read ahead of the entry because it decides which class to create; the entry's
      // own Io starts with the name.
      const uint16_t kind = io.In().U16();
      std::unique_ptr<TFilterItem> item;
      if (kind == kUserCommand) item = std::make_unique<TAdditionalFilterItem>();
      else if (kind == kSubMenu) item = std::make_unique<TSubFilterItem>();
      else item = std::make_unique<TFilterItem>(kind);
      item->Io(io);
      // Added only once it is read whole, so an exception leaves no half-read entry in the list.
      Items.push_back(std::move(item));
    } else {
      TFilterItem& item = *Items[i];
      io.Open("Item");
      io.U16("Kind", item.Kind);
      item.Io(io);
      io.Close();
    }
  }
}

void TMenuFilter::LoadFromStream(TLmxReadStream& in, int version) {
  TFieldIo io(in, version);
  Io(io);
}

void TMenuFilter::SaveToStream(TLmxWriteStream& out) const {
  TFieldIo io(out);
  // One Io serves both directions. The calls that empty or extend the list run only when reading.
  const_cast<TMenuFilter*>(this)->Io(io);
}

// ----- tool bars ------------------------------------------------------------

void TToolbarFilter::Clear() {
  Items.clear();
  NoFilter = true;
}

void TToolbarFilter::Io(TFieldIo& io) {
  if (io.Reading()) Clear();
  const size_t n = CountIo(io, NoFilter, Items.size());
  for (size_t i = 0; i < n; ++i) {
    // Clear emptied the list, so the new entry is the one at index i. The reference taken next
    // stays valid until the following round extends the vector.
    if (io.Reading()) Items.emplace_back();
    TToolDef& def = Items[i];
    io.Open("Tool");
    io.U16("CommandId", def.CommandId);
    // When reading, the new entry has no bitmap, so this starts at 0 and the stored word replaces
    // it. A dump leaves the word out and goes by whether there is a bitmap.
    uint16_t marker = def.Bitmap.empty() ? 0 : kToolBitmapMarker;
    if (!io.Dumping()) io.U16("Marker", marker);
    if (marker == kToolBitmapMarker) io.Bitmap("Bitmap", def.Bitmap);
    io.Str("ActionText", def.ActionText);
    io.Close();
  }
}

void TToolbarFilter::LoadFromStream(TLmxReadStream& in, int version) {
  TFieldIo io(in, version);
  Io(io);
}

void TToolbarFilter::SaveToStream(TLmxWriteStream& out) const {
  TFieldIo io(out);
  const_cast<TToolbarFilter*>(this)->Io(io);
}

// ----- accelerators ---------------------------------------------------------

void TAccelFilter::Clear() {
  Items.clear();
  NoFilter = true;
}

void TAccelFilter::Io(TFieldIo& io) {
  if (io.Reading()) Clear();
  const size_t n = CountIo(io, NoFilter, Items.size());
  for (size_t i = 0; i < n; ++i) {
    if (io.Reading()) Items.emplace_back();
    TAccelDef& def = Items[i];
    io.Open("Accel");
    io.U16("CommandId", def.CommandId);
    io.U16("Key", def.Key);
    io.U8("Flags", def.Flags);
    io.Str("ActionText", def.ActionText);
    io.Close();
  }
}

void TAccelFilter::LoadFromStream(TLmxReadStream& in, int version) {
  TFieldIo io(in, version);
  Io(io);
}

void TAccelFilter::SaveToStream(TLmxWriteStream& out) const {
  TFieldIo io(out);
  const_cast<TAccelFilter*>(this)->Io(io);
}

TShiftState AccelFlagsToShiftState(uint8_t flags) {
  // The order is that of the struct: Shift, Ctrl, Alt. Flags of 12 give Shift and Ctrl; bits other
  // than 4, 8 and 16 are dropped.
  return {(flags & kAccelShift) != 0, (flags & kAccelCtrl) != 0, (flags & kAccelAlt) != 0};
}

uint8_t ShiftStateToAccelFlags(const TShiftState& state) {
  // The three bits are distinct, so adding them equals combining them: Ctrl and Alt give 8 + 16 =
  // 24.
  return static_cast<uint8_t>((state.Ctrl ? kAccelCtrl : 0) + (state.Shift ? kAccelShift : 0) +
                              (state.Alt ? kAccelAlt : 0));
}

}  // namespace cvd::forms
