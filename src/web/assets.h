// The page's own files (HTML, script, style sheet), built into the program from
// src/web/static/ so that it needs nothing from elsewhere, not even a network.
#pragma once

#include <cstddef>
#include <string_view>

namespace velnard::web {

struct Asset {
  const char* path;  // as requested: /index.html, /app.js
  const char* content_type;
  const unsigned char* data;
  std::size_t size;
};

// Nothing for a path that is not one of them.
const Asset* find_asset(std::string_view path);

}  // namespace velnard::web
