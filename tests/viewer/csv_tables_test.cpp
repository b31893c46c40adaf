#include "viewer/csv_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "support/record_writer.h"

namespace velnard::view {
namespace {

using testing::append;
using testing::join;

constexpr double kCardRate = 1000000.0 / 122;  // the card at SAMPLERATE 8192

VisitSummary summary_of(const Detection& d) {
  return {d.time, instant_of(d.time), d.frequency, d.code(d.frequency.carrier), d.line};
}

TEST(DetectionTable, OneRowPerRecordWithTheCarrierFrequency) {
  testing::TestRecord a;
  a.carrier = 512;
  a.codes[511] = 0xFC;
  testing::TestRecord b;
  b.time = {1994, 3, 6, 0, 0, 5};
  b.frequency_100hz = 14200020;
  b.mean = 127.25f;
  b.power = 99.5f;
  b.carrier = 257;
  testing::mark(b, 257);
  std::vector<std::string> lines = testing::record_lines(a);
  append(lines, testing::record_lines(b));
  const RecordFileContents march = read_record_file(join(lines, "\r\n"));
  ASSERT_EQ(march.detections.size(), 2u);

  std::ostringstream table;
  write_detection_header(table);
  write_detection_row(table, summary_of(march.detections[0]), "SD-Mar05.TXT", kCardRate,
                      "SD-Mar05-001.png");
  write_detection_row(table, summary_of(march.detections[1]), "SD-Mar05.TXT", kCardRate, "");
  write_detection_row(table, summary_of(march.detections[0]), "SD-a,b.TXT", kCardRate,
                      "SD-a,b-001.png");
  // Bin 512 lies 511 x 8196.72 / 2048 Hz above the dial, bin 257 256 x that.
  EXPECT_EQ(
      table.str(),
      "time,frequency_hz,bin,power,channel_hz,offset,code,file,line,picture\n"
      "1994-03-05T21:07:44+00:00,1420002045.1780226,512,1234.56,1420000000,128.0000,252,"
      "SD-Mar05.TXT,1,SD-Mar05-001.png\n"
      "1994-03-06T00:00:05+00:00,1420003024.590164,257,99.50,1420002000,127.2500,0,SD-Mar05.TXT,"
      "35,\n"
      "1994-03-05T21:07:44+00:00,1420002045.1780226,512,1234.56,1420000000,128.0000,252,"
      "\"SD-a,b.TXT\",1,\"SD-a,b-001.png\"\n");
}

// The power-log rows of a log, without the header.
std::string power_rows(const PowerLogContents& log) {
  std::ostringstream table;
  for (const PowerEntry& e : log.entries)
    write_power_row(table, {e.time, instant_of(e.time), e.frequency, 0, e.line}, "POWRDATA.TXT");
  return table.str();
}

TEST(PowerTable, OneRowPerEntryWithAnEmptyCarrierWhenThereWasNone) {
  std::vector<std::string> lines;
  append(lines, testing::power_entry_lines({1994, 3, 5, 23, 59, 59}, 14200000, 127.5f, 10, 0));
  append(lines, testing::power_entry_lines({1994, 3, 6, 0, 0, 9}, 14200020, 128, 11.25f, 1024));
  // A power too wide for its field, cut by the blanking of the empty carrier field.
  append(lines, testing::power_entry_lines({1994, 3, 6, 0, 0, 19}, 14200000, 128, 1e11f, 0));
  const PowerLogContents log = read_power_log(join(lines));
  ASSERT_TRUE(log.problems.empty());

  std::ostringstream table;
  write_power_header(table);
  for (const PowerEntry& e : log.entries)
    write_power_row(table, {e.time, instant_of(e.time), e.frequency, 0, e.line}, "POWRDATA.TXT");
  EXPECT_EQ(table.str(),
            "time,frequency_hz,offset,power,carrier,file,line\n"
            "1994-03-05T23:59:59+00:00,1420000000,127.5000,10.00,,POWRDATA.TXT,1\n"
            "1994-03-06T00:00:09+00:00,1420002000,128.0000,11.25,1024,POWRDATA.TXT,3\n"
            "1994-03-06T00:00:19+00:00,1420000000,128.0000,,,POWRDATA.TXT,5\n");
}

// The offset comes from each line's Julian date, so it is right whatever zone the tables are
// made in, and across a change of summer time.
// GCC 12 at -O3 warns (-Wrestrict) that a copy inside std::string's replace
// below may overlap; it copies a separate one-character literal (GCC bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

TEST(Tables, TimesCarryTheStationsOffsetFromUtc) {
  struct Case {
    testing::SkyTime time;
    const char* text;
  };
  for (const Case& c : {
           Case{{2025, 10, 26, 2, 30, 0, 120}, "2025-10-26T02:30:00+02:00"},  // before the fold
           Case{{2025, 10, 26, 2, 30, 0, 60}, "2025-10-26T02:30:00+01:00"},   // after it
           Case{{2025, 1, 1, 0, 0, 59, -330}, "2025-01-01T00:00:59-05:30"},
           Case{{2025, 1, 1, 23, 59, 59, 345}, "2025-01-01T23:59:59+05:45"},
       }) {
    std::vector<std::string> lines = testing::power_entry_lines(c.time, 14200000, 128, 10, 0);
    EXPECT_EQ(power_rows(read_power_log(join(lines))).substr(0, std::strlen(c.text) + 1),
              std::string(c.text) + ",");
  }
  // A Julian date that does not fit the calendar time (a hand edit) leaves the time bare.
  std::vector<std::string> lines =
      testing::power_entry_lines({2025, 1, 1, 0, 0, 0}, 14200000, 128, 10, 0);
  lines[0].replace(40, 1, "9");
  const PowerLogContents log = read_power_log(join(lines));
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(power_rows(log).substr(0, 20), "2025-01-01T00:00:00,");
  // The instant is then the calendar time taken as UTC.
  EXPECT_FALSE(instant_of(log.entries[0].time).offset_known);
  EXPECT_EQ(instant_of(log.entries[0].time).utc_s, wall_seconds(log.entries[0].time));
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace
}  // namespace velnard::view
