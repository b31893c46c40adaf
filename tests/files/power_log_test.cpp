/*
 * Checks read_power_log on texts built in memory from entries of two lines each, a sky line and
 * then a frequency line. One group reads undamaged entries under both line ends. The other damages
 * one place in a text of three entries and expects exactly one problem, while the entries it did
 * not spoil are still read. Both groups build their lines with entry() and compare line numbers
 * counted from 1, so a change in the number or order of the entries shifts the expected figures.
 */
#include "files/power_log.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/record_writer.h"

namespace velnard {
namespace {

using testing::append;
using testing::join;

class LogLineEnds : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(LfAndCrLf, LogLineEnds, ::testing::Values("\n", "\r\n"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // A test name may hold only letters, digits and underscores, so the
                           // line end itself cannot serve as one. The std::string makes == compare
                           // the text; between two const char* it would compare addresses.
                           return std::string(info.param) == "\n" ? "Lf" : "CrLf";
                         });

// Power log: a sky line and a frequency line per channel visit.
std::vector<std::string> entry(int minute, double frequency_100hz, std::int32_t carrier) {
  // The minute also sets the power to 100 + minute, so an entry can be told by either: minute 2
  // gives the power text "102.00".
  testing::SkyTime t;
  t.minute = minute;
  return testing::power_entry_lines(t, frequency_100hz, 127.5f, 100.0f + minute, carrier);
}

TEST_P(LogLineEnds, ReadsEntriesWithAndWithoutCarrier) {
  std::vector<std::string> lines;
  append(lines, entry(1, 14200000, 0));
  append(lines, entry(2, 14200020, 300));
  append(lines, entry(3, 14200000, 0));
  const PowerLogContents log = read_power_log(join(lines, GetParam()));
  EXPECT_TRUE(log.problems.empty());
  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_EQ(log.entries[1].line, 3);
  EXPECT_EQ(log.entries[1].time.minute, 2);
  EXPECT_EQ(log.entries[1].frequency.frequency_hz, 1420002000);
  EXPECT_EQ(log.entries[1].frequency.power_text, "102.00");
  EXPECT_EQ(log.entries[1].frequency.carrier, 300);
  EXPECT_EQ(log.entries[2].frequency.carrier, 0);
  // The length is 69 under both line ends: the blanks in place of the carrier are kept, and the
  // "\r" is not counted.
  EXPECT_EQ(log.entries[2].frequency_line.size(), 69u);
}

struct LogDamage {
  const char* name;
  std::function<void(std::vector<std::string>&)> damage;  // lines of all three entries
  bool cut_last_line_end;
  std::vector<int> lines_read;  // of the entries kept
  int line;                     // of the problem
  const char* message;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of LogDamage.
void PrintTo(const LogDamage& c, std::ostream* out) {
  *out << c.name;
}

class DamagedPowerLog : public ::testing::TestWithParam<LogDamage> {};

TEST_P(DamagedPowerLog, ReportsTheEntryAndKeepsTheRest) {
  const LogDamage& c = GetParam();
  std::vector<std::string> lines;
  append(lines, entry(1, 14200000, 0));
  append(lines, entry(2, 14200020, 300));
  append(lines, entry(3, 14200000, 0));
  c.damage(lines);
  std::string text = join(lines);
  // The default line end is one character, so a single pop_back removes all of it.
  if (c.cut_last_line_end) text.pop_back();

  const PowerLogContents log = read_power_log(text);
  std::vector<int> read;
  for (const PowerEntry& e : log.entries)
    read.push_back(e.line);
  EXPECT_EQ(read, c.lines_read);
  ASSERT_EQ(log.problems.size(), 1u);
  EXPECT_EQ(log.problems[0].line, c.line);
  EXPECT_NE(log.problems[0].message.find(c.message), std::string::npos) << log.problems[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedPowerLog,
    ::testing::Values(LogDamage{"FrequencyLineMissing",
                                [](auto& l) { l.erase(l.begin() + 3); },
                                false,
                                {1, 4},
                                4,
                                "entry at line 3: frequency line unreadable"},
                      LogDamage{"FrequencyLineCutIntoTheNextSkyLine",
                                [](auto& l) {
                                  l[3] = l[3].substr(0, 30) + l[4];
                                  l.erase(l.begin() + 4);
                                },
                                false,
                                {1, 4},
                                4,
                                "(the next entry begins inside this line)"},
                      LogDamage{"Junk",
                                [](auto& l) { l.insert(l.begin() + 2, "#"); },
                                false,
                                {1, 4, 6},
                                3,
                                "not the start of an entry"},
                      LogDamage{"SkyLineCutAtEnd",
                                [](auto& l) { l.pop_back(); },
                                false,
                                {1, 3},
                                5,
                                "entry cut short at the end of the file; entry skipped"},
                      LogDamage{"FrequencyLineCutAtEnd",
                                [](auto& l) { l.back().resize(40); },
                                true,
                                {1, 3},
                                6,
                                "(the file ends inside this line)"},
                      // A line without a carrier is whole only with its blanked field, at the end
                      // of a file where no line end says that the write was finished.
                      LogDamage{"BlankedFieldCutAtEnd",
                                [](auto& l) { l.back().resize(60); },
                                true,
                                {1, 3},
                                6,
                                "cut short"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnard
