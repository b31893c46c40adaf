// FNV-1a: a short hash of a text that is the same from run to run and machine to machine,
// for the names and checks that are stored or compared across runs.
#pragma once

#include <cstdint>
#include <string_view>

namespace velnard {

// 64 bits.
inline std::uint64_t fnv1a_64(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// 32 bits, going on from `hash` (the hash of what came before) when one is given.
inline std::uint32_t fnv1a_32(std::string_view text, std::uint32_t hash = 2166136261u) {
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace velnard
