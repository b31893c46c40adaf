#include "platform/environment.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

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
    if (rest.empty()) return "velnard: VELNARD_SDR=file: names no recording; " + std::string(kSdrForms);
    sdr.source = SdrSettings::Source::sigmf;
    sdr.path = rest;
    return std::nullopt;
  }
  for (const char* datatype : {"cu8", "ci8", "ci16_le", "cf32_le"}) {
    if (!starts_with(text, (std::string(datatype) + ":").c_str(), rest)) continue;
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
      return "velnard: VELNARD_SDR_GAIN=" + *gain + " is not usable; use the gain in dB (30) or auto";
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
  if (auto antenna = value("VELNARD_SDR_ANTENNA")) {
    if (antenna->empty()) return "velnard: VELNARD_SDR_ANTENNA is empty; use the antenna's name";
    sdr.antenna = *antenna;
  }
  if (auto save = value("VELNARD_SAVE_IQ")) {
    if (save->empty()) return "velnard: VELNARD_SAVE_IQ is empty; use a SigMF name (night)";
    sdr.save_iq = *save;
  }
  if (sdr.source != SdrSettings::Source::device) {
    for (const char* name : {"VELNARD_SDR_GAIN", "VELNARD_SDR_RATE", "VELNARD_SDR_PPM",
                             "VELNARD_SDR_ANTENNA"}) {
      if (value(name)) {
        return std::string("velnard: ") + name +
               " sets up an SDR device; VELNARD_SDR names a recording, which is replayed as "
               "it was made";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> parse_utc_instant(std::string_view text, std::size_t* used) {
  int year, month, day, hour, minute, second, length = 0;
  const std::string head(text.substr(0, 19));
  if (std::sscanf(head.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                  &second, &length) != 6 ||
      length != 19) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  double fraction = 0.0, scale = 0.1;
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
         ++at, scale /= 10) {
      fraction += (text[at] - '0') * scale;
    }
  }
  if (at >= text.size() || text[at] != 'Z') return std::nullopt;
  if (used) *used = at + 1;
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  return static_cast<double>(timegm(&utc)) + fraction;
}

std::optional<std::int64_t> parse_instant(const std::string& text) {
  std::string rest;
  if (starts_with(text, "@", rest)) {
    std::int64_t seconds = 0;
    if (!parse_whole(rest, seconds)) return std::nullopt;
    return seconds;
  }
  std::size_t used = 0;
  auto instant = parse_utc_instant(text, &used);
  if (!instant || used != text.size() || used != 20) return std::nullopt;  // whole seconds
  return static_cast<std::int64_t>(*instant);
}

std::optional<std::string> read_pc_settings(const Getenv& getenv, PcSettings& settings) {
  auto value = [&](const char* name) -> std::optional<std::string> {
    const char* text = getenv(name);
    if (text == nullptr) return std::nullopt;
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
      if (device->empty()) {
        return "velnard: " + name +
               " is empty; use a serial device path (/dev/ttyUSB0), sim or sdr";
      }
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
    if (auto text = value(name); text && !text->empty()) display = true;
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
  if (auto font = value("VELNARD_FONT")) {
    if (font->empty()) return "velnard: VELNARD_FONT is empty; use the path of an 8x16 PSF font";
    settings.font_path = *font;
  }

  settings.clock_given = value("VELNARD_CLOCK").has_value();
  if (auto clock = value("VELNARD_CLOCK"); clock && *clock != "real") {
    auto start = parse_instant(*clock);
    if (!start) {
      return "velnard: VELNARD_CLOCK=" + *clock +
             " is not usable; use real, an instant like 2001-09-09T01:46:40Z, or @SECONDS";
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

  if (auto save = value("VELNARD_SAVE_AUDIO")) {
    if (save->empty()) return "velnard: VELNARD_SAVE_AUDIO is empty; use a WAV file path";
    settings.save_audio = *save;
  }
  return std::nullopt;
}

}  // namespace velnard
