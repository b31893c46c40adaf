#include "records/record_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace velnard {

namespace {

// "Sat Mar 05 21:07:44 1994 ..." names the file SD-Mar05.TXT.
void update_record_name(std::array<char, 13>& name, const char* sky_line) {
  name[3] = sky_line[4];
  name[4] = sky_line[5];
  name[5] = sky_line[6];
  name[6] = sky_line[8] == ' ' ? '0' : sky_line[8];
  name[7] = sky_line[9];
}

// Line ends in the file. What is appended begins on the line after the last of them, also
// when a cut write left a line without its end.
std::uint64_t count_line_ends(const char* name) {
  // Only a plain file: a device such as /dev/full reads without end.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return 0;
  std::FILE* file = std::fopen(name, "rb");
  if (!file) return 0;
  std::uint64_t ends = 0;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    ends += static_cast<std::uint64_t>(std::count(buffer, buffer + n, '\n'));
  std::fclose(file);
  return ends;
}

// Appends `text` to the file in one write and closes it. On failure the file is
// cut back to its length before, so that it never ends in half a record (its
// readers count lines). Returns the reason of a failure, else an empty string.
std::string append_whole(const char* name, std::string_view text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::uintmax_t length_before = 0;  // a new file
  bool length_known = true;
  if (fs::is_regular_file(name, ec)) {
    length_before = fs::file_size(name, ec);
    length_known = !ec;
  }

  errno = 0;
  std::FILE* file = std::fopen(name, "a");
  if (!file) return std::strerror(errno ? errno : EIO);
  std::setvbuf(file, nullptr, _IONBF, 0);
  int error = 0;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) error = errno ? errno : EIO;
  errno = 0;
  if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
  if (error == 0) return {};
  if (length_known && fs::is_regular_file(name, ec)) fs::resize_file(name, length_before, ec);
  return std::strerror(error);
}

// A failed write is skipped with one warning per failing file; the file's
// return is noted with the count of what was lost meanwhile.
void note_outcome(FileTrouble& trouble, const char* name, const std::string& error,
                  const char* items, Console& console) {
  if (!error.empty()) {
    if (trouble.failing_file != name) {
      console.warn(std::string("velnard: cannot write ") + name + " (" + error + "); " + items +
                   " are skipped until it can be written");
      trouble.failing_file = name;
      trouble.skipped = 0;
    }
    ++trouble.skipped;
  } else if (!trouble.failing_file.empty()) {
    console.warn(std::string("velnard: ") + name + " written again; " +
                 std::to_string(trouble.skipped) + " " + items + " were skipped");
    trouble.failing_file.clear();
    trouble.skipped = 0;
  }
}

}  // namespace

void write_record(RecordFiles& files, const char* sky_line, const char* frequency_line,
                  const SpectrumAccumulator& spectrum, float plot_scale, const CarrierMask& mask,
                  bool log_carriers, Console& console) {
  update_record_name(files.record_name, sky_line);
  const char* name = files.record_name.data();
  const std::string text =
      format_record(sky_line, frequency_line, spectrum, plot_scale, mask, log_carriers);
  if (files.counted_file != name) {
    files.line_ends = count_line_ends(name);
    files.counted_file = name;
  }
  const std::string error = append_whole(name, text);
  if (error.empty()) {
    files.last_record_line = files.line_ends + 1;
    files.line_ends += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  } else {
    // The file may have been cut back or changed meanwhile: counted afresh next time.
    files.last_record_line = 0;
    files.counted_file.clear();
  }
  note_outcome(files.record, name, error, "records", console);
}

void write_power_log(RecordFiles& files, const char* sky_line, const char* frequency_line,
                     Console& console) {
  note_outcome(files.power_log, kPowerLogFile,
               append_whole(kPowerLogFile, format_power_entry(sky_line, frequency_line)),
               "power-log entries", console);
}

std::vector<CommandVariable> alarm_environment(const AlarmDetails& d) {
  SkyLineTexts sky = sky_line_texts(d.sky_line);
  char frequency[40], dial[40];
  std::snprintf(frequency, sizeof frequency, "%.1f", d.carrier_hz);
  std::snprintf(dial, sizeof dial, "%.0f", d.dial_hz);
  const bool recorded = d.record_file != nullptr && d.record_line != 0;
  return {
      {"VELNARD_FREQUENCY_HZ", frequency},
      {"VELNARD_DIAL_HZ", dial},
      {"VELNARD_CARRIER_BIN", std::to_string(d.carrier_bin)},
      {"VELNARD_TIME", std::move(sky.calendar)},
      {"VELNARD_LST", std::move(sky.sidereal)},
      {"VELNARD_JD", std::move(sky.julian_date)},
      {"VELNARD_DEC", std::move(sky.declination)},
      {"VELNARD_RA", std::move(sky.right_ascension)},
      {"VELNARD_SKY_LINE", d.sky_line},
      {"VELNARD_FREQUENCY_LINE", d.frequency_line},
      {"VELNARD_RECORD_FILE", recorded ? d.record_file : ""},
      {"VELNARD_RECORD_LINE", recorded ? std::to_string(d.record_line) : ""},
  };
}

void run_alarm(CommandInterpreter& command, const AlarmDetails& details) {
  command.run(kAlarmCommand, alarm_environment(details));
}

}  // namespace velnard
