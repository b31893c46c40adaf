// The console font reader: the Debian font the page uses, PSF1 and PSF2 files
// with and without a Unicode table, and the files it must refuse.
#include "platform/backends/screen/psf_font.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velnard {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds small PSF files byte by byte, writes them plain or gzipped to a path of this process, and
// loads them with load_psf_font, which returns a problem text or, on success, nothing. Glyphs made
// by numbered_glyph show which glyph ended up at which character. Two tests also read fonts
// installed on the machine, so they depend on those files being there.
class FontFile : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(path_.c_str()); }

  // A failed ASSERT returns from this helper only; the calling test goes on to its own checks.
  void write_gzip(const Bytes& data) {
    gzFile file = gzopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, data.data(), static_cast<unsigned>(data.size())),
              static_cast<int>(data.size()));
    gzclose(file);
  }
  void write_plain(const Bytes& data) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
  }

  std::string path_ = ::testing::TempDir() + "font_" + std::to_string(getpid()) + ".psf";
};

// Row r of glyph n holds n * 16 + r, cut to a byte: glyph 2 is 32 to 47. The values repeat every
// 16 glyphs, so glyph 65 equals glyph 1.
Glyph numbered_glyph(int n) {
  Glyph glyph;
  for (int row = 0; row < 16; ++row)
    glyph[row] = static_cast<std::uint8_t>(n * 16 + row);
  return glyph;
}

// Least significant byte first, as PSF2 header fields are stored: 32 becomes 20 00 00 00.
void append_le32(Bytes& data, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

TEST(ConsoleFont, DebianFontHasTheVgaLetterA) {
  Font8x16 font{};
  auto problem = load_psf_font(kDefaultConsoleFont, font);
  ASSERT_FALSE(problem) << *problem;
  const Glyph vga_a = {0x00, 0x00, 0x10, 0x38, 0x6c, 0xc6, 0xc6, 0xfe,
                       0xc6, 0xc6, 0xc6, 0xc6, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(font['A'], vga_a);
  EXPECT_EQ(font[' '], Glyph{});
  // Latin-1 letters have glyphs of their own, not the fallback.
  EXPECT_NE(font[0xe9], font['?']);
  // An accented letter drawn as its plain base letter would pass the check above, so this rules it
  // out as well.
  EXPECT_NE(font[0xe9], font['e']);
}

TEST_F(FontFile, Psf2UnicodeTableMapsCharactersToGlyphs) {
  Bytes data = {0x72, 0xb5, 0x4a, 0x86};
  // After the magic come version 0, header size 32, flag 1 for a Unicode table, 3 glyphs, 16 bytes
  // per glyph, height 16 and width 8. Magic and seven fields make 4 + 28 = 32 bytes, the header
  // size given.
  for (std::uint32_t field : {0u, 32u, 1u, 3u, 16u, 16u, 8u})
    append_le32(data, field);
  for (int n = 0; n < 3; ++n) {
    Glyph glyph = numbered_glyph(n);
    data.insert(data.end(), glyph.begin(), glyph.end());
  }
  // One entry per glyph, in glyph order, each ended by ff; fe starts a sequence of several
  // characters.
  const Bytes table = {'A', 0xff,
                       // U+00E9, then a sequence e + U+0301 that must not map 'e'.
                       0xc3, 0xa9, 0xfe, 'e', 0xcc, 0x81, 0xff,
                       // U+FFFD: what characters without a glyph show.
                       0xef, 0xbf, 0xbd, 0xff};
  data.insert(data.end(), table.begin(), table.end());
  write_gzip(data);
  Font8x16 font{};
  auto problem = load_psf_font(path_, font);
  ASSERT_FALSE(problem) << *problem;
  EXPECT_EQ(font['A'], numbered_glyph(0));
  EXPECT_EQ(font[0xe9], numbered_glyph(1));
  // 'e' stands only inside a sequence, so it gets the U+FFFD glyph, number 2, just as 'B' does,
  // which the table never names.
  EXPECT_EQ(font['e'], numbered_glyph(2));
  EXPECT_EQ(font['B'], numbered_glyph(2));
}

TEST_F(FontFile, Psf1WithoutTableIsInGlyphOrderAndMayBeUncompressed) {
  // The PSF1 magic, mode 0 for 256 glyphs without a table, and 16 bytes per glyph.
  Bytes data = {0x36, 0x04, 0x00, 16};
  for (int n = 0; n < 256; ++n) {
    Glyph glyph = numbered_glyph(n);
    data.insert(data.end(), glyph.begin(), glyph.end());
  }
  write_plain(data);
  Font8x16 font{};
  auto problem = load_psf_font(path_, font);
  ASSERT_FALSE(problem) << *problem;
  // These are 0, 1, 8 and 15 modulo 16, so their glyph patterns all differ.
  for (int n : {0, 65, 200, 255})
    EXPECT_EQ(font[n], numbered_glyph(n)) << n;
}

TEST_F(FontFile, UnusableFilesAreRefusedWithTheirName) {
  // The second file has 3 of the 256 * 16 = 4096 glyph bytes it needs. The third has none, yet
  // must be refused for its 8 rows, so the height has to be judged before the length.
  struct Case {
    Bytes data;
    std::string says;
  } cases[] = {
      {{'h', 'e', 'l', 'l', 'o'}, "not a PSF font"},
      {{0x36, 0x04, 0x00, 16, 1, 2, 3}, "cut short"},
      {{0x36, 0x04, 0x00, 8}, "not 16 rows"},
  };
  for (const Case& c : cases) {
    write_gzip(c.data);
    Font8x16 font{};
    auto problem = load_psf_font(path_, font);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(path_), std::string::npos) << *problem;
    EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
  }
  Font8x16 font{};
  // This font has to be installed: a missing file is reported with a different message, as the
  // next test shows.
  auto problem = load_psf_font("/usr/share/consolefonts/Lat15-VGA8.psf.gz", font);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("not an 8x16 PSF font"), std::string::npos) << *problem;
}

TEST(ConsoleFont, MissingFileNamesTheFileAndThePackage) {
  Font8x16 font{};
  auto problem = load_psf_font("/nonexistent/Uni2-VGA16.psf.gz", font);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->find('\n'), std::string::npos);
  EXPECT_NE(problem->find("/nonexistent/Uni2-VGA16.psf.gz"), std::string::npos) << *problem;
  EXPECT_NE(problem->find("console-setup-linux"), std::string::npos) << *problem;
}

}  // namespace
}  // namespace velnard
