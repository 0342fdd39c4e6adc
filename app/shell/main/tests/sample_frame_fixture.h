// The built sample copied into the test's own folder and opened by the
// runtime frame, as the frame's tests over the sample begin.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/shell/main/runtime_frame.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {

class TSampleFrameTest : public ::testing::Test {
 protected:
  void TearDown() override { frame.reset(); }

  // The sample's self-test kept quiet, the sample copied, the frame made in
  // Mode and the sample's project opened.
  void OpenSample(uint8_t mode, bool startedByRuntime) {
    unsetenv("CVD_SELFTEST");
    // The project only: the kernels beside it are not run here.
    std::filesystem::create_directories(dir.Native("sample"));
    std::filesystem::copy(CVD_SAMPLE_DIR "/Beispiel", dir.Native("sample/Beispiel"),
                          std::filesystem::copy_options::recursive);
    units = InitUnits(96);
    TFrameEnvironment env;
    env.ExecutablePath = dir.Native("sample/corvodb-runtime");
    env.AppDataFolder = dir.Native("cfg");
    frame = std::make_unique<TLmxRuntimeFrame>(TRuntimeFrameServices{*units, prompts, shell, clipboard}, env);
    frame->SetStartMode(mode, startedByRuntime);
    ASSERT_TRUE(frame->OpenProject(dir.Native("sample/Beispiel/Beispiel.cvd"), TSecretText(), 0));
    ASSERT_NE(frame->Lifecycle().Project(), nullptr);
  }
  // The frame's IPC service lives in the test's own runtime folder.
  void UseOwnRuntimeFolder() {
    std::filesystem::create_directory(dir.Native("run"));
    std::filesystem::permissions(dir.Native("run"), std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", dir.Native("run").c_str(), 1);
  }
  // A frame of an earlier test that ended the program left the quit
  // request behind, which would end every modal loop at once: the main
  // loop takes it.
  static void TakeLeftQuit() {
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
  }

  testing_support::TTempDirectory dir;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeShell shell;
  ui::testing::FakeClipboard clipboard;
  std::unique_ptr<TRuntimeUnits> units;
  std::unique_ptr<TLmxRuntimeFrame> frame;
};

}  // namespace cvd::shell
