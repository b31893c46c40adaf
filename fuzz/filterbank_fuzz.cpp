// Fuzz target: any bytes as a filterbank file for velnard-search: its header read as blimpy
// reads it, and a file that reads searched for hits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "memory_file.h"
#include "search/drift_search.h"
#include "search/filterbank.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile file(data, size);
  std::string why;
  const auto spectra = velnard::search::read_filterbank(file.path(), why);
  if (!spectra) {
    if (why.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (spectra->steps < 2) return 0;
  velnard::search::SearchSettings settings;
  settings.snr = 3;  // hits, so that their lines are followed too
  (void)velnard::search::drift_search(*spectra, settings);
  return 0;
}
