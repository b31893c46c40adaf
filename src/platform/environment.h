// How the emulated PC is put together, read once from the environment at start.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backends/audio/audio_sources.h"
#include "platform/backends/host/clocks.h"
#include "platform/backends/screen/screens.h"
#include "platform/backends/sdr/sdr_sources.h"
#include "platform/backends/serial/serial_links.h"

namespace velnard {

// The software receiver: VELNARD_SDR and the variables that go with it.
struct SdrSettings {
  std::string source;             // VELNARD_SDR; empty: the first device SoapySDR finds
  std::optional<double> gain_db;  // none: automatic
  std::optional<double> rate_hz;
  std::optional<double> ppm;
  std::string antenna;
  bool swap_iq = false;  // VELNARD_SDR_SWAP_IQ: the input's I and Q the other way round
  std::string save_iq;   // a SigMF path, empty for none
};

// The PC as the environment describes it. A backend is kept as the value that
// chooses it (the user's text), and read from its table when the PC is built.
struct PcSettings {
  std::string audio = "alsa";  // VELNARD_AUDIO: one of kAudioSources
  // Serial ports 0..3 (COM1..COM4), VELNARD_COMn: one of kSerialLinks each.
  std::array<std::string, 4> com = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  std::string screen = "none";  // VELNARD_SCREEN: one of kScreens
  std::string font_path;        // the console font of the page; empty: the default one
  std::string clock;  // VELNARD_CLOCK: one of kClocks; empty: the host's, or a replay's own
  std::string sky = "noise=12,1420002000";
  std::uint16_t blaster_base = 0x220;
  std::string save_audio;  // a WAV path, empty for none
  SdrSettings sdr;
  // The rate the scan's settings set the card to (SAMPLERATE), so that what must
  // keep up with it is checked before the run; 0 when not known.
  double card_rate_hz = 0;
  std::string card_rate_setting;  // how the settings give it: "SAMPLERATE=8192"
};

// The backends that the settings choose, each read from its table.
struct PcChoices {
  AudioChoice audio;
  std::array<SerialChoice, 4> com;
  SdrChoice sdr;
  ScreenChoice screen;
  std::optional<ClockChoice> clock;  // none: the host's, or a replay's own
};

// Reads every choice of `settings` from its table; on one that is not usable,
// the one-line message.
std::optional<std::string> choose_backends(const PcSettings& settings, PcChoices& choices);

using Getenv = std::function<const char*(const char*)>;

// A variable read at start, as --help and the manual describe it. One row per
// variable (VELNARD_COM1 .. VELNARD_COM4 share one).
struct EnvironmentVariable {
  std::string name;
  std::string forms;     // the values it takes
  std::string fallback;  // what holds when it is unset or empty
  std::string meaning;
};

// The variables in the order of the help; those that choose a backend with
// the forms and phrases of its table.
std::vector<EnvironmentVariable> environment_variables();

// The variables as --help lists them, wrapped to 79 columns.
std::string environment_help();

// Fills `settings` from the environment. On a value that cannot be used, returns
// the one-line message naming the variable and the forms it takes.
std::optional<std::string> read_pc_settings(const Getenv& getenv, PcSettings& settings);

}  // namespace velnard
