// A backend reaching into program code.
#pragma once
#include "spectrum/accumulation.h"
