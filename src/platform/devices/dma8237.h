// The 8237 DMA controller's channel 1, as the Sound Blaster uses it.
//
//   02h  channel 1 address   low byte, then high byte (read: current address)
//   03h  channel 1 count     low byte, then high byte (read: current count)
//   0Ah  single mask         bits 1-0 channel, bit 2 set = masked
//   0Bh  mode                bits 7-6 transfer mode, bit 5 decrement, bit 4 auto-
//                            initialise, bits 3-2 01 = write (device to memory),
//                            bits 1-0 channel
//   0Ch  clear flip-flop     any write
//   83h  channel 1 page      bits 16-19 of the physical address
//
// The two 16-bit registers share one byte-pointer flip-flop: each access, read
// or write, takes the byte it points at and flips it. A transfer moves count + 1
// bytes into memory at page:address; the address wraps within its 64 KiB page,
// and when the count runs past zero to FFFFh the channel reaches terminal count
// and masks itself (without auto-initialisation).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/port_bus.h"
#include "platform/services/io_bus.h"
#include "platform/services/memory.h"

namespace velnard {

// The device that asks for DMA on channel 1 (the Sound Blaster DSP).
class DmaRequester {
 public:
  virtual ~DmaRequester() = default;
  // The program is about to read the channel's registers: move what is due by now.
  virtual void catch_up() = 0;
};

class Dma8237 : public PortDevice {
 public:
  explicit Dma8237(Memory& memory);
  // Claims ports 02h-03h, 0Ah-0Ch and 83h; false if another device has one.
  [[nodiscard]] bool attach_to(PortBus& bus);
  void connect_channel1(DmaRequester& requester) { requester_ = &requester; }

  std::uint8_t read(std::uint16_t port) override;
  void write(std::uint16_t port, std::uint8_t value) override;

  // Bytes from the device into memory on channel 1; how many the channel took.
  // It takes none while masked or not programmed for a write transfer, and stops
  // at terminal count.
  std::size_t transfer_to_memory(const std::uint8_t* bytes, std::size_t n);
  bool channel1_masked() const { return masked_; }

 private:
  // One byte of a 16-bit register, the one the flip-flop points at; flips it.
  std::uint8_t read_byte(std::uint16_t value);
  void write_byte(std::uint16_t& base, std::uint16_t& current, std::uint8_t value);

  Memory& memory_;
  DmaRequester* requester_ = nullptr;
  bool high_byte_ = false;  // the flip-flop
  std::uint16_t base_address_ = 0, address_ = 0;
  std::uint16_t base_count_ = 0, count_ = 0;
  std::uint8_t page_ = 0;
  std::uint8_t mode_ = 0;
  bool masked_ = true;
};

}  // namespace velnard
