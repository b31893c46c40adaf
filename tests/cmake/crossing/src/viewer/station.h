// A companion reaching into the scan for its settings.
#pragma once
#include "control/settings.h"
