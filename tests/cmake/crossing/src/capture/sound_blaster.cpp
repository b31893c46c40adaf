// Program code reaching past the service interfaces to a backend.
#include "platform/backends/tty_link.h"
#include "platform/services/io_bus.h"
