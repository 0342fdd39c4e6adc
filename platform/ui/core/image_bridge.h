// Decoded pictures (platform/image's RGBA raster) to Qt images and back:
// the only place where pictures meet Qt.
#pragma once

#include <QtGui/QImage>

#include "platform/image/raster.h"

namespace cvd::ui {

// A deep copy (the raster may go away); a null image for an empty raster.
QImage ToQImage(const cvd::image::TRaster& raster);
// Any format, converted to non-premultiplied RGBA; an empty raster for a
// null image.
cvd::image::TRaster FromQImage(const QImage& image);

}  // namespace cvd::ui
