// The runtime kernel as a user starts it, on a copy of the built sample:
// offscreen, with private home and configuration folders. The sample's
// OnOpenProject runs its self-test when CVD_SELFTEST names a file: forms,
// keys sent to the card (a mark, its linked records, the information, its
// menu "&Drucken" through Alt, the picture's context menu), a message box, the job "Kundenliste" as text and HTML into
// CVD_SELFTEST_OUT, the report "Kundenliste" on the PDF printer into
// CVD_PDF_DIR, an ODBC import from the SQLite data source CVD_SELFTEST_DSN;
// then EndProg ends the kernel, which writes the settings file and the
// project's configuration. SIGTERM and SIGINT close it the same way.
#include <cstdlib>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/model/project/ui_configuration.h"
#include "platform/ipc/dde_client.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/odbc/testing/sqlite_dsn.h"
#include "tools/selftest/child_process.h"

namespace cvd::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string FileText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A started runtime with its own environment; standard error goes to a
// file.
class TRuntime : public selftest::TChildProcess {
 public:
  TRuntime(const std::string& program, const std::vector<std::string>& env, const std::string& errFile)
      : TChildProcess({program}, env, errFile) {}
};

class SampleSelftest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The project and the user-mode kernel that runs it.
    fs::create_directories(dir_.Native("sample"));
    fs::copy(CVD_SAMPLE_DIR "/Beispiel", dir_.Native("sample/Beispiel"), fs::copy_options::recursive);
    fs::copy(CVD_SAMPLE_DIR "/corvodb-runtime", dir_.Native("sample/corvodb-runtime"));
    for (const char* folder : {"home", "home/.config", "home/run", "home/data", "home/cache", "out"}) {
      fs::create_directories(dir_.Native(folder));
      chmod(dir_.Native(folder).c_str(), 0700);
    }
    // What the ODBC driver manager and the SQLite driver keep to the end is
    // theirs (the kernel's own leaks still count).
    // The caller's own suppressions stay: the kernel is given one file.
    std::string own;
    const std::string options = getenv("LSAN_OPTIONS") ? getenv("LSAN_OPTIONS") : "";
    if (const size_t at = options.find("suppressions="); at != std::string::npos) {
      const size_t from = at + std::string("suppressions=").size();
      own = FileText(options.substr(from, options.find(':', from) - from));
    }
    std::ofstream(dir_.Native("odbc.supp")) << own << "\nleak:libodbcinst.so\nleak:libsqlite3odbc.so\nleak:libodbc.so\n";
    if (dsn_.Available()) {
      dsn_.Exec("CREATE TABLE artikel (nr INTEGER, bezeichnung TEXT, preis REAL, bestand INTEGER)");
      dsn_.Exec("INSERT INTO artikel VALUES (101, 'Winkel 90', 3.5, 12), (102, 'Gr\xC3\xB6\xC3\x9F" "e XL', 0.25, 0), "
                "(103, 'D\xC3\xBC" "bel 8', 1.75, 400)");
    }
  }
  std::vector<std::string> Environment() const {
    return {"HOME=" + dir_.Native("home"),
            "XDG_CONFIG_HOME=" + dir_.Native("home/.config"),
            "XDG_RUNTIME_DIR=" + dir_.Native("home/run"),
            "XDG_DATA_HOME=" + dir_.Native("home/data"),
            "XDG_CACHE_HOME=" + dir_.Native("home/cache"),
            "QT_QPA_PLATFORM=offscreen",
            "CVD_SELFTEST=" + dir_.Native("selftest.txt"),
            "CVD_SELFTEST_OUT=" + dir_.Native("out") + "/",
            "CVD_PDF_DIR=" + dir_.Native("out"),
            std::string("ODBCSYSINI=") + (getenv("ODBCSYSINI") ? getenv("ODBCSYSINI") : ""),
            std::string("ODBCINI=") + (getenv("ODBCINI") ? getenv("ODBCINI") : ""),
            "CVD_SELFTEST_DSN=" + (dsn_.Available() ? dsn_.Name() : std::string()),
            // The driver manager loads and unloads its ini library for each
            // connection, and what it keeps of the ini files would be a leak
            // of no name: loaded from the start, it stays and is named.
            "LD_PRELOAD=libodbcinst.so.2",
            std::string("ASAN_OPTIONS=") + (getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                ":verify_asan_link_order=0",
            std::string("LSAN_OPTIONS=") + (getenv("LSAN_OPTIONS") ? getenv("LSAN_OPTIONS") : "") +
                ":suppressions=" + dir_.Native("odbc.supp"),
            std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  }
  std::string Settings() const {
    return dir_.Native("home/.config/Halvorn/CorvoDB Studio/corvodb-runtime.ini");
  }
  std::string Configuration() const { return dir_.Native("home/.config/Halvorn/CorvoDB Studio/Beispiel.cfg"); }

  testing_support::TTempDirectory dir_;
  // Three articles the self-test imports into ARTIKEL, numbered after the
  // sample's own.
  odbc::testing::TSqliteDsn dsn_{"Beispielartikel"};
};

// The card form's orders grid as a window stores it.
constexpr const char* kOrdersGrid =
    "   grid 'AuftraegeGrid' [AuftraegeGridEdit0|Nr||120] [AuftraegeGridEdit1|KdNr||120] "
    "[AuftraegeGridLookupTable2|Kunde||120] [AuftraegeGridDateTimePicker3|Datum||120] "
    "[AuftraegeGridEdit4|Betrag||120] [AuftraegeGridComboBox5|Status||120]\n";

// Window geometry depends on the screen: the keys and numbers that carry it
// are left out of the comparison.
std::string WithoutGeometry(const std::string& text) {
  std::string out, line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string key = line.substr(0, line.find('='));
    if (key == "Left" || key == "Top" || key == "Width" || key == "Height" || key == "WindowState") continue;
    // A configuration entry's " at X,Y WxH".
    if (const size_t at = line.find(" at "); at != std::string::npos && line.find('\'') < at) line.erase(at);
    out += line + "\n";
  }
  return out;
}

// Starts the sample's runtime and waits for its self-test's "done". The
// self-test ends the kernel through EndProg; a kernel still running
// afterwards gets SIGTERM (the test fails then). Exit code 0 expected.
// Each step writes its line: a step that writes nothing for a minute (a
// macro that never ends) stops the wait there.
void RunToEnd(const std::string& program, const std::vector<std::string>& env, const std::string& result,
              const std::string& errFile) {
  TRuntime runtime(program, env, errFile);
  ASSERT_TRUE(runtime.Started());
  int status = -1;
  size_t lines = 0;
  for (auto stepEnd = std::chrono::steady_clock::now() + 60s, end = stepEnd + 120s;
       std::chrono::steady_clock::now() < std::min(stepEnd, end);) {
    status = runtime.Wait(1s);
    if (status != -1) break;
    const std::string text = FileText(result);
    const size_t now = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    if (now != lines) {
      lines = now;
      stepEnd = std::chrono::steady_clock::now() + 60s;
    }
  }
  if (status == -1) {
    runtime.Signal(SIGTERM);
    status = runtime.Wait(60s);
    ADD_FAILURE() << "the self-test did not end the kernel\n" << FileText(errFile);
  }
  ASSERT_NE(FileText(result).find("done\r\n"), std::string::npos) << FileText(result) << FileText(errFile);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << FileText(errFile);
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(errFile);
}

// As RunToEnd, with the self-test told to stay (CVD_SELFTEST_STAY): after
// its "done" WhileRunning runs (when given), then the signal Sig closes the
// kernel.
void RunToDoneAndSignal(const std::string& program, std::vector<std::string> env, const std::string& result,
                        const std::string& errFile, int sig, const std::function<void()>& whileRunning = {}) {
  env.push_back("CVD_SELFTEST_STAY=1");
  TRuntime runtime(program, env, errFile);
  ASSERT_TRUE(runtime.Started());
  bool done = false;
  for (auto end = std::chrono::steady_clock::now() + 180s; !done && std::chrono::steady_clock::now() < end;) {
    done = FileText(result).find("done\r\n") != std::string::npos;
    if (!done && !runtime.Running()) break;
    if (!done) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(done) << FileText(errFile);
  ASSERT_TRUE(runtime.Running()) << "the self-test was told to stay";
  if (whileRunning) whileRunning();
  runtime.Signal(sig);
  const int status = runtime.Wait(60s);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << FileText(errFile);
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(errFile);
}

// What a command line of poppler's tools prints (the temporary folders'
// names hold no quotes).
std::string ToolOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// The job "Kundenliste" as text: a header line before each category, the
// first included, in the order of the enumeration, each once, and a
// footer line "--" after each.
void ExpectGroupedList(const std::string& text) {
  const std::string groups[] = {"Privat", "Firma", "Beh\xF6rde"};
  size_t last = 0;
  for (const std::string& group : groups) {
    const std::string line = "\r\nKategorie: " + group + "\r\n";
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    EXPECT_LT(last, at) << group;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << group;
    last = at;
  }
  EXPECT_NE(text.find("Kategorie: Privat\r\nAnna M\xFCller, Berlin:"), std::string::npos) << text;
  size_t footers = 0;
  for (size_t at = text.find("\r\n--\r\n"); at != std::string::npos; at = text.find("\r\n--\r\n", at + 1)) ++footers;
  EXPECT_EQ(footers, 3u) << text;
}

// The orders of customer 1 in the sample's order data, and the count the
// self-test's grid step wrote.
void ExpectGridCount(const std::string& result) {
  std::ifstream in(std::string(CVD_SAMPLE_SOURCE_DIR) + "/auftraege.csv", std::ios::binary);
  std::string line;
  std::getline(in, line);
  int orders = 0;
  while (std::getline(in, line))
    if (line.rfind("1;", 0) == 0) ++orders;
  const std::string step = "Gitter AUFTRAEGE der Kundenkarte, Datensatz 1: ";
  const size_t at = result.find(step);
  ASSERT_NE(at, std::string::npos) << result;
  EXPECT_GT(orders, 0);
  EXPECT_EQ(std::atoi(result.c_str() + at + step.size()), orders) << result;
}

TEST_F(SampleSelftest, TheSelfTestRunsEveryStepAndEndProgEndsTheKernelWritingSettingsAndConfiguration) {
  ASSERT_TRUE(dsn_.Available()) << dsn_.Problem();
  const std::string result = dir_.Native("selftest.txt");
  RunToEnd(dir_.Native("sample/corvodb-runtime"), Environment(), result, dir_.Native("stderr.txt"));
  if (HasFatalFailure()) return;

  EXPECT_EQ(FileText(result), FileText(std::string(CVD_TEST_DATA_DIR) + "/selftest.golden"));
  // The boxes of the run are the project's information the card's F11
  // shows, the self-test's question, answered No offscreen (on standard
  // error), and the results the macros a user starts from the windows'
  // menus show: the sample's tables, links, program, job and report open
  // and run without any other.
  const std::string err = FileText(dir_.Native("stderr.txt"));
  std::string others = err;
  for (const std::string& box :
       {std::string("corvodb-runtime: [\xC3\x9C" "ber Beispiel] Beispiel 1.0 Revision 1\r\nAutor(en): CorvoDB\n"),
        std::string("corvodb-runtime: [Selbsttest] Selbsttest: L\xC3\xA4uft alles?\n"),
        std::string("corvodb-runtime: [Statistik] 40 Kunden, 34 Artikel, 80 Auftr\xC3\xA4ge\n"),
        "corvodb-runtime: [Serienbrief] Der Serienbrief an die Kunden steht in " + dir_.Native("sample/Beispiel") +
            "/Serienbrief.txt\n",
        std::string("corvodb-runtime: [Summe] Summe der 80 Auftr\xC3\xA4ge: 92.948,16 Euro netto\n")}) {
    const size_t at = others.find(box);
    EXPECT_NE(at, std::string::npos) << box << "\n" << err;
    if (at != std::string::npos) others.erase(at, box.size());
  }
  EXPECT_EQ(others.find("corvodb-runtime: ["), std::string::npos) << err;
  // The form letter's job wrote a letter to every customer.
  const std::string letters = FileText(dir_.Native("sample/Beispiel/Serienbrief.txt"));
  EXPECT_NE(letters.find("Anna M\xFCller\r\nBerlin"), std::string::npos) << letters;
  size_t greetings = 0;
  for (size_t at = letters.find("Sehr geehrte Kundin"); at != std::string::npos;
       at = letters.find("Sehr geehrte Kundin", at + 1))
    ++greetings;
  EXPECT_EQ(greetings, 40u);

  // The card's orders grid, read through the script object of the grid,
  // shows as many orders as the table holds for the first customer.
  ExpectGridCount(FileText(result));

  // The job as Windows text and as HTML: every customer with the orders.
  const std::string text = FileText(dir_.Native("out/kundenliste.txt"));
  const std::string html = FileText(dir_.Native("out/kundenliste.html"));
  for (const std::string& line : {std::string("Kundenliste\r\n"), std::string("Anna M\xFCller, Berlin:"),
                                  std::string("  Auftrag 1 vom 03.07.2025:"), std::string("Ende der Liste")})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  ExpectGroupedList(text);
  for (const std::string& part : {std::string("<html>"), std::string("Anna M\xFCller, Berlin:"),
                                  std::string("<b>Rahmenvertrag</b>"), std::string("Ende der Liste<br>"), std::string("</html>")})
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
  // The report on the PDF printer, named after its title.
  const std::string pdf = dir_.Native("out/Kundenliste.pdf");
  ASSERT_TRUE(fs::exists(pdf));
  const std::string info = ToolOutput("pdfinfo '" + pdf + "'");
  EXPECT_NE(info.find("Title:           Kundenliste"), std::string::npos);
  // The preview, a window of the frame, showed as many pages as were printed.
  const std::string previewed = "Bericht in der Vorschau: ";
  const size_t at = FileText(result).find(previewed);
  ASSERT_NE(at, std::string::npos);
  const int pages = std::atoi(FileText(result).c_str() + at + previewed.size());
  EXPECT_GT(pages, 1);
  EXPECT_NE(info.find("Pages:           " + std::to_string(pages) + "\n"), std::string::npos) << info;
  const std::string layout = ToolOutput("pdftotext -layout '" + pdf + "' -");
  for (const char* line : {"Kundenliste", "Kunden nach Kategorie", "Kategorie: 1", "Anna M\xC3\xBCller, Berlin",
                           "Auftrag 1 vom 03.07.2025: 2151,41", "Bernd Wagner, M\xC3\xBCnchen"})
    EXPECT_NE(layout.find(line), std::string::npos) << line << "\n" << layout;
  // The groups in the order of the category's index, each once.
  const size_t first = layout.find("Kategorie: 1"), second = layout.find("Kategorie: 2");
  EXPECT_LT(first, second);
  EXPECT_LT(second, layout.find("Kategorie: 3"));
  EXPECT_EQ(layout.find("Kategorie: 1", first + 1), std::string::npos) << layout;

  ASSERT_TRUE(fs::exists(Settings()));
  EXPECT_EQ(WithoutGeometry(FileText(Settings())),
            WithoutGeometry(FileText(std::string(CVD_TEST_DATA_DIR) + "/corvodb-runtime.ini.golden")));
  ASSERT_TRUE(fs::exists(Configuration()));
  TLmxUIConfiguration config;
  LoadConfigurationFile(config, Configuration());
  EXPECT_EQ(WithoutGeometry(config.Dump()),
            WithoutGeometry(FileText(std::string(CVD_TEST_DATA_DIR) + "/Beispiel.cfg.golden")));
  // The per-user folder is the user's alone.
  struct stat st {};
  ASSERT_EQ(stat(dir_.Native("home/.config/Halvorn/CorvoDB Studio").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// The windows the configuration left open come back, and only those: the
// card form of KUNDEN, whose table also has a module of the same name.
TEST_F(SampleSelftest, TheRuntimeReopensTheWindowsItsConfigurationLeftOpen) {
  TLmxUIConfiguration saved;
  std::unique_ptr<TLmxFormConfiguration> card = TLmxUIConfiguration::CreateConfiguration(4, 0);
  card->ElementName = "KUNDEN.Kunden";
  card->WindowKind = 4;
  card->OpenFlag = 1;
  card->Width = 500;
  card->Height = 400;
  saved.MoveToFront(std::move(card));
  SaveConfigurationFile(saved, Configuration());
  // Ctrl+C closes it as EndProg does.
  RunToDoneAndSignal(dir_.Native("sample/corvodb-runtime"), Environment(), dir_.Native("selftest.txt"),
                     dir_.Native("stderr.txt"), SIGINT);
  if (HasFatalFailure()) return;
  TLmxUIConfiguration config;
  LoadConfigurationFile(config, Configuration());
  // The open window keeps its grid's columns and its page as well; the
  // order list the card's linked records opened and the previews follow.
  EXPECT_EQ(WithoutGeometry(config.Dump()),
            "child state 0\n* 'KUNDEN.Kunden' kind=4 open=1 design=0\n  grids of 'KUNDEN.Kunden' index='' page=0\n" +
                std::string(kOrdersGrid) +
                "* 'AUFTRAEGE.Auftraege' kind=4 open=1 design=0\n  grids of 'AUFTRAEGE.Auftraege' index='' page=-1\n"
                "- 'Kundenliste' kind=7 open=1 design=0\n- 'Kundenliste' kind=6 open=1 design=0\n")
      << "the previews are stored, not reopened";
}

// Another program of the same user reaches the open customer form through
// the kernel's IPC service (named after the executable, the form's caption
// its topic): it runs a procedure of the form's module, and only that, and
// asks for values of expressions of the form's record.
TEST_F(SampleSelftest, AnotherProgramRunsTheFormsProceduresAndReadsItsValuesOverIpc) {
  std::vector<std::string> lines;
  auto step = [&] {
    ipc::TDdeClientConv client(dir_.Native("home/run/corvodb-dde"));
    client.TimeoutMs = 30000;
    std::string problem;
    // The form window opens after the project's procedure has run.
    bool open = false;
    for (auto end = std::chrono::steady_clock::now() + 60s; !open && std::chrono::steady_clock::now() < end;) {
      open = client.Open("corvodb-runtime", "Kunden", problem);
      if (!open) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(open) << problem;
    auto request = [&](const std::string& item) {
      const std::optional<std::string> value = client.RequestData(item);
      return item + " = " + (value ? *value : std::string("(keine Antwort)"));
    };
    lines.push_back(request("Fernaufrufe"));
    lines.push_back(std::string("Fernaufruf: ") + (client.ExecuteMacro("Fernaufruf\r\n") ? "ok" : "Fehler"));
    lines.push_back(request("Fernaufrufe"));
    // Only a procedure's name runs; a statement is refused before the form
    // sees it, an unknown name finds no procedure.
    lines.push_back(std::string("Fernaufrufe := 9: ") + (client.ExecuteMacro("Fernaufrufe := 9") ? "ok" : "abgelehnt"));
    lines.push_back(std::string("Gibtsnicht: ") + (client.ExecuteMacro("Gibtsnicht") ? "ok" : "abgelehnt"));
    lines.push_back(request("Fernaufrufe"));
    lines.push_back(request("Name(KUNDEN)"));
    // Name(object) reads as object.name; any other text as it stands.
    lines.push_back(request("FileSize(KUNDEN) + 0"));
  };
  RunToDoneAndSignal(dir_.Native("sample/corvodb-runtime"), Environment(), dir_.Native("selftest.txt"),
                     dir_.Native("stderr.txt"), SIGTERM, step);
  if (HasFatalFailure()) return;
  // Name(KUNDEN) answers the customer the card shows: record 1, where the
  // grid step left it (cp1252, as the kernel answers). The caption names
  // that card alone, so no other window of it can answer instead.
  EXPECT_EQ(lines, (std::vector<std::string>{"Fernaufrufe = 0", "Fernaufruf: ok", "Fernaufrufe = 1",
                                             "Fernaufrufe := 9: abgelehnt", "Gibtsnicht: abgelehnt",
                                             "Fernaufrufe = 1", "Name(KUNDEN) = Anna M\xFCller",
                                             "FileSize(KUNDEN) + 0 = 40"}));
}

// A damaged project file: the box says so (offscreen on standard error),
// the frame stays empty until it is closed, and no file changes.
TEST_F(SampleSelftest, ADamagedProjectFileIsReportedAndChangesNothing) {
  const std::string project = dir_.Native("sample/Beispiel/Beispiel.cvd");
  std::ofstream(project, std::ios::binary | std::ios::trunc) << "kein Projekt";
  const std::string artikel = FileText(dir_.Native("sample/Beispiel/ARTIKEL.dat"));
  TRuntime runtime(dir_.Native("sample/corvodb-runtime"), Environment(), dir_.Native("stderr.txt"));
  ASSERT_TRUE(runtime.Started());
  bool reported = false;
  for (auto end = std::chrono::steady_clock::now() + 180s; !reported && runtime.Running() &&
                                                          std::chrono::steady_clock::now() < end;) {
    reported = FileText(dir_.Native("stderr.txt")).find("Projekt kann nicht ge") != std::string::npos;
    if (!reported) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(reported) << FileText(dir_.Native("stderr.txt"));
  EXPECT_TRUE(runtime.Running()) << "the empty frame stays until it is closed";
  runtime.Signal(SIGTERM);
  const int status = runtime.Wait(60s);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(dir_.Native("stderr.txt"));
  EXPECT_EQ(FileText(project), "kein Projekt");
  EXPECT_EQ(FileText(dir_.Native("sample/Beispiel/ARTIKEL.dat")), artikel);
  EXPECT_FALSE(fs::exists(dir_.Native("selftest.txt")));
}

// The kernel itself carries an empty start block: it names no project, so
// the kernel refuses to run with its message and exit code 1, and saves
// nothing.
TEST_F(SampleSelftest, TheKernelWithoutAStartBlockRefusesToRunAndSavesNothing) {
  TRuntime runtime(CVD_KERNEL, Environment(), dir_.Native("stderr.txt"));
  ASSERT_TRUE(runtime.Started());
  const int status = runtime.Wait(120s);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = FileText(dir_.Native("stderr.txt"));
  EXPECT_NE(err.find("CorvoDB Studio Runtime kann nicht ausgef\xC3\xBChrt werden."), std::string::npos) << err;
  EXPECT_NE(err.find("names no project"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(Settings()));
}

}  // namespace
}  // namespace cvd::shell
