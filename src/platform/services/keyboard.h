// Keyboard: the PC's key buffer, with a one-key push-back.
#pragma once

namespace velnard {

inline constexpr int kEscapeKey = 27;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool key_waiting() = 0;
  // The next key; only called after key_waiting() said there is one.
  virtual int read_key() = 0;
  // Puts one key back in front of the buffer, to be read again next.
  virtual void push_back(int key) = 0;
};

}  // namespace velnard
