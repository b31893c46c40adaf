/*
 * Turns environment variables into the description of the emulated PC and produces the help text
 * about them. read_pc_settings looks up the variables through the Getenv it is given, checks
 * values against the backend tables and against each other, and stores the user's text in
 * PcSettings. choose_backends takes such settings and looks the same texts up again, this time
 * keeping the table choices for the caller. The help draws the forms of the backend variables from
 * those tables too, so it follows what is accepted. Every check ends the same way: a message stops
 * at the first problem, and nullopt means success.
 */
#include "platform/environment.h"

#include <cctype>

#include "platform/backends/screen/psf_font.h"
#include "text/number_text.h"

namespace velnard {

namespace {

using Lookup = std::function<std::optional<std::string>(const char*)>;

// VELNARD_SDR_GAIN, _RATE, _PPM, _ANTENNA and VELNARD_SAVE_IQ.
std::optional<std::string> read_sdr_settings(const Lookup& value, const SdrChoice& source,
                                             SdrSettings& sdr) {
  // "auto" skips the block, so gain_db keeps what it had, which is none (automatic) in fresh
  // settings.
  if (auto gain = value("VELNARD_SDR_GAIN"); gain && *gain != "auto") {
    double db = 0;
    if (!parse_number(*gain, db)) {
      return "velnard: VELNARD_SDR_GAIN=" + *gain +
             " is not usable; use the gain in dB (30) or auto";
    }
    sdr.gain_db = db;
  }
  if (auto rate = value("VELNARD_SDR_RATE")) {
    double hz = 0;
    if (!parse_number(*rate, hz) || hz <= 0) {
      return "velnard: VELNARD_SDR_RATE=" + *rate +
             " is not usable; use samples per second, e.g. 2400000";
    }
    sdr.rate_hz = hz;
  }
  if (auto ppm = value("VELNARD_SDR_PPM")) {
    double correction = 0;
    if (!parse_number(*ppm, correction)) {
      return "velnard: VELNARD_SDR_PPM=" + *ppm +
             " is not usable; use the frequency correction in parts per million, e.g. -1.5";
    }
    sdr.ppm = correction;
  }
  if (auto antenna = value("VELNARD_SDR_ANTENNA")) sdr.antenna = *antenna;
  // Only the exact texts 0 and 1 pass; "yes" or "01" is refused rather than taken as one of the
  // two.
  if (auto swap = value("VELNARD_SDR_SWAP_IQ")) {
    if (*swap != "0" && *swap != "1") {
      return "velnard: VELNARD_SDR_SWAP_IQ=" + *swap +
             " is not usable; use 1 for a device that delivers I and Q swapped, or 0";
    }
    sdr.swap_iq = *swap == "1";
  }
  if (auto save = value("VELNARD_SAVE_IQ")) sdr.save_iq = *save;
  // Runs after the values are parsed, so a malformed gain is reported as malformed even when the
  // source is a recording. The list leaves out VELNARD_SDR_SWAP_IQ and VELNARD_SAVE_IQ, which stay
  // usable with a recording.
  if (source.backend->traits.recording) {
    for (const char* name :
         {"VELNARD_SDR_GAIN", "VELNARD_SDR_RATE", "VELNARD_SDR_PPM", "VELNARD_SDR_ANTENNA"}) {
      if (value(name)) {
        return std::string("velnard: ") + name +
               " sets up an SDR device; VELNARD_SDR names a recording, which is replayed as "
               "it was made";
      }
    }
  }
  return std::nullopt;
}

// Ports count from 0 in the code and from 1 in the names: port 0 gives VELNARD_COM1, port 3 gives
// VELNARD_COM4.
std::string com_variable(int port) {
  return "VELNARD_COM" + std::to_string(port + 1);
}

// A variable that chooses one of `rows`: its forms, and what it chooses followed
// by what each row is.
template <typename Row>
EnvironmentVariable choosing(const char* name, std::span<const Row> rows, const char* fallback,
                             const char* what) {
  return {name, forms_of(rows), fallback, std::string(what) + ": " + phrases_of(rows)};
}

// `text` in lines of at most `width` columns: the first after `first_indent`
// blanks, the others after `indent`.
std::string wrapped(std::string_view text, std::size_t first_indent, std::size_t indent,
                    std::size_t width) {
  std::string out, line;
  std::size_t margin = first_indent;
  auto end_line = [&] {
    out += std::string(margin, ' ') + line + "\n";
    line.clear();
    margin = indent;
  };
  // Each pass takes the text up to the next blank as one word. Two blanks in a row yield an empty
  // word, which still adds its blank, so the double gap between name and forms in the help
  // survives within a line. A word longer than the width is not split; it gets a line of its own
  // and overruns.
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    // The 1 is the blank before the word. With a margin of 6, a line of 70 and a width of 79, a
    // word of 2 still fits (6 + 70 + 1 + 2 = 79), while one of 3 starts a new line.
    if (!line.empty() && margin + line.size() + 1 + word.size() > width) end_line();
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) end_line();
  return out;
}

}  // namespace

std::vector<EnvironmentVariable> environment_variables() {
  return {
      choosing("VELNARD_AUDIO", kAudioSources, "alsa (ALSA's \"default\")",
               "the Sound Blaster's audio"),
      choosing("VELNARD_COM1 .. VELNARD_COM4", kSerialLinks, "/dev/ttyS0 .. /dev/ttyS3",
               "what serial port COMn is wired to (the COM key of VELNARD.CFG picks the "
               "receiver's)"),
      choosing("VELNARD_SCREEN", kScreens,
               "window with a display (DISPLAY or WAYLAND_DISPLAY), else none",
               "where the page is shown"),
      choosing("VELNARD_CLOCK", kClocks, "real; a replay runs on the recording's own time",
               "the PC's clock"),
      {"VELNARD_SKY", "noise=SIGMA,FREQ_HZ[/DRIFT_HZ_PER_S[/AMPLITUDE[/FROM_S[/FOR_S]]]],...",
       "noise=12,1420002000",
       "the simulated sky of VELNARD_AUDIO=sim: receiver noise in sample steps and carriers "
       "(drift in Hz/s, amplitude in sample steps, default 0 and 6; on FROM_S seconds after the "
       "first capture for FOR_S seconds, default from the start to the end)"},
      {"VELNARD_SAVE_AUDIO", "PATH", "nothing saved",
       "save every captured block there as a WAV file, to replay with VELNARD_AUDIO=wav:PATH; "
       "an existing file is kept (night.wav: night-1.wav, night-2.wav ... are used instead)"},
      choosing("VELNARD_SDR", kSdrSources, "the first device SoapySDR finds",
               "the software receiver's input"),
      {"VELNARD_SDR_GAIN", "DB | auto", "auto where the device has it",
       "the SDR's gain; set it so the block's Power sits near that of a sound card"},
      {"VELNARD_SDR_RATE", "SAMPLES_PER_SECOND", "2400000, or the nearest the device has",
       "the SDR's sample rate"},
      {"VELNARD_SDR_PPM", "PPM", "no correction", "the SDR's frequency correction"},
      {"VELNARD_SDR_ANTENNA", "NAME", "the device's own", "the SDR's antenna input"},
      {"VELNARD_SDR_SWAP_IQ", "0 | 1", "0",
       "1: the software receiver's input delivers I and Q the other way round (its spectrum "
       "mirrored, as SoapySDR's audio module gives a sound card's two channels), and they are "
       "put right before anything is heard or saved"},
      {"VELNARD_SAVE_IQ", "PATH", "nothing saved",
       "save the software receiver's IQ there as SigMF (PATH.sigmf-meta, PATH.sigmf-data), to "
       "replay with VELNARD_SDR=file:PATH; existing files are kept (PATH-1 ... is used instead)"},
      {"VELNARD_FONT", "PATH", kDefaultConsoleFont,
       "the 8x16 PSF font of the page's text (needed with window or png only)"},
      {"BLASTER", "A220 I5 D1 (DOS form)", "A220",
       "the Sound Blaster's base port, hexadecimal, in the A field; it must match PORT in "
       "VELNARD.CFG (decimal: 544 is 220h)"},
      {"TZ", "a time zone, e.g. Europe/Berlin", "the system's",
       "the local time of the sky line's calendar text and of the record file names"},
  };
}

std::string environment_help() {
  std::string text;
  for (const EnvironmentVariable& v : environment_variables()) {
    // The name starts at column 2 and its continuation lines at 6, level with the meaning below,
    // so the names stand out at the left.
    text += wrapped(v.name + "  " + v.forms, 2, 6, 79);
    text += wrapped(v.meaning + ". Default: " + v.fallback + ".", 6, 6, 79);
  }
  return text;
}

// On a message, choices may already be partly filled, so the caller must not use it then.
std::optional<std::string> choose_backends(const PcSettings& settings, PcChoices& choices) {
  if (auto problem = choose(kAudioSources, "VELNARD_AUDIO", settings.audio, choices.audio))
    return problem;
  for (int port = 0; port < 4; ++port) {
    if (auto problem =
            choose(kSerialLinks, com_variable(port), settings.com[port], choices.com[port]))
      return problem;
  }
  if (auto problem = choose(kSdrSources, "VELNARD_SDR", settings.sdr.source, choices.sdr))
    return problem;
  if (auto problem = choose(kScreens, "VELNARD_SCREEN", settings.screen, choices.screen))
    return problem;
  // Clears a clock left from an earlier use of choices, since an empty setting has to come out as
  // none. The local clock is stored only once it has been accepted.
  choices.clock.reset();
  if (!settings.clock.empty()) {
    ClockChoice clock;
    if (auto problem = choose(kClocks, "VELNARD_CLOCK", settings.clock, clock)) return problem;
    choices.clock = clock;
  }
  return std::nullopt;
}

// Settings are overwritten as the values are read, so after a message they may hold a mixture of
// new values and old ones. A variable that is unset leaves its field alone, except for the screen,
// whose default depends on the display.
std::optional<std::string> read_pc_settings(const Getenv& getenv, PcSettings& settings) {
  // An empty value is no value: `VELNARD_COM1=` in a unit's environment file, or
  // `VELNARD_SCREEN= velnard` in a shell, leaves the default.
  const Lookup value = [&](const char* name) -> std::optional<std::string> {
    const char* text = getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    // Copied into a string, so the value no longer depends on the buffer behind the pointer.
    return std::string(text);
  };
  // Each value is checked where it is read, so the first that is refused is told;
  // the choices are kept to check the values against each other.
  PcChoices chosen;

  if (auto audio = value("VELNARD_AUDIO")) settings.audio = *audio;
  // Runs even when the variable is unset, because the checks further down read
  // chosen.audio.backend; the ports and the SDR source are looked up unconditionally for the same
  // reason.
  if (auto problem = choose(kAudioSources, "VELNARD_AUDIO", settings.audio, chosen.audio))
    return problem;

  for (int port = 0; port < 4; ++port) {
    const std::string name = com_variable(port);
    if (auto device = value(name.c_str())) settings.com[port] = *device;
    if (auto problem = choose(kSerialLinks, name, settings.com[port], chosen.com[port]))
      return problem;
  }
  // The software receiver is one: its CI-V side on one port, its audio the card's.
  int sdr_ports = 0;
  // A second pass, so an unusable value on any port is reported before a conflict between ports.
  // With the software receiver on ports 0 and 2, the count reaches 2 at port 2 and the message
  // names VELNARD_COM3. The audio must be the software receiver's as well, and that is already
  // tested at the first such port.
  for (int port = 0; port < 4; ++port) {
    if (!chosen.com[port].backend->traits.software_receiver) continue;
    const std::string name = com_variable(port);
    if (++sdr_ports > 1) {
      return "velnard: " + name + "=sdr: the software receiver is already on another port";
    }
    if (!chosen.audio.backend->traits.software_receiver) {
      return "velnard: " + name +
             "=sdr is the software receiver, whose audio is the card's: set VELNARD_AUDIO=sdr";
    }
  }
  if (auto source = value("VELNARD_SDR")) settings.sdr.source = *source;
  if (auto problem = choose(kSdrSources, "VELNARD_SDR", settings.sdr.source, chosen.sdr))
    return problem;
  // Needs chosen.sdr from the lookup just above, to know whether the source is a recording.
  if (auto problem = read_sdr_settings(value, chosen.sdr, settings.sdr)) return problem;
  // Refuses settings that would have no effect with another audio source, instead of ignoring them
  // silently. As this follows the parsing, a malformed VELNARD_SDR_RATE is reported for its form
  // first. Variables set to nothing do not count here.
  if (!chosen.audio.backend->traits.software_receiver) {
    for (const char* name :
         {"VELNARD_SDR", "VELNARD_SDR_GAIN", "VELNARD_SDR_RATE", "VELNARD_SDR_PPM",
          "VELNARD_SDR_ANTENNA", "VELNARD_SDR_SWAP_IQ", "VELNARD_SAVE_IQ"}) {
      if (value(name)) {
        return std::string("velnard: ") + name +
               " is for the software receiver; set VELNARD_AUDIO=sdr (and VELNARD_COMn=sdr)";
      }
    }
  }

  bool display = false;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (value(name)) display = true;
  }
  // Replaces whatever screen the caller had put in settings, even when VELNARD_SCREEN is unset.
  settings.screen = display ? "window" : "none";
  if (auto screen = value("VELNARD_SCREEN")) {
    if (auto problem = choose(kScreens, "VELNARD_SCREEN", *screen, chosen.screen)) return problem;
    // Only an explicit choice can fail here, since the default picks a window only when a display
    // was found. The message offers the rows of the table that work without one.
    if (chosen.screen.backend->traits.needs_display && !display) {
      return "velnard: VELNARD_SCREEN=" + *screen +
             " needs a display (DISPLAY or WAYLAND_DISPLAY); use " +
             uses_of(kScreens, [](const ScreenBackend& row) { return !row.traits.needs_display; });
    }
    settings.screen = *screen;
  }
  if (auto font = value("VELNARD_FONT")) settings.font_path = *font;

  if (auto clock = value("VELNARD_CLOCK")) {
    // Serves only to check the value; the settings keep the text, and choose_backends looks it up
    // again.
    ClockChoice start;
    if (auto problem = choose(kClocks, "VELNARD_CLOCK", *clock, start)) return problem;
    settings.clock = *clock;
  }

  if (auto sky = value("VELNARD_SKY")) settings.sky = *sky;

  if (auto blaster = value("BLASTER")) {
    // DOS form "A220 I5 D1 ...": only the A field (base port, hexadecimal) is used.
    bool found = false;
    std::size_t i = 0;
    while (i < blaster->size()) {
      // The cast matters: isspace is undefined for negative char values, which bytes above 7Fh can
      // be.
      while (i < blaster->size() && std::isspace(static_cast<unsigned char>((*blaster)[i])))
        ++i;
      std::size_t j = i;
      while (j < blaster->size() && !std::isspace(static_cast<unsigned char>((*blaster)[j])))
        ++j;
      std::string field = blaster->substr(i, j - i);
      // For "A220 I5 D1" the first field is "A220", and "220" read in base 16 gives 220h, or 544.
      // The I5 and D1 fields are passed over. If several A fields are good, the last one wins.
      if (!field.empty() && (field[0] == 'A' || field[0] == 'a')) {
        unsigned base = 0;
        // The range is tested before the narrowing to 16 bits, which would otherwise turn A10220
        // into port 220h.
        if (!parse_whole(field.substr(1), base, 16) || base > 0xFFFF) {
          // An earlier A field may have set found already, so it is cleared to make one bad A
          // field refuse the whole value.
          found = false;
          break;
        }
        settings.blaster_base = static_cast<std::uint16_t>(base);
        found = true;
      }
      // Continues after the field just read. With only blanks left, the field is empty and i
      // reaches the end, which stops the loop.
      i = j;
    }
    if (!found) {
      return "velnard: BLASTER=" + *blaster +
             " is not usable; use the DOS form with a hexadecimal base port, e.g. A220 I5 D1";
    }
  }

  if (auto save = value("VELNARD_SAVE_AUDIO")) settings.save_audio = *save;
  return std::nullopt;
}

}  // namespace velnard
