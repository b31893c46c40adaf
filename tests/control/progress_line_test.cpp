/*
 * Compares the text from progress_line with whole expected lines for three scan states.
 */
#include "control/progress_line.h"

#include <gtest/gtest.h>

namespace velnard {
namespace {

TEST(ProgressLine, Text) {
  struct Case {
    ScanProgress progress;
    const char* text;
  };
  // Milliseconds are cut to whole seconds (83999 gives 0:01:23) and hours run past 24. Frequencies
  // come in Hz, and the last carrier is shown when the count is not 0.
  for (const Case& c : {
           Case{{9000, 1, 0, 249, 1420000000.0, 0, 0, 0.0},
                "0:00:09 pass 1 ch 0/249 1420.0000 MHz 0 blocks 0 carriers"},
           Case{{83999, 1, 12, 249, 1420012000.0, 48, 3, 1420014531.25},
                "0:01:23 pass 1 ch 12/249 1420.0120 MHz 48 blocks 3 carriers, last 1420.014531"},
           Case{{(27 * 3600 + 4 * 60 + 5) * 1000LL, 12, -2, 0, 123456700.0, 100000, 1, 123460000.0},
                "27:04:05 pass 12 ch -2/0 123.4567 MHz 100000 blocks 1 carriers, last 123.460000"},
       }) {
    EXPECT_EQ(progress_line(c.progress), c.text);
  }
}

}  // namespace
}  // namespace velnard
