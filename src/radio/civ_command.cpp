#include "radio/civ_command.h"

#include <cstring>

namespace velnard {

void fill_civ_commands(CivCommands& civ) {
  std::strcpy(civ.frequency.text.data(), "FEFE34E0050000002014FD");
  std::strcpy(civ.af_level.text.data(), "FEFE34E014010255FD");
  std::strcpy(civ.mode.text.data(), "FEFE34E0060101FD");
}

int civ_digit_value(char c) { return ((static_cast<unsigned char>(c) % 32) + 9) % 25; }

void set_civ_address(CivCommands&, std::int32_t) {}

void set_civ_frequency(CivCommand&, std::int32_t) {}

void set_civ_af_level(CivCommand&, std::uint8_t) {}

void send_civ_command(const CivCommand&, std::int16_t, SerialService&, Keyboard&) {}

}  // namespace velnard
