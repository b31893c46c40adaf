// The lines of a station's file, read one at a time, for the readers of records
// (files/record_file) and power-log entries (files/power_log): split at LF, the CR of a CR LF
// dropped. A record or entry begins at a sky line; when a write was cut and the next one
// appended to the unfinished line, the next sky line is that line's tail.
#pragma once

#include <istream>
#include <string>
#include <string_view>

namespace velnard {

// How a character is named in a message: itself when printable, else its byte value.
std::string describe_character(char c);

// Why a line that should begin a record or entry (`noun`) does not.
std::string junk_message(std::string_view line, const char* noun);

class LineStream {
 public:
  explicit LineStream(std::istream& in) : in_(in) { advance(); }

  bool at_end() const { return at_end_; }
  std::string_view text() const { return text_; }
  // Blank lines and the DOS end-of-file mark (Ctrl-Z) carry nothing between records.
  bool empty() const;
  // Only the file's last line can lack its line end.
  bool unended() const { return !ended_; }
  int number() const { return number_; }

  void advance();

  bool is_sky_line() const;
  // Whether the line is a sky line or ends in one; in the second case the line is cut down to
  // that sky line.
  bool starts_record();
  // On to the next line that starts a record, this one included.
  void skip_to_record();
  // Said of the line where a record or entry (`noun`) is found damaged, when the end of the
  // file or the next one cut it short.
  std::string cut_remark(const char* noun);

 private:
  std::istream& in_;
  std::string line_;
  std::string_view text_;
  bool ended_ = true;
  bool at_end_ = false;
  int number_ = 0;
};

}  // namespace velnard
