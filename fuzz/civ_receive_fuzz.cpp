// Fuzz target: whatever comes back on the CI-V line.
//
// The bytes are read the way the tty link reads its line (marked bytes), and the
// words they make are what send_civ_command waits through; the same bytes are also
// sent to the simulated receiver, whose frame reader takes anything a controller
// on the shared line might send.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/backends/host/virtual_timebase.h"
#include "platform/backends/serial/sim_receiver.h"
#include "platform/backends/serial/tty_link.h"
#include "radio/civ_command.h"

namespace {

using namespace velnard;

// A serial port that answers with the fuzzed words, then times out on an idle line.
class ReplayLine : public SerialService {
 public:
  explicit ReplayLine(std::vector<std::uint16_t> words) : words_(std::move(words)) {}
  std::uint16_t initialise(int, std::uint8_t) override { return 0x6000; }
  std::uint16_t send(int, std::uint8_t) override { return 0x6000; }
  std::uint16_t receive(int) override {
    ++receives;
    if (next_ < words_.size()) return words_[next_++];
    return 0xE000;
  }
  std::size_t receives = 0;

 private:
  std::vector<std::uint16_t> words_;
  std::size_t next_ = 0;
};

// Escape after the first attempt, so a frame that is never acknowledged ends.
class EscapeAfterOne : public Keyboard {
 public:
  bool key_waiting() override { return true; }
  int read_key() override { return kEscapeKey; }
  void push_back(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint16_t> words;
  for (std::size_t at = 0; at < size;) {
    std::uint16_t word = 0;
    std::size_t used = decode_marked_byte(data + at, size - at, data[0] & 1 ? 'E' : 'N', word);
    if (used == 0) break;  // an entry cut short waits for more bytes
    if (used > size - at) __builtin_trap();
    words.push_back(word);
    at += used;
  }

  CivCommands civ;
  fill_civ_commands(civ);
  ReplayLine line(words);
  EscapeAfterOne keyboard;
  send_civ_command(civ.frequency, 0, line, keyboard);
  if (line.receives > 30000) __builtin_trap();  // one attempt waits at most 30000 calls

  VirtualTimebase time(0.0);
  SimReceiver receiver(time, 0.0);
  receiver.initialise(0x83);
  for (std::size_t i = 0; i < size; ++i) {
    receiver.send(data[i]);
    if (data[i] == 0xFD) {
      for (int n = 0; n < 64 && receiver.receive() != 0xE000; ++n) {
      }
    }
  }
  double dial = receiver.tuned_hz();
  if (!(dial >= 0.0 && dial < 1e10) || receiver.af_level() < 0 || receiver.af_level() > 255) {
    __builtin_trap();
  }
  return 0;
}
