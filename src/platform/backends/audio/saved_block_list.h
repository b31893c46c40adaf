// The list of blocks beside the scan's saved audio, PATH.blocks: one line for each block
// in the file PATH, written by the recorder once the block is in the file.
//
//   # VELNARD saved audio: first_sample samples utc_s dial_hz
//   0 8392 1000000000.000512 1420000000
//   8392 8392 1000000001.153301 -
//
// first_sample counts the file's samples, utc_s is when the block's first sample was taken
// (seconds since 1970, to the microsecond), dial_hz the receiver's dial as the last CI-V
// frequency command set it ("-" before any). A replay of the file reads it sample for
// sample and needs no list; velnard-search places each block at its time on its dial.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velnard {

inline constexpr const char* kSavedBlockListHead =
    "# VELNARD saved audio: first_sample samples utc_s dial_hz\n";

struct SavedBlock {
  std::uint64_t first_sample = 0;
  std::uint64_t samples = 0;
  double utc_s = 0;
  std::optional<double> dial_hz;
};

// The block's line, its line end included.
std::string saved_block_line(const SavedBlock& block);

// The blocks listed beside the recording at `path`, in the order of the file. None when it
// has no list (a recording the scan did not save), and none with `why` saying what is wrong
// with a list that cannot be read.
std::optional<std::vector<SavedBlock>> read_saved_blocks(const std::string& path, std::string& why);

}  // namespace velnard
