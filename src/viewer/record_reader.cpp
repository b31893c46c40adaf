#include "viewer/record_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velnard::view {

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A frequency line is 69 characters when every field fits; an empty carrier field is blanked
// from index 55 on.
constexpr std::size_t kFrequencyLineLength = 69;
constexpr std::size_t kCarrierBlankingStart = 55;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool all_blank(std::string_view text) {
  for (char c : text) {
    if (!is_blank(c)) return false;
  }
  return true;
}

// How a character is named in a message: itself when printable, else its byte value.
std::string describe(char c) {
  const auto byte = static_cast<unsigned char>(c);
  char text[16];
  if (byte >= 0x20 && byte < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else {
    std::snprintf(text, sizeof text, "byte 0x%02X", byte);
  }
  return text;
}

int two_digits(std::string_view text, std::size_t at) {
  const char tens = text[at];
  const char ones = text[at + 1];
  if (!is_digit(ones) || !(is_digit(tens) || tens == ' ')) return -1;
  return (tens == ' ' ? 0 : tens - '0') * 10 + (ones - '0');
}

int name_index(std::string_view name, const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    if (name == names[i]) return i;
  }
  return -1;
}

// "Sat Mar 05 21:07:44 1994"
std::optional<CalendarTime> parse_calendar_text(std::string_view text) {
  if (name_index(text.substr(0, 3), kWeekdays, 7) < 0 || text[3] != ' ' || text[7] != ' ' ||
      text[10] != ' ' || text[13] != ':' || text[16] != ':' || text[19] != ' ') {
    return std::nullopt;
  }
  CalendarTime time;
  time.month = name_index(text.substr(4, 3), kMonths, 12) + 1;
  time.day = two_digits(text, 8);
  time.hour = two_digits(text, 11);
  time.minute = two_digits(text, 14);
  time.second = two_digits(text, 17);
  for (std::size_t i = 20; i < 24; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    time.year = time.year * 10 + (text[i] - '0');
  }
  if (time.month < 1 || time.day < 1 || time.day > 31 || time.hour < 0 || time.hour > 23 ||
      time.minute < 0 || time.minute > 59 || time.second < 0 || time.second > 60) {
    return std::nullopt;
  }
  return time;
}

// A number as printf's "%.Nf" writes it, with `places` decimals; also the texts printf gives
// for a value that is not a number.
bool parse_fixed(std::string_view token, int places, double& value) {
  std::string_view body = token;
  if (body.starts_with('-')) body.remove_prefix(1);
  if (body == "nan" || body == "inf") {
    value = body == "nan" ? std::numeric_limits<double>::quiet_NaN()
                          : std::numeric_limits<double>::infinity();
    if (token.starts_with('-')) value = -value;
    return true;
  }
  const std::size_t point = body.find('.');
  if (point == 0 || point == std::string_view::npos ||
      body.size() - point - 1 != static_cast<std::size_t>(places)) {
    return false;
  }
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i != point && !is_digit(body[i])) return false;
  }
  return std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc{};
}

// The head of a number that lost its end: digits, perhaps a point and fewer decimals.
bool is_number_head(std::string_view token) {
  if (token.starts_with('-')) token.remove_prefix(1);
  if (token.empty() || !is_digit(token[0])) return false;
  bool point = false;
  for (char c : token) {
    if (c == '.' && !point) {
      point = true;
    } else if (!is_digit(c)) {
      return false;
    }
  }
  return true;
}

// Reads a frequency line from left to right.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool literal(std::string_view word) {
    if (!text_.substr(at_).starts_with(word)) return false;
    at_ += word.size();
    return true;
  }
  void skip_blanks() {
    while (at_ < text_.size() && text_[at_] == ' ')
      ++at_;
  }
  std::string_view digits() {
    const std::size_t first = at_;
    while (at_ < text_.size() && is_digit(text_[at_]))
      ++at_;
    return text_.substr(first, at_ - first);
  }
  // Up to the next blank.
  std::string_view token() {
    const std::size_t first = at_;
    while (at_ < text_.size() && !is_blank(text_[at_]))
      ++at_;
    return text_.substr(first, at_ - first);
  }
  std::string_view rest() const { return text_.substr(at_); }
  std::size_t at() const { return at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool read_hex_line(std::string_view line, std::uint8_t* bytes, std::string& fault) {
  if (line.size() != kHexLineLength) {
    fault = std::to_string(line.size()) + " characters, expected 64";
    return false;
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    int nibble = -1;
    if (is_digit(c)) {
      nibble = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      nibble = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      nibble = c - 'a' + 10;
    }
    if (nibble < 0) {
      fault = describe(c) + " in column " + std::to_string(i + 1) + " is not a hex digit";
      return false;
    }
    if (i % 2 == 0) {
      bytes[i / 2] = static_cast<std::uint8_t>(nibble << 4);
    } else {
      bytes[i / 2] |= static_cast<std::uint8_t>(nibble);
    }
  }
  return true;
}

struct Line {
  std::string_view text;
  bool ended;  // by a line end; only the file's last line can lack one
};

// Splits at LF and drops the CR of a CR LF.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const bool ended = end != std::string_view::npos;
    std::string_view line = text.substr(start, (ended ? end : text.size()) - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back({line, ended});
    start = ended ? end + 1 : text.size();
  }
  return lines;
}

// Blank lines and the DOS end-of-file mark (Ctrl-Z) carry nothing between records.
bool is_empty_line(std::string_view text) {
  for (char c : text) {
    if (!is_blank(c) && c != '\x1A') return false;
  }
  return true;
}

// Walks the lines of one file. A record or entry begins at a sky line; when a write was cut
// and the next one appended to the unfinished line, the next sky line is that line's tail.
class LineWalker {
 public:
  explicit LineWalker(std::string_view text) : lines_(split_lines(text)) {}

  std::size_t size() const { return lines_.size(); }
  std::string_view text(std::size_t i) const { return lines_[i].text; }
  bool empty(std::size_t i) const { return is_empty_line(lines_[i].text); }
  bool unended(std::size_t i) const { return !lines_[i].ended; }
  static int number(std::size_t i) { return static_cast<int>(i) + 1; }

  bool is_sky_line(std::size_t i) const { return parse_sky_line(lines_[i].text).has_value(); }

  // Whether the line after a spectrum is meant as the carrier map: a map line, even a
  // damaged or cut one, or a cut one that the next record's sky line ran into. Anything else
  // (the end of the file, a blank line, a sky line, a damaged sky line) ends the record there.
  bool begins_map(std::size_t i) const {
    const std::string_view line = lines_[i].text;
    if (line.size() == kHexLineLength) return true;
    if (line.size() > kSkyLineLength && parse_sky_line(line.substr(line.size() - kSkyLineLength))) {
      return true;
    }
    return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
      return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
  }

  // Whether line i is a sky line or ends in one; in the second case the line is cut down to
  // that sky line.
  bool starts_record(std::size_t i) {
    std::string_view line = lines_[i].text;
    if (parse_sky_line(line)) return true;
    if (line.size() > kSkyLineLength) {
      const std::string_view tail = line.substr(line.size() - kSkyLineLength);
      if (parse_sky_line(tail)) {
        lines_[i].text = tail;
        return true;
      }
    }
    return false;
  }

  std::size_t next_record_start(std::size_t i) {
    for (; i < lines_.size(); ++i) {
      if (starts_record(i)) break;
    }
    return i;
  }

  // Said of the line where a record or entry (`noun`) is found damaged, when the end of the
  // file or the next one cut it short.
  std::string cut_remark(std::size_t i, const char* noun) {
    if (unended(i)) return " (the file ends inside this line)";
    if (is_sky_line(i)) return std::string(" (the next ") + noun + " begins here)";
    if (starts_record(i)) return std::string(" (the next ") + noun + " begins inside this line)";
    return "";
  }

 private:
  std::vector<Line> lines_;
};

std::string junk_message(std::string_view line, const char* noun) {
  std::string fault;
  parse_sky_line(line, &fault);
  return std::string("not the start of ") + noun + " (" + fault +
         "); skipped up to the next sky line";
}

class RecordFileReader {
 public:
  explicit RecordFileReader(std::string_view text) : lines_(text) {}

  RecordFileContents read() {
    std::size_t i = 0;
    while (i < lines_.size()) {
      if (lines_.empty(i)) {
        ++i;
      } else if (!lines_.starts_record(i)) {
        problem(i, junk_message(lines_.text(i), "a record"));
        i = lines_.next_record_start(i + 1);
      } else {
        i = read_record(i);
      }
    }
    return std::move(contents_);
  }

 private:
  void problem(std::size_t i, std::string message) {
    contents_.problems.push_back({LineWalker::number(i), std::move(message)});
  }

  // Reports the damaged record that starts at `first` and returns where reading goes on.
  std::size_t skip(std::size_t first, std::size_t at, const std::string& what) {
    if (at == lines_.size()) {
      problem(first, "record " + what + "; record skipped");
      return at;
    }
    const std::string remark = lines_.cut_remark(at, "record");
    problem(at, "record at line " + std::to_string(LineWalker::number(first)) + ": " + what +
                    remark + "; record skipped");
    return lines_.next_record_start(at);
  }

  std::size_t read_record(std::size_t first) {
    Detection detection;
    detection.line = LineWalker::number(first);
    detection.sky_line = lines_.text(first);
    detection.time = *parse_sky_line(detection.sky_line);

    std::size_t i = first + 1;
    if (i == lines_.size()) return skip(first, i, "cut short at the end of the file");
    std::string fault;
    std::optional<FrequencyFields> fields = parse_frequency_line(lines_.text(i), &fault);
    if (fields && fields->carrier == 0) {
      fields.reset();
      fault = "it has no carrier field";
    }
    if (!fields) return skip(first, i, "frequency line unreadable: " + fault);
    detection.frequency_line = lines_.text(i);
    detection.frequency = std::move(*fields);
    ++i;

    const auto block = [&](int count, std::uint8_t* bytes, const char* name) {
      for (int k = 0; k < count; ++k, ++i) {
        if (i == lines_.size()) {
          skip(first, i,
               "cut short at the end of the file after " + std::to_string(k) + " of " +
                   std::to_string(count) + " " + name + " lines");
          return false;
        }
        if (!read_hex_line(lines_.text(i), bytes + k * (kHexLineLength / 2), fault)) {
          i = skip(first, i,
                   std::string(name) + " line " + std::to_string(k + 1) + " of " +
                       std::to_string(count) + ": " + fault);
          return false;
        }
      }
      return true;
    };
    if (!block(kSpectrumLines, detection.codes.data(), "spectrum")) return i;
    if (i < lines_.size() && lines_.begins_map(i)) {
      if (!block(kMapLines, detection.map.data(), "carrier map")) return i;
      detection.has_map = true;
    }
    contents_.detections.push_back(std::move(detection));
    return i;
  }

  LineWalker lines_;
  RecordFileContents contents_;
};

class PowerLogReader {
 public:
  explicit PowerLogReader(std::string_view text) : lines_(text) {}

  PowerLogContents read() {
    std::size_t i = 0;
    while (i < lines_.size()) {
      if (lines_.empty(i)) {
        ++i;
      } else if (!lines_.starts_record(i)) {
        problem(i, junk_message(lines_.text(i), "an entry"));
        i = lines_.next_record_start(i + 1);
      } else {
        i = read_entry(i);
      }
    }
    return std::move(contents_);
  }

 private:
  void problem(std::size_t i, std::string message) {
    contents_.problems.push_back({LineWalker::number(i), std::move(message)});
  }

  std::size_t read_entry(std::size_t first) {
    const std::string entry = "entry at line " + std::to_string(LineWalker::number(first));
    const std::size_t i = first + 1;
    if (i == lines_.size()) {
      problem(first, "entry cut short at the end of the file; entry skipped");
      return i;
    }
    std::string fault;
    std::optional<FrequencyFields> fields = parse_frequency_line(lines_.text(i), &fault);
    // A whole line without a carrier keeps its blanked field; at the very end of a file a
    // shorter one is a write that was cut.
    if (fields && fields->carrier == 0 && lines_.unended(i) &&
        lines_.text(i).size() < kFrequencyLineLength) {
      fields.reset();
      fault = "cut short";
    }
    if (!fields) {
      problem(i, entry + ": frequency line unreadable: " + fault + lines_.cut_remark(i, "entry") +
                     "; entry skipped");
      return lines_.next_record_start(i);
    }
    PowerEntry power;
    power.line = LineWalker::number(first);
    power.sky_line = lines_.text(first);
    power.time = *parse_sky_line(power.sky_line);
    power.frequency_line = lines_.text(i);
    power.frequency = std::move(*fields);
    contents_.entries.push_back(std::move(power));
    return i + 1;
  }

  LineWalker lines_;
  PowerLogContents contents_;
};

}  // namespace

std::optional<CalendarTime> parse_sky_line(std::string_view line, std::string* fault) {
  const auto fail = [&](std::string why) -> std::optional<CalendarTime> {
    if (fault) *fault = std::move(why);
    return std::nullopt;
  };
  if (line.size() != kSkyLineLength) {
    return fail("has " + std::to_string(line.size()) + " characters, a sky line has 77");
  }
  std::optional<CalendarTime> time = parse_calendar_text(line.substr(0, 24));
  if (!time) return fail("no calendar time at its head");
  // The fixed characters between the sidereal time, the Julian date and the sky position.
  constexpr struct {
    std::size_t column;
    char c;
  } kMarks[] = {{24, ' '}, {25, ' '}, {28, ':'}, {31, ':'}, {34, ' '}, {54, 'd'},
                {58, 'm'}, {62, 's'}, {68, 'h'}, {72, 'm'}, {76, 's'}};
  for (const auto& mark : kMarks) {
    if (line[mark.column] != mark.c) {
      return fail(describe(line[mark.column]) + " in column " + std::to_string(mark.column + 1) +
                  " where a sky line has '" + mark.c + "'");
    }
  }
  // "%14.5lf" in columns 36..49.
  std::string_view julian = line.substr(35, 14);
  while (julian.starts_with(' '))
    julian.remove_prefix(1);
  if (double jd = 0; parse_fixed(julian, 5, jd) && std::isfinite(jd)) time->julian_date = jd;
  return time;
}

std::optional<FrequencyFields> parse_frequency_line(std::string_view line, std::string* fault) {
  const auto fail = [&](std::string why) -> std::optional<FrequencyFields> {
    if (fault) *fault = std::move(why);
    return std::nullopt;
  };
  FrequencyFields fields;
  Cursor cursor(line);
  if (!cursor.literal("Freq:")) return fail("it does not begin with \"Freq:\"");
  cursor.skip_blanks();
  const std::string_view digits = cursor.digits();
  if (digits.size() < 3 || digits.size() > 18 || !digits.ends_with("00")) {
    return fail("the frequency is not a number of hertz ending in 00");
  }
  std::from_chars(digits.data(), digits.data() + digits.size(), fields.frequency_hz);

  if (!cursor.literal(" Offset:")) return fail("no \" Offset:\" after the frequency");
  cursor.skip_blanks();
  const std::string_view offset = cursor.token();
  if (!parse_fixed(offset, 4, fields.offset)) {
    return fail("the offset \"" + std::string(offset) + "\" is not a number with 4 decimals");
  }
  fields.offset_text = offset;

  if (!cursor.literal("   Power:")) return fail("no \"   Power:\" after the offset");
  cursor.skip_blanks();
  const std::string_view power = cursor.token();
  const bool power_whole = parse_fixed(power, 2, fields.power);
  fields.power_text = power;

  if (all_blank(cursor.rest())) {
    if (!power_whole) {
      // A power wider than its field runs into the carrier field, whose blanking cuts it.
      if (cursor.at() != kCarrierBlankingStart || !is_number_head(power)) {
        return fail("the power \"" + std::string(power) + "\" is not a number with 2 decimals");
      }
      fields.power = std::numeric_limits<double>::quiet_NaN();
      fields.power_text.clear();
    }
    return fields;
  }
  if (!power_whole) {
    return fail("the power \"" + std::string(power) + "\" is not a number with 2 decimals");
  }
  if (!cursor.literal("   Carrier:")) return fail("unexpected text after the power");
  const std::size_t field_start = cursor.at();
  cursor.skip_blanks();
  std::string_view bin = cursor.token();
  if (!all_blank(cursor.rest())) return fail("unexpected text after the carrier bin");
  if (cursor.at() - field_start < 4) return fail("the carrier field is cut short");
  const bool negative = bin.starts_with('-');
  if (negative) bin.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(bin.data(), bin.data() + bin.size(), value);
  if (bin.empty() || ec != std::errc{} || end != bin.data() + bin.size()) {
    return fail("the carrier bin \"" + std::string(bin) + "\" is not a whole number");
  }
  if (negative) value = -value;
  if (value < 1 || value > kSpectrumBins) {
    return fail("the carrier bin " + std::to_string(value) + " lies outside 1..1024");
  }
  fields.carrier = value;
  return fields;
}

RecordFileContents read_record_file(std::string_view text) {
  return RecordFileReader(text).read();
}

PowerLogContents read_power_log(std::string_view text) {
  return PowerLogReader(text).read();
}

}  // namespace velnard::view
