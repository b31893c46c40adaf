/*
 * Turns the folder's state, detections, power log, files and pictures into the JSON that the web
 * answers carry. Short answers are built as json values and written by json_text; a long list of
 * detections is written straight to text, and DetectionsAnswer hands that out piece by piece. Both
 * forms of a detection come from append_detection_json, since detection_json only parses its text,
 * so their fields cannot drift apart. How old the newest write may be comes from stale_after_s,
 * which scanning and the status share. At the end, read_csv and parse_record_time go the other
 * way, from text to values.
 */
#include "web/api_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text/iso_time.h"
#include "text/number_text.h"
#include "viewer/night.h"
#include "viewer/output_tables.h"

namespace velnard::web {

using nlohmann::json;

namespace {

constexpr std::size_t kMostProblemsListed = 100;

std::string utc_text(std::int64_t ns) {
  return iso_utc_text(ns / 1000000000);
}

std::string wall_text(std::int64_t wall_s) {
  // wall seconds count from 1970 on the station's own clock, like a UTC count
  return iso_civil_text(civil_time(wall_s));
}

// A wall time of the station with its offset from UTC, when that is known: +01:00.
std::string wall_text(std::int64_t wall_s, std::optional<int> offset_minutes) {
  return offset_minutes ? wall_text(wall_s) + iso_offset_text(*offset_minutes) : wall_text(wall_s);
}

// "19h 7m 24s", "-0d 30m 0s", "19:07:24" as hours or degrees; null when it does not read so.
json sexagesimal(std::string_view text) {
  double parts[3] = {0, 0, 0};
  std::size_t part = 0;
  const char* at = text.data();
  const char* end = at + text.size();
  // The sign is taken off first and put back at the end: in "-0d 30m 0s" the degrees alone would
  // read as zero and lose it, while this way the result is -0.5.
  const bool negative = at != end && *at == '-';
  if (negative) ++at;
  while (at != end && part < 3) {
    const auto [next, ec] = std::from_chars(at, end, parts[part]);
    if (ec != std::errc{} || parts[part] < 0) return nullptr;
    ++part;
    at = next;
    while (at != end &&
           (*at == ' ' || *at == ':' || *at == 'h' || *at == 'd' || *at == 'm' || *at == 's'))
      ++at;
  }
  // Fewer than three parts, or anything left after the third, gives null. "19h 7m 24s" gives 19 +
  // 7/60 + 24/3600, about 19.1233.
  if (part != 3 || at != end) return nullptr;
  const double value = parts[0] + parts[1] / 60 + parts[2] / 3600;
  return negative ? -value : value;
}

// JSON has no NaN or infinity, so a power or offset that is not finite goes out as null.
json number_or_null(double value) {
  return std::isfinite(value) ? json(value) : json(nullptr);
}

json power_entry_json(const PowerSummary& e) {
  return {{"time", view::iso_time_with_offset(e.time)},
          {"frequency_hz", e.frequency_hz},
          {"power", number_or_null(e.power)},
          {"offset", number_or_null(e.offset)},
          {"carrier", e.carrier}};
}

// The item count is null until the file has been read, so that a file not yet read is not taken
// for an empty one.
json file_json(const FileSummary& f) {
  return {{"name", f.name},         {"url", "/files/" + percent_encoded(f.name)},
          {"size", f.version.size}, {"modified", utc_text(f.version.modified_ns)},
          {"read", f.read},         {"items", f.read ? json(f.items) : json(nullptr)},
          {"damaged", f.damaged}};
}

// A cell of a table as JSON: a number when all of it reads as one, null when empty.
json csv_value(const std::string& cell) {
  if (cell.empty()) return nullptr;
  double value = 0;
  if (!parse_number(cell, value)) return cell;
  std::int64_t whole = 0;
  // A whole number stays an integer: the cell 12 goes out as 12, where the double would be written
  // 12.0.
  if (parse_whole(cell, whole)) return whole;
  return value;
}

// The names must be in ascending order, as the binary search needs; in any other order it can miss
// a name that is there.
bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::binary_search(names.begin(), names.end(), name);
}

}  // namespace

// Three intervals between power entries and 5 s more, held between kSoonestStaleS and
// kStaleAfterS: an interval of 10 s gives 35 s before the limits apply. Without a known interval
// the longest wait holds.
std::int64_t stale_after_s(const FolderOverview& overview) {
  if (!overview.power_interval_s) return kStaleAfterS;
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(3 * *overview.power_interval_s) + 5,
                                  kSoonestStaleS, kStaleAfterS);
}

namespace {
std::int64_t newest_write_ns(const FolderOverview& overview) {
  std::int64_t newest = 0;
  for (const FileSummary& f : overview.files)
    newest = std::max(newest, f.version.modified_ns);
  return newest;
}
}  // namespace

// The newest write among the folder's files and the live page decides. With no write at all the
// answer is no; a write time ahead of now_ns gives a negative age and counts as scanning.
bool scanning(const FolderOverview& overview, const PageFile& page, std::int64_t now_ns) {
  std::int64_t newest = newest_write_ns(overview);
  if (page.version) newest = std::max(newest, page.version->modified_ns);
  return newest > 0 && (now_ns - newest) / 1000000000 < stale_after_s(overview);
}

// Bytes that are not UTF-8 are replaced, because dump would otherwise throw on them, and a file
// name may hold any bytes.
std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Works byte by byte, so a character of several bytes becomes several escapes: a space gives %20,
// and the UTF-8 bytes C3 A4 give %C3%A4. A slash is escaped too, which keeps a name within one
// path segment.
std::string percent_encoded(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Through unsigned char, since a negative char would shift to a negative index into kHex.
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '~' || c == '-';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string record_picture_url(const std::string& file, int line) {
  return "/record/" + percent_encoded(file) + "/" + std::to_string(line) + ".png";
}

namespace {

// JSON written by hand where a list is long: no value is built for it first.
void append_string(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // A whole UTF-8 sequence as it is; any other byte as U+FFFD, as json_text does. The
      // second byte's range leaves out overlong forms, surrogates and what lies past U+10FFFF,
      // which no JSON reader takes.
      const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      const unsigned lowest = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
      const unsigned highest = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
      // The length check comes before the loop reads ahead. A sequence cut off by the end of the
      // text is not whole, and each of its bytes becomes its own U+FFFD: E2 82 at the end gives
      // two.
      bool whole = length > 0 && c < 0xF5 && i + length <= text.size();
      for (std::size_t k = 1; whole && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        whole = k == 1 ? next >= lowest && next <= highest : (next & 0xC0) == 0x80;
      }
      if (whole) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
    }
  }
  out += '"';
}

// Writes the shortest digits that read back as the same double, which fit in 32 characters. A
// value of 5 becomes 5.0, while 1e+22 already shows that it is no integer and stays as it is.
void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  const std::string_view written(text, static_cast<std::size_t>(end - text));
  out += written;
  // As a number with a fraction, the way the other answers write one.
  if (written.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_number(std::string& out, std::int64_t value) {
  char text[24];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  out.append(text, static_cast<std::size_t>(end - text));
}

void append_number(std::string& out, const json& value) {
  if (value.is_null()) {
    out += "null";
  } else {
    append_number(out, value.get<double>());
  }
}

}  // namespace

// Appends one detection as an object and leaves what is already in the text alone. The keys stand
// in alphabetical order, the order in which nlohmann::json writes an object, so this text and a
// dumped detection_json list the fields alike. A new field belongs at its place in that order.
void append_detection_json(std::string& out, const DetectionSummary& d, double rate_hz) {
  const SkyFields& sky = d.sky;
  out += "{\"bin\":";
  // The braces settle on the whole-number overload; a plain int converts as readily to double as
  // to int64_t, and the call would be ambiguous.
  append_number(out, std::int64_t{d.frequency.carrier});
  out += ",\"channel_hz\":";
  append_number(out, d.frequency.frequency_hz);
  out += ",\"dec\":";
  append_string(out, sky.dec.view());
  out += ",\"dec_degrees\":";
  append_number(out, sexagesimal(sky.dec.view()));
  out += ",\"file\":";
  append_string(out, d.file);
  out += ",\"frequency_hz\":";
  FrequencyFields fields;
  fields.frequency_hz = d.frequency.frequency_hz;
  fields.carrier = d.frequency.carrier;
  append_number(out, view::carrier_frequency_hz(fields, rate_hz));
  out += ",\"id\":";
  append_string(out, d.file + ":" + std::to_string(d.line));
  out += ",\"line\":";
  append_number(out, std::int64_t{d.line});
  out += ",\"lst\":";
  append_string(out, sky.lst.view());
  out += ",\"lst_hours\":";
  append_number(out, sexagesimal(sky.lst.view()));
  out += ",\"offset\":";
  append_number(out, d.frequency.offset);
  out += ",\"picture\":";
  append_string(out, record_picture_url(d.file, d.line));
  out += ",\"power\":";
  append_number(out, d.frequency.power);
  out += ",\"ra\":";
  append_string(out, sky.ra.view());
  out += ",\"ra_hours\":";
  append_number(out, sexagesimal(sky.ra.view()));
  out += ",\"time\":";
  append_string(out, view::iso_time_with_offset(d.time));
  out += '}';
}

// parse throws on malformed text, so this relies on append_string's escaping and its UTF-8 check,
// and on append_number writing null for what is not finite.
json detection_json(const DetectionSummary& d, double rate_hz) {
  std::string text;
  append_detection_json(text, d, rate_hz);
  return json::parse(text);
}

json status_json(const FolderOverview& overview, const PageFile& page, std::int64_t now_ns) {
  json status;
  status["server_time"] = utc_text(now_ns);
  std::int64_t last_write_ns = 0;
  json page_json = {
      {"name", page.name}, {"url", "/live.png"}, {"exists", page.version.has_value()}};
  if (page.version) {
    const FileVersion& v = *page.version;
    page_json["modified"] = utc_text(v.modified_ns);
    // A file time ahead of now_ns shows as age 0, not as a negative age.
    page_json["age_s"] = std::max<std::int64_t>(0, (now_ns - v.modified_ns) / 1000000000);
    page_json["size"] = v.size;
    // Changes when the time, the size or the inode does, so a page replaced by another file of
    // equal size and time still gets a new version if its inode differs. Time 5, size 10 and inode
    // 3 give "5-10-3".
    page_json["version"] = std::to_string(v.modified_ns) + "-" + std::to_string(v.size) + "-" +
                           std::to_string(v.inode);
    last_write_ns = v.modified_ns;
  }
  status["page"] = page_json;
  last_write_ns = std::max(last_write_ns, newest_write_ns(overview));
  if (last_write_ns > 0) {
    status["last_write"] = utc_text(last_write_ns);
    status["last_write_age_s"] = std::max<std::int64_t>(0, (now_ns - last_write_ns) / 1000000000);
  } else {
    status["last_write"] = nullptr;
    status["last_write_age_s"] = nullptr;
  }
  status["scanning"] = scanning(overview, page, now_ns);
  status["stale"] = !status["scanning"].get<bool>();
  status["stale_after_s"] = stale_after_s(overview);
  status["visit_s"] = overview.power_interval_s ? json(*overview.power_interval_s) : json(nullptr);
  status["night_start"] =
      overview.night_start_s ? json(wall_text(*overview.night_start_s, overview.utc_offset_minutes))
                             : json(nullptr);
  status["detections"] = {
      {"tonight", overview.tonight},
      {"total", overview.detections},
      {"latest", overview.latest_detection
                     ? detection_json(*overview.latest_detection, overview.rate_hz)
                     : json(nullptr)}};
  status["power_log"] = {
      {"entries", overview.power_entries},
      {"latest", overview.latest_power ? power_entry_json(*overview.latest_power) : json(nullptr)}};
  // At most kMostProblemsListed problems are spelled out, which bounds the size of the answer;
  // damaged_count carries the overview's own count beside them.
  json damaged = json::array();
  for (std::size_t i = 0; i < overview.problems.size() && i < kMostProblemsListed; ++i) {
    const FolderProblem& p = overview.problems[i];
    damaged.push_back({{"file", p.file}, {"line", p.line}, {"message", p.message}});
  }
  status["damaged"] = damaged;
  status["damaged_count"] = overview.problem_count;
  status["rate_hz"] = overview.rate_hz;
  return status;
}

json detections_json(const std::vector<DetectionSummary>& detections, std::size_t left_out,
                     std::int64_t since_s, double rate_hz, std::optional<int> offset_minutes) {
  json list = json::array();
  for (const DetectionSummary& d : detections)
    list.push_back(detection_json(d, rate_hz));
  // The last detection is reported as the latest, so the caller passes them oldest first.
  json answer = detections_head(detections.size(), left_out, since_s,
                                detections.empty() ? nullptr : &detections.back(), offset_minutes);
  answer["detections"] = std::move(list);
  return answer;
}

// The list is left empty here: detections_json replaces it, and DetectionsAnswer splits the
// written text inside its brackets.
json detections_head(std::size_t count, std::size_t left_out, std::int64_t since_s,
                     const DetectionSummary* latest, std::optional<int> offset_minutes) {
  return {{"since", wall_text(since_s, offset_minutes)},
          {"count", count},
          {"left_out", left_out},
          {"latest", latest ? json(view::iso_time_with_offset(latest->time)) : json(nullptr)},
          {"detections", json::array()}};
}

DetectionsAnswer::DetectionsAnswer(std::shared_ptr<const NightSnapshot> snapshot,
                                   std::vector<const DetectionSummary*> detections,
                                   std::size_t left_out, std::int64_t since_s, double rate_hz,
                                   std::optional<int> offset_minutes)
    : snapshot_(std::move(snapshot)), detections_(std::move(detections)), rate_hz_(rate_hz) {
  // The head's fields around the list, as the whole answer would be written.
  const std::string head = json_text(
      detections_head(detections_.size(), left_out, since_s,
                      detections_.empty() ? nullptr : detections_.back(), offset_minutes));
  const std::string empty_list = "\"detections\":[]";
  // The place of the closing bracket: before_ ends with [ and after_ begins with ]. The search
  // cannot stop inside a value, because quotes within JSON strings are escaped.
  const std::size_t at = head.find(empty_list) + empty_list.size() - 1;
  before_ = head.substr(0, at);
  after_ = head.substr(at);
  std::string piece;
  // Makes the whole answer once, a piece at a time, to learn its length without holding it all in
  // memory. The pieces must come out the same when they are made again, or length_ would no longer
  // match what is sent.
  while (next_piece(piece))
    length_ += piece.size();
  rewind();
}

void DetectionsAnswer::rewind() {
  next_ = 0;
  made_ = 0;
  begun_ = ended_ = false;
}

// Gives the head, then up to 64 detections at a time, then the tail, and false after that: 130
// detections come as 64, 64 and 2. The position in bytes is not moved here but in more.
bool DetectionsAnswer::next_piece(std::string& piece) {
  piece.clear();
  if (!begun_) {
    begun_ = true;
    piece = before_;
    return true;
  }
  if (next_ < detections_.size()) {
    for (const std::size_t end = std::min(detections_.size(), next_ + 64); next_ < end; ++next_) {
      // The test is on the place in the whole list, not in the piece, so a piece after the first
      // begins with the comma that joins it to the one before.
      if (next_ > 0) piece += ',';
      append_detection_json(piece, *detections_[next_], rate_hz_);
    }
    return true;
  }
  if (ended_) return false;
  ended_ = true;
  piece = after_;
  return true;
}

// Appends what is left of the one piece that covers the offset, so a caller asks again from where
// the bytes ended; false means the offset is at or past the end. With pieces of 100 and 300 bytes,
// offset 150 skips the first and appends the second from its byte 50. The next call at 400 goes on
// without a rewind.
bool DetectionsAnswer::more(std::uint64_t offset, std::string& out) {
  if (offset < made_) rewind();  // a range before the last piece: from the start again
  std::string piece;
  while (next_piece(piece)) {
    const std::uint64_t start = made_;
    made_ += piece.size();
    if (made_ > offset) {
      out.append(piece, static_cast<std::size_t>(offset - start));
      return true;
    }
  }
  return false;
}

// Entries must be in time order: the gaps between neighbours mark where a run ends, and the last
// entry sets the span that is thinned out. The points carry seconds since since_s.
json power_json(const std::vector<PowerSummary>& entries, std::int64_t since_s, double hours,
                const PassSettings& pass, std::optional<double> visit_s, bool scanning,
                std::optional<int> offset_minutes) {
  // A visit cut short by Escape is the last of its run of the scan and reads low: it is
  // marked so. A run ends where the log pauses for long, or with the log once the scan
  // stopped; the last visit of a single pass ends where the pass ends, whole.
  const std::int64_t pause = std::max<std::int64_t>(
      60, static_cast<std::int64_t>(10 * visit_s.value_or(kStaleAfterS / 10.0)));
  std::vector<bool> cut_short(entries.size(), false);
  // A last channel of 0 leaves every visit unmarked.
  if (pass.last_channel_hz != 0) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const bool last_of_run =
          i + 1 < entries.size() ? entries[i + 1].wall_s - entries[i].wall_s > pause : !scanning;
      const bool pass_ended = !pass.repeat && entries[i].frequency_hz == pass.last_channel_hz;
      cut_short[i] = last_of_run && !pass_ended;
    }
  }
  // Past kMostPowerPoints, each stretch of time keeps its lowest and highest power, so that
  // neither a dip nor a burst goes missing from the plot; and every visit cut short.
  std::vector<std::size_t> kept;
  if (entries.size() <= kMostPowerPoints) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      kept.push_back(i);
  } else {
    // Half as many stretches as points, since each can keep two. The visits cut short come on top
    // of that.
    const std::size_t buckets = kMostPowerPoints / 2;
    const std::int64_t span = std::max<std::int64_t>(1, entries.back().wall_s - since_s + 1);
    std::vector<std::pair<std::size_t, std::size_t>> low_high(buckets, {SIZE_MAX, SIZE_MAX});
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (cut_short[i]) kept.push_back(i);
      // Clamped so that the index stays in range: an entry before since_s falls in the first
      // stretch, and the largest offset, span - 1, in the last. With 4 stretches over 100 s,
      // offset 99 gives 396 / 100 = 3.
      const std::int64_t offset =
          std::clamp<std::int64_t>(entries[i].wall_s - since_s, 0, span - 1);
      auto& [low, high] =
          low_high[static_cast<std::size_t>(offset * static_cast<std::int64_t>(buckets) / span)];
      const double p = entries[i].power;
      // A NaN taken as the first low or high would stay, because no comparison with it is true. A
      // visit cut short is already kept, and its low reading would hide the real dip of its
      // stretch.
      if (!std::isfinite(p) || cut_short[i]) continue;
      if (low == SIZE_MAX || p < entries[low].power) low = i;
      if (high == SIZE_MAX || p > entries[high].power) high = i;
    }
    for (const auto& [low, high] : low_high) {
      // Low and high are set by the same first entry, so testing one of them is enough to find an
      // empty stretch.
      if (low == SIZE_MAX) continue;
      kept.push_back(std::min(low, high));
      if (high != low) kept.push_back(std::max(low, high));
    }
    // Visits cut short were added before the lows and highs; sorting the indices restores the
    // order of time.
    std::sort(kept.begin(), kept.end());
  }
  json points = json::array();
  std::size_t short_visits = 0;
  for (std::size_t i : kept) {
    const PowerSummary& e = entries[i];
    // Every visit cut short is among those kept, so this counts all of them even when the points
    // are thinned out.
    short_visits += cut_short[i];
    // The order of the values must match the columns named below, as a point carries no names of
    // its own.
    points.push_back({e.wall_s - since_s, number_or_null(e.power), number_or_null(e.offset),
                      e.frequency_hz, e.carrier, static_cast<bool>(cut_short[i])});
  }
  return {{"from", wall_text(since_s, offset_minutes)},
          {"hours", hours},
          {"entries", entries.size()},
          {"cut_short", short_visits},
          {"columns", {"seconds", "power", "offset", "frequency_hz", "carrier", "cut_short"}},
          {"points", points}};
}

json files_json(const FolderOverview& overview) {
  json records = json::array();
  // Stays null when the folder has no file of another kind than records; should there be several,
  // the last one stands.
  json power_log = nullptr;
  for (const FileSummary& f : overview.files) {
    if (f.kind == view::FileKind::kRecords) {
      records.push_back(file_json(f));
    } else {
      power_log = file_json(f);
    }
  }
  return {{"records", records}, {"power_log", power_log}};
}

// The names must be sorted, since has searches them by halves. Pictures and tables are listed only
// when their file is among the names, and the candidates are null without a table but an empty
// list of rows when the table has only its header.
json pictures_json(const NightPictures& pictures, const std::vector<std::string>& names,
                   const FolderOverview& overview,
                   const std::optional<std::string>& candidates_csv) {
  // Indexed by the state's number, so the texts must follow the order of its enum.
  static const char* kStates[] = {"no-viewer", "drawing", "ready", "failed"};
  json answer = {
      {"state", kStates[static_cast<int>(pictures.state)]},
      {"message", pictures.message},
      {"drawn_at",
       pictures.drawn_at_s > 0 ? json(utc_text(pictures.drawn_at_s * 1000000000)) : json(nullptr)},
      {"redrawing", pictures.redrawing}};
  json night = json::array(), overviews = json::array(), power = json::array(),
       candidate_pictures = json::array(), tables = json::array();
  for (const std::string& name : names) {
    if (!name.ends_with(".png")) continue;
    const std::string url = "/view/" + percent_encoded(name);
    if (name.starts_with("night-")) night.push_back(url);
    if (name.starts_with("candidate-")) candidate_pictures.push_back(url);
  }
  for (const FileSummary& f : overview.files) {
    const std::string picture = view::overview_picture_name(f.name);
    if (!has(names, picture)) continue;
    json entry = {{"file", f.name}, {"url", "/view/" + percent_encoded(picture)}};
    (f.kind == view::FileKind::kRecords ? overviews : power).push_back(entry);
  }
  for (const view::OutputTable& table : view::output_tables()) {
    if (has(names, table.file)) {
      tables.push_back({{"name", table.file}, {"url", std::string("/view/") + table.file}});
    }
  }
  answer["night"] = night;
  answer["overviews"] = overviews;
  answer["power"] = power;
  answer["candidate_pictures"] = candidate_pictures;
  answer["tables"] = tables;
  if (candidates_csv) {
    const CsvTable table = read_csv(*candidates_csv, 1000);
    json rows = json::array();
    for (const std::vector<std::string>& row : table.rows) {
      json cells = json::array();
      for (const std::string& cell : row)
        cells.push_back(csv_value(cell));
      rows.push_back(std::move(cells));
    }
    answer["candidates"] = {
        {"columns", table.columns}, {"rows", rows}, {"left_out", table.left_out}};
  } else {
    answer["candidates"] = nullptr;
  }
  return answer;
}

// Gives the seconds on the clock as written, with the offset beside them and not subtracted: 12:00
// at +01:00 stays 12:00.
std::optional<RecordTime> parse_record_time(std::string_view text) {
  const std::optional<IsoTime> time = parse_iso_time(text, IsoForm::kWallClock);
  if (!time) return std::nullopt;
  return RecordTime{seconds_from_civil(time->civil), time->offset_minutes};
}

// The first line that is not blank becomes the columns, and rows past most_rows are counted but
// not kept. Inside quotes, commas and line breaks are data and a doubled quote stands for one: "a
// ""b""" reads as a "b".
CsvTable read_csv(std::string_view text, std::size_t most_rows) {
  CsvTable table;
  std::vector<std::string> row;
  std::string field;
  // any records that the line held something even when the field is empty, so a line of just ""
  // gives a row with one empty cell, while a blank line gives none.
  bool quoted = false, any = false;
  const auto end_row = [&] {
    row.push_back(std::move(field));
    field.clear();
    if (table.columns.empty()) {
      table.columns = std::move(row);
    } else if (table.rows.size() < most_rows) {
      table.rows.push_back(std::move(row));
    } else {
      ++table.left_out;
    }
    // The row may have been moved from, and clear brings it back to a known empty state; a row
    // that was left out is dropped here.
    row.clear();
    any = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      any = true;
    } else if (c == '\n') {
      if (any || !row.empty() || !field.empty()) end_row();  // blank lines carry nothing
    } else if (c != '\r') {
      // A carriage return outside quotes is dropped, so lines ending in CR LF read like those
      // ending in LF.
      field += c;
      any = true;
    }
  }
  // A last line without a line break still makes a row.
  if (any || !field.empty()) end_row();
  return table;
}

}  // namespace velnard::web
