/*
 * Turns the two status lines of a record back into numbers and texts. A sky line has fixed
 * columns, so its length and marks are checked first and the fields are then cut out by position.
 * A frequency line may hold fields wider than their format, so a cursor walks it from left to
 * right and each step starts where the one before stopped. The parsers keep no state between
 * calls; a refusal is an empty optional, with the reason written to `fault` where the caller
 * passed one.
 */
#include "files/status_lines.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "files/line_stream.h"
#include "spectrum/spectrum_types.h"

namespace velnard {

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// The order matters: the index plus one becomes the month number.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// True for an empty text too, so a frequency line that ends right after its power reads like one
// padded with blanks.
bool all_blank(std::string_view text) {
  for (char c : text) {
    if (!is_blank(c)) return false;
  }
  return true;
}

// A blank tens place counts as 0: " 5" and "05" both give 5, while "5 " gives -1. Both positions
// are read without a length check, so the caller must know they exist.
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
  // Columns are indexed unchecked, so the text must have its 24 characters; parse_sky_line tests
  // the line's length before it calls. The weekday has to be a known name but is not compared with
  // the date.
  if (name_index(text.substr(0, 3), kWeekdays, 7) < 0 || text[3] != ' ' || text[7] != ' ' ||
      text[10] != ' ' || text[13] != ':' || text[16] != ':' || text[19] != ' ') {
    return std::nullopt;
  }
  CalendarTime time;
  // An unknown name gives -1 + 1 = 0, which the range check below refuses.
  time.month = name_index(text.substr(4, 3), kMonths, 12) + 1;
  time.day = two_digits(text, 8);
  time.hour = two_digits(text, 11);
  time.minute = two_digits(text, 14);
  time.second = two_digits(text, 17);
  for (std::size_t i = 20; i < 24; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    time.year = time.year * 10 + (text[i] - '0');
  }
  // The -1 of an unreadable pair of digits is caught here as well. Second 60 passes, which leaves
  // room for a leap second.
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
  // "128.0000" with 4 places has its point at 3, and 8 - 3 - 1 = 4. The test for a missing point
  // must come before the subtraction, and a number needs a digit ahead of its point.
  if (point == 0 || point == std::string_view::npos ||
      body.size() - point - 1 != static_cast<std::size_t>(places)) {
    return false;
  }
  // Keeps out exponents and a second point, so the conversion below cannot stop early and still
  // report success.
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i != point && !is_digit(body[i])) return false;
  }
  return std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc{};
}

// The head of a number that lost its end: digits, perhaps a point and fewer decimals.
bool is_number_head(std::string_view token) {
  // Accepts "12345678901.2" or "123.", but not a lone "-" or an empty text.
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
    // On a mismatch the position stays put. It moves only over characters that were matched, so it
    // cannot pass the end and substr cannot throw.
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

}  // namespace

std::optional<CalendarTime> parse_sky_line(std::string_view line, std::string* fault) {
  const auto fail = [&](std::string why) -> std::optional<CalendarTime> {
    if (fault) *fault = std::move(why);
    return std::nullopt;
  };
  // The fixed column accesses below rely on this length.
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
      // Columns are counted from 1 in the message: the mark at index 28 is reported as column 29.
      return fail(describe_character(line[mark.column]) + " in column " +
                  std::to_string(mark.column + 1) + " where a sky line has '" + mark.c + "'");
    }
  }
  // "%14.5lf" in columns 36..49.
  std::string_view julian = line.substr(35, 14);
  // from_chars does not skip leading blanks, and a date shorter than 14 characters is padded with
  // them.
  while (julian.starts_with(' '))
    julian.remove_prefix(1);
  // An unreadable or non-finite Julian date does not refuse the line; the field just stays empty.
  if (double jd = 0; parse_fixed(julian, 5, jd) && std::isfinite(jd)) time->julian_date = jd;
  return time;
}

SkyLineTexts sky_line_texts(std::string_view line) {
  // The text between two columns, without its blanks.
  const auto field = [&](std::size_t first, std::size_t last) {
    // No marks are checked here, so a damaged line still yields what its columns hold; a field cut
    // by the line's end gives the part that is left.
    if (line.size() <= first) return std::string();
    std::string_view text = line.substr(first, last + 1 - first);
    while (!text.empty() && text.front() == ' ')
      text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
      text.remove_suffix(1);
    return std::string(text);
  };
  return {field(0, 23), field(26, 33), field(35, 48), field(51, 62), field(65, 76)};
}

std::optional<SkyFields> parse_sky_fields(std::string_view line) {
  if (line.size() != kSkyLineLength) return std::nullopt;
  // A number of the line between two columns, blanks around it.
  const auto number = [&](std::size_t first, std::size_t last, double& value) {
    std::string_view text = line.substr(first, last + 1 - first);
    while (!text.empty() && text.front() == ' ')
      text.remove_prefix(1);
    // The whole text must be consumed, so "5x" is refused instead of read as 5.
    return !text.empty() && std::from_chars(text.data(), text.data() + text.size(), value).ptr ==
                                text.data() + text.size();
  };
  SkyFields fields;
  double dec_d = 0, dec_m = 0, dec_s = 0, ra_h = 0, ra_m = 0, ra_s = 0;
  if (!number(51, 53, dec_d) || !number(55, 57, dec_m) || !number(59, 61, dec_s) ||
      !number(65, 67, ra_h) || !number(69, 71, ra_m) || !number(73, 75, ra_s)) {
    return std::nullopt;
  }
  // The sign is the degrees' alone, also for a "-0" of a declination just below zero.
  const bool south = line.substr(51, 3).find('-') != std::string_view::npos;
  // Minutes and seconds add to the size of the angle before the sign is applied: -5d 30m 0s gives
  // -(5 + 0.5) = -5.5, where adding to -5 would give -4.5.
  fields.dec_degrees = (south ? -1 : 1) * (std::fabs(dec_d) + dec_m / 60 + dec_s / 3600);
  fields.ra_hours = ra_h + ra_m / 60 + ra_s / 3600;
  return fields;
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
  // The line writes units of 100 Hz followed by a literal "00", hence at least three digits.
  // Eighteen digits still fit 64 bits, so the conversion below needs no overflow check.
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
  // Not refused yet: whether a broken power is acceptable depends on what follows it.
  const bool power_whole = parse_fixed(power, 2, fields.power);
  fields.power_text = power;

  if (all_blank(cursor.rest())) {
    if (!power_whole) {
      // A power wider than its field runs into the carrier field, whose blanking cuts it.
      if (cursor.at() != kCarrierFieldStart || !is_number_head(power)) {
        return fail("the power \"" + std::string(power) + "\" is not a number with 2 decimals");
      }
      // The remaining digits could pass for a real but wrong value, so neither number nor text is
      // kept.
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
  // The bin is padded to four characters, " 512" for example. Fewer mean the line lost its end,
  // and " 51" would otherwise read as bin 51.
  if (cursor.at() - field_start < 4) return fail("the carrier field is cut short");
  const bool negative = bin.starts_with('-');
  if (negative) bin.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(bin.data(), bin.data() + bin.size(), value);
  if (bin.empty() || ec != std::errc{} || end != bin.data() + bin.size()) {
    return fail("the carrier bin \"" + std::string(bin) + "\" is not a whole number");
  }
  if (negative) value = -value;
  // Zero is refused because a carrier of 0 stands for a blank field.
  if (value < 1 || value > kSpectrumBins) {
    return fail("the carrier bin " + std::to_string(value) + " lies outside 1..1024");
  }
  fields.carrier = value;
  return fields;
}

}  // namespace velnard
