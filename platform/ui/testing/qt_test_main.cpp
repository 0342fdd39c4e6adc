// The Qt test harness: environment, application, message handler.
//
// The environment is set before the application exists, because Qt reads
// the platform, the XDG folders and fontconfig's cache folder once, at its
// start. Warnings become test failures so that a missing font, a bad
// signal connection or a widget used wrongly does not pass unseen.
#include "platform/ui/testing/qt_test_main.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QtCore/QStandardPaths>
#include <QtGui/QFontDatabase>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/core/application.h"

namespace cvd::ui::testing {
namespace {

std::string& HomeFolder() {
  static std::string home;
  return home;
}

// Loaded once, before the first message can arrive.
std::vector<std::string>& AllowList() {
  static std::vector<std::string> list;
  return list;
}

void LoadAllowList() {
  std::ifstream in(CVD_QT_WARNINGS_ALLOWED);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') AllowList().push_back(line);
  }
}

// Messages outside any test fail the whole run at its end.
std::atomic<int> stray_warnings{0};

void FailOnWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  const std::string message = text.toStdString();
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "Qt fatal: %s\n", message.c_str());
    std::abort();
  }
  if (IsAllowedQtWarning(message)) return;
  if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
    ADD_FAILURE() << "unexpected Qt warning: " << message;
  } else {
    std::fprintf(stderr, "unexpected Qt warning outside a test: %s\n", message.c_str());
    ++stray_warnings;
  }
}

// HOME and the XDG folders point into a fresh folder, so that no test reads
// or writes the settings, caches or runtime sockets of whoever runs it.
void MakePrivateHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cvd-qt-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  HomeFolder() = pattern;
  const std::filesystem::path home(pattern);
  const std::pair<const char*, const char*> folders[] = {
      {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"},
      {"XDG_CACHE_HOME", ".cache"},   {"XDG_STATE_HOME", ".local/state"},
      {"XDG_RUNTIME_DIR", "runtime"},
  };
  setenv("HOME", pattern.c_str(), 1);
  for (const auto& [name, sub] : folders) {
    std::filesystem::create_directories(home / sub);
    setenv(name, (home / sub).c_str(), 1);
  }
  // Qt refuses a runtime folder others can read.
  chmod((home / "runtime").c_str(), 0700);
}

bool WantsOnlyListing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--gtest_list_tests") return true;
  }
  return false;
}

}  // namespace

bool IsAllowedQtWarning(std::string_view message) {
  for (const std::string& allowed : AllowList()) {
    if (message.find(allowed) != std::string_view::npos) return true;
  }
  return false;
}

const std::string& PrivateHome() { return HomeFolder(); }

int CvdQtTestMain(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (WantsOnlyListing(argc, argv)) return RUN_ALL_TESTS();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Metrics must not follow the machine's settings.
  unsetenv("QT_SCALE_FACTOR");
  unsetenv("QT_SCREEN_SCALE_FACTORS");
  setenv("QT_FONT_DPI", "96", 1);
  MakePrivateHome();
  LoadAllowList();
  qInstallMessageHandler(FailOnWarning);
  QStandardPaths::setTestModeEnabled(true);
  int result;
  {
    auto app = std::make_unique<TApplication>(argc, argv);
    if (QGuiApplication::primaryScreen() == nullptr ||
        QGuiApplication::primaryScreen()->logicalDotsPerInch() != 96) {
      std::fprintf(stderr, "the test screen is not at 96 PPI\n");
      return 2;
    }
    if (!QFontDatabase::families().contains(QStringLiteral("Liberation Sans"))) {
      std::fprintf(stderr, "fontconfig does not find the Liberation fonts (fonts-liberation2)\n");
      return 2;
    }
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(HomeFolder(), ignored);
  return result != 0 ? result : (stray_warnings > 0 ? 1 : 0);
}

}  // namespace cvd::ui::testing
