#include "search/hit_pictures.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace velnard::search {

namespace {

constexpr std::int64_t kMargin = 24;  // channels either side of the line
constexpr std::size_t kMostColumns = 800;
constexpr std::size_t kMostRows = 800;
constexpr int kScale = 4;  // pixels per channel and per spectrum, while they fit

struct Rgb {
  std::uint8_t r, g, b;
};

// Kept apart from everything with a destructor: libpng reports errors by longjmp.
bool write_png(FILE* file, const Rgb* image, std::size_t width, std::size_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::size_t y = 0; y < height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(image + y * width));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool write_hit_picture(const std::string& path, const Spectra& s, const Hit& hit,
                       std::size_t padded_steps, std::string& why) {
  const std::int64_t a = hit_channel_at(hit, padded_steps, 0);
  const std::int64_t b = hit_channel_at(hit, padded_steps, s.steps - 1);
  const std::int64_t low = std::max<std::int64_t>(0, std::min(a, b) - kMargin);
  const std::int64_t high =
      std::min<std::int64_t>(static_cast<std::int64_t>(s.channels) - 1, std::max(a, b) + kMargin);
  const auto span = static_cast<std::size_t>(std::max<std::int64_t>(1, high - low + 1));
  // Channels and spectra per pixel, or pixels per channel and spectrum.
  const std::size_t per_column = (span + kMostColumns - 1) / kMostColumns;
  const std::size_t per_row = (s.steps + kMostRows - 1) / kMostRows;
  const std::size_t columns = (span + per_column - 1) / per_column;
  const std::size_t rows = (s.steps + per_row - 1) / per_row;
  const int zoom_x =
      per_column == 1 ? std::clamp<int>(static_cast<int>(kMostColumns / columns), 1, kScale) : 1;
  const int zoom_y =
      per_row == 1 ? std::clamp<int>(static_cast<int>(kMostRows / rows), 1, kScale) : 1;
  const std::size_t width = columns * static_cast<std::size_t>(zoom_x);
  const std::size_t height = rows * static_cast<std::size_t>(zoom_y);

  // Each spectrum's level and noise over the picture's channels.
  std::vector<float> level(s.steps), noise(s.steps);
  for (std::size_t t = 0; t < s.steps; ++t) {
    std::vector<float> v(s.row(t) + low, s.row(t) + high + 1);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    level[t] = v[v.size() / 2];
    for (float& x : v)
      x = std::fabs(x - level[t]);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    noise[t] = std::max(1e-30f, 1.4826f * v[v.size() / 2]);
  }
  std::vector<Rgb> image(width * height);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      double z = 0;
      std::size_t n = 0;
      for (std::size_t t = r * per_row; t < std::min(s.steps, (r + 1) * per_row); ++t) {
        for (std::size_t k = c * per_column; k < std::min(span, (c + 1) * per_column); ++k) {
          z += (s.row(t)[static_cast<std::size_t>(low) + k] - level[t]) / noise[t];
          ++n;
        }
      }
      z = n ? z / std::sqrt(static_cast<double>(n)) : 0;
      const auto grey = static_cast<std::uint8_t>(std::clamp((z + 1) / 6 * 255, 0.0, 255.0));
      for (int y = 0; y < zoom_y; ++y) {
        for (int x = 0; x < zoom_x; ++x) {
          image[(r * static_cast<std::size_t>(zoom_y) + static_cast<std::size_t>(y)) * width +
                c * static_cast<std::size_t>(zoom_x) + static_cast<std::size_t>(x)] = {grey, grey,
                                                                                       grey};
        }
      }
    }
  }
  // The fitted line, in red, left and right of the hit where it is heard: the carrier itself
  // stays in view.
  for (std::size_t t = hit.first_step; t <= hit.last_step && t < s.steps; ++t) {
    const std::int64_t channel = hit_channel_at(hit, padded_steps, t);
    for (const std::int64_t side : {-4, 4}) {
      const std::int64_t k = channel + side - low;
      if (k < 0 || k >= static_cast<std::int64_t>(span)) continue;
      const std::size_t x =
          static_cast<std::size_t>(k) / per_column * static_cast<std::size_t>(zoom_x);
      const std::size_t y = t / per_row * static_cast<std::size_t>(zoom_y);
      for (int dy = 0; dy < zoom_y; ++dy) {
        for (int dx = 0; dx < zoom_x; ++dx) {
          image[(y + static_cast<std::size_t>(dy)) * width + x + static_cast<std::size_t>(dx)] = {
              255, 40, 40};
        }
      }
    }
  }

  const std::string part = path + ".part";
  FILE* file = std::fopen(part.c_str(), "wb");
  if (!file) {
    why = std::strerror(errno);
    return false;
  }
  bool ok = write_png(file, image.data(), width, height);
  if (std::fclose(file) != 0) ok = false;
  if (!ok || std::rename(part.c_str(), path.c_str()) != 0) {
    why = "cannot be written";
    std::remove(part.c_str());
    return false;
  }
  return true;
}

}  // namespace velnard::search
