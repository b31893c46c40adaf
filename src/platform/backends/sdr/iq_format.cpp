#include "platform/backends/sdr/iq_format.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace velnard {

namespace {

struct FormatInfo {
  IqFormat format;
  const char* datatype;
  std::size_t bytes;
};

// Rows follow the order of the IqFormat enumerators, because info() indexes by the enum's value; a
// form added to one must go at the same place in the other.
constexpr FormatInfo kFormats[] = {
    {IqFormat::cu8, "cu8", 2},
    {IqFormat::ci8, "ci8", 2},
    {IqFormat::ci16_le, "ci16_le", 4},
    {IqFormat::cf32_le, "cf32_le", 8},
};

const FormatInfo& info(IqFormat format) {
  return kFormats[static_cast<int>(format)];
}

// Byte values as samples: a table is faster than arithmetic for 8-bit IQ.
template <bool Unsigned>
const std::array<float, 256>& byte_table() {
  // Built once per signedness, at first use. Unsigned 127 and 128 give -0.5 / 128 and +0.5 / 128,
  // so no byte is exactly zero; signed 0x80 gives -1.0.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int b = 0; b < 256; ++b) {
      t[b] = Unsigned ? (static_cast<float>(b) - 127.5f) / 128.0f
                      : static_cast<float>(static_cast<std::int8_t>(b)) / 128.0f;
    }
    return t;
  }();
  return table;
}

template <bool Unsigned>
void convert_bytes(const std::uint8_t* bytes, std::size_t n, IqSample* out) {
  const std::array<float, 256>& table = byte_table<Unsigned>();
  for (std::size_t i = 0; i < n; ++i)
    out[i] = IqSample(table[bytes[2 * i]], table[bytes[2 * i + 1]]);
}

}  // namespace

std::size_t iq_sample_bytes(IqFormat format) {
  return info(format).bytes;
}

const char* sigmf_datatype(IqFormat format) {
  return info(format).datatype;
}

std::optional<IqFormat> iq_format_from_sigmf(std::string_view datatype) {
  for (const FormatInfo& f : kFormats) {
    if (datatype == f.datatype) return f.format;
  }
  return std::nullopt;
}

void convert_iq(IqFormat format, const std::uint8_t* bytes, std::size_t n, IqSample* out) {
  switch (format) {
    case IqFormat::cu8:
      convert_bytes<true>(bytes, n, out);
      return;
    case IqFormat::ci8:
      convert_bytes<false>(bytes, n, out);
      return;
    case IqFormat::ci16_le:
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = bytes + 4 * i;
        // The cast restores the sign: bytes 00 80 join to 32768, become -32768 and scale to -1.0.
        const auto re = static_cast<std::int16_t>(p[0] | p[1] << 8);
        const auto im = static_cast<std::int16_t>(p[2] | p[3] << 8);
        out[i] = IqSample(static_cast<float>(re) / 32768.0f, static_cast<float>(im) / 32768.0f);
      }
      return;
    case IqFormat::cf32_le:
      // The host is little-endian (x86-64, aarch64).
      std::memcpy(out, bytes, n * sizeof(IqSample));
      return;
  }
}

void swap_iq(IqFormat format, std::uint8_t* bytes, std::size_t n) {
  // I is the first half of each sample, Q the second.
  const std::size_t half = iq_sample_bytes(format) / 2;
  for (std::size_t i = 0; i < n; ++i) {
    // For cf32_le half is 4: sample 3 starts at byte 24, and bytes 24..27 change places with
    // 28..31.
    std::uint8_t* sample = bytes + 2 * half * i;
    std::swap_ranges(sample, sample + half, sample + half);
  }
}

}  // namespace velnard
