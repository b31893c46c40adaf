/*
 * Gathers keys from the sources into one first-in, first-out buffer, polling them only when asked;
 * a key pushed back goes to the front and is read next.
 */
#include "platform/pc_keyboard.h"

#include <algorithm>

namespace velnard {

PcKeyboard::PcKeyboard(Timebase& timebase) : timebase_(timebase) {}

void PcKeyboard::add_source(KeySource& source) {
  sources_.push_back(&source);
}

void PcKeyboard::press(int key) {
  buffer_.push_back(key);
  timebase_.note_activity();
}

void PcKeyboard::poll_sources() {
  for (KeySource* source : sources_) {
    // Each source is emptied before the next, so its own keys stay in order.
    for (int key = source->poll_key(); key >= 0; key = source->poll_key())
      press(key);
  }
}

bool PcKeyboard::escape_waiting() {
  poll_sources();
  return std::find(buffer_.begin(), buffer_.end(), kEscapeKey) != buffer_.end();
}

bool PcKeyboard::key_waiting() {
  if (!buffer_.empty()) return true;
  poll_sources();
  if (!buffer_.empty()) return true;
  timebase_.idle_poll(poller_, 0.001);
  return false;
}

// Does not wait for a key: 0 means none came.
int PcKeyboard::read_key() {
  if (buffer_.empty() && !key_waiting()) return 0;
  int key = buffer_.front();
  buffer_.pop_front();
  return key;
}

void PcKeyboard::push_back(int key) {
  buffer_.push_front(key);
}

}  // namespace velnard
