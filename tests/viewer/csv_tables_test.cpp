#include "viewer/csv_tables.h"

#include <gtest/gtest.h>

#include <sstream>

#include "viewer/record_writer.h"

namespace velnard::view {
namespace {

using testing::append;
using testing::join;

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
  std::vector<RecordFile> files = {
      {"SD-Mar05.TXT", read_record_file(join(lines, "\r\n"))},
      {"SD-a,b.TXT", read_record_file(join(testing::record_lines(a)))}};

  std::ostringstream table;
  write_detection_table(table, files, 8192);
  EXPECT_EQ(table.str(),
            "time,frequency_hz,bin,power,channel_hz,offset,code,file,line,picture\n"
            "1994-03-05T21:07:44+00:00,1420002044,512,1234.56,1420000000,128.0000,252,"
            "SD-Mar05.TXT,1,SD-Mar05-001.png\n"
            "1994-03-06T00:00:05+00:00,1420003024,257,99.50,1420002000,127.2500,0,SD-Mar05.TXT,"
            "35,SD-Mar05-002.png\n"
            "1994-03-05T21:07:44+00:00,1420002044,512,1234.56,1420000000,128.0000,252,"
            "\"SD-a,b.TXT\",1,\"SD-a,b-001.png\"\n");

  // Bin 257 lies 256 * 11025 / 2048 = 1378.125 Hz above the dial.
  std::ostringstream other_rate;
  write_detection_table(other_rate, {files[0]}, 11025);
  EXPECT_NE(other_rate.str().find(",1420003378.125,257,"), std::string::npos) << other_rate.str();
}

TEST(PowerTable, OneRowPerEntryWithAnEmptyCarrierWhenThereWasNone) {
  std::vector<std::string> lines;
  append(lines, testing::power_entry_lines({1994, 3, 5, 23, 59, 59}, 14200000, 127.5f, 10, 0));
  append(lines, testing::power_entry_lines({1994, 3, 6, 0, 0, 9}, 14200020, 128, 11.25f, 1024));
  // A power too wide for its field, cut by the blanking of the empty carrier field.
  append(lines, testing::power_entry_lines({1994, 3, 6, 0, 0, 19}, 14200000, 128, 1e11f, 0));
  const std::vector<PowerLog> logs = {{"POWRDATA.TXT", read_power_log(join(lines))}};
  ASSERT_TRUE(logs[0].contents.problems.empty());

  std::ostringstream table;
  write_power_table(table, logs);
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
    const std::vector<PowerLog> logs = {{"POWRDATA.TXT", read_power_log(join(lines))}};
    std::ostringstream table;
    write_power_table(table, logs);
    EXPECT_NE(table.str().find(std::string("\n") + c.text + ","), std::string::npos) << table.str();
  }
  // A Julian date that does not fit the calendar time (a hand edit) leaves the time bare.
  std::vector<std::string> lines =
      testing::power_entry_lines({2025, 1, 1, 0, 0, 0}, 14200000, 128, 10, 0);
  lines[0].replace(40, 1, "9");
  const std::vector<PowerLog> logs = {{"POWRDATA.TXT", read_power_log(join(lines))}};
  ASSERT_EQ(logs[0].contents.entries.size(), 1u);
  std::ostringstream table;
  write_power_table(table, logs);
  EXPECT_NE(table.str().find("\n2025-01-01T00:00:00,"), std::string::npos) << table.str();
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace
}  // namespace velnard::view
