// The emulated PC's keyboard buffer, fed by the host's key sources.
//
// Sources are polled when the program asks for a key: the terminal or stdin,
// the window, the signal handler. The platform itself can press a key too (the
// end of a recording presses Escape, so a replay ends the way a user ends a run).
#pragma once

#include <deque>
#include <vector>

#include "platform/services/keyboard.h"
#include "platform/timebase.h"

namespace velnard {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // The next key from this source, or -1 when it has none now.
  virtual int poll_key() = 0;
};

class PcKeyboard : public Keyboard {
 public:
  explicit PcKeyboard(Timebase& timebase);
  void add_source(KeySource& source);
  void press(int key);

  bool key_waiting() override;
  // Whether Escape waits in the buffer, the sources polled first but no rest
  // taken: for a device's wait that the run's end should cut short.
  bool escape_waiting();
  int read_key() override;
  void push_back(int key) override;

 private:
  void poll_sources();

  Timebase& timebase_;
  std::vector<KeySource*> sources_;
  std::deque<int> buffer_;
  Timebase::Poller poller_;
};

}  // namespace velnard
