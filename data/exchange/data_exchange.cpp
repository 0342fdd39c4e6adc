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

// Copies into each table only the settings its format uses: quote, separator, column names and
// character set for text, the OEM switch and columns for dBase, level and field specs for an
// engine table. The table comes back configured but not opened, and the caller owns it.
std::unique_ptr<TExternalTable> TCvdExchangeTables::NewTable(
    TCvdTableFormat format, TCvdSessionHandle session, const TCvdExternalTableSettings& settings) {
  switch (format) {
    case TCvdTableFormat::Text: {
      auto table = std::make_unique<TPlainTextTable>(fileSystem_);
      table->Quote = settings.Quote;
      table->Separator = settings.Separator;
      table->ColumnNamesFirstLine = settings.ColumnNames;
      table->CharSet = settings.CharSet;
      return table;
    }
    case TCvdTableFormat::Xml: return std::make_unique<TXmlTable>(fileSystem_);
    case TCvdTableFormat::DBase: {
      auto table = std::make_unique<TXbaseTable>(fileSystem_);
      table->Oem = settings.CharSet == TCvdCharSet::Oem;
      if (!settings.DBaseColumns.empty()) {
        std::vector<TXbaseColumn> columns;
        for (const TCvdExternalColumn& c : settings.DBaseColumns)
          columns.push_back({c.Name, c.Type, c.CharLength, c.Digits, c.Precision});
        table->CopyStructure(columns, 0);
      }
      return table;
    }
    case TCvdTableFormat::Cvd: {
      // The table gets only the session handle. The field specs matter when it is opened for
      // writing, because its Open creates the new table from them, so they are added here
      // beforehand.
      auto table = std::make_unique<TExtCvdTable>(session);
      table->Level = settings.Level;
      for (const TCvdFieldSpec& field : settings.FieldSpecs) table->AddFieldSpec(field);
      return table;
    }
  }
  // Reached only by a format value outside the four cases.
  return nullptr;
}

void CvdData::Initialize(TCvdEngineParts& parts, TCvdLanguageRegistry& registry) {
  parts.Add<TCvdExternalTableFactory>(tables_);
  registry.SetDBaseHooks(
      {[](TCvdSessionHandle session, int16_t globalHandle, std::string_view dbaseFile,
          int32_t /*flag*/, int32_t columns) {
         // The language passes a global handle while DatToDbf looks up a session-local one, hence
         // the conversion. With nullptr for the progress callback a running export cannot be
         // stopped, and a result such as 3 reaches the language as -3.
         return Negated(DatToDbf(session,
                                 static_cast<int16_t>(TCvdLocalSession::LocalHandleOf(
                                     static_cast<TCvdTableHandle>(globalHandle))),
                                 std::string(dbaseFile), nullptr, columns));
       },
       [](TCvdSessionHandle session, std::string_view dbaseFile, std::string_view tableFile) {
         // Imports from the language always make a level 5 table and read the texts as not OEM.
         return Negated(DbfToDat(session, std::string(dbaseFile), std::string(tableFile), nullptr,
                                 5, false));
       }});
}

}  // namespace cvd::data
