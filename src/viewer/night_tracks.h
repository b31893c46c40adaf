// The folders of one or more nights read as streams, and their carriers found as tracks: what
// velnard-view tabulates and draws, and what velnard-net shares with other stations.
//
//   read_nights:   each station's power log (or, without one, its records' visits) into the
//                  visit log, and how long a pass took
//   track_nights:  every record file at once, record by record in time order, through the
//                  track finder into the track store; the sky candidates kept, recurrences marked
//   for_each_track: the tracks in the order of their numbers, classed
//
// What is held in memory does not grow with the nights: the visits and the tracks are kept in
// temporary files, the open tracks and the sky candidates in memory.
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
#include "viewer/candidates.h"
#include "viewer/night.h"
#include "viewer/station.h"
#include "viewer/track_store.h"
#include "viewer/visit_log.h"

namespace velnard::view {

// A file of one of the folders.
struct InputFile {
  std::filesystem::path path;
  std::string name;  // as tables show it: the file name, with its folder when there are several
  FileKind kind;
  std::size_t station;
  std::size_t whole = 0;         // its whole records or entries
  std::int64_t first_utc_s = 0;  // of its first whole record or entry
  bool readable = true;
};

// A station: a folder's settings, and what the candidate tests take from them.
struct NightStation {
  StationSettings settings;
  double card_rate_hz = 0;
  CandidateStation sky;  // its visits are in the visit log
  bool logged = false;   // its visits come from its power log, not its records
};

struct NightTracks {
  std::vector<NightStation> stations;  // one per folder
  std::vector<InputFile> files;
  std::vector<std::string> file_names;  // by the file's index
  VisitLog visits;                      // by station
  TrackStore store;
  HeardCarriers heard;            // the carriers of the nights, for the test of other pointings
  std::vector<Track> candidates;  // the sky candidates by number, their recurrences marked
  std::vector<Track> tracks;      // every track, by find_night_tracks only
  std::int64_t last_utc_s = 0;    // of the last detection
  std::size_t records = 0;        // whole records read
  std::size_t skipped = 0;        // damaged records and entries
  bool incomplete = false;        // something was damaged or could not be read
  std::string error;              // a temporary file that could not be written
};

// Finds the files and reads the settings of every folder. `program` begins each warning
// written to `err`. False, with `error`, when a folder cannot be read.
bool list_nights(const std::vector<std::filesystem::path>& folders,
                 std::optional<std::int32_t> sample_rate, const char* program, NightTracks& nights,
                 std::ostream& err, std::string& error);

// Each station's visits and pass, from its power log (each problem of it to `err` as
// FILE:LINE), or from its records without one.
void read_nights(NightTracks& nights, std::ostream& err);

// The tracks of all record files, read side by side in time order; each problem of a record
// file goes to `err` as FILE:LINE. Fills the track store and the candidates.
void track_nights(NightTracks& nights, const CandidateSettings& settings, std::ostream& err);

// Hands on every track in the order of its number, classed and with its recurrences.
void for_each_track(NightTracks& nights, const CandidateSettings& settings,
                    const std::function<void(const Track&)>& use);

// track_nights, quietly, and every track in `nights.tracks`.
void find_night_tracks(NightTracks& nights, const CandidateSettings& settings);

// Streams the readable record files one after another, giving each whole record its number
// in its file, from 0. Problems are not reported again.
void for_each_record(const std::vector<InputFile>& files,
                     const std::function<void(const InputFile&, std::size_t, Detection&&)>& use);

// How long a pass over the channels took: of each channel the shortest time between two
// visits, and of those the middle one. 0 when no channel was visited twice.
double pass_seconds(const std::vector<LoggedVisit>& visits);

}  // namespace velnard::view
