// velnard-search's run: each input read (or its spectra made), searched, classed against the
// sky, and written out.
#pragma once

#include <ostream>

#include "search/search_options.h"

namespace velnard::search {

// The exit status: 0 when every input was searched, 1 otherwise (each failure one line on
// `err`).
int run_search(const SearchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace velnard::search
