// The page as a PNG file: a 4-bit palette image of 640x480 pixels.
//
// The file is replaced atomically (written unnamed, named beside it, then
// renamed), so a web server or viewer never sees half a page. It is
// rewritten after a channel visit at most once per second of wall time, and
// once more when the program leaves the graphics mode, so a replay that runs
// at full speed is not slowed down by writing.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "platform/backends/warn.h"
#include "platform/framebuffer.h"

namespace velnard {

class PngWriter : public Presenter {
 public:
  using WallClock = std::function<std::chrono::steady_clock::time_point()>;

  // The one-line message saying why the page cannot be written at `path`, if so.
  static std::optional<std::string> check_path(const std::string& path);

  // `warn` tells of a page that could not be written; without one, stderr does.
  explicit PngWriter(std::string path, Warn warn = {},
                     WallClock wall_clock = std::chrono::steady_clock::now);

  void begin(const Framebuffer&) override {}
  void present(const Framebuffer& page, Graphics::Moment moment) override;
  void end(const Framebuffer& page) override;

  // Writes the page now; false when the file could not be written. A failure
  // is one warning line, and so is the first page written after failures.
  bool write(const Framebuffer& page);

 private:
  bool report(const std::string& why);

  std::string path_;
  Warn warn_;
  WallClock wall_clock_;
  std::optional<std::chrono::steady_clock::time_point> last_write_;
  bool warned_ = false;
  unsigned temporary_count_ = 0;  // for the temporary names
};

// Encodes the page into an open file; false on a write error.
bool write_png_page(const Framebuffer& page, std::FILE* file);

}  // namespace velnard
