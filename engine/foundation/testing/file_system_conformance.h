// One conformance suite for every ThvFileSystem implementation.
//
// An implementation's test file instantiates it with a factory that makes a
// fresh, empty file system for each test:
//
//   INSTANTIATE_TEST_SUITE_P(Os, FileSystemConformance,
//                            testing::Values(TFileSystemFactory{"Os", MakeOs}));
//
// The suite names files relative to the file system's root ("a.dat",
// "sub\x.dat") and checks behaviour and error numbers that callers rely on.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/files/file_system.h"

namespace cvd::testing_support {

// A file system under test together with whatever backs it (a directory, a
// compound file); destroying it cleans up.
class TFileSystemUnderTest {
 public:
  virtual ~TFileSystemUnderTest() = default;
  virtual ThvFileSystem& FileSystem() = 0;
};

struct TFileSystemFactory {
  std::string Name;
  std::function<std::unique_ptr<TFileSystemUnderTest>()> Make;
};

class FileSystemConformance : public testing::TestWithParam<TFileSystemFactory> {
 protected:
  void SetUp() override {
    subject_ = GetParam().Make();
    fs_ = &subject_->FileSystem();
  }
  void TearDown() override {
    fs_ = nullptr;
    subject_.reset();
  }

  ThvFileSystem& Fs() { return *fs_; }

 private:
  std::unique_ptr<TFileSystemUnderTest> subject_;
  ThvFileSystem* fs_ = nullptr;
};

inline std::string FactoryName(const testing::TestParamInfo<TFileSystemFactory>& info) {
  return info.param.Name;
}

}  // namespace cvd::testing_support
