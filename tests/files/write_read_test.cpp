// Records and power-log entries written by the scan's own writers (the sky line, the
// frequency line, the record and the entry) and read back by the readers every program
// shares: what is read is what was written, field by field, over the cases at the edges of
// the format. All cases go into one record file and one log, so that every record and entry
// must also begin on the line where the one before it ended.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "display/plots.h"
#include "files/power_log.h"
#include "files/record_file.h"
#include "sky/sky_line.h"

namespace velnard {
namespace {

struct Bin {
  int bin;
  float value;
  int code;  // as the record must hold it
};

struct Visit {
  const char* name;
  const char* calendar = "Sun Sep 09 01:46:40 2001";
  double frequency_100hz = 14200000;
  std::int32_t offset_setting = 0;  // OFFSET, added to the frequency for its line
  float mean = 127.5f;              // the line's Offset field
  float power = 1234.56f;
  std::int32_t carrier = 512;  // 0: none, the field blanked
  float plot_scale = 0.25f;    // so that a whole value up to 255 is its own code
  std::vector<Bin> bins = {};  // the rest are 0
  std::set<int> marked = {};   // carrier-map bits, by bin
  bool log_carriers = false;
  // What the frequency line reads back as.
  std::int64_t frequency_hz = 1420000000;
};

const Visit kVisits[] = {
    {.name = "EdgeCodes",
     .carrier = 2,
     .bins = {{1, 0, 0x00}, {2, 255, 0xFF}, {3, 1, 0x01}, {33, 16, 0x10}, {1024, 254, 0xFE}}},
    // Scaled to 63, the largest bin is FC; it may be the last, 1024, and the carrier.
    {.name = "LargestBin1024",
     .carrier = 1024,
     .plot_scale = 63.0f / 64.0f,
     .bins = {{1024, 64, 0xFC}, {512, 32, 0x7E}}},
    // Bit b of map byte j marks bin 8 j + b: bins 0 (no bin of the spectrum) to 1023.
    {.name = "CarrierMapWithLogCarriers",
     .carrier = 15,
     .bins = {{15, 200, 0xC8}},
     .marked = {0, 1, 7, 8, 15, 512, 1016, 1023},
     .log_carriers = true},
    {.name = "CarrierMapWithoutLogCarriers", .marked = {8, 512}},
    {.name = "EmptyMapWithLogCarriers", .carrier = 1, .log_carriers = true},
    {.name = "NegativeOffsetSetting", .offset_setting = -25, .frequency_hz = 1419997500},
    // The line shows the size of a frequency that OFFSET takes below zero.
    {.name = "FrequencyBelowZero",
     .frequency_100hz = 5,
     .offset_setting = -10,
     .frequency_hz = 500},
    {.name = "NegativeOffsetField", .mean = -0.5f},
    {.name = "WidestFrequency", .frequency_100hz = 99999999, .frequency_hz = 9999999900},
    {.name = "BlankPaddedDay", .calendar = "Sat Mar  5 21:07:44 1994"},
    // A power wider than its field pushes the carrier field on.
    {.name = "WidePower", .power = 123456789012.0f, .carrier = 7},
    // No carrier: the field is blank. A power-log entry; never a record.
    {.name = "BlankCarrierField", .carrier = 0, .bins = {{100, 9, 0x09}}},
};

struct Written {
  std::string sky_line;
  std::string frequency_line;
};

Written write(const Visit& v, std::string& records, std::string& log) {
  char sky[kSkyLineLength + 1];
  compose_sky_line(sky, 1000000000, v.calendar, -21120, 9600, 10800, 43200);
  char frequency[80];
  format_frequency_line(frequency, v.frequency_100hz, v.offset_setting, v.mean, v.power, v.carrier);
  SpectrumAccumulator spectrum{};
  for (const Bin& b : v.bins)
    spectrum[b.bin] = b.value;
  CarrierMask mask{};
  for (int bin : v.marked)
    mask[bin >> 3] |= static_cast<std::uint8_t>(1 << (bin & 7));
  if (v.carrier != 0) {
    records += format_record(sky, frequency, spectrum, v.plot_scale, mask, v.log_carriers);
  }
  log += format_power_entry(sky, frequency);
  return {sky, frequency};
}

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void expect_status_lines(const Visit& v, const Written& w, const std::string& sky_line,
                         const std::string& frequency_line, const CalendarTime& time,
                         const FrequencyFields& f) {
  EXPECT_EQ(sky_line, w.sky_line);
  EXPECT_EQ(frequency_line, w.frequency_line);
  const std::string calendar = v.calendar;
  EXPECT_EQ(time.day, std::stoi(calendar.substr(8, 2)));
  EXPECT_EQ(time.year, std::stoi(calendar.substr(20, 4)));
  EXPECT_EQ(time.second, std::stoi(calendar.substr(17, 2)));
  EXPECT_EQ(f.frequency_hz, v.frequency_hz);
  EXPECT_EQ(f.offset_text, printed("%.4f", static_cast<double>(v.mean)));
  EXPECT_EQ(f.power_text, printed("%.2f", static_cast<double>(v.power)));
  EXPECT_EQ(f.carrier, v.carrier);
}

TEST(WriteRead, RecordsAndPowerLogEntriesReadBackAsWritten) {
  std::string records, log;
  std::vector<Written> written;
  for (const Visit& v : kVisits)
    written.push_back(write(v, records, log));

  const RecordFileContents record_file = read_record_file(records);
  const PowerLogContents power_log = read_power_log(log);
  EXPECT_TRUE(record_file.problems.empty()) << record_file.problems.front().message;
  EXPECT_TRUE(power_log.problems.empty()) << power_log.problems.front().message;
  ASSERT_EQ(power_log.entries.size(), std::size(kVisits));

  std::size_t next_record = 0;
  int record_line = 1;
  for (std::size_t k = 0; k < std::size(kVisits); ++k) {
    const Visit& v = kVisits[k];
    SCOPED_TRACE(v.name);
    const PowerEntry& entry = power_log.entries[k];
    EXPECT_EQ(entry.line, static_cast<int>(2 * k + 1));
    expect_status_lines(v, written[k], entry.sky_line, entry.frequency_line, entry.time,
                        entry.frequency);
    if (v.carrier == 0) continue;

    ASSERT_LT(next_record, record_file.detections.size());
    const Detection& d = record_file.detections[next_record++];
    EXPECT_EQ(d.line, record_line);
    record_line += record_line_count(v.log_carriers);
    expect_status_lines(v, written[k], d.sky_line, d.frequency_line, d.time, d.frequency);
    for (int bin = 1; bin <= kSpectrumBins; ++bin) {
      int code = 0;
      for (const Bin& b : v.bins)
        code = b.bin == bin ? b.code : code;
      ASSERT_EQ(d.code(bin), code) << "bin " << bin;
    }
    ASSERT_EQ(d.has_map, v.log_carriers);
    for (int bin = 0; bin < kSpectrumBins; ++bin) {
      const bool set = v.log_carriers && v.marked.count(bin) > 0;
      ASSERT_EQ(carrier_marked(d.map, bin), set) << "map bit of bin " << bin;
      if (bin > 0) {
        ASSERT_EQ(d.marked(bin), set) << "bin " << bin;
      }
    }
    EXPECT_FALSE(d.marked(kSpectrumBins));
  }
  EXPECT_EQ(next_record, record_file.detections.size());
}

// A record needs its carrier: one written without is refused at the line that lacks it.
TEST(WriteRead, ARecordWithABlankCarrierFieldIsRefused) {
  std::string no_records, log;
  const Visit& blank = kVisits[std::size(kVisits) - 1];
  ASSERT_EQ(blank.carrier, 0);
  const Written w = write(blank, no_records, log);
  const RecordFileContents contents =
      read_record_file(format_record(w.sky_line.c_str(), w.frequency_line.c_str(),
                                     SpectrumAccumulator{}, 1.0f, CarrierMask{}, false));
  EXPECT_TRUE(contents.detections.empty());
  ASSERT_EQ(contents.problems.size(), 1u);
  EXPECT_EQ(contents.problems[0].line, 2);
  EXPECT_NE(contents.problems[0].message.find("it has no carrier field"), std::string::npos)
      << contents.problems[0].message;
}

}  // namespace
}  // namespace velnard
