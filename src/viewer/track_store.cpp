/*
 * Keeps tracks in two temporary files: fixed-size entries found by track number, and the longer
 * point lists those entries refer to. put opens the files on first use, writes a track and drops
 * the cache; get reads entries through a cache that loads forward, then fetches the points.
 * set_class patches an entry in place, on disk and in the cache, so that both agree. Reads and
 * writes give their own offsets, so processes sharing the descriptors do not move one another's
 * position.
 */
#include "viewer/track_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

namespace velnard::view {

namespace {

// Most tracks are a stray detection or two: their points are kept with the track.
constexpr std::size_t kPointsHere = 4;

// Goes past stdio's buffer straight to the file, so that another process can read it at once. A
// size of 0 counts as success, which put relies on when the points fit in the entry.
bool write_at(std::FILE* file, const void* data, std::size_t size, off_t at) {
  return ::pwrite(fileno(file), data, size, at) == static_cast<ssize_t>(size);
}

bool read_at(std::FILE* file, void* data, std::size_t size, off_t at) {
  return ::pread(fileno(file), data, size, at) == static_cast<ssize_t>(size);
}

}  // namespace

// The values of a Track, as one block of the tracks file.
struct TrackStore::Stored {
  Sighting first, last, peak;
  std::int64_t first_utc_s, last_utc_s;
  std::uint64_t detections, could_hear;
  double start_hz, end_hz, drift_hz_per_s, drift_error_hz_per_s;
  double predicted_hz_per_s, predicted_low_hz_per_s, predicted_high_hz_per_s, transit_s;
  std::int64_t number;
  // set_class writes these two as one pair of 32-bit values, so they must stay adjacent and in
  // this order.
  std::int32_t track_class, test;
  std::uint64_t first_point, points;  // in the points file, unless they fit here
  TrackPoint few[kPointsHere];
};

std::int64_t TrackStore::place_of(int number) {
  // Entries go to disk and come back as raw bytes, which the language allows for trivially
  // copyable types alone. Track 1 lies at offset 0, track 3 at twice the entry's size.
  static_assert(std::is_trivially_copyable_v<Stored>);
  return static_cast<std::int64_t>(number - 1) * static_cast<std::int64_t>(sizeof(Stored));
}

bool TrackStore::open(std::string& error) {
  if (tracks_) return true;
  tracks_ = temporary_file(error);
  if (tracks_) points_ = temporary_file(error);
  if (tracks_ && points_) return true;
  // Both files or neither: with the first closed again, a later put starts afresh.
  tracks_.reset();
  return false;
}

bool TrackStore::put(const Track& t, std::string& error) {
  if (!open(error)) return false;
  // The cache may hold an older copy of this entry, or the gap where it is about to go.
  cache_.clear();
  Stored s{};
  s.first = t.first;
  s.last = t.last;
  s.peak = t.peak;
  s.first_utc_s = t.first_utc_s;
  s.last_utc_s = t.last_utc_s;
  s.detections = t.detections;
  s.could_hear = t.could_hear;
  s.start_hz = t.start_hz;
  s.end_hz = t.end_hz;
  s.drift_hz_per_s = t.drift_hz_per_s;
  s.drift_error_hz_per_s = t.drift_error_hz_per_s;
  s.predicted_hz_per_s = t.predicted_hz_per_s;
  s.predicted_low_hz_per_s = t.predicted_low_hz_per_s;
  s.predicted_high_hz_per_s = t.predicted_high_hz_per_s;
  s.transit_s = t.transit_s;
  s.number = t.number;
  s.track_class = static_cast<std::int32_t>(t.track_class);
  s.test = static_cast<std::int32_t>(t.test);
  s.first_point = points_written_;
  s.points = t.points.size();
  // Four points go into the entry and the points file is left alone; with five, all of them go to
  // the points file and few stays zeroed.
  const bool here = t.points.size() <= kPointsHere;
  if (here) std::copy(t.points.begin(), t.points.end(), s.few);
  const std::size_t points_size = here ? 0 : t.points.size() * sizeof(TrackPoint);
  if (!write_at(points_.get(), t.points.data(), points_size,
                static_cast<off_t>(points_written_ * sizeof(TrackPoint))) ||
      !write_at(tracks_.get(), &s, sizeof s, place_of(t.number))) {
    error = std::string("cannot write a temporary file: ") + std::strerror(errno);
    return false;
  }
  // Moved on after both writes have succeeded, so the space of a failed put is used again.
  if (!here) points_written_ += t.points.size();
  count_ = std::max(count_, t.number);
  return true;
}

// Tracks are read in the order of their numbers: a run of them at a time.
const TrackStore::Stored* TrackStore::stored(int number) const {
  const int cached = static_cast<int>(cache_.size() / sizeof(Stored));
  if (number < cached_from_ || number >= cached_from_ + cached) {
    // Loads forward from the number asked for: of 1000 tracks, asking for 900 loads 900 to 1000,
    // 101 entries, and asking for 1001 gives a count of 0. The pointer returned holds until the
    // next load or put.
    const int count = std::min(kCachedTracks, count_ - number + 1);
    if (count <= 0) return nullptr;
    cache_.resize(static_cast<std::size_t>(count) * sizeof(Stored));
    if (!read_at(tracks_.get(), cache_.data(), cache_.size(), place_of(number))) {
      cache_.clear();
      return nullptr;
    }
    cached_from_ = number;
  }
  return reinterpret_cast<const Stored*>(cache_.data()) + (number - cached_from_);
}

// A number outside the store or a failed read gives a default Track. When just the points cannot
// be read, the values come back without points.
Track TrackStore::get(int number) const {
  Track t;
  const Stored* found = tracks_ && number >= 1 ? stored(number) : nullptr;
  if (!found) return t;
  const Stored& s = *found;
  t.number = s.number;
  t.first = s.first;
  t.last = s.last;
  t.peak = s.peak;
  t.first_utc_s = s.first_utc_s;
  t.last_utc_s = s.last_utc_s;
  t.detections = s.detections;
  t.could_hear = s.could_hear;
  t.start_hz = s.start_hz;
  t.end_hz = s.end_hz;
  t.drift_hz_per_s = s.drift_hz_per_s;
  t.drift_error_hz_per_s = s.drift_error_hz_per_s;
  t.predicted_hz_per_s = s.predicted_hz_per_s;
  t.predicted_low_hz_per_s = s.predicted_low_hz_per_s;
  t.predicted_high_hz_per_s = s.predicted_high_hz_per_s;
  t.transit_s = s.transit_s;
  t.track_class = static_cast<TrackClass>(s.track_class);
  t.test = static_cast<TrackTest>(s.test);
  if (s.points <= kPointsHere) {
    t.points.assign(s.few, s.few + s.points);
    return t;
  }
  t.points.resize(s.points);
  if (!read_at(points_.get(), t.points.data(), s.points * sizeof(TrackPoint),
               static_cast<off_t>(s.first_point * sizeof(TrackPoint)))) {
    t.points.clear();
  }
  return t;
}

// The track must have been put before: this opens no file and does not check the number.
void TrackStore::set_class(int number, TrackClass track_class, TrackTest test) {
  const std::int32_t values[2] = {static_cast<std::int32_t>(track_class),
                                  static_cast<std::int32_t>(test)};
  write_at(tracks_.get(), values, sizeof values,
           place_of(number) + static_cast<off_t>(offsetof(Stored, track_class)));
  const int cached = static_cast<int>(cache_.size() / sizeof(Stored));
  if (number >= cached_from_ && number < cached_from_ + cached) {
    Stored* cached = reinterpret_cast<Stored*>(cache_.data()) + (number - cached_from_);
    cached->track_class = values[0];
    cached->test = values[1];
  }
}

}  // namespace velnard::view
