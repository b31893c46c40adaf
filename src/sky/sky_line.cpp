#include "sky/sky_line.h"

#include <cstring>
#include <string>

namespace velnard {

char* compose_sky_line(char* buffer, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       Clock& clock) {
  std::string text = clock.calendar_text(clock.calendar_seconds());
  std::strncpy(buffer, text.c_str(), 78);
  buffer[77] = '\0';
  return buffer;
}

}  // namespace velnard
