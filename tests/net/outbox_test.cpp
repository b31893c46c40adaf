#include "net/outbox.h"

#include <gtest/gtest.h>

#include <filesystem>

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

std::size_t files_in(const fs::path& dir) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    count += entry.path().extension() == ".msg";
  return count;
}

TEST(Outbox, MessagesLeaveOnlyWhenDeliveredAndSurviveARestart) {
  TempFolder folder;
  std::string error;
  {
    Outbox outbox(folder.path());
    ASSERT_TRUE(outbox.open(error)) << error;
    EXPECT_FALSE(outbox.has_state());
    ASSERT_TRUE(outbox.commit(messages(1, 3), "file SD-Jan01.TXT 100 4\n", error)) << error;
    EXPECT_EQ(outbox.waiting(), 3u);
    const std::optional<QueuedMessage> first = outbox.take(error);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->topic, "velnard/A/detection");
    EXPECT_EQ(first->payload, "{\"n\":1}");
    const std::optional<QueuedMessage> second = outbox.take(error);
    ASSERT_TRUE(second);
    outbox.delivered(second->number);
    EXPECT_EQ(outbox.waiting(), 2u);
    // The first was handed out but never acknowledged: the program ends here.
  }
  Outbox outbox(folder.path());
  ASSERT_TRUE(outbox.open(error)) << error;
  EXPECT_TRUE(outbox.has_state());
  EXPECT_EQ(outbox.reader_state(), "file SD-Jan01.TXT 100 4\n");
  EXPECT_EQ(outbox.waiting(), 2u);
  std::vector<std::string> payloads;
  while (const std::optional<QueuedMessage> m = outbox.take(error))
    payloads.push_back(m->payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{"{\"n\":1}", "{\"n\":3}"}));
  // Numbers go on after the earlier run's.
  ASSERT_TRUE(outbox.commit(messages(4, 1), "", error));
  EXPECT_EQ(outbox.take(error)->payload, "{\"n\":4}");
}

TEST(Outbox, MessagesWrittenWithoutTheirPositionsAreDroppedOnOpen) {
  TempFolder folder;
  std::string error;
  {
    Outbox outbox(folder.path());
    ASSERT_TRUE(outbox.open(error));
    ASSERT_TRUE(outbox.commit(messages(1, 2), "positions after 2\n", error));
  }
  // A run that stopped after putting down a message and before its positions; and a write
  // that stopped half way.
  folder.write("MQTTQUEUE/000000000003.msg", "velnard/A/detection\n{\"n\":3}");
  folder.write("MQTTQUEUE/000000000004.msg.part", "velnard/A/det");
  Outbox outbox(folder.path());
  ASSERT_TRUE(outbox.open(error));
  EXPECT_EQ(outbox.waiting(), 2u);
  EXPECT_EQ(outbox.reader_state(), "positions after 2\n");
  EXPECT_EQ(files_in(folder.path() / "MQTTQUEUE"), 2u);
  EXPECT_FALSE(fs::exists(folder.path() / "MQTTQUEUE/000000000004.msg.part"));
  // The record read again takes number 3 once more.
  ASSERT_TRUE(outbox.commit(messages(3, 1), "positions after 3\n", error));
  EXPECT_EQ(files_in(folder.path() / "MQTTQUEUE"), 3u);
}

TEST(Outbox, GivenBackComesFirstAndTheLimitLeavesNoRoom) {
  TempFolder folder;
  std::string error;
  Outbox outbox(folder.path(), 4);
  ASSERT_TRUE(outbox.open(error));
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

TEST(Outbox, RefusesAStateItDidNotWrite) {
  TempFolder folder;
  folder.write("MQTTQUEUE", "");
  std::string error;
  Outbox blocked(folder.path());
  EXPECT_FALSE(blocked.open(error));
  EXPECT_NE(error.find("cannot make the queue folder"), std::string::npos) << error;
  fs::remove(folder.path() / "MQTTQUEUE");
  fs::create_directory(folder.path() / "MQTTQUEUE");
  folder.write("MQTTQUEUE/state", "something else\n");
  Outbox outbox(folder.path());
  EXPECT_FALSE(outbox.open(error));
  EXPECT_NE(error.find("is not a queue state this program wrote"), std::string::npos) << error;
}

}  // namespace
}  // namespace velnard::net
