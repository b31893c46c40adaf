// Display reaching spectrum, as it may.
#pragma once
#include "spectrum/detection.h"
