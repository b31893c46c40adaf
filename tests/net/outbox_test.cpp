#include "net/outbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace velnard::net {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::vector<OutgoingMessage> messages(int first, int count) {
  std::vector<OutgoingMessage> list;
  for (int i = first; i < first + count; ++i)
    list.push_back({"velnard/A/detection", "{\"n\":" + std::to_string(i) + "}"});
  return list;
}

std::vector<std::string> payloads_taken(Outbox& outbox) {
  std::vector<std::string> payloads;
  std::string error;
  while (const std::optional<QueuedMessage> m = outbox.take(error))
    payloads.push_back(m->message.payload);
  EXPECT_EQ(error, "");
  return payloads;
}

// An outbox opened on the folder, the test failing when it cannot be.
struct Opened {
  explicit Opened(const fs::path& folder, std::size_t limit = Outbox::kDefaultLimit)
      : outbox(folder, limit) {
    std::string error;
    EXPECT_TRUE(outbox.open(error, notes)) << error;
  }
  Outbox outbox;
  std::vector<std::string> notes;
};

const char* kLog = "MQTTQUEUE/log";

TEST(Outbox, MessagesLeaveOnlyWhenDeliveredAndSurviveARestart) {
  TempFolder folder;
  std::string error;
  {
    Opened opened(folder.path());
    Outbox& outbox = opened.outbox;
    EXPECT_FALSE(outbox.has_state());
    std::vector<OutgoingMessage> batch = messages(1, 3);
    batch[2] = {"velnard/A/candidate/SD-Jan01.TXT:1:9", "{\"n\":3}", true, 1798059600};
    ASSERT_TRUE(outbox.commit(batch, "file SD-Jan01.TXT 100 4\n", error)) << error;
    EXPECT_EQ(outbox.waiting(), 3u);
    const std::optional<QueuedMessage> first = outbox.take(error);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message.topic, "velnard/A/detection");
    EXPECT_EQ(first->message.payload, "{\"n\":1}");
    const std::optional<QueuedMessage> second = outbox.take(error);
    ASSERT_TRUE(second);
    outbox.delivered(second->number);
    ASSERT_TRUE(outbox.write_delivered(error)) << error;
    EXPECT_EQ(outbox.waiting(), 2u);
    // The first was handed out but never acknowledged: the program ends here.
  }
  Opened opened(folder.path());
  Outbox& outbox = opened.outbox;
  EXPECT_TRUE(opened.notes.empty());
  EXPECT_TRUE(outbox.has_state());
  EXPECT_EQ(outbox.reader_state(), "file SD-Jan01.TXT 100 4\n");
  EXPECT_EQ(outbox.waiting(), 2u);
  const std::optional<QueuedMessage> first = outbox.take(error);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message.payload, "{\"n\":1}");
  EXPECT_FALSE(first->message.retain);
  const std::optional<QueuedMessage> third = outbox.take(error);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->message.topic, "velnard/A/candidate/SD-Jan01.TXT:1:9");
  EXPECT_TRUE(third->message.retain);
  EXPECT_EQ(third->message.expires_utc_s, 1798059600);
  EXPECT_FALSE(outbox.take(error));
  // Numbers go on after the earlier run's.
  ASSERT_TRUE(outbox.commit(messages(4, 1), "", error));
  const std::optional<QueuedMessage> fourth = outbox.take(error);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->number, 4u);
  EXPECT_EQ(fourth->message.payload, "{\"n\":4}");
}

// What a crash or a power cut can leave at the log's end: a batch whose positions were never
// written, or a write cut short. The last whole batch stands, and its records are read again.
TEST(Outbox, ADamagedEndIsCutOffAndTheBatchBeforeItStands) {
  const struct {
    const char* what;
    void (*damage)(const fs::path& log, std::uintmax_t size_before);
    bool told;
  } kCases[] = {
      {"the batch's state cut off",
       [](const fs::path& log, std::uintmax_t) { fs::resize_file(log, fs::file_size(log) - 30); },
       true},
      {"half of a message",
       [](const fs::path& log, std::uintmax_t before) { fs::resize_file(log, before + 20); }, true},
      {"a byte changed",
       [](const fs::path& log, std::uintmax_t) {
         std::fstream f(log, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(-8, std::ios::end);
         f.put('X');
       },
       true},
      {"messages without their state",
       [](const fs::path& log, std::uintmax_t before) {
         std::ifstream in(log, std::ios::binary);
         const std::string text(std::istreambuf_iterator<char>(in), {});
         const std::size_t state = text.rfind("\ns ");
         fs::resize_file(log, state + 1);
         EXPECT_GT(state + 1, before);
       },
       false},
  };
  for (const auto& c : kCases) {
    TempFolder folder;
    std::string error;
    std::uintmax_t before = 0;
    {
      Opened opened(folder.path());
      ASSERT_TRUE(opened.outbox.commit(messages(1, 2), "positions after 2\n", error));
      before = fs::file_size(folder.path() / kLog);
      ASSERT_TRUE(opened.outbox.commit(messages(3, 2), "positions after 4\n", error));
    }
    c.damage(folder.path() / kLog, before);
    {
      Opened opened(folder.path());
      EXPECT_EQ(opened.notes.size(), c.told ? 1u : 0u) << c.what;
      if (c.told && !opened.notes.empty()) {
        EXPECT_NE(opened.notes[0].find("bytes at its end do not read"), std::string::npos)
            << opened.notes[0];
      }
      EXPECT_EQ(opened.outbox.reader_state(), "positions after 2\n") << c.what;
      EXPECT_EQ(fs::file_size(folder.path() / kLog), before) << c.what;
      // The records read again take numbers 3 and 4 once more.
      ASSERT_TRUE(opened.outbox.commit(messages(3, 2), "positions after 4\n", error));
    }
    Opened opened(folder.path());
    EXPECT_TRUE(opened.notes.empty()) << c.what;
    EXPECT_EQ(payloads_taken(opened.outbox),
              (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}", "{\"n\":4}"}))
        << c.what;
  }
}

TEST(Outbox, TheLogIsWrittenAfreshOnceMostOfItIsDelivered) {
  TempFolder folder;
  std::string error;
  const std::string payload(500, 'x');
  {
    Opened opened(folder.path());
    Outbox& outbox = opened.outbox;
    std::uint64_t kept = 0;
    for (int batch = 0; batch < 40; ++batch) {
      std::vector<OutgoingMessage> list(100, {"velnard/A/detection", payload});
      ASSERT_TRUE(outbox.commit(list, "after " + std::to_string(batch) + "\n", error)) << error;
      while (const std::optional<QueuedMessage> m = outbox.take(error)) {
        if (kept == 0) {
          kept = m->number;  // one stays unacknowledged all along
          continue;
        }
        outbox.delivered(m->number);
      }
      ASSERT_TRUE(outbox.write_delivered(error)) << error;
    }
    // 2 MB of messages went through; what is left is one message and the state.
    EXPECT_LT(fs::file_size(folder.path() / kLog), 1u << 20);
    EXPECT_EQ(outbox.waiting(), 1u);
    ASSERT_TRUE(outbox.commit(messages(1, 1), "at the end\n", error));
  }
  Opened opened(folder.path());
  EXPECT_EQ(opened.outbox.reader_state(), "at the end\n");
  EXPECT_EQ(payloads_taken(opened.outbox), (std::vector<std::string>{payload, "{\"n\":1}"}));
}

TEST(Outbox, TakesOverTheQueueOfAnEarlierVersion) {
  TempFolder folder;
  fs::create_directory(folder.path() / "MQTTQUEUE");
  folder.write("MQTTQUEUE/state", "velnard-net queue 1\nnext 4\nfile SD-Jan01.TXT 100 4\n");
  folder.write("MQTTQUEUE/000000000001.msg", "velnard/A/detection\n{\"n\":1}");
  folder.write("MQTTQUEUE/000000000003.msg", "velnard/A/detection\n{\"n\":3}");
  // Written by a run that stopped before its positions.
  folder.write("MQTTQUEUE/000000000004.msg", "velnard/A/detection\n{\"n\":4}");
  folder.write("MQTTQUEUE/000000000005.msg.part", "velnard/A/det");
  {
    Opened opened(folder.path());
    ASSERT_EQ(opened.notes.size(), 1u);
    EXPECT_NE(opened.notes[0].find("the queue of an earlier version, 2 messages, is taken over"),
              std::string::npos)
        << opened.notes[0];
    EXPECT_EQ(opened.outbox.reader_state(), "file SD-Jan01.TXT 100 4\n");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"MQTTQUEUE"});
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path() / "MQTTQUEUE"))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"lock", "log"}));
  }
  Opened opened(folder.path());
  EXPECT_EQ(payloads_taken(opened.outbox), (std::vector<std::string>{"{\"n\":1}", "{\"n\":3}"}));
  std::string error;
  ASSERT_TRUE(opened.outbox.commit(messages(4, 1), "", error));
  EXPECT_EQ(payloads_taken(opened.outbox), std::vector<std::string>{"{\"n\":4}"});
}

TEST(Outbox, GivenBackComesFirstAndTheLimitLeavesNoRoom) {
  TempFolder folder;
  std::string error;
  Opened opened(folder.path(), 4);
  Outbox& outbox = opened.outbox;
  ASSERT_TRUE(outbox.commit(messages(1, 3), "", error));
  EXPECT_EQ(outbox.room(), 1u);
  const std::uint64_t refused = outbox.take(error)->number;
  outbox.give_back(refused);
  EXPECT_EQ(outbox.take(error)->number, refused);
  ASSERT_TRUE(outbox.commit(messages(4, 1), "", error));
  EXPECT_EQ(outbox.room(), 0u);
  outbox.delivered(refused);
  EXPECT_EQ(outbox.room(), 1u);
}

TEST(Outbox, RefusesWhatItCannotUse) {
  TempFolder folder;
  std::string error;
  std::vector<std::string> notes;
  folder.write("MQTTQUEUE", "");
  EXPECT_FALSE(Outbox(folder.path()).open(error, notes));
  EXPECT_NE(error.find("cannot make the queue folder"), std::string::npos) << error;
  fs::remove(folder.path() / "MQTTQUEUE");
  fs::create_directory(folder.path() / "MQTTQUEUE");

  folder.write("MQTTQUEUE/state", "something else\n");
  EXPECT_FALSE(Outbox(folder.path()).open(error, notes));
  EXPECT_NE(error.find("is not a queue state this program wrote"), std::string::npos) << error;
  fs::remove(folder.path() / "MQTTQUEUE/state");

  folder.write(kLog, "something else\n");
  EXPECT_FALSE(Outbox(folder.path()).open(error, notes));
  EXPECT_NE(error.find("is not a queue this program wrote"), std::string::npos) << error;
  fs::remove(folder.path() / kLog);

  // Two programs at one queue would spoil it.
  Opened first(folder.path());
  EXPECT_FALSE(Outbox(folder.path()).open(error, notes));
  EXPECT_NE(error.find("another velnard-net is at work in"), std::string::npos) << error;
}

}  // namespace
}  // namespace velnard::net
