// Fuzz target: any environment, one NAME=VALUE a line, as the PC is built from it,
// with the simulated sky it describes sampled for a moment.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/backends/audio/sky_source.h"
#include "platform/environment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::string, std::string> environment;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      environment[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  auto lookup = [&environment](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };

  velnard::PcSettings settings;
  if (auto problem = velnard::read_pc_settings(lookup, settings)) {
    if (problem->empty() || problem->find('\n') != std::string::npos) __builtin_trap();
    return 0;
  }
  velnard::SkySettings sky;
  if (velnard::parse_sky(settings.sky, sky)) return 0;
  // Sampling costs a table of noise; only a sky of the input's own is worth it.
  if (!lookup("VELNARD_SKY")) return 0;
  velnard::SkySource source(sky, nullptr);
  source.start(1000000.0 / 122, 0.0);
  std::uint8_t samples[512];
  source.read(samples, sizeof samples, 0.0);
  return 0;
}
