/*
 * Lists the screens that can be chosen and makes the chosen one: each row of the table pairs its
 * forms and help with a function that fills a ScreenMade or returns a message.
 */
#include "platform/backends/screen/screens.h"

#include <chrono>

#include "platform/backends/screen/png_writer.h"
#include "platform/backends/screen/sdl_window.h"

namespace velnard {

namespace {

std::optional<std::string> open_window(const ScreenChoice&, const Warn& warn, ScreenMade& made) {
  std::string error;
  std::unique_ptr<SdlWindow> window = SdlWindow::open(error, std::chrono::steady_clock::now, warn);
  if (!window) return error;
  // Taken before the move empties `window`. The pointer does not own the window and is valid while
  // made.presenter holds it.
  made.keys = window.get();
  made.presenter = std::move(window);
  return std::nullopt;
}

std::optional<std::string> make_png(const ScreenChoice& choice, const Warn& warn,
                                    ScreenMade& made) {
  // A path that cannot be written is refused here, before any page is drawn.
  if (auto problem = PngWriter::check_path(choice.argument)) return problem;
  made.presenter = std::make_unique<PngWriter>(choice.argument, warn);
  return std::nullopt;
}

constexpr ScreenBackend kRows[] = {
    {.name = "window",
     .forms = {"window"},
     .help = "a window",
     .make = open_window,
     .traits = {.needs_display = true}},
    {.name = "png",
     .takes = Takes::argument,
     .forms = {"png:PATH"},
     .help = "a PNG file replaced at most once a second",
     .make = make_png},
    {.name = "none", .forms = {"none"}, .help = "nowhere"},
};

}  // namespace

const std::span<const ScreenBackend> kScreens(kRows);

}  // namespace velnard
