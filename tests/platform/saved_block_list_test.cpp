// The list beside the scan's saved audio, written a line a block and read back as
// velnard-search reads it; a list that is not one is refused naming its line.
#include "platform/backends/audio/saved_block_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace velnard {
namespace {

using testing::TempFolder;

TEST(SavedBlockList, WhatIsWrittenReadsBack) {
  const std::vector<SavedBlock> blocks = {
      {0, 8392, 1000000000.000512, 1420000000.0},
      {8392, 8392, 1000000001.153301, std::nullopt},  // before any frequency command
      {16784, 65535, 4102444800.25, 10368000000.0},   // the longest block, a dial above 10 GHz
      {5000000000, 200, 1000000000.0, 0.0},           // past 32 bits into a month's file
  };
  TempFolder folder;
  std::string list = kSavedBlockListHead;
  for (const SavedBlock& b : blocks)
    list += saved_block_line(b);
  folder.write("night.wav.blocks", list);
  std::string why;
  const auto read = read_saved_blocks((folder.path() / "night.wav").string(), why);
  ASSERT_TRUE(read) << why;
  ASSERT_EQ(read->size(), blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*read)[i].first_sample, blocks[i].first_sample);
    EXPECT_EQ((*read)[i].samples, blocks[i].samples);
    EXPECT_NEAR((*read)[i].utc_s, blocks[i].utc_s, 0.5e-6);
    EXPECT_EQ((*read)[i].dial_hz, blocks[i].dial_hz);
  }
  EXPECT_FALSE(read_saved_blocks((folder.path() / "other.wav").string(), why));
  EXPECT_EQ(why, "");  // no list: a recording of another program
}

TEST(SavedBlockList, AListThatIsNotOneIsRefusedNamingItsLine) {
  const std::string head = kSavedBlockListHead;
  const struct {
    const char* name;
    std::string text;
    const char* why;
  } cases[] = {
      {"another file", "first_sample samples\n0 10 1 -\n", "is not a list of saved blocks"},
      {"empty", "", "is not a list of saved blocks"},
      {"a block inside the one before", head + "0 100 1 -\n50 100 2 -\n",
       ", line 3: not a block after the last"},
      {"no samples", head + "0 0 1 -\n", ", line 2: not a block after the last"},
      {"a field missing", head + "0 100 1\n", ", line 2: not a block after the last"},
      {"a dial that is no frequency", head + "0 100 1 -5\n",
       ", line 2: the dial is not a frequency"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    folder.write("night.wav.blocks", c.text);
    const std::string path = (folder.path() / "night.wav").string();
    std::string why;
    EXPECT_FALSE(read_saved_blocks(path, why));
    EXPECT_EQ(why, path + ".blocks" + (c.why[0] == ',' ? "" : " ") + c.why);
  }
}

}  // namespace
}  // namespace velnard
