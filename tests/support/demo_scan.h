// The demo's simulated station (tools/demo) as a test runs it: its settings with more lines
// added, its variables, the page drawn into page.png.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_program.h"

namespace velnard::testing {

inline ProgramOptions demo_scan(const std::filesystem::path& folder,
                                const std::string& more_settings = "") {
  const std::filesystem::path demo = std::filesystem::path(VELNARD_SOURCE_DIR) / "tools/demo";
  std::ofstream(folder / "VELNARD.CFG") << slurp(demo / "VELNARD.CFG") << more_settings;
  ProgramOptions options;
  options.folder = folder;
  std::ifstream env(demo / "demo.env");
  for (std::string line; std::getline(env, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    options.env[line.substr(0, equals)] = line.substr(equals + 1);
  }
  options.env["VELNARD_SCREEN"] = "png:page.png";
  options.timeout_s = 60;
  return options;
}

// A night on the simulated station in `folder` (its VELNARD.CFG written already, with
// REPEAT): the simulated sky `sky` from the instant `start` on the virtual clock, until the
// power log has reached `night_s` seconds later.
inline ProgramRun scan_simulated_night(const std::filesystem::path& folder, std::int64_t start,
                                       const std::string& sky, double night_s) {
  ProgramOptions options;
  options.folder = folder;
  options.env = {{"VELNARD_AUDIO", "sim"},
                 {"VELNARD_COM1", "sim"},
                 {"VELNARD_CLOCK", "@" + std::to_string(start)},
                 {"VELNARD_SCREEN", "none"},
                 {"VELNARD_SKY", sky}};
  options.keep_stdin_open = true;
  options.watch_interval_s = 0.02;
  const double end_jd = 2440587.5 + (static_cast<double>(start) + night_s) / 86400;
  options.watch = [&](pid_t, double) { return last_logged_jd(folder / "POWRDATA.TXT") >= end_jd; };
  return run_program(options);
}

}  // namespace velnard::testing
