// velnard-view: draws a folder of VELNARD record files and its power log as PNG pictures.
#include <iostream>
#include <string_view>
#include <vector>

#include "options/option_walker.h"
#include "viewer/view_options.h"
#include "viewer/view_run.h"

int main(int argc, char** argv) {
  using namespace velnard::view;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedOptions parsed = parse_view_options(args);
  if (const auto status = velnard::options::answer_usage(
          {"velnard-view", view_help().c_str(), VELNARD_VIEW_VERSION}, parsed, std::cout,
          std::cerr)) {
    return *status;
  }
  return run_view(parsed.options, std::cout, std::cerr);
}
