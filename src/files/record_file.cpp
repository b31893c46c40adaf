#include "files/record_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <sstream>

#include "files/line_stream.h"

namespace velnard {

// The writer.

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kItemsPerLine = kHexLineLength / 2;

void append_hex(std::string& text, std::uint8_t value) {
  text += kHexDigits[value >> 4];
  text += kHexDigits[value & 15];
}

// 4 x plot_scale x bin in single precision, like the spectrum itself, truncated
// toward zero, low 8 bits. The product rounds: a largest bin scaled to just
// below 63 mostly gives FC, and FB only where the single product falls short.
std::uint8_t spectrum_code(float plot_scale, float bin) {
  const float product = 4.0f * plot_scale * bin;
  const double v = std::trunc(static_cast<double>(product));
  // A spectrum that overflowed to infinity makes NaN here; it has no integer value.
  if (!(std::fabs(v) < 9.0e18)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int64_t>(v) & 0xFF);
}

}  // namespace

std::string format_record(const char* sky_line, const char* frequency_line,
                          const SpectrumAccumulator& spectrum, float plot_scale,
                          const CarrierMask& mask, bool log_carriers) {
  std::string text;
  text.reserve(2 * 80 + (kSpectrumLines + kMapLines) * (kHexLineLength + 1));
  text += sky_line;
  text += '\n';
  text += frequency_line;
  text += '\n';
  for (int bin = 1; bin <= kSpectrumBins; ++bin) {
    append_hex(text, spectrum_code(plot_scale, spectrum[bin]));
    if (bin % kItemsPerLine == 0) text += '\n';
  }
  if (log_carriers) {
    for (std::size_t j = 0; j < mask.size(); ++j) {
      append_hex(text, mask[j]);
      if ((j + 1) % kItemsPerLine == 0) text += '\n';
    }
  }
  return text;
}

// The reader.

namespace {

// Each character's value as a hex digit, -1 for any other: a night's records are millions of
// digits, and a branch per digit on what kind it is costs more than the rest of the reading.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> value{};
  value.fill(-1);
  for (int i = 0; i < 10; ++i)
    value['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i)
    value['A' + i] = value['a' + i] = static_cast<std::int8_t>(10 + i);
  return value;
}();

bool is_hex_digit(char c) {
  return kHexValue[static_cast<unsigned char>(c)] >= 0;
}

bool read_hex_line(std::string_view line, std::uint8_t* bytes, std::string& fault) {
  if (line.size() != kHexLineLength) {
    fault = std::to_string(line.size()) + " characters, expected 64";
    return false;
  }
  for (std::size_t i = 0; i < line.size(); i += 2) {
    const int high = kHexValue[static_cast<unsigned char>(line[i])];
    const int low = kHexValue[static_cast<unsigned char>(line[i + 1])];
    if ((high | low) < 0) {
      const std::size_t bad = high < 0 ? i : i + 1;
      fault = describe_character(line[bad]) + " in column " + std::to_string(bad + 1) +
              " is not a hex digit";
      return false;
    }
    bytes[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// Whether the line after a spectrum is meant as the carrier map: a map line, even a damaged or
// cut one, or a cut one that the next record's sky line ran into. Anything else (the end of
// the file, a blank line, a sky line, a damaged sky line) ends the record there.
bool begins_map(std::string_view line) {
  if (line.size() == kHexLineLength) return true;
  if (line.size() > kSkyLineLength && parse_sky_line(line.substr(line.size() - kSkyLineLength))) {
    return true;
  }
  return !line.empty() && std::all_of(line.begin(), line.end(), is_hex_digit);
}

}  // namespace

class RecordStream::Reader {
 public:
  Reader(std::istream& in, ProblemSink on_problem)
      : lines_(in), on_problem_(std::move(on_problem)) {}

  std::optional<Detection> next() {
    while (!lines_.at_end()) {
      if (lines_.empty()) {
        lines_.advance();
      } else if (!lines_.starts_record()) {
        problem(lines_.number(), junk_message(lines_.text(), "a record"));
        lines_.advance();
        lines_.skip_to_record();
      } else if (std::optional<Detection> detection = read_record()) {
        return detection;
      }
    }
    return std::nullopt;
  }

 private:
  void problem(int line, std::string message) { on_problem_({line, std::move(message)}); }

  // Reports the damaged record that starts at line `first`; reading goes on at the next
  // record from the line where the damage was found.
  void skip(int first, const std::string& what) {
    if (lines_.at_end()) {
      problem(first, "record " + what + "; record skipped");
      return;
    }
    const std::string remark = lines_.cut_remark("record");
    problem(lines_.number(),
            "record at line " + std::to_string(first) + ": " + what + remark + "; record skipped");
    lines_.skip_to_record();
  }

  std::optional<Detection> read_record() {
    Detection detection;
    const int first = lines_.number();
    detection.line = first;
    detection.sky_line = lines_.text();
    detection.time = *parse_sky_line(detection.sky_line);

    lines_.advance();
    if (lines_.at_end()) {
      skip(first, "cut short at the end of the file");
      return std::nullopt;
    }
    std::string fault;
    std::optional<FrequencyFields> status = parse_frequency_line(lines_.text(), &fault);
    if (status && status->carrier == 0) {
      status.reset();
      fault = "it has no carrier field";
    }
    if (!status) {
      skip(first, "frequency line unreadable: " + fault);
      return std::nullopt;
    }
    detection.frequency_line = lines_.text();
    detection.frequency = std::move(*status);
    lines_.advance();

    const auto block = [&](int count, std::uint8_t* bytes, const char* name) {
      for (int k = 0; k < count; ++k, lines_.advance()) {
        if (lines_.at_end()) {
          skip(first, "cut short at the end of the file after " + std::to_string(k) + " of " +
                          std::to_string(count) + " " + name + " lines");
          return false;
        }
        if (!read_hex_line(lines_.text(), bytes + k * (kHexLineLength / 2), fault)) {
          skip(first, std::string(name) + " line " + std::to_string(k + 1) + " of " +
                          std::to_string(count) + ": " + fault);
          return false;
        }
      }
      return true;
    };
    if (!block(kSpectrumLines, detection.codes.data(), "spectrum")) return std::nullopt;
    if (!lines_.at_end() && begins_map(lines_.text())) {
      if (!block(kMapLines, detection.map.data(), "carrier map")) return std::nullopt;
      detection.has_map = true;
    }
    return detection;
  }

  LineStream lines_;
  ProblemSink on_problem_;
};

RecordStream::RecordStream(std::istream& in, ProblemSink on_problem)
    : reader_(std::make_unique<Reader>(in, std::move(on_problem))) {}
RecordStream::~RecordStream() = default;
RecordStream::RecordStream(RecordStream&&) noexcept = default;

std::optional<Detection> RecordStream::next() {
  return reader_->next();
}

void read_records(std::istream& in, const DetectionSink& on_detection,
                  const ProblemSink& on_problem) {
  RecordStream records(in, on_problem);
  while (std::optional<Detection> detection = records.next())
    on_detection(std::move(*detection));
}

RecordFileContents read_record_file(std::string_view text) {
  RecordFileContents contents;
  std::istringstream in{std::string(text)};
  read_records(
      in, [&](Detection&& d) { contents.detections.push_back(std::move(d)); },
      [&](Problem&& p) { contents.problems.push_back(std::move(p)); });
  return contents;
}

}  // namespace velnard
