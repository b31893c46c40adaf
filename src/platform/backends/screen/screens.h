// Where the page is shown, as VELNARD_SCREEN chooses it.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/backends/backend_table.h"
#include "platform/backends/warn.h"
#include "platform/framebuffer.h"
#include "platform/pc_keyboard.h"

namespace velnard {

struct ScreenChoice;

// What it made: what shows the page, and the keys it gives (a window's), if any.
struct ScreenMade {
  std::unique_ptr<Presenter> presenter;
  KeySource* keys = nullptr;
};

struct ScreenTraits {
  // It opens on the display that DISPLAY or WAYLAND_DISPLAY names.
  bool needs_display = false;
};

// `warn` tells of trouble during the run. Null: the page is not shown (nor its font loaded).
using MakeScreen = std::optional<std::string> (*)(const ScreenChoice& choice, const Warn& warn,
                                                  ScreenMade& made);
using ScreenBackend = Backend<ScreenChoice, MakeScreen, ScreenTraits>;

struct ScreenChoice {
  const ScreenBackend* backend = nullptr;
  std::string argument;  // png: the file's path
};

extern const std::span<const ScreenBackend> kScreens;

}  // namespace velnard
