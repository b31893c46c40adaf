#include "files/settings_file.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace velnard {

namespace {

// A value as a 32-bit string-to-long conversion reads it: leading white space,
// an optional sign, decimal digits up to the first non-digit; no digits give 0,
// too large a value gives the nearest 32-bit limit.
std::int32_t string_to_long(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (magnitude <= 1LL << 32) magnitude = magnitude * 10 + (*p - '0');
  }
  long long value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// Ten-thousandths of a degree to seconds of time, truncated.
std::int32_t angle(std::int32_t v) {
  return static_cast<std::int32_t>(v * 0.024);
}

// The number of a value as it is written: its sign and digits, the blanks before left out.
std::string_view written_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  const char* end = p;
  if (*end == '+' || *end == '-') ++end;
  while (*end >= '0' && *end <= '9')
    ++end;
  return std::string_view(p, static_cast<std::size_t>(end - p));
}

// What a key's effect is handed beside the settings: the scan's RADIO hook, and
// the value as the line writes it.
struct KeyContext {
  const RadioAddressHook& on_radio;
  std::string_view written;
};
using Hook = const KeyContext&;

template <ScanFlags bit>
void set_flag(ScanConfig& c, Hook, std::int32_t) {
  c.flags |= bit;
}

template <int n>
void set_notch_centre(ScanConfig& c, Hook, std::int32_t v) {
  c.notch_centre[n] = static_cast<std::int16_t>(v);
}

template <int n>
void set_notch_half(ScanConfig& c, Hook, std::int32_t v) {
  c.notch_half[n] = static_cast<std::int16_t>((static_cast<std::int64_t>(v) - 1) / 2);
}

struct KeyRule {
  const char* key;
  void (*apply)(ScanConfig& config, Hook on_radio, std::int32_t value);
};

// In the order the keys are searched for; a line may hold several of them.
constexpr KeyRule kKeys[] = {
    {"LONGITUDE", [](ScanConfig& c, Hook, std::int32_t v) { c.longitude = angle(v); }},
    {"LATITUDE", [](ScanConfig& c, Hook, std::int32_t v) { c.latitude = angle(v); }},
    {"ALTITUDE", [](ScanConfig& c, Hook, std::int32_t v) { c.altitude = angle(v); }},
    {"AZIMUTH", [](ScanConfig& c, Hook, std::int32_t v) { c.azimuth = angle(v); }},
    {"COM",
     [](ScanConfig& c, Hook, std::int32_t v) {
       c.com_index = static_cast<std::int16_t>(static_cast<std::int64_t>(v) - 1);
     }},
    {"DECAY", [](ScanConfig& c, Hook, std::int32_t v) { c.decay = static_cast<float>(v / 100.0); }},
    {"START", [](ScanConfig& c, Hook, std::int32_t v) { c.start = v; }},
    {"OFFSET", [](ScanConfig& c, Hook, std::int32_t v) { c.offset = v; }},
    {"STEP", [](ScanConfig& c, Hook, std::int32_t v) { c.step = v; }},
    {"RADIO",
     [](ScanConfig& c, Hook context, std::int32_t v) {
       c.radio = v;
       c.radio_written = context.written;
       if (context.on_radio) context.on_radio(v);
     }},
    {"BANDWIDTH", [](ScanConfig& c, Hook, std::int32_t v) { c.bandwidth = v; }},
    {"TRIGGER",
     [](ScanConfig& c, Hook, std::int32_t v) { c.trigger = static_cast<float>(v / 100.0); }},
    {"CHANNEL", [](ScanConfig& c, Hook, std::int32_t v) { c.channels = v; }},
    {"PORT", [](ScanConfig& c, Hook, std::int32_t v) { c.port = static_cast<std::uint16_t>(v); }},
    {"SAMPLERATE", [](ScanConfig& c, Hook, std::int32_t v) { c.sample_rate = v; }},
    {"SAMPLES", [](ScanConfig& c, Hook, std::int32_t v) { c.samples = v; }},
    {"AVERAGE", [](ScanConfig& c, Hook, std::int32_t v) { c.average = v; }},
    {"LOW VOLUME",
     [](ScanConfig& c, Hook, std::int32_t v) { c.low_volume = static_cast<std::uint8_t>(v); }},
    {"HIGH VOLUME",
     [](ScanConfig& c, Hook, std::int32_t v) { c.high_volume = static_cast<std::uint8_t>(v); }},
    {"FILTER1", set_notch_centre<0>},
    {"WIDTH1", set_notch_half<0>},
    {"FILTER2", set_notch_centre<1>},
    {"WIDTH2", set_notch_half<1>},
    {"FILTER3", set_notch_centre<2>},
    {"WIDTH3", set_notch_half<2>},
    {"RECORD", set_flag<scan_flags::kRecord>},
    {"ALARM", set_flag<scan_flags::kAlarm>},
    {"LOG POWER", set_flag<scan_flags::kLogPower>},
    {"REPEAT", set_flag<scan_flags::kRepeat>},
    {"VOLUME ON", set_flag<scan_flags::kVolumeOn>},
    {"LOGARITHMIC", set_flag<scan_flags::kLogarithmic>},
    {"LOG CARRIERS", set_flag<scan_flags::kLogCarriers>},
    {"REDRAW", set_flag<scan_flags::kRedraw>},
    {"STORE", set_flag<scan_flags::kStore>},
    {"DOPPLER", set_flag<scan_flags::kDoppler>},
};

constexpr int kLineLimit = 78;

// One line of at most 78 characters, keeping its newline; a longer line goes on
// as the next one. Read in text mode: a CR before the LF (a file written under
// DOS) is not part of the line.
bool read_line(std::FILE* file, char (&line)[kLineLimit + 1]) {
  int length = 0;
  while (length < kLineLimit) {
    int c = std::getc(file);
    if (c == EOF) break;
    if (c == '\r') {
      int next = std::getc(file);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, file);
      }
    }
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[length] = '\0';
  return length > 0;
}

}  // namespace

std::optional<std::string> settings_file_problem(const char* path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) {
    return std::nullopt;
  }
  return std::string("velnard: ") + path +
         " is not a regular file; the settings are read from a text file of that name";
}

void load_settings(ScanConfig& config, Console& console, const char* path,
                   const RadioAddressHook& on_radio) {
  config = ScanConfig{};
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return;
  load_settings(config, console, file, path, on_radio);
  std::fclose(file);
}

void load_settings(ScanConfig& config, Console& console, std::FILE* file, const char* name,
                   const RadioAddressHook& on_radio) {
  config = ScanConfig{};
  char line[kLineLimit + 1];
  int line_number = 1;          // of the file's line the piece belongs to
  bool continued = false;       // the piece goes on from the one before
  bool in_comment = false;      // that line is a comment
  bool comment_warned = false;  // about that line
  while (read_line(file, line)) {
    for (char* p = line; *p; ++p) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    const bool complete = std::strchr(line, '\n') != nullptr;
    if (!continued) {
      in_comment = line[0] == ';';
      comment_warned = false;
    }
    const int number = line_number;
    continued = !complete;
    if (complete) ++line_number;
    if (line[0] == ';') continue;
    // Read as settings, as it always was; but a comment's tail that is read so is
    // rarely meant, so say where it is.
    if (in_comment && !comment_warned && std::strcmp(line, "\n") != 0) {
      char message[200];
      std::snprintf(message, sizeof message,
                    "velnard: %s:%d: the comment is longer than 78 characters; what follows "
                    "column 78 is read as settings",
                    name, number);
      console.warn(message);
      comment_warned = true;
    }
    // A value key on a line without "=" reads the value 0.
    std::int32_t value = 0;
    std::string_view written = "0";
    if (const char* equals = std::strchr(line, '=')) {
      value = string_to_long(equals + 1);
      written = written_number(equals + 1);
    }
    const KeyContext context{on_radio, written};
    for (const KeyRule& rule : kKeys) {
      if (std::strstr(line, rule.key) != nullptr) rule.apply(config, context, value);
    }
    console.print(line);
  }
}

std::vector<std::string_view> settings_keys() {
  std::vector<std::string_view> keys;
  for (const KeyRule& rule : kKeys)
    keys.emplace_back(rule.key);
  return keys;
}

ScanConfig read_settings_values(const char* path) {
  ScanConfig config;
  SilentConsole console;
  load_settings(config, console, path);
  return config;
}

ScanConfig read_settings_values(std::FILE* file) {
  ScanConfig config;
  SilentConsole console;
  load_settings(config, console, file);
  return config;
}

}  // namespace velnard
