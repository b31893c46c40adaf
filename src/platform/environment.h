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

struct PcSettings {
  enum class Audio { alsa, wav, sim, none };
  enum class Screen { window, png, none };

  Audio audio = Audio::alsa;
  std::string audio_device;  // ALSA device name ("default" when not given) or WAV path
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
};

// What a serial port is wired to.
struct ComChoice {
  enum class Kind {
    tty,      // PATH or PATH@BAUD: a host tty or pty, a CI-V line
    sim,      // sim: the simulated receiver
    hamlib,   // hamlib:MODEL[:DEVICE[:SPEED]]: a radio Hamlib drives in the program
    rigctld,  // rigctld:HOST[:PORT]: a radio shared through a rigctld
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

// "2001-09-09T01:46:40.25Z" (the fraction optional) at the start of text, as seconds
// since 1970 UTC; `used` gets how many characters it took.
std::optional<double> parse_utc_instant(std::string_view text, std::size_t* used = nullptr);

}  // namespace velnard
