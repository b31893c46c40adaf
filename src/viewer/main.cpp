// velnard-view: draws a folder of VELNARD record files and its power log as PNG pictures.
#include <iostream>
#include <string_view>
#include <vector>

#include "viewer/view_options.h"
#include "viewer/view_run.h"

int main(int argc, char** argv) {
  using namespace velnard::view;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedOptions parsed = parse_view_options(args);
  if (!parsed.error.empty()) {
    std::cerr << "velnard-view: " << parsed.error << "\nTry 'velnard-view --help'.\n";
    return 1;
  }
  if (parsed.options.help) {
    std::cout << kViewHelp;
    return 0;
  }
  if (parsed.options.version) {
    std::cout << "velnard-view " << VELNARD_VIEW_VERSION << '\n';
    return 0;
  }
  return run_view(parsed.options, std::cout, std::cerr);
}
