/*
 * Emulates the radio's end of a CI-V line on a single queue of timed bytes. send() queues the echo
 * first and then feeds the byte to the framer; a byte that closes a frame is decoded, carried out
 * and answered before send() returns, so the reply follows its echo. receive() takes bytes off the
 * queue as they fall due.
 */
#include "platform/backends/serial/civ_receiver.h"

#include <algorithm>

#include "platform/services/serial.h"

namespace velnard {

namespace {

constexpr std::uint8_t kPreamble = 0xFE;
constexpr std::uint8_t kEndOfMessage = 0xFD;
constexpr std::uint8_t kOk = 0xFB;
constexpr std::uint8_t kNg = 0xFA;
// Counts the whole frame, both preamble bytes and the closing FD included.
constexpr std::size_t kLongestFrame = 32;

constexpr std::uint16_t kTransmitterEmpty =
    line_status::kShiftRegisterEmpty | line_status::kHoldingRegisterEmpty;

bool is_bcd(std::uint8_t byte) {
  return (byte >> 4) <= 9 && (byte & 0x0F) <= 9;
}

int bcd_value(std::uint8_t byte) {
  return 10 * (byte >> 4) + (byte & 0x0F);
}

}  // namespace

std::optional<CivRequest> decode_civ_request(std::span<const std::uint8_t> frame) {
  // FE FE <to> <from> <cmd> ... FD
  if (frame.size() < 6) return std::nullopt;
  const std::uint8_t command = frame[4];
  // Leaves out the five leading bytes and the FD; the size check above keeps the subtraction from
  // wrapping. Empty data passes the BCD test, so each command checks its length too.
  const std::span<const std::uint8_t> data = frame.subspan(5, frame.size() - 6);
  const bool all_bcd = std::all_of(data.begin(), data.end(), is_bcd);
  CivRequest request{};
  switch (command) {
    case 0x05: {  // set frequency
      if (data.size() != 5 || !all_bcd) return std::nullopt;
      request.kind = CivRequest::Kind::set_frequency;
      // The last byte is the most significant, so it goes first: 00 00 50 45 01 gives 145,500,000
      // Hz.
      for (std::size_t i = data.size(); i-- > 0;)
        request.hz = request.hz * 100.0 + bcd_value(data[i]);
      return request;
    }
    case 0x06: {  // set mode, filter
      // Receivers index tables with the mode and filter, so these limits also keep them within
      // bounds.
      if (data.empty() || data.size() > 2 || data[0] > 0x08) return std::nullopt;
      if (data.size() == 2 && data[1] > 0x03) return std::nullopt;
      request.kind = CivRequest::Kind::set_mode;
      request.mode = data[0];
      if (data.size() == 2) request.filter = data[1];
      return request;
    }
    case 0x14: {  // level settings; 01 is the AF level
      if (data.size() != 3 || data[0] != 0x01 || !all_bcd) return std::nullopt;
      const int level = 100 * bcd_value(data[1]) + bcd_value(data[2]);
      // Two BCD bytes can say up to 9999: 01 28 is 128, while 02 56 is refused.
      if (level > 255) return std::nullopt;
      request.kind = CivRequest::Kind::set_af_level;
      request.af_level = level;
      return request;
    }
    default:
      return std::nullopt;
  }
}

CivReceiver::CivReceiver(Timebase& timebase, double receive_timeout_s)
    : timebase_(timebase),
      timeout_s_(receive_timeout_s),
      character_s_(timebase.is_virtual() ? line_.character_s() : 0.0) {}

std::uint16_t CivReceiver::initialise(std::uint8_t parameters) {
  line_ = decode_line_parameters(parameters);
  if (timebase_.is_virtual()) character_s_ = line_.character_s();
  return kTransmitterEmpty;
}

std::uint16_t CivReceiver::send(std::uint8_t byte) {
  put_on_line(byte);
  timebase_.note_activity();
  // A receiver set for another speed or word hears noise, not frames.
  const bool understood = line_.baud == 1200 && line_.data_bits == 8 && line_.parity == 'N';
  if (understood) {
    hear(byte);
  } else {
    frames_.clear();
  }
  return static_cast<std::uint16_t>(kTransmitterEmpty | byte);
}

std::uint16_t CivReceiver::receive() {
  const double now = timebase_.now();
  // A byte due later than the time-out stays queued for a later call.
  if (!to_controller_.empty() && to_controller_.front().due <= now + timeout_s_) {
    LineByte next = to_controller_.front();
    to_controller_.pop_front();
    timebase_.sleep_until(next.due);
    timebase_.note_activity();
    return next.byte;
  }
  timebase_.sleep_until(now + timeout_s_);
  return line_status::kTimeOut | kTransmitterEmpty;
}

void CivReceiver::put_on_line(std::uint8_t byte) {
  // A byte starts when the line is free, or now if it is idle. At 1200 baud and 10 bits, two bytes
  // sent together at 0 fall due at about 8.3 and 16.7 ms.
  line_free_ = std::max(line_free_, timebase_.now()) + character_s_;
  to_controller_.push_back({line_free_, byte});
}

bool CivFrames::take(std::uint8_t byte) {
  if (heard_.size() < 2) {
    // Waiting for the preamble.
    if (byte == kPreamble) {
      heard_.push_back(byte);
    } else {
      heard_.clear();
    }
    return false;
  }
  if (byte == kPreamble) {
    // More preamble, or a new frame cutting in.
    if (heard_.size() > 2) heard_.assign(2, kPreamble);
    return false;
  }
  heard_.push_back(byte);
  // The rest of an overlong frame is ignored until a new preamble, as heard_ is empty again.
  if (heard_.size() > kLongestFrame) {
    heard_.clear();
    return false;
  }
  if (byte != kEndOfMessage) return false;
  frame_.swap(heard_);
  heard_.clear();
  return true;
}

void CivReceiver::hear(std::uint8_t byte) {
  if (!frames_.take(byte)) return;
  const std::vector<std::uint8_t>& frame = frames_.frame();
  // FE FE <to> <from> ... FD
  if (frame.size() < 5 || !addressed(frame[2])) return;
  const std::uint8_t to = frame[2], from = frame[3];
  const std::optional<CivRequest> request = decode_civ_request(frame);
  const std::uint8_t reply = request && carry_out(*request) ? kOk : kNg;
  for (std::uint8_t b : {kPreamble, kPreamble, from, to, reply, kEndOfMessage})
    put_on_line(b);
}

}  // namespace velnard
