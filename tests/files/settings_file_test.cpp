#include "files/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/fakes.h"
#include "support/manual_page.h"
#include "support/temp_folder.h"

namespace velnard {
namespace {

using testing::FakeConsole;
using testing::TempFolder;

struct Loaded {
  ScanConfig config;
  std::string echo;
  std::vector<std::string> warnings;
};

Loaded load(const std::string& file_text) {
  TempFolder folder;
  folder.write(kSettingsFile, file_text);
  FakeConsole console;
  Loaded loaded;
  load_settings(loaded.config, console);
  loaded.echo = console.printed;
  loaded.warnings = console.warnings;
  return loaded;
}

TEST(SettingsFile, DefaultsWithoutAFileAndNothingEchoed) {
  TempFolder folder;
  FakeConsole console;
  ScanConfig config;
  config.start = 1;  // filled afresh
  load_settings(config, console);
  EXPECT_EQ(console.printed, "");
  EXPECT_EQ(config.longitude, 0);
  EXPECT_EQ(config.com_index, -1);
  EXPECT_EQ(config.decay, 1.0f);
  EXPECT_EQ(config.start, 14200000);
  EXPECT_EQ(config.offset, 0);
  EXPECT_EQ(config.step, 10);
  EXPECT_EQ(config.bandwidth, 101);
  EXPECT_EQ(config.trigger, 4.0f);
  EXPECT_EQ(config.channels, 1);
  EXPECT_EQ(config.port, 0x220);
  EXPECT_EQ(config.sample_rate, 8192);
  EXPECT_EQ(config.samples, 8192);
  EXPECT_EQ(config.average, 1);
  EXPECT_EQ(config.low_volume, 0);
  EXPECT_EQ(config.high_volume, 255);
  EXPECT_EQ(config.notch_centre[2], 0);
  EXPECT_EQ(config.notch_half[2], 0);
  EXPECT_EQ(config.flags, scan_flags::kRun);
  EXPECT_EQ(config.radio, 0x34);

  EXPECT_EQ(load("").config.flags, scan_flags::kRun);
}

TEST(SettingsFile, ValuesAndConversions) {
  EXPECT_EQ(load("trigger=250\n").config.trigger, 2.5f);
  EXPECT_EQ(load("DECAY=95\n").config.decay, 0.95f);
  EXPECT_EQ(load("LATITUDE=425000\n").config.latitude, 10200);
  EXPECT_EQ(load("LONGITUDE=-880000\n").config.longitude, -21120);  // truncated toward zero
  EXPECT_EQ(load("AZIMUTH=1350001\n").config.azimuth, 32400);
  EXPECT_EQ(load("ALTITUDE=-41\n").config.altitude, 0);
  EXPECT_EQ(load("PORT=220\n").config.port, 220);  // decimal: 0xDC
  EXPECT_EQ(load("COM=1\n").config.com_index, 0);
  EXPECT_EQ(load("COM=0\n").config.com_index, -1);
  EXPECT_EQ(load("WIDTH1=4\n").config.notch_half[0], 1);
  EXPECT_EQ(load("WIDTH1=0\n").config.notch_half[0], 0);  // (0 - 1) / 2 truncates to 0
  EXPECT_EQ(load("WIDTH3=-4\n").config.notch_half[2], -2);
  EXPECT_EQ(load("FILTER2=300\n").config.notch_centre[1], 300);
  EXPECT_EQ(load("RADIO=74\n").config.radio, 74);
  EXPECT_EQ(load("OFFSET=-5\n").config.offset, -5);
}

TEST(SettingsFile, FieldsKeepTheirWidth) {
  EXPECT_EQ(load("HIGH VOLUME=300\n").config.high_volume, 300 % 256);
  EXPECT_EQ(load("LOW VOLUME=-1\n").config.low_volume, 255);
  EXPECT_EQ(load("PORT=65537\n").config.port, 1);
  EXPECT_EQ(load("FILTER1=70000\n").config.notch_centre[0], static_cast<std::int16_t>(70000));
  EXPECT_EQ(load("COM=32769\n").config.com_index, -32768);
}

TEST(SettingsFile, ValueReadLikeStringToLong) {
  EXPECT_EQ(load("START=  -12abc\n").config.start, -12);
  EXPECT_EQ(load("START=+7\n").config.start, 7);
  EXPECT_EQ(load("START=0x10\n").config.start, 0);      // no hexadecimal
  EXPECT_EQ(load("START=abc\n").config.start, 0);       // no digits
  EXPECT_EQ(load("START 14300000\n").config.start, 0);  // no "=": the value is 0
  EXPECT_EQ(load("START=99999999999\n").config.start, 2147483647);
  EXPECT_EQ(load("START=-99999999999\n").config.start, -2147483647 - 1);
  EXPECT_EQ(load("STEP=5 START=9\n").config.step, 5);  // the value after the first "="
  EXPECT_EQ(load("STEP=5 START=9\n").config.start, 5);
}

TEST(SettingsFile, KeysAreFoundAnywhereInTheLine) {
  // SAMPLERATE does not contain SAMPLES.
  Loaded rate = load("SAMPLERATE=11025\n");
  EXPECT_EQ(rate.config.sample_rate, 11025);
  EXPECT_EQ(rate.config.samples, 8192);
  // Any text holding a key sets it.
  EXPECT_EQ(load("RESTART=3\n").config.start, 3);
  EXPECT_EQ(load("MY COMPUTER=2\n").config.com_index, 1);
  // Several keys on one line all take the line's value.
  Loaded both = load("CHANNEL AVERAGE=6\n");
  EXPECT_EQ(both.config.channels, 6);
  EXPECT_EQ(both.config.average, 6);
  // The last line wins.
  EXPECT_EQ(load("STEP=5\nSTEP=7\n").config.step, 7);
}

TEST(SettingsFile, SwitchKeysSetTheirBits) {
  Loaded all = load(
      "record\nALARM\nLOG POWER\nREPEAT\nVOLUME ON\nLOGARITHMIC\nLOG CARRIERS\nREDRAW\n"
      "STORE\nDOPPLER\n");
  EXPECT_EQ(all.config.flags, 0x07FF);
  EXPECT_EQ(load("LOG\n").config.flags, scan_flags::kRun);
  EXPECT_EQ(load("STORE=0\n").config.flags, scan_flags::kRun | scan_flags::kStore);
  // HIGH VOLUME ON holds HIGH VOLUME (value 0: no "=") and VOLUME ON.
  Loaded volume = load("HIGH VOLUME ON\n");
  EXPECT_EQ(volume.config.high_volume, 0);
  EXPECT_TRUE(volume.config.flags & scan_flags::kVolumeOn);
}

// velnard.cfg(5) has an entry for every key the reader searches for, and no entry for a
// key it does not know (FILTER1=N, FILTER2=N: two keys; LOG POWER: one).
TEST(SettingsFile, TheManualPageListsEveryKeyAndOnlyThem) {
  const std::vector<std::string_view> keys = settings_keys();
  const std::vector<std::string> entries = testing::manual_page_entries("velnard.cfg.5");
  for (const std::string_view key : keys) {
    EXPECT_TRUE(testing::has_entry(entries, std::string(key)))
        << key << " has no entry in velnard.cfg(5)";
  }
  for (const std::string& entry : entries) {
    for (std::size_t begin = 0; begin < entry.size();) {
      const std::size_t comma = std::min(entry.find(", ", begin), entry.size());
      const std::string item = entry.substr(begin, comma - begin);
      const std::string key = item.substr(0, item.find('='));
      EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end())
          << "velnard.cfg(5) lists " << key << ", which the reader does not search for";
      begin = comma + 2;
    }
  }
}

TEST(SettingsFile, EchoIsTheUpperCasedLinesWithoutComments) {
  Loaded loaded = load("; a comment START=1\nstart=14200500\n\nRecord  ; keep\n");
  EXPECT_EQ(loaded.config.start, 14200500);
  EXPECT_EQ(loaded.echo, "START=14200500\n\nRECORD  ; KEEP\n");
  // A final line without a newline is echoed as it stands.
  EXPECT_EQ(load("STEP=3").echo, "STEP=3");
}

TEST(SettingsFile, LongLinesGoOnAsTheNextLine) {
  std::string padding(78, 'X');
  Loaded loaded = load(padding + "START=7\n");
  EXPECT_EQ(loaded.config.start, 7);
  EXPECT_EQ(loaded.echo, padding + "START=7\n");
  // A key cut in two by the 78-character limit is found in neither piece.
  Loaded cut = load(std::string(75, ' ') + "STEP=9\n");
  EXPECT_EQ(cut.config.step, 10);
  // A continued comment is only a comment for its first 78 characters.
  EXPECT_EQ(load(";" + std::string(77, '-') + "STEP=4\n").config.step, 4);
}

// GCC 12 at -O3 warns (-Wrestrict) that a copy inside the std::string
// concatenations below may overlap; they copy between separate strings (GCC
// bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

TEST(SettingsFile, ACommentLongerThanALineIsReadOnAndWarnedAboutOnce) {
  const std::string comment = ";" + std::string(77, '-');  // 78 characters
  Loaded loaded = load("; short\n" +                       // line 1
                       comment + "CHANNEL=3 " + std::string(80, '-') + "RECORD\n" +  // 2
                       comment + "\n" +                     // 3: 78 characters, no tail
                       std::string(80, 'X') + "STEP=4\n" +  // 4: a long setting
                       comment + ";STEP=5\r\n" +            // 5: its tail a comment
                       comment + "DECAY=50\r\n");           // 6
  // Read as it always was: the tails set CHANNEL, RECORD and DECAY.
  EXPECT_EQ(loaded.config.channels, 3);
  EXPECT_TRUE(loaded.config.flags & scan_flags::kRecord);
  EXPECT_EQ(loaded.config.step, 4);
  EXPECT_EQ(loaded.config.decay, 0.5f);
  ASSERT_EQ(loaded.warnings.size(), 2u);
  EXPECT_EQ(loaded.warnings[0],
            "velnard: VELNARD.CFG:2: the comment is longer than 78 characters; what "
            "follows column 78 is read as settings");
  EXPECT_NE(loaded.warnings[1].find("VELNARD.CFG:6:"), std::string::npos) << loaded.warnings[1];
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(SettingsFile, DosLineEndsReadAsTextMode) {
  Loaded loaded = load("START=123\r\nRECORD\r\n");
  EXPECT_EQ(loaded.config.start, 123);
  EXPECT_EQ(loaded.echo, "START=123\nRECORD\n");
}

}  // namespace
}  // namespace velnard
