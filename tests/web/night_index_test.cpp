/*
 * Checks the index of an observing folder against files that the tests write, extend, damage and
 * replace under it. Most tests follow one path: fill a temporary folder, open it as the observing
 * folder, make a NightIndex on it and ask for detections, power entries or the overview. The
 * expected values often come from read_record_file and read_power_log, which read the same text in
 * one go. The index is kept while the files change, so what it remembers between two questions is
 * tested as well.
 */
#include "web/night_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/record_writer.h"
#include "support/temp_folder.h"
#include "viewer/night.h"
#include "web/web_support.h"

namespace velnard::web {
namespace {

namespace fs = std::filesystem;
using testing::demo_night;
using testing::slurp;
using velnard::testing::TempFolder;

// The tests change a file and ask again at once, and expect the answer to show the change; the
// index is therefore given no waiting time.
constexpr auto kAlways = std::chrono::milliseconds(0);

// Asks from the earliest possible time and with no practical limit, so the count of those left out
// can be dropped.
std::vector<DetectionSummary> all_detections(NightIndex& index) {
  std::size_t left_out = 0;
  return index.detections(INT64_MIN, SIZE_MAX, left_out);
}

void append(const fs::path& path, std::string_view text) {
  // The stream is a temporary: it is closed, and the text written out, at the end of this
  // statement, before the index looks at the file.
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

TEST(NightIndex, ReadingAsTheScanAppendsGivesWhatOneReadingOfTheWholeFileGives) {
  const std::string records = slurp(demo_night() / "SD-Dec23.TXT");
  const std::string power = slurp(demo_night() / "POWRDATA.TXT");
  const RecordFileContents whole = read_record_file(records);
  // The reference for the whole test. The checks below make sure it holds enough records, and no
  // damage, for the comparison to mean something.
  ASSERT_GE(whole.detections.size(), 10u);
  ASSERT_TRUE(whole.problems.empty());

  // The tests open "." and use bare file names, so they rely on this making its folder the working
  // folder.
  TempFolder folder;
  std::string error;
  std::optional<ObservingFolder> observing = ObservingFolder::open(".", error);
  ASSERT_TRUE(observing) << error;
  NightIndex index(*observing, kAlways);
  EXPECT_EQ(index.overview().files.size(), 0u);

  // Pieces of odd sizes: cuts fall inside lines, inside records and on their ends.
  std::size_t at = 0, power_at = 0;
  for (std::size_t step = 1; at < records.size(); ++step) {
    // Sizes run from 1 to 9000: step 1 gives 998, step 10 gives 9970 % 9000 + 1 = 971. The + 1
    // keeps a piece from being empty, without which the loop could stand still.
    const std::size_t piece = std::min(records.size() - at, 997 * step % 9000 + 1);
    append("SD-Dec23.TXT", std::string_view(records).substr(at, piece));
    at += piece;
    // The power log may run out before the records do; the piece is then 0 bytes long and nothing
    // is added.
    const std::size_t power_piece = std::min(power.size() - power_at, 331 * step % 1500 + 1);
    append("POWRDATA.TXT", std::string_view(power).substr(power_at, power_piece));
    power_at += power_piece;
    // What is found so far is the start of what the whole file holds.
    const std::vector<DetectionSummary> so_far = all_detections(index);
    // Must stop the test before the loop, which uses the same index in both lists.
    ASSERT_LE(so_far.size(), whole.detections.size());
    for (std::size_t i = 0; i < so_far.size(); ++i)
      ASSERT_EQ(so_far[i].line, whole.detections[i].line) << "after " << at << " bytes";
  }
  // Adds whatever the loop did not reach; with nothing left, substr at the very end gives an empty
  // text.
  append("POWRDATA.TXT", std::string_view(power).substr(power_at));

  const std::vector<DetectionSummary> found = all_detections(index);
  ASSERT_EQ(found.size(), whole.detections.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Detection& d = whole.detections[i];
    EXPECT_EQ(found[i].file, "SD-Dec23.TXT");
    EXPECT_EQ(found[i].line, d.line);
    EXPECT_EQ(found[i].sky.ra.view(), sky_fields(d.sky_line).ra.view());
    EXPECT_EQ(found[i].time.second, d.time.second);
    EXPECT_EQ(found[i].frequency.power, d.frequency.power);
    EXPECT_EQ(found[i].frequency.carrier, d.frequency.carrier);
    // The bytes of the record: its sky line first, its last line (the map) last.
    const std::string text = records.substr(found[i].offset, found[i].length);
    EXPECT_TRUE(text.starts_with(d.sky_line + "\n"));
    // A record's length takes in the newline of its last line, so 38 lines count 38.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 38);
  }
  const FolderOverview overview = index.overview();
  EXPECT_TRUE(overview.problems.empty());
  EXPECT_EQ(overview.detections, whole.detections.size());
  EXPECT_EQ(overview.power_entries, read_power_log(power).entries.size());
  // Record files come before the power log, which is not the order of their names.
  ASSERT_EQ(overview.files.size(), 2u);
  EXPECT_EQ(overview.files[0].name, "SD-Dec23.TXT");
  EXPECT_EQ(overview.files[1].name, "POWRDATA.TXT");
  EXPECT_EQ(overview.files[1].version.size, power.size());
}

TEST(NightIndex, ALongFileIsReadInPiecesToTheSameEnd) {
  std::string records;
  // Whole copies are added until the text holds at least 9 * 1048576 = 9437184 bytes, so the file
  // ends on a complete record.
  while (records.size() < (9u << 20))
    records += slurp(demo_night() / "SD-Dec23.TXT");
  const RecordFileContents whole = read_record_file(records);
  TempFolder folder;
  folder.write("SD-Dec23.TXT", records);
  std::string error;
  std::optional<ObservingFolder> observing = ObservingFolder::open(".", error);
  NightIndex index(*observing, kAlways);
  std::vector<DetectionSummary> found = all_detections(index);
  ASSERT_EQ(found.size(), whole.detections.size());
  // The copies repeat their times: in the order of the file, not of time.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.line < b.line; });
  // Every 97th record is compared, as each substr below copies the text from that record to the
  // end of the file.
  for (std::size_t i = 0; i < found.size(); i += 97) {
    EXPECT_EQ(found[i].line, whole.detections[i].line);
    EXPECT_TRUE(records.substr(found[i].offset).starts_with(whole.detections[i].sky_line));
  }
  EXPECT_TRUE(index.overview().problems.empty());
}

TEST(NightIndex, ADamagedRecordIsNamedAndTheOthersStillCount) {
  const std::string records = slurp(demo_night() / "SD-Dec23.TXT");
  const RecordFileContents whole = read_record_file(records);
  // The fifth record loses a spectrum line, as a hand edit would leave it.
  const std::size_t fifth = records.find(whole.detections[4].sky_line);
  // The inner find ends the sky line, the outer one the line after it, so cut_from is the start of
  // the record's third line. That line is then dropped together with its newline.
  const std::size_t cut_from = records.find('\n', records.find('\n', fifth) + 1) + 1;
  const std::string damaged =
      records.substr(0, cut_from) + records.substr(records.find('\n', cut_from) + 1);
  // Reading the damaged text in one go says which line and message the index has to report.
  const RecordFileContents reference = read_record_file(damaged);
  ASSERT_EQ(reference.problems.size(), 1u);

  TempFolder folder;
  folder.write("SD-Dec23.TXT", damaged);
  folder.write("SD-Dec24.TXT", "not a record\n");
  std::string error;
  std::optional<ObservingFolder> observing = ObservingFolder::open(".", error);
  NightIndex index(*observing, kAlways);
  const FolderOverview overview = index.overview();
  ASSERT_EQ(overview.problems.size(), 2u);
  EXPECT_EQ(overview.problems[0].file, "SD-Dec23.TXT");
  EXPECT_EQ(overview.problems[0].line, reference.problems[0].line);
  EXPECT_EQ(overview.problems[0].message, reference.problems[0].message);
  EXPECT_EQ(overview.problems[1].file, "SD-Dec24.TXT");
  EXPECT_EQ(overview.problems[1].line, 1);
  // One record less than the undamaged file holds: the damage costs that record and not those
  // behind it.
  EXPECT_EQ(overview.detections, whole.detections.size() - 1);
  EXPECT_EQ(overview.files[0].damaged, 1u);

  // Mended by hand (the file written anew, shorter than before): read again from its start.
  folder.write("SD-Dec23.TXT", records.substr(0, records.find(whole.detections[3].sky_line)));
  // The new text stops before the fourth record, so three remain. The old problem of this file
  // must go with its old contents, while that of the other file stays.
  const FolderOverview mended = index.overview();
  EXPECT_EQ(mended.detections, 3u);
  ASSERT_EQ(mended.problems.size(), 1u);
  EXPECT_EQ(mended.problems[0].file, "SD-Dec24.TXT");
}

TEST(NightIndex, MonthsOfScanningDoNotFillTheMemory) {
  TempFolder folder;
  // A record file of a week ago beside tonight's.
  fs::copy_file(demo_night() / "SD-Dec23.TXT", "SD-Dec23.TXT");
  fs::copy_file(demo_night() / "SD-Dec23.TXT", "SD-Dec16.TXT");
  // The age is set against the other copy's time and is one day more than kRecentDays.
  fs::last_write_time("SD-Dec16.TXT", fs::last_write_time("SD-Dec23.TXT") -
                                          std::chrono::hours(24 * (kRecentDays + 1)));
  // A power log of ten days, one entry an hour.
  std::string log;
  for (int hour = 0; hour < 240; ++hour) {
    // 240 hours fill December 1 to 10: hour 239 is day 1 + 239 / 24 = 10 at 23:00.
    const velnard::testing::SkyTime t{2026, 12, 1 + hour / 24, hour % 24, 0, 0};
    log += velnard::testing::sky_line(t) + "\n" +
           velnard::testing::frequency_line(14200000, 128, 500 + hour, 0) + "\n";
  }
  folder.write("POWRDATA.TXT", log);
  std::string error;
  std::optional<ObservingFolder> observing = ObservingFolder::open(".", error);
  NightIndex index(*observing, kAlways);

  const FolderOverview overview = index.overview();
  ASSERT_EQ(overview.files.size(), 3u);
  EXPECT_EQ(overview.files[0].name, "SD-Dec16.TXT");
  EXPECT_FALSE(overview.files[0].read);  // listed for downloading only
  EXPECT_TRUE(overview.files[1].read);
  EXPECT_EQ(overview.detections, read_record_file(slurp("SD-Dec23.TXT")).detections.size());
  // Every entry is counted here, including those too old to be kept.
  EXPECT_EQ(overview.power_entries, 240u);
  EXPECT_EQ(overview.files[2].items, 240u);
  // Kept: the last seven days and the newest entry, on the station's clock.
  const std::vector<PowerSummary> kept = index.power_entries(INT64_MIN);
  // The + 1 is there because both ends belong to the range: with seven days, hours 239 - 168 = 71
  // to 239 are 169 entries.
  EXPECT_EQ(kept.size(), 24u * kPowerDays + 1);
  // The newest entry was written with power 500 + 239.
  EXPECT_EQ(kept.back().power, 739);

  // Written to again, the older file is read again.
  fs::last_write_time("SD-Dec16.TXT", fs::file_time_type::clock::now());
  EXPECT_TRUE(index.overview().files[0].read);
  // Both files hold the same records, so reading the older one doubles the count.
  EXPECT_EQ(index.overview().detections, 2 * overview.detections);
}

TEST(NightIndex, TheSettingsGiveTheRateAndTonightBeginsAtNoon) {
  TempFolder folder;
  fs::copy_file(demo_night() / "SD-Dec23.TXT", "SD-Dec23.TXT");
  std::string error;
  std::optional<ObservingFolder> observing = ObservingFolder::open(".", error);
  NightIndex index(*observing, kAlways);
  // There is no settings file yet, so this is the default. The file written next must be noticed
  // by the same index.
  EXPECT_EQ(index.rate_hz(), 8192);
  folder.write("VELNARD.CFG", "; a station with a faster card\nsamplerate=11025\n");
  EXPECT_EQ(index.rate_hz(), 11025);

  const FolderOverview overview = index.overview();
  // The start of the night is optional and is dereferenced below, so the test stops here if there
  // is none.
  ASSERT_TRUE(overview.night_start_s);
  CalendarTime noon{2026, 12, 23, 12, 0, 0};
  EXPECT_EQ(*overview.night_start_s, view::wall_seconds(noon));
  EXPECT_EQ(overview.tonight, overview.detections);

  for (const auto& [time, start] : std::vector<std::pair<CalendarTime, CalendarTime>>{
           {{2026, 12, 23, 21, 0, 0}, {2026, 12, 23, 12, 0, 0}},
           {{2026, 12, 24, 3, 0, 0}, {2026, 12, 23, 12, 0, 0}},
           {{2026, 12, 24, 11, 59, 59}, {2026, 12, 23, 12, 0, 0}},
           {{2026, 12, 24, 12, 0, 0}, {2026, 12, 24, 12, 0, 0}},
           {{2027, 1, 1, 0, 30, 0}, {2026, 12, 31, 12, 0, 0}},
           {{1969, 12, 31, 13, 0, 0}, {1969, 12, 31, 12, 0, 0}}}) {
    // Noon itself opens a new night, while 11:59:59 still belongs to the day before. The case of
    // 1969 has negative seconds: 13:00 is -39600 and its noon -43200, which a division rounding
    // towards zero would miss.
    EXPECT_EQ(night_start(view::wall_seconds(time)), view::wall_seconds(start))
        << view::iso_time(time);
  }
}

// Runs of spaces inside a field shrink to one, and the sign of "-0d" is kept. A line cut off after
// its date gives an empty field instead of a failure.
TEST(NightIndex, SkyFieldsAsWritten) {
  const SkyFields fields =
      sky_fields("Sun Sep 09 01:46:40 2001  19:07:24  2452161.57407   -0d 30m  0s   19h  7m 24s");
  EXPECT_EQ(fields.lst.view(), "19:07:24");
  EXPECT_EQ(fields.dec.view(), "-0d 30m 0s");
  EXPECT_EQ(fields.ra.view(), "19h 7m 24s");
  EXPECT_EQ(sky_fields("Sun Sep 09").dec.view(), "");
}

}  // namespace
}  // namespace velnard::web
