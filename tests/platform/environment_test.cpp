#include "platform/environment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/manual_page.h"

namespace velnard {
namespace {

struct Read {
  PcSettings settings;
  std::optional<std::string> error;
};

Read read(std::map<std::string, std::string> env) {
  Read result;
  result.error = read_pc_settings(
      [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      result.settings);
  return result;
}

TEST(Environment, DefaultsWithNothingSet) {
  Read r = read({});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.settings.audio, PcSettings::Audio::alsa);
  EXPECT_EQ(r.settings.audio_device, "default");
  EXPECT_EQ(r.settings.com[0], "/dev/ttyS0");
  EXPECT_EQ(r.settings.com[3], "/dev/ttyS3");
  EXPECT_EQ(r.settings.screen, PcSettings::Screen::none);  // no display
  EXPECT_FALSE(r.settings.virtual_clock_start);
  EXPECT_EQ(r.settings.sky, "noise=12,1420002000");
  EXPECT_EQ(r.settings.blaster_base, 0x220);
  EXPECT_EQ(read({{"DISPLAY", ":0"}}).settings.screen, PcSettings::Screen::window);
}

TEST(Environment, UsableValues) {
  Read r = read({{"VELNARD_AUDIO", "wav:/tmp/night.wav"},
                 {"VELNARD_COM2", "sim"},
                 {"VELNARD_SCREEN", "png:page.png"},
                 {"VELNARD_CLOCK", "2001-09-09T01:46:40Z"},
                 {"VELNARD_SKY", "noise=3"},
                 {"BLASTER", "A240 I7 D1 T4"}});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.settings.audio, PcSettings::Audio::wav);
  EXPECT_EQ(r.settings.audio_device, "/tmp/night.wav");
  EXPECT_EQ(r.settings.com[1], "sim");
  EXPECT_EQ(r.settings.screen, PcSettings::Screen::png);
  EXPECT_EQ(r.settings.png_path, "page.png");
  EXPECT_EQ(r.settings.virtual_clock_start, 1000000000);
  EXPECT_EQ(r.settings.sky, "noise=3");
  EXPECT_EQ(r.settings.blaster_base, 0x240);

  EXPECT_EQ(read({{"VELNARD_AUDIO", "alsa:hw:1,0"}}).settings.audio_device, "hw:1,0");
  EXPECT_EQ(read({{"VELNARD_CLOCK", "@1000000000"}}).settings.virtual_clock_start, 1000000000);
  EXPECT_FALSE(read({{"VELNARD_CLOCK", "real"}}).settings.virtual_clock_start);
  // A replay keeps to its own night only when no clock was asked for.
  EXPECT_TRUE(read({{"VELNARD_CLOCK", "real"}}).settings.clock_given);
  EXPECT_TRUE(read({{"VELNARD_CLOCK", "@0"}}).settings.clock_given);
  EXPECT_FALSE(read({}).settings.clock_given);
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
  EXPECT_EQ(device.settings.audio, PcSettings::Audio::sdr);
  EXPECT_EQ(sdr.source, SdrSettings::Source::device);
  EXPECT_EQ(sdr.args, "driver=rtlsdr,serial=00000001");
  EXPECT_EQ(sdr.gain_db, 33.8);
  EXPECT_EQ(sdr.rate_hz, 1024000.0);
  EXPECT_EQ(sdr.ppm, -1.5);
  EXPECT_EQ(sdr.antenna, "RX");
  EXPECT_EQ(sdr.save_iq, "night");
  EXPECT_FALSE(read({{"VELNARD_AUDIO", "sdr"}, {"VELNARD_SDR_GAIN", "auto"}}).settings.sdr.gain_db);

  Read sigmf = read({{"VELNARD_AUDIO", "sdr"}, {"VELNARD_SDR", "file:nights/sky.sigmf-meta"}});
  ASSERT_FALSE(sigmf.error) << *sigmf.error;
  EXPECT_EQ(sigmf.settings.sdr.source, SdrSettings::Source::sigmf);
  EXPECT_EQ(sigmf.settings.sdr.path, "nights/sky.sigmf-meta");
  // The path comes last, so it may hold colons.
  Read raw = read({{"VELNARD_AUDIO", "sdr"}, {"VELNARD_SDR", "cu8:1420e6:2400000:a:b.cu8"}});
  ASSERT_FALSE(raw.error) << *raw.error;
  EXPECT_EQ(raw.settings.sdr.source, SdrSettings::Source::raw);
  EXPECT_EQ(raw.settings.sdr.raw_format, "cu8");
  EXPECT_EQ(raw.settings.sdr.raw_centre_hz, 1420e6);
  EXPECT_EQ(raw.settings.sdr.raw_rate_hz, 2400000.0);
  EXPECT_EQ(raw.settings.sdr.path, "a:b.cu8");

  struct Case {
    std::map<std::string, std::string> env;
    const char* names;
  };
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
    EXPECT_EQ(r.error->rfind(std::string("velnard: ") + c.names, 0), 0u) << *r.error;
    EXPECT_EQ(r.error->find('\n'), std::string::npos);
  }
}

TEST(Environment, UnusableValuesNameTheVariableOnOneLine) {
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c :
       {Case{"VELNARD_AUDIO", "pulse"}, Case{"VELNARD_AUDIO", "wav:"},
        Case{"VELNARD_SCREEN", "vga"}, Case{"VELNARD_SCREEN", "window"},
        Case{"VELNARD_CLOCK", "yesterday"}, Case{"VELNARD_CLOCK", "2001-13-09T01:46:40Z"},
        Case{"VELNARD_CLOCK", "@12x"}, Case{"BLASTER", "I5 D1"}, Case{"BLASTER", "AXYZ"}}) {
    Read r = read({{c.name, c.value}});
    ASSERT_TRUE(r.error) << c.name << "=" << c.value;
    EXPECT_NE(r.error->find(c.name), std::string::npos) << *r.error;
    EXPECT_EQ(r.error->find('\n'), std::string::npos);
  }
}

// Every name read_pc_settings asks for.
std::vector<std::string> names_read() {
  std::vector<std::string> names;
  PcSettings settings;
  read_pc_settings(
      [&](const char* name) -> const char* {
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
  const Read r = read(empty);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.settings.audio, unset.settings.audio);
  EXPECT_EQ(r.settings.audio_device, unset.settings.audio_device);
  EXPECT_EQ(r.settings.com, unset.settings.com);
  EXPECT_EQ(r.settings.screen, unset.settings.screen);
  EXPECT_EQ(r.settings.font_path, unset.settings.font_path);
  EXPECT_EQ(r.settings.clock_given, unset.settings.clock_given);
  EXPECT_EQ(r.settings.sky, unset.settings.sky);
  EXPECT_EQ(r.settings.blaster_base, unset.settings.blaster_base);
  EXPECT_EQ(r.settings.save_audio, unset.settings.save_audio);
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
  for (const EnvironmentVariable& v : kEnvironmentVariables) {
    // VELNARD_COM1 .. VELNARD_COM4 stand as VELNARD_COMn in the manual.
    std::string name = v.name;
    if (name.find(" .. ") != std::string::npos) name = name.substr(0, name.size() - 1) + "n";
    name = name.substr(0, name.find(' '));
    EXPECT_TRUE(testing::has_entry(manual, name)) << name << " has no entry in velnard(1)";
  }
}

TEST(Environment, HelpFitsAnEightyColumnTerminal) {
  const std::string help = environment_help();
  std::size_t begin = 0;
  for (std::size_t end = help.find('\n'); end != std::string::npos;
       begin = end + 1, end = help.find('\n', begin)) {
    EXPECT_LE(end - begin, 79u) << help.substr(begin, end - begin);
  }
}

TEST(Environment, ComPortForms) {
  using Kind = ComChoice::Kind;
  struct Case {
    const char* value;
    Kind kind;
    const char* device;
    std::optional<int> baud;
    int model;
  };
  for (const Case& c : {
           Case{"/dev/ttyUSB0", Kind::tty, "/dev/ttyUSB0", std::nullopt, 0},
           Case{"/dev/ttyUSB0@19200", Kind::tty, "/dev/ttyUSB0", 19200, 0},
           Case{"/dev/pts/7@300", Kind::tty, "/dev/pts/7", 300, 0},
           Case{"/dev/ttyACM0@115200", Kind::tty, "/dev/ttyACM0", 115200, 0},
           Case{"sim", Kind::sim, "", std::nullopt, 0},
           Case{"hamlib:1", Kind::hamlib, "", std::nullopt, 1},
           Case{"hamlib:3073:/dev/ttyUSB0:19200", Kind::hamlib, "/dev/ttyUSB0:19200", std::nullopt,
                3073},
           Case{"rigctld:localhost", Kind::rigctld, "localhost:4532", std::nullopt, 0},
           Case{"rigctld:192.168.1.20:4533", Kind::rigctld, "192.168.1.20:4533", std::nullopt, 0},
           Case{"rigctld:[::1]", Kind::rigctld, "[::1]:4532", std::nullopt, 0},
           Case{"rigctld:[fe80::1]:7000", Kind::rigctld, "[fe80::1]:7000", std::nullopt, 0},
       }) {
    ComChoice choice;
    auto problem = parse_com_choice("VELNARD_COM1", c.value, choice);
    ASSERT_FALSE(problem) << *problem;
    EXPECT_EQ(choice.kind, c.kind) << c.value;
    EXPECT_EQ(choice.device, c.device) << c.value;
    EXPECT_EQ(choice.baud, c.baud) << c.value;
    EXPECT_EQ(choice.model, c.model) << c.value;
  }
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
  EXPECT_EQ(parse_instant("2024-02-29T12:00:00Z"), 1709208000);
  EXPECT_EQ(parse_instant("@-86400"), -86400);
  // The ends of the virtual clock's range, as its refusal names them.
  EXPECT_EQ(parse_instant("1697-10-17T11:03:29Z"), kVirtualClockEarliest_s);
  EXPECT_EQ(parse_instant("2242-03-16T12:56:31Z"), kVirtualClockLatest_s);
  EXPECT_FALSE(parse_instant("2001-09-09 01:46:40"));
  EXPECT_FALSE(parse_instant("2001-09-09T01:46:40"));
  EXPECT_FALSE(parse_instant("@"));
}

}  // namespace
}  // namespace velnard
