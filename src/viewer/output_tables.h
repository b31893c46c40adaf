// velnard-view's tables, listed once: the run writes them, --help describes them and
// velnard-web lists them, all from this list. A table added here is described and listed at
// once, and the run's writer must name it (the build fails on a table it does not write).
#pragma once

#include <span>
#include <string>

namespace velnard::view {

enum class Table { kDetections, kPower, kCandidates, kHitTable };

struct OutputTable {
  Table name;
  const char* file;   // in the output folder
  bool csv_only;      // written with --csv; the others always
  const char* holds;  // what it holds, as --help says it: lines of at most 61 characters
};

// In the order velnard-web lists them; the run writes, and --help describes, those it always
// writes first.
std::span<const OutputTable> output_tables();

// The tables' part of --help.
std::string output_tables_help();

}  // namespace velnard::view
