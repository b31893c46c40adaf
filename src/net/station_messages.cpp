/*
 * Builds the message that goes out for a detection. The settings' integers first become a
 * description in degrees with a card rate, and that description is then joined to a record read
 * from a file. The description has to be made first, because the carrier's frequency is worked out
 * from its card rate.
 */
#include "net/station_messages.h"

#include <cmath>
#include <optional>

#include "files/card_rate.h"
#include "viewer/night.h"

namespace velnard::net {

namespace {

// A full turn is 86400 seconds of time, so 240 make one degree: 3600 gives 15.0. The divisor is a
// double so that the fraction survives.
double degrees(std::int32_t seconds_of_time) {
  return seconds_of_time / 240.0;
}

}  // namespace

StationDescription describe_station(const std::string& name, const ScanConfig& config) {
  StationDescription station;
  station.name = name;
  station.site = {degrees(config.longitude), degrees(config.latitude)};
  station.beam = {degrees(config.altitude), degrees(config.azimuth)};
  station.card_rate_hz = card_rate_hz(config.sample_rate);
  return station;
}

std::string record_id(const std::string& file, std::uint64_t offset) {
  return file + "@" + std::to_string(offset);
}

exchange::DetectionMessage detection_message(const FoundRecord& record,
                                             const StationDescription& station) {
  const Detection& d = record.detection;
  const view::Instant instant = view::instant_of(d.time);
  const std::optional<velnard::SkyFields> sky = parse_sky_fields(d.sky_line);
  exchange::DetectionMessage m;
  m.station = station.name;
  m.id = record_id(record.file, record.offset);
  m.file = record.file;
  m.line = d.line;
  m.utc_s = instant.utc_s;
  m.utc_offset_s = instant.utc_offset_s;
  m.dial_hz = static_cast<double>(d.frequency.frequency_hz);
  m.frequency_hz = view::carrier_frequency_hz(d.frequency, station.card_rate_hz);
  m.bin = d.frequency.carrier;
  // A power that is infinite or NaN is left out; the rest of the message still goes.
  if (std::isfinite(d.frequency.power)) m.power = d.frequency.power;
  if (sky) {
    m.ra_hours = sky->ra_hours;
    m.dec_degrees = sky->dec_degrees;
  }
  m.site = station.site;
  m.beam = station.beam;
  return m;
}

}  // namespace velnard::net
