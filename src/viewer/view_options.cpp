#include "viewer/view_options.h"

#include <charconv>
#include <cmath>

namespace velnard::view {

const char kViewHelp[] =
    "Usage: velnard-view [FOLDER] [-o OUTDIR] [--csv] [--rate HZ]\n"
    "Draws VELNARD's record files (SD-*.TXT) and power log (POWRDATA.TXT) found in\n"
    "FOLDER (default: the current folder) as PNG pictures.\n"
    "\n"
    "  -o, --output OUTDIR  where the pictures go (default: FOLDER/view, created when\n"
    "                       missing); files of the same name are replaced\n"
    "      --csv            also write detections.csv and power.csv into OUTDIR\n"
    "      --rate HZ        the SAMPLERATE the records were made with (default 8192):\n"
    "                       spectrum bin k lies (k - 1) * HZ / 2048 Hz above the dial\n"
    "  -h, --help           show this text and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Pictures:\n"
    "  SD-Mar05-001.png ... one per record: its spectrum against frequency, the carrier\n"
    "                       bins of its carrier map in red, its frequency and sky lines\n"
    "                       as titles\n"
    "  SD-Mar05.png         one per record file: its detections, time of day against\n"
    "                       the strongest carrier's frequency\n"
    "  POWRDATA.png         the power log: power and offset against time, one trace\n"
    "                       per channel frequency\n"
    "Tables (--csv), one row per record or power-log entry:\n"
    "  detections.csv       time,frequency_hz,bin,power,channel_hz,offset,code,file,line,picture\n"
    "  power.csv            time,frequency_hz,offset,power,carrier,file,line\n"
    "Times are the station's local time as recorded, with its offset from UTC\n"
    "(ISO 8601, 2026-12-23T22:00:59+01:00) found from each sky line's Julian date.\n"
    "\n"
    "A damaged or cut record is reported on stderr as FILE:LINE: and skipped; the whole\n"
    "records around it are still drawn.\n"
    "Exit status: 0 when everything was read; 1 on a usage error, a folder that cannot\n"
    "be read or an output that cannot be written; 2 when damaged records or entries\n"
    "were skipped (everything else was written).\n";

namespace {

bool parse_rate(std::string_view text, double& rate) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rate);
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size() &&
         std::isfinite(rate) && rate >= 1 && rate <= 1e6;
}

}  // namespace

ParsedOptions parse_view_options(const std::vector<std::string_view>& args) {
  ParsedOptions parsed;
  ViewOptions& options = parsed.options;
  bool folder_given = false;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view value;
    bool has_value = false;
    // --name=value as well as --name value
    if (!options_end && arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      has_value = true;
    }
    const auto take_value = [&](std::string_view name) {
      if (has_value) return true;
      if (i + 1 == args.size()) {
        parsed.error = std::string(name) + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    if (options_end || arg == "-" || !arg.starts_with('-')) {
      if (folder_given) {
        parsed.error = "only one FOLDER can be given (\"" + std::string(arg) + "\" is a second)";
        return parsed;
      }
      options.folder = std::string(arg);
      folder_given = true;
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "-o" || arg == "--output") {
      if (!take_value(arg)) return parsed;
      if (value.empty()) {
        parsed.error = std::string(arg) + " needs a folder";
        return parsed;
      }
      options.out_dir = std::string(value);
    } else if (arg.starts_with("-o") && arg.size() > 2 && !arg.starts_with("--")) {
      options.out_dir = std::string(arg.substr(2));
    } else if (arg == "--rate") {
      if (!take_value(arg)) return parsed;
      if (!parse_rate(value, options.rate_hz)) {
        parsed.error = "--rate takes the sample rate in hertz, a number from 1 to 1000000 (not \"" +
                       std::string(value) + "\")";
        return parsed;
      }
    } else if (arg == "--csv" && !has_value) {
      options.csv = true;
    } else if ((arg == "-h" || arg == "--help") && !has_value) {
      options.help = true;
    } else if (arg == "--version" && !has_value) {
      options.version = true;
    } else {
      parsed.error = "unknown option \"" + std::string(args[i]) + "\"";
      return parsed;
    }
  }
  return parsed;
}

std::filesystem::path output_folder(const ViewOptions& options) {
  return options.out_dir.empty() ? options.folder / "view" : options.out_dir;
}

}  // namespace velnard::view
