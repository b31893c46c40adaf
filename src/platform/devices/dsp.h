// The Sound Blaster's digital sound processor (DSP), at its base port.
//
//   base+06h  reset         write 1, then 0: the DSP answers AAh on the data port
//   base+0Ah  read data     the byte the DSP has for the program
//   base+0Ch  write         a command or data byte; read: bit 7 set = busy
//   base+0Eh  read status   bit 7 set = data waiting; the read acknowledges the
//                           DSP's 8-bit interrupt
//
// Commands: 40h tc sets the time constant, sampling at 1 000 000 / (256 - tc)
// per second; 24h lo hi samples lo + 256 * hi + 1 bytes into memory over DMA
// channel 1 (8-bit single-cycle DMA input). Other commands are ignored. The DSP
// is busy from each byte written until the next read of its write status, and a
// byte written while it is busy is lost.
//
// The samples of a transfer come from a SampleSource. Bytes move when the
// program polls the DMA controller: the DSP hands over what is due by now, in
// bursts of up to 20 ms of samples, and when nothing is due it lets the host
// rest until the next burst (never longer than 20 ms, so Escape stays
// responsive). A source that paces itself (a sound card) is read as its samples
// arrive.
//
// A recording is heard in whole transfers only: as each transfer ends the DSP
// asks whether the recording holds another of the same length, and when it
// does not, the recording is over there, before the program asks for a block
// that could only be part new samples. A recording that holds not even the
// first transfer is over before anything is heard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/devices/dma8237.h"
#include "platform/port_bus.h"
#include "platform/sample_source.h"
#include "platform/services/io_bus.h"
#include "platform/timebase.h"

namespace velnard {

// What the PC does when the recording behind the card is over.
struct RecordingEnd {
  // After the transfer that just ended (of block_s seconds) there is no whole one
  // more; left_s seconds of the recording are left unheard.
  std::function<void(double left_s, double block_s)> after_last_whole;
  // The first transfer (of block_s seconds) cannot be whole: the recording holds
  // only left_s seconds.
  std::function<void(double left_s, double block_s)> before_first;
  // Called once for each transfer that the source cannot finish after all (a
  // file cut short by another program while it is read).
  std::function<void()> inside_transfer;
};

class Dsp : public PortDevice, public DmaRequester {
 public:
  Dsp(std::uint16_t base, Dma8237& dma, Timebase& timebase, SampleSource& source,
      RecordingEnd on_end);
  // Claims base+06h, 0Ah, 0Ch and 0Eh; the rest of the card's ports stay
  // unclaimed. False if another device has one of them.
  [[nodiscard]] bool attach_to(PortBus& bus);

  std::uint8_t read(std::uint16_t port) override;
  void write(std::uint16_t port, std::uint8_t value) override;
  void catch_up() override;

  double rate_hz() const { return 1000000.0 / (256 - time_constant_); }
  bool transfer_running() const { return running_; }
  bool interrupt_pending() const { return interrupt_pending_; }

 private:
  void command_byte(std::uint8_t value);
  void set_time_constant(std::uint8_t time_constant);
  void start_transfer(std::size_t length);
  void catch_up_paced();
  void catch_up_self_paced();
  void hand_over(std::size_t n, double wait_s);
  void finish_if_done();

  std::uint16_t base_;
  Dma8237& dma_;
  Timebase& timebase_;
  SampleSource& source_;
  RecordingEnd on_end_;
  Timebase::Poller poller_;

  bool in_reset_ = false;
  bool busy_ = false;
  bool data_waiting_ = false;
  std::uint8_t data_ = 0xFF;
  bool interrupt_pending_ = false;

  std::uint8_t command_ = 0;
  std::size_t arguments_wanted_ = 0;
  std::uint8_t arguments_[2] = {};
  std::size_t arguments_given_ = 0;
  std::uint8_t time_constant_ = 0;
  double rate_ = 0.0;      // rate_hz() of time_constant_
  std::size_t burst_ = 0;  // samples in a burst at that rate

  bool running_ = false;
  std::size_t length_ = 0;  // bytes of the transfer
  std::size_t moved_ = 0;   // bytes sampled so far
  double start_s_ = 0.0;
  bool end_reported_ = false;
  bool self_paced_ = false;  // the source's paces_itself(), at the transfer's start
  std::uint64_t whole_transfers_ = 0;
  std::uint64_t reads_ = 0;  // of the source, all told
  std::vector<std::uint8_t> samples_;
};

}  // namespace velnard
