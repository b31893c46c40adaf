// What the driver holds.
#pragma once
