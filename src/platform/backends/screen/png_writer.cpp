/*
 * Encodes the page as a palette PNG and replaces the target file with it in one rename. write()
 * refuses a target that is not a regular file, encodes into a file from create_unnamed(), gives
 * that file a name if it has none, closes it and renames it; each failure on the way ends in
 * report(). present() and end() feed write(), the first under a time limit kept in last_write_.
 * write() and report() share warned_, so a run of failures gives one line at its start and one
 * when a page gets through again.
 */
#include "platform/backends/screen/png_writer.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/output_file.h"

namespace velnard {

namespace {

// Compared with a steady clock by present(); end() does not look at it.
constexpr auto kWriteInterval = std::chrono::seconds(1);

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// libpng's own handlers print every error and warning on stderr; the writer
// says what went wrong itself, once.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) {
  // Jumps to the setjmp in write_png_page(). An error handler must not return to libpng, which
  // could not go on from there.
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

bool write_png_page(const Framebuffer& page, std::FILE* file) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Errors in any libpng call below come back here as a nonzero setjmp. `png` and `info` are not
  // changed after it, so both can still be destroyed.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 1);
  // Depth 4 with a palette stores two pixels in a byte, so a row of 640 pixels takes 320 bytes.
  png_set_IHDR(png, info, kPageWidth, kPageHeight, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[16];
  for (int i = 0; i < 16; ++i) {
    const Rgb6& entry = page.palette()[i];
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
      // PNG puts the left pixel in the high four bits. Pixel values have to be below 16, or the
      // right one would run into its neighbour.
      row[x / 2] = static_cast<png_byte>((in[x] << 4) | in[x + 1]);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Flushing brings out write errors, such as a full disk, that stdio's buffer would hold back
  // until fclose().
  return std::fflush(file) == 0 && !std::ferror(file);
}

std::optional<std::string> PngWriter::check_path(const std::string& path) {
  if (auto kind = non_regular_file_kind(path)) {
    return "velnard: VELNARD_SCREEN=png:" + path + " is " + *kind + "; give the path of a PNG file";
  }
  // The returned value is an errno code, and zero means that a file can be created there.
  if (const int error = creation_error(path)) {
    return "velnard: VELNARD_SCREEN=png:" + path + " cannot be written in " + folder_of(path) +
           " (" + std::strerror(error) + ")";
  }
  return std::nullopt;
}

PngWriter::PngWriter(std::string path, Warn warn, WallClock wall_clock)
    : path_(std::move(path)), warn_(std::move(warn)), wall_clock_(std::move(wall_clock)) {}

void PngWriter::present(const Framebuffer& page, Graphics::Moment moment) {
  if (moment != Graphics::Moment::channel_done) return;
  const auto now = wall_clock_();
  if (last_write_ && now - *last_write_ < kWriteInterval) return;
  last_write_ = now;
  write(page);
}

void PngWriter::end(const Framebuffer& page) {
  write(page);
}

bool PngWriter::write(const Framebuffer& page) {
  // The rename would put the page in place of whatever stands there.
  if (auto kind = non_regular_file_kind(path_)) return report(path_ + " is " + *kind);
  // Written under no name, named beside the page only when whole, then renamed
  // over it: nothing half written is ever seen or left behind.
  std::string temporary;
  const int fd = create_unnamed(path_, temporary);
  if (fd < 0) return report(std::strerror(errno));
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    // Kept before close() and unlink() can change errno.
    const int error = errno;
    close(fd);
    if (!temporary.empty()) unlink(temporary.c_str());
    return report(std::strerror(error));
  }
  bool written = write_png_page(page, file);
  int error = written ? 0 : errno;
  // An empty `temporary` means that the file still has no name. A taken name, say
  // page.png.tmp1234-0, leads to another round with the next count; any other failure ends the
  // loop. This has to come before fclose(), since give_name() works on the open descriptor.
  while (written && temporary.empty()) {
    const std::string name =
        path_ + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(temporary_count_++);
    if (const int failure = give_name(fileno(file), "", name); failure == 0) {
      temporary = name;
    } else if (failure != EEXIST) {
      written = false;
      error = failure;
    }
  }
  // Closing can still fail, and the rename must not follow if it does. An earlier error is kept as
  // the one to report.
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && std::rename(temporary.c_str(), path_.c_str()) != 0) {
    written = false;
    error = errno;
  }
  if (!written) {
    if (!temporary.empty()) unlink(temporary.c_str());
    return report(error ? std::strerror(error) : "PNG encoding failed");
  }
  // Clearing the flag lets the next failure be reported again.
  if (warned_) {
    warned_ = false;
    warn_line(warn_, "velnard: the page " + path_ + " is written again");
  }
  return true;
}

// Returns false in every case, so write() can report and leave in one statement.
bool PngWriter::report(const std::string& why) {
  if (!warned_) {
    warned_ = true;
    warn_line(warn_, "velnard: the page " + path_ + " could not be written (" + why + ")");
  }
  return false;
}

}  // namespace velnard
