// A shared library loaded only when a backend needs it.
//
// The window (SDL2 and the dozens of libraries it brings: X11, Wayland,
// PulseAudio, D-Bus) and Hamlib take about two thirds of the program's start
// when linked in. Loaded by their sonames when a window or a Hamlib radio is
// asked for, they cost a replay or a scan without them nothing. A library once
// loaded stays for the whole process: it may leave threads and exit handlers
// behind.
#pragma once

#include <string>

namespace velnard {

class LoadedLibrary {
 public:
  // False, with the loader's reason in `error`, when `soname` cannot be loaded.
  bool load(const char* soname, std::string& error);

  // The function `name` of the library into `function`; false, with why in
  // `error`, when the library has none.
  template <typename F>
  bool bind(F*& function, const char* name, std::string& error) const {
    void* address = find(name, error);
    function = reinterpret_cast<F*>(address);
    return address != nullptr;
  }

 private:
  void* find(const char* name, std::string& error) const;

  void* handle_ = nullptr;
  std::string soname_;
};

}  // namespace velnard
