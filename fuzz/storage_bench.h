// The storage side of the fuzz targets: an in-memory file system holding the
// input as a file, and client storages over it under a private page cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/cache/client_storage.h"
#include "engine/storage/testing/memory_file_system.h"

namespace cvd::fuzz {

struct TStorageBench {
  test::TMemoryFileSystem Files;
  TCvdPageManager Manager;

  void Put(const std::string& name, std::vector<uint8_t> bytes) {
    Files.CloseFile(Files.CreateFile(name));
    Files.Contents(name) = std::move(bytes);
  }
  std::unique_ptr<TCvdClientStorage> Storage(const std::string& name) {
    auto storage = std::make_unique<TCvdClientStorage>(Manager, 1, Files);
    storage->SetFileName(std::u16string(name.begin(), name.end()));
    return storage;
  }
};

}  // namespace cvd::fuzz
