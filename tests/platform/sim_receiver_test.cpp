// The simulated CI-V receiver: echo, replies, dial and the time bytes take.
#include "platform/backends/serial/sim_receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pty_peer.h"
#include "support/test_clock.h"

namespace velnard {
namespace {

using testing::Bytes;
using testing::hex;

constexpr double kStart = 1000000000.0;

// Sends the frame, then receives until the line is idle.
Bytes exchange(SimReceiver& receiver, const Bytes& frame) {
  // The whole frame is sent before anything is received; the echo and the reply wait in the
  // receiver.
  for (std::uint8_t b : frame)
    receiver.send(b);
  Bytes heard;
  // 0xE000 is what receive() returns when its time-out passes with no byte, so it marks the end of
  // all that was sent back.
  for (std::uint16_t word = receiver.receive(); word != 0xE000; word = receiver.receive()) {
    // The high byte carries the line's error flags, which must be clear for every byte heard.
    EXPECT_EQ(word >> 8, 0) << "clean bytes only";
    heard.push_back(static_cast<std::uint8_t>(word));
  }
  return heard;
}

TEST(SimReceiver, PowersOnAt1420MhzUsbFullVolume) {
  testing::TestClock time(kStart);
  // No initialise() here: these values hold before the port is set up.
  SimReceiver receiver(time);
  EXPECT_EQ(receiver.tuned_hz(), 1420000000.0);
  EXPECT_EQ(receiver.mode(), 0x01);
  EXPECT_EQ(receiver.af_level(), 255);
}

TEST(SimReceiver, EchoesEveryFrameAndAnswersThoseForItsAddress) {
  struct Case {
    const char* name;
    Bytes frame;
    const char* reply;  // after the echo; "" = none
    double tuned_hz;
    int mode, af_level;
  };
  // The clock and the receiver are shared by all the cases, so a refused frame shows that it
  // changed nothing by leaving the values of the case before.
  testing::TestClock time(kStart);
  SimReceiver receiver(time);
  // 0x83 sets 1200 baud, 8 data bits and no parity, the only setting used here at which frames are
  // understood.
  receiver.initialise(0x83);
  // In order: each case starts from the dial the one before left.
  for (const Case& c : {
           // The digits come lowest pair first: 00 57 40 20 14 reads backwards as 1420405700 Hz.
           // In the replies FB accepts and FA refuses, and the two addresses are swapped. A level
           // of 02 56 is 256, one too many. FE FE in the middle of a frame drops what came before
           // and starts a new one.
           Case{"frequency",
                {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x00, 0x57, 0x40, 0x20, 0x14, 0xFD},
                "FEFEE034FBFD",
                1420405700.0,
                1,
                255},
           Case{"frequency 123.4567 MHz",
                {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x00, 0x67, 0x45, 0x23, 0x01, 0xFD},
                "FEFEE034FBFD",
                123456700.0,
                1,
                255},
           Case{"AF level",
                {0xFE, 0xFE, 0x34, 0xE0, 0x14, 0x01, 0x01, 0x28, 0xFD},
                "FEFEE034FBFD",
                123456700.0,
                1,
                128},
           Case{"FM",
                {0xFE, 0xFE, 0x34, 0xE0, 0x06, 0x05, 0x00, 0xFD},
                "FEFEE034FBFD",
                123456700.0,
                5,
                128},
           Case{"extra preamble, mode without filter",
                {0xFE, 0xFE, 0xFE, 0x34, 0xE0, 0x06, 0x01, 0xFD},
                "FEFEE034FBFD",
                123456700.0,
                1,
                128},
           Case{"another controller is answered to its own address",
                {0xFE, 0xFE, 0x34, 0x58, 0x14, 0x01, 0x00, 0x00, 0xFD},
                "FEFE5834FBFD",
                123456700.0,
                1,
                0},
           Case{"not BCD",
                {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x00, 0x0A, 0x00, 0x20, 0x14, 0xFD},
                "FEFEE034FAFD",
                123456700.0,
                1,
                0},
           Case{"frequency too short",
                {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x00, 0x00, 0x20, 0x14, 0xFD},
                "FEFEE034FAFD",
                123456700.0,
                1,
                0},
           Case{"AF level above 255",
                {0xFE, 0xFE, 0x34, 0xE0, 0x14, 0x01, 0x02, 0x56, 0xFD},
                "FEFEE034FAFD",
                123456700.0,
                1,
                0},
           Case{"no such mode",
                {0xFE, 0xFE, 0x34, 0xE0, 0x06, 0x09, 0x01, 0xFD},
                "FEFEE034FAFD",
                123456700.0,
                1,
                0},
           Case{"unknown command",
                {0xFE, 0xFE, 0x34, 0xE0, 0x07, 0xFD},
                "FEFEE034FAFD",
                123456700.0,
                1,
                0},
           Case{"other address",
                {0xFE, 0xFE, 0x08, 0xE0, 0x06, 0x05, 0x00, 0xFD},
                "",
                123456700.0,
                1,
                0},
           Case{"noise, then a frame",
                {0x00, 0x34, 0xFD, 0xFE, 0xFE, 0x34, 0xE0, 0x06, 0x03, 0xFD},
                "FEFEE034FBFD",
                123456700.0,
                3,
                0},
           Case{"a frame cut short by the next one",
                {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x00, 0xFE, 0xFE, 0x34, 0xE0, 0x06, 0x01, 0xFD},
                "FEFEE034FBFD",
                123456700.0,
                1,
                0},
       }) {
    // The echo holds every byte sent, including noise, broken frames and frames for another
    // address; only the reply depends on what they mean.
    EXPECT_EQ(hex(exchange(receiver, c.frame)), hex(c.frame) + c.reply) << c.name;
    EXPECT_EQ(receiver.tuned_hz(), c.tuned_hz) << c.name;
    EXPECT_EQ(receiver.mode(), c.mode) << c.name;
    EXPECT_EQ(receiver.af_level(), c.af_level) << c.name;
  }
}

TEST(SimReceiver, BytesTakeTenBitTimesAt1200BaudOnTheVirtualClock) {
  testing::TestClock time(kStart);
  SimReceiver receiver(time);
  receiver.initialise(0x83);
  const Bytes frame = {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x00, 0x00, 0x00, 0x20, 0x14, 0xFD};
  for (std::uint8_t b : frame)
    receiver.send(b);
  // Time passes in receive(), as each byte arrives, and not in send().
  EXPECT_EQ(time.now(), kStart);  // sending does not wait
  // 11 echoed bytes, then FE FE E0 34 FB: 16 characters of 10 bits at 1200 baud.
  for (int i = 0; i < 15; ++i)
    receiver.receive();
  // The sixteenth character ends at 16 / 120 s, about 0.133 s, since 1200 baud carries 120
  // characters of ten bits a second.
  EXPECT_EQ(receiver.receive(), 0x00FB);
  EXPECT_DOUBLE_EQ(time.now(), kStart + 16 / 120.0);
  EXPECT_EQ(receiver.receive(), 0x00FD);
  // Nothing more: the receive waits out its time-out.
  EXPECT_EQ(receiver.receive(), 0xE000);
  // The seventeenth character, FD, ended at 17 / 120 s; the empty receive adds its full time-out
  // to that.
  EXPECT_DOUBLE_EQ(time.now(), kStart + 17 / 120.0 + kReceiveTimeOut_s);
}

TEST(SimReceiver, HearsNoFramesAtAnotherSpeedOrWordLength) {
  const Bytes frame = {0xFE, 0xFE, 0x34, 0xE0, 0x06, 0x05, 0x00, 0xFD};
  // Each value differs from 0x83 in one setting only, so each of the three is shown to matter by
  // itself. A new receiver for each keeps them apart.
  for (std::uint8_t parameters : {0xA3 /* 2400 baud */, 0x82 /* 7 bits */, 0x9B /* even */}) {
    testing::TestClock time(kStart);
    SimReceiver receiver(time);
    receiver.initialise(parameters);
    // The echo still comes back whole, but no reply follows it. The frame asks for mode 05, so a
    // mode still at 1 shows that it was not obeyed.
    EXPECT_EQ(hex(exchange(receiver, frame)), hex(frame)) << int{parameters};
    EXPECT_EQ(receiver.mode(), 1);
  }
}

}  // namespace
}  // namespace velnard
