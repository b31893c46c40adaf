// CI-V commands held as text, two characters per frame byte, patched in place.
//
//   FE FE <to> <from> <cmd> [sub] <data...> FD
//
// The receiver's address is at text positions 4-5, the controller's (E0) at 6-7.
#pragma once

#include <array>
#include <cstdint>

#include "platform/services/keyboard.h"
#include "platform/services/serial.h"

namespace velnard {

struct CivCommand {
  std::array<char, 24> text{};  // zero-terminated; the length never changes once filled
};

struct CivCommands {
  CivCommand frequency;  // FEFE34E0050000002014FD  set frequency, five BCD bytes
  CivCommand af_level;   // FEFE34E014010255FD      set AF level 0255
  CivCommand mode;       // FEFE34E0060101FD        set mode USB, filter 1
};

// The three texts from their templates.
void fill_civ_commands(CivCommands& civ);

// The value 0..15 of one text character: 0-9, A-F, a-f and also ':' .. '?' for 10..15.
int civ_digit_value(char c);

void set_civ_address(CivCommands& civ, std::int32_t v);
void set_civ_frequency(CivCommand& frequency_command, std::int32_t f);
void set_civ_af_level(CivCommand& af_level_command, std::uint8_t level);

// Sends the frame on BIOS serial port com_index until the receiver acknowledges
// it or Escape is pressed; returns at once for com_index -1. True when Escape
// ended it.
bool send_civ_command(const CivCommand& command, std::int16_t com_index, SerialService& serial,
                      Keyboard& keyboard);

}  // namespace velnard
