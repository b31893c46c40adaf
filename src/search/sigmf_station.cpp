/*
 * Reads the JSON description of a SigMF recording for the antenna's site, beam width and
 * direction. The site decides whether there is a result at all; width and direction are checked
 * apart and left unset when missing or out of range. No reason is given for a failure.
 */
#include "search/sigmf_station.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

namespace velnard::search {

namespace {

std::optional<double> number_at(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

std::optional<SigmfStation> read_sigmf_station(const std::string& path) {
  std::string meta = path;
  // Swaps the last five characters: night.sigmf-data becomes night.sigmf-meta.
  if (meta.ends_with(".sigmf-data")) meta.replace(meta.size() - 5, 5, "-meta");
  std::ifstream in(meta);
  if (!in) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which the next test
  // refuses as it is no object.
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object() || !doc.contains("global")) return std::nullopt;
  const nlohmann::json& global = doc["global"];
  if (!global.is_object()) return std::nullopt;
  const auto point = global.find("core:geolocation");
  if (point == global.end() || !point->is_object()) return std::nullopt;
  const auto type = point->find("type");
  const auto coordinates = point->find("coordinates");
  if (type == point->end() || *type != "Point" || coordinates == point->end() ||
      !coordinates->is_array() || coordinates->size() < 2 || !(*coordinates)[0].is_number() ||
      !(*coordinates)[1].is_number()) {
    return std::nullopt;
  }
  SigmfStation station;
  station.longitude_deg = (*coordinates)[0].get<double>();
  station.latitude_deg = (*coordinates)[1].get<double>();
  // Written as a negation so that a NaN is refused as well.
  if (!(std::fabs(station.longitude_deg) <= 180) || !(std::fabs(station.latitude_deg) <= 90)) {
    return std::nullopt;
  }
  if (const auto width = number_at(global, "antenna:horizontal_beam_width");
      width && *width > 0 && *width <= 180) {
    station.beam_width_deg = width;
  }
  const auto annotations = doc.find("annotations");
  if (annotations != doc.end() && annotations->is_array()) {
    for (const nlohmann::json& a : *annotations) {
      const auto azimuth = number_at(a, "antenna:azimuth_angle");
      const auto elevation = number_at(a, "antenna:elevation_angle");
      // Both angles must come from the same annotation; one with an elevation beyond 90 degrees is
      // passed over and the next is tried.
      if (azimuth && elevation && std::fabs(*elevation) <= 90) {
        station.azimuth_deg = azimuth;
        station.elevation_deg = elevation;
        break;
      }
    }
  }
  return station;
}

}  // namespace velnard::search
