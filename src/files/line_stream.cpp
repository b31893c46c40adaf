/*
 * Holds one line at a time: advance() reads it into line_ and points text_ at it, and the sky line
 * tests parse what text_ shows. starts_record() may narrow text_ to the sky line at its end, and
 * later calls then see only that part. A view from text() holds until the next advance().
 */
#include "files/line_stream.h"

#include <cstdio>

#include "files/status_lines.h"

namespace velnard {

std::string describe_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  char text[16];
  if (byte >= 0x20 && byte < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else {
    std::snprintf(text, sizeof text, "byte 0x%02X", byte);
  }
  return text;
}

std::string junk_message(std::string_view line, const char* noun) {
  std::string fault;
  parse_sky_line(line, &fault);
  return std::string("not the start of ") + noun + " (" + fault +
         "); skipped up to the next sky line";
}

bool LineStream::empty() const {
  for (char c : text_) {
    if (c != ' ' && c != '\t' && c != '\x1A') return false;
  }
  return true;
}

void LineStream::advance() {
  if (!std::getline(in_, line_)) {
    at_end_ = true;
    text_ = {};
    return;
  }
  // getline reaches the end of the file here only when no LF closed the line.
  ended_ = !in_.eof();
  if (line_.ends_with('\r')) line_.pop_back();
  text_ = line_;
  ++number_;
}

bool LineStream::is_sky_line() const {
  return parse_sky_line(text_).has_value();
}

bool LineStream::starts_record() {
  if (parse_sky_line(text_)) return true;
  if (text_.size() > kSkyLineLength) {
    const std::string_view tail = text_.substr(text_.size() - kSkyLineLength);
    if (parse_sky_line(tail)) {
      text_ = tail;
      return true;
    }
  }
  return false;
}

void LineStream::skip_to_record() {
  while (!at_end_ && !starts_record())
    advance();
}

std::string LineStream::cut_remark(const char* noun) {
  if (unended()) return " (the file ends inside this line)";
  // Asked before starts_record(), which cuts the line down: afterwards a sky line inside it would
  // look like a whole one.
  if (is_sky_line()) return std::string(" (the next ") + noun + " begins here)";
  if (starts_record()) return std::string(" (the next ") + noun + " begins inside this line)";
  return "";
}

}  // namespace velnard
