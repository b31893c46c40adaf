/*
 * Turns the command line into SearchOptions and picks the output folder. parse_search_options
 * walks the arguments once, each option taking its value through the walker, and a refused value
 * ends the walk with the reason in parsed.error. Checks that involve several options and the
 * default number of threads come after the loop, so the order of the options does not matter.
 * Since a refusal returns before those last steps, the options are complete only when error is
 * empty.
 */
#include "search/search_options.h"

#include <cmath>
#include <thread>

#include "text/iso_time.h"
#include "viewer/view_options.h"

namespace velnard::search {

using options::OptionWalker;

// The defaults and ranges quoted here are plain text, not taken from the option structs or the
// parser, so a change there has to be made here as well.
const char kSearchHelp[] =
    "Usage: velnard-search [INPUT...] [-o OUTDIR] [--max-drift HZ_PER_S]\n"
    "                      [--min-drift HZ_PER_S] [--snr N] [--resolution HZ]\n"
    "                      [--integration S] [--settings VELNARD.CFG] [--start TIME]\n"
    "                      [--beam-width DEG] [--filterbank] [--no-pictures]\n"
    "                      [--jobs N]\n"
    "Searches spectra for narrow-band carriers at every drift rate, integrating each\n"
    "one along its drift over the whole observation (Taylor's tree de-Doppler), and\n"
    "writes the hits as turboSETI's hit table, a CSV table and a picture per hit.\n"
    "\n"
    "INPUT is a SIGPROC filterbank (.fil, 32-bit float, one IF), a SigMF IQ\n"
    "recording (.sigmf-meta or .sigmf-data) or receiver audio (.wav, any file\n"
    "libsndfile reads); each is searched on its own.\n"
    "\n"
    "  -o, --output OUTDIR      where the output goes (default: the first INPUT's\n"
    "                           folder's subfolder search, made when missing)\n"
    "      --max-drift HZ_PER_S the fastest drift searched, either way (default 1)\n"
    "      --min-drift HZ_PER_S the slowest (default 0: drift 0 included)\n"
    "      --snr N              the least SNR of a hit (default 10)\n"
    "      --resolution HZ      for IQ and audio: the channel width; the FFT length\n"
    "                           is the power of two nearest the rate / HZ (default:\n"
    "                           0.5 Hz for audio, 2^20 channels for IQ)\n"
    "      --integration S      for IQ and audio: seconds of FFTs added into one\n"
    "                           spectrum (default 4 for audio, 16 for IQ)\n"
    "      --settings FILE      the station's VELNARD.CFG (default: the one beside\n"
    "                           each INPUT): the site and beam for the sky tests,\n"
    "                           and START and OFFSET, the dial of audio inputs\n"
    "      --start TIME         when the first sample was taken, in UTC\n"
    "                           (2001-09-09T01:46:40Z or @1000000000), instead of\n"
    "                           what the input says\n"
    "      --beam-width DEG     the antenna's beam width in degrees (default 5)\n"
    "      --filterbank         also write the spectra of IQ and audio as NAME.fil\n"
    "      --no-pictures        the tables alone, no picture per hit\n"
    "      --jobs N             threads (default: one per core)\n"
    "  -h, --help               show this text and exit\n"
    "  -V, --version            show the version and exit\n"
    "\n"
    "Output: hits.dat (turboSETI's layout), hits.csv and hit-001.png ... in OUTDIR\n"
    "(with several INPUTs one NAME.dat each). See velnard-search(1).\n"
    "Exit status: 0 when every INPUT was searched; 1 on a usage error, an INPUT\n"
    "that cannot be read or an output that cannot be written.\n";

ParsedSearchOptions parse_search_options(const std::vector<std::string_view>& args) {
  ParsedSearchOptions parsed;
  SearchOptions& options = parsed.options;
  OptionWalker walk(args);
  // Refuses an empty value because output_folder takes an empty out_dir to mean that none was
  // given, and would quietly choose the default folder.
  const auto path_value = [&](std::filesystem::path& out, const char* what) {
    if (!walk.take_value(parsed.error)) return false;
    if (walk.value().empty()) {
      parsed.error = std::string(walk.name()) + " needs " + what;
      return false;
    }
    out = std::string(walk.value());
    return true;
  };
  while (walk.next()) {
    const std::string_view arg = walk.name();
    // The callers give each range twice, as numbers for the check and in words for the message,
    // and the two have to agree.
    const auto number = [&](double low, double high, const char* what, double& out) {
      return walk.take_number(low, high, what, out, parsed.error);
    };
    // Asked before the names are compared, so what the walker calls an operand becomes an input
    // whatever it looks like.
    if (walk.operand()) {
      options.inputs.emplace_back(std::string(walk.argument()));
    } else if (arg == "-o" || arg == "--output") {
      if (!path_value(options.out_dir, "a folder")) return parsed;
    } else if (arg.starts_with("-o") && arg.size() > 2 && !arg.starts_with("--")) {
      options.out_dir = std::string(arg.substr(2));
    } else if (arg == "--max-drift") {
      if (!number(0, 1000, "a drift in hertz per second from 0 to 1000",
                  options.search.max_drift_hz_per_s)) {
        return parsed;
      }
    } else if (arg == "--min-drift") {
      if (!number(0, 1000, "a drift in hertz per second from 0 to 1000",
                  options.search.min_drift_hz_per_s)) {
        return parsed;
      }
    } else if (arg == "--snr") {
      if (!number(1, 1e6, "an SNR from 1 to 1000000", options.search.snr)) return parsed;
    } else if (arg == "--resolution") {
      // The lower bound keeps 0 out, since the FFT length comes from the sample rate divided by
      // this width. The field is written only once the number has been accepted.
      double hz = 0;
      if (!number(1e-4, 1e9, "a channel width in hertz above 0", hz)) return parsed;
      options.spectra.resolution_hz = hz;
    } else if (arg == "--integration") {
      double s = 0;
      if (!number(1e-6, 1e6, "a number of seconds above 0", s)) return parsed;
      options.spectra.integration_s = s;
    } else if (arg == "--settings") {
      if (!path_value(options.settings_file, "a settings file")) return parsed;
    } else if (arg == "--start") {
      if (!walk.take_value(parsed.error)) return parsed;
      const std::string text(walk.value());
      double epoch = 0;
      // An @ with a number is taken as seconds since 1970; anything else, also an @ without a
      // valid number, goes on to the ISO parser and is refused if that fails. Both
      // 2001-09-09T01:46:40Z and @1000000000 give 1000000000.
      if (text.starts_with("@") && options::parse_number(text.substr(1), -1e12, 1e12, epoch)) {
        options.start_utc_s = epoch;
      } else if (const auto t = parse_iso_time(text, IsoForm::kUtcFraction)) {
        options.start_utc_s = static_cast<double>(seconds_from_civil(t->civil)) + t->fraction_s;
      } else {
        parsed.error = walk.refusal("a time in UTC, 2001-09-09T01:46:40Z or @1000000000");
        return parsed;
      }
    } else if (arg == "--beam-width") {
      if (!view::take_beam_width(walk, options.beam_width_deg, parsed.error)) return parsed;
      // Kept apart from the width, because a typed 5 could not be told from the default 5 by its
      // value.
      options.beam_width_given = true;
    } else if (arg == "--jobs") {
      double jobs = 0;
      if (!number(1, 1024, "a number of threads from 1 to 1024", jobs)) return parsed;
      // Numbers are read as doubles, so 2.5 passes the range check and is refused here. The range
      // already excludes 0, which leaves 0 free to mean that no number was given.
      if (jobs != std::floor(jobs)) {
        parsed.error = walk.refusal("a whole number");
        return parsed;
      }
      options.search.jobs = static_cast<unsigned>(jobs);
    } else if (walk.is_switch("--filterbank")) {
      options.filterbank = true;
    } else if (walk.is_switch("--no-pictures")) {
      options.pictures = false;
    } else if (!walk.help_version_or_unknown(options.help, options.version, parsed.error)) {
      // The last branch takes whatever no branch above knew, so a new option has to be tested
      // before it.
      return parsed;
    }
  }
  // Asking for help or the version needs no INPUT, and an earlier error is not replaced by a later
  // one.
  if (parsed.error.empty() && !options.help && !options.version) {
    if (options.inputs.empty()) {
      parsed.error = "needs an INPUT: a .fil, .sigmf-meta or .wav file";
    } else if (options.search.min_drift_hz_per_s > options.search.max_drift_hz_per_s) {
      parsed.error = "--min-drift is above --max-drift";
    }
  }
  // hardware_concurrency may return 0 when the number of cores is not known, hence the least of 1.
  if (options.search.jobs == 0)
    options.search.jobs = std::max(1u, std::thread::hardware_concurrency());
  // Has to follow the default above, so that making the spectra and searching them use the same
  // number of threads.
  options.spectra.jobs = options.search.jobs;
  return parsed;
}

// Without an out_dir this reads the first input, so inputs must not be empty then, which a parse
// without error, help or version ensures. Inputs /data/a.fil and /other/b.fil give /data/search; a
// bare a.fil gives ./search.
std::filesystem::path output_folder(const SearchOptions& options) {
  if (!options.out_dir.empty()) return options.out_dir;
  const std::filesystem::path folder = options.inputs.front().parent_path();
  return (folder.empty() ? std::filesystem::path(".") : folder) / "search";
}

}  // namespace velnard::search
