// Where a SigMF recording was made and where its antenna pointed, as its description says:
//
//   global       core:geolocation              a GeoJSON point, [longitude, latitude (, height)]
//                antenna:horizontal_beam_width degrees (SigMF's antenna extension)
//   annotations  antenna:azimuth_angle         the main beam's, from north through east
//                antenna:elevation_angle       above the horizon; the first annotation that
//                                              gives both (a fixed antenna)
#pragma once

#include <optional>
#include <string>

namespace velnard::search {

struct SigmfStation {
  double longitude_deg = 0;  // positive east
  double latitude_deg = 0;   // positive north
  std::optional<double> azimuth_deg, elevation_deg;
  std::optional<double> beam_width_deg;
};

// None when the description gives no site (or cannot be read: the recording's own reader says
// why). `path` names the .sigmf-meta or the .sigmf-data beside it.
std::optional<SigmfStation> read_sigmf_station(const std::string& path);

}  // namespace velnard::search
