/*
 * Turns a framebuffer page into a palette PNG and puts it at a path by way of a temporary file in
 * the same folder. present() decides by moment and elapsed time whether a page is due, while end()
 * skips that test; both go through write(), which has write_png_page() fill the temporary file and
 * then renames it. check_path() tries the folder out with the same make_temporary(). last_write_
 * carries the time limit from call to call, and warned_ holds write() to one warning.
 */
#include "platform/backends/png_writer.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace velnard {

namespace {

constexpr auto kWriteInterval = std::chrono::seconds(1);

// Names the folder for check_path()'s message: "page.png" gives ".", "/page.png" gives "/" and
// "out/page.png" gives "out".
std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new empty file beside `path`, its name in `name`; -1 with errno set on failure.
int make_temporary(const std::string& path, std::string& name) {
  std::vector<char> pattern(path.begin(), path.end());
  // Looping over a std::string leaves out the literal's own zero byte; mkstemp needs the six X at
  // the very end of the name.
  for (char c : std::string(".tmpXXXXXX"))
    pattern.push_back(c);
  pattern.push_back('\0');
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) name = pattern.data();
  return fd;
}

}  // namespace

bool write_png_page(const Framebuffer& page, std::FILE* file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, where setjmp then returns nonzero. The locals
  // below have no destructors, so the jump skips no cleanup.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, kPageWidth, kPageHeight, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[16];
  for (int i = 0; i < 16; ++i) {
    const Rgb6& entry = page.palette()[i];
    // Scales 6-bit levels to 8 bits: 0 stays 0, 32 becomes 129 and 63 becomes 255.
    colours[i] = {static_cast<png_byte>(entry.red * 255 / 63),
                  static_cast<png_byte>(entry.green * 255 / 63),
                  static_cast<png_byte>(entry.blue * 255 / 63)};
  }
  png_set_PLTE(png, info, colours, 16);
  png_write_info(png, info);
  png_byte row[kPageWidth / 2];
  for (int y = 0; y < kPageHeight; ++y) {
    const std::uint8_t* in = page.pixels() + y * kPageWidth;
    for (int x = 0; x < kPageWidth; x += 2) {
      // The left pixel takes the high four bits: colours 5 and 12 pack to 0x5C.
      row[x / 2] = static_cast<png_byte>((in[x] << 4) | in[x + 1]);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fflush(file) == 0 && !std::ferror(file);
}

std::optional<std::string> PngWriter::check_path(const std::string& path) {
  std::string name;
  const int fd = make_temporary(path, name);
  if (fd < 0) {
    return "velnard: VELNARD_SCREEN=png:" + path + " cannot be written in " + folder_of(path) +
           " (" + std::strerror(errno) + ")";
  }
  close(fd);
  unlink(name.c_str());
  return std::nullopt;
}

PngWriter::PngWriter(std::string path, Warn warn, WallClock wall_clock)
    : path_(std::move(path)), warn_(std::move(warn)), wall_clock_(std::move(wall_clock)) {}

void PngWriter::present(const Framebuffer& page, Graphics::Moment moment) {
  if (moment != Graphics::Moment::channel_done) return;
  const auto now = wall_clock_();
  // The first call passes because last_write_ is still empty. The time is noted before writing, so
  // a failed write also waits out the interval.
  if (last_write_ && now - *last_write_ < kWriteInterval) return;
  last_write_ = now;
  write(page);
}

void PngWriter::end(const Framebuffer& page) {
  write(page);
}

bool PngWriter::write(const Framebuffer& page) {
  std::string name;
  const int fd = make_temporary(path_, name);
  bool written = false;
  int error = 0;
  if (fd >= 0) {
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
      error = errno;
      // Without a stream the descriptor is still ours to close; otherwise fclose() closes it.
      close(fd);
    } else {
      written = write_png_page(page, file);
      if (!written) error = errno;
      // Readable like any file the user makes (mkstemp gives 0600).
      const mode_t mask = umask(0);
      // The mask can be read only by setting it, so it is put back at once; 022 then gives mode
      // 0644.
      umask(mask);
      fchmod(fileno(file), 0666 & ~mask);
      if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
      }
    }
    if (written && std::rename(name.c_str(), path_.c_str()) != 0) {
      written = false;
      error = errno;
    }
    if (!written) unlink(name.c_str());
  } else {
    error = errno;
  }
  if (!written && !warned_) {
    warned_ = true;
    const std::string line = "velnard: the page " + path_ + " could not be written (" +
                             (error ? std::strerror(error) : "PNG encoding failed") + ")";
    if (warn_) {
      warn_(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  return written;
}

}  // namespace velnard
