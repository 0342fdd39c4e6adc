// The picture controls' "&Info": the blob information window, one per
// control, made on first use and shown again later; it goes with its
// control.
#include <QtWidgets/QWidget>

#include "app/dbtools/info_windows.h"
#include "app/forms/controls/image.h"
#include "app/shell/script/form_window.h"
#include "data/tools/blob_provider.h"

namespace cvd::shell {

void InstallPictureInfo(window::TLmxDataWindow& w) {
  for (controls::ILmxMaskControl* control : w.Form().Controls()) {
    auto* image = dynamic_cast<controls::TLmxImage*>(control);
    if (image == nullptr) continue;
    image->ShowInfo = [image](data::TCvdBlobProvider& provider) {
      dbtools::TCvdBlobInfoForm* info = nullptr;
      for (QObject* child : image->children())
        if (auto* form = dynamic_cast<dbtools::TCvdBlobInfoForm*>(child)) info = form;
      if (info == nullptr) {
        info = new dbtools::TCvdBlobInfoForm(image);
        info->SetBlobProvider(&provider);
        info->SetDataSource(provider.DataSource());
      }
      info->RefreshInfo();
      info->show();
      info->raise();
    };
  }
}

}  // namespace cvd::shell
