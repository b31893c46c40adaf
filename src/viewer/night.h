// What the pictures and tables take from a folder of records: the files read, wall-clock
// times, carrier frequencies and the names of the files written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/record_reader.h"

namespace velnard::view {

// A moment of a sky line: UTC, and the station's offset from it.
struct Instant {
  std::int64_t utc_s = 0;         // since 1970-01-01 00:00 UTC
  std::int32_t utc_offset_s = 0;  // local time - UTC
};

// What is kept of a record or power-log entry once it has been read: its table row and its
// place in the night's pictures.
struct VisitSummary {
  CalendarTime time;  // local, as written
  Instant instant;
  StatusFields status;
  std::int32_t code = 0;  // of the strongest carrier; 0 without one
  std::int32_t line = 0;
};

// The calendar time as a count of seconds from 1970-01-01 00:00 on the same wall clock:
// local time in, local time out, no zone applied.
std::int64_t wall_seconds(const CalendarTime& time);
// 1994-03-05T21:07:44 (local time, as recorded).
std::string iso_time(const CalendarTime& time);

// The sky line's calendar time is local; its Julian date, to 0.9 s, is UTC. The offset
// between them is taken as a whole number of quarter hours within -14..+14 h; a Julian date
// that fits no such offset is not trusted, and the calendar time is taken as UTC.
Instant instant_of(const CalendarTime& local, double julian_date);
// 1994-03-05T21:07:44+01:00: the station's local time with its offset.
std::string iso_time(const Instant& instant);
// The local calendar time of an instant.
CalendarTime local_time(const Instant& instant);

// Audio bin k lies (k - 1) * rate / 2048 Hz above the dial, the rate being the card's.
double bin_offset_hz(int bin, double rate_hz);
// The dial frequency of the frequency line plus the offset of its strongest carrier bin.
double carrier_frequency_hz(const StatusFields& status, double rate_hz);

// The sky line's moment, or its calendar time taken as UTC when its numbers are unreadable.
Instant instant_of_sky_line(const std::string& sky_line, const CalendarTime& time);

// Shortest text that reads back as the same value: 1420002044, 1420002048.3691406.
std::string number_text(double value);

// The name without its extension: SD-Mar05.TXT gives SD-Mar05.
std::string file_stem(std::string_view name);
// SD-Mar05.png; the power log's POWRDATA.png likewise.
std::string overview_picture_name(std::string_view file_name);
// SD-Mar05-001.png for the first of `count` records; the number has at least three digits and
// as many as the largest needs, so that names sort in record order.
std::string detection_picture_name(std::string_view file_name, std::size_t number,
                                   std::size_t count);

}  // namespace velnard::view
