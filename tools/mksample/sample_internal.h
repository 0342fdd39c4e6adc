// The steps of the sample's build, each in its own file.
#pragma once

#include <string>

#include "tools/mksample/sample_builder.h"

namespace cvd::data {
class TCvdDatabase;
}

namespace cvd::tools {

// The tables with their rows, pictures and indexes (the database open on
// OutDir, the CSV files in SourceDir).
void BuildSampleTables(data::TCvdDatabase& database, const std::string& sourceDir,
                       const std::string& outDir);
// The card form of KUNDEN and the list form of AUFTRAEGE, written into OutDir.
void BuildSampleForms(const std::string& outDir);
// The compiled program "Beispiel.prg" of the project's modules, each with
// the table it belongs to, as opening the project loads it: compiled by the
// frame's life cycle opening the written project, against the object model
// the runtime kernel registers.
void BuildSampleProgram(const std::string& outDir);
// The report "Kundenliste.ber" through the report model.
void BuildSampleReports(const std::string& outDir);
// A report of the old format (version 43), "Orte.ber".
void BuildSampleLegacyReport(const std::string& outDir);

}  // namespace cvd::tools
