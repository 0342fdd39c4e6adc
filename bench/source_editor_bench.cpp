// Typing one character in a 10 MB module in the source editor (gutter,
// keyword highlighter, status texts), against a bare plain-text edit with
// the same text, in the same run; and typing in a line of 100 000
// characters, against the bare edit too. Each iteration types a character
// in the middle line and lets the event loop lay out and paint, offscreen.
// CPU time of the process. Opening the 10 MB module is timed too.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/source/typing_probe.h"
#include "platform/ui/core/application.h"

namespace {

using cvd::design::TTypingProbe;

void StartApplication() {
  static std::unique_ptr<cvd::ui::TApplication> app = [] {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "cvd_bench_source_editor";
    static char* argv[] = {name, nullptr};
    return std::make_unique<cvd::ui::TApplication>(argc, argv);
  }();
}

std::string Module(size_t bytes) {
  std::string text;
  text.reserve(bytes + 512);
  for (int i = 0; text.size() < bytes; ++i)
    text += "procedure Umsatz" + std::to_string(i) +
            "(Ort: String): Float\n"
            "  { Summe je Ort }\n"
            "  Summe := 0; .. Anfang\n"
            "  for Kunde in Kunden do\n"
            "    if Kunde.Ort = \"Bremen\" then Summe := Summe + Kunde.Umsatz; end\n"
            "  next\n"
            "endproc\n";
  return text;
}

std::string LongLine() {
  std::string line;
  for (int i = 0; line.size() < 100000; ++i) line += "if x" + std::to_string(i) + " then ";
  return "a\n" + line.substr(0, 100000) + "\nb";
}

void Type(benchmark::State& state, TTypingProbe::TEditor editor, const std::string& text) {
  StartApplication();
  TTypingProbe probe(editor, text);
  for (auto _ : state) probe.TypeOne();
}

// Opening: the text set, the first highlighting pass, the window laid out
// and painted.
void Open(benchmark::State& state, TTypingProbe::TEditor editor) {
  StartApplication();
  const std::string text = Module(10u << 20);
  for (auto _ : state) TTypingProbe probe(editor, text);
}
void BM_SourceEditorOpen10MB(benchmark::State& state) { Open(state, TTypingProbe::TEditor::Source); }
void BM_PlainEditOpen10MB(benchmark::State& state) { Open(state, TTypingProbe::TEditor::Bare); }

void BM_SourceEditorType10MB(benchmark::State& state) { Type(state, TTypingProbe::TEditor::Source, Module(10u << 20)); }
void BM_PlainEditType10MB(benchmark::State& state) { Type(state, TTypingProbe::TEditor::Bare, Module(10u << 20)); }
void BM_SourceEditorTypeLongLine(benchmark::State& state) { Type(state, TTypingProbe::TEditor::Source, LongLine()); }
void BM_PlainEditTypeLongLine(benchmark::State& state) { Type(state, TTypingProbe::TEditor::Bare, LongLine()); }

BENCHMARK(BM_SourceEditorOpen10MB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_PlainEditOpen10MB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SourceEditorType10MB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(50)->Repetitions(3);
BENCHMARK(BM_PlainEditType10MB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(50)->Repetitions(3);
BENCHMARK(BM_SourceEditorTypeLongLine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(50)->Repetitions(3);
BENCHMARK(BM_PlainEditTypeLongLine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(50)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
