// Benchmarks measured side by side in one run, and the ratios between them.
//
// A figure on a shared machine moves with the load; a ratio of two figures
// taken in the same run, on the same core and data, moves far less. Each
// benchmark's best time over its repetitions goes into the ratios printed
// after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace velnard::bench {

struct Ratio {
  const char* what;
  const char* numerator;  // benchmark names
  const char* denominator;
  double target;  // the largest ratio wanted, 0 for none
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [entry, fresh] = best_.try_emplace(run.benchmark_name(), seconds);
      if (!fresh) entry->second = std::min(entry->second, seconds);
    }
  }

  // Prints every ratio whose two benchmarks ran; false when one misses its target.
  bool print(const std::vector<Ratio>& ratios) const {
    bool met = true;
    std::printf("\nRatios (best time of each, this run):\n");
    for (const Ratio& r : ratios) {
      const auto top = best_.find(r.numerator);
      const auto bottom = best_.find(r.denominator);
      if (top == best_.end() || bottom == best_.end()) continue;
      const double ratio = top->second / bottom->second;
      std::printf("  %-58s %6.2fx", r.what, ratio);
      if (r.target > 0) {
        std::printf("   (target %.1fx%s)", r.target, ratio <= r.target ? "" : ", MISSED");
        met = met && ratio <= r.target;
      }
      std::printf("\n");
    }
    return met;
  }

 private:
  std::map<std::string, double> best_;
};

// main() for a benchmark program that ends with its ratios.
inline int run_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.print(ratios) ? 0 : 2;
}

}  // namespace velnard::bench
