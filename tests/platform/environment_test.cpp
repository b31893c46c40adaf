/*
 * Checks how environment variables become the settings and backends a PC is built from, and that
 * the help and the manual describe them. A test hands a map standing for the environment to
 * `read`, which runs the settings reader over it and, when nothing is refused, picks backends; the
 * test then inspects the settings, the choices or the refusal. Other tests collect the names the
 * reader asks for, or render the manual with groff, and compare those with the help text and the
 * backend tables. No test touches the real environment or leaves state for another.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/manual_page.h"

namespace velnard {
namespace {

// Holds the outcome of one run of the reader. When `error` is set, `chosen` has not been filled,
// so a test must assert on `error` before it follows a backend pointer.
struct Read {
  PcSettings settings;
  std::optional<std::string> error;
  PcChoices chosen;  // what the PC is built from, when the environment was taken
};

// Takes the map by value, so the pointers the lookup hands out stay valid until the function
// returns.
Read read(std::map<std::string, std::string> env) {
  Read result;
  result.error = read_pc_settings(
      [&](const char* name) -> const char* {
        // An absent name gives null, as getenv does, while a name set to nothing gives a pointer
        // to an empty string. The reader therefore sees the two cases as different inputs.
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      result.settings);
  if (!result.error) {
    // What the environment takes, the PC can be built from.
    auto problem = choose_backends(result.settings, result.chosen);
    // The message after << is evaluated only when the expectation fails, so an empty `problem` is
    // not dereferenced.
    EXPECT_FALSE(problem) << *problem;
  }
  return result;
}

TEST(Environment, DefaultsWithNothingSet) {
  Read r = read({});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.chosen.audio.backend->name, "alsa");
  EXPECT_EQ(r.chosen.audio.argument, "default");
  // The array counts from 0 and the variables from 1: com[0] belongs to VELNARD_COM1 and com[3] to
  // VELNARD_COM4.
  EXPECT_EQ(r.chosen.com[0].device, "/dev/ttyS0");
  EXPECT_EQ(r.chosen.com[3].device, "/dev/ttyS3");
  EXPECT_EQ(r.chosen.screen.backend->name, "none");  // no display
  EXPECT_FALSE(r.chosen.clock);
  EXPECT_EQ(r.chosen.sdr.backend->name, "device");
  EXPECT_EQ(r.chosen.sdr.argument, "");  // the first device SoapySDR finds
  EXPECT_EQ(r.settings.sky, "noise=12,1420002000");
  EXPECT_EQ(r.settings.blaster_base, 0x220);
  // DISPLAY alone moves the default screen from none to window; nothing else differs from the
  // empty environment above.
  EXPECT_EQ(read({{"DISPLAY", ":0"}}).chosen.screen.backend->name, "window");
}

TEST(Environment, UsableValues) {
  Read r = read({{"VELNARD_AUDIO", "wav:/tmp/night.wav"},
                 {"VELNARD_COM2", "sim"},
                 {"VELNARD_SCREEN", "png:page.png"},
                 {"VELNARD_CLOCK", "2001-09-09T01:46:40Z"},
                 {"VELNARD_SKY", "noise=3"},
                 {"BLASTER", "A240 I7 D1 T4"}});
  ASSERT_FALSE(r.error) << *r.error;
  // The values are kept as given, and the PC reads them from their tables.
  EXPECT_EQ(r.settings.audio, "wav:/tmp/night.wav");
  EXPECT_EQ(r.settings.com[1], "sim");
  EXPECT_EQ(r.settings.screen, "png:page.png");
  EXPECT_EQ(r.settings.clock, "2001-09-09T01:46:40Z");
  EXPECT_EQ(r.settings.sky, "noise=3");
  // The A field is hexadecimal: A240 gives 0x240, which is 576 in decimal. The I, D and T fields
  // beside it do not get in the way.
  EXPECT_EQ(r.settings.blaster_base, 0x240);
}

// The backend that `variable` chose, and its argument.
std::pair<std::string_view, std::string> chosen_by(const Read& r, std::string_view variable) {
  if (variable == "VELNARD_AUDIO") return {r.chosen.audio.backend->name, r.chosen.audio.argument};
  if (variable == "VELNARD_SCREEN") {
    return {r.chosen.screen.backend->name, r.chosen.screen.argument};
  }
  // Any variable other than the two above is taken to be the clock. With no clock chosen the pair
  // is empty, since there is no backend to ask for a name.
  if (!r.chosen.clock) return {"", ""};
  return {r.chosen.clock->backend->name, r.chosen.clock->argument};
}

// One value of each form, and the backend and argument it chooses.
TEST(Environment, EachFormChoosesItsBackend) {
  struct Case {
    const char* variable;
    const char* value;
    std::pair<std::string_view, std::string> chosen;
  };
  // Only the first colon separates the form from its argument: `wav:a:b.wav` gives wav and
  // `a:b.wav`, and `alsa:hw:1,0` gives alsa and `hw:1,0`. A bare `alsa` gets the argument
  // `default`. An instant has no form name in front, so the virtual clock keeps the whole text,
  // `@` included.
  for (const Case& c : {
           Case{"VELNARD_AUDIO", "alsa", {"alsa", "default"}},
           Case{"VELNARD_AUDIO", "alsa:hw:1,0", {"alsa", "hw:1,0"}},
           Case{"VELNARD_AUDIO", "wav:-", {"wav", "-"}},
           Case{"VELNARD_AUDIO", "wav:a:b.wav", {"wav", "a:b.wav"}},
           Case{"VELNARD_AUDIO", "sim", {"sim", ""}},
           Case{"VELNARD_AUDIO", "none", {"none", ""}},
           Case{"VELNARD_SCREEN", "png:page.png", {"png", "page.png"}},
           Case{"VELNARD_SCREEN", "none", {"none", ""}},
           Case{"VELNARD_CLOCK", "real", {"real", ""}},
           Case{"VELNARD_CLOCK", "@1000000000", {"virtual", "@1000000000"}},
       }) {
    Read r = read({{c.variable, c.value}});
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(chosen_by(r, c.variable), c.chosen) << c.variable << "=" << c.value;
  }
  // Both ways of writing an instant end as seconds from 1970 in UTC, and may be negative: -86400
  // is one day before the start of 1970.
  EXPECT_EQ(read({{"VELNARD_CLOCK", "2001-09-09T01:46:40Z"}}).chosen.clock->start_s, 1000000000);
  EXPECT_EQ(read({{"VELNARD_CLOCK", "@-86400"}}).chosen.clock->start_s, -86400);
}

TEST(Environment, SoftwareReceiverForms) {
  Read device = read({{"VELNARD_AUDIO", "sdr"},
                      {"VELNARD_COM1", "sdr"},
                      {"VELNARD_SDR", "driver=rtlsdr,serial=00000001"},
                      {"VELNARD_SDR_GAIN", "33.8"},
                      {"VELNARD_SDR_RATE", "1024000"},
                      {"VELNARD_SDR_PPM", "-1.5"},
                      {"VELNARD_SDR_ANTENNA", "RX"},
                      {"VELNARD_SAVE_IQ", "night"}});
  ASSERT_FALSE(device.error) << *device.error;
  const SdrSettings& sdr = device.settings.sdr;
  EXPECT_TRUE(device.chosen.audio.backend->traits.software_receiver);
  EXPECT_TRUE(device.chosen.com[0].backend->traits.software_receiver);
  EXPECT_EQ(device.chosen.sdr.backend->name, "device");
  EXPECT_EQ(device.chosen.sdr.argument, "driver=rtlsdr,serial=00000001");
  EXPECT_EQ(sdr.gain_db, 33.8);
  EXPECT_EQ(sdr.rate_hz, 1024000.0);
  EXPECT_EQ(sdr.ppm, -1.5);
  EXPECT_EQ(sdr.antenna, "RX");
  EXPECT_EQ(sdr.save_iq, "night");
  // `auto` is accepted but leaves the gain testing false, which sets it apart from a number such
  // as 33.8.
  EXPECT_FALSE(read({{"VELNARD_AUDIO", "sdr"}, {"VELNARD_SDR_GAIN", "auto"}}).settings.sdr.gain_db);

  Read sigmf = read({{"VELNARD_AUDIO", "sdr"}, {"VELNARD_SDR", "file:nights/sky.sigmf-meta"}});
  ASSERT_FALSE(sigmf.error) << *sigmf.error;
  EXPECT_EQ(sigmf.chosen.sdr.backend->name, "file");
  EXPECT_EQ(sigmf.chosen.sdr.path, "nights/sky.sigmf-meta");
  // Any IQ form names a raw capture; the path comes last, so it may hold colons.
  Read raw = read({{"VELNARD_AUDIO", "sdr"}, {"VELNARD_SDR", "ci16_le:1420e6:2400000:a:b.cu8"}});
  ASSERT_FALSE(raw.error) << *raw.error;
  EXPECT_EQ(raw.chosen.sdr.backend->name, "raw");
  // The prefix decides the sample format, not the file's extension: the path ends in .cu8 and the
  // format is still ci16_le.
  EXPECT_EQ(raw.chosen.sdr.raw_format, IqFormat::ci16_le);
  EXPECT_EQ(raw.chosen.sdr.raw_centre_hz, 1420e6);
  EXPECT_EQ(raw.chosen.sdr.raw_rate_hz, 2400000.0);
  EXPECT_EQ(raw.chosen.sdr.path, "a:b.cu8");
  // A name that is no IQ form is a device's arguments.
  Read args = read({{"VELNARD_AUDIO", "sdr"}, {"VELNARD_SDR", "soapy:1:2:x"}});
  ASSERT_FALSE(args.error) << *args.error;
  EXPECT_EQ(args.chosen.sdr.backend->name, "device");

  // `names` is the variable the refusal has to blame, which matters where several are set and only
  // one is at fault.
  struct Case {
    std::map<std::string, std::string> env;
    const char* names;
  };
  // In order: a port takes sdr while VELNARD_AUDIO is unset; a second port takes it, and the later
  // one is blamed; a device is named but nothing uses it; a gain that is no number; a negative
  // rate; text left over after a number; a raw capture with one field too few; and a correction in
  // ppm given along with a recording.
  for (const Case& c : {
           Case{{{"VELNARD_COM2", "sdr"}}, "VELNARD_COM2"},
           Case{{{"VELNARD_AUDIO", "sdr"}, {"VELNARD_COM1", "sdr"}, {"VELNARD_COM3", "sdr"}},
                "VELNARD_COM3"},
           Case{{{"VELNARD_SDR", "driver=rtlsdr"}}, "VELNARD_SDR"},
           Case{{{"VELNARD_AUDIO", "sdr"}, {"VELNARD_SDR_GAIN", "loud"}}, "VELNARD_SDR_GAIN"},
           Case{{{"VELNARD_AUDIO", "sdr"}, {"VELNARD_SDR_RATE", "-5"}}, "VELNARD_SDR_RATE"},
           Case{{{"VELNARD_AUDIO", "sdr"}, {"VELNARD_SDR_PPM", "1.5ppm"}}, "VELNARD_SDR_PPM"},
           Case{{{"VELNARD_AUDIO", "sdr"}, {"VELNARD_SDR", "cu8:1420e6:night.cu8"}}, "VELNARD_SDR"},
           Case{{{"VELNARD_AUDIO", "sdr"}, {"VELNARD_SDR", "file:x"}, {"VELNARD_SDR_PPM", "1"}},
                "VELNARD_SDR_PPM"},
       }) {
    Read r = read(c.env);
    ASSERT_TRUE(r.error) << c.names;
    // Searching backwards from position 0 can match only at position 0, so this asks whether the
    // message begins with the program's name and the variable.
    EXPECT_EQ(r.error->rfind(std::string("velnard: ") + c.names, 0), 0u) << *r.error;
    EXPECT_EQ(r.error->find('\n'), std::string::npos);
  }
}

TEST(Environment, UnusableValuesNameTheVariableOnOneLine) {
  struct Case {
    const char* name;
    const char* value;
  };
  // Each value breaks one rule: an unknown form, an empty argument (`wav:`), an argument where
  // none is taken (`sim:x`), a missing one (`png`), month 13, trailing text (`@12x`), or a BLASTER
  // without a hexadecimal A field. `window` is refused because the map holds no display variable.
  for (const Case& c :
       {Case{"VELNARD_AUDIO", "pulse"}, Case{"VELNARD_AUDIO", "wav:"},
        Case{"VELNARD_AUDIO", "alsa:"}, Case{"VELNARD_AUDIO", "sim:x"},
        Case{"VELNARD_SCREEN", "vga"}, Case{"VELNARD_SCREEN", "window"},
        Case{"VELNARD_SCREEN", "png"}, Case{"VELNARD_CLOCK", "yesterday"},
        Case{"VELNARD_CLOCK", "2001-13-09T01:46:40Z"}, Case{"VELNARD_CLOCK", "@12x"},
        Case{"VELNARD_CLOCK", "real:x"}, Case{"BLASTER", "I5 D1"}, Case{"BLASTER", "AXYZ"}}) {
    Read r = read({{c.name, c.value}});
    ASSERT_TRUE(r.error) << c.name << "=" << c.value;
    EXPECT_NE(r.error->find(c.name), std::string::npos) << *r.error;
    EXPECT_EQ(r.error->find('\n'), std::string::npos);
  }
}

// A refusal lists what the variable takes, made from its table's rows.
TEST(Environment, RefusalsListTheFormsTheVariableTakes) {
  struct Case {
    const char* name;
    const char* value;
    const char* message;
  };
  // The texts are compared whole, so a change to a table's forms or hints must be repeated here.
  // `VELNARD_SDR=file:` is set without sdr audio, yet the refusal concerns the missing path.
  // Refusing `window` for want of a display also drops it from the forms offered, while refusing
  // `vga` still lists it.
  for (const Case& c : {
           Case{"VELNARD_AUDIO", "pulse",
                "velnard: VELNARD_AUDIO=pulse is not usable; use alsa, alsa:DEVICE, wav:PATH "
                "(wav:- for standard input), sim, sdr or none"},
           Case{"VELNARD_COM1", "hamlib:x",
                "velnard: VELNARD_COM1=hamlib:x is not usable: MODEL is a rig model number as "
                "`rigctl -l` lists it; use a serial device path (/dev/ttyUSB0, "
                "/dev/ttyUSB0@19200), sim, sdr, hamlib:MODEL[:DEVICE[:SPEED]] or "
                "rigctld:HOST[:PORT]"},
           Case{"VELNARD_COM1", "/dev/ttyUSB0@110",
                "velnard: VELNARD_COM1=/dev/ttyUSB0@110 is not usable: PATH@SPEED takes a rate a "
                "CI-V radio offers: 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or "
                "115200"},
           Case{"VELNARD_SDR", "file:",
                "velnard: VELNARD_SDR=file: names no recording; use SoapySDR device arguments "
                "(driver=rtlsdr, driver=remote,remote=HOST), file:PATH for a SigMF recording, or "
                "cu8:CENTRE_HZ:RATE_HZ:PATH for a raw capture"},
           Case{"VELNARD_SCREEN", "vga",
                "velnard: VELNARD_SCREEN=vga is not usable; use window, png:PATH or none"},
           Case{"VELNARD_SCREEN", "window",
                "velnard: VELNARD_SCREEN=window needs a display (DISPLAY or WAYLAND_DISPLAY); use "
                "png:PATH or none"},
           Case{"VELNARD_CLOCK", "yesterday",
                "velnard: VELNARD_CLOCK=yesterday is not usable; use real, an instant like "
                "2001-09-09T01:46:40Z, or @SECONDS"},
       }) {
    // An empty optional is unequal to any string, so a value that is wrongly accepted fails here
    // too.
    EXPECT_EQ(read({{c.name, c.value}}).error, c.message);
  }
}

// Every name read_pc_settings asks for.
std::vector<std::string> names_read() {
  std::vector<std::string> names;
  PcSettings settings;
  read_pc_settings(
      [&](const char* name) -> const char* {
        // Every lookup is answered with null, so the list holds what the reader asks for when
        // nothing is set. A variable looked up only after another has a value would not appear in
        // it, nor in the tests that use the list.
        names.emplace_back(name);
        return nullptr;
      },
      settings);
  return names;
}

TEST(Environment, AnEmptyValueCountsAsUnset) {
  const Read unset = read({});
  std::map<std::string, std::string> empty;
  for (const std::string& name : names_read())
    empty[name] = "";
  // Each name the reader asks for is now present but empty, so the lookup returns "" instead of
  // null; the settings must still equal those of the empty map.
  const Read r = read(empty);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.settings.audio, unset.settings.audio);
  EXPECT_EQ(r.settings.com, unset.settings.com);
  EXPECT_EQ(r.settings.screen, unset.settings.screen);
  EXPECT_EQ(r.settings.font_path, unset.settings.font_path);
  EXPECT_EQ(r.settings.clock, unset.settings.clock);
  EXPECT_EQ(r.settings.sky, unset.settings.sky);
  EXPECT_EQ(r.settings.blaster_base, unset.settings.blaster_base);
  EXPECT_EQ(r.settings.save_audio, unset.settings.save_audio);
  EXPECT_EQ(r.settings.sdr.source, unset.settings.sdr.source);
}

// --help and the manual page describe every variable the PC is built from.
TEST(Environment, EveryVariableReadIsInTheHelpAndTheManual) {
  const std::string help = environment_help();
  const std::vector<std::string> manual = testing::manual_page_entries("velnard.1");
  for (const std::string& name : names_read()) {
    // VELNARD_COM2 stands in the row of VELNARD_COM1 .. VELNARD_COM4.
    const std::string stem = name.substr(0, name.size() - 1);
    const bool in_range = help.find(stem + "1 .. " + stem + "4") != std::string::npos &&
                          name.back() >= '1' && name.back() <= '4';
    EXPECT_TRUE(help.find(name) != std::string::npos || in_range) << name << " is not in --help";
  }
  for (const EnvironmentVariable& v : environment_variables()) {
    // VELNARD_COM1 .. VELNARD_COM4 stand as VELNARD_COMn in the manual.
    std::string name = v.name;
    if (name.find(" .. ") != std::string::npos) name = name.substr(0, name.size() - 1) + "n";
    name = name.substr(0, name.find(' '));
    EXPECT_TRUE(testing::has_entry(manual, name)) << name << " has no entry in velnard(1)";
  }
}

// velnard(1) as it reads on screen, rendered by groff on lines long enough that no
// paragraph is broken: a form stands there as the user sees it, whatever the roff
// around it.
std::string rendered_manual() {
  // The options after -P go to groff's terminal driver and turn off escape sequences and
  // overstriking. Without them, bold or underlined letters would carry extra characters, and a
  // plain search for a form would miss it.
  const std::string command = "groff -man -Tascii -P-cbou -rLL=5000n " +
                              std::string(VELNARD_SOURCE_DIR) + "/docs/man/velnard.1 2>/dev/null";
  std::FILE* groff = popen(command.c_str(), "r");
  // An empty page makes each later search for an entry fail, so the trouble is still reported.
  if (!groff) return "";
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, groff)) > 0;)
    text.append(buffer, n);
  // popen starts a shell, which succeeds even when groff is not installed; that case shows up
  // here, as a nonzero exit status.
  EXPECT_EQ(pclose(groff), 0) << command;
  return text;
}

// The entry of ENVIRONMENT whose tag begins with `name`, up to the next tag.
std::string manual_entry(const std::string& page, const std::string& name) {
  std::istringstream lines(page);
  std::string line, entry;
  bool in_environment = false;
  // Until the tag is found this stays npos, so it also tells whether an entry is being collected.
  std::size_t tag_indent = std::string::npos;
  while (std::getline(lines, line)) {
    const std::size_t indent = line.find_first_not_of(' ');
    // Blank lines are skipped rather than ending the entry, so one of several paragraphs is
    // collected whole.
    if (indent == std::string::npos) continue;
    // Text at the left margin is a section heading. It closes an open entry; otherwise it decides
    // whether the following lines belong to ENVIRONMENT.
    if (indent == 0) {
      if (tag_indent != std::string::npos) break;
      in_environment = line == "ENVIRONMENT";
      continue;
    }
    if (tag_indent != std::string::npos) {
      // The entry's text is indented deeper than its tag. With a tag at column 7 and text at 14,
      // the next line at 7 or less ends the entry.
      if (indent <= tag_indent) break;
      entry += " " + line.substr(indent);
    } else if (in_environment && line.compare(indent, name.size(), name) == 0 &&
               (line.size() == indent + name.size() || line[indent + name.size()] == ' ')) {
      // The name must be followed by a space or the end of the line, so VELNARD_SDR does not stop
      // at the tag of VELNARD_SDR_GAIN.
      tag_indent = indent;
      entry = line.substr(indent);
    }
  }
  return entry;
}

// Row is deduced from the span, and deduction applies no conversions, so the table passed must
// itself be a std::span of const rows; a plain array would not compile.
template <typename Row>
void expect_forms_in_entry(const std::string& page, const std::string& name,
                           std::span<const Row> rows) {
  const std::string entry = manual_entry(page, name);
  // ASSERT returns from this function only, so the calling test goes on to the remaining
  // variables.
  ASSERT_FALSE(entry.empty()) << name << " has no entry in velnard(1)'s ENVIRONMENT";
  for (const Row& row : rows) {
    for (std::string_view form : row.forms) {
      EXPECT_NE(entry.find(form), std::string::npos)
          << name << "=" << form << " is not in velnard(1): " << entry;
    }
  }
}

// Each form a backend table lists is in the manual, in the entry of its variable.
TEST(Environment, EveryFormOfEveryBackendIsInTheManual) {
  // Rendered once and searched for all five tables, as each rendering starts a process.
  const std::string page = rendered_manual();
  expect_forms_in_entry(page, "VELNARD_AUDIO", kAudioSources);
  expect_forms_in_entry(page, "VELNARD_COMn", kSerialLinks);
  expect_forms_in_entry(page, "VELNARD_SCREEN", kScreens);
  expect_forms_in_entry(page, "VELNARD_CLOCK", kClocks);
  expect_forms_in_entry(page, "VELNARD_SDR", kSdrSources);
}

TEST(Environment, HelpFitsAnEightyColumnTerminal) {
  const std::string help = environment_help();
  std::size_t begin = 0;
  for (std::size_t end = help.find('\n'); end != std::string::npos;
       begin = end + 1, end = help.find('\n', begin)) {
    // The newline is not counted: a line of 79 characters passes and one of 80 fails, which keeps
    // the last column free.
    EXPECT_LE(end - begin, 79u) << help.substr(begin, end - begin);
  }
}

TEST(Environment, ComPortForms) {
  struct Case {
    const char* value;
    const char* backend;
    const char* device;
    std::optional<int> baud;
    int model;
  };
  // A value that fits no other form is taken as a device path, hence `sim:` and a bare `hamlib` go
  // to tty. For hamlib, the speed stays inside the device text and `baud` is empty. rigctld adds
  // port 4532 when none is given; colons within brackets belong to the address, so `[::1]` becomes
  // `[::1]:4532`.
  for (const Case& c : {
           Case{"/dev/ttyUSB0", "tty", "/dev/ttyUSB0", std::nullopt, 0},
           Case{"/dev/ttyUSB0@19200", "tty", "/dev/ttyUSB0", 19200, 0},
           Case{"/dev/pts/7@300", "tty", "/dev/pts/7", 300, 0},
           Case{"/dev/ttyACM0@115200", "tty", "/dev/ttyACM0", 115200, 0},
           Case{"sim:", "tty", "sim:", std::nullopt, 0},
           Case{"hamlib", "tty", "hamlib", std::nullopt, 0},
           Case{"sim", "sim", "", std::nullopt, 0},
           Case{"sdr", "sdr", "", std::nullopt, 0},
           Case{"hamlib:1", "hamlib", "", std::nullopt, 1},
           Case{"hamlib:3073:/dev/ttyUSB0:19200", "hamlib", "/dev/ttyUSB0:19200", std::nullopt,
                3073},
           Case{"rigctld:localhost", "rigctld", "localhost:4532", std::nullopt, 2},
           Case{"rigctld:192.168.1.20:4533", "rigctld", "192.168.1.20:4533", std::nullopt, 2},
           Case{"rigctld:[::1]", "rigctld", "[::1]:4532", std::nullopt, 2},
           Case{"rigctld:[fe80::1]:7000", "rigctld", "[fe80::1]:7000", std::nullopt, 2},
       }) {
    SerialChoice choice;
    // Asks the table directly, so `sdr` is accepted on its own here, although a whole environment
    // with only a port set to sdr is refused.
    auto problem = choose(kSerialLinks, "VELNARD_COM1", c.value, choice);
    ASSERT_FALSE(problem) << *problem;
    EXPECT_EQ(choice.backend->name, c.backend) << c.value;
    EXPECT_EQ(choice.device, c.device) << c.value;
    EXPECT_EQ(choice.baud, c.baud) << c.value;
    EXPECT_EQ(choice.model, c.model) << c.value;
  }
  // The refusals cover a missing path or speed, speeds not on offer, a model that is missing, not
  // a number or 0, ports outside 1 to 65535, and IPv6 addresses with no brackets, an unclosed one,
  // or no colon before the port.
  for (const char* value :
       {"/dev/ttyUSB0@", "/dev/ttyUSB0@19201", "/dev/ttyUSB0@230400", "/dev/ttyUSB0@110",
        "/dev/ttyUSB0@fast", "@9600", "hamlib:", "hamlib:x", "hamlib:0:/dev/ttyUSB0",
        "rigctld:", "rigctld:host:0", "rigctld:host:65536", "rigctld:host:port", "rigctld:::1",
        "rigctld:[::1", "rigctld:[::1]4532"}) {
    Read r = read({{"VELNARD_COM2", value}});
    ASSERT_TRUE(r.error) << value;
    EXPECT_EQ(r.error->rfind("velnard: VELNARD_COM2", 0), 0u) << *r.error;
    EXPECT_EQ(r.error->find('\n'), std::string::npos) << *r.error;
  }
  EXPECT_EQ(read({{"VELNARD_COM3", "rigctld:shack:4532"}}).settings.com[2], "rigctld:shack:4532");
}

TEST(Environment, InstantsAgreeWithTheCalendar) {
  EXPECT_EQ(parse_instant("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(parse_instant("2001-09-09T01:46:40Z"), 1000000000);
  // A leap day: 19782 days of 86400 seconds, plus 43200 for noon, make 1709208000.
  EXPECT_EQ(parse_instant("2024-02-29T12:00:00Z"), 1709208000);
  EXPECT_EQ(parse_instant("@-86400"), -86400);
  // The ends of the virtual clock's range, as its refusal names them.
  EXPECT_EQ(parse_instant("1697-10-17T11:03:29Z"), kVirtualClockEarliest_s);
  // The two ends lie equally far from 1970, at 8589934591 seconds, or 2^33 - 1, on either side.
  EXPECT_EQ(parse_instant("2242-03-16T12:56:31Z"), kVirtualClockLatest_s);
  // The T between date and time, the closing Z and the digits after @ are all required.
  EXPECT_FALSE(parse_instant("2001-09-09 01:46:40"));
  EXPECT_FALSE(parse_instant("2001-09-09T01:46:40"));
  EXPECT_FALSE(parse_instant("@"));
}

}  // namespace
}  // namespace velnard
