// The emulated PC's own services: memory, keyboard buffer, clocks, timebases.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/backends/host/host_timebase.h"
#include "platform/backends/host/virtual_timebase.h"
#include "platform/conventional_memory.h"
#include "platform/pc_clock.h"
#include "platform/pc_keyboard.h"
#include "support/test_clock.h"

namespace velnard {
namespace {

TEST(ConventionalMemory, DosLikeBlocksWithPhysicalAddresses) {
  ConventionalMemory memory;
  MemoryBlock capture = memory.allocate(0x20000);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture.physical, 0x2A3F0u);
  EXPECT_EQ(memory.at(capture.physical), capture.data);
  MemoryBlock save = memory.allocate(56004);
  EXPECT_EQ(save.physical, 0x4A3F0u);
  // Released space is handed out again, first fit.
  memory.release(capture);
  EXPECT_FALSE(capture);
  MemoryBlock small = memory.allocate(16);
  EXPECT_EQ(small.physical, 0x2A3F0u);
  // No more than conventional memory holds.
  EXPECT_FALSE(memory.allocate(0xA0000));
  EXPECT_FALSE(memory.allocate(0));
  // Physical addresses wrap at 1 MiB like the 20 address lines of the PC.
  EXPECT_EQ(memory.at(0x100000 + 5), memory.at(5));
}

TEST(ConventionalMemory, BlocksNeverOverlap) {
  ConventionalMemory memory(0x10000, 0x20000);
  MemoryBlock a = memory.allocate(100), b = memory.allocate(100), c = memory.allocate(100);
  memory.release(b);
  MemoryBlock d = memory.allocate(200);  // does not fit b's hole
  EXPECT_GE(a.physical + a.size, 0x10000u);
  EXPECT_LE(a.physical + a.size, c.physical);
  EXPECT_GT(d.physical, c.physical);
  EXPECT_EQ(d.physical % 16, 0u);
}

class ScriptedKeys : public KeySource {
 public:
  int poll_key() override {
    if (keys.empty()) return -1;
    int key = keys.front();
    keys.erase(keys.begin());
    return key;
  }
  std::vector<int> keys;
};

TEST(PcKeyboard, SourcesPressesAndPushBack) {
  testing::TestClock time(0);
  PcKeyboard keyboard(time);
  ScriptedKeys source;
  keyboard.add_source(source);
  EXPECT_FALSE(keyboard.key_waiting());
  source.keys = {'a', 27};
  ASSERT_TRUE(keyboard.key_waiting());
  EXPECT_EQ(keyboard.read_key(), 'a');
  keyboard.push_back('z');
  EXPECT_EQ(keyboard.read_key(), 'z');  // in front of what was waiting
  EXPECT_EQ(keyboard.read_key(), 27);
  keyboard.press(27);
  EXPECT_TRUE(keyboard.key_waiting());
}

TEST(PcKeyboard, EmptyPollsRestOnlyWhenNothingHappens) {
  testing::TestClock time(100.0);
  PcKeyboard keyboard(time);
  EXPECT_FALSE(keyboard.key_waiting());
  EXPECT_EQ(time.now(), 100.0);  // the first empty poll after activity is free
  EXPECT_FALSE(keyboard.key_waiting());
  EXPECT_GT(time.now(), 100.0);  // a second one in a row rests
  double rested = time.now();
  time.note_activity();
  EXPECT_FALSE(keyboard.key_waiting());
  EXPECT_EQ(time.now(), rested);
}

// Times this thread gave up its core by itself (slept), as against being preempted: how
// a rest shows whatever else the machine is doing.
long sleeps_so_far() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// Beyond 10 idle seconds only the outside world (a key, a signal) can end a wait:
// the program's virtual clock then gives up the host's core at each rest, 10 ms of
// wall time; the tests' clock goes on in virtual time alone.
TEST(VirtualTimebase, LongIdleRestsInWallTimeTooButNotOnTheTestsClock) {
  VirtualTimebase program_clock(0.0);
  testing::TestClock test_clock(0.0);
  struct Case {
    Timebase* time;
    long sleeps_beyond_10_s;
  };
  for (const Case& c : {Case{&program_clock, 4}, Case{&test_clock, 0}}) {
    SCOPED_TRACE(c.time == &program_clock ? "the program's clock" : "the tests' clock");
    Timebase::Poller poller;
    c.time->idle_poll(poller, 1.0);
    const auto wall = std::chrono::steady_clock::now();
    const long sleeps = sleeps_so_far();
    for (int i = 0; i < 9; ++i)
      c.time->idle_poll(poller, 1.0);  // 9 idle seconds: still free
    EXPECT_EQ(sleeps_so_far(), sleeps);
    for (int i = 0; i < 5; ++i)
      c.time->idle_poll(poller, 1.0);
    EXPECT_EQ(sleeps_so_far(), sleeps + c.sleeps_beyond_10_s);  // one rest each
    EXPECT_GE(std::chrono::steady_clock::now() - wall,
              std::chrono::milliseconds(10) * c.sleeps_beyond_10_s);
    EXPECT_EQ(c.time->now(), 14.0);
  }
}

TEST(PcClock, CalendarTextAndProcessorClock) {
  setenv("TZ", "UTC", 1);
  tzset();
  testing::TestClock time(1000000000.25);
  PcClock clock(time);
  EXPECT_EQ(clock.calendar_seconds(), 1000000000);
  EXPECT_EQ(clock.calendar_text(1000000000), "Sun Sep 09 01:46:40 2001");
  EXPECT_EQ(clock.calendar_text(762901664), "Sat Mar 05 21:07:44 1994");  // day with a zero
  // Every field, against strftime, over four centuries; years beyond 9999
  // show their last four digits.
  for (std::int64_t t = -2000000000; t < 12000000000; t += 9876543) {
    const std::time_t time_t_value = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&time_t_value, &tm);
    char expected[64];
    std::strftime(expected, sizeof expected, "%a %b %d %H:%M:%S %Y", &tm);
    ASSERT_EQ(clock.calendar_text(t), expected) << t;
  }
  EXPECT_EQ(clock.calendar_text(253402300800), "Sat Jan 01 00:00:00 0000");  // the year 10000
  time.sleep_until(1000000001.5);
  EXPECT_EQ(clock.processor_ms(), 1250);
  setenv("TZ", "EST5EDT", 1);
  tzset();
  EXPECT_EQ(clock.calendar_text(1000000000), "Sat Sep 08 21:46:40 2001");
  unsetenv("TZ");
  tzset();
}

TEST(PcClock, WaitingOnTheClockLetsTheVirtualTimeRun) {
  testing::TestClock time(50.5);
  PcClock clock(time);
  std::int64_t first = clock.calendar_seconds();
  int readings = 0;
  while (clock.calendar_seconds() - first < 3)
    ++readings;
  EXPECT_GE(time.now(), 53.0);
  EXPECT_LT(readings, 10000);
}

TEST(HostTimebase, SleepsUntilTheInstant) {
  HostTimebase time;
  double target = time.now() + 0.02;
  time.sleep_until(target);
  EXPECT_GE(time.now(), target);
  EXPECT_NEAR(time.now(), static_cast<double>(std::time(nullptr)), 1.5);
}

}  // namespace
}  // namespace velnard
