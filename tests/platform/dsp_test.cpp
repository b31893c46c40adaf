// The Sound Blaster DSP model: reset handshake, busy bit, commands, and the
// pacing of its transfers on the virtual clock.
#include "platform/devices/dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "platform/conventional_memory.h"
#include "platform/port_bus.h"
#include "support/test_clock.h"

namespace velnard {
namespace {

// Sample k of the run is k mod 256; `limit` samples in all.
class CountingSource : public SampleSource {
 public:
  bool self_paced = false;
  std::size_t chunk = std::numeric_limits<std::size_t>::max();  // per read when self-paced
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  std::size_t given = 0;
  int starts = 0, stops = 0;
  double started_at = 0.0, rate = 0.0;

  bool paces_itself() const override { return self_paced; }
  void start(double rate_hz, double t_s) override {
    ++starts;
    rate = rate_hz;
    started_at = t_s;
  }
  std::size_t read(std::uint8_t* out, std::size_t n, double) override {
    n = std::min({n, limit - given, self_paced ? chunk : n});
    for (std::size_t i = 0; i < n; ++i)
      out[i] = static_cast<std::uint8_t>(given + i);
    given += n;
    return n;
  }
  void stop(bool) override { ++stops; }
  bool ended() const override { return given >= limit; }
  // A recording cut by another program while it is read still claims its samples.
  bool cut_while_read = false;
  bool holds(std::size_t n) override { return cut_while_read || limit - given >= n; }
  double seconds_left() const override { return static_cast<double>(limit - given) / rate; }
};

class DspTest : public ::testing::Test {
 protected:
  DspTest() {
    EXPECT_TRUE(dma.attach_to(bus));
    EXPECT_TRUE(dsp.attach_to(bus));
  }
  // Leaves the DSP ready for commands, with the AAh taken out of the data port; nothing is checked
  // here.
  void reset() {
    bus.out(0x226, 1);
    bus.out(0x226, 0);
    bus.in(0x22E);
    bus.in(0x22A);
  }
  // Waits for bit 7 to clear, because a byte written while the DSP is busy is lost. The first read
  // after a byte shows busy and the next one ready, so the loop is short.
  void send(std::uint8_t value) {
    while (bus.in(0x22C) & 0x80) {
    }
    bus.out(0x22C, value);
  }
  // DMA channel 1 at 30000h for n bytes, then DSP command 24h.
  void start_capture(std::uint16_t n) {
    // The DMA controller and the DSP both take the length less one: 8392 bytes give 8391, 20C7h,
    // sent as C7h and then 20h.
    const auto l = static_cast<std::uint16_t>(n - 1);
    for (auto [port, value] :
         std::initializer_list<std::pair<std::uint16_t, std::uint8_t>>{{0x0A, 0x05},
                                                                       {0x0C, 0x00},
                                                                       {0x0B, 0x45},
                                                                       {0x02, 0x00},
                                                                       {0x02, 0x00},
                                                                       {0x83, 0x03},
                                                                       {0x03, l & 0xFF},
                                                                       {0x03, l >> 8},
                                                                       {0x0A, 0x01}}) {
      bus.out(port, value);
    }
    // The DMA channel is set up before the command goes out, since the transfer runs through it
    // once the length is in.
    send(0x24);
    send(l & 0xFF);
    send(l >> 8);
  }
  std::uint16_t count() {
    std::uint8_t low = bus.in(0x03);
    return static_cast<std::uint16_t>(low | bus.in(0x03) << 8);
  }
  // Reads the count until FFFFh, at most `limit` times; returns the reads made.
  int poll_to_end(int limit = 100000) {
    // A transfer that never ends gives limit back, which is how a test recognises a stalled one.
    int reads = 0;
    while (reads < limit) {
      ++reads;
      if (count() == 0xFFFF) break;
    }
    return reads;
  }

  testing::TestClock timebase{1000000000.0};
  ConventionalMemory memory;
  Dma8237 dma{memory};
  CountingSource source;
  int source_ends = 0;
  std::vector<std::pair<double, double>> over_after, short_before;  // (left_s, block_s)
  Dsp dsp{
      0x220, dma, timebase, source,
      RecordingEnd{
          .after_last_whole = [this](double left_s,
                                     double block_s) { over_after.emplace_back(left_s, block_s); },
          .before_first = [this](double left_s,
                                 double block_s) { short_before.emplace_back(left_s, block_s); },
          .inside_transfer = [this] { ++source_ends; }}};
  PortBus bus;
};

TEST_F(DspTest, AnswersAAhAfterReset) {
  EXPECT_EQ(bus.in(0x22E) & 0x80, 0);
  bus.out(0x226, 1);
  EXPECT_EQ(bus.in(0x22E) & 0x80, 0);  // still in reset
  bus.out(0x226, 0);
  EXPECT_EQ(bus.in(0x22E) & 0x80, 0x80);
  EXPECT_EQ(bus.in(0x22A), 0xAA);
  EXPECT_EQ(bus.in(0x22E) & 0x80, 0);
}

TEST_F(DspTest, IsBusyAfterEachByteAndLosesBytesWrittenWhileBusy) {
  reset();
  EXPECT_EQ(bus.in(0x22C) & 0x80, 0);
  bus.out(0x22C, 0x40);
  bus.out(0x22C, 0x86);  // lost: the DSP is still busy with 40h
  EXPECT_EQ(bus.in(0x22C) & 0x80, 0x80);
  EXPECT_EQ(bus.in(0x22C) & 0x80, 0);
  // Taken as the argument of 40h, which shows that 86h never arrived: A6h is 166, so the rate is
  // 1000000 / 90, about 11111 Hz.
  bus.out(0x22C, 0xA6);
  EXPECT_DOUBLE_EQ(dsp.rate_hz(), 1000000.0 / (256 - 0xA6));
}

TEST_F(DspTest, TimeConstantSetsTheSamplingRate) {
  reset();
  send(0x40);
  send(0x86);
  // 86h is 134, and 1000000 / (256 - 134) is 8196.72.
  EXPECT_NEAR(dsp.rate_hz(), 8196.72, 0.01);
}

TEST_F(DspTest, TransferTakesItsLengthInSampleTimeWithoutSpinning) {
  reset();
  send(0x40);
  send(0x86);
  const double t0 = timebase.now();
  start_capture(8392);
  EXPECT_EQ(source.starts, 1);
  EXPECT_DOUBLE_EQ(source.started_at, t0);
  // At 8196.72 Hz the 8392 samples last about 1.024 s, so the bound on polls below comes to some
  // 204; a clock creeping forward by one sample a poll would need thousands.
  const int polls = poll_to_end();
  const double elapsed = timebase.now() - t0;
  EXPECT_NEAR(elapsed, 8392 / dsp.rate_hz(), 1.0 / dsp.rate_hz());
  // A burst every 20 ms, with a few polls around each.
  EXPECT_LT(polls, 4 * elapsed / 0.020);
  EXPECT_EQ(source.given, 8392u);
  EXPECT_EQ(source.stops, 1);
  // 255 and 256 lie either side of the byte's wrap to 0, and 8391 is the last byte of the
  // transfer.
  for (std::uint32_t i : {0u, 1u, 255u, 256u, 8391u}) {
    EXPECT_EQ(*memory.at(0x30000 + i), i & 0xFF) << i;
  }
  EXPECT_EQ(*memory.at(0x30000 + 8392), 0);
  EXPECT_TRUE(dsp.interrupt_pending());
  bus.in(0x22E);
  EXPECT_FALSE(dsp.interrupt_pending());
}

TEST_F(DspTest, CountIsNotAheadOfTime) {
  reset();
  send(0x40);
  send(0x86);
  start_capture(8392);
  const double t0 = timebase.now();
  for (int i = 0; i < 200; ++i) {
    const std::uint16_t c = count();
    // FFFFh means that all 8392 have moved. Put through the subtraction it would give a large
    // negative number, and the check would pass whatever the clock said.
    const double moved = c == 0xFFFF ? 8392 : 8391 - c;
    EXPECT_LE(moved, (timebase.now() - t0) * dsp.rate_hz() + 1);
  }
}

TEST_F(DspTest, SelfPacedSourceSetsThePaceAndTheVirtualClockFollows) {
  source.self_paced = true;
  source.chunk = 100;
  reset();
  send(0x40);
  send(0x86);
  const double t0 = timebase.now();
  start_capture(1000);
  // Each poll takes one chunk of 100, so ten finish the 1000.
  EXPECT_EQ(poll_to_end(), 10);
  EXPECT_NEAR(timebase.now() - t0, 1000 / dsp.rate_hz(), 1e-6);
}

// A recording is heard in whole transfers: it is over as soon as the one that
// ends leaves it without another, and before the first when it holds less.
TEST_F(DspTest, ARecordingIsOverAfterItsLastWholeTransferOrBeforeTheFirst) {
  source.limit = 2500;
  reset();
  send(0x40);
  send(0x86);
  for (int transfer = 1; transfer <= 2; ++transfer) {
    start_capture(1000);
    poll_to_end();
    EXPECT_EQ(over_after.size(), transfer == 1 ? 0u : 1u);
  }
  ASSERT_EQ(over_after.size(), 1u);
  EXPECT_DOUBLE_EQ(over_after[0].first, 500 / dsp.rate_hz());
  EXPECT_DOUBLE_EQ(over_after[0].second, 1000 / dsp.rate_hz());
  EXPECT_TRUE(short_before.empty());

  source.limit = source.given + 300;
  start_capture(1000);  // after whole ones: the PC has ended the run by now
  EXPECT_TRUE(short_before.empty());
}

TEST_F(DspTest, ARecordingShorterThanTheFirstTransferIsOverBeforeIt) {
  source.limit = 3000;
  reset();
  send(0x40);
  send(0x86);
  start_capture(8392);
  ASSERT_EQ(short_before.size(), 1u);
  EXPECT_DOUBLE_EQ(short_before[0].first, 3000 / dsp.rate_hz());
  EXPECT_DOUBLE_EQ(short_before[0].second, 8392 / dsp.rate_hz());
}

TEST_F(DspTest, SourceEndingMidTransferIsReportedOnceAndTheTransferNeverCompletes) {
  source.limit = 3000;
  source.cut_while_read = true;
  reset();
  send(0x40);
  send(0x86);
  start_capture(8392);
  const double t0 = timebase.now();
  EXPECT_EQ(poll_to_end(2000), 2000);
  EXPECT_EQ(source_ends, 1);
  EXPECT_EQ(count(), 8391 - 3000);
  // Polls after the end still rest: the clock moves on.
  EXPECT_GT(timebase.now() - t0, 5.0);
  // The next transfer cannot start either: reported again.
  start_capture(100);
  count();
  EXPECT_EQ(source_ends, 2);
  EXPECT_TRUE(over_after.empty());
  EXPECT_TRUE(short_before.empty());
}

TEST_F(DspTest, ResetStopsARunningTransfer) {
  reset();
  start_capture(8392);
  EXPECT_TRUE(dsp.transfer_running());
  reset();
  EXPECT_FALSE(dsp.transfer_running());
  // One stop in all: the first reset, with nothing running, leaves the source alone.
  EXPECT_EQ(source.stops, 1);
}

}  // namespace
}  // namespace velnard
