// Keys from stdin: a terminal (a real pty) and a pipe.
#include "platform/backends/host/stdin_keys.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "platform/backends/host/signal_keys.h"

namespace velnard {
namespace {

// A negative result means no key is waiting, so this takes what has arrived and does not wait for
// more.
std::vector<int> drain(StdinKeys& keys) {
  std::vector<int> got;
  for (int key = keys.poll_key(); key >= 0; key = keys.poll_key())
    got.push_back(key);
  return got;
}

// The keys typed on a terminal, once `count` of them have come (within 5 s), and any
// behind them: `fd` is the terminal, waited on until it has something to read.
std::vector<int> typed_keys(StdinKeys& keys, int fd, std::size_t count) {
  std::vector<int> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    const int key = keys.poll_key();
    if (key >= 0) {
      got.push_back(key);
    } else {
      pollfd readable{fd, POLLIN, 0};
      poll(&readable, 1, 10);
    }
  }
  for (int key : drain(keys))
    got.push_back(key);
  return got;
}

TEST(StdinKeys, TerminalWithoutEchoOrLinesAndRestoredAfter) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    StdinKeys keys(slave);
    EXPECT_TRUE(keys.is_terminal());
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
    EXPECT_TRUE(during.c_lflag & ISIG);  // Ctrl-C still signals, and so ends the run cleanly
    EXPECT_EQ(drain(keys), std::vector<int>{});
    // A key is there at once, without Return; a cursor key is not Escape.
    ASSERT_EQ(write(master, "x\x1b[A\x1bOP", 7), 7);
    EXPECT_EQ(typed_keys(keys, slave, 3),
              (std::vector<int>{'x', StdinKeys::kOtherKey, StdinKeys::kOtherKey}));
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    EXPECT_EQ(typed_keys(keys, slave, 1), std::vector<int>{27});
  }
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(master);
  close(slave);
}

TEST(StdinKeys, PipeBytesAreKeysAndItsEndIsNoKey) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  StdinKeys keys(fds[0]);
  EXPECT_FALSE(keys.is_terminal());
  EXPECT_EQ(drain(keys), std::vector<int>{});
  ASSERT_EQ(write(fds[1], "q\x1b[", 3), 3);
  // On a pipe the bytes are not joined into sequences: ESC and [ come as two keys.
  EXPECT_EQ(drain(keys), (std::vector<int>{'q', 27, '['}));
  close(fds[1]);
  EXPECT_EQ(drain(keys), std::vector<int>{});
  EXPECT_EQ(drain(keys), std::vector<int>{});
  close(fds[0]);
}

TEST(SignalKeys, FirstSignalIsEscape) {
  SignalKeys keys;
  EXPECT_EQ(keys.poll_key(), -1);
  raise(SIGTERM);
  // raise returns after the handler has run, so the key is there at once; the second poll shows
  // that one signal gives one key.
  EXPECT_EQ(keys.poll_key(), 27);
  EXPECT_EQ(keys.poll_key(), -1);
}

}  // namespace
}  // namespace velnard
