/*
 * Writes search hits as rows of a CSV table and reads such a table back into the same row type.
 * The two directions share one list of column names: the writer puts its values out in that order,
 * while the reader finds each column by name through the header line. Times pass through as ISO
 * text with a UTC offset and come back as UTC seconds. A number that is missing or not finite
 * becomes an empty field, and the reader decides column by column what an empty field means.
 */
#include "viewer/search_hits.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "text/iso_time.h"
#include "viewer/csv_tables.h"

namespace velnard::view {

namespace {

// The order here must match the order of values in write_search_hit, since nothing else ties a
// value to its heading. The reader demands every one of these names but accepts them in another
// order or among extra columns.
constexpr const char* kColumns[] = {"hit",
                                    "input",
                                    "class",
                                    "test",
                                    "snr",
                                    "frequency_hz",
                                    "drift_hz_per_s",
                                    "drift_error_hz_per_s",
                                    "start_time",
                                    "end_time",
                                    "duration_s",
                                    "start_frequency_hz",
                                    "end_frequency_hz",
                                    "channel",
                                    "drift_index",
                                    "span_snr",
                                    "ra_hours",
                                    "dec_degrees",
                                    "predicted_hz_per_s",
                                    "transit_s",
                                    "picture",
                                    "reason"};

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// No value gives an empty field, which number_of in the reader turns back into no value.
std::string fixed(const std::optional<double>& value, int decimals) {
  return value ? fixed(*value, decimals) : "";
}

// In the wall-clock form of velnard-view's tables, at UTC's offset.
std::string utc_text(std::int64_t utc_s) {
  return iso_civil_text(civil_time(utc_s)) + iso_offset_text(0);
}

// A time without an offset is refused, as its instant would be unknown. The offset is subtracted:
// 12:00 at +02:00 is 120 minutes, so 7200 s come off and the result is 10:00 UTC.
std::optional<std::int64_t> utc_of(const std::string& text) {
  const std::optional<IsoTime> t = parse_iso_time(text, IsoForm::kWallClock);
  if (!t || !t->offset_minutes) return std::nullopt;
  return seconds_from_civil(t->civil) - std::int64_t{*t->offset_minutes} * 60;
}

// The fields of one CSV line, quoted ones with "" for a quote.
std::vector<std::string> fields_of(const std::string& line) {
  // Starting with one field means that n separating commas give n + 1 fields, empty ones included.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // The doubled quote has to be tested before the closing one: "a""b" in the file yields a"b.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      // A CR outside quotes is dropped, so with CR LF line ends the last column's name and values
      // still match.
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

void write_search_hits_header(std::ostream& out) {
  for (std::size_t i = 0; i < std::size(kColumns); ++i)
    out << (i ? "," : "") << kColumns[i];
  out << '\n';
}

void write_search_hit(std::ostream& out, const SearchHitRow& r) {
  out << r.hit << ',' << csv_field(r.input) << ',' << r.hit_class << ',' << r.test << ','
      << fixed(r.snr, 1) << ',' << fixed(r.frequency_hz, 3) << ',' << fixed(r.drift_hz_per_s, 6)
      << ',' << fixed(r.drift_error_hz_per_s, 6) << ',' << utc_text(r.start_utc_s) << ','
      << utc_text(r.end_utc_s) << ',' << (r.end_utc_s - r.start_utc_s) << ','
      << fixed(r.start_frequency_hz, 3) << ',' << fixed(r.end_frequency_hz, 3) << ',' << r.channel
      << ',' << r.drift_index << ',' << fixed(r.span_snr, 1) << ',' << fixed(r.ra_hours, 5) << ','
      << fixed(r.dec_degrees, 4) << ',' << fixed(r.predicted_hz_per_s, 6) << ','
      << fixed(r.transit_s, 1) << ',' << csv_field(r.picture) << ',' << csv_field(r.reason) << '\n';
}

// All or nothing: one bad line discards the rows read so far, and `error` is set whenever nothing
// is returned.
std::optional<std::vector<SearchHitRow>> read_search_hits(std::istream& in, std::string& error) {
  std::string line;
  if (!std::getline(in, line)) {
    error = "empty";
    return std::nullopt;
  }
  std::map<std::string, std::size_t> column;
  const std::vector<std::string> header = fields_of(line);
  for (std::size_t i = 0; i < header.size(); ++i)
    column[header[i]] = i;
  // Checking all names here lets the column lookups below rely on finding their key; operator[]
  // would otherwise insert index 0 and read the first field.
  for (const char* name : kColumns) {
    if (!column.count(name)) {
      error = std::string("line 1: no column ") + name;
      return std::nullopt;
    }
  }
  std::vector<SearchHitRow> rows;
  for (int number = 2; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    const std::vector<std::string> f = fields_of(line);
    const auto text = [&](const char* name) -> const std::string& {
      // Static, because the lambda returns a reference that must outlive the call. Short lines get
      // here before their field count is checked.
      static const std::string none;
      const std::size_t i = column[name];
      return i < f.size() ? f[i] : none;
    };
    const auto number_of = [&](const char* name) -> std::optional<double> {
      const std::string& t = text(name);
      if (t.empty()) return std::nullopt;
      char* end = nullptr;
      const double v = std::strtod(t.c_str(), &end);
      // The whole field must be a number: "12x" counts as no value, not as 12.
      if (end != t.c_str() + t.size()) return std::nullopt;
      return v;
    };
    SearchHitRow r;
    const auto start = utc_of(text("start_time"));
    const auto end = utc_of(text("end_time"));
    const auto frequency = number_of("frequency_hz");
    const auto from_hz = number_of("start_frequency_hz");
    const auto to_hz = number_of("end_frequency_hz");
    // Both times and the three frequencies are required; the other fields fall back to a default
    // below.
    if (f.size() != header.size() || !start || !end || !frequency || !from_hz || !to_hz) {
      error = "line " + std::to_string(number) + ": not a hit";
      return std::nullopt;
    }
    r.hit = static_cast<int>(number_of("hit").value_or(0));
    r.input = text("input");
    r.hit_class = text("class");
    r.test = text("test");
    r.snr = number_of("snr").value_or(0);
    r.frequency_hz = *frequency;
    r.drift_hz_per_s = number_of("drift_hz_per_s").value_or(0);
    // NaN rather than 0 keeps an unknown error apart from an exact one, and the writer turns it
    // back into an empty field.
    r.drift_error_hz_per_s = number_of("drift_error_hz_per_s").value_or(NAN);
    r.start_utc_s = *start;
    r.end_utc_s = *end;
    r.start_frequency_hz = *from_hz;
    r.end_frequency_hz = *to_hz;
    r.channel = static_cast<std::int64_t>(number_of("channel").value_or(0));
    r.drift_index = static_cast<std::int64_t>(number_of("drift_index").value_or(0));
    r.span_snr = number_of("span_snr").value_or(0);
    r.ra_hours = number_of("ra_hours");
    r.dec_degrees = number_of("dec_degrees");
    r.predicted_hz_per_s = number_of("predicted_hz_per_s");
    r.transit_s = number_of("transit_s");
    r.picture = text("picture");
    r.reason = text("reason");
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace velnard::view
