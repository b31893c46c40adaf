// The platform services the program runs on, handed to the scan as one bundle.
#pragma once

#include "platform/services/clock.h"
#include "platform/services/command.h"
#include "platform/services/console.h"
#include "platform/services/graphics.h"
#include "platform/services/io_bus.h"
#include "platform/services/keyboard.h"
#include "platform/services/memory.h"
#include "platform/services/serial.h"

namespace velnard {

struct ScanServices {
  Console& console;
  Keyboard& keyboard;
  Clock& clock;
  Memory& memory;
  IoBus& bus;
  SerialService& serial;
  Graphics& graphics;
  CommandInterpreter& command;
};

}  // namespace velnard
