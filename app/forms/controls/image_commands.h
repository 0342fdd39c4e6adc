// The image control's logic without widgets: its context menu as a table
// with the rule that enables each command, and the file dialogs' choices by
// the content's kind (1 bitmap, 2 PCX, 3 wave, 4 metafile, 5 GIF, 6 JPEG).
#pragma once

#include <array>
#include <string>

namespace cvd::controls {

enum class TImageCommand { Cut, Copy, Paste, Delete, Load, Save, Info, Play, Stretch };

struct TImageMenuItem {
  const char* Caption;  // "-" for a separator
  TImageCommand Command;
};

extern const std::array<TImageMenuItem, 11> kImageMenu;

struct TImageState {
  bool AllowExport = true;
  bool HasDataSource = false;
  bool AutoEdit = true;     // the data source edits itself
  bool Inserting = false;   // its data set is inserting
  bool HasPicture = false;  // something is shown
  bool HasRawBytes = false; // content kept as bytes (a sound, an unknown kind)
  int Kind = 0;
};

bool ImageCommandEnabled(TImageCommand command, const TImageState& state);

inline constexpr const char* kImageLoadFilter =
    "(*.gif;*.jpg;*.jpeg;*.bmp;*.wmf;*.wav)|*.gif;*.jpg;*.jpeg;*.bmp;*.wmf;*.wav";

struct TImageSaveChoice {
  const char* Filter;     // empty: no filter and no default name
  const char* Extension;  // with the dot
};
TImageSaveChoice ImageSaveChoice(int kind);

}  // namespace cvd::controls
