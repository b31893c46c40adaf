/*
 * Keeps the registers of one DMA channel and copies a device's bytes into emulated memory by them.
 * Port writes set base and current values together; transfers advance only the current ones, which
 * port reads return, and the base ones stay for the auto-initialise reload. A register read can
 * itself cause a transfer, since the requester is first asked to catch up.
 */
#include "platform/devices/dma8237.h"

#include <algorithm>
#include <cstring>

namespace velnard {

namespace {

constexpr std::uint8_t kModeDecrement = 0x20;
constexpr std::uint8_t kModeAutoInit = 0x10;
constexpr std::uint8_t kModeTransferType = 0x0C;
constexpr std::uint8_t kTransferWrite = 0x04;  // device to memory

}  // namespace

Dma8237::Dma8237(Memory& memory) : memory_(memory) {}

bool Dma8237::attach_to(PortBus& bus) {
  return bus.attach(0x02, 0x03, *this) && bus.attach(0x0A, 0x0C, *this) &&
         bus.attach(0x83, 0x83, *this);
}

std::uint8_t Dma8237::read_byte(std::uint16_t value) {
  const int shift = high_byte_ ? 8 : 0;
  high_byte_ = !high_byte_;
  return static_cast<std::uint8_t>(value >> shift);
}

void Dma8237::write_byte(std::uint16_t& base, std::uint16_t& current, std::uint8_t value) {
  const int shift = high_byte_ ? 8 : 0;
  high_byte_ = !high_byte_;
  // Only the half being written changes: 34h and then 12h give 1234h.
  const int keep = ~(0xFF << shift);
  base = static_cast<std::uint16_t>((base & keep) | (value << shift));
  current = static_cast<std::uint16_t>((current & keep) | (value << shift));
}

std::uint8_t Dma8237::read(std::uint16_t port) {
  switch (port) {
    case 0x02:  // current address
    case 0x03:  // current count
      // Catching up only before the low byte keeps a transfer from slipping in between the two
      // halves, which would pair bytes of different values.
      if (!high_byte_ && requester_) requester_->catch_up();
      return read_byte(port == 0x02 ? address_ : count_);
    case 0x83:  // page
      return page_;
    default:  // the mask, mode and flip-flop ports are write-only
      return 0xFF;
  }
}

void Dma8237::write(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case 0x02:  // base and current address
      write_byte(base_address_, address_, value);
      break;
    case 0x03:  // base and current count
      write_byte(base_count_, count_, value);
      break;
    case 0x0A:  // single mask
      if ((value & 0x03) == 1) masked_ = (value & 0x04) != 0;
      break;
    case 0x0B:  // mode
      if ((value & 0x03) == 1) mode_ = value;
      break;
    case 0x0C:  // clear the byte-pointer flip-flop
      high_byte_ = false;
      break;
    case 0x83:  // page
      page_ = value;
      break;
    default:
      break;
  }
}

std::size_t Dma8237::transfer_to_memory(const std::uint8_t* bytes, std::size_t n) {
  if (masked_ || (mode_ & kModeTransferType) != kTransferWrite) return 0;
  const std::uint32_t page = static_cast<std::uint32_t>(page_ & 0x0F) << 16;
  std::size_t moved = 0;
  while (moved < n) {
    if (mode_ & kModeDecrement) {
      *memory_.at(page | address_) = bytes[moved++];
      address_ = static_cast<std::uint16_t>(address_ - 1);
      // The test sees the count before the decrement, so a count of 2 moves three bytes and leaves
      // FFFFh.
      if (count_-- != 0) continue;
    } else {
      // Upwards, a run of bytes up to the terminal count or the page's end lies
      // contiguous in memory.
      const std::size_t to_terminal = static_cast<std::size_t>(count_) + 1;
      const std::size_t to_page_end = 0x10000u - address_;
      const std::size_t run = std::min({n - moved, to_terminal, to_page_end});
      std::memcpy(memory_.at(page | address_), bytes + moved, run);
      moved += run;
      address_ = static_cast<std::uint16_t>(address_ + run);
      // The run stopped at the page's end or at the last byte offered. From FFF0h with count 1Fh,
      // 16 bytes go first, the address wraps to 0 and count 0Fh covers the other 16.
      if (run < to_terminal) {
        count_ = static_cast<std::uint16_t>(count_ - run);
        continue;
      }
      count_ = 0xFFFF;
    }
    // Terminal count.
    if (mode_ & kModeAutoInit) {
      address_ = base_address_;
      count_ = base_count_;
    } else {
      // Bytes still left are not taken, and the caller learns this from the returned number.
      masked_ = true;
      break;
    }
  }
  return moved;
}

}  // namespace velnard
