// The emulated PC's first megabyte, with a DOS-like allocator for the program.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/services/memory.h"

namespace velnard {

class ConventionalMemory : public Memory {
 public:
  static constexpr std::uint32_t kSize = 0x100000;
  // Where the program's heap begins and where conventional memory ends (video memory above).
  static constexpr std::uint32_t kHeapStart = 0x2A3F0;
  static constexpr std::uint32_t kHeapEnd = 0xA0000;

  explicit ConventionalMemory(std::uint32_t heap_start = kHeapStart,
                              std::uint32_t heap_end = kHeapEnd);
  MemoryBlock allocate(std::uint32_t size) override;
  void release(MemoryBlock& block) override;
  std::uint8_t* at(std::uint32_t physical) override;

 private:
  struct Piece {
    std::uint32_t start, size;
  };
  std::vector<std::uint8_t> bytes_;
  std::vector<Piece> used_;  // sorted by start
  std::uint32_t heap_start_, heap_end_;
};

}  // namespace velnard
