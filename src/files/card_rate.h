// The rate the Sound Blaster really samples at for a SAMPLERATE setting. The card takes a
// time constant of one byte, 256 - 1000000 / rate, and samples at 1000000 / (256 - it) Hz:
// 8196.7 Hz for 8192. Every frequency a record gives away from its dial is counted at this
// rate: bin k lies (k - 1) x rate / 2048 Hz above it.
#pragma once

#include <cstdint>

namespace velnard {

// 8-bit time constant for a sampling rate.
std::uint8_t time_constant_for(std::int32_t sample_rate);
// The rate the card samples at for that setting.
double card_rate_hz(std::int32_t sample_rate);

}  // namespace velnard
