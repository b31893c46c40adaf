/*
 * Turns velnard-view's arguments into ViewOptions and supplies the help text. parse_view_options
 * walks the arguments in order, fills in the options as it goes and stops at the first one it
 * refuses, with the reason in parsed.error; a caller has to look at the error before it uses the
 * options. input_folders and output_folder apply the defaults for the folders afterwards, so the
 * parsed options still show what was given and what was left out.
 */
#include "viewer/view_options.h"

#include <cmath>

#include "viewer/output_tables.h"

namespace velnard::view {

using options::OptionWalker;

namespace {

// Before the tables.
const char kViewHelpStart[] =
    "Usage: velnard-view [FOLDER...] [-o OUTDIR] [--csv] [--records] [--rate HZ]\n"
    "                    [--beam-width DEG] [--tolerance BINS] [--max-drift RATE]\n"
    "                    [--recur-hz HZ] [--jobs N]\n"
    "Reads VELNARD's record files (SD-*.TXT), power log (POWRDATA.TXT) and settings\n"
    "(VELNARD.CFG) in each FOLDER (default: the current folder; several folders are\n"
    "several nights), groups the detected carriers into tracks, tests each track\n"
    "against the sky, and writes the candidates as tables and PNG pictures.\n"
    "\n"
    "  -o, --output OUTDIR   where the output goes (default: FOLDER/view, made when\n"
    "                        missing; needed with several folders); files of the\n"
    "                        same name are replaced\n"
    "      --csv             also write detections.csv and power.csv\n"
    "      --records         also draw a picture of every record and of every\n"
    "                        record file (SD-Mar05-001.png ..., SD-Mar05.png)\n"
    "      --rate HZ         the SAMPLERATE the records were made with (default:\n"
    "                        the folder's VELNARD.CFG, else 8192); the card samples\n"
    "                        at 1000000 / (256 - (256 - 1000000 / HZ)) Hz, 8196.7 Hz\n"
    "                        for 8192, and bin k lies (k - 1) x that / 2048 Hz above\n"
    "                        the dial\n"
    "      --beam-width DEG  the antenna's beam width in degrees (default 5): a\n"
    "                        source takes DEG x 4 min / cos(declination) to cross it\n"
    "      --tolerance BINS  how far a carrier may stray from its track's line, in\n"
    "                        bins (default 2), beyond the line's own uncertainty\n"
    "      --max-drift RATE  the fastest drift in Hz/s a track is followed at before\n"
    "                        it has three detections (default 0.5)\n"
    "      --recur-hz HZ     how far a candidate's frequency may have moved when it\n"
    "                        is heard again a sidereal day later (default 0: the\n"
    "                        tolerance; the Earth's orbit moves a source's by up to\n"
    "                        2.4 kHz a day)\n"
    "      --jobs N          processes that draw pictures (default: one per core)\n"
    "  -h, --help            show this text and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Tracks: every carrier of a record (each group of bins of its carrier map, with\n"
    "LOG CARRIERS; else the strongest carrier), at dial + (bin - 1) x the card's\n"
    "rate / 2048 Hz, continues the track whose fitted line it lies on; a track ends\n"
    "when it has not been heard for three passes over the channels, or, where its\n"
    "line runs through another carrier's bins (a crossing), once they part and it is\n"
    "not heard for three passes. The tests, in this order:\n"
    "  unclear        sporadic: heard in under a third of the channel visits that\n"
    "                 could have heard it\n"
    "  interference   long: heard for more than two transits of the beam\n"
    "                 elsewhere: its frequency is heard at another pointing that\n"
    "                 night\n"
    "  unclear        few: fewer than 3 detections\n"
    "  interference   drift: not the beam's drift (the rate the program computes\n"
    "                 for DOPPLER from the site and the beam in VELNARD.CFG)\n"
    "  unclear        stands still: as drift, but without DOPPLER the spectrum\n"
    "                 holds a carrier so long that a sky carrier would not drift\n"
    "  unclear        uncertain: the drift cannot tell the beam's from none\n"
    "  sky candidate  transit: the beam's drift, no longer than a transit\n"
    "A sky candidate is recurring with another a whole number of sidereal days away\n"
    "whose line gives the same frequency (within the tolerance and --recur-hz)\n"
    "where the beam pointed at the same right ascension.\n"
    "\n";

// After the tables.
const char kViewHelpEnd[] =
    "Times are the station's local time as recorded, with its offset from UTC\n"
    "(ISO 8601, 2026-12-23T22:00:59+01:00) found from each sky line's Julian date.\n"
    "Pictures:\n"
    "  candidate-001.png ...  one per sky candidate, by track number: its records'\n"
    "                         spectra stacked in time, the fitted and the beam's\n"
    "                         drift\n"
    "  night-Mar05.png        one per observing night (noon to noon, local time),\n"
    "                         named by its evening: time against frequency, each\n"
    "                         channel visit grey by its power until the channel's\n"
    "                         next visit, the tracks over it in their class colours\n"
    "                         (night-Mar05-1994.png when several years hold Mar05)\n"
    "  SD-Mar05-001.png ...   with --records, one per record: its spectrum in dB\n"
    "                         over its noise against MHz, the carrier bins in red,\n"
    "                         its frequency and sky lines\n"
    "  SD-Mar05.png           with --records, one per record file: its detections,\n"
    "                         time of day against the strongest carrier's frequency\n"
    "\n"
    "A damaged or cut record is reported on stderr as FILE:LINE: and skipped; the\n"
    "whole records around it are still read. The files are read as streams; the\n"
    "visits and tracks are kept in temporary files in TMPDIR (else /tmp).\n"
    "Exit status: 0 when everything was read; 1 on a usage error, a folder that\n"
    "cannot be read or an output that cannot be written; 2 when damaged records or\n"
    "entries were skipped (everything else was written).\n";

}  // namespace

const std::string& view_help() {
  // Joined on the first call and kept for the program's life, so the reference stays valid. The
  // part about the tables comes from output_tables_help rather than being written out a second
  // time here.
  static const std::string help = kViewHelpStart + output_tables_help() + kViewHelpEnd;
  return help;
}

bool take_beam_width(OptionWalker& walk, double& width_deg, std::string& error) {
  // The limits and their wording stand here once, so the programs that share this option refuse
  // the same values in the same words.
  return walk.take_number(0.01, 180, "the beam width in degrees, above 0 and at most 180",
                          width_deg, error);
}

ParsedOptions parse_view_options(const std::vector<std::string_view>& args) {
  ParsedOptions parsed;
  ViewOptions& options = parsed.options;
  OptionWalker walk(args);
  while (walk.next()) {
    const std::string_view arg = walk.name();
    // A number option: its range and what it takes, in the message.
    const auto number = [&](double low, double high, const char* what, double& out) {
      // Captures walk and parsed, so a branch gives just the range, the wording and the place for
      // the value. On false the reason is already in parsed.error and the branch can return.
      return walk.take_number(low, high, what, out, parsed.error);
    };
    if (walk.operand()) {
      // Folders add up in the order given, whereas a second -o, --rate or --jobs replaces the
      // first.
      options.folders.emplace_back(std::string(walk.argument()));
    } else if (arg == "-o" || arg == "--output") {
      if (!walk.take_value(parsed.error)) return parsed;
      // An empty value has to be refused: an empty out_dir means that no -o was given, and the
      // output would quietly go to the default place.
      if (walk.value().empty()) {
        parsed.error = std::string(arg) + " needs a folder";
        return parsed;
      }
      options.out_dir = std::string(walk.value());
    } else if (arg.starts_with("-o") && arg.size() > 2 && !arg.starts_with("--")) {
      // The folder joined to the option: -onights gives nights. A bare -o was taken by the branch
      // before, so at least one character is left.
      options.out_dir = std::string(arg.substr(2));
    } else if (arg == "--rate") {
      double rate = 0;
      // The lower limit follows from the formula in the help, in whole-number division: 1000000 /
      // 3892 is 256, which leaves 256 - 256 = 0, while 3891 would give 257 and a value below zero.
      // For 8192 the quotient is 122, and 1000000 / 122 gives the 8196.7 Hz.
      if (!number(3892, 1000000,
                  "the SAMPLERATE the records were made with, a whole number from 3892 to "
                  "1000000",
                  rate)) {
        return parsed;
      }
      // The walker hands over a double, so 8192.5 passes the range test and is refused here
      // instead of being cut to 8192.
      if (rate != std::floor(rate)) {
        parsed.error = walk.refusal("a whole number of hertz");
        return parsed;
      }
      // Giving the optional a value is what marks the rate as set by the user, even when it equals
      // the default. The upper limit of 1000000 fits in 32 bits.
      options.sample_rate = static_cast<std::int32_t>(rate);
    } else if (arg == "--beam-width") {
      if (!take_beam_width(walk, options.candidates.beam_width_deg, parsed.error)) return parsed;
    } else if (arg == "--tolerance") {
      // 0 is a valid choice: a carrier then has no more room than the uncertainty of its track's
      // line.
      if (!number(0, 1024, "a number of bins from 0 to 1024", options.candidates.tolerance_bins)) {
        return parsed;
      }
    } else if (arg == "--max-drift") {
      if (!number(0, 1000, "a drift in hertz per second from 0 to 1000",
                  options.candidates.max_drift_hz_per_s)) {
        return parsed;
      }
    } else if (arg == "--recur-hz") {
      // 0 is the default as well and stands for the tolerance, so giving it is the same as leaving
      // the option out.
      if (!number(0, 1e6, "a number of hertz from 0 to 1000000", options.candidates.recur_hz)) {
        return parsed;
      }
    } else if (arg == "--jobs") {
      double jobs = 0;
      // The range starts at 1, which keeps 0 in options.jobs free to mean one process per core.
      if (!number(1, 1024, "a number of processes from 1 to 1024", jobs)) return parsed;
      // 2.5 is refused rather than cut to 2.
      if (jobs != std::floor(jobs)) {
        parsed.error = walk.refusal("a whole number");
        return parsed;
      }
      options.jobs = static_cast<unsigned>(jobs);
    } else if (walk.is_switch("--csv")) {
      options.csv = true;
    } else if (walk.is_switch("--records")) {
      options.records = true;
    } else if (!walk.help_version_or_unknown(options.help, options.version, parsed.error)) {
      // Reached when no branch knows the argument, with the reason set by the walker. The test
      // that leads here has to stay last, since it refuses whatever is neither help nor version.
      return parsed;
    }
  }
  // Checked after the walk, because -o may follow the folders on the command line.
  if (options.folders.size() > 1 && options.out_dir.empty()) {
    parsed.error = "several folders need -o OUTDIR for what they give together";
  }
  return parsed;
}

std::vector<std::filesystem::path> input_folders(const ViewOptions& options) {
  // The result has at least one entry, which output_folder relies on when it calls front().
  if (options.folders.empty()) return {"."};
  return options.folders;
}

std::filesystem::path output_folder(const ViewOptions& options) {
  // Without folders this is ./view, and for the one folder night1 it is night1/view. Several
  // folders would end up in the first one's view, which is why the parser asks for -o then.
  return options.out_dir.empty() ? input_folders(options).front() / "view" : options.out_dir;
}

}  // namespace velnard::view
