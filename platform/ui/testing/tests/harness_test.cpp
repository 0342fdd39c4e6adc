// The harness itself: a Qt warning nobody listed fails the test that caused
// it, a listed one does not, and the environment is the fixed one.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QtCore/QStandardPaths>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <cstdlib>

#include "platform/ui/testing/qt_test_main.h"

namespace {

TEST(QtHarness, AnUnlistedWarningFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(qWarning("a warning no list names"), "unexpected Qt warning: a warning no list names");
  EXPECT_NONFATAL_FAILURE(qCritical("a critical message"), "unexpected Qt warning");
}

TEST(QtHarness, AListedWarningPasses) {
  EXPECT_TRUE(cvd::ui::testing::IsAllowedQtWarning("This plugin does not support raise()"));
  qWarning("This plugin does not support raise()");
  qDebug("debug output is no failure");
}

TEST(QtHarness, RunsOffscreenAt96PpiInAPrivateHome) {
  EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  EXPECT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInch(), 96);
  const std::string home = cvd::ui::testing::PrivateHome();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(std::getenv("HOME"), home);
  EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")).rfind(home, 0), 0u);
  EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")).rfind(home, 0), 0u);
  // Test mode keeps Qt's own writable folders away from the real ones.
  EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).contains(".qttest"));
}

TEST(QtHarness, FontconfigFindsTheLiberationFonts) {
  for (const char* family : {"Liberation Sans", "Liberation Serif", "Liberation Mono"}) {
    QFont font(QString::fromLatin1(family), 10);
    EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(family)) << family;
  }
}

}  // namespace
