#include "net/record_follower.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "viewer/night.h"

namespace velnard::net {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecordLines = record_line_count(false);
constexpr std::size_t kRecordLinesWithMap = record_line_count(true);
// Enough of a file's end to hold its last record many times over.
constexpr std::uint64_t kTailBytes = 64 * 1024;

// Names that can stand in the state file as one word.
bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Where a record begins: a sky line, or a line that ends in one (a cut write that the next
// record was appended to). The offset of the sky line within the line, or nothing.
std::optional<std::size_t> sky_line_at(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (parse_sky_line(line)) return 0;
  if (line.size() > kSkyLineLength && parse_sky_line(line.substr(line.size() - kSkyLineLength))) {
    return line.size() - kSkyLineLength;
  }
  return std::nullopt;
}

// Where each line of `text` begins, and one more entry for its end; only lines that end in a
// line end count.
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    starts.push_back(at + 1);
  }
  return starts;
}

std::string_view line_of(std::string_view text, const std::vector<std::size_t>& starts,
                         std::size_t i) {
  return text.substr(starts[i], starts[i + 1] - starts[i] - 1);
}

// How many of the whole lines can be handed on now. Everything before the last record's
// start is finished (the scan writes one record after the other); that record is finished
// when it has all its lines, or when the file has been quiet for a while. `more`: the
// text is not the end of the file.
std::size_t settled_lines(std::string_view text, const std::vector<std::size_t>& starts,
                          std::size_t expected, bool quiet, bool more) {
  const std::size_t count = starts.size() - 1;
  if (quiet && !more) return count;
  std::size_t last = count;
  while (last > 0 && !sky_line_at(line_of(text, starts, last - 1)))
    --last;
  if (last == 0) return more ? count : 0;
  --last;
  return count - last >= expected ? last + expected : last;
}

bool read_range(const fs::path& path, std::uint64_t offset, std::uint64_t length,
                std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(static_cast<std::streamoff>(offset));
  text.resize(length);
  in.read(text.data(), static_cast<std::streamsize>(length));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

}  // namespace

RecordFollower::RecordFollower(std::filesystem::path folder, FollowerOptions options)
    : folder_(std::move(folder)), options_(options) {}

bool RecordFollower::restore(std::string_view saved, bool first_time, std::string& error) {
  first_time_ = first_time;
  positions_.clear();
  std::istringstream in{std::string(saved)};
  std::string line;
  while (std::getline(in, line)) {
    // Lines of others who keep their state beside the positions.
    if (!line.starts_with("file ")) continue;
    char name[80];
    Position position;
    if (std::sscanf(line.c_str(), "file %79s %" SCNu64 " %" SCNu64, name, &position.offset,
                    &position.lines) != 3) {
      error = "the queue state has a line that is not \"file NAME OFFSET LINES\"";
      return false;
    }
    positions_[name] = position;
  }
  return true;
}

std::string RecordFollower::state(const Positions& positions) {
  std::string text;
  for (const auto& [name, position] : positions) {
    text += "file " + name + ' ' + std::to_string(position.offset) + ' ' +
            std::to_string(position.lines) + '\n';
  }
  return text;
}

std::vector<std::string> RecordFollower::record_files(std::string& error) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (view::file_kind(name) == view::FileKind::kRecords && plain_name(name) &&
        it->is_regular_file(type_ec)) {
      names.push_back(name);
    }
  }
  if (ec) error = "cannot read the folder " + folder_.string() + ": " + ec.message();
  std::sort(names.begin(), names.end());
  return names;
}

RecordFollower::Position RecordFollower::start_of(const std::string& name,
                                                  std::uint64_t size) const {
  // The line ends before the last part of the file, then where in that part the records
  // stop being finished.
  const std::uint64_t tail_at = size > kTailBytes ? size - kTailBytes : 0;
  Position position;
  std::ifstream in(folder_ / name, std::ios::binary);
  char block[65536];
  for (std::uint64_t at = 0; at < tail_at && in;) {
    in.read(block,
            static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof block, tail_at - at)));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    position.lines += static_cast<std::uint64_t>(std::count(block, block + got, '\n'));
    at += got;
  }
  std::string tail;
  read_range(folder_ / name, tail_at, size - tail_at, tail);
  // From the first whole line of the tail to its last line end.
  std::string_view lines(tail);
  if (tail_at > 0) {
    const std::size_t first_end = lines.find('\n');
    if (first_end == std::string_view::npos) return {size, position.lines};
    lines.remove_prefix(first_end + 1);
    position.lines += 1;
  }
  const std::uint64_t lines_at = size - lines.size();
  const std::size_t last_end = lines.rfind('\n');
  lines = last_end == std::string_view::npos ? std::string_view() : lines.substr(0, last_end + 1);
  const std::vector<std::size_t> starts = line_starts(lines);
  const std::size_t expected = options_.log_carriers ? kRecordLinesWithMap : kRecordLines;
  const std::size_t settled = settled_lines(lines, starts, expected, false, false);
  position.offset = lines_at + starts[settled];
  position.lines += settled;
  return position;
}

RecordFollower::Found RecordFollower::poll(std::chrono::steady_clock::time_point now,
                                           std::size_t max_records) {
  Found found;
  found.positions = positions_;
  std::string error;
  const std::vector<std::string> names = record_files(error);
  if (error != folder_error_) {
    if (!error.empty()) found.notes.push_back(error);
    folder_error_ = error;
  }
  for (const std::string& name : names) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(folder_ / name, ec);
    if (ec) continue;
    Growth& growth = growth_[name];
    if (growth.size != size || growth.since == std::chrono::steady_clock::time_point{}) {
      growth = {size, now};
    }
    const bool quiet = now - growth.since >= options_.settle;
    auto known = found.positions.find(name);
    if (known == found.positions.end()) {
      if (first_time_ && !polled_ && !options_.read_existing) {
        starts_[name] = start_of(name, size);
        if (starts_[name].offset > 0) {
          found.notes.push_back(name + ": its " + std::to_string(starts_[name].lines) +
                                " lines already there are not published; what is added is");
        }
      }
      const auto start = starts_.find(name);
      known =
          found.positions.emplace(name, start == starts_.end() ? Position{} : start->second).first;
    } else if (size < known->second.offset) {
      found.notes.push_back(name + " is shorter than when it was read (" + std::to_string(size) +
                            " bytes, was " + std::to_string(known->second.offset) +
                            "); what is added from its new end on is published");
      known->second = start_of(name, size);
    }
    if (size > known->second.offset && found.records.size() < max_records) {
      read_file(name, size, quiet, max_records, found);
    }
  }
  polled_ = true;
  return found;
}

void RecordFollower::read_file(const std::string& name, std::uint64_t size, bool quiet,
                               std::size_t max_records, Found& found) {
  Position& position = found.positions[name];
  const std::uint64_t length =
      std::min<std::uint64_t>(size - position.offset, options_.max_read_bytes);
  std::string text;
  if (!read_range(folder_ / name, position.offset, length, text)) return;
  const bool more = position.offset + text.size() < size;
  // Whole lines only: a line without its end is still being written.
  const std::size_t end = text.rfind('\n');
  if (end == std::string::npos) return;
  text.resize(end + 1);
  std::vector<std::size_t> starts = line_starts(text);
  const std::size_t expected =
      options_.log_carriers || has_map_[name] ? kRecordLinesWithMap : kRecordLines;
  std::size_t settled = settled_lines(text, starts, expected, quiet, more);
  // About as many records as there is room for are read now, from a record's start on; what
  // follows waits for the next time.
  const std::size_t wanted_lines = (max_records - found.records.size()) * expected;
  if (settled > wanted_lines) {
    std::size_t cut = wanted_lines;
    while (cut > 0 && !sky_line_at(line_of(text, starts, cut)))
      --cut;
    if (cut > 0) settled = cut;
  }
  if (settled == 0) return;

  const std::string_view part(text.data(), starts[settled]);
  RecordFileContents contents = read_record_file(part);
  for (Detection& detection : contents.detections) {
    const auto index = static_cast<std::size_t>(detection.line - 1);
    if (found.records.size() == max_records) {
      // The rest waits for room in the queue.
      settled = index;
      break;
    }
    FoundRecord record;
    record.file = name;
    record.offset =
        position.offset + starts[index] + sky_line_at(line_of(text, starts, index)).value_or(0);
    has_map_[name] = detection.has_map;
    detection.line += static_cast<int>(position.lines);
    record.detection = std::move(detection);
    found.records.push_back(std::move(record));
  }
  for (const Problem& problem : contents.problems) {
    if (static_cast<std::size_t>(problem.line) > settled) continue;
    found.problems.push_back(name + ":" + std::to_string(position.lines + problem.line) + ": " +
                             problem.message + "; not published");
  }
  position.offset += starts[settled];
  position.lines += settled;
}

}  // namespace velnard::net
