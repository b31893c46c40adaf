/*
 * Feeds a record follower files that grow, shrink or break in a temporary folder, and checks what
 * it finds. The tests build record text, append it in pieces and poll with times they choose, so
 * waits of several seconds pass without sleeping. The poll helper also accepts what it gets, which
 * moves the follower past it, and restore comes before the first poll. Many expected numbers rest
 * on a record without a map being 34 lines long.
 */
#include "net/record_follower.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/record_writer.h"
#include "support/temp_folder.h"

namespace velnard::net {
namespace {

using testing::TempFolder;
using velnard::testing::join;
using velnard::testing::record_lines;
using velnard::testing::TestRecord;
using Clock = std::chrono::steady_clock;

// Carriers count from 1 and codes from 0, so carrier 100 sets codes[99]; a carrier of 0 would
// index before the first code.
TestRecord record(int minute, int carrier, bool map = false) {
  TestRecord r;
  r.time.minute = minute;
  r.carrier = carrier;
  r.codes[carrier - 1] = 0xFC;
  if (map) velnard::testing::mark(r, carrier);
  return r;
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next poll. Binary mode keeps line ends as they are, which lets the tests work out byte offsets
// from string sizes.
void append(const TempFolder& folder, const std::string& name, const std::string& text) {
  std::ofstream(folder.path() / name, std::ios::binary | std::ios::app) << text;
}

// Polls as the program does: what is found is taken care of, and reading goes on after it.
RecordFollower::Found poll(RecordFollower& follower, Clock::time_point now,
                           std::size_t room = 100) {
  RecordFollower::Found found = follower.poll(now, room);
  RecordFollower::Found copy = found;
  follower.accept(copy);
  return found;
}

std::vector<int> carriers(const RecordFollower::Found& found) {
  std::vector<int> bins;
  for (const FoundRecord& r : found.records)
    bins.push_back(r.detection.frequency.carrier);
  return bins;
}

TEST(RecordFollower, TakesEachRecordOnceWhenItIsWhole) {
  TempFolder folder;
  RecordFollower follower(folder.path(), {});
  std::string error;
  ASSERT_TRUE(follower.restore("", false, error));
  const Clock::time_point t0 = Clock::now();
  const std::vector<std::string> first = record_lines(record(7, 100));
  const std::string first_text = join(first);
  // Half a record, and a line without its end.
  append(folder, "SD-Mar05.TXT", first_text.substr(0, 900));
  EXPECT_TRUE(poll(follower, t0).records.empty());
  append(folder, "SD-Mar05.TXT", first_text.substr(900));
  RecordFollower::Found found = poll(follower, t0);
  ASSERT_EQ(carriers(found), std::vector<int>{100});
  EXPECT_EQ(found.records[0].file, "SD-Mar05.TXT");
  EXPECT_EQ(found.records[0].offset, 0u);
  EXPECT_EQ(found.records[0].detection.line, 1);
  EXPECT_TRUE(poll(follower, t0 + std::chrono::seconds(10)).records.empty());

  append(folder, "SD-Mar05.TXT", join(record_lines(record(8, 200))));
  found = poll(follower, t0);
  ASSERT_EQ(carriers(found), std::vector<int>{200});
  EXPECT_EQ(found.records[0].offset, first_text.size());
  EXPECT_EQ(found.records[0].detection.line, 35);
  EXPECT_EQ(follower.positions().at("SD-Mar05.TXT").lines, 68u);
}

TEST(RecordFollower, WaitsForTheCarrierMapOrForTheFileToGoQuiet) {
  TempFolder folder;
  FollowerOptions options;
  options.log_carriers = true;
  RecordFollower follower(folder.path(), options);
  std::string error;
  ASSERT_TRUE(follower.restore("", false, error));
  const Clock::time_point t0 = Clock::now();
  std::vector<std::string> lines = record_lines(record(7, 100, true));
  // These 34 lines are the whole record but for its map, and with log_carriers set that is not yet
  // enough to publish it.
  append(folder, "SD-Mar05.TXT", join({lines.begin(), lines.begin() + 34}));
  EXPECT_TRUE(poll(follower, t0).records.empty());
  append(folder, "SD-Mar05.TXT", join({lines.begin() + 34, lines.end()}));
  RecordFollower::Found found = poll(follower, t0 + std::chrono::milliseconds(100));
  ASSERT_EQ(carriers(found), std::vector<int>{100});
  EXPECT_TRUE(found.records[0].detection.has_map);

  // A record without its map (the settings changed since the scan began) goes when the
  // file has been quiet for a while.
  append(folder, "SD-Mar05.TXT", join(record_lines(record(8, 200))));
  const Clock::time_point t1 = t0 + std::chrono::seconds(1);
  // This poll is the first to see the new text, so the quiet time runs from t1: 2 s is too short,
  // 4 s is enough.
  EXPECT_TRUE(poll(follower, t1).records.empty());
  EXPECT_TRUE(poll(follower, t1 + std::chrono::seconds(2)).records.empty());
  EXPECT_EQ(carriers(poll(follower, t1 + std::chrono::seconds(4))), std::vector<int>{200});
}

TEST(RecordFollower, TheFirstTimeBeginsAtTheEndUnlessAllAreWanted) {
  TempFolder folder;
  append(folder, "SD-Mar05.TXT", join(record_lines(record(7, 100))));
  append(folder, "sd-mar04.txt", join(record_lines(record(7, 150))));
  // The scan is half way through a record when the follower first looks.
  const std::string third = join(record_lines(record(8, 200)));
  append(folder, "SD-Mar05.TXT", third.substr(0, 500));
  append(folder, "POWRDATA.TXT", "not a record file\n");
  std::string error;
  const Clock::time_point t0 = Clock::now();

  RecordFollower fresh(folder.path(), {});
  ASSERT_TRUE(fresh.restore("", true, error));
  RecordFollower::Found found = poll(fresh, t0);
  EXPECT_TRUE(found.records.empty());
  // One note for each of the two record files, whatever the case of their names; POWRDATA.TXT gets
  // none.
  ASSERT_EQ(found.notes.size(), 2u);
  EXPECT_EQ(found.notes[0],
            "SD-Mar05.TXT: its 34 lines already there are not published; what "
            "is added is");
  append(folder, "SD-Mar05.TXT", third.substr(500));
  found = poll(fresh, t0);
  ASSERT_EQ(carriers(found), std::vector<int>{200});
  EXPECT_EQ(found.records[0].detection.line, 35);
  // A file that appears later is read from its start.
  append(folder, "SD-Mar06.TXT", join(record_lines(record(9, 300))));
  EXPECT_EQ(carriers(poll(fresh, t0)), std::vector<int>{300});

  FollowerOptions all;
  all.read_existing = true;
  RecordFollower everything(folder.path(), all);
  ASSERT_TRUE(everything.restore("", true, error));
  // Files come in byte order of their names, capitals first: SD-Mar05.TXT gives 100 and 200,
  // SD-Mar06.TXT 300, then sd-mar04.txt 150.
  EXPECT_EQ(carriers(poll(everything, t0)), (std::vector<int>{100, 200, 300, 150}));
}

TEST(RecordFollower, GoesOnFromSavedPositionsAndAsFarAsThereIsRoom) {
  TempFolder folder;
  for (int i = 1; i <= 5; ++i)
    append(folder, "SD-Mar05.TXT", join(record_lines(record(i, 100 * i))));
  std::string error;
  const Clock::time_point t0 = Clock::now();
  RecordFollower follower(folder.path(), {});
  // With false as the second argument, records already in the folder are read from the start, even
  // with default options.
  ASSERT_TRUE(follower.restore("", false, error));
  EXPECT_EQ(carriers(poll(follower, t0, 2)), (std::vector<int>{100, 200}));
  const std::string saved = RecordFollower::state(follower.positions());

  RecordFollower again(folder.path(), {});
  ASSERT_TRUE(again.restore(saved, false, error)) << error;
  const RecordFollower::Found found = poll(again, t0, 2);
  ASSERT_EQ(carriers(found), (std::vector<int>{300, 400}));
  EXPECT_EQ(found.records[0].detection.line, 69);
  EXPECT_EQ(carriers(poll(again, t0)), std::vector<int>{500});

  RecordFollower damaged(folder.path(), {});
  EXPECT_FALSE(damaged.restore("file SD-Mar05.TXT lots\n", false, error));
}

TEST(RecordFollower, ADamagedRecordIsReportedOnceAndPassedOver) {
  TempFolder folder;
  std::vector<std::string> broken = record_lines(record(7, 100));
  broken[10] = "XYZ";
  append(folder, "SD-Mar05.TXT", join(broken));
  // A write cut in the middle of a line, and the next record appended to it.
  const std::string cut = join(record_lines(record(8, 200)));
  append(folder, "SD-Mar05.TXT", cut.substr(0, 400));
  // The next record begins in the middle of a line, 400 bytes into the cut one, so its start has
  // to be found inside a line too.
  const std::uint64_t sky_line_at = join(broken).size() + 400;
  append(folder, "SD-Mar05.TXT", join(record_lines(record(9, 300))));
  std::string error;
  RecordFollower follower(folder.path(), {});
  ASSERT_TRUE(follower.restore("", false, error));
  const Clock::time_point t0 = Clock::now();
  RecordFollower::Found found = poll(follower, t0);
  ASSERT_EQ(carriers(found), std::vector<int>{300});
  EXPECT_EQ(found.records[0].offset, sky_line_at);
  // One problem is the broken line, the other the cut record.
  ASSERT_EQ(found.problems.size(), 2u);
  EXPECT_EQ(found.problems[0].rfind("SD-Mar05.TXT:11: record at line 1: spectrum line 9", 0), 0u)
      << found.problems[0];
  EXPECT_TRUE(found.problems[0].ends_with("; not published"));
  EXPECT_TRUE(poll(follower, t0 + std::chrono::seconds(10)).problems.empty());
}

TEST(RecordFollower, AFileThatShrankIsReadOnFromItsNewEnd) {
  TempFolder folder;
  append(folder, "SD-Mar05.TXT", join(record_lines(record(7, 100))));
  append(folder, "SD-Mar05.TXT", join(record_lines(record(8, 200))));
  std::string error;
  RecordFollower follower(folder.path(), {});
  ASSERT_TRUE(follower.restore("", false, error));
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(poll(follower, t0).records.size(), 2u);
  folder.write("SD-Mar05.TXT", join(record_lines(record(9, 300))));
  RecordFollower::Found found = poll(follower, t0);
  EXPECT_TRUE(found.records.empty());
  ASSERT_EQ(found.notes.size(), 1u);
  EXPECT_NE(found.notes[0].find("is shorter than when it was read"), std::string::npos);
  append(folder, "SD-Mar05.TXT", join(record_lines(record(10, 400))));
  found = poll(follower, t0);
  ASSERT_EQ(carriers(found), std::vector<int>{400});
  EXPECT_EQ(found.records[0].detection.line, 35);
}

}  // namespace
}  // namespace velnard::net
