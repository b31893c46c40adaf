/*
 * Turns detection, candidate and status messages into JSON text and back, and builds and checks
 * the topics they are sent on. read_message takes the topic apart, parses the payload, holds
 * version, type and station against the topic and hands the fields to the reader of that kind. The
 * readers share one Fields object that keeps the first fault, so they run on to their end and
 * their result counts only if no fault is left. The compose functions write the keys that the
 * readers take, so both sides must change together.
 */
#include "exchange/messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "exchange/confirmation.h"
#include "text/iso_time.h"

namespace velnard::exchange {

namespace {

using nlohmann::json;
// Composed with the fields in the order written: version, type and station first.
using ordered = nlohmann::ordered_json;

constexpr std::string_view kTopicRoot = "velnard/";
// In the order of Kind's values: kind_name uses the value as index, and parse_topic turns the
// index back into a Kind.
constexpr const char* kKindNames[] = {"detection", "candidate", "status"};
// Compared letter for letter in read_candidate, whose fault text names the three again.
constexpr const char* kTrackClasses[] = {"sky candidate", "interference", "unclear"};
// Plausible bounds that every real value lies well inside; they keep garbage out of the sums.
constexpr double kMaxFrequencyHz = 1e12;
constexpr double kMaxDriftHzPerS = 1e6;
constexpr std::int64_t kLatestUtc = 253402300799;  // 9999-12-31T23:59:59Z

// What a candidate id keeps of a file name as it is; the rest is %XX.
bool id_character(char c) {
  // '%' and ':' are not among them: '%' starts an escape, and ':' parts file, line and bin in
  // candidate_id.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

ordered site_json(const Site& site) {
  return {{"longitude_deg", site.longitude_deg}, {"latitude_deg", site.latitude_deg}};
}
ordered beam_json(const Beam& beam) {
  return {{"altitude_deg", beam.altitude_deg}, {"azimuth_deg", beam.azimuth_deg}};
}

// The three fields that read_message checks before it looks at any other.
ordered head(Kind kind, const std::string& station) {
  return {{"version", kMessageVersion}, {"type", kind_name(kind)}, {"station", station}};
}

// A number that may be unknown is written as null, never left out.
ordered or_null(const std::optional<double>& x) {
  return x ? ordered(*x) : ordered(nullptr);
}

void put_position(ordered& j, double ra_hours, double dec_degrees) {
  j["ra_hours"] = ra_hours;
  j["dec_degrees"] = dec_degrees;
}

// The fields of one JSON object, each taken with its type and range checked; the first
// field that fails leaves its reason in `fault` and every later take fails too.
class Fields {
 public:
  Fields(const json& object, std::string prefix) : object_(object), prefix_(std::move(prefix)) {}

  bool ok() const { return fault_.empty(); }
  const std::string& fault() const { return fault_; }
  // Later calls change nothing, so the reason reported is that of the first field that failed, not
  // of one that failed in its wake.
  void fail(std::string why) {
    if (ok()) fault_ = std::move(why);
  }

  // Null counts as missing for an optional field. For a required one the null itself is returned,
  // and the caller's type check then reports it as null instead of as absent. After a fault
  // nothing is found any more.
  const json* find(const char* key, bool required) {
    if (!ok()) return nullptr;
    const auto it = object_.find(key);
    if (it == object_.end() || (!required && it->is_null())) {
      if (required) fail("no field \"" + name(key) + "\"");
      return nullptr;
    }
    return &*it;
  }

  // The text must be there and must not be empty; its length is counted in bytes, so a letter
  // outside ASCII takes more than one.
  std::string text(const char* key, std::size_t max_length) {
    const json* value = find(key, true);
    if (!value) return {};
    if (!value->is_string()) {
      fail(type_fault(key, "a string", *value));
      return {};
    }
    const std::string& s = value->get_ref<const std::string&>();
    if (s.empty() || s.size() > max_length) {
      fail("field \"" + name(key) + "\" is " + std::to_string(s.size()) +
           " characters long, not 1 to " + std::to_string(max_length));
      return {};
    }
    // Taken as unsigned, or the bytes of UTF-8 letters from 0x80 up could be negative and pass for
    // control characters.
    for (unsigned char c : s) {
      if (c < 0x20 || c == 0x7F) {
        fail("field \"" + name(key) + "\" holds a control character");
        return {};
      }
    }
    return s;
  }

  std::optional<double> maybe_number(const char* key, double low, double high,
                                     bool required = false) {
    const json* value = find(key, required);
    if (!value) return std::nullopt;
    if (!value->is_number()) {
      fail(type_fault(key, "a number", *value));
      return std::nullopt;
    }
    const double x = value->get<double>();
    // A NaN would slip through both comparisons, hence the separate test. The bounds themselves
    // are allowed.
    if (!std::isfinite(x) || x < low || x > high) {
      char range[96];
      std::snprintf(range, sizeof range, "\" lies outside %g..%g", low, high);
      fail("field \"" + name(key) + range);
      return std::nullopt;
    }
    return x;
  }
  double number(const char* key, double low, double high) {
    // The 0 only fills the place after a fault; it may lie outside the range asked for, so look at
    // ok() before using it.
    return maybe_number(key, low, high, true).value_or(0);
  }

  // `high` must not be negative: the check of unsigned values casts it to an unsigned type, where
  // a negative bound would become a huge one.
  std::optional<std::int64_t> maybe_whole(const char* key, std::int64_t low, std::int64_t high,
                                          bool required = false) {
    const json* value = find(key, required);
    if (!value) return std::nullopt;
    // Asks how the number was written, not what it is worth: 3 passes, 3.0 is a floating-point
    // value and fails.
    if (!value->is_number_integer()) {
      fail(type_fault(key, "a whole number", *value));
      return std::nullopt;
    }
    // A huge unsigned value does not fit the signed type; it is out of range either way.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
      fail("field \"" + name(key) + "\" lies outside " + std::to_string(low) + ".." +
           std::to_string(high));
      return std::nullopt;
    }
    const auto x = value->get<std::int64_t>();
    if (x < low || x > high) {
      fail("field \"" + name(key) + "\" lies outside " + std::to_string(low) + ".." +
           std::to_string(high));
      return std::nullopt;
    }
    return x;
  }
  std::int64_t whole(const char* key, std::int64_t low, std::int64_t high) {
    return maybe_whole(key, low, high, true).value_or(0);
  }

  // A flag that is missing or null reads as false; the numbers 0 and 1 are refused.
  bool flag(const char* key) {
    const json* value = find(key, false);
    if (!value) return false;
    if (!value->is_boolean()) {
      fail(type_fault(key, "true or false", *value));
      return false;
    }
    return value->get<bool>();
  }

  std::optional<std::int64_t> maybe_time(const char* key, bool required = false) {
    const json* value = find(key, required);
    if (!value) return std::nullopt;
    if (!value->is_string()) {
      fail(type_fault(key, "a time text", *value));
      return std::nullopt;
    }
    const std::optional<std::int64_t> t = parse_utc_text(value->get_ref<const std::string&>());
    if (!t) fail("field \"" + name(key) + "\" is not a UTC time like 2001-09-09T01:46:40Z");
    return t;
  }
  std::int64_t time(const char* key) { return maybe_time(key, true).value_or(0); }

  std::optional<Fields> maybe_object(const char* key, bool required = false) {
    const json* value = find(key, required);
    if (!value) return std::nullopt;
    if (!value->is_object()) {
      fail(type_fault(key, "an object", *value));
      return std::nullopt;
    }
    // The longer prefix makes a fault name the whole path, such as "site.latitude_deg". The inner
    // object keeps a fault of its own, which is lost unless the caller hands it to take_fault.
    return Fields(*value, name(key) + ".");
  }

  // A nested object's fault becomes this one's.
  void take_fault(const Fields& inner) {
    if (!inner.ok()) fail(inner.fault());
  }

 private:
  std::string name(const char* key) const { return prefix_ + key; }
  std::string type_fault(const char* key, const char* wanted, const json& value) const {
    return "field \"" + name(key) + "\" is " + value.type_name() + ", not " + wanted;
  }

  // Only a reference: the parsed JSON must outlive this object and every nested one made from it.
  const json& object_;
  std::string prefix_;
  std::string fault_;
};

// Nothing when the object is missing, which is a fault only if it is required. With a bad field
// inside, a site still comes back, but the fault is set in `fields`.
std::optional<Site> read_site(Fields& fields, bool required) {
  std::optional<Fields> inner = fields.maybe_object("site", required);
  if (!inner) return std::nullopt;
  Site site;
  site.longitude_deg = inner->number("longitude_deg", -360, 360);
  site.latitude_deg = inner->number("latitude_deg", -90, 90);
  fields.take_fault(*inner);
  return site;
}

std::optional<Beam> read_beam(Fields& fields, bool required) {
  std::optional<Fields> inner = fields.maybe_object("beam", required);
  if (!inner) return std::nullopt;
  Beam beam;
  beam.altitude_deg = inner->number("altitude_deg", -90, 90);
  beam.azimuth_deg = inner->number("azimuth_deg", -360, 360);
  fields.take_fault(*inner);
  return beam;
}

void read_position(Fields& fields, double& ra_hours, double& dec_degrees) {
  ra_hours = fields.number("ra_hours", 0, 24);
  dec_degrees = fields.number("dec_degrees", -90, 90);
}

DetectionMessage read_detection(Fields& fields, const std::string& station) {
  DetectionMessage m;
  m.station = station;
  m.id = fields.text("id", kMaxIdLength);
  m.file = fields.text("file", kMaxIdLength);
  // Up to 2^53 a double holds every whole number exactly, so a program that reads JSON numbers as
  // doubles gets the same line.
  m.line = fields.whole("line", 1, INT64_C(1) << 53);
  m.utc_s = fields.time("utc");
  // At most 14 hours either way, 50400 s, so the cast to 32 bits loses nothing. Missing or null
  // reads as 0.
  m.utc_offset_s = static_cast<std::int32_t>(
      fields.maybe_whole("utc_offset_s", -14 * 3600, 14 * 3600).value_or(0));
  m.frequency_hz = fields.number("frequency_hz", 0, kMaxFrequencyHz);
  m.dial_hz = fields.number("dial_hz", 0, kMaxFrequencyHz);
  m.bin = static_cast<std::int32_t>(fields.whole("bin", 1, 1024));
  m.power = fields.maybe_number("power", -1e300, 1e300);
  read_position(fields, m.ra_hours, m.dec_degrees);
  m.site = read_site(fields, true).value_or(Site{});
  m.beam = read_beam(fields, true).value_or(Beam{});
  return m;
}

CandidateMessage read_candidate(Fields& fields, const std::string& station) {
  CandidateMessage m;
  m.station = station;
  m.id = fields.text("id", kMaxIdLength);
  m.track_class = fields.text("class", 32);
  if (fields.ok() && std::find(std::begin(kTrackClasses), std::end(kTrackClasses), m.track_class) ==
                         std::end(kTrackClasses)) {
    fields.fail("field \"class\" is \"" + printable(m.track_class) +
                "\", not sky candidate, interference or unclear");
  }
  m.test = fields.text("test", 32);
  m.first_utc_s = fields.time("first_utc");
  m.last_utc_s = fields.time("last_utc");
  m.transit_utc_s = fields.time("transit_utc");
  // Equal times pass, so a candidate with one single time is accepted. The check waits for ok(),
  // because after a fault the times are mere zeros.
  if (fields.ok() && !(m.first_utc_s <= m.transit_utc_s && m.transit_utc_s <= m.last_utc_s)) {
    fields.fail("the transit does not lie between the first and the last time");
  }
  m.frequency_hz = fields.number("frequency_hz", 0, kMaxFrequencyHz);
  m.sky_frequency_hz = fields.number("sky_frequency_hz", 0, kMaxFrequencyHz);
  m.drift_hz_per_s = fields.number("drift_hz_per_s", -kMaxDriftHzPerS, kMaxDriftHzPerS);
  m.drift_error_hz_per_s = fields.maybe_number("drift_error_hz_per_s", 0, kMaxDriftHzPerS);
  m.predicted_hz_per_s = fields.number("predicted_hz_per_s", -kMaxDriftHzPerS, kMaxDriftHzPerS);
  // The lower bound keeps out zero and negative widths, as it does for the beam width below.
  m.bin_hz = fields.number("bin_hz", 1e-6, 1e9);
  m.detections = fields.whole("detections", 1, INT64_C(1) << 53);
  m.snr = fields.number("snr", -1e9, 1e9);
  read_position(fields, m.ra_hours, m.dec_degrees);
  m.beam_width_deg = fields.number("beam_width_deg", 1e-3, 180);
  m.recurring = fields.flag("recurring");
  m.site = read_site(fields, true).value_or(Site{});
  m.beam = read_beam(fields, true).value_or(Beam{});
  // Comes last because it needs the position, transit, site and beam together, all read without a
  // fault.
  if (fields.ok()) {
    const std::string fault = position_fault(m);
    if (!fault.empty()) fields.fail(fault);
  }
  return m;
}

StatusMessage read_status(Fields& fields, const std::string& station) {
  StatusMessage m;
  m.station = station;
  const std::string state = fields.text("state", 16);
  if (fields.ok() && state != "online" && state != "offline") {
    fields.fail("field \"state\" is \"" + printable(state) + "\", not online or offline");
  }
  m.online = state == "online";
  // An offline message ends here: whatever other fields it carries are neither read nor checked. A
  // state that failed to read also leaves here, with its fault set.
  if (!m.online) return m;
  m.utc_s = fields.time("utc");
  // text() treats its field as required, so find() asks first whether there is one. A program that
  // is present but empty is still a fault.
  if (fields.find("program", false)) m.program = fields.text("program", 64);
  m.queued = fields.maybe_whole("queued", 0, INT64_C(1) << 53).value_or(0);
  m.published = fields.maybe_whole("published", 0, INT64_C(1) << 53).value_or(0);
  m.last_record_utc_s = fields.maybe_time("last_record_utc");
  m.site = read_site(fields, false);
  m.beam = read_beam(fields, false);
  return m;
}

}  // namespace

const char* kind_name(Kind kind) {
  return kKindNames[static_cast<int>(kind)];
}

// Letters, digits, '-' and '_' only: a '/' would add a level to the topic, and a blank would end
// it early in a line of the stored candidates.
bool valid_station_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxStationName) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string topic_of(std::string_view station, Kind kind) {
  return std::string(kTopicRoot) + std::string(station) + "/" + kind_name(kind);
}

std::string candidate_topic(std::string_view station, std::string_view id) {
  return topic_of(station, Kind::kCandidate) + "/" + std::string(id);
}

// "velnard/G4XYZ/candidate/SD-Dec23.TXT:381:383" gives station G4XYZ, the candidate kind and the
// id after the last slash. "velnard/G4XYZ/candidate" is accepted with an empty id, but with a
// slash at its end it is refused. The other kinds take nothing after their name.
std::optional<Topic> parse_topic(std::string_view topic) {
  if (!topic.starts_with(kTopicRoot)) return std::nullopt;
  topic.remove_prefix(kTopicRoot.size());
  const std::size_t slash = topic.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view station = topic.substr(0, slash);
  std::string_view kind = topic.substr(slash + 1);
  if (!valid_station_name(station)) return std::nullopt;
  std::string_view id;
  if (kind.starts_with("candidate/")) {
    // "candidate/" is 10 characters long, and 9 without its slash.
    id = kind.substr(10);
    kind = kind.substr(0, 9);
    if (!valid_candidate_id(id)) return std::nullopt;
  }
  for (int k = 0; k < 3; ++k) {
    if (kind == kKindNames[k])
      return Topic{std::string(station), static_cast<Kind>(k), std::string(id)};
  }
  return std::nullopt;
}

bool valid_candidate_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (char c : id) {
    // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall
    // under the first test, as positive ones under the second.
    if (c <= ' ' || c >= 0x7F || c == '/' || c == '+' || c == '#') return false;
  }
  return true;
}

std::string topic_of(const CandidateMessage& candidate) {
  // A candidate whose id cannot stand in a topic goes out on the station's plain candidate topic.
  // Its id is still in the payload, and read_message compares the two only when the topic has one.
  return valid_candidate_id(candidate.id) ? candidate_topic(candidate.station, candidate.id)
                                          : topic_of(candidate.station, Kind::kCandidate);
}

std::string candidate_id(std::string_view file, std::int64_t line, int bin) {
  std::string id;
  for (const char c : file) {
    // Through unsigned char, so that a byte such as 0xE9 prints as %E9; a negative value would be
    // widened to eight digits and cut off by the buffer.
    const auto byte = static_cast<unsigned char>(c);
    if (id_character(c)) {
      id += c;
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      id += code;
    }
  }
  return id + ":" + std::to_string(line) + ":" + std::to_string(bin);
}

std::string compose(const DetectionMessage& m) {
  ordered j = head(Kind::kDetection, m.station);
  j["id"] = m.id;
  j["file"] = m.file;
  j["line"] = m.line;
  j["utc"] = iso_utc_text(m.utc_s);
  j["utc_offset_s"] = m.utc_offset_s;
  j["frequency_hz"] = m.frequency_hz;
  j["dial_hz"] = m.dial_hz;
  j["bin"] = m.bin;
  j["power"] = or_null(m.power);
  put_position(j, m.ra_hours, m.dec_degrees);
  j["site"] = site_json(m.site);
  j["beam"] = beam_json(m.beam);
  return j.dump();
}

// HeardCandidates::add compares these texts to see whether a candidate changed, so equal messages
// must give equal text: the order of the fields is fixed and nothing such as the time of sending
// belongs here.
std::string compose(const CandidateMessage& m) {
  ordered j = head(Kind::kCandidate, m.station);
  j["id"] = m.id;
  j["class"] = m.track_class;
  j["test"] = m.test;
  j["first_utc"] = iso_utc_text(m.first_utc_s);
  j["last_utc"] = iso_utc_text(m.last_utc_s);
  j["transit_utc"] = iso_utc_text(m.transit_utc_s);
  j["frequency_hz"] = m.frequency_hz;
  j["sky_frequency_hz"] = m.sky_frequency_hz;
  j["drift_hz_per_s"] = m.drift_hz_per_s;
  j["drift_error_hz_per_s"] = or_null(m.drift_error_hz_per_s);
  j["predicted_hz_per_s"] = m.predicted_hz_per_s;
  j["bin_hz"] = m.bin_hz;
  j["detections"] = m.detections;
  j["snr"] = m.snr;
  put_position(j, m.ra_hours, m.dec_degrees);
  j["beam_width_deg"] = m.beam_width_deg;
  j["recurring"] = m.recurring;
  j["site"] = site_json(m.site);
  j["beam"] = beam_json(m.beam);
  // Without an indent dump() writes a single line and escapes line breaks inside strings; the
  // stored file, with one candidate per line, depends on that.
  return j.dump();
}

std::string compose(const StatusMessage& m) {
  ordered j = head(Kind::kStatus, m.station);
  j["state"] = m.online ? "online" : "offline";
  if (m.online) {
    j["utc"] = iso_utc_text(m.utc_s);
    // Left out when empty, since read_status refuses an empty program but accepts a missing one.
    if (!m.program.empty()) j["program"] = m.program;
    j["queued"] = m.queued;
    j["published"] = m.published;
    if (m.last_record_utc_s) j["last_record_utc"] = iso_utc_text(*m.last_record_utc_s);
    if (m.site) j["site"] = site_json(*m.site);
    if (m.beam) j["beam"] = beam_json(*m.beam);
  }
  return j.dump();
}

ReadResult read_message(std::string_view topic_text, std::string_view payload) {
  ReadResult result;
  const std::optional<Topic> topic = parse_topic(topic_text);
  if (!topic) {
    result.fault = "the topic \"" + printable(topic_text) + "\" is not velnard/STATION/KIND";
    return result;
  }
  // Asked before parsing, so an oversized payload costs no work beyond this.
  if (payload.size() > kMaxPayloadBytes) {
    result.fault = "the message is " + std::to_string(payload.size()) + " bytes, more than " +
                   std::to_string(kMaxPayloadBytes);
    return result;
  }
  // With `false` the parser throws nothing; bad text gives a discarded value, which is tested
  // next.
  const json j = json::parse(payload.begin(), payload.end(), nullptr, false);
  if (j.is_discarded()) {
    result.fault = "the message is not JSON";
    return result;
  }
  if (!j.is_object()) {
    result.fault = std::string("the message is ") + j.type_name() + ", not a JSON object";
    return result;
  }
  Fields fields(j, "");
  // Checked first, so that a message of another version is reported as such and not by whichever
  // field it lacks.
  const std::int64_t version = fields.whole("version", 1, INT32_MAX);
  if (fields.ok() && version != kMessageVersion) {
    fields.fail("version " + std::to_string(version) + " is not the version " +
                std::to_string(kMessageVersion) + " this program reads");
  }
  const std::string type = fields.text("type", 16);
  // Type and station stand in the topic and in the payload, and must agree: a message that names
  // one station on another's topic is refused.
  if (fields.ok() && type != kind_name(topic->kind)) {
    fields.fail("a \"" + printable(type) + "\" message on a " + kind_name(topic->kind) + " topic");
  }
  const std::string station = fields.text("station", kMaxStationName);
  if (fields.ok() && station != topic->station) {
    fields.fail("station \"" + printable(station) + "\" sent on the topic of " + topic->station);
  }
  if (fields.ok()) {
    switch (topic->kind) {
      case Kind::kDetection:
        result.message = read_detection(fields, station);
        break;
      case Kind::kCandidate:
        result.message = read_candidate(fields, station);
        // An id in the topic must be the one in the payload, or a candidate could be kept under
        // one id and withdrawn under another.
        if (const auto& id = std::get<CandidateMessage>(*result.message).id;
            fields.ok() && !topic->id.empty() && id != topic->id) {
          fields.fail("candidate \"" + printable(id) + "\" sent on the topic of " +
                      printable(topic->id));
        }
        break;
      case Kind::kStatus:
        result.message = read_status(fields, station);
        break;
    }
  }
  if (!fields.ok()) {
    // The reader may have left a half-filled message behind. Dropping it means that a result holds
    // either a message or a fault, as HeardCandidates::read expects.
    result.message.reset();
    result.fault = fields.fault();
  }
  return result;
}

// Gives seconds since the start of 1970: "2001-09-09T01:46:40Z" becomes 1000000000.
std::optional<std::int64_t> parse_utc_text(std::string_view text) {
  // A message's time lies from 1970 to 9999, on a day its month has, without a leap second.
  const std::optional<IsoTime> time = parse_iso_time(text, IsoForm::kUtc);
  if (!time || time->civil.year < 1970 || time->civil.second > 59) return std::nullopt;
  const std::int64_t t = seconds_from_civil(time->civil);
  // 31 April counts on into 1 May; that is not a date.
  if (civil_time(t).day != time->civil.day || t > kLatestUtc) return std::nullopt;
  return t;
}

// Makes a sender's text fit for a fault message: a line break becomes \x0A, and a backslash
// becomes \x5C, so it cannot be taken for an escape.
std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    // Asked before each character, so the result can run over: with a limit of 10, nine letters
    // and a line break make 13 characters, and "..." follows if there is more text.
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      out += c;
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      out += code;
    }
  }
  return out;
}

}  // namespace velnard::exchange
