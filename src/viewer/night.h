// What the pictures and tables take from a folder of records: the files read, wall-clock
// times, carrier frequencies and the names of the files written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/power_log.h"
#include "files/record_file.h"

namespace velnard::view {

// The files read in a folder: record files SD-*.TXT and the power log POWRDATA.TXT, names in
// any case (files copied from a DOS disk may be all upper or all lower case).
enum class FileKind { kRecords, kPowerLog };
std::optional<FileKind> file_kind(std::string_view name);

// A moment of a sky line: UTC, and the station's offset from it. When the offset is not
// known, the local time is taken for UTC.
struct Instant {
  std::int64_t utc_s = 0;         // since 1970-01-01 00:00 UTC
  std::int32_t utc_offset_s = 0;  // local time - UTC
  bool offset_known = true;
};

// What is kept of a record or power-log entry once it has been read: its table row and its
// place in the night's pictures.
struct VisitSummary {
  CalendarTime time;  // local, as written
  Instant instant;
  FrequencyFields frequency;
  std::int32_t code = 0;  // of the strongest carrier; 0 without one
  std::int32_t line = 0;
};

// The calendar time as a count of seconds from 1970-01-01 00:00 on the same wall clock:
// local time in, local time out, no zone applied.
std::int64_t wall_seconds(const CalendarTime& time);
// 1994-03-05T21:07:44 (local time, as recorded).
std::string iso_time(const CalendarTime& time);
// How many minutes the calendar time is ahead of UTC, from the Julian date the scanner wrote
// for the same instant; nothing when the line has none, or one that is not a whole number of
// minutes away (a hand edit).
std::optional<int> utc_offset_minutes(const CalendarTime& time);
// 1994-03-05T21:07:44+01:00: the local time with its offset from UTC (ISO 8601), so that it
// names the same instant everywhere; without the offset when it is not known.
std::string iso_time_with_offset(const CalendarTime& time);

// The instant of a sky line's calendar time, by its offset from UTC.
Instant instant_of(const CalendarTime& local);
// 1994-03-05T21:07:44+01:00: the station's local time with its offset, as
// iso_time_with_offset writes it.
std::string iso_time(const Instant& instant);
// The local calendar time of an instant.
CalendarTime local_time(const Instant& instant);

// Audio bin k lies (k - 1) * rate / 2048 Hz above the dial, the rate being the card's.
double bin_offset_hz(int bin, double rate_hz);
// The dial frequency of the frequency line plus the offset of its strongest carrier bin.
double carrier_frequency_hz(const FrequencyFields& fields, double rate_hz);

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
