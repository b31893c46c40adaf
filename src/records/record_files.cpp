#include "records/record_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace velnard {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kItemsPerLine = 32;

void append_hex(std::string& text, std::uint8_t value) {
  text += kHexDigits[value >> 4];
  text += kHexDigits[value & 15];
}

// 4 x plot_scale x bin, truncated toward zero, low 8 bits. The product of two
// singles is exact in double precision, so the code does not depend on how
// the arithmetic rounds: a largest bin scaled to just below 63 gives FB.
std::uint8_t spectrum_code(float plot_scale, float bin) {
  const double v = std::trunc(4.0 * static_cast<double>(plot_scale) * static_cast<double>(bin));
  // A spectrum that overflowed to infinity makes NaN here; it has no integer value.
  if (!(std::fabs(v) < 9.0e18)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int64_t>(v) & 0xFF);
}

// "Sat Mar 05 21:07:44 1994 ..." names the file SD-Mar05.TXT.
void update_record_name(std::array<char, 13>& name, const char* sky_line) {
  name[3] = sky_line[4];
  name[4] = sky_line[5];
  name[5] = sky_line[6];
  name[6] = sky_line[8] == ' ' ? '0' : sky_line[8];
  name[7] = sky_line[9];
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

std::string format_record(const char* sky_line, const char* frequency_line,
                          const SpectrumAccumulator& spectrum, float plot_scale,
                          const CarrierMask& mask, bool log_carriers) {
  std::string text;
  text.reserve(2 * 80 + (kSpectrumBins / kItemsPerLine + mask.size() / kItemsPerLine) * 65);
  text += sky_line;
  text += '\n';
  text += frequency_line;
  text += '\n';
  for (int bin = 1; bin <= kSpectrumBins; ++bin) {
    append_hex(text, spectrum_code(plot_scale, spectrum[bin]));
    if (bin % kItemsPerLine == 0) text += '\n';
  }
  if (log_carriers) {
    for (std::size_t j = 0; j < mask.size(); ++j) {
      append_hex(text, mask[j]);
      if ((j + 1) % kItemsPerLine == 0) text += '\n';
    }
  }
  return text;
}

void write_record(RecordFiles& files, const char* sky_line, const char* frequency_line,
                  const SpectrumAccumulator& spectrum, float plot_scale, const CarrierMask& mask,
                  bool log_carriers, Console& console) {
  update_record_name(files.record_name, sky_line);
  const std::string text =
      format_record(sky_line, frequency_line, spectrum, plot_scale, mask, log_carriers);
  note_outcome(files.record, files.record_name.data(), append_whole(files.record_name.data(), text),
               "records", console);
}

void write_power_log(RecordFiles& files, const char* sky_line, const char* frequency_line,
                     Console& console) {
  const std::string text = std::string(sky_line) + '\n' + frequency_line + '\n';
  note_outcome(files.power_log, kPowerLogFile, append_whole(kPowerLogFile, text),
               "power-log entries", console);
}

void run_alarm(CommandInterpreter& command) {
  command.run(kAlarmCommand);
}

}  // namespace velnard
