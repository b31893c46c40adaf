#include "platform/devices/dsp.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velnard {

namespace {

constexpr std::uint16_t kReset = 0x06;
constexpr std::uint16_t kReadData = 0x0A;
constexpr std::uint16_t kWrite = 0x0C;
constexpr std::uint16_t kReadStatus = 0x0E;

constexpr std::uint8_t kSetTimeConstant = 0x40;
constexpr std::uint8_t kDmaInput8 = 0x24;
constexpr std::uint8_t kReady = 0xAA;

// The longest a poll lets the host rest, and the most a burst holds.
constexpr double kBurstS = 0.020;

}  // namespace

Dsp::Dsp(std::uint16_t base, Dma8237& dma, Timebase& timebase, SampleSource& source,
         RecordingEnd on_end)
    : base_(base), dma_(dma), timebase_(timebase), source_(source), on_end_(std::move(on_end)) {
  dma_.connect_channel1(*this);
  set_time_constant(0);
}

bool Dsp::attach_to(PortBus& bus) {
  for (std::uint16_t offset : {kReset, kReadData, kWrite, kReadStatus}) {
    const auto port = static_cast<std::uint16_t>(base_ + offset);
    if (!bus.attach(port, port, *this)) return false;
  }
  return true;
}

std::uint8_t Dsp::read(std::uint16_t port) {
  switch (static_cast<std::uint16_t>(port - base_)) {
    case kReadData:
      data_waiting_ = false;
      return data_;
    case kWrite:  // write status
      if (busy_) {
        busy_ = false;
        return 0xFF;
      }
      return 0x7F;
    case kReadStatus:
      interrupt_pending_ = false;
      return data_waiting_ ? 0xFF : 0x7F;
    default:  // the reset port is write-only
      return 0xFF;
  }
}

void Dsp::write(std::uint16_t port, std::uint8_t value) {
  switch (static_cast<std::uint16_t>(port - base_)) {
    case kReset:
      if (value & 1) {
        in_reset_ = true;
        if (running_) source_.stop(false);
        running_ = false;
        busy_ = false;
        data_waiting_ = false;
        interrupt_pending_ = false;
        arguments_wanted_ = 0;
      } else if (in_reset_) {
        in_reset_ = false;
        data_ = kReady;
        data_waiting_ = true;
      }
      break;
    case kWrite:
      if (in_reset_) break;
      if (busy_) break;  // lost: the DSP had not taken the previous byte yet
      busy_ = true;
      command_byte(value);
      break;
    default:
      break;
  }
}

void Dsp::command_byte(std::uint8_t value) {
  if (arguments_wanted_ == 0) {
    command_ = value;
    arguments_given_ = 0;
    arguments_wanted_ = value == kSetTimeConstant ? 1 : value == kDmaInput8 ? 2 : 0;
    return;
  }
  arguments_[arguments_given_++] = value;
  if (arguments_given_ < arguments_wanted_) return;
  arguments_wanted_ = 0;
  if (command_ == kSetTimeConstant) {
    set_time_constant(arguments_[0]);
  } else if (command_ == kDmaInput8) {
    start_transfer(static_cast<std::size_t>(arguments_[0] | arguments_[1] << 8) + 1);
  }
}

void Dsp::set_time_constant(std::uint8_t time_constant) {
  time_constant_ = time_constant;
  rate_ = rate_hz();
  burst_ = static_cast<std::size_t>(std::ceil(rate_ * kBurstS));
}

void Dsp::start_transfer(std::size_t length) {
  if (running_) source_.stop(false);
  running_ = true;
  length_ = length;
  moved_ = 0;
  end_reported_ = false;
  start_s_ = timebase_.now();
  self_paced_ = source_.paces_itself();
  source_.start(rate_, start_s_);
  if (!source_.holds(length_) && whole_transfers_ == 0 && on_end_.before_first) {
    on_end_.before_first(source_.seconds_left(), static_cast<double>(length_) / rate_);
  }
}

void Dsp::catch_up() {
  if (!running_) return;
  if (!source_.ended()) {
    const std::uint64_t reads = reads_;
    if (self_paced_) {
      catch_up_self_paced();
    } else {
      catch_up_paced();
    }
    finish_if_done();
    // Only a read can bring the source to its end.
    if (!running_ || reads_ == reads || !source_.ended()) return;
  }
  // The recording is over before the transfer: it can never complete.
  if (!end_reported_) {
    end_reported_ = true;
    if (on_end_.inside_transfer) on_end_.inside_transfer();
  } else {
    timebase_.idle_poll(poller_, kBurstS);
  }
}

void Dsp::catch_up_paced() {
  // Samples complete by `now`; the half sample absorbs the rounding of clock times.
  auto reached = [&](double now) {
    const double k = std::floor((now - start_s_) * rate_ + 0.5);
    return k <= 0 ? std::size_t{0} : std::min(length_, static_cast<std::size_t>(k));
  };
  const std::size_t goal = std::min(length_, moved_ + burst_);
  const double now = timebase_.now();
  std::size_t now_reached = reached(now);
  if (now_reached < goal) {
    const double due_s = start_s_ + static_cast<double>(goal) / rate_;
    timebase_.idle_poll(poller_, std::min(kBurstS, due_s - now));
    const double later = timebase_.now();
    if (later == now) return;  // a poll that did not rest: still short of the goal
    now_reached = reached(later);
    if (now_reached < goal) return;
  }
  hand_over(now_reached - moved_, 0.0);
}

void Dsp::catch_up_self_paced() {
  const std::size_t before = moved_;
  hand_over(length_ - moved_, 0.0);
  if (moved_ == before) hand_over(length_ - moved_, kBurstS);
  // A card that woke early with nothing, or has failed, must not make the poll spin.
  if (moved_ == before) timebase_.idle_poll(poller_, kBurstS);
  // The virtual clock moves with the samples the card delivered.
  if (timebase_.is_virtual() && moved_ != before) {
    timebase_.sleep_until(start_s_ + static_cast<double>(moved_) / rate_);
  }
}

void Dsp::hand_over(std::size_t n, double wait_s) {
  if (n == 0) return;
  if (samples_.size() < n) samples_.resize(n);
  ++reads_;
  const std::size_t got = source_.read(samples_.data(), n, wait_s);
  if (got == 0) return;
  // Bytes the DMA controller does not take (channel masked, terminal count
  // reached) are lost: the DSP samples on regardless.
  dma_.transfer_to_memory(samples_.data(), got);
  moved_ += got;
  timebase_.note_activity();
}

void Dsp::finish_if_done() {
  if (moved_ < length_) return;
  running_ = false;
  interrupt_pending_ = true;
  source_.stop(true);
  ++whole_transfers_;
  if (!source_.holds(length_) && on_end_.after_last_whole) {
    on_end_.after_last_whole(source_.seconds_left(), static_cast<double>(length_) / rate_);
  }
}

}  // namespace velnard
