// A picture of one hit: the spectra around its line in time (time down, frequency across as
// hertz from the hit's start frequency), each cell coloured by its SNR (its channel's power
// over its spectrum's level, in that spectrum's noise, near the hit), the fitted drift dashed
// beside the carrier where the hit is heard, and the hit's figures in the title, each once.
// Drawn by velnard-view's picture code (viewer/pictures.h), in its style.
#pragma once

#include <string>

#include "search/drift_search.h"
#include "search/hit_tables.h"
#include "search/spectra.h"
#include "viewer/pictures.h"

namespace velnard::search {

// The picture's content: what is drawn, before any drawing.
view::HitPicture hit_picture(const Spectra& spectra, const ClassedHit& hit,
                             std::size_t padded_steps);

// False, with the reason in `why`, when the PNG cannot be written.
bool write_hit_picture(const std::string& path, const Spectra& spectra, const ClassedHit& hit,
                       std::size_t padded_steps, std::string& why);

}  // namespace velnard::search
