// A picture of one hit: the spectra around it in time (time down, frequency across, grey by
// each channel's power above its spectrum's level in its noise), and the line the search
// fitted drawn in red beside it, at the edges of the span where the hit is heard.
#pragma once

#include <string>

#include "search/drift_search.h"
#include "search/spectra.h"

namespace velnard::search {

// False, with the reason in `why`, when the PNG cannot be written.
bool write_hit_picture(const std::string& path, const Spectra& spectra, const Hit& hit,
                       std::size_t padded_steps, std::string& why);

}  // namespace velnard::search
