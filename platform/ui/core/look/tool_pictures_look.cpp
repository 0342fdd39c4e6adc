// Pictures of the standard tool-bar buttons, each at 20 and at 40 pixels.
#include <QtGui/QPixmap>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>

#include "platform/ui/core/tool_pictures.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

// Lays the standard tool pictures out in one widget for the look book, which gets the builder
// below under the name "tool_pictures". Each picture is painted twice, and the two labels stand
// one above the other.
TLookScene Pictures() {
  TLookScene scene;
  auto sheet = std::make_unique<QWidget>();
  auto* layout = new QGridLayout(sheet.get());
  layout->setSpacing(6);
  const int last = static_cast<int>(cvd::ui::kLastToolPicture);
  constexpr int kColumns = 11;
  for (int i = 1; i <= last; ++i) {
    // Each block of eleven pictures takes two grid rows, small above large: picture 12 gives (11 /
    // 11) * 2 = 2, so rows 2 and 3 of column 0.
    const int row = ((i - 1) / kColumns) * 2, column = (i - 1) % kColumns;
    auto* small = new QLabel;
    small->setPixmap(QPixmap::fromImage(PaintToolPicture(static_cast<TToolPicture>(i), 20)));
    small->setAlignment(Qt::AlignCenter);
    auto* large = new QLabel;
    large->setPixmap(QPixmap::fromImage(PaintToolPicture(static_cast<TToolPicture>(i), 40)));
    large->setAlignment(Qt::AlignCenter);
    layout->addWidget(small, row, column);
    layout->addWidget(large, row + 1, column);
  }
  sheet->adjustSize();
  scene.Widget = std::move(sheet);
  return scene;
}

}  // namespace

void AddLooks_tool_pictures_look(TLookBook& book) { book.Add("tool_pictures", Pictures); }

}  // namespace cvd::ui::look
