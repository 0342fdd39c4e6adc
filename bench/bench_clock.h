// Wall and CPU time of one benchmark phase, and the process's read and write
// calls. CPU seconds are the process's (every thread's), which hold steadier
// than the wall clock on a machine that other work shares.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

namespace cvd::bench {

// Read calls and bytes read so far by this process, and write calls (from
// /proc/self/io: every call, whether the OS's file cache served it or not).
struct TReads {
  int64_t Calls = 0;
  int64_t Bytes = 0;
  int64_t WriteCalls = 0;
};
inline TReads ReadsSoFar() {
  std::ifstream io("/proc/self/io");
  TReads r;
  std::string name;
  int64_t value = 0;
  while (io >> name >> value) {
    if (name == "syscr:") r.Calls = value;
    if (name == "rchar:") r.Bytes = value;
    if (name == "syscw:") r.WriteCalls = value;
  }
  return r;
}

class TPhaseClock {
 public:
  TPhaseClock() { Restart(); }
  void Restart() {
    wall_ = std::chrono::steady_clock::now();
    cpu_ = CpuNow();
  }
  double WallSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
  }
  double CpuSeconds() const { return CpuNow() - cpu_; }
  // The counters <Name>_s and <Name>_cpu_s.
  void Stop(benchmark::State& state, const std::string& name) const {
    state.counters[name + "_s"] = WallSeconds();
    state.counters[name + "_cpu_s"] = CpuSeconds();
  }

 private:
  static double CpuNow() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_ = 0;
};

}  // namespace cvd::bench
