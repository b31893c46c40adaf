// Reads an 8x16 Linux console font (PSF1 or PSF2, gzip-compressed or plain).
//
// The font's own glyph order is not the character set: when the file carries a
// Unicode table, each byte of program text is looked up as the Latin-1 code
// point of the same value (U+FFFD, then '?', where the font has no glyph for
// it); without a table glyph n is byte n.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/framebuffer.h"

namespace velnard {

// The font Debian's console-setup-linux package installs with the IBM VGA look.
inline constexpr const char* kDefaultConsoleFont = "/usr/share/consolefonts/Uni2-VGA16.psf.gz";

// Fills `font`; on failure returns the one-line message naming the file.
std::optional<std::string> load_psf_font(const std::string& path, Font8x16& font);

// The same from the font file's bytes, decompressed; on failure `font` is left
// as it was and the result says what is wrong with them.
std::optional<std::string> read_psf_font(const std::vector<std::uint8_t>& data, Font8x16& font);

}  // namespace velnard
