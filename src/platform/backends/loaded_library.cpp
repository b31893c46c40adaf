/*
 * Loads a shared library at run time and looks up its symbols by name; find() gives an address
 * only after load() has succeeded.
 */
#include "platform/backends/loaded_library.h"

#include <dlfcn.h>

namespace velnard {

bool LoadedLibrary::load(const char* soname, std::string& error) {
  soname_ = soname;
  // RTLD_NOW makes unresolved functions fail here and not at their first call.
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error = why ? why : soname_ + " cannot be loaded";
    return false;
  }
  return true;
}

void* LoadedLibrary::find(const char* name, std::string& error) const {
  if (handle_ == nullptr) return nullptr;
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) error = soname_ + " has no " + name;
  return address;
}

}  // namespace velnard
