// What the broker is told of the station's candidates as the searches find them: each sky
// candidate retained in its latest form, cleared when it is gone, no longer a sky candidate
// or too old; nothing again after a restart.
#include "net/candidate_watch.h"

#include <gtest/gtest.h>

namespace velnard::net {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNight = 1798059600;  // 2026-12-23T21:00:00Z

exchange::CandidateMessage candidate(const std::string& id, std::int64_t last_utc_s) {
  exchange::CandidateMessage c;
  c.station = "HOME";
  c.id = id;
  c.track_class = "sky candidate";
  c.test = "transit";
  c.first_utc_s = last_utc_s - 480;
  c.transit_utc_s = last_utc_s - 240;
  c.last_utc_s = last_utc_s;
  c.frequency_hz = 1420001500;
  c.detections = 12;
  return c;
}

std::vector<std::string> ids(const std::vector<exchange::CandidateMessage>& list) {
  std::vector<std::string> out;
  for (const auto& m : list)
    out.push_back(m.id);
  return out;
}

std::vector<std::string> ids(const std::vector<Withdrawal>& list) {
  std::vector<std::string> out;
  for (const auto& w : list)
    out.push_back(w.id + ": " + w.why);
  return out;
}

TEST(CandidateWatch, RetainsEachInItsLatestFormAndClearsWhatIsGone) {
  CandidateWatch watch(3 * kDay);
  const std::int64_t now = kNight + 3600;
  std::vector<exchange::CandidateMessage> found = {
      candidate("a:1:1", kNight), candidate("b:1:2", kNight), candidate("c:1:3", kNight)};
  found[2].track_class = "interference";  // never a sky candidate: nothing to the network
  CandidateNews news = watch.compare(found, now);
  EXPECT_EQ(ids(news.sky), (std::vector<std::string>{"a:1:1", "b:1:2"}));
  EXPECT_EQ(ids(news.changed), (std::vector<std::string>{"a:1:1", "b:1:2"}));
  EXPECT_TRUE(news.withdrawn.empty());
  watch.published(news);
  EXPECT_TRUE(watch.compare(found, now).changed.empty());

  // A restart knows what the broker holds.
  CandidateWatch again(3 * kDay);
  again.restore("file SD-Dec23.TXT 100 4\n" + watch.state() +
                "candidate SD-Dec23.TXT:1/949 0123456789abcdef\n");
  EXPECT_EQ(again.state(), watch.state());
  news = again.compare(found, now);
  EXPECT_TRUE(news.changed.empty());
  EXPECT_TRUE(news.withdrawn.empty());

  // One grows, one turns out to be interference, one is no longer found.
  found[0].detections = 20;
  found[1].track_class = "interference";
  found[1].test = "drift";
  news = again.compare({found[0], found[1]}, now);
  EXPECT_EQ(ids(news.changed), std::vector<std::string>{"a:1:1"});
  EXPECT_EQ(ids(news.withdrawn),
            std::vector<std::string>{"b:1:2: it is no longer a sky candidate (drift)"});
  again.published(news);
  news = again.compare({}, now);
  EXPECT_EQ(ids(news.withdrawn), std::vector<std::string>{"a:1:1: the search no longer finds it"});
  again.published(news);
  EXPECT_EQ(again.state(), "");
  EXPECT_FALSE(again.next_ageing_utc_s());
}

TEST(CandidateWatch, ACandidateOlderThanTheAgeIsNotSentAndIsClearedWhenItGetsThere) {
  CandidateWatch watch(3 * kDay);
  const std::vector<exchange::CandidateMessage> found = {candidate("old:1:1", kNight - 4 * kDay),
                                                         candidate("new:1:2", kNight)};
  CandidateNews news = watch.compare(found, kNight + 60);
  EXPECT_EQ(ids(news.changed), std::vector<std::string>{"new:1:2"});
  EXPECT_EQ(ids(news.sky), std::vector<std::string>{"new:1:2"});
  watch.published(news);
  EXPECT_EQ(watch.next_ageing_utc_s(), kNight + 3 * kDay);
  EXPECT_TRUE(watch.aged(kNight + 3 * kDay - 1).withdrawn.empty());
  news = watch.aged(kNight + 3 * kDay);
  EXPECT_EQ(ids(news.withdrawn),
            std::vector<std::string>{"new:1:2: its last detection is older than 3 days"});
  watch.published(news);
  // Found again by a later search, it stays off the broker.
  EXPECT_TRUE(watch.compare(found, kNight + 3 * kDay).changed.empty());
  EXPECT_TRUE(watch.compare(found, kNight + 3 * kDay).withdrawn.empty());
}

}  // namespace
}  // namespace velnard::net
