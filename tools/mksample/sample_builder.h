// The sample project "Beispiel", built from its checked-in text sources by
// the libraries' own writers:
//   KUNDEN     every column kind, a blob per picture format and one linked
//              picture, an RTF memo, primary, name, descending, calculated
//              and full-text indexes
//   ARTIKEL    the articles AUFTRAEGE relates to
//   AUFTRAEGE  a Link to KUNDEN, a Relation column to ARTIKEL (its ".rel"
//              table), a foreign key to KUNDEN that cascades deletes
//   STICHWORTE the word table of KUNDEN's full-text index
// The rows come from the CSV files through the text import, the card and
// list forms from the form generators adjusted through the form model, and
// the project file names the tables with their forms, modules and jobs.
//
// Everything written is a function of the sources: no clock, no random
// numbers, so two builds give the same project and form files.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cvd {
class TCvdApplication;
}

namespace cvd::tools {

// A build that could not be finished; the message says what failed.
class ESampleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kSampleProjectFile[] = "Beispiel.cvd";
inline constexpr char kSampleProgramFile[] = "Beispiel.prg";
inline constexpr char kSampleReportFile[] = "Kundenliste.ber";
inline constexpr char kSampleLegacyReportFile[] = "Orte.ber";
inline constexpr char kCardFormFile[] = "Kunden.frm";
inline constexpr char kListFormFile[] = "Auftraege.frm";
inline constexpr char kLinkedPictureFile[] = "Logo.bmp";

// The tables and the rows each gets from its CSV file, then the relation
// table of AUFTRAEGE's Relation column with its pairs.
struct TSampleTable {
  const char* Name;
  const char* CsvFile;  // none for a table without rows of its own
  int Rows;
};
const std::vector<TSampleTable>& SampleTables();

// The module and job files of the sources that the project names, in the
// order they stand in it, and the text files they include.
const std::vector<std::string>& SampleModuleFiles();
const std::vector<std::string>& SampleJobFiles();
const std::vector<std::string>& SampleIncludeFiles();

// Builds the sample from SourceDir into OutDir (native paths). OutDir is
// made afresh: an existing folder is emptied only when it holds a sample
// project file or nothing at all. Raises ESampleError.
void BuildSample(TCvdApplication& application, const std::string& sourceDir,
                 const std::string& outDir);

// The pictures of KUNDEN's blob, made in code: small and always the same.
std::vector<uint8_t> SampleJpeg();
std::vector<uint8_t> SampleGif();
std::vector<uint8_t> SampleBmp();
std::vector<uint8_t> SamplePcx();

}  // namespace cvd::tools
