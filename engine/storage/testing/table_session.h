// A session of tests on real tables without the session layer: OS file
// systems rooted at one directory and tables by handle. Used by test
// executables and their peer processes.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"

namespace cvd::test {

// A session without the session layer: OS file systems rooted at one
// directory and tables by handle.
class TBareTableSession final : public TCvdSessionContext {
 public:
  // Sessions of one table need distinct ids, in one process or two.
  TBareTableSession(const std::string& directory, int32_t sessionId) {
    services_ = std::make_unique<TCvdServices>(TCvdSessionHandle{3});
    services_->SessionId = sessionId;
    services_->SessionName = "Sitzung" + std::to_string(sessionId);
    services_->SetDatabaseDirectory(directory);
    auto database = std::make_unique<ThvOSFileSystem>();
    database->SetRootDirectory(directory);
    services_->SetDatabaseFileSystem(
        ThvFileSystemRef(database.release(), [](ThvFileSystem* f) { delete f; }));
    auto files = std::make_unique<ThvOSFileSystem>();
    files->SetRootDirectory(directory);
    services_->SetDirectoryFileSystem(std::move(files));
    services_->SetOSFileSystem(&plain_);
    services_->SetSessionContext(this);
  }
  ~TBareTableSession() override {
    tables_.clear();
    services_->SetSessionContext(nullptr);
  }
  TCvdServices& Services() { return *services_; }

  TCvdTableRelation& NewTable(const std::string& fileName, uint16_t accessMode) {
    auto table = std::make_unique<TCvdTableRelation>(*services_);
    table->SetFileName(fileName);
    table->SetAccessMode(accessMode);
    table->SetHandle(static_cast<uint16_t>(tables_.size() + 1));
    tables_.push_back(std::move(table));
    return *tables_.back();
  }
  // Columns: name, type, size.
  int16_t Create(const std::string& fileName,
                 const std::vector<std::tuple<std::string, int16_t, int32_t>>& columns) {
    TCvdTableRelation& table = NewTable(fileName, 0x10F);
    table.PrepareCreate(4);
    for (const auto& [name, type, size] : columns)
      if (const int16_t r = table.DataFile().AddColumn(name, type, size, 0, "", ""); r < 0)
        return r;
    TCvdNamedDefs keys, foreignKeys;
    const int16_t r = table.CreateFiles(keys, foreignKeys);
    if (table.IsOpen()) table.Close();
    return r;
  }
  TCvdTableRelation* Open(const std::string& fileName) {
    TCvdTableRelation& table = NewTable(fileName, 0x0F);
    return table.Open(false) < 0 ? nullptr : &table;
  }
  // Open with a test's own table class, one that replaces some operations.
  template <class T>
  T* OpenAs(const std::string& fileName) {
    auto owned = std::make_unique<T>(*services_);
    T& table = *owned;
    table.SetFileName(fileName);
    table.SetAccessMode(0x0F);
    table.SetHandle(static_cast<uint16_t>(tables_.size() + 1));
    tables_.push_back(std::move(owned));
    return table.Open(false) < 0 ? nullptr : &table;
  }

  TCvdSessionHandle SessionHandle() const override { return services_->SessionHandle; }
  // An index into the handle table, never a search.
  TCvdRelation* RelationOf(uint16_t localHandle) override {
    return localHandle >= 1 && localHandle <= tables_.size() ? tables_[localHandle - 1].get()
                                                             : nullptr;
  }
  bool IsRelationOpen(uint16_t localHandle) override {
    TCvdRelation* r = RelationOf(localHandle);
    return r != nullptr && r->IsOpen();
  }
  int16_t FindRelation(std::string_view) override { return 0; }
  int16_t FindOrOpenTable(std::string_view, uint16_t, std::string_view) override { return -88; }
  int16_t BeginReadSet(const TCvdRelationSet&) override { return 0; }
  int16_t EndReadSet(const TCvdRelationSet&) override { return 0; }
  bool UserBreakPressed() override { return false; }
  uint8_t TransactionState() const override { return services_->GetTransactionState(); }

 private:
  ThvOSFileSystem plain_;
  std::unique_ptr<TCvdServices> services_;
  std::vector<std::unique_ptr<TCvdTableRelation>> tables_;
};

}  // namespace cvd::test
