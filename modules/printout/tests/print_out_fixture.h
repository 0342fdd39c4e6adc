// A print output on fixed-cell routines writing into a file of a fresh
// temporary directory, and the bytes it wrote.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "modules/printout/print_out.h"
#include "modules/printout/testing/fixed_cell_hooks.h"

namespace cvd::printout {

class TPrintOutFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("cvd_printout_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    out.SetHooks(cells.Hooks());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Opens File (format 4 HTML, else text), reads the page size and starts
  // the page as the job executor does.
  void Open(int format, const std::string& file = "out.txt") {
    ASSERT_EQ(out.OpenOutput(format, file.empty() ? file : PathOf(file)), 0);
    out.OutputDepth = 1;
    int w = 0, h = 0;
    out.Hooks().GetPageSize(w, h);
    out.Settings().PageWidth = w;
    out.Settings().PageLength = h;
    out.InitPage(0);
    out.JobFlags().PageStarted = true;
    out.GotoLine(0);
  }

  std::string Written(const std::string& file = "out.txt") const {
    std::ifstream in(PathOf(file), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testing::TFixedCellHooks cells;
  TCvdPrintOut out;

 private:
  std::filesystem::path dir_;
};

}  // namespace cvd::printout
