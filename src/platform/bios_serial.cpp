/*
 * Passes each BIOS serial call to the link attached to its port. send() also runs the bytes
 * through follow(), which keeps the last frequency commanded in a CI-V frame, whether or not a
 * link is attached.
 */
#include "platform/bios_serial.h"

namespace velnard {

void BiosSerial::follow(int port, std::uint8_t byte) {
  CivFrames& frames = frames_[static_cast<std::size_t>(port)];
  if (!frames.take(byte)) return;
  if (const auto request = decode_civ_request(frames.frame());
      request && request->kind == CivRequest::Kind::set_frequency) {
    commanded_hz_ = request->hz;
  }
}

void BiosSerial::attach(int port, std::unique_ptr<SerialLink> link) {
  // The raw pointer is taken before the move below empties link.
  links_.at(static_cast<std::size_t>(port)) = link.get();
  owned_.at(static_cast<std::size_t>(port)) = std::move(link);
}

void BiosSerial::attach(int port, SerialLink& link) {
  // links_ points to the new link before an owned one is destroyed; the caller must keep the new
  // one alive.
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
  // follow() indexes frames_ without a check of its own, so the port is tested here.
  if (port >= 0 && port < kPorts) follow(port, byte);
  return l ? l->send(byte) : static_cast<std::uint16_t>(line_status::kTimeOut | byte);
}

std::uint16_t BiosSerial::receive(int port) {
  SerialLink* l = link(port);
  return l ? l->receive() : line_status::kTimeOut;
}

}  // namespace velnard
