/*
 * Feeds the web API's text functions fixed input and checks what they give back. Two tests read
 * text into values, a record's time and a CSV table; the others turn values held in memory into
 * JSON answers or a URL. The detections test ties two paths together: the answer written in pieces
 * has to parse to the same JSON that detections_json builds at once. No files or server are used,
 * so each test builds its input itself.
 */
#include "web/api_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "viewer/night.h"
#include "viewer/output_tables.h"
#include "web/night_index.h"

namespace velnard::web {
namespace {

TEST(ApiJson, RecordTimes) {
  const CalendarTime t{2026, 12, 23, 21, 7, 44};
  const std::int64_t s = view::wall_seconds(t);
  struct Case {
    const char* text;
    std::int64_t wall_s;
    std::optional<int> offset;
  };
  // The wall time is what the text says, whatever offset follows: with +01:00 and with -05:30
  // wall_s stays s and only offset_minutes differs, 60 and -(5 * 60 + 30) = -330. Z gives an
  // offset of 0, which is not the same as none. Parts left out count as zero, so a date alone is
  // 21 * 3600 + 7 * 60 + 44 = 76064 seconds before s.
  for (const Case& c :
       {Case{"2026-12-23T21:07:44", s, {}}, Case{"2026-12-23 21:07:44", s, {}},
        Case{"2026-12-23T21:07", s - 44, {}}, Case{"2026-12-23", s - 21 * 3600 - 7 * 60 - 44, {}},
        Case{"2026-12-23T21:07:44+01:00", s, 60}, Case{"2026-12-23T21:07:44-05:30", s, -330},
        Case{"2026-12-23T21:07Z", s - 44, 0}}) {
    const std::optional<RecordTime> parsed = parse_record_time(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->wall_s, c.wall_s) << c.text;
    EXPECT_EQ(parsed->offset_minutes, c.offset) << c.text;
  }
  // A time of day needs its minutes, an offset needs a time of day and two-digit hours, and hour
  // 24 is refused.
  for (const char* bad : {"", "2026-12-23T21", "2026-13-01", "2026-12-23T24:00:00", "2026-12-23Z",
                          "2026-12-23T21:07:44+1:00", "2026-12-23T21:07:44+25:00", "26-12-23",
                          "2026-12-23T21:07:4x", "yesterday"})
    EXPECT_FALSE(parse_record_time(bad)) << bad;
}

TEST(ApiJson, CsvTables) {
  // The limit of 2 counts rows, not lines: the header and the blank line use none of it, and the
  // line break inside the quotes ends no row. Row 3 is therefore the one left out.
  const CsvTable table = read_csv(
      "id,note,confirmed_by\r\n1,\"a, b\",\r\n\n2,\"say \"\"hi\"\"\",\"DL1ABC\nG4XYZ\"\n3,x,y", 2);
  EXPECT_EQ(table.columns, (std::vector<std::string>{"id", "note", "confirmed_by"}));
  ASSERT_EQ(table.rows.size(), 2u);
  // The row has two fields for three columns; the missing one comes back empty, so a row can be
  // indexed by column.
  EXPECT_EQ(table.rows[0], (std::vector<std::string>{"1", "a, b", ""}));
  EXPECT_EQ(table.rows[1], (std::vector<std::string>{"2", "say \"hi\"", "DL1ABC\nG4XYZ"}));
  EXPECT_EQ(table.left_out, 1u);
  EXPECT_TRUE(read_csv("", 10).columns.empty());
}

// The page offers every table of velnard-view's list that the drawing holds, in the list's
// order, and nothing else by that name.
TEST(ApiJson, ThePicturesListEveryTableOfTheViewer) {
  std::vector<std::string> names = {"candidates.txt", "night-Dec23.png", "notes.csv"};
  std::vector<std::string> tables;
  for (const view::OutputTable& table : view::output_tables()) {
    names.push_back(table.file);
    tables.push_back(table.file);
  }
  // Sorting gives the names an order of their own, so the comparison below also shows that the
  // answer does not just follow the order it was handed.
  std::sort(names.begin(), names.end());
  const nlohmann::json answer = pictures_json({}, names, {}, std::nullopt);
  std::vector<std::string> listed;
  for (const nlohmann::json& table : answer["tables"])
    listed.push_back(table["name"]);
  EXPECT_EQ(listed, tables);
}

TEST(ApiJson, ThePowerPlotKeepsEveryDipAndBurst) {
  std::vector<PowerSummary> entries;
  for (int i = 0; i < 20000; ++i) {
    PowerSummary e;
    e.wall_s = 1000 + i;
    e.power = 500 + (i % 7);
    entries.push_back(e);
  }
  // One high, one low and one missing value among powers of 500 to 506: averaging neighbours would
  // flatten the first two.
  entries[12345].power = 9000;
  entries[777].power = 3;
  entries[4000].power = NAN;
  const nlohmann::json plot = power_json(entries, 1000, 6);
  EXPECT_EQ(plot["entries"], 20000);
  const auto& points = plot["points"];
  EXPECT_LE(points.size(), kMostPowerPoints);
  double low = 1e9, high = 0;
  for (const auto& p : points) {
    // Asserted before the reading below, since get<double>() throws on a JSON null; entry 4000 has
    // no power and must not leave such a point.
    ASSERT_FALSE(p[1].is_null());
    low = std::min(low, p[1].get<double>());
    high = std::max(high, p[1].get<double>());
  }
  EXPECT_EQ(low, 3);
  EXPECT_EQ(high, 9000);
  // Below the limit every entry is a point, in order.
  entries.resize(50);
  // The last entry is at 1000 + 49, and its point stands at 49.
  const nlohmann::json few = power_json(entries, 1000, 1);
  ASSERT_EQ(few["points"].size(), 50u);
  EXPECT_EQ(few["points"][49][0], 49);
}

// The list of detections written a piece at a time is the whole answer, read from any
// offset on, and odd bytes in a name or a damaged sky line come out as JSON can carry them.
TEST(ApiJson, TheDetectionsAnswerInPiecesIsTheWholeAnswer) {
  std::vector<DetectionSummary> detections(300);
  for (std::size_t i = 0; i < detections.size(); ++i) {
    DetectionSummary& d = detections[i];
    // One name holds a quote, a backslash, a byte that is not UTF-8, a control character and a
    // proper two-byte letter.
    d.file = i == 7 ? "SD-\"odd\\\xff\x01\xc3\xa9.TXT" : "SD-Dec23.TXT";
    d.line = static_cast<int>(1 + 38 * i);
    d.time = {2026, 12, 23, 21, static_cast<int>(i / 60), static_cast<int>(i % 60), 2461398.375};
    d.frequency = {1420000000 + 200 * static_cast<std::int64_t>(i), 127.5, i == 9 ? NAN : 500.25,
                   static_cast<std::int32_t>(i)};
    d.sky = {InlineText<16>("-0d 30m 0s"), InlineText<16>("19h 7m 24s"),
             InlineText<12>("19:07:24")};
  }
  // A surrogate and an overlong form where the right ascension's digits were: no UTF-8.
  detections[8].sky.ra = InlineText<16>("\xed\xa0\x80h \xe0\x80\xb7m 24s");
  // These point into detections, which must not grow or move while the answer is in use.
  std::vector<const DetectionSummary*> pointers;
  for (const DetectionSummary& d : detections)
    pointers.push_back(&d);
  DetectionsAnswer answer(nullptr, pointers, 5, 1000, 8192, 60);
  std::string whole;
  // more() appends to whole and is told the offset reached so far. If it gives false early the
  // loop ends, and the length check below fails.
  while (whole.size() < answer.length() && answer.more(whole.size(), whole)) {
  }
  ASSERT_EQ(whole.size(), answer.length());
  const nlohmann::json expected = detections_json(detections, 5, 1000, 8192, 60);
  // 1000 seconds are 16 min 40 s on the station's own clock; the offset of 60 minutes is only
  // written behind, not added.
  EXPECT_EQ(expected["since"], "1970-01-01T00:16:40+01:00");
  EXPECT_EQ(nlohmann::json::parse(whole), expected);
  EXPECT_EQ(expected["detections"][7]["file"], "SD-\"odd\\\xef\xbf\xbd\x01\xc3\xa9.TXT");
  // One replacement character for each of the three bad bytes, not one for the whole sequence.
  const std::string replaced3 = "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd";
  EXPECT_EQ(expected["detections"][8]["ra"], replaced3 + "h " + replaced3 + "m 24s");
  EXPECT_TRUE(expected["detections"][8]["ra_hours"].is_null());
  EXPECT_TRUE(expected["detections"][9]["power"].is_null());
  // The minus sign of "-0d" must survive although the degrees are zero: 30 minutes south are -0.5.
  EXPECT_EQ(expected["detections"][0]["dec_degrees"], -0.5);
  EXPECT_DOUBLE_EQ(expected["detections"][0]["ra_hours"].get<double>(),
                   19 + 7 / 60.0 + 24 / 3600.0);
  // A range from the middle, then one before it.
  for (const std::uint64_t from : {whole.size() / 2, std::uint64_t{3}}) {
    std::string part;
    while (from + part.size() < answer.length() && answer.more(from + part.size(), part)) {
    }
    EXPECT_TRUE(part == whole.substr(from)) << from;
  }
}

TEST(ApiJson, UrlsOfOddNames) {
  EXPECT_EQ(record_picture_url("SD-Dec23.TXT", 35), "/record/SD-Dec23.TXT/35.png");
  // The slash in the name is escaped too, or it would split the name into two parts of the path.
  EXPECT_EQ(record_picture_url("sd-a b%/.txt", 1), "/record/sd-a%20b%25%2F.txt/1.png");
}

}  // namespace
}  // namespace velnard::web
