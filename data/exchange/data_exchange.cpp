// CvdData: the factory of external tables and the language's dBase hooks.
#include "data/exchange/data_exchange.h"

#include "data/exchange/dbase_transfer.h"
#include "data/exchange/ext_cvd_table.h"
#include "data/exchange/file_table.h"
#include "data/exchange/xbase_table.h"
#include "data/exchange/xml_table.h"
#include "engine/session/core/local_session.h"

namespace cvd::data {

namespace {

// The hooks answer negated codes.
int16_t Negated(int16_t result) { return result > 0 ? static_cast<int16_t>(-result) : result; }

}  // namespace

std::unique_ptr<TExternalTable> TCvdExchangeTables::NewTable(TCvdTableFormat format,
                                                             TCvdSessionHandle session) {
  switch (format) {
    case TCvdTableFormat::Text: return std::make_unique<TPlainTextTable>(fileSystem_);
    case TCvdTableFormat::Xml: return std::make_unique<TXmlTable>(fileSystem_);
    case TCvdTableFormat::DBase: return std::make_unique<TXbaseTable>(fileSystem_);
    case TCvdTableFormat::Cvd: return std::make_unique<TExtCvdTable>(session);
  }
  return nullptr;
}

void CvdData::Initialize(TCvdEngineParts& parts, TCvdLanguageRegistry& registry) {
  parts.Add<TCvdExternalTableFactory>(tables_);
  registry.SetDBaseHooks(
      {[](TCvdSessionHandle session, int16_t globalHandle, std::string_view dbaseFile,
          int32_t /*flag*/, int32_t columns) {
         return Negated(DatToDbf(session,
                                 static_cast<int16_t>(TCvdLocalSession::LocalHandleOf(
                                     static_cast<TCvdTableHandle>(globalHandle))),
                                 std::string(dbaseFile), nullptr, columns));
       },
       [](TCvdSessionHandle session, std::string_view dbaseFile, std::string_view tableFile) {
         return Negated(DbfToDat(session, std::string(dbaseFile), std::string(tableFile), nullptr,
                                 5, false));
       }});
}

}  // namespace cvd::data
