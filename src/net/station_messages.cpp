#include "net/station_messages.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "capture/sound_blaster.h"
#include "viewer/night.h"

namespace velnard::net {

namespace {

double degrees(std::int32_t seconds_of_time) {
  return seconds_of_time / 240.0;
}

struct SkyReading {
  std::int64_t utc_s = 0;
  std::int32_t utc_offset_s = 0;
  double ra_hours = 0;
  double dec_degrees = 0;
};

// The sky line's Julian date (UTC) and the beam's position as written.
SkyReading read_sky(const view::Detection& detection) {
  const std::string& line = detection.sky_line;
  const auto number = [&](std::size_t first, std::size_t last) {
    std::string_view text = std::string_view(line).substr(first, last + 1 - first);
    while (!text.empty() && text.front() == ' ')
      text.remove_prefix(1);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  };
  SkyReading sky;
  const double julian_date = number(35, 48);
  const bool south = line.substr(51, 3).find('-') != std::string::npos;
  sky.dec_degrees =
      (south ? -1 : 1) * (std::fabs(number(51, 53)) + number(55, 57) / 60 + number(59, 61) / 3600);
  sky.ra_hours = number(65, 67) + number(69, 71) / 60 + number(73, 75) / 3600;
  const std::int64_t wall = view::wall_seconds(detection.time);
  const double utc = (julian_date - 2440587.5) * 86400.0;
  const double offset = std::round((static_cast<double>(wall) - utc) / 900.0) * 900.0;
  if (std::isfinite(utc) && std::fabs(offset) <= 14 * 3600) {
    sky.utc_offset_s = static_cast<std::int32_t>(offset);
  }
  sky.utc_s = wall - sky.utc_offset_s;
  return sky;
}

}  // namespace

StationDescription describe_station(const std::string& name, const ScanConfig& config) {
  StationDescription station;
  station.name = name;
  station.site = {degrees(config.longitude), degrees(config.latitude)};
  station.beam = {degrees(config.altitude), degrees(config.azimuth)};
  station.card_rate_hz = 1e6 / (256 - time_constant_for(config.sample_rate));
  return station;
}

std::string record_id(const std::string& file, std::uint64_t offset) {
  return file + "@" + std::to_string(offset);
}

exchange::DetectionMessage detection_message(const FoundRecord& record,
                                             const StationDescription& station) {
  const view::Detection& d = record.detection;
  const SkyReading sky = read_sky(d);
  exchange::DetectionMessage m;
  m.station = station.name;
  m.id = record_id(record.file, record.offset);
  m.file = record.file;
  m.line = d.line;
  m.utc_s = sky.utc_s;
  m.utc_offset_s = sky.utc_offset_s;
  m.dial_hz = static_cast<double>(d.status.frequency_hz);
  m.frequency_hz = view::carrier_frequency_hz(d.status, station.card_rate_hz);
  m.bin = d.status.carrier;
  if (std::isfinite(d.status.power)) m.power = d.status.power;
  m.ra_hours = sky.ra_hours;
  m.dec_degrees = sky.dec_degrees;
  m.site = station.site;
  m.beam = station.beam;
  return m;
}

}  // namespace velnard::net
