/*
 * Consumes one waiting key; any key other than Escape is lost to later readers.
 */
#include "keys/escape.h"

namespace velnard {

bool escape_pressed(Keyboard& keyboard) {
  if (!keyboard.key_waiting()) return false;
  if (keyboard.read_key() != kEscapeKey) return false;
  keyboard.push_back(kEscapeKey);
  return true;
}

}  // namespace velnard
