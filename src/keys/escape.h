// The Escape key: the one key with a meaning while the program runs.
#pragma once

#include "platform/services/keyboard.h"

namespace velnard {

// Reads a key if one is waiting; an Escape is pushed back so every enclosing
// loop, from a device wait up to the pass loop, sees it too.
bool escape_pressed(Keyboard& keyboard);

}  // namespace velnard
