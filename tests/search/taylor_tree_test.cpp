#include "search/taylor_tree.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace velnard::search {
namespace {

// Every drift's line starts at its channel, ends d channels on, never steps back and never
// moves more than one channel between spectra: a straight line to the channel.
TEST(TaylorTree, LinesRunFromTheirChannelToDChannelsOnInSingleSteps) {
  for (std::size_t rows : {2u, 4u, 16u, 64u}) {
    for (std::size_t d = 0; d < rows; ++d) {
      EXPECT_EQ(taylor_offset(rows, d, 0), 0u);
      EXPECT_EQ(taylor_offset(rows, d, rows - 1), d) << rows << " rows, drift " << d;
      for (std::size_t t = 1; t < rows; ++t) {
        const std::size_t step = taylor_offset(rows, d, t) - taylor_offset(rows, d, t - 1);
        EXPECT_LE(step, 1u);
        // Within a channel of the straight line.
        const double straight = static_cast<double>(d * t) / static_cast<double>(rows - 1);
        EXPECT_LE(std::fabs(static_cast<double>(taylor_offset(rows, d, t)) - straight), 1.0);
      }
    }
  }
}

// The tree's sums are the sums of the spectra along those lines, every drift and channel.
TEST(TaylorTree, SumsAreTheSpectraAddedAlongEachLine) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(0, 1);
  for (std::size_t rows : {1u, 2u, 8u, 32u}) {
    const std::size_t width = 50 + rows;
    std::vector<float> data(rows * width), a, b(rows * width);
    for (float& v : data)
      v = value(random);
    a.resize(data.size());
    std::vector<const float*> spectra;
    for (std::size_t t = 0; t < rows; ++t)
      spectra.push_back(data.data() + t * width);
    for (bool downwards : {false, true}) {
      const float* sums = taylor_tree(spectra.data(), a.data(), b.data(), rows, width, downwards);
      for (std::size_t d = 0; d < rows; ++d) {
        for (std::size_t f = 0; f + rows <= width; ++f) {
          // Downwards, a line starts rows - 1 channels in and falls.
          const std::size_t start = downwards ? f + rows - 1 : f;
          double expected = 0;
          for (std::size_t t = 0; t < rows; ++t) {
            const std::size_t offset = taylor_offset(rows, d, t);
            expected += data[t * width + (downwards ? start - offset : start + offset)];
          }
          EXPECT_NEAR(sums[d * width + start], expected, 1e-4)
              << rows << " rows, drift " << d << (downwards ? " down" : " up");
        }
      }
    }
  }
}

}  // namespace
}  // namespace velnard::search
