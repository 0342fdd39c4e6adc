// CvdData: what the data-exchange library gives the engine below it. Its
// Initialize lists the factory of external tables among an engine's parts
// (the import and export calls of the handle API find it there) and fills
// the language's dBase hooks with DatToDbf and DbfToDat. The object owns
// the factory and outlives the engine's sessions.
#pragma once

#include <memory>

#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/session/engine_parts.h"
#include "engine/language/interpreter/language_registry.h"
#include "engine/session/api/api_external.h"

namespace cvd::data {

// Text, XML and dBase files through the operating system's file system;
// engine tables in the caller's local session.
class TCvdExchangeTables final : public TCvdExternalTableFactory {
 public:
  std::unique_ptr<TExternalTable> NewTable(TCvdTableFormat format, TCvdSessionHandle session,
                                           const TCvdExternalTableSettings& settings) override;

 private:
  ThvOSFileSystem fileSystem_;
};

class CvdData {
 public:
  void Initialize(TCvdEngineParts& parts, TCvdLanguageRegistry& registry);
  TCvdExchangeTables& Tables() noexcept { return tables_; }

 private:
  TCvdExchangeTables tables_;
};

}  // namespace cvd::data
