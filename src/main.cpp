// VELNARD: builds the emulated PC from the environment and runs the scan on it.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "control/scan_driver.h"
#include "platform/environment.h"
#include "platform/pc.h"

int main(int argc, char** argv) {
  using namespace velnard;
  tzset();
  PcSettings settings;
  if (auto problem = read_pc_settings(std::getenv, settings)) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    return 1;
  }
  std::string error;
  std::unique_ptr<Pc> pc = Pc::build(settings, error);
  if (!pc) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  ScanServices services = pc->services();
  return run_scan(argc, argv, services);
}
