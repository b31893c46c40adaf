// The folders of one or more nights read once, and their carriers found as tracks: what
// velnard-view tabulates and draws, and what velnard-net shares with other stations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files/power_log.h"
#include "files/record_file.h"
#include "viewer/candidate_tables.h"
#include "viewer/candidates.h"
#include "viewer/night.h"
#include "viewer/station.h"

namespace velnard::view {

// A file of one of the folders, and what was kept of it.
struct InputFile {
  std::filesystem::path path;
  std::string name;  // as tables show it: the file name, with its folder when there are several
  FileKind kind;
  std::size_t station;
  std::vector<VisitSummary> visits;  // its whole records or entries, in file order
  std::size_t first_record = 0;      // the run's number of its first record
  bool readable = true;
};

// A station: a folder's settings, and what the candidate tests take from them.
struct NightStation {
  StationSettings settings;
  double card_rate_hz = 0;
  CandidateStation sky;
};

struct NightTracks {
  std::vector<NightStation> stations;  // one per folder
  std::vector<InputFile> files;
  std::vector<std::string> file_names;  // by the file's index
  std::vector<Sighting> sightings;
  std::vector<RecordPlace> places;  // by the run's number of each record
  std::vector<Track> tracks;
  std::size_t skipped = 0;  // damaged records and entries
  bool incomplete = false;  // something was damaged or could not be read
};

// Finds the files and reads the settings of every folder. `program` begins each warning
// written to `err`. False, with `error`, when a folder cannot be read.
bool list_nights(const std::vector<std::filesystem::path>& folders,
                 std::optional<std::int32_t> sample_rate, const char* program, NightTracks& nights,
                 std::ostream& err, std::string& error);

// Reads every file once, as a stream: what the tables and pictures need of each record and
// entry, and each carrier of a record as a sighting. Each problem goes to `err` as FILE:LINE.
void read_nights(NightTracks& nights, std::ostream& err);

// What the tests need of each station, then the tracks.
void find_night_tracks(NightTracks& nights, const CandidateSettings& settings);

// Streams the record files in the run's order, giving each whole record its run number.
// Problems are not reported again.
void for_each_record(const std::vector<InputFile>& files,
                     const std::function<void(const InputFile&, std::size_t, Detection&&)>& use);

// How long a pass over the channels took: of each channel the shortest time between two
// visits, and of those the middle one. 0 when no channel was visited twice.
double pass_seconds(const std::vector<const VisitSummary*>& visits);

}  // namespace velnard::view
