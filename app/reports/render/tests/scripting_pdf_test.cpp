// Jobs run by the scripting session over table components onto real
// renderers: a job with texts, ruled lines and a JPEG column printed
// straight onto the PDF printer and read back with poppler's tools, and the
// price report onto the recording renderer against its dump golden.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/reports/render/printer_renderer.h"
#include "data/components/blob_stream.h"
#include "data/components/database.h"
#include "data/components/testing/components_testing.h"
#include "data/components/table.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/core/link_model.h"
#include "engine/session/core/local_session.h"
#include "engine/session/testing/session_engine.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "modules/jobs/testing/job_fixture.h"
#include "modules/printout/testing/recording_renderer.h"
#include "modules/application/module_application.h"
#include "modules/scripting/scripting.h"
#include "platform/print/printer.h"

namespace cvd::test {
namespace {

using print::TPrinterStandIn;
using reports::ThvPrinterRenderer;
using scripting::TCvdMelloModule;
using scripting::TCvdMelloScripting;

// The application of the test process, built as a program with modules
// builds it, once.
TCvdModuleApplication& StartEngine() {
  static TCvdModuleApplication application;
  return application;
}

using data::testing::Column;

// A level-5 table of Columns in the session's database.
int16_t CreateTable(int32_t session, const std::string& name, const std::vector<TCvdFieldSpec>& columns) {
  return data::testing::CreateTable(static_cast<int16_t>(session), {name, 5, columns, {}});
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

QString Tool(const char* tool, const QStringList& args) {
  QProcess process;
  process.start(QString::fromLatin1(tool), args);
  EXPECT_TRUE(process.waitForFinished(60000)) << tool;
  EXPECT_EQ(process.exitCode(), 0) << tool << " " << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// A small JPEG of one colour, as Qt's writer makes it.
std::string Jpeg(QRgb colour) {
  QImage image(48, 32, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "JPEG"));
  return bytes.toStdString();
}

// A database component, the form that owns its table and module components,
// and the scripting session over the database.
class TScriptingForm {
 public:
  void Open(const std::string& name, const std::string& location, bool create) {
    database_.SetDatabaseName(name);
    database_.SetLocation(location);
    database_.SystemCatalog = true;
    if (create) database_.CreateDatabase();
    database_.Open();
    ASSERT_GT(database_.SessionHandle, 0);
    scripting_.DatabaseName = name;
    scripting_.Open();
  }
  void Close() {
    scripting_.SetRenderer(nullptr);
    scripting_.Close();
    form_ = std::make_unique<db::TComponent>();
    database_.Close();
  }
  data::TCvdTable& Table(const std::string& name) {
    auto t = std::make_unique<data::TCvdTable>(form_.get());
    t->SetName("T" + name);
    t->SetDatabaseName(database_.DatabaseName());
    t->SetTableName(name);
    data::TCvdTable& table = form_->Own(std::move(t));
    table.Open();
    return table;
  }
  TCvdMelloModule& Module(const std::string& jobFile, data::TCvdTable& table) {
    auto m = std::make_unique<TCvdMelloModule>(form_.get());
    m->SetName("Modul");
    m->FileName = jobFile;
    m->PrimaryTable = &table;
    m->Scripting = &scripting_;
    m->AddCursorHandle(table.CursorHandle);
    return form_->Own(std::move(m));
  }

  // Before the components: they join the application's lists when made.
  TCvdModuleApplication& application_ = StartEngine();
  data::TCvdDatabase database_;
  std::unique_ptr<db::TComponent> form_ = std::make_unique<db::TComponent>();
  TCvdMelloScripting scripting_;
};

// A picture list: a title over a rule, per row a text line with the row's
// JPEG under it, a rule and a closing line; enough rows for two pages.
constexpr char kPictureJob[] =
    ".REPORT\n"
    ".PROLOG\n"
    "Bilderliste der Obsthandlung\n"
    ".HL\n"
    ".DATEN\n"
    "Bild Nummer $1 zeigt $2\n"
    "$($3:10)\n"
    ".EPILOG\n"
    ".HL\n"
    "Ende der Bilderliste\n";
constexpr int kPictureRows = 12;

TEST(ScriptingPdf, JobWithTextsRulesAndJpegsPrintsStraightOntoThePdfPrinter) {
  QTemporaryDir pdfDir;
  ASSERT_TRUE(pdfDir.isValid());
  testing_support::TTempDirectory dbDir;
  setenv("CVD_PDF_DIR", pdfDir.path().toUtf8().constData(), 1);
  TScriptingForm form;
  form.Open("BilderDb", dbDir.EngineName(), true);
  ASSERT_EQ(CreateTable(form.database_.SessionHandle, "bilder",
                        {Column("Nr", ctLongInt), Column("Name", ctString, 20), Column("Bild", ctBlob)}),
            0);
  data::TCvdTable& bilder = form.Table("bilder");
  for (int i = 1; i <= kPictureRows; ++i) {
    bilder.Append();
    bilder.FieldByName("Nr").SetAsInteger(i);
    bilder.FieldByName("Name").SetAsString("Frucht" + std::to_string(i));
    {
      data::TCvdBlobStream blob(bilder.FieldByName("Bild"), db::TBlobStreamMode::bmWrite);
      blob.MediaType = 6;  // JPEG, kept in the table
      const std::string jpeg = Jpeg(qRgb(200, 40 + 10 * i, 30));
      blob.WriteBuffer(jpeg.data(), static_cast<std::int64_t>(jpeg.size()));
    }
    bilder.Post();
  }
  bilder.First();
  std::ofstream(dbDir.Native("bilder.job"), std::ios::binary) << kPictureJob;
  const std::string jobFile = dbDir.EngineName() + "\\bilder.job";

  TPrinterStandIn printer;
  printer.SetPrinterName(TPrinterStandIn::kPdfPrinter);
  ThvPrinterRenderer renderer(nullptr, printer);
  renderer.RecordPages = false;
  renderer.Title = "Bilderliste";
  form.scripting_.SetRenderer(&renderer);
  TCvdMelloModule& module = form.Module(jobFile, bilder);
  form.scripting_.RunJob(&bilder, &module, false, "", 1);
  // The same job onto a recording renderer: one picture per row.
  printout::testing::TRecordingRenderer recording;
  form.scripting_.SetRenderer(&recording);
  form.scripting_.RunJob(&bilder, &module, false, "", 1);
  size_t drawn = 0;
  for (const std::string& line : recording.Log) drawn += line.starts_with("DrawGraphic ");
  EXPECT_EQ(drawn, size_t{kPictureRows}) << recording.Dump();
  form.Close();
  unsetenv("CVD_PDF_DIR");

  const QString pdf = pdfDir.filePath(QStringLiteral("Bilderliste.pdf"));
  ASSERT_TRUE(QFile::exists(pdf));
  const QString info = Tool("pdfinfo", {pdf});
  EXPECT_TRUE(info.contains(QStringLiteral("Pages:           2"))) << info.toStdString();
  const QString text = Tool("pdftotext", {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  QStringList lines = {QStringLiteral("Bilderliste der Obsthandlung"), QStringLiteral("Ende der Bilderliste")};
  for (int i = 1; i <= kPictureRows; ++i) lines << QStringLiteral("Bild Nummer %1 zeigt Frucht%1").arg(i);
  for (const QString& line : lines) EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
  // Every row's JPEG is drawn: one image per row (two heading lines).
  const QStringList images = Tool("pdfimages", {QStringLiteral("-list"), pdf}).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(images.size(), 2 + kPictureRows) << images.join('\n').toStdString();
}

// The price report of the job compiler's tests, its database reopened by a
// scripting session and run through it onto a recording renderer of the
// same sheet: the same calls as the golden of the job runner's own run.
class ScriptingDump : public TJobFixture {};

TEST_F(ScriptingDump, PriceReportThroughTheScriptingSessionEqualsTheRunnersGolden) {
  TScriptingForm form;
  form.Open("PreisDb", dir_.EngineName(), false);
  data::TCvdTable& prices = form.Table("prices");
  Sql(u"CREATE TABLE items (kind VARCHAR(20), farbe VARCHAR(20))");
  for (const char16_t* row : {u"('Obst', 'rot')", u"('Obst', 'gelb')", u"('Obst', 'gr\u00fcn')"})
    Sql(u"INSERT INTO items VALUES " + std::u16string(row));
  (void)form.Table("items");
  {
    const std::shared_ptr<TCvdSession> session = Sessions().GetSession(form.database_.SessionHandle);
    auto* local = dynamic_cast<TCvdLocalSession*>(session.get());
    ASSERT_NE(local, nullptr);
    ASSERT_EQ(local->AdlModel().AddLink(u"$items[kind]=$prices[kind]", false), 0);
  }
  prices.First();
  const std::filesystem::path data = (std::filesystem::path(CVD_TEST_DATA_DIR) / "../../../../../modules/jobs/tests/data").lexically_normal();
  printout::testing::TRecordingRenderer renderer({600, 200});
  form.scripting_.SetRenderer(&renderer);
  std::ofstream(dir_.Native("report.job"), std::ios::binary) << ReadFile(data / "report.job");
  TCvdMelloModule& module = form.Module(dir_.EngineName() + "\\report.job", prices);
  form.scripting_.RunJob(&prices, &module, false, "", 1);
  form.Close();
  EXPECT_EQ(renderer.Dump(), ReadFile(data / "report.dump"));
}

}  // namespace
}  // namespace cvd::test
