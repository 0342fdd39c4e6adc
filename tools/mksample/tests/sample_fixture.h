// The sample built once per test program into a temporary folder, on the
// application of the test process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "modules/application/module_application.h"
#include "engine/foundation/testing/temp_directory.h"
#include "tools/mksample/sample_builder.h"

namespace cvd::tools {

inline TCvdApplication& SampleApplication() {
  static TCvdModuleApplication application;
  return application;
}

struct TBuiltSample {
  testing_support::TTempDirectory Dir;
  std::string Folder() const { return Dir.Native("Beispiel"); }
  std::string Path(const std::string& name) const { return Folder() + "/" + name; }
  std::string EnginePath(const std::string& name) const {
    return Dir.EngineName() + "\\Beispiel\\" + name;
  }
};

// Builds on first use; every test of the program reads the same sample.
inline TBuiltSample& BuiltSample() {
  static TBuiltSample sample;
  static const bool built = [] {
    BuildSample(SampleApplication(), CVD_SAMPLE_SOURCE_DIR, sample.Folder());
    return true;
  }();
  (void)built;
  return sample;
}

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace cvd::tools
