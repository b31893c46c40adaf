// How the emulated PC is put together, read once from the environment at start.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velnard {

// The software receiver: VELNARD_SDR and the variables that go with it.
struct SdrSettings {
  enum class Source { device, sigmf, raw };
  Source source = Source::device;
  std::string args;        // device: SoapySDR device arguments, empty for the first found
  std::string path;        // sigmf, raw: the recording
  std::string raw_format;  // raw: its SigMF datatype (cu8 for rtl_sdr)
  double raw_centre_hz = 0.0;
  double raw_rate_hz = 0.0;
  std::optional<double> gain_db;  // none: automatic
  std::optional<double> rate_hz;
  std::optional<double> ppm;
  std::string antenna;
  std::string save_iq;  // a SigMF path, empty for none
};

struct PcSettings {
  enum class Audio { alsa, wav, sim, sdr, none };
  enum class Screen { window, png, none };

  Audio audio = Audio::alsa;
  std::string audio_device;  // ALSA device name ("default" when not given) or WAV path ("-": stdin)
  // Serial ports 0..3 (COM1..COM4) as VELNARD_COMn gives them; see ComChoice.
  std::array<std::string, 4> com = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  Screen screen = Screen::none;
  std::string png_path;
  std::string font_path;  // the console font of the page; empty: the default one
  std::optional<std::int64_t> virtual_clock_start;  // seconds since 1970 UTC
  bool clock_given = false;                         // VELNARD_CLOCK was set (real or an instant)
  std::string sky = "noise=12,1420002000";
  std::uint16_t blaster_base = 0x220;
  std::string save_audio;  // a WAV path, empty for none
  SdrSettings sdr;
};

// The instants a virtual clock can start at: its seconds are doubles, which
// resolve a microsecond (one sample at the card's fastest rate) within 2^33 s
// of 1970, from 1697-10-17T11:03:29Z to 2242-03-16T12:56:31Z.
inline constexpr std::int64_t kVirtualClockLatest_s = (std::int64_t{1} << 33) - 1;
inline constexpr std::int64_t kVirtualClockEarliest_s = -kVirtualClockLatest_s;

// What a serial port is wired to.
struct ComChoice {
  enum class Kind {
    tty,      // PATH or PATH@BAUD: a host tty or pty, a CI-V line
    sim,      // sim: the simulated receiver
    hamlib,   // hamlib:MODEL[:DEVICE[:SPEED]]: a radio Hamlib drives in the program
    rigctld,  // rigctld:HOST[:PORT]: a radio shared through a rigctld
    sdr,      // sdr: the software receiver (VELNARD_AUDIO=sdr)
  };
  Kind kind = Kind::tty;
  // tty: the path. hamlib: DEVICE[:SPEED], which only the model can tell apart
  // (a network rig's DEVICE is HOST:PORT); empty for the model's own default.
  // rigctld: HOST:PORT.
  std::string device;
  std::optional<int> baud;  // tty: the rate after '@'
  int model = 0;            // hamlib: the model number, as `rigctl -l` lists it
};

inline constexpr int kRigctldPort = 4532;

// The port that one VELNARD_COMn value names, or the one-line message saying why
// it cannot be used (`variable` is the variable's name, for the message).
std::optional<std::string> parse_com_choice(const std::string& variable, const std::string& value,
                                            ComChoice& choice);

using Getenv = std::function<const char*(const char*)>;

// A variable read at start, as --help and the manual describe it. One row per
// variable (VELNARD_COM1 .. VELNARD_COM4 share one), in the order of the help.
struct EnvironmentVariable {
  const char* name;
  const char* forms;     // the values it takes
  const char* fallback;  // what holds when it is unset or empty
  const char* meaning;
};
extern const std::span<const EnvironmentVariable> kEnvironmentVariables;

// The variables as --help lists them, wrapped to 79 columns.
std::string environment_help();

// Fills `settings` from the environment. On a value that cannot be used, returns
// the one-line message naming the variable and the forms it takes.
std::optional<std::string> read_pc_settings(const Getenv& getenv, PcSettings& settings);

// "2001-09-09T01:46:40Z" or "@1000000000" as seconds since 1970 UTC.
std::optional<std::int64_t> parse_instant(const std::string& text);

}  // namespace velnard
