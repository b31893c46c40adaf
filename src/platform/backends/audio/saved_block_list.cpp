/*
 * Turns a saved block into one text line, and a list of such lines back into blocks. The reader
 * checks the head, then takes the lines in order and gives up at the first bad one, so the caller
 * gets the whole list or nothing. A missing list and a bad one both give nullopt; only the bad one
 * sets why.
 */
#include "platform/backends/audio/saved_block_list.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

namespace velnard {

std::string saved_block_line(const SavedBlock& block) {
  char line[128];
  if (block.dial_hz) {
    // The dial is rounded to a whole hertz: 1420000000.4 is listed as 1420000000.
    std::snprintf(line, sizeof line, "%llu %llu %.6f %.0f\n",
                  static_cast<unsigned long long>(block.first_sample),
                  static_cast<unsigned long long>(block.samples), block.utc_s, *block.dial_hz);
  } else {
    std::snprintf(line, sizeof line, "%llu %llu %.6f -\n",
                  static_cast<unsigned long long>(block.first_sample),
                  static_cast<unsigned long long>(block.samples), block.utc_s);
  }
  return line;
}

std::optional<std::vector<SavedBlock>> read_saved_blocks(const std::string& path,
                                                         std::string& why) {
  std::ifstream in(path + ".blocks");
  if (!in) return std::nullopt;
  // The head names the list; its column names may grow.
  const std::string_view head(kSavedBlockListHead);
  const std::string_view name = head.substr(0, head.find(':') + 1);
  std::string line;
  if (!std::getline(in, line) || !line.starts_with(name)) {
    why = path + ".blocks is not a list of saved blocks";
    return std::nullopt;
  }
  std::vector<SavedBlock> blocks;
  for (std::size_t number = 2; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    SavedBlock b;
    std::string dial;
    // Blocks may leave gaps but not overlap: after "0 8392", a block at 8392 or later passes and
    // one at 8391 fails.
    if (!(fields >> b.first_sample >> b.samples >> b.utc_s >> dial) || b.samples == 0 ||
        !std::isfinite(b.utc_s) ||
        (!blocks.empty() && b.first_sample < blocks.back().first_sample + blocks.back().samples)) {
      why = path + ".blocks, line " + std::to_string(number) + ": not a block after the last";
      return std::nullopt;
    }
    if (dial != "-") {
      double hz = 0;
      std::istringstream number_text(dial);
      if (!(number_text >> hz) || !std::isfinite(hz) || hz < 0) {
        why = path + ".blocks, line " + std::to_string(number) + ": the dial is not a frequency";
        return std::nullopt;
      }
      b.dial_hz = hz;
    }
    blocks.push_back(b);
  }
  return blocks;
}

}  // namespace velnard
