// velnard-view's run: reads the folder, reports damaged records, writes pictures and tables.
#pragma once

#include <ostream>

#include "viewer/view_options.h"

namespace velnard::view {

// The exit status: 0 when everything was read, 1 when the folder cannot be read or an output
// cannot be written, 2 when damaged records or entries were skipped.
int run_view(const ViewOptions& options, std::ostream& out, std::ostream& err);

}  // namespace velnard::view
