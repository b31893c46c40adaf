#include "platform/environment.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "platform/backends/screen/psf_font.h"
#include "platform/backends/sdr/iq_format.h"
#include "platform/serial_link.h"
#include "text/iso_time.h"

namespace velnard {

namespace {

bool starts_with(const std::string& text, const char* prefix, std::string& rest) {
  std::string p(prefix);
  if (text.compare(0, p.size(), p) != 0) return false;
  rest = text.substr(p.size());
  return true;
}

template <typename T>
bool parse_whole(const std::string& text, T& value, int base = 10) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && ptr == end;
}

constexpr const char* kComForms =
    "use a serial device path (/dev/ttyUSB0, /dev/ttyUSB0@19200), sim, sdr, "
    "hamlib:MODEL[:DEVICE[:SPEED]] or rigctld:HOST[:PORT]";

bool parse_number(const std::string& text, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

constexpr const char* kSdrForms =
    "use SoapySDR device arguments (driver=rtlsdr, driver=remote,remote=HOST), "
    "file:PATH for a SigMF recording, or cu8:CENTRE_HZ:RATE_HZ:PATH for a raw capture";

// VELNARD_SDR: device arguments, file:PATH, or DATATYPE:CENTRE_HZ:RATE_HZ:PATH.
std::optional<std::string> parse_sdr_source(const std::string& text, SdrSettings& sdr) {
  std::string rest;
  if (starts_with(text, "file:", rest)) {
    if (rest.empty())
      return "velnard: VELNARD_SDR=file: names no recording; " + std::string(kSdrForms);
    sdr.source = SdrSettings::Source::sigmf;
    sdr.path = rest;
    return std::nullopt;
  }
  // A raw capture begins with one of the IQ forms' SigMF names.
  if (const std::size_t colon = text.find(':');
      colon != std::string::npos && iq_format_from_sigmf(std::string_view(text).substr(0, colon))) {
    const std::string datatype = text.substr(0, colon);
    rest = text.substr(colon + 1);
    const std::size_t first = rest.find(':');
    const std::size_t second = first == std::string::npos ? first : rest.find(':', first + 1);
    if (second == std::string::npos || second + 1 >= rest.size() ||
        !parse_number(rest.substr(0, first), sdr.raw_centre_hz) ||
        !parse_number(rest.substr(first + 1, second - first - 1), sdr.raw_rate_hz) ||
        sdr.raw_centre_hz <= 0 || sdr.raw_rate_hz <= 0) {
      return "velnard: VELNARD_SDR=" + text + " is not usable; a raw capture is " + datatype +
             ":CENTRE_HZ:RATE_HZ:PATH, e.g. cu8:1420000000:2400000:night.cu8";
    }
    sdr.source = SdrSettings::Source::raw;
    sdr.raw_format = datatype;
    sdr.path = rest.substr(second + 1);
    return std::nullopt;
  }
  sdr.source = SdrSettings::Source::device;
  sdr.args = text;
  return std::nullopt;
}

// VELNARD_SDR_GAIN, _RATE, _PPM, _ANTENNA and VELNARD_SAVE_IQ.
std::optional<std::string> read_sdr_settings(
    const std::function<std::optional<std::string>(const char*)>& value, SdrSettings& sdr) {
  if (auto source = value("VELNARD_SDR")) {
    if (auto problem = parse_sdr_source(*source, sdr)) return problem;
  }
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
  if (auto save = value("VELNARD_SAVE_IQ")) sdr.save_iq = *save;
  if (sdr.source != SdrSettings::Source::device) {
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

constexpr EnvironmentVariable kVariables[] = {
    {"VELNARD_AUDIO", "alsa | alsa:DEVICE | wav:PATH | wav:- | sim | sdr | none",
     "alsa (ALSA's \"default\")",
     "the Sound Blaster's audio: an ALSA capture device (arecord -l lists them), a recording to "
     "replay (WAV, FLAC, anything libsndfile reads; the run ends at its end; - or a FIFO for a "
     "stream, the keys then from the terminal), the simulated sky, the software receiver "
     "(VELNARD_SDR), or no card"},
    {"VELNARD_COM1 .. VELNARD_COM4",
     "PATH[@SPEED] | sim | sdr | hamlib:MODEL[:DEVICE[:SPEED]] | rigctld:HOST[:PORT]",
     "/dev/ttyS0 .. /dev/ttyS3",
     "what serial port COMn is wired to (the COM key of VELNARD.CFG picks the receiver's): a "
     "CI-V line (1200 baud 8N1 unless @SPEED says), a simulated receiver at address 34h, the "
     "software receiver (with VELNARD_AUDIO=sdr), a radio Hamlib drives (MODEL as rigctl -l lists "
     "it), or one a running rigctld shares "
     "(port 4532 when not given)"},
    {"VELNARD_SCREEN", "window | png:PATH | none",
     "window with a display (DISPLAY or WAYLAND_DISPLAY), else none",
     "where the page is shown: a window, a PNG file replaced at most once a second, or nowhere"},
    {"VELNARD_CLOCK", "real | 2001-09-09T01:46:40Z | @SECONDS",
     "real; a replay runs on the recording's own time",
     "the PC's clock: the host's, or a virtual clock starting at that UTC instant, which moves "
     "only as the hardware spends time (runs repeat exactly and cost no waiting)"},
    {"VELNARD_SKY", "noise=SIGMA,FREQ_HZ[/DRIFT_HZ_PER_S[/AMPLITUDE[/FROM_S[/FOR_S]]]],...",
     "noise=12,1420002000",
     "the simulated sky of VELNARD_AUDIO=sim: receiver noise in sample steps and carriers "
     "(drift in Hz/s, amplitude in sample steps, default 0 and 6; on FROM_S seconds after the "
     "first capture for FOR_S seconds, default from the start to the end)"},
    {"VELNARD_SAVE_AUDIO", "PATH", "nothing saved",
     "save every captured block there as a WAV file, to replay with VELNARD_AUDIO=wav:PATH; "
     "an existing file is kept (night.wav: night-1.wav, night-2.wav ... are used instead)"},
    {"VELNARD_SDR", "DEVICE_ARGS | file:PATH | cu8:CENTRE_HZ:RATE_HZ:PATH",
     "the first device SoapySDR finds",
     "the software receiver's input: an SDR in SoapySDR's device arguments (driver=rtlsdr, "
     "driver=airspy,serial=..., driver=remote,remote=HOST), a SigMF recording (its "
     ".sigmf-meta), or a raw capture as rtl_sdr -f CENTRE_HZ -s RATE_HZ PATH writes it"},
    {"VELNARD_SDR_GAIN", "DB | auto", "auto where the device has it",
     "the SDR's gain; set it so the block's Power sits near that of a sound card"},
    {"VELNARD_SDR_RATE", "SAMPLES_PER_SECOND", "2400000, or the nearest the device has",
     "the SDR's sample rate"},
    {"VELNARD_SDR_PPM", "PPM", "no correction", "the SDR's frequency correction"},
    {"VELNARD_SDR_ANTENNA", "NAME", "the device's own", "the SDR's antenna input"},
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
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    if (!line.empty() && margin + line.size() + 1 + word.size() > width) end_line();
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) end_line();
  return out;
}

}  // namespace

const std::span<const EnvironmentVariable> kEnvironmentVariables(kVariables);

std::string environment_help() {
  std::string text;
  for (const EnvironmentVariable& v : kEnvironmentVariables) {
    text += wrapped(std::string(v.name) + "  " + v.forms, 2, 6, 79);
    text += wrapped(std::string(v.meaning) + ". Default: " + v.fallback + ".", 6, 6, 79);
  }
  return text;
}

std::optional<std::string> parse_com_choice(const std::string& variable, const std::string& value,
                                            ComChoice& choice) {
  const std::string refused = "velnard: " + variable + "=" + value + " is not usable: ";
  std::string rest;
  choice = ComChoice{};
  if (value.empty()) return "velnard: " + variable + " is empty; " + kComForms;
  if (value == "sim") {
    choice.kind = ComChoice::Kind::sim;
    return std::nullopt;
  }
  if (value == "sdr") {
    choice.kind = ComChoice::Kind::sdr;
    return std::nullopt;
  }
  if (starts_with(value, "hamlib:", rest)) {
    const std::size_t colon = rest.find(':');
    choice.kind = ComChoice::Kind::hamlib;
    if (!parse_whole(rest.substr(0, colon), choice.model) || choice.model <= 0) {
      return refused + "MODEL is a rig model number as `rigctl -l` lists it; " + kComForms;
    }
    if (colon != std::string::npos) choice.device = rest.substr(colon + 1);
    return std::nullopt;
  }
  if (starts_with(value, "rigctld:", rest)) {
    // HOST[:PORT], an IPv6 address in brackets: [::1]:4532
    const bool bracketed = !rest.empty() && rest[0] == '[';
    const std::size_t host_end = bracketed ? rest.find(']') + 1 : rest.find(':');
    const std::string host = rest.substr(0, host_end);
    const std::string tail = host_end < rest.size() ? rest.substr(host_end) : "";
    if (host.empty() || host == "[]") {
      return refused + "HOST is a name or an address ([ADDRESS] for IPv6); " + kComForms;
    }
    int port = kRigctldPort;
    if (!tail.empty() &&
        (tail[0] != ':' || !parse_whole(tail.substr(1), port) || port < 1 || port > 65535)) {
      return refused + "PORT is a TCP port 1..65535 (rigctld's own is 4532); " + kComForms;
    }
    choice.kind = ComChoice::Kind::rigctld;
    choice.device = host + ":" + std::to_string(port);
    return std::nullopt;
  }
  choice.kind = ComChoice::Kind::tty;
  choice.device = value;
  if (const std::size_t at = value.rfind('@'); at != std::string::npos) {
    int baud = 0;
    const bool known =
        parse_whole(value.substr(at + 1), baud) &&
        std::find(kCivLineRates.begin(), kCivLineRates.end(), baud) != kCivLineRates.end();
    if (!known || at == 0) {
      return refused +
             "PATH@SPEED takes a rate a CI-V radio offers: 300, 600, 1200, 2400, "
             "4800, 9600, 19200, 38400, 57600 or 115200";
    }
    choice.device = value.substr(0, at);
    choice.baud = baud;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_instant(const std::string& text) {
  std::string rest;
  if (starts_with(text, "@", rest)) {
    std::int64_t seconds = 0;
    if (!parse_whole(rest, seconds)) return std::nullopt;
    return seconds;
  }
  const std::optional<IsoTime> time = parse_iso_time(text, IsoForm::kUtc);
  if (!time) return std::nullopt;
  return seconds_from_civil(time->civil);
}

std::optional<std::string> read_pc_settings(const Getenv& getenv, PcSettings& settings) {
  // An empty value is no value: `VELNARD_COM1=` in a unit's environment file, or
  // `VELNARD_SCREEN= velnard` in a shell, leaves the default.
  auto value = [&](const char* name) -> std::optional<std::string> {
    const char* text = getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
  };
  std::string rest;

  if (auto audio = value("VELNARD_AUDIO")) {
    if (*audio == "alsa") {
      settings.audio = PcSettings::Audio::alsa;
      settings.audio_device = "default";
    } else if (starts_with(*audio, "alsa:", rest) && !rest.empty()) {
      settings.audio = PcSettings::Audio::alsa;
      settings.audio_device = rest;
    } else if (starts_with(*audio, "wav:", rest) && !rest.empty()) {
      settings.audio = PcSettings::Audio::wav;
      settings.audio_device = rest;
    } else if (*audio == "sim") {
      settings.audio = PcSettings::Audio::sim;
    } else if (*audio == "sdr") {
      settings.audio = PcSettings::Audio::sdr;
    } else if (*audio == "none") {
      settings.audio = PcSettings::Audio::none;
    } else {
      return "velnard: VELNARD_AUDIO=" + *audio +
             " is not usable; use alsa, alsa:DEVICE, wav:PATH (wav:- for standard input), sim, "
             "sdr or none";
    }
  } else {
    settings.audio = PcSettings::Audio::alsa;
    settings.audio_device = "default";
  }

  for (int port = 0; port < 4; ++port) {
    std::string name = "VELNARD_COM" + std::to_string(port + 1);
    if (auto device = value(name.c_str())) {
      ComChoice choice;
      if (auto problem = parse_com_choice(name, *device, choice)) return problem;
      settings.com[port] = *device;
    }
  }
  // The software receiver is one: its CI-V side on one port, its audio the card's.
  int sdr_ports = 0;
  for (int port = 0; port < 4; ++port) {
    if (settings.com[port] != "sdr") continue;
    const std::string name = "VELNARD_COM" + std::to_string(port + 1);
    if (++sdr_ports > 1) {
      return "velnard: " + name + "=sdr: the software receiver is already on another port";
    }
    if (settings.audio != PcSettings::Audio::sdr) {
      return "velnard: " + name +
             "=sdr is the software receiver, whose audio is the card's: set VELNARD_AUDIO=sdr";
    }
  }
  if (auto problem = read_sdr_settings(value, settings.sdr)) return problem;
  if (settings.audio != PcSettings::Audio::sdr) {
    for (const char* name : {"VELNARD_SDR", "VELNARD_SDR_GAIN", "VELNARD_SDR_RATE",
                             "VELNARD_SDR_PPM", "VELNARD_SDR_ANTENNA", "VELNARD_SAVE_IQ"}) {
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
  settings.screen = display ? PcSettings::Screen::window : PcSettings::Screen::none;
  if (auto screen = value("VELNARD_SCREEN")) {
    if (*screen == "window") {
      if (!display) {
        return "velnard: VELNARD_SCREEN=window needs a display (DISPLAY or WAYLAND_DISPLAY); "
               "use png:PATH or none";
      }
      settings.screen = PcSettings::Screen::window;
    } else if (starts_with(*screen, "png:", rest) && !rest.empty()) {
      settings.screen = PcSettings::Screen::png;
      settings.png_path = rest;
    } else if (*screen == "none") {
      settings.screen = PcSettings::Screen::none;
    } else {
      return "velnard: VELNARD_SCREEN=" + *screen + " is not usable; use window, png:PATH or none";
    }
  }
  if (auto font = value("VELNARD_FONT")) settings.font_path = *font;

  settings.clock_given = value("VELNARD_CLOCK").has_value();
  if (auto clock = value("VELNARD_CLOCK"); clock && *clock != "real") {
    auto start = parse_instant(*clock);
    if (!start) {
      return "velnard: VELNARD_CLOCK=" + *clock +
             " is not usable; use real, an instant like 2001-09-09T01:46:40Z, or @SECONDS";
    }
    if (*start < kVirtualClockEarliest_s || *start > kVirtualClockLatest_s) {
      return "velnard: VELNARD_CLOCK=" + *clock +
             " is beyond what the virtual clock keeps to the microsecond; use an instant from "
             "1697-10-17T11:03:29Z to 2242-03-16T12:56:31Z";
    }
    settings.virtual_clock_start = *start;
  }

  if (auto sky = value("VELNARD_SKY")) settings.sky = *sky;

  if (auto blaster = value("BLASTER")) {
    // DOS form "A220 I5 D1 ...": only the A field (base port, hexadecimal) is used.
    bool found = false;
    std::size_t i = 0;
    while (i < blaster->size()) {
      while (i < blaster->size() && std::isspace(static_cast<unsigned char>((*blaster)[i])))
        ++i;
      std::size_t j = i;
      while (j < blaster->size() && !std::isspace(static_cast<unsigned char>((*blaster)[j])))
        ++j;
      std::string field = blaster->substr(i, j - i);
      if (!field.empty() && (field[0] == 'A' || field[0] == 'a')) {
        unsigned base = 0;
        if (!parse_whole(field.substr(1), base, 16) || base > 0xFFFF) {
          found = false;
          break;
        }
        settings.blaster_base = static_cast<std::uint16_t>(base);
        found = true;
      }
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
