// Fuzz target: any bytes as a settings file, with the start-up check after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "control/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  if (file == nullptr) return 0;
  velnard::SilentConsole console;
  velnard::CivCommands civ;
  velnard::fill_civ_commands(civ);
  velnard::ScanConfig config;
  velnard::load_settings(config, civ, console, file);
  std::fclose(file);
  (void)velnard::check_settings(config, std::nullopt);
  (void)velnard::check_settings(config, 14200100);
  return 0;
}
