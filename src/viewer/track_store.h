// The tracks of a run, kept on disk in a temporary file by their numbers rather than in memory:
// a noisy year holds millions of stray detections, each a track of its own. A track is put
// when it has ended, in any order, and read back in the order of its number.
//
//   tracks file:  | track 1 | track 2 | ...   each of one size: the values of Track
//   points file:  the kept detections of each track, where its entry says
//
// The reason and the recurrences are not kept: classify gives them again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "viewer/candidates.h"
#include "viewer/temporary_file.h"

namespace velnard::view {

class TrackStore {
 public:
  // False, with `error`, when the temporary files cannot be written.
  bool put(const Track& track, std::string& error);
  // The track of that number, 1 to count(); without its reason and recurrences.
  Track get(int number) const;
  int count() const { return count_; }
  // Its class, once known, so that the pictures drawn by other processes read it.
  void set_class(int number, TrackClass track_class, TrackTest test);

 private:
  bool open(std::string& error);
  struct Stored;
  static std::int64_t place_of(int number);  // in the tracks file
  static constexpr int kCachedTracks = 256;
  const Stored* stored(int number) const;

  TemporaryFile tracks_;
  TemporaryFile points_;
  std::size_t points_written_ = 0;
  int count_ = 0;
  mutable std::vector<unsigned char> cache_;  // tracks from cached_from_ on, as stored
  mutable int cached_from_ = 0;
};

}  // namespace velnard::view
