// A service interface: anyone may include it.
#pragma once
