// Rows are copied one by one: a QImage's lines are 4-byte aligned with a
// stride of their own, the raster's are packed.
#include "platform/ui/core/image_bridge.h"

#include <cstring>

namespace cvd::ui {

QImage ToQImage(const cvd::image::TRaster& raster) {
  if (raster.Empty()) return QImage();
  QImage image(raster.Width, raster.Height, QImage::Format_RGBA8888);
  for (int32_t y = 0; y < raster.Height; ++y) {
    std::memcpy(image.scanLine(y), raster.Row(y), static_cast<size_t>(raster.Width) * 4);
  }
  return image;
}

cvd::image::TRaster FromQImage(const QImage& image) {
  cvd::image::TRaster raster;
  if (image.isNull()) return raster;
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  raster.Allocate(rgba.width(), rgba.height());
  for (int y = 0; y < rgba.height(); ++y) {
    std::memcpy(raster.Row(y), rgba.constScanLine(y), static_cast<size_t>(rgba.width()) * 4);
  }
  return raster;
}

}  // namespace cvd::ui
