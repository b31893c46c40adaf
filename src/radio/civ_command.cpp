#include "radio/civ_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "keys/escape.h"

namespace velnard {

namespace {

// BIOS serial parameters: 1200 baud, no parity, one stop bit, eight data bits.
constexpr std::uint8_t kLineParameters = 0x83;

// The acknowledgement wait: at most this many receive calls, ending early at a
// clean FB or at the service's time-out on an idle line.
constexpr int kReceiveCalls = 30000;
constexpr std::uint16_t kAcknowledged = 0x00FB;
constexpr std::uint16_t kIdleTimeOut =
    line_status::kTimeOut | line_status::kShiftRegisterEmpty | line_status::kHoldingRegisterEmpty;

std::uint8_t frame_byte(const char* pair) {
  return static_cast<std::uint8_t>(16 * civ_digit_value(pair[0]) + civ_digit_value(pair[1]));
}

}  // namespace

void fill_civ_commands(CivCommands& civ) {
  std::strcpy(civ.frequency.text.data(), "FEFE34E0050000002014FD");
  std::strcpy(civ.af_level.text.data(), "FEFE34E014010255FD");
  std::strcpy(civ.mode.text.data(), "FEFE34E0060101FD");
}

int civ_digit_value(char c) {
  return ((static_cast<unsigned char>(c) % 32) + 9) % 25;
}

void set_civ_address(CivCommands& civ, std::int32_t v) {
  // The digits 10..15 come out as ':' .. '?', which civ_digit_value reads back.
  const auto h = static_cast<std::int8_t>(v / 16);
  // In 64 bits, so that any RADIO value, even one refused later, is patched without overflow.
  const auto l = static_cast<std::int8_t>(static_cast<std::int64_t>(v) - 16 * h);
  for (CivCommand* command : {&civ.frequency, &civ.af_level, &civ.mode}) {
    command->text[4] = static_cast<char>(0x30 + h);
    command->text[5] = static_cast<char>(0x30 + l);
  }
  // Address 8: the mode command asks for FM (05h) with the default filter (00h).
  if (v == 8) {
    civ.mode.text[11] = '5';
    civ.mode.text[13] = '0';
  }
}

void set_civ_frequency(CivCommand& frequency_command, std::int32_t f) {
  // "0.d1d2d3d4d5d6d7d8": the eight decimal digits of f, most significant first,
  // as "%10.8lf" of f / 10^8 has them. For f of eight digits that quotient is
  // within 2^-53 of d1..d8 / 10^8, so they are f's own digits: written out at
  // once, with printf only for anything else.
  char digits[32];
  if (f >= 0 && f <= 99999999) {
    digits[0] = '0';
    digits[1] = '.';
    for (int i = 9, rest = f; i >= 2; --i, rest /= 10)
      digits[i] = static_cast<char>('0' + rest % 10);
  } else {
    std::snprintf(digits, sizeof digits, "%10.8lf", f / 100000000.0);
  }
  digits[10] = '\0';
  std::reverse(digits + 2, digits + 10);
  // Pairs exchanged: least significant BCD byte first, tens digit in the high half.
  for (int i = 0; i < 8; ++i)
    frequency_command.text[12 + i] = digits[2 + (i ^ 1)];
}

void set_civ_af_level(CivCommand& af_level_command, std::uint8_t level) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%10.8lf", level / 1000.0);
  std::memcpy(&af_level_command.text[13], digits + 2, 3);
}

bool send_civ_command(const CivCommand& command, std::int16_t com_index, SerialService& serial,
                      Keyboard& keyboard) {
  if (com_index == -1) return false;
  const char* text = command.text.data();
  const std::size_t n = std::strlen(text);
  for (;;) {
    serial.initialise(com_index, kLineParameters);
    for (std::size_t i = 0; i < n; i += 2)
      serial.send(com_index, frame_byte(text + i));
    // The shared CI-V line brings back our own frame first, then the reply.
    bool acknowledged = false;
    for (int call = 0; call < kReceiveCalls; ++call) {
      const std::uint16_t word = serial.receive(com_index);
      if (word == kAcknowledged) {
        acknowledged = true;
        break;
      }
      if (word == kIdleTimeOut) break;
    }
    if (escape_pressed(keyboard)) return true;
    if (acknowledged) return false;
  }
}

}  // namespace velnard
