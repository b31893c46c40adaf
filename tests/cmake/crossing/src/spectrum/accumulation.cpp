// A lower folder reaching up into the scan driver's settings.
#include "control/settings.h"
