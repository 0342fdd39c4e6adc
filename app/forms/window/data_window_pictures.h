// The pictures of a data window's command buttons: the image list its
// actions' image indexes refer to, and each such action's icon, so every
// tool bar built over the actions (design, user mode, a form's own) shows
// pictures with the captions or hints as tool tips.
#pragma once

#include <span>

#include "platform/ui/core/actions.h"
#include "platform/ui/core/tool_pictures.h"

namespace cvd::window {

class TDataWindowActions;

// Fills Images (20 x 20) in index order and gives every action with an
// image index its picture as icon.
void GiveDataWindowPictures(const TDataWindowActions& actions, cvd::ui::TImageList& images);

}  // namespace cvd::window
