// A session on a fresh database with a small price table, a module
// compiler and its interpreter, and a job's output written to a file with
// fixed-cell print routines.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/session/database/sql_session.h"
#include "engine/sql/exec/statement.h"
#include "modules/jobs/job_run.h"
#include "modules/printout/testing/fixed_cell_hooks.h"
#include "modules/runtime/module_runner.h"
#include "modules/testing/module_fixture.h"

namespace cvd::test {

class TJobFixture : public TModuleCompilerFixture {
 protected:
  void SetUp() override {
    TModuleCompilerFixture::SetUp();
    runner_ = std::make_unique<TCvdModuleRunner>(*compiler_);
    Sql(u"CREATE TABLE prices (name VARCHAR(20), kind VARCHAR(20), price FLOAT)");
    // Neither in name nor in kind order, so that an order shows.
    Sql(u"INSERT INTO prices VALUES ('Birne', 'Obst', 2.25)");
    Sql(u"INSERT INTO prices VALUES ('M\u00f6hre', 'Gem\u00fcse', 1234.5)");
    Sql(u"INSERT INTO prices VALUES ('Apfel', 'Obst', 1.5)");
    // The orders the jobs sort by; a job's sortby needs an index of its keys.
    Sql(u"CREATE INDEX prices_name ON prices (name)");
    Sql(u"CREATE INDEX prices_kind ON prices (kind, name)");
    Sql(u"CREATE INDEX prices_price ON prices (price DESC)");
    prices_ = session_->FindOrOpenTable("prices", kTableModeAllRights, "");
    ASSERT_GT(prices_, 0);
    compiler_->SetPrimaryRelation(static_cast<uint16_t>(prices_));
  }
  void TearDown() override {
    runner_.reset();
    TModuleCompilerFixture::TearDown();
  }

  void Sql(std::u16string_view text) {
    TCvdDatabaseSqlSession sql(*session_);
    TCvdStatement statement(sql);
    ASSERT_EQ(statement.Parse(text), 0);
    ASSERT_GE(statement.Prepare(), 0) << session_->Services().ErrorText();
    ASSERT_GE(statement.Execute(), 0) << session_->Services().ErrorText();
  }

  int16_t CompileJob(std::string_view text) {
    const int16_t rc = jobs::CompileJobText(*compiler_, text, "test.job");
    compiler_->SetPrimaryRelation(static_cast<uint16_t>(prices_));
    return rc;
  }

  // Runs the compiled job into File (format 4 HTML, else text) or onto
  // Hooks when File is empty.
  int16_t Print(const std::string& file, int format = 0, const printout::TPrintHooks* hooks = nullptr) {
    const printout::TPrintHooks own = cells_.Hooks();
    jobs::TJobOutput output;
    output.OutputKind = format;
    output.OutputFile = file.empty() ? file : dir_.Native(file);
    output.Hooks = hooks != nullptr ? hooks : &own;
    const int16_t rc = jobs::PrintJob(*compiler_, *runner_, {}, output);
    pages_ = output.Pages;
    return rc;
  }

  std::string Written(const std::string& file) const {
    std::ifstream in(dir_.Native(file), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::unique_ptr<TCvdModuleRunner> runner_;
  printout::testing::TFixedCellHooks cells_;
  int16_t prices_ = 0;
  int pages_ = 0;
};

}  // namespace cvd::test
