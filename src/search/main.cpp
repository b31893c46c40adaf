// velnard-search: a de-Doppler drift search of filterbank files, IQ recordings and receiver
// audio.
#include <iostream>
#include <string_view>
#include <vector>

#include "options/option_walker.h"
#include "search/search_options.h"
#include "search/search_run.h"

int main(int argc, char** argv) {
  using namespace velnard::search;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedSearchOptions parsed = parse_search_options(args);
  if (const auto status = velnard::options::answer_usage(
          {"velnard-search", kSearchHelp, VELNARD_SEARCH_VERSION}, parsed, std::cout, std::cerr)) {
    return *status;
  }
  return run_search(parsed.options, std::cout, std::cerr);
}
