// Memory: blocks of the emulated PC's 1 MiB of conventional memory.
//
// The DMA controller writes into this memory by physical address, so a block
// is known both by its physical address and by a host pointer to its bytes.
#pragma once

#include <cstdint>

namespace velnard {

struct MemoryBlock {
  std::uint32_t physical = 0;  // segment * 16 + offset
  std::uint32_t size = 0;
  std::uint8_t* data = nullptr;

  explicit operator bool() const { return data != nullptr; }
};

class Memory {
 public:
  virtual ~Memory() = default;
  // An empty block when no free piece of `size` bytes is left.
  virtual MemoryBlock allocate(std::uint32_t size) = 0;
  virtual void release(MemoryBlock& block) = 0;
  // Host pointer to the byte at a physical address below 1 MiB.
  virtual std::uint8_t* at(std::uint32_t physical) = 0;
};

}  // namespace velnard
