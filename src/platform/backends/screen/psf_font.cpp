/*
 * Reads a console font and picks one 8x16 glyph for each of the 256 byte values. load_psf_font()
 * opens and decompresses the file within a size limit and hands the bytes to read_psf_font(),
 * which has parse() check the layout and collect the Unicode table before it copies a glyph.
 * Problems travel upward as text: the inner functions return a phrase, and load_psf_font() puts
 * the file's name before it.
 */
#include "platform/backends/screen/psf_font.h"

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace velnard {

namespace {

// PSF1: 36 04 <mode> <height>, 256 or 512 glyphs of <height> bytes, then (mode
// bit 1 or 2) per glyph 16-bit little-endian code points up to FFFF, where FFFE
// opens the glyph's multi-character sequences.
// PSF2: 72 B5 4A 86, then 32-bit little-endian version, header size, flags (bit
// 0: Unicode table), glyph count, bytes per glyph, height, width; the table
// holds per glyph UTF-8 code points up to FF, FE opening the sequences.
constexpr std::uint8_t kPsf1Magic[] = {0x36, 0x04};
constexpr std::uint8_t kPsf2Magic[] = {0x72, 0xb5, 0x4a, 0x86};
// Limits the size after decompression, so a small compressed file cannot grow without bound.
constexpr std::size_t kLargestFontFile = 1 << 20;

// The caller makes sure that four bytes are there. The top byte is widened to unsigned first, as
// shifting 0x80 or more by 24 would not fit an int.
std::uint32_t le32(const std::vector<std::uint8_t>& data, std::size_t at) {
  return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
         (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

// One UTF-8 code point from `data` at `at`, moving `at` on; -1 when malformed.
long next_utf8(const std::vector<std::uint8_t>& data, std::size_t& at, std::size_t end) {
  // The caller guarantees `at` < `end` for the lead byte; the bytes after it are checked in the
  // loop.
  const std::uint8_t lead = data[at++];
  int more = lead < 0x80             ? 0
             : (lead & 0xe0) == 0xc0 ? 1
             : (lead & 0xf0) == 0xe0 ? 2
             : (lead & 0xf8) == 0xf0 ? 3
                                     : -1;
  if (more < 0) return -1;
  // The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for one, two or three more bytes.
  // C3 A9 gives 3, then 3 * 64 + 0x29 = 233, which is U+00E9.
  long code = more == 0 ? lead : lead & (0x3f >> more);
  for (; more > 0; --more) {
    if (at >= end || (data[at] & 0xc0) != 0x80) return -1;
    code = (code << 6) | (data[at++] & 0x3f);
  }
  return code;
}

// Where the glyphs lie in the file's bytes: glyph n starts at glyph_offset + n * glyph_bytes.
// Without a table glyph_of stays empty.
struct ParsedFont {
  std::size_t glyph_count = 0;
  std::size_t glyph_offset = 0;
  std::size_t glyph_bytes = 0;
  bool has_table = false;
  std::map<long, std::size_t> glyph_of;  // code point -> glyph
};

// Returns nothing when the font is usable. By then every glyph is known to lie inside `data`,
// which read_psf_font() relies on when it copies.
std::optional<std::string> parse(const std::vector<std::uint8_t>& data, ParsedFont& font) {
  if (data.size() >= 4 && std::memcmp(data.data(), kPsf1Magic, 2) == 0) {
    const std::uint8_t mode = data[2];
    if (data[3] != 16) return "its glyphs are not 16 rows high";
    font.glyph_count = (mode & 1) ? 512 : 256;
    font.glyph_offset = 4;
    font.glyph_bytes = 16;
    font.has_table = (mode & 6) != 0;
    // The table follows the glyphs: at 4 + 256 * 16 = 4100, or at 8196 with 512 glyphs.
    std::size_t at = font.glyph_offset + font.glyph_count * 16;
    if (data.size() < at) return "it is cut short";
    if (!font.has_table) return std::nullopt;
    for (std::size_t glyph = 0; glyph < font.glyph_count; ++glyph) {
      bool in_sequences = false;
      for (;;) {
        if (at + 2 > data.size()) return "its Unicode table is cut short";
        const unsigned code = data[at] | (data[at + 1] << 8);
        at += 2;
        if (code == 0xffff) break;
        if (code == 0xfffe) in_sequences = true;
        // emplace keeps the first glyph when a code point is listed twice. Sequences are read
        // past, since one byte of text cannot stand for several code points.
        if (!in_sequences) font.glyph_of.emplace(code, glyph);
      }
    }
    return std::nullopt;
  }
  if (data.size() >= 32 && std::memcmp(data.data(), kPsf2Magic, 4) == 0) {
    const std::uint32_t header = le32(data, 8), flags = le32(data, 12);
    const std::uint32_t count = le32(data, 16), bytes = le32(data, 20);
    const std::uint32_t height = le32(data, 24), width = le32(data, 28);
    if (width != 8 || height != 16 || bytes != 16) return "its glyphs are not 8x16";
    // With at most 65536 glyphs of 16 bytes the glyph data stays within 1 MiB.
    if (count == 0 || count > 65536) return "it has no usable glyph count";
    font.glyph_count = count;
    font.glyph_offset = header;
    font.glyph_bytes = bytes;
    font.has_table = flags & 1;
    std::size_t at = static_cast<std::size_t>(header) + std::size_t{count} * bytes;
    if (header < 32 || data.size() < at) return "it is cut short";
    if (!font.has_table) return std::nullopt;
    for (std::size_t glyph = 0; glyph < count; ++glyph) {
      bool in_sequences = false;
      for (;;) {
        if (at >= data.size()) return "its Unicode table is cut short";
        // FF and FE cannot occur in UTF-8, so both are tested before decoding.
        if (data[at] == 0xff) {
          ++at;
          break;
        }
        if (data[at] == 0xfe) {
          in_sequences = true;
          ++at;
          continue;
        }
        const long code = next_utf8(data, at, data.size());
        if (code < 0) return "its Unicode table is not UTF-8";
        if (!in_sequences) font.glyph_of.emplace(code, glyph);
      }
    }
    return std::nullopt;
  }
  return "it is not a PSF font";
}

}  // namespace

std::optional<std::string> load_psf_font(const std::string& path, Font8x16& font) {
  const std::string named = "velnard: console font " + path;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    const int error = errno;
    if (error == ENOENT) {
      return named +
             " not found; install the Debian package console-setup-linux or set VELNARD_FONT to "
             "an 8x16 PSF font";
    }
    return named + " cannot be opened (" + std::strerror(error) + ")";
  }
  // The one byte beyond the limit tells a file of exactly the limit from a longer one.
  std::vector<std::uint8_t> data(kLargestFontFile + 1);
  // gzread passes a file that is not compressed through unchanged.
  const int read = gzread(file, data.data(), static_cast<unsigned>(data.size()));
  gzclose(file);
  if (read < 0) return named + " cannot be read";
  data.resize(static_cast<std::size_t>(read));
  if (data.size() > kLargestFontFile) return named + " is too large for a console font";
  if (auto problem = read_psf_font(data, font)) {
    return named + " is not an 8x16 PSF font: " + *problem;
  }
  return std::nullopt;
}

std::optional<std::string> read_psf_font(const std::vector<std::uint8_t>& data, Font8x16& font) {
  ParsedFont parsed;
  if (auto problem = parse(data, parsed)) return problem;
  // Without a table the code is the glyph number itself, as long as the font has that many. In a
  // font of 256 glyphs 0xfffd finds nothing, and '?' becomes the fallback.
  auto glyph_for = [&](long code) -> std::optional<std::size_t> {
    if (!parsed.has_table) {
      if (static_cast<std::size_t>(code) < parsed.glyph_count) return code;
      return std::nullopt;
    }
    auto found = parsed.glyph_of.find(code);
    if (found == parsed.glyph_of.end()) return std::nullopt;
    return found->second;
  };
  std::optional<std::size_t> fallback = glyph_for(0xfffd);
  if (!fallback) fallback = glyph_for('?');
  for (int byte = 0; byte < 256; ++byte) {
    std::optional<std::size_t> glyph = glyph_for(byte);
    if (!glyph) glyph = fallback;
    // A byte with neither a glyph nor a fallback stays blank.
    font[byte] = Glyph{};
    if (!glyph) continue;
    // Glyph 65 of a PSF1 font starts at 4 + 65 * 16 = 1044.
    const std::uint8_t* bits = &data[parsed.glyph_offset + *glyph * parsed.glyph_bytes];
    std::memcpy(font[byte].data(), bits, 16);
  }
  return std::nullopt;
}

}  // namespace velnard
