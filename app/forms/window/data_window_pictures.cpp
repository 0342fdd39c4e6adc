/*
 * Paints the command pictures into an image list once and hands them to the actions as icons. An
 * action's image index is the one link between the two, so the table's order and the actions'
 * indexes must change together.
 */
#include "app/forms/window/data_window_pictures.h"

#include <array>

#include "app/forms/window/record_commands.h"

namespace cvd::window {

namespace {

using cvd::ui::TToolPicture;

// The position is the image index. None holds slot 6 so that First stays at 7; a new picture
// belongs at the end, with the array size raised.
constexpr std::array<TToolPicture, 28> kPictures = {
    TToolPicture::AppendRecords,      // 0
    TToolPicture::EditRecords,        // 1
    TToolPicture::DeleteRecord,       // 2
    TToolPicture::SearchByCondition,  // 3
    TToolPicture::SearchReplace,      // 4
    TToolPicture::FindNext,           // 5
    TToolPicture::None,               // 6
    TToolPicture::First,              // 7
    TToolPicture::Previous,           // 8
    TToolPicture::Next,               // 9
    TToolPicture::Last,               // 10
    TToolPicture::MarkedOnly,         // 11
    TToolPicture::AllRecords,         // 12
    TToolPicture::Cut,                // 13
    TToolPicture::Copy,               // 14
    TToolPicture::Paste,              // 15
    TToolPicture::RemoveMarks,        // 16
    TToolPicture::SwitchMark,         // 17
    TToolPicture::PrevMarker,         // 18
    TToolPicture::Delete,             // 19
    TToolPicture::NextMarker,         // 20
    TToolPicture::Undo,               // 21
    TToolPicture::Help,               // 22
    TToolPicture::NextPage,           // 23
    TToolPicture::PrevPage,           // 24
    TToolPicture::ViewForm,           // 25
    TToolPicture::SortOrder,          // 26
    TToolPicture::Exit,               // 27
};

}  // namespace

void GiveDataWindowPictures(const TDataWindowActions& actions, cvd::ui::TImageList& images) {
  // A list that already has pictures is not filled again, as a second round would append
  // duplicates.
  if (images.Count() == 0)
    for (TToolPicture picture : kPictures) images.Add(cvd::ui::PaintToolPicture(picture, images.Width()));
  for (const auto& action : actions.Actions()) {
    const int index = action->ImageIndex();
    // An action whose index is negative or past the list keeps the icon it has.
    if (index >= 0 && index < images.Count()) action->QtAction()->setIcon(images.Icon(index));
  }
}

}  // namespace cvd::window
