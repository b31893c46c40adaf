/*
 * Checks read_record_file on texts made from synthetic records: a sky line, a frequency line, 32
 * spectrum lines of 64 hex digits and, where there is a carrier map, 4 more lines of 64. Whole
 * records are compared with their source bin by bin. Damaged ones are placed between or after
 * whole ones, to show that the fault is reported once and the neighbours survive. The expected
 * line numbers and byte offsets follow from these sizes: a record takes 38 lines with its map and
 * 34 without, so a change of layout touches nearly all of them.
 */
#include "files/record_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "support/record_writer.h"

namespace velnard {
namespace {

using testing::append;
using testing::join;
using testing::record_lines;
using testing::sky_line;
using testing::TestRecord;

// Every code 0..255 in turn, so that any mix-up of bins or nibbles shows.
TestRecord patterned_record(int hour, std::int32_t carrier, bool with_map) {
  TestRecord r;
  // The hour also enters the frequency and the codes, so records built with different hours differ
  // in all three.
  r.time.hour = hour;
  r.carrier = carrier;
  r.frequency_100hz = 14200000 + hour;
  // 37 is odd, so k * 37 modulo 256 takes each value once in 256 steps. With hour 21, bin 1 gets
  // 21, bin 2 gets 58, and bin 8 gets 280 & 255 = 24.
  for (int k = 0; k < 1024; ++k)
    r.codes[k] = static_cast<std::uint8_t>((k * 37 + hour) & 255);
  if (with_map) {
    // These bins sit at the edges of map bytes: 8 and 15 are the lowest and highest bit of byte 1,
    // 511 the highest of byte 63, and 1023 the highest of byte 127, the last one.
    for (int bin : {8, 15, 511, carrier, 1023})
      testing::mark(r, bin);
  }
  return r;
}

// Compares a detection with the record it was written from. A failed ASSERT leaves only this
// function, so the calling test goes on to its next record; the trace tells which record failed.
void expect_same(const Detection& d, const TestRecord& r, int line) {
  SCOPED_TRACE("record at line " + std::to_string(line));
  EXPECT_EQ(d.line, line);
  EXPECT_EQ(d.time.hour, r.time.hour);
  EXPECT_EQ(d.frequency.frequency_hz, static_cast<std::int64_t>(r.frequency_100hz) * 100);
  EXPECT_EQ(d.frequency.carrier, r.carrier);
  for (int bin = 1; bin <= 1024; ++bin) {
    // Bins count from 1 and the array from 0, so bin 1 is codes[0].
    ASSERT_EQ(d.code(bin), r.codes[bin - 1]) << "bin " << bin;
  }
  EXPECT_EQ(d.has_map, r.map.has_value());
  for (int bin = 1; bin <= 1024; ++bin) {
    // The map has 128 bytes, for bins 0 to 1023. Bin 1024 would fall in byte 128, past the end, so
    // it must be excluded before the lookup and is expected to be unmarked. Bin 23 is bit 7 of
    // byte 2.
    const bool set = r.map && bin < 1024 && ((*r.map)[bin >> 3] >> (bin & 7) & 1);
    ASSERT_EQ(d.marked(bin), set) << "bin " << bin;
  }
}

class LineEnds : public ::testing::TestWithParam<const char*> {};

TEST_P(LineEnds, ReadsRecordsWithAndWithoutTheCarrierMap) {
  // The carriers 512, 1 and 1024 take the middle and both ends of the bin range. The record
  // without a map stands between two with one, so the reader has to find out for each record
  // whether map lines follow.
  const TestRecord a = patterned_record(21, 512, true);
  const TestRecord b = patterned_record(22, 1, false);
  const TestRecord c = patterned_record(23, 1024, true);
  std::vector<std::string> lines;
  for (const TestRecord* r : {&a, &b, &c})
    append(lines, record_lines(*r));

  const RecordFileContents contents = read_record_file(join(lines, GetParam()));
  EXPECT_TRUE(contents.problems.empty());
  ASSERT_EQ(contents.detections.size(), 3u);
  expect_same(contents.detections[0], a, 1);
  expect_same(contents.detections[1], b, 39);
  expect_same(contents.detections[2], c, 73);

  const Detection& first = contents.detections[0];
  EXPECT_EQ(first.sky_line, sky_line(a.time));
  EXPECT_EQ(first.sky_line.size(), 77u);
  EXPECT_EQ(first.time.year, 1994);
  EXPECT_EQ(first.time.month, 3);
  EXPECT_EQ(first.time.day, 5);
  EXPECT_EQ(first.time.minute, 7);
  EXPECT_EQ(first.time.second, 44);
  EXPECT_EQ(first.frequency.offset_text, "128.0000");
  EXPECT_EQ(first.frequency.power_text, "1234.56");
}

std::string line_end_name(const ::testing::TestParamInfo<const char*>& info) {
  return std::string(info.param) == "\n" ? "Lf" : "CrLf";
}

INSTANTIATE_TEST_SUITE_P(LfAndCrLf, LineEnds, ::testing::Values("\n", "\r\n"), line_end_name);

TEST(RecordFile, MapBitsAndHexDigitsFollowTheWrittenLayout) {
  TestRecord r;
  r.codes[0] = 0xFC;  // the largest bin, scaled to 63
  r.codes[1] = 0x0A;
  r.codes[1023] = 0xFF;
  testing::mark(r, 8);   // map byte 1 is written 01
  testing::mark(r, 23);  // map byte 2 is written 80
  std::vector<std::string> lines = record_lines(r);
  // Checks the writer before the reader: two digits to a bin, high nibble first. lines[2] is the
  // first spectrum line and lines[34] the first map line.
  ASSERT_EQ(lines[2].substr(0, 4), "FC0A");
  ASSERT_EQ(lines[34].substr(0, 6), "000180");
  // Lower-case digits, as a hand edit may leave them, read the same.
  lines[2][1] = 'c';
  lines[2][3] = 'a';

  const RecordFileContents contents = read_record_file(join(lines));
  ASSERT_TRUE(contents.problems.empty());
  ASSERT_EQ(contents.detections.size(), 1u);
  const Detection& d = contents.detections[0];
  EXPECT_EQ(d.code(1), 0xFC);
  EXPECT_EQ(d.code(2), 0x0A);
  EXPECT_EQ(d.code(3), 0);
  EXPECT_EQ(d.code(1024), 0xFF);
  std::set<int> marked;
  for (int bin = 1; bin <= 1024; ++bin) {
    if (d.marked(bin)) marked.insert(bin);
  }
  // Comparing the whole set also shows that no other bin is marked, as would happen with the bits
  // of a byte read in reverse: bin 8 would then come out as 15.
  EXPECT_EQ(marked, (std::set<int>{8, 23}));
}

TEST(RecordFile, BlankLinesAndTheDosEndMarkBetweenRecordsAreIgnored) {
  const std::string one = join(record_lines(patterned_record(1, 5, true)), "\r\n");
  const std::string two = join(record_lines(patterned_record(2, 6, false)), "\r\n");
  // The second record has no map, so the end mark stands where a map line could begin and must not
  // be taken for a damaged one.
  const RecordFileContents contents = read_record_file("\r\n" + one + "\r\n  \r\n" + two + "\x1A");
  EXPECT_TRUE(contents.problems.empty());
  ASSERT_EQ(contents.detections.size(), 2u);
  // One blank line, 38 lines of the first record and two more blank lines come before it: 1 + 38 +
  // 2 = 41. Skipped lines still count.
  EXPECT_EQ(contents.detections[1].line, 42);
}

TEST(RecordFile, AWholeRecordWithoutItsLastLineEndIsKept) {
  std::string text = join(record_lines(patterned_record(1, 5, true)));
  text.pop_back();
  const RecordFileContents contents = read_record_file(text);
  EXPECT_TRUE(contents.problems.empty());
  ASSERT_EQ(contents.detections.size(), 1u);
  EXPECT_TRUE(contents.detections[0].has_map);
}

// A damaged record between two whole ones: the whole ones are read, the damage is reported
// once, at the line where it shows.
struct Damage {
  const char* name;
  // It must leave at least one line, since the test looks at the last one. A last line ending in
  // "<cut>" asks the test to join the next record to it.
  std::function<void(std::vector<std::string>&)> damage;  // lines of the middle record
  int line;                                               // of the problem, in the file
  const char* message;                                    // a part of its text
  // The middle record has carrier 200, so the default means that it alone is lost. Cases that
  // leave it whole list all three.
  std::vector<std::int32_t> carriers = {100, 300};        // of the records read
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const Damage& c, std::ostream* out) {
  *out << c.name;
}

class DamagedRecord : public ::testing::TestWithParam<Damage> {};

// The middle record starts at line 39 and has a carrier map; its spectrum lines are 41..72
// and its map lines 73..76.
TEST_P(DamagedRecord, IsReportedAndSkipped) {
  const Damage& c = GetParam();
  std::vector<std::string> middle = record_lines(patterned_record(2, 200, true));
  c.damage(middle);
  std::vector<std::string> lines = record_lines(patterned_record(1, 100, true));
  const std::vector<std::string> last = record_lines(patterned_record(3, 300, false));
  // A cut line that lost its line end has the next record's sky line appended to it.
  if (middle.back().ends_with("<cut>")) {
    // Takes off the five characters of the "<cut>" marker, which must not reach the reader.
    middle.back().resize(middle.back().size() - 5);
    middle.back() += last.front();
    append(lines, middle);
    // The sky line of the last record is already part of the cut line, so only the lines after it
    // are added.
    lines.insert(lines.end(), last.begin() + 1, last.end());
  } else {
    append(lines, middle);
    append(lines, last);
  }

  const RecordFileContents contents = read_record_file(join(lines, "\r\n"));
  std::vector<std::int32_t> carriers;
  for (const Detection& d : contents.detections)
    carriers.push_back(d.frequency.carrier);
  EXPECT_EQ(carriers, c.carriers);
  // Exactly one problem: the lines left over from the damaged record must not be reported again
  // one by one.
  ASSERT_EQ(contents.problems.size(), 1u);
  EXPECT_EQ(contents.problems[0].line, c.line);
  EXPECT_NE(contents.problems[0].message.find(c.message), std::string::npos)
      << contents.problems[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedRecord,
    ::testing::Values(
        Damage{"ShortSpectrumLine", [](auto& l) { l[6].pop_back(); }, 45,
               "record at line 39: spectrum line 5 of 32: 63 characters, expected 64"},
        Damage{"LongSpectrumLine", [](auto& l) { l[6] += "0"; }, 45, "65 characters"},
        Damage{"BadHexDigit", [](auto& l) { l[6][16] = 'G'; }, 45,
               "'G' in column 17 is not a hex digit"},
        Damage{"ControlCharacter", [](auto& l) { l[2][0] = '\0'; }, 41, "byte 0x00 in column 1"},
        Damage{"BlankLineInside", [](auto& l) { l.insert(l.begin() + 5, ""); }, 44,
               "spectrum line 4 of 32: 0 characters"},
        Damage{"CutMidSpectrumNextRecordOnTheSameLine",
               [](auto& l) {
                 l.resize(13);
                 // The 20 characters kept here and the 77 of the next sky line give the 97 in the
                 // message.
                 l[12] = l[12].substr(0, 20) + "<cut>";
               },
               51,
               "spectrum line 11 of 32: 97 characters, expected 64 (the next record begins "
               "inside this line)"},
        Damage{"CutAtALineEndNextRecordFollows", [](auto& l) { l.resize(14); }, 53,
               "spectrum line 13 of 32: 77 characters, expected 64 (the next record begins here)"},
        Damage{"MapCutShort", [](auto& l) { l.resize(36); }, 75,
               "carrier map line 3 of 4: 77 characters, expected 64 (the next record begins here)"},
        Damage{"BadHexInMap", [](auto& l) { l[35][63] = 'x'; }, 74,
               "carrier map line 2 of 4: 'x' in column 64"},
        Damage{"FrequencyLineGarbled", [](auto& l) { l[1].replace(l[1].find("Power"), 5, "Powr"); },
               40, "frequency line unreadable: no \"   Power:\" after the offset"},
        Damage{"FrequencyLineWithoutCarrier",
               [](auto& l) { l[1] = testing::frequency_line(14200002, 128, 10, 0); }, 40,
               "it has no carrier field"},
        Damage{"FrequencyLineMissing", [](auto& l) { l.erase(l.begin() + 1); }, 40,
               "frequency line unreadable: it does not begin with \"Freq:\""},
        Damage{"SkyLineShort", [](auto& l) { l[0].erase(30, 1); }, 39,
               "not the start of a record (has 76 characters, a sky line has 77)"},
        Damage{"SkyLineUnknownMonth", [](auto& l) { l[0].replace(4, 3, "Mrz"); }, 39,
               "no calendar time at its head"},
        // The record before a damaged sky line is whole: the line is no carrier map.
        Damage{"DamagedSkyLineAfterARecordWithoutMap",
               [](auto& l) {
                 l.resize(34);
                 l.push_back(sky_line({}).substr(0, 40));
               },
               73,
               "not the start of a record (has 40 characters",
               {100, 200, 300}},
        Damage{"JunkLineBetweenRecords",
               [](auto& l) { l.insert(l.begin(), "clear sky"); },
               39,
               "not the start of a record",
               {100, 200, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

// A record whose write was cut by the end of the file, after `keep` characters of it.
class CutAtEnd : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CutAtEnd, IsReportedAndTheRecordsBeforeItAreKept) {
  // The first record is whole and has no map, so the cut record begins where a map line could
  // stand.
  const std::string whole = join(record_lines(patterned_record(1, 100, false)));
  // The offset counts from the start of the second record and includes line ends of one character:
  // 77 + 1 for the sky line, 69 + 1 for the frequency line, which makes 148, then 64 + 1 for each
  // spectrum or map line.
  const std::string cut = join(record_lines(patterned_record(2, 200, true))).substr(0, GetParam());
  const RecordFileContents contents = read_record_file(whole + cut);
  ASSERT_EQ(contents.detections.size(), 1u);
  EXPECT_EQ(contents.detections[0].frequency.carrier, 100);
  ASSERT_EQ(contents.problems.size(), 1u) << "cut after " << GetParam();
  const std::string& message = contents.problems[0].message;
  // Some cuts fall right after a line end and others inside a line, so either wording is accepted.
  EXPECT_TRUE(message.find("end of the file") != std::string::npos ||
              message.find("the file ends inside this line") != std::string::npos)
      << message;
}

// After the sky line's end; inside the frequency line; after it; inside spectrum line 1;
// after spectrum line 12; inside spectrum line 32; inside map line 2.
INSTANTIATE_TEST_SUITE_P(Points, CutAtEnd,
                         ::testing::Values(78, 78 + 40, 78 + 70, 148 + 30, 148 + 12 * 65,
                                           148 + 31 * 65 + 63, 148 + 32 * 65 + 65 + 10),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return "AtByte" + std::to_string(info.param);
                         });

TEST(RecordFile, ARecordCutRightAfterItsSpectrumIsKeptWithoutItsMap) {
  // Nothing tells it from a record written without a map.
  const std::string text =
      join(record_lines(patterned_record(2, 200, true))).substr(0, 148 + 32 * 65);
  const RecordFileContents contents = read_record_file(text);
  EXPECT_TRUE(contents.problems.empty());
  ASSERT_EQ(contents.detections.size(), 1u);
  EXPECT_FALSE(contents.detections[0].has_map);
}

}  // namespace
}  // namespace velnard
