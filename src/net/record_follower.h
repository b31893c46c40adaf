// Follows the record files (SD-*.TXT) of an observing folder as the scan appends to them,
// and hands on each whole record once, with its place in its file.
//
// The scan writes a record with one open, a few writes and a close, so a reader can find one
// half written. A record is taken when the next one has begun after it, when it has all its
// lines (34, or 38 with the carrier map of LOG CARRIERS), or when its file has not grown for
// a few seconds; until then it waits. Every record is read with velnard-view's record reader;
// a damaged one is reported once and passed over.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "files/power_log.h"
#include "files/record_file.h"

namespace velnard::net {

struct FoundRecord {
  std::string file;
  std::uint64_t offset = 0;  // of its sky line in the file
  Detection detection;       // its line is counted from the start of the file
};

struct FollowerOptions {
  bool log_carriers = false;  // the scan writes the carrier map: a record has 38 lines
  // The first time in a folder, the records already there are published too; otherwise the
  // reading begins at the end of each file.
  bool read_existing = false;
  std::chrono::milliseconds settle{3000};
  std::size_t max_read_bytes = std::size_t{4} << 20;  // of one file at one time
};

class RecordFollower {
 public:
  struct Position {
    std::uint64_t offset = 0;  // up to here everything has been handed on
    std::uint64_t lines = 0;   // the line ends before it
    bool operator==(const Position&) const = default;
  };
  using Positions = std::map<std::string, Position>;

  struct Found {
    std::vector<FoundRecord> records;
    std::vector<std::string> problems;  // FILE:LINE: what is wrong
    std::vector<std::string> notes;     // other things worth a line
    Positions positions;                // once the records have been taken care of
  };

  RecordFollower(std::filesystem::path folder, FollowerOptions options);

  // Positions saved by an earlier run (the text `state` gave). `first_time`: there was none.
  bool restore(std::string_view saved, bool first_time, std::string& error);
  // The positions as text, one line per file.
  static std::string state(const Positions& positions);

  // What has been appended since the positions, at most `max_records` records.
  Found poll(std::chrono::steady_clock::time_point now, std::size_t max_records);
  // The found records are safely queued: reading goes on after them.
  void accept(Found& found) { positions_ = std::move(found.positions); }

  const Positions& positions() const { return positions_; }

 private:
  struct Growth {
    std::uint64_t size = 0;
    std::chrono::steady_clock::time_point since{};
  };

  std::vector<std::string> record_files(std::string& error) const;
  void read_file(const std::string& name, std::uint64_t size, bool quiet, std::size_t max_records,
                 Found& found);
  Position start_of(const std::string& name, std::uint64_t size) const;

  std::filesystem::path folder_;
  FollowerOptions options_;
  bool first_time_ = false;
  bool polled_ = false;
  // The first time in a folder: where the files there at the first look begin to be read.
  Positions starts_;
  Positions positions_;
  std::map<std::string, Growth> growth_;
  std::map<std::string, bool> has_map_;  // the file's latest record had a carrier map
  std::string folder_error_;
};

}  // namespace velnard::net
