// The console report of Google Benchmark, followed by one line per measured
// figure that sets it next to its floor, a benchmark of the same work done
// the plainest way, run in the same process just before or after it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace drovek::bench {

// A figure and its floor, by benchmark name.
struct FloorPair {
  enum class Figure { Throughput, TimePerOperation };
  std::string measured;
  std::string floor;
  Figure figure;
};

class FloorReporter : public benchmark::ConsoleReporter {
 public:
  explicit FloorReporter(std::vector<FloorPair> pairs)
      : ConsoleReporter(OO_Tabular), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions, the median stands for the benchmark.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.function_name;
      Result& result = results_[name];
      if (result.from_median && !median) continue;
      result.from_median = median;
      const auto bytes = run.counters.find("bytes_per_second");
      result.bytes_per_second = bytes != run.counters.end() ? bytes->second.value : 0;
      const auto cpu = run.counters.find("cpu_s_per_GiB");
      result.cpu = cpu != run.counters.end() ? cpu_text(cpu->second.value) : "";
      result.seconds_per_operation =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }

  void Finalize() override {
    for (const FloorPair& pair : pairs_) {
      const auto measured = results_.find(pair.measured);
      const auto floor = results_.find(pair.floor);
      if (measured == results_.end() || floor == results_.end()) continue;
      if (pair.figure == FloorPair::Figure::Throughput) {
        const double mib = 1024.0 * 1024.0;
        std::printf("%s: %.1f MiB/s%s; floor %s: %.1f MiB/s%s; ratio %.2f of the floor\n",
                    pair.measured.c_str(), measured->second.bytes_per_second / mib,
                    measured->second.cpu.c_str(), pair.floor.c_str(),
                    floor->second.bytes_per_second / mib, floor->second.cpu.c_str(),
                    measured->second.bytes_per_second / floor->second.bytes_per_second);
      } else {
        std::printf("%s: %.1f us; floor %s: %.1f us; ratio %.2f times the floor\n",
                    pair.measured.c_str(), measured->second.seconds_per_operation * 1e6,
                    pair.floor.c_str(), floor->second.seconds_per_operation * 1e6,
                    measured->second.seconds_per_operation / floor->second.seconds_per_operation);
      }
    }
  }

 private:
  struct Result {
    double bytes_per_second = 0;
    std::string cpu;  // ", {n} CPU s/GiB" where the benchmark counts it
    double seconds_per_operation = 0;
    bool from_median = false;
  };

  static std::string cpu_text(double seconds_per_gib) {
    char text[48];
    std::snprintf(text, sizeof text, ", %.2f CPU s/GiB", seconds_per_gib);
    return text;
  }

  std::vector<FloorPair> pairs_;
  std::map<std::string, Result> results_;
};

// The main of a benchmark executable with its pairs.
inline int run_with_floors(int argc, char** argv, std::vector<FloorPair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FloorReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace drovek::bench
