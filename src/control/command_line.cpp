/*
 * Sorts the program's arguments into a help or version request, a start frequency, or a one-line
 * refusal, and assembles the help text. Nothing is printed and the program is not ended here; the
 * caller acts on the returned value. The whole list is searched for a help or version request
 * first, and only then is the first argument judged as a frequency, so a bad frequency never hides
 * a request for help.
 */
#include "control/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace velnard {

namespace {

constexpr const char* kUsageHead =
    "Usage: velnard [START]\n"
    "Drift-scan carrier search near the 1420 MHz hydrogen line: tunes the receiver\n"
    "over CI-V, samples its audio, and shows, records and logs narrow-band carriers.\n"
    "Run it in the folder that holds VELNARD.CFG; the files it writes go there too.\n"
    "\n"
    "  START          frequency of the first pass's first channel, in 100 Hz units\n"
    "                 (14200100 is 1420.0100 MHz); later passes begin at channel 0\n"
    "  -h, --help     show this text and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Escape (in the terminal, the window or from a pipe), Ctrl-C or SIGTERM ends the\n"
    "run after the current block; a second Ctrl-C or SIGTERM ends it at once.\n"
    "\n"
    "Environment, read once at start (an empty value counts as unset):\n";

constexpr const char* kUsageTail =
    "\n"
    "Files, in the current folder:\n"
    "  VELNARD.CFG    the settings, read at start and echoed (none: every default)\n"
    "  SD-MmmDD.TXT   with RECORD: a record per detection, one file per local day\n"
    "  POWRDATA.TXT   with LOG POWER: the sky and frequency lines of every visit\n"
    "Each write appends and closes its file, so files can be moved away at any time.\n"
    "With ALARM, the command ALARM is run from PATH on each detection. The page and\n"
    "the captured audio go where VELNARD_SCREEN and VELNARD_SAVE_AUDIO say.\n"
    "\n"
    "Exit status: 0 when the run ends (Escape, the last pass without REPEAT, the end\n"
    "of a replayed recording); 1 when the start frequency, a setting or the\n"
    "environment is refused (before any device is touched) or a device is missing;\n"
    "killed by the signal when a second Ctrl-C or SIGTERM ends it at once.\n";

// A minus sign followed by a digit is a negative number, not an option: "-5" goes on to be parsed,
// "-x" and "--5" count as options. A lone "-" is no option either and is refused later as not
// being a number.
bool is_option(const char* arg) {
  return arg[0] == '-' && arg[1] != '\0' && !(arg[1] >= '0' && arg[1] <= '9');
}

}  // namespace

CommandLine read_command_line(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      line.request = CommandLine::Request::help;
      return line;
    }
    if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0) {
      line.request = CommandLine::Request::version;
      return line;
    }
  }
  // Without arguments neither a start frequency nor a refusal is set, and the request stays at
  // scan.
  if (argc < 2) return line;
  const char* text = argv[1];
  if (is_option(text)) {
    line.refusal = std::string("velnard: unknown option '") + text + "'; try 'velnard --help'";
    return line;
  }
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an older ERANGE would otherwise refuse
  // a good number.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // The whole text has to be digits after an optional sign: "" leaves end at text, and "1420.01"
  // stops at the dot. The limits are those of the 32-bit field, so the cast below keeps the value.
  if (end == text || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    line.refusal = std::string("velnard: the start frequency '") + text +
                   "' is not a whole number of 100 Hz units (14200000 is 1420.0 MHz)";
    return line;
  }
  line.start_frequency = static_cast<std::int32_t>(value);
  return line;
}

std::string usage_text(std::string_view environment) {
  return std::string(kUsageHead) + std::string(environment) + kUsageTail;
}

}  // namespace velnard
