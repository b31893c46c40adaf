// The messages stations exchange through an MQTT broker, as JSON, and the one reader that
// checks a message from outside before anything uses it.
//
//   velnard/<station>/detection        one per record, as the scan writes it
//   velnard/<station>/candidate/<id>   one per sky candidate, retained: replaced when it
//                                      changes, an empty message when it is withdrawn
//   velnard/<station>/status           "online" every minute (retained), "offline" as the
//                                      last will
//
// (Earlier versions sent candidates on velnard/<station>/candidate, not retained; they are
// still read.)
//
// Every message is a JSON object with "version" (1), "type" (the topic's last level) and
// "station" (the topic's middle level); times are UTC in ISO 8601 (2001-09-09T01:46:40Z),
// angles in degrees (right ascension in hours), frequencies in hertz. A reader takes fields
// it does not know as they come and ignores them, so later versions can add fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velnard::exchange {

inline constexpr int kMessageVersion = 1;
// A message is a few hundred bytes; anything much longer is not one of ours.
inline constexpr std::size_t kMaxPayloadBytes = 4096;
inline constexpr std::size_t kMaxStationName = 32;
inline constexpr std::size_t kMaxIdLength = 96;

enum class Kind { kDetection, kCandidate, kStatus };

const char* kind_name(Kind kind);  // "detection", "candidate", "status"

// A station name is a topic level: 1..32 letters, digits, '-' or '_' (a call sign fits).
bool valid_station_name(std::string_view name);

// velnard/<station>/<kind>
std::string topic_of(std::string_view station, Kind kind);
// velnard/<station>/candidate/<id>
std::string candidate_topic(std::string_view station, std::string_view id);

struct Topic {
  std::string station;
  Kind kind = Kind::kDetection;
  std::string id;  // a candidate's own topic level; empty on the others
};
std::optional<Topic> parse_topic(std::string_view topic);

// A candidate's name, the same in velnard-net's lines and messages, its topic and
// velnard-view's candidates.csv: its track's first record, as FILE:LINE:BIN (the record
// file, the line of that record's sky line, the carrier's bin), SD-Dec23.TXT:381:383. The
// first record stays the same as the track grows, and no two tracks of a station begin in
// the same bin of the same record. A character of the file name that a topic level cannot
// carry, or that could be taken for one of the separators, is written as %XX.
std::string candidate_id(std::string_view file, std::int64_t line, int bin);
// Whether an id can stand as a topic level: 1 to kMaxIdLength printable characters, no '/',
// '+' or '#'. (Earlier versions' ids had a '/'.)
bool valid_candidate_id(std::string_view id);

// Where the station is and where its fixed beam points, from its VELNARD.CFG.
struct Site {
  double longitude_deg = 0;  // east positive
  double latitude_deg = 0;   // north positive
};
struct Beam {
  double altitude_deg = 0;  // elevation
  double azimuth_deg = 0;   // from north through east
};

struct DetectionMessage {
  std::string station;
  std::string id;  // the record's place: FILE@BYTE, where its sky line begins
  std::string file;
  std::int64_t line = 0;  // of its sky line, from 1
  std::int64_t utc_s = 0;
  std::int32_t utc_offset_s = 0;  // the station's local time minus UTC
  double frequency_hz = 0;        // of the strongest carrier: dial + (bin - 1) x rate / 2048
  double dial_hz = 0;             // the frequency line's, with OFFSET
  std::int32_t bin = 0;
  std::optional<double> power;  // none when the record's power field was cut
  double ra_hours = 0;          // the beam's, from the sky line
  double dec_degrees = 0;
  Site site;
  Beam beam;
};

struct CandidateMessage {
  std::string station;
  std::string id;           // candidate_id(): FILE:LINE:BIN of the track's first record
  std::string track_class;  // "sky candidate", "interference" or "unclear"
  std::string test;         // the test that gave the class
  std::int64_t first_utc_s = 0;
  std::int64_t last_utc_s = 0;
  // The middle of the track: a source crossing the fixed beam is in its middle then.
  std::int64_t transit_utc_s = 0;
  double frequency_hz = 0;      // of the fitted track at the transit, as heard
  double sky_frequency_hz = 0;  // the same without the station's motion with the Earth's spin
  double drift_hz_per_s = 0;    // positive when the frequency falls
  std::optional<double> drift_error_hz_per_s;
  double predicted_hz_per_s = 0;
  double bin_hz = 0;  // the width of one spectrum bin
  std::int64_t detections = 0;
  double snr = 0;       // of its strongest detection
  double ra_hours = 0;  // the beam at the transit
  double dec_degrees = 0;
  double beam_width_deg = 0;
  bool recurring = false;
  Site site;
  Beam beam;
};

struct StatusMessage {
  std::string station;
  bool online = false;
  // The rest is told only while online.
  std::int64_t utc_s = 0;
  std::string program;
  std::int64_t queued = 0;     // messages waiting to be sent
  std::int64_t published = 0;  // since the program started
  std::optional<std::int64_t> last_record_utc_s;
  std::optional<Site> site;
  std::optional<Beam> beam;
};

using Message = std::variant<DetectionMessage, CandidateMessage, StatusMessage>;

// The candidate's own topic, or, for an id of an earlier version, the topic it came on.
std::string topic_of(const CandidateMessage& candidate);

std::string compose(const DetectionMessage& message);
std::string compose(const CandidateMessage& message);
std::string compose(const StatusMessage& message);

struct ReadResult {
  std::optional<Message> message;
  std::string fault;  // why there is none: one line, safe to print
};

// Reads a message that arrived on `topic`. Everything is checked before it is taken: the
// topic, the size, the JSON, the version, every field's presence, type and range, that the
// station, type and a candidate's id agree with the topic, and that a candidate lies where
// its beam pointed. (An empty message on a candidate's topic is no message: it withdraws
// the candidate.)
ReadResult read_message(std::string_view topic, std::string_view payload);

// The time of a message, 2001-09-09T01:46:40Z (written with iso_utc_text), as seconds since
// 1970 UTC; nothing when it is not that form or not a time a message can carry.
std::optional<std::int64_t> parse_utc_text(std::string_view text);

// Text from outside made safe to print on one line: printable ASCII kept, anything else as
// \xNN, cut at `limit` characters.
std::string printable(std::string_view text, std::size_t limit = 48);

}  // namespace velnard::exchange
