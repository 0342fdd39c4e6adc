// The look program of scripts/ui-look: every scene of every look file,
// grabbed offscreen at 96 PPI with the Liberation fonts and written as
// <out>/<name>.png. Arguments: the output folder, then optional parts of
// scene names to make only those.
#include <stdlib.h>

#include <QtCore/QDir>
#include <QtGui/QFontDatabase>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/ui/core/application.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/testing/look_book.h"

// Written by the build: calls the AddLooks_ function of every look file.
void CvdAddAllLooks(cvd::ui::look::TLookBook& book);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  unsetenv("QT_SCALE_FACTOR");
  unsetenv("QT_SCREEN_SCALE_FACTORS");
  setenv("QT_FONT_DPI", "96", 1);
  cvd::ui::TApplication app(argc, argv);
  if (QGuiApplication::primaryScreen() == nullptr || QGuiApplication::primaryScreen()->logicalDotsPerInch() != 96) {
    std::fprintf(stderr, "the screen is not at 96 PPI\n");
    return 2;
  }
  if (!QFontDatabase::families().contains(QStringLiteral("Liberation Sans"))) {
    std::fprintf(stderr, "fontconfig does not find the Liberation fonts (fonts-liberation2)\n");
    return 2;
  }
  cvd::ui::TFontSubstitutes::Install();
  // The platform's dialog font, as the forms' texts are measured with it.
  QApplication::setFont(QFont(cvd::ui::TFontSubstitutes::Resolve(QStringLiteral("MS Sans Serif")), 8));

  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/look");
  QDir().mkpath(out);
  cvd::ui::look::TLookBook book;
  CvdAddAllLooks(book);
  int written = 0, failed = 0;
  for (const cvd::ui::look::TLookEntry& entry : book.Entries()) {
    bool wanted = argc <= 2;
    for (int i = 2; i < argc && !wanted; ++i) wanted = entry.Name.find(argv[i]) != std::string::npos;
    if (!wanted) continue;
    try {
      cvd::ui::look::TLookScene scene = entry.Make();
      QWidget& widget = *scene.Widget;
      widget.show();
      QApplication::processEvents();
      const QString file = QDir(out).filePath(QString::fromStdString(entry.Name) + QStringLiteral(".png"));
      if (!widget.grab().save(file, "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", entry.Name.c_str(), qPrintable(file));
        ++failed;
        continue;
      }
      std::printf("%s\n", qPrintable(file));
      ++written;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", entry.Name.c_str(), e.what());
      ++failed;
    }
  }
  std::printf("%d pictures written, %d failed\n", written, failed);
  return failed == 0 ? 0 : 1;
}
