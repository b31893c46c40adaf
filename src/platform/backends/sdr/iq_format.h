// The sample forms of wideband IQ: what an SDR delivers and a recording holds,
// named as SigMF names them. Each sample is one I and one Q value, I first.
//
//   cu8      unsigned 8-bit, 127.5 for zero (rtl_sdr's raw captures)
//   ci8      signed 8-bit
//   ci16_le  signed 16-bit, little-endian
//   cf32_le  32-bit float, little-endian, full scale 1.0
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velnard {

enum class IqFormat { cu8, ci8, ci16_le, cf32_le };

using IqSample = std::complex<float>;

std::size_t iq_sample_bytes(IqFormat format);
const char* sigmf_datatype(IqFormat format);
std::optional<IqFormat> iq_format_from_sigmf(std::string_view datatype);

// n samples in `format` as complex values with full scale 1.0.
void convert_iq(IqFormat format, const std::uint8_t* bytes, std::size_t n, IqSample* out);

// n samples in `format` with I and Q exchanged, in place: the spectrum mirrored
// about the centre, put right for a device that delivers them swapped.
void swap_iq(IqFormat format, std::uint8_t* bytes, std::size_t n);

}  // namespace velnard
