#include "platform/bios_serial.h"

#include <algorithm>

#include "platform/backends/serial/civ_receiver.h"

namespace velnard {

namespace {

constexpr std::uint8_t kPreamble = 0xFE, kEndOfMessage = 0xFD;
constexpr std::size_t kLongestFrame = 16;

}  // namespace

// Frames are told apart as a receiver tells them: FE FE opens one (more preamble is still
// preamble, and one inside a frame starts a new one), FD closes it.
void BiosSerial::follow(int port, std::uint8_t byte) {
  std::vector<std::uint8_t>& frame = frames_[static_cast<std::size_t>(port)];
  if (byte == kPreamble) {
    const bool preamble =
        std::all_of(frame.begin(), frame.end(), [](std::uint8_t b) { return b == kPreamble; });
    frame.assign(preamble ? std::min<std::size_t>(2, frame.size() + 1) : 1, kPreamble);
    return;
  }
  if (frame.size() < 2 || frame.size() >= kLongestFrame) {
    frame.clear();
    return;
  }
  frame.push_back(byte);
  if (byte != kEndOfMessage) return;
  if (const auto request = decode_civ_request(frame);
      request && request->kind == CivRequest::Kind::set_frequency) {
    commanded_hz_ = request->hz;
  }
  frame.clear();
}

void BiosSerial::attach(int port, std::unique_ptr<SerialLink> link) {
  links_.at(static_cast<std::size_t>(port)) = link.get();
  owned_.at(static_cast<std::size_t>(port)) = std::move(link);
}

void BiosSerial::attach(int port, SerialLink& link) {
  links_.at(static_cast<std::size_t>(port)) = &link;
  owned_.at(static_cast<std::size_t>(port)).reset();
}

SerialLink* BiosSerial::link(int port) const {
  if (port < 0 || port >= kPorts) return nullptr;
  return links_[static_cast<std::size_t>(port)];
}

// An absent port answers every call at once with a bare time-out.
std::uint16_t BiosSerial::initialise(int port, std::uint8_t parameters) {
  SerialLink* l = link(port);
  return l ? l->initialise(parameters) : line_status::kTimeOut;
}

std::uint16_t BiosSerial::send(int port, std::uint8_t byte) {
  SerialLink* l = link(port);
  if (port >= 0 && port < kPorts) follow(port, byte);
  return l ? l->send(byte) : static_cast<std::uint16_t>(line_status::kTimeOut | byte);
}

std::uint16_t BiosSerial::receive(int port) {
  SerialLink* l = link(port);
  return l ? l->receive() : line_status::kTimeOut;
}

}  // namespace velnard
