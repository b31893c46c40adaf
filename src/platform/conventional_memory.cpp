/*
 * Hands out pieces of one fixed byte array by first fit, walking a list of used pieces that must
 * stay sorted by start for the gaps between them to be found.
 */
#include "platform/conventional_memory.h"

#include <algorithm>

namespace velnard {

ConventionalMemory::ConventionalMemory(std::uint32_t heap_start, std::uint32_t heap_end)
    : bytes_(kSize, 0), heap_start_(heap_start), heap_end_(std::min(heap_end, kSize)) {}

MemoryBlock ConventionalMemory::allocate(std::uint32_t size) {
  if (size == 0) return {};
  // First fit, in whole paragraphs (16 bytes), as DOS hands out memory.
  std::uint32_t candidate = heap_start_;
  auto place = used_.begin();
  for (; place != used_.end(); ++place) {
    // The first test keeps the unsigned subtraction from wrapping.
    if (place->start >= candidate && place->start - candidate >= size) break;
    // A 20-byte piece at 2A3F0h ends at 2A404h, so the next candidate is 2A410h.
    candidate = std::max(candidate, (place->start + place->size + 15u) & ~15u);
  }
  if (candidate > heap_end_ || heap_end_ - candidate < size) return {};
  used_.insert(place, Piece{candidate, size});
  return MemoryBlock{candidate, size, bytes_.data() + candidate};
}

void ConventionalMemory::release(MemoryBlock& block) {
  std::erase_if(used_, [&](const Piece& piece) { return piece.start == block.physical; });
  block = {};
}

std::uint8_t* ConventionalMemory::at(std::uint32_t physical) {
  return bytes_.data() + (physical & (kSize - 1));
}

}  // namespace velnard
