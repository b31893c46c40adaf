// VELNARD: builds the emulated PC from the environment and runs the scan on it.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "control/command_line.h"
#include "control/scan_driver.h"
#include "platform/environment.h"
#include "platform/pc.h"

int main(int argc, char** argv) {
  using namespace velnard;
  tzset();
  const CommandLine command_line = read_command_line(argc, argv);
  if (command_line.request == CommandLine::Request::help) {
    std::fputs(usage_text(environment_help()).c_str(), stdout);
    return 0;
  }
  if (command_line.request == CommandLine::Request::version) {
    std::printf("velnard %s\n", VELNARD_VERSION);
    return 0;
  }
  // Everything that can be refused is, before any device is touched.
  PcSettings settings;
  if (auto problem = read_pc_settings(std::getenv, settings)) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    return 1;
  }
  const StartCheck start = check_start(command_line);
  if (start.refusal) {
    for (const std::string& warning : start.warnings)
      std::fprintf(stderr, "%s\n", warning.c_str());
    std::fprintf(stderr, "%s\n", start.refusal->c_str());
    return 1;
  }
  settings.card_rate_hz = start.card_rate_hz;
  settings.card_rate_setting = "SAMPLERATE=" + std::to_string(start.config.sample_rate);
  std::string error;
  std::unique_ptr<Pc> pc = Pc::build(settings, error);
  if (!pc) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // A receiver's device that is missing is told now, not at the first command.
  if (start.config.com_index >= 0) pc->open_serial_port(start.config.com_index);
  ScanServices services = pc->services();
  return run_scan(argc, argv, services);
}
