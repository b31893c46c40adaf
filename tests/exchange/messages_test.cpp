/*
 * Checks the JSON messages that stations exchange and the topics they travel on: what compose
 * writes, read_message must read back unchanged, and what breaks a rule it must refuse with a
 * reason. Helpers build sample messages, which are composed and then read back whole or with a
 * field altered through the JSON library. A refusal is recognised by a piece of its fault text, so
 * rewording a fault in the reader can fail a case here. The last test covers the text functions
 * for times, names, ids and printable output.
 */
#include "exchange/messages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exchange/confirmation.h"
#include "text/iso_time.h"

namespace velnard::exchange {
namespace {

using nlohmann::json;

// The round trip compares doubles exactly, so compose must write enough digits to restore values
// such as 1420006006.0771005. The position is not derived from the beam: at latitude 47.25, a beam
// 45 degrees high in the south points near declination 2.25, not -5.5, and the detection is still
// expected to read without fault.
DetectionMessage a_detection() {
  DetectionMessage m;
  m.station = "DL1ABC";
  m.id = "SD-Sep09.TXT@2488";
  m.file = "SD-Sep09.TXT";
  m.line = 39;
  m.utc_s = 1000000000;
  m.utc_offset_s = 7200;
  m.frequency_hz = 1420006006.0771005;
  m.dial_hz = 1420002400;
  m.bin = 902;
  m.power = 546.45;
  m.ra_hours = 21.311666666666667;
  m.dec_degrees = -5.5;
  m.site = {8.5, 47.25};
  m.beam = {45, 180};
  return m;
}

CandidateMessage a_candidate() {
  CandidateMessage m;
  m.station = "G4XYZ";
  m.id = "SD-Sep09.TXT:39:902";
  m.track_class = "sky candidate";
  m.test = "transit";
  m.first_utc_s = 1000000000;
  m.transit_utc_s = 1000000600;
  m.last_utc_s = 1000001200;
  m.frequency_hz = 1420006006.25;
  m.sky_frequency_hz = 1420006001.5;
  m.drift_hz_per_s = 0.1029;
  m.drift_error_hz_per_s = 0.004;
  m.predicted_hz_per_s = 0.1031;
  m.bin_hz = 4.0023;
  m.detections = 17;
  m.snr = 14.5;
  m.beam_width_deg = 5;
  m.recurring = true;
  m.site = {-1.5, 52};
  m.beam = {38.25, 180};
  // A candidate whose position does not fit its beam at the transit is refused, so the position is
  // computed here, after site, beam and transit are set: the declination comes to about 52 + 38.25
  // - 90 = 0.25.
  const SkyPoint at = beam_position(m.site, m.beam, m.transit_utc_s);
  m.ra_hours = at.ra_hours;
  m.dec_degrees = at.dec_degrees;
  return m;
}

StatusMessage a_status() {
  StatusMessage m;
  m.station = "G4XYZ";
  m.online = true;
  m.utc_s = 1700000000;
  m.program = "velnard-net 1.05";
  m.queued = 3;
  m.published = 120;
  m.last_record_utc_s = 1699999990;
  m.site = Site{-1.5, 52};
  m.beam = Beam{38.25, 180};
  return m;
}

// Uses EXPECT, since gtest's ASSERT macros cannot stand in a function that returns a value. A
// refused message is reported and gives a default T, so the caller's checks still run; a message
// of another kind makes std::get throw, which gtest counts as a failure.
template <typename T>
T read_back(const std::string& topic, const std::string& payload) {
  const ReadResult result = read_message(topic, payload);
  EXPECT_EQ(result.fault, "") << payload;
  EXPECT_TRUE(result.message && std::holds_alternative<T>(*result.message));
  return result.message ? std::get<T>(*result.message) : T{};
}

TEST(Messages, EveryKindReadsBackAsComposed) {
  const DetectionMessage d = a_detection();
  const DetectionMessage d2 = read_back<DetectionMessage>("velnard/DL1ABC/detection", compose(d));
  EXPECT_EQ(d2.id, d.id);
  EXPECT_EQ(d2.file, d.file);
  EXPECT_EQ(d2.line, d.line);
  EXPECT_EQ(d2.utc_s, d.utc_s);
  EXPECT_EQ(d2.utc_offset_s, d.utc_offset_s);
  EXPECT_EQ(d2.frequency_hz, d.frequency_hz);
  EXPECT_EQ(d2.dial_hz, d.dial_hz);
  EXPECT_EQ(d2.bin, d.bin);
  EXPECT_EQ(d2.power, d.power);
  EXPECT_EQ(d2.ra_hours, d.ra_hours);
  EXPECT_EQ(d2.dec_degrees, d.dec_degrees);
  EXPECT_EQ(d2.site.latitude_deg, d.site.latitude_deg);
  EXPECT_EQ(d2.beam.altitude_deg, d.beam.altitude_deg);

  // A detection without a power is valid, and the power must come back as absent, not as zero.
  DetectionMessage cut = d;
  cut.power.reset();
  EXPECT_FALSE(read_back<DetectionMessage>("velnard/DL1ABC/detection", compose(cut)).power);

  const CandidateMessage c = a_candidate();
  // The last topic level has to equal the id in the payload, or the message is refused.
  const CandidateMessage c2 =
      read_back<CandidateMessage>("velnard/G4XYZ/candidate/SD-Sep09.TXT:39:902", compose(c));
  EXPECT_EQ(c2.id, c.id);
  EXPECT_EQ(c2.track_class, c.track_class);
  EXPECT_EQ(c2.test, c.test);
  EXPECT_EQ(c2.transit_utc_s, c.transit_utc_s);
  EXPECT_EQ(c2.sky_frequency_hz, c.sky_frequency_hz);
  EXPECT_EQ(c2.drift_error_hz_per_s, c.drift_error_hz_per_s);
  EXPECT_EQ(c2.detections, c.detections);
  EXPECT_EQ(c2.beam_width_deg, c.beam_width_deg);
  EXPECT_TRUE(c2.recurring);
  EXPECT_EQ(c2.beam.altitude_deg, c.beam.altitude_deg);

  const StatusMessage s = a_status();
  const StatusMessage s2 = read_back<StatusMessage>("velnard/G4XYZ/status", compose(s));
  EXPECT_TRUE(s2.online);
  EXPECT_EQ(s2.utc_s, s.utc_s);
  EXPECT_EQ(s2.queued, 3);
  EXPECT_EQ(s2.last_record_utc_s, s.last_record_utc_s);
  // A default status is offline. The text is compared whole, so it must hold these four fields in
  // this order and no time, counts or site; the reader must accept it without them.
  StatusMessage offline;
  offline.station = "G4XYZ";
  EXPECT_EQ(compose(offline),
            R"({"version":1,"type":"status","station":"G4XYZ","state":"offline"})");
  EXPECT_FALSE(read_back<StatusMessage>("velnard/G4XYZ/status", compose(offline)).online);
}

TEST(Messages, LaterFieldsAreIgnored) {
  // Unknown fields are passed over both at the top and inside a nested object. The topic here has
  // no id level, so the id comes from the payload alone.
  json j = json::parse(compose(a_candidate()));
  j["polarisation"] = "circular";
  j["site"]["height_m"] = 310;
  EXPECT_EQ(read_back<CandidateMessage>("velnard/G4XYZ/candidate", j.dump()).id,
            "SD-Sep09.TXT:39:902");
}

// A candidate with one field changed.
std::string candidate_with(const char* key, json value) {
  json j = json::parse(compose(a_candidate()));
  // A discarded value stands for removing the field. Null cannot serve for that, as it is a value
  // under test itself: a null snr must be refused as not a number.
  if (value.is_discarded()) {
    j.erase(key);
  } else {
    j[key] = std::move(value);
  }
  return j.dump();
}

TEST(Messages, AnythingAmissIsRefusedWithItsReason) {
  const std::string topic = "velnard/G4XYZ/candidate";
  const json missing = json(json::value_t::discarded);
  // Some cases depend on the order of the checks. 5000 spaces are refused for their length before
  // any parsing, while 2000 nested arrays make 4000 bytes, below the limit of 4096, and do reach
  // the parser. Declination -91 fails on its range, 60 only against the beam. UINT64_MAX must be
  // found out of range, not wrap round to a negative count.
  const struct {
    std::string topic, payload, fault;
  } kCases[] = {
      {"velnard/G4XYZ", compose(a_candidate()), "is not velnard/STATION/KIND"},
      {"other/G4XYZ/candidate", compose(a_candidate()), "is not velnard/STATION/KIND"},
      {"velnard/G4 XYZ/candidate", compose(a_candidate()), "is not velnard/STATION/KIND"},
      {"velnard/G4XYZ/candidate/a/b", compose(a_candidate()), "is not velnard/STATION/KIND"},
      {"velnard/G4XYZ/candidate/", compose(a_candidate()), "is not velnard/STATION/KIND"},
      {"velnard/G4XYZ/status/x", compose(a_status()), "is not velnard/STATION/KIND"},
      {"velnard/G4XYZ/candidate/x", compose(a_candidate()),
       "candidate \"SD-Sep09.TXT:39:902\" sent on the topic of x"},
      {topic, std::string(5000, ' '), "5000 bytes, more than 4096"},
      {topic, "", "not JSON"},
      {topic, "{\"version\":1,", "not JSON"},
      {topic, std::string("{\"a\":\"\xff\xfe\"}"), "not JSON"},
      {topic, "[1,2,3]", "array, not a JSON object"},
      {topic, std::string(2000, '[') + std::string(2000, ']'), "array, not a JSON object"},
      {topic, "\"candidate\"", "string, not a JSON object"},
      {topic, candidate_with("version", 2), "version 2 is not the version 1"},
      {topic, candidate_with("version", "1"), "\"version\" is string, not a whole number"},
      {topic, candidate_with("type", "detection"), "a \"detection\" message on a candidate topic"},
      {topic, candidate_with("station", "DL1ABC"), "sent on the topic of G4XYZ"},
      {topic, candidate_with("ra_hours", missing), "no field \"ra_hours\""},
      {topic, candidate_with("ra_hours", 24.5), "\"ra_hours\" lies outside 0..24"},
      {topic, candidate_with("dec_degrees", -91), "\"dec_degrees\" lies outside -90..90"},
      {topic, candidate_with("dec_degrees", 60), "from where its beam pointed"},
      {topic, candidate_with("frequency_hz", "1420 MHz"), "\"frequency_hz\" is string"},
      {topic, candidate_with("frequency_hz", -1), "\"frequency_hz\" lies outside"},
      {topic, candidate_with("detections", 2.5), "\"detections\" is number, not a whole number"},
      {topic, candidate_with("detections", UINT64_MAX), "\"detections\" lies outside"},
      {topic, candidate_with("snr", nullptr), "\"snr\" is null, not a number"},
      {topic, candidate_with("class", "alien"), "not sky candidate, interference or unclear"},
      {topic, candidate_with("recurring", 1), "\"recurring\" is number, not true or false"},
      {topic, candidate_with("id", ""), "\"id\" is 0 characters long"},
      {topic, candidate_with("id", std::string(200, 'x')), "\"id\" is 200 characters long"},
      {topic, candidate_with("id", "a\nb"), "\"id\" holds a control character"},
      {topic, candidate_with("transit_utc", "2001-02-29T00:00:00Z"),
       "\"transit_utc\" is not a UTC time"},
      {topic, candidate_with("transit_utc", "2001-09-09 01:46:40"),
       "\"transit_utc\" is not a UTC time"},
      {topic, candidate_with("transit_utc", "2030-01-01T00:00:00Z"),
       "transit does not lie between"},
      {topic, candidate_with("site", "Cambridge"), "\"site\" is string, not an object"},
      {topic, candidate_with("beam", json::object({{"altitude_deg", 45}})),
       "no field \"beam.azimuth_deg\""},
  };
  // Each case must give no message and a fault that contains the wanted piece.
  for (const auto& c : kCases) {
    const ReadResult result = read_message(c.topic, c.payload);
    EXPECT_FALSE(result.message) << c.fault;
    EXPECT_NE(result.fault.find(c.fault), std::string::npos)
        << "wanted \"" << c.fault << "\", got \"" << result.fault << "\"";
  }
}

TEST(Messages, TimesAndNames) {
  // From the epoch to 9999-12-31T23:59:59Z, the last second with a four-digit year, with a leap
  // day, 2000-02-29, between them.
  for (const std::int64_t t : {INT64_C(0), INT64_C(951782400), INT64_C(1000000000),
                               INT64_C(4102444799), INT64_C(253402300799)}) {
    EXPECT_EQ(parse_utc_text(iso_utc_text(t)), t) << iso_utc_text(t);
  }
  EXPECT_EQ(iso_utc_text(1000000000), "2001-09-09T01:46:40Z");
  EXPECT_EQ(iso_utc_text(951782400), "2000-02-29T00:00:00Z");
  // In turn: before the epoch, month 13, 31 April, hour 24, no Z, an offset in place of Z, and a
  // sign where a digit of the year belongs.
  for (const char* bad : {"1969-12-31T23:59:59Z", "2001-13-01T00:00:00Z", "2001-04-31T00:00:00Z",
                          "2001-09-09T24:00:00Z", "2001-09-09T01:46:40",
                          "2001-09-09T01:46:40+00:00", "+001-09-09T01:46:40Z"}) {
    EXPECT_FALSE(parse_utc_text(bad)) << bad;
  }
  EXPECT_TRUE(valid_station_name("DL1ABC-2_x"));
  // The last of these has 33 characters and is refused for its length alone, since digits are
  // allowed.
  for (const char* bad :
       {"", "a b", "a/b", "#", "+", "\xc3\xa9", "123456789012345678901234567890123"}) {
    EXPECT_FALSE(valid_station_name(bad)) << bad;
  }
  // The backslash is escaped too, so an escape in the output cannot be confused with the same
  // characters in the input.
  EXPECT_EQ(printable("ok \x1b[31mred\\"), "ok \\x1B[31mred\\x5C");

  // A candidate's name is its topic level: what a level cannot carry is escaped.
  EXPECT_EQ(candidate_id("SD-Dec23.TXT", 381, 383), "SD-Dec23.TXT:381:383");
  // The colon is escaped within the file name because it separates the name from the two numbers.
  EXPECT_EQ(candidate_id("night 2/SD+#:.TXT", 1, 9), "night%202%2FSD%2B%23%3A.TXT:1:9");
  // The percent sign becomes %25, which keeps a file name that already looks escaped distinct from
  // one that was escaped here.
  EXPECT_EQ(candidate_id("SD-%41.TXT", 1, 9), "SD-%2541.TXT:1:9");
  EXPECT_TRUE(valid_candidate_id(candidate_id("night 2/SD+#:.TXT", 1, 9)));
  for (const char* bad : {"", "a/b", "a+b", "a#", "a b", "\x7f"})
    EXPECT_FALSE(valid_candidate_id(bad)) << bad;
  const std::optional<Topic> topic = parse_topic(candidate_topic("G4XYZ", "SD-Dec23.TXT:1:9"));
  ASSERT_TRUE(topic);
  EXPECT_EQ(topic->station, "G4XYZ");
  EXPECT_EQ(topic->kind, Kind::kCandidate);
  EXPECT_EQ(topic->id, "SD-Dec23.TXT:1:9");
  // The form without an id level still parses, with an empty id.
  EXPECT_EQ(parse_topic("velnard/G4XYZ/candidate")->id, "");
  // The limit counts the characters kept; the three dots come on top of it.
  EXPECT_EQ(printable(std::string(60, 'a'), 10), "aaaaaaaaaa...");
}

}  // namespace
}  // namespace velnard::exchange
