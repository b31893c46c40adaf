// A saved night replayed: the record file, the power log and the page come out
// byte for byte as the build that first made them wrote them. The pinned
// figures are the files' lengths and 64-bit FNV-1a hashes; when they differ,
// bench/replay_identity.sh shows which bytes moved against a reference build.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard::testing {
namespace {

// 210 channel visits of one block each (the waterfall scrolls), with the
// drift, the channel shift, a decay, a notch, records with carrier maps and
// the power log; the sky of the demo.
constexpr const char* kNight =
    "LONGITUDE=-880000\nLATITUDE=400000\nALTITUDE=450000\nAZIMUTH=1800000\nCOM=1\n"
    "START=14200000\nSTEP=2\nCHANNEL=210\nDECAY=95\nSTORE\nDOPPLER\nTRIGGER=500\n"
    "FILTER1=700\nWIDTH1=5\nRECORD\nLOG CARRIERS\nLOG POWER\n";

struct Pinned {
  const char* name;
  std::size_t size;
  std::uint64_t fnv1a;
};

constexpr Pinned kFiles[] = {{"SD-Dec23.TXT", 129376, 0x3c9100f0f7f2f6bcull},
                             {"POWRDATA.TXT", 31080, 0x1ccbdc7d38adff98ull},
                             {"page.png", 43140, 0x19c7d55f2097d2eeull}};

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char byte : bytes) {
    hash = (hash ^ byte) * 0x100000001b3ull;
  }
  return hash;
}

void expect_pinned(const std::filesystem::path& folder, const char* run, bool page = true) {
  for (const Pinned& file : kFiles) {
    if (!page && std::string(file.name) == "page.png") continue;
    const std::string bytes = slurp(folder / file.name);
    EXPECT_EQ(bytes.size(), file.size) << run << ": " << file.name;
    EXPECT_EQ(fnv1a(bytes), file.fnv1a) << run << ": " << file.name;
  }
}

TEST(SavedNight, RecordsPowerLogAndPageStayByteForByte) {
  TempFolder live, replay;
  live.write("VELNARD.CFG", kNight);
  replay.write("VELNARD.CFG", kNight);
  const std::filesystem::path wav = live.path() / "night.wav";
  ProgramOptions options;
  options.folder = live.path();
  options.env = {{"VELNARD_AUDIO", "sim"},
                 {"VELNARD_COM1", "sim"},
                 {"VELNARD_CLOCK", "2026-12-23T21:00:00Z"},
                 {"VELNARD_SKY", "noise=12,1420006000/0.12/2,1420021000/0/1.5,1420033000/-0.5/2.5"},
                 {"VELNARD_SCREEN", "png:page.png"},
                 {"VELNARD_SAVE_AUDIO", wav.string()}};
  auto night = run_program(options);
  ASSERT_EQ(night.status, 0) << night.err;
  expect_pinned(live.path(), "live");

  options.folder = replay.path();
  options.env = {{"VELNARD_AUDIO", "wav:" + wav.string()},
                 {"VELNARD_COM1", "sim"},
                 {"VELNARD_SCREEN", "png:page.png"}};
  auto again = run_program(options);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  expect_pinned(replay.path(), "replay");

  // With no screen nothing is drawn, and nothing else changes.
  TempFolder unseen;
  unseen.write("VELNARD.CFG", kNight);
  options.folder = unseen.path();
  options.env["VELNARD_SCREEN"] = "none";
  auto blind = run_program(options);
  ASSERT_EQ(blind.status, 0) << blind.err;
  expect_pinned(unseen.path(), "replay without a screen", false);
  EXPECT_FALSE(std::filesystem::exists(unseen.path() / "page.png"));
}

}  // namespace
}  // namespace velnard::testing
