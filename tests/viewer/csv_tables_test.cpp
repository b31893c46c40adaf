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
            "1994-03-05T21:07:44,1420002044,512,1234.56,1420000000,128.0000,252,SD-Mar05.TXT,1,"
            "SD-Mar05-001.png\n"
            "1994-03-06T00:00:05,1420003024,257,99.50,1420002000,127.2500,0,SD-Mar05.TXT,35,"
            "SD-Mar05-002.png\n"
            "1994-03-05T21:07:44,1420002044,512,1234.56,1420000000,128.0000,252,\"SD-a,b.TXT\",1,"
            "\"SD-a,b-001.png\"\n");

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
            "1994-03-05T23:59:59,1420000000,127.5000,10.00,,POWRDATA.TXT,1\n"
            "1994-03-06T00:00:09,1420002000,128.0000,11.25,1024,POWRDATA.TXT,3\n"
            "1994-03-06T00:00:19,1420000000,128.0000,,,POWRDATA.TXT,5\n");
}

}  // namespace
}  // namespace velnard::view
