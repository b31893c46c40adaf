// Keys from standard input.
//
// On a terminal: the terminal is put into non-canonical mode without echo for
// the run and restored on every way out (normal end, error exit, exception,
// signal, suspend with Ctrl-Z). A lone ESC byte is the Escape key; the escape
// sequences of cursor and function keys are other keys. The terminal is looked
// at every 2 ms of wall time or every 32nd ask, whichever comes first. From a pipe or file:
// every byte is a key (27 = Escape) and the end of the input is no key. When
// standard input carries the audio, the keys come from the controlling
// terminal instead (or from nowhere: fd -1).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

#include "platform/pc_keyboard.h"

namespace velnard {

class StdinKeys : public KeySource {
 public:
  // `owns_fd`: the descriptor is closed with the object.
  explicit StdinKeys(int fd = 0, bool owns_fd = false);
  ~StdinKeys() override;
  StdinKeys(const StdinKeys&) = delete;
  StdinKeys& operator=(const StdinKeys&) = delete;

  int poll_key() override;
  bool is_terminal() const { return terminal_; }

  // Non-Escape keys that arrive as a multi-byte escape sequence.
  static constexpr int kOtherKey = 0x100;

 private:
  void read_available();
  int fd_;
  bool owns_fd_;
  bool terminal_ = false;
  bool at_end_ = false;
  std::chrono::steady_clock::time_point next_look_{};  // at a terminal
  int skipped_looks_ = 0;
  std::deque<int> keys_;
};

}  // namespace velnard
