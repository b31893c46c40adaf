/*
 * Checks that a filterbank file comes back from the reader as it was written, and that the reader
 * refuses damaged or unsupported files with a reason. The refused files are built byte by byte, so
 * those cases don't depend on the writer. Files are opened by bare name, so each test makes its
 * TempFolder first.
 */
#include "search/filterbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include "search/tone_spectra.h"
#include "support/temp_folder.h"

namespace velnard::search {
namespace {

TEST(Filterbank, WrittenFileReadsBackWithItsHeaderAndData) {
  testing::TempFolder folder;
  Spectra s = testing::tone_spectra(5, 64, {{10, 1, 3}});
  s.foff_hz = -2.7939677238464355;
  s.ra_hours = 21.29666666;
  s.dec_degrees = -5.5;
  s.start_utc_s = 1000000000.25;
  std::string why;
  ASSERT_TRUE(write_filterbank("out.fil", s, why)) << why;
  const std::optional<Spectra> back = read_filterbank("out.fil", why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->steps, 5u);
  EXPECT_EQ(back->channels, 64u);
  EXPECT_DOUBLE_EQ(back->fch1_hz, s.fch1_hz);
  EXPECT_DOUBLE_EQ(back->foff_hz, s.foff_hz);
  EXPECT_DOUBLE_EQ(back->tsamp_s, s.tsamp_s);
  EXPECT_NEAR(back->start_utc_s, s.start_utc_s, 1e-4);
  EXPECT_EQ(back->source, "TONES");
  EXPECT_NEAR(*back->ra_hours, 21.29666666, 1e-6);
  EXPECT_NEAR(*back->dec_degrees, -5.5, 1e-6);
  EXPECT_EQ(back->power, s.power);
  EXPECT_FALSE(std::filesystem::exists("out.fil.part"));
}

// A header string is a 4-byte length in the machine's byte order, then the characters with no
// terminator: "nbits" takes 9 bytes.
std::string keyword(const std::string& name) {
  const auto n = static_cast<std::int32_t>(name.size());
  return std::string(reinterpret_cast<const char*>(&n), 4) + name;
}
template <class T>
std::string value(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string header(int nbits, int nifs, const std::string& extra = "") {
  return keyword("HEADER_START") + keyword("nbits") + value<std::int32_t>(nbits) + keyword("nifs") +
         value<std::int32_t>(nifs) + keyword("nchans") + value<std::int32_t>(4) + keyword("fch1") +
         value(1420.0) + keyword("foff") + value(-0.001) + keyword("tsamp") + value(1.0) + extra +
         keyword("HEADER_END");
}

TEST(Filterbank, FilesItCannotReadAreRefusedSayingWhy) {
  testing::TempFolder folder;
  // Three spectra of 4 channels at 4 bytes a sample, 48 bytes. The NaN put at byte 20 replaces
  // sample 5: spectrum 1, channel 1, both counted from 0.
  const std::string data(4 * 4 * 3, '\0');
  // The cut at 40 bytes falls inside a value: nifs has only 3 of its 4 bytes.
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } refused[] = {
      {"not.fil", "hello there", "no HEADER_START"},
      {"bits.fil", header(8, 1) + data, "8-bit samples"},
      {"ifs.fil", header(32, 2) + data, "2 IFs"},
      {"keyword.fil", header(32, 1, keyword("frobnicate") + value(1.0)) + data, "\"frobnicate\""},
      {"cut.fil", header(32, 1).substr(0, 40), "cut short"},
      {"empty.fil", header(32, 1) + "abc", "no whole spectrum"},
      {"nan.fil", header(32, 1) + data.substr(0, 20) + value(std::nanf("")) + data.substr(24),
       "not a number (spectrum 1, channel 1)"},
  };
  for (const auto& r : refused) {
    folder.write(r.name, r.bytes);
    std::string why;
    EXPECT_FALSE(read_filterbank(r.name, why)) << r.name;
    EXPECT_NE(why.find(r.why), std::string::npos) << r.name << ": " << why;
  }
  // The same header and data unspoilt must be read, so each refusal above comes from its own
  // change. The header's foff is in MHz: -0.001 becomes -1000 Hz.
  folder.write("good.fil", header(32, 1) + data);
  std::string why;
  const auto good = read_filterbank("good.fil", why);
  ASSERT_TRUE(good) << why;
  EXPECT_EQ(good->steps, 3u);
  EXPECT_DOUBLE_EQ(good->foff_hz, -1000.0);
}

}  // namespace
}  // namespace velnard::search
