#include "search/taylor_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
  for (std::size_t rows : {1u, 2u, 8u, 32u, 128u}) {
    const std::size_t width = 50 + rows;
    std::vector<float> data(rows * width);
    for (float& v : data)
      v = value(random);
    std::vector<const float*> spectra;
    for (std::size_t t = 0; t < rows; ++t)
      spectra.push_back(data.data() + t * width);
    TaylorTree tree(rows, width), portable(rows, width, TaylorTree::Kernels::kPortable);
    for (bool downwards : {false, true}) {
      tree.prepare(spectra.data(), downwards);
      ASSERT_EQ(tree.to() - tree.from(), width - rows + 1);
      // The portable kernels make the same sums, to the bit.
      portable.prepare(spectra.data(), downwards);
      tree.sums(0, tree.groups(), tree.from(), tree.to());
      portable.sums(0, portable.groups(), portable.from(), portable.to());
      for (std::size_t d = 0; d < rows; ++d) {
        for (std::size_t f = tree.from(); f < tree.to(); ++f)
          ASSERT_EQ(tree.result()[d * width + f], portable.result()[d * width + f])
              << rows << " rows, drift " << d << (downwards ? " down" : " up");
      }
      tree.sums(0, tree.groups(), tree.from(), tree.to());
      for (std::size_t d = 0; d < rows; ++d) {
        for (std::size_t f = tree.from(); f < tree.to(); ++f) {
          double expected = 0;
          for (std::size_t t = 0; t < rows; ++t) {
            const std::size_t offset = taylor_offset(rows, d, t);
            expected += data[t * width + (downwards ? f - offset : f + offset)];
          }
          EXPECT_NEAR(tree.result()[d * width + f], expected, 1e-4)
              << rows << " rows, drift " << d << (downwards ? " down" : " up");
        }
        // reach() sees what sums() gives: the largest sum of a group, and nothing above it.
        const std::size_t g = d / tree.group_rows();
        float most = 0;
        for (std::size_t k = g * tree.group_rows(); k < (g + 1) * tree.group_rows(); ++k) {
          for (std::size_t f = tree.from(); f < tree.to(); ++f)
            most = std::max(most, tree.result()[k * width + f]);
        }
        std::uint8_t reached = 0;
        tree.reach(g, tree.from(), tree.to(), most, width, &reached);
        EXPECT_TRUE(reached);
        tree.reach(g, tree.from(), tree.to(), std::nextafter(most, 1e9f), width, &reached);
        EXPECT_FALSE(reached);
      }
    }
  }
}

// Over a wide band in blocks, reach() answers for each block as its own sums do, at the
// block's largest sum and just above it: the blocks it passes over by the rows' largest values
// are only those none of whose sums could reach the level. A few tall values stand where
// blocks and the rows' spans meet.
TEST(TaylorTree, ReachOfEachBlockIsWhatItsSumsSay) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(0, 1);
  constexpr std::size_t kBlock = 64;
  for (std::size_t rows : {8u, 16u, 32u, 64u, 128u}) {
    const std::size_t width = 700 + rows;
    std::vector<float> data(rows * width);
    for (float& v : data)
      v = value(random);
    for (std::size_t k = 0; k < 12; ++k)
      data[(k * 7 % rows) * width + 63 + 64 * k + k % 3] = 40.0f + static_cast<float>(k);
    std::vector<const float*> spectra;
    for (std::size_t t = 0; t < rows; ++t)
      spectra.push_back(data.data() + t * width);
    for (const auto kernels : {TaylorTree::Kernels::kFastest, TaylorTree::Kernels::kPortable}) {
      TaylorTree tree(rows, width, kernels);
      for (bool downwards : {false, true}) {
        tree.prepare(spectra.data(), downwards);
        const std::size_t f0 = tree.from(), f1 = tree.to(),
                          blocks = (f1 - f0 + kBlock - 1) / kBlock;
        tree.sums(0, tree.groups(), f0, f1);
        const std::vector<float> sums(tree.result(), tree.result() + rows * width);
        for (std::size_t g = 0; g < tree.groups(); ++g) {
          for (std::size_t b = 0; b < blocks; ++b) {
            float most = -1;
            for (std::size_t k = g * tree.group_rows(); k < (g + 1) * tree.group_rows(); ++k) {
              for (std::size_t f = f0 + b * kBlock; f < std::min(f1, f0 + (b + 1) * kBlock); ++f)
                most = std::max(most, sums[k * width + f]);
            }
            std::vector<std::uint8_t> reached(blocks);
            tree.reach(g, f0, f1, most, kBlock, reached.data());
            EXPECT_TRUE(reached[b]) << rows << " rows, group " << g << ", block " << b;
            tree.reach(g, f0, f1, std::nextafter(most, 1e9f), kBlock, reached.data());
            EXPECT_FALSE(reached[b]) << rows << " rows, group " << g << ", block " << b;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velnard::search
