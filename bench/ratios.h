// Benchmarks measured side by side in one run, and the ratios between them.
//
// A figure on a shared machine moves with the load; a ratio of two figures
// taken in the same run, on the same core and data, moves far less. Each
// benchmark runs five times unless --benchmark_repetitions says otherwise,
// and its median goes into the ratios printed after the table.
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
      if (run.error_occurred || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = seconds;
      } else {
        auto [entry, fresh] = best_.try_emplace(name, seconds);
        if (!fresh) entry->second = std::min(entry->second, seconds);
      }
    }
  }

  // The median of the repetitions, or the best time of a single run.
  const double* seconds(const std::string& name) const {
    if (const auto m = medians_.find(name); m != medians_.end()) return &m->second;
    if (const auto b = best_.find(name); b != best_.end()) return &b->second;
    return nullptr;
  }

  // Prints every ratio whose two benchmarks ran; false when one misses its target.
  bool print(const std::vector<Ratio>& ratios) const {
    bool met = true;
    std::printf("\nRatios (medians of this run):\n");
    for (const Ratio& r : ratios) {
      const double* top = seconds(r.numerator);
      const double* bottom = seconds(r.denominator);
      if (!top || !bottom) continue;
      const double ratio = *top / *bottom;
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
  std::map<std::string, double> medians_;
};

// main() for a benchmark program that ends with its ratios.
inline int run_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string aggregates = "--benchmark_display_aggregates_only=true";
  bool given = false;
  for (int i = 1; i < argc; ++i) {
    given = given || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  }
  if (!given) {
    args.push_back(repetitions.data());
    args.push_back(aggregates.data());
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.print(ratios) ? 0 : 2;
}

}  // namespace velnard::bench
