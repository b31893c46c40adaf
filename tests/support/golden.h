// Golden files: what a whole run must write, kept under tests/golden/ and remade
// from a build by tests/golden/remake.sh. A file that comes out different is kept
// under build/tests/golden-differences/ and shown as its difference: a text file as
// the first lines of `diff -u`, a page as where on the screen its pixels moved.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace velnard::testing {

inline std::filesystem::path golden_folder(const std::string& name) {
  return std::filesystem::path(VELNARD_SOURCE_DIR) / "tests/golden" / name;
}

// NAME=VALUE lines, as a shell's `set -a; source FILE` reads them; '#' begins a comment line.
inline std::map<std::string, std::string> read_env_file(const std::filesystem::path& path) {
  std::map<std::string, std::string> env;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    env[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return env;
}

// The copy of `actual` kept for a look, as golden-differences/RUN/NAME.
inline std::filesystem::path keep_difference(const std::filesystem::path& actual,
                                             const std::string& run) {
  const std::filesystem::path kept =
      std::filesystem::path(VELNARD_GOLDEN_DIFFERENCES_DIR) / run / actual.filename();
  std::filesystem::create_directories(kept.parent_path());
  std::filesystem::copy_file(actual, kept, std::filesystem::copy_options::overwrite_existing);
  return kept;
}

inline std::string remake_hint(const std::filesystem::path& golden) {
  return "\n(if the change is meant: tests/golden/remake.sh BUILD_DIR, then look at git diff " +
         std::filesystem::relative(golden, VELNARD_SOURCE_DIR).string() + ")";
}

inline ::testing::AssertionResult same_text_file(const std::filesystem::path& golden,
                                                 const std::filesystem::path& actual,
                                                 const std::string& run) {
  if (slurp(golden) == slurp(actual)) return ::testing::AssertionSuccess();
  const std::filesystem::path kept = keep_difference(actual, run);
  std::string shown;
  const std::string name = golden.filename().string();
  const std::string command = "diff -u --label 'golden " + name + "' --label '" + run + " " + name +
                              "' '" + golden.string() + "' '" + kept.string() + "'";
  if (std::FILE* diff = popen(command.c_str(), "r")) {
    char line[512];
    for (int lines = 0; lines < 40 && std::fgets(line, sizeof line, diff); ++lines)
      shown += line;
    pclose(diff);
  }
  return ::testing::AssertionFailure()
         << run << ": " << name << " differs from the golden file " << golden.string()
         << " (the run's is kept as " << kept.string() << "); the first lines of diff -u:\n"
         << shown << remake_hint(golden);
}

// A page as 8-bit RGB, empty when it cannot be read.
struct PagePixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

inline PagePixels read_page(const std::filesystem::path& path) {
  PagePixels page;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return page;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return page;
  page.width = static_cast<int>(image.width);
  page.height = static_cast<int>(image.height);
  page.rgb = std::move(rgb);
  return page;
}

// Compares the pages' pixels, then their bytes. A page whose pixels differ is shown as a
// map of the screen's 8x16 character cells, an X where a pixel differs; the page
// itself and a picture of the difference (the golden page dimmed, the moved pixels white)
// are kept beside the build.
inline ::testing::AssertionResult same_page(const std::filesystem::path& golden,
                                            const std::filesystem::path& actual,
                                            const std::string& run) {
  const PagePixels expected = read_page(golden), got = read_page(actual);
  if (expected.rgb.empty()) {
    return ::testing::AssertionFailure() << "the golden page " << golden << " cannot be read";
  }
  if (got.rgb.empty()) {
    return ::testing::AssertionFailure() << run << ": the page " << actual << " cannot be read";
  }
  if (got.width != expected.width || got.height != expected.height) {
    return ::testing::AssertionFailure()
           << run << ": the page is " << got.width << "x" << got.height << ", the golden one "
           << expected.width << "x" << expected.height << remake_hint(golden);
  }
  constexpr int kCellWidth = 8, kCellHeight = 16;
  const int columns = (expected.width + kCellWidth - 1) / kCellWidth,
            rows = (expected.height + kCellHeight - 1) / kCellHeight;
  std::vector<std::string> map(static_cast<std::size_t>(rows), std::string(columns, '.'));
  std::vector<std::uint8_t> difference(expected.rgb.size());
  std::size_t moved = 0;
  int left = expected.width, right = -1, top = expected.height, bottom = -1;
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * expected.width + x) * 3;
      const bool same = std::equal(&expected.rgb[at], &expected.rgb[at] + 3, &got.rgb[at]);
      for (int c = 0; c < 3; ++c)
        difference[at + c] = same ? static_cast<std::uint8_t>(expected.rgb[at + c] / 4) : 255;
      if (same) continue;
      ++moved;
      map[y / kCellHeight][x / kCellWidth] = 'X';
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (moved == 0) {
    if (slurp(golden) == slurp(actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << run << ": the page's pixels are the golden page's, its PNG is not ("
           << std::filesystem::file_size(actual) << " bytes, the golden one "
           << std::filesystem::file_size(golden) << "): the way it is written has changed"
           << remake_hint(golden);
  }
  const std::filesystem::path kept = keep_difference(actual, run);
  const std::filesystem::path picture = kept.parent_path() / (kept.stem().string() + "-moved.png");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(expected.width);
  image.height = static_cast<png_uint_32>(expected.height);
  image.format = PNG_FORMAT_RGB;
  png_image_write_to_file(&image, picture.c_str(), 0, difference.data(), 0, nullptr);
  std::ostringstream shown;
  shown << run << ": " << moved << " pixels of the page differ from the golden page, within x "
        << left << ".." << right << ", y " << top << ".." << bottom
        << "; the text cells they lie in (X), on the rows where they lie:\n";
  for (int row = 0; row < rows; ++row) {
    if (map[row].find('X') == std::string::npos) continue;
    char label[64];
    std::snprintf(label, sizeof label, "row %2d (y %3d..%3d) ", row, row * kCellHeight,
                  row * kCellHeight + kCellHeight - 1);
    shown << label << map[row] << "\n";
  }
  shown << "the page is kept as " << kept.string() << ", the difference as " << picture.string()
        << remake_hint(golden);
  return ::testing::AssertionFailure() << shown.str();
}

// The files a run wrote into `folder` are the golden folder's, each the same, and no
// others; names in `left_out` (the run's settings, say) and hidden files are left out on
// both sides.
inline void expect_golden_files(const std::filesystem::path& golden,
                                const std::filesystem::path& folder, const std::string& run,
                                const std::set<std::string>& left_out) {
  const auto names = [&](const std::filesystem::path& in) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(in)) {
      const std::string name = entry.path().filename().string();
      if (!left_out.contains(name) && name[0] != '.') found.insert(name);
    }
    return found;
  };
  std::filesystem::remove_all(std::filesystem::path(VELNARD_GOLDEN_DIFFERENCES_DIR) / run);
  const std::set<std::string> expected = names(golden), written = names(folder);
  EXPECT_EQ(written, expected) << run << ": the files written are not the golden files";
  for (const std::string& name : expected) {
    if (!written.contains(name)) continue;
    if (std::filesystem::path(name).extension() == ".png") {
      EXPECT_TRUE(same_page(golden / name, folder / name, run));
    } else {
      EXPECT_TRUE(same_text_file(golden / name, folder / name, run));
    }
  }
}

}  // namespace velnard::testing
