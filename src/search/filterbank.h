// SIGPROC filterbank files: a header of keywords, then the spectra as 32-bit floats, one IF,
// time after time, each spectrum its nchans channels from fch1 on in steps of foff.
//
//   int32 12 "HEADER_START"
//   int32 len  keyword  value      int32 for the counts and ids, float64 for the rest,
//   ...                            an int32 length and the text for source_name and
//   int32 10 "HEADER_END"          rawdatafile, src_raj/src_dej as hhmmss.s / ddmmss.s
//   float32 data[nsamples][nchans]
//
// Read as blimpy reads them (unknown keywords refused, since their size is unknown), written
// with the keywords Breakthrough Listen's files carry, so that blimpy and turboSETI read ours.
#pragma once

#include <optional>
#include <string>

#include "search/spectra.h"

namespace velnard::search {

// The whole file, or nothing with the reason in `why`.
std::optional<Spectra> read_filterbank(const std::string& path, std::string& why);

// False, with the reason in `why`, when the file cannot be written whole.
bool write_filterbank(const std::string& path, const Spectra& spectra, std::string& why);

}  // namespace velnard::search
