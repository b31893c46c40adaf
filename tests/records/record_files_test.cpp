/*
 * Checks the records and power log entries that are appended to text files in the working folder.
 * The tests pass made-up sky and frequency lines, and for records also a spectrum and a carrier
 * mask, to write_record or write_power_log, then read the files back line by line. One RecordFiles
 * object goes from call to call within a run and tells the name of the current file and the line
 * where the last record began. Warnings are collected by a FakeConsole, except in the test of a
 * filling disk, which runs in a child process and is judged by its stderr and the file it leaves.
 */
#include "records/record_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/backends/host/stdio_console.h"
#include "support/fakes.h"
#include "support/temp_folder.h"

namespace velnard {
namespace {

// A sky line of 77 characters whose calendar part is `calendar` (24 characters).
std::string sky_line(const std::string& calendar) {
  std::string line = calendar + "  19:07:24  2452161.57407   -5d  0m  0s   19h  7m 24s";
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns a string.
  EXPECT_EQ(line.size(), 77u) << line;
  return line;
}

std::string frequency_line(std::int32_t carrier) {
  char text[80];
  // The frequency is passed in hundreds of Hz and the literal 00 completes it: 14200000 prints as
  // "Freq: 1420000000". The line is 69 characters for a carrier of up to four digits, so it fits
  // the buffer.
  std::snprintf(text, sizeof text, "Freq:%9.0lf00 Offset:%9.4f   Power:%12.2f   Carrier:%4li",
                14200000.0, 127.9961, 4711.25, static_cast<long>(carrier));
  return text;
}

const std::string kMarch5 = sky_line("Sat Mar 05 21:07:44 1994");

int hex_value(const std::string& digits) {
  return std::stoi(digits, nullptr, 16);
}

bool all_upper_hex(const std::string& line) {
  // An empty line passes too, so the caller checks the length as well.
  return line.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

using testing::FakeConsole;

// The records are written to the working folder: a fresh one for each test.
class RecordFileTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
};

TEST_F(RecordFileTest, RecordHoldsTheLinesTheSpectrumAndTheCarrierMap) {
  // Bins count from 1: element 0 stays zero and has no place in the record.
  SpectrumAccumulator spectrum{};
  float largest = 0.0f;
  for (int bin = 1; bin <= kSpectrumBins; ++bin) {
    // 1009 is prime, so the values run through 0 to 1008 in a scattered order before they repeat,
    // and neighbouring bins differ. A code written in the wrong place therefore shows.
    spectrum[bin] = static_cast<float>((bin * 37) % 1009) * 0.731f;
    largest = std::max(largest, spectrum[bin]);
  }
  // Brings the largest bin to 63, so that its code is about 4 x 63 = 252 and every code fits in
  // two hex digits.
  const float plot_scale = 63.0f / largest;
  CarrierMask mask{};
  mask[3] |= 1 << 0;    // bin 24 = 8*3
  mask[5] |= 1 << 7;    // bin 47 = 8*5 + 7
  mask[127] |= 1 << 7;  // bin 1023, the last the mask covers
  const std::string frequency = frequency_line(512);

  for (bool carriers : {false, true}) {
    SCOPED_TRACE(carriers ? "with LOG CARRIERS" : "without LOG CARRIERS");
    // Records are appended, so the file of the first pass has to go before the second is counted.
    std::filesystem::remove("SD-Mar05.TXT");
    RecordFiles files;
    FakeConsole console;
    write_record(files, kMarch5.c_str(), frequency.c_str(), spectrum, plot_scale, mask, carriers,
                 console);

    const auto lines = folder_.lines("SD-Mar05.TXT");
    // Two text lines and 1024 bins at 32 to a line make 34; the mask adds 128 bytes at 32 to a
    // line, 4 more.
    ASSERT_EQ(lines.size(), carriers ? 38u : 34u);
    EXPECT_EQ(lines[0], kMarch5);
    EXPECT_EQ(lines[1], frequency);
    for (std::size_t i = 2; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].size(), 64u) << "line " << i + 1;
      EXPECT_TRUE(all_upper_hex(lines[i])) << lines[i];
    }
    // Each code is 4 x plot_scale x bin (in single precision) with the fraction dropped.
    for (int bin = 1; bin <= kSpectrumBins; ++bin) {
      // Bin 33, for example, is the first code of the second spectrum line: lines[3], characters 0
      // and 1.
      const int code = hex_value(lines[2 + (bin - 1) / 32].substr((bin - 1) % 32 * 2, 2));
      // Multiplying by 4 is exact in binary, so only the product with the bin rounds. Another
      // order or double precision could give a different code at a whole number.
      const float scaled = 4.0f * plot_scale * spectrum[bin];
      EXPECT_TRUE(code <= scaled && scaled < code + 1) << "bin " << bin << " code " << code;
    }
    if (carriers) {
      for (int j = 0; j < 128; ++j) {
        // Mask byte 127 is at lines[37], characters 62 and 63, the very end of the record.
        const std::string byte = lines[34 + j / 32].substr(j % 32 * 2, 2);
        const char* expected = (j == 3) ? "01" : (j == 5 || j == 127) ? "80" : "00";
        EXPECT_EQ(byte, expected) << "mask byte " << j;
      }
    }
    EXPECT_TRUE(console.warnings.empty());
  }
}

TEST_F(RecordFileTest, SpectrumCodesAtTheEdges) {
  struct Case {
    const char* what;
    float bin;
    float plot_scale;
    const char* code;
  };
  // 63 / inf is 0 and inf x 0 is NaN, which has no integer value in C++; the last case fixes its
  // code as 00.
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"largest bin 64, scaled to exactly 63", 64.0f, 63.0f / 64.0f, "FC"},
      // The product is single precision: these scale to just below 63 exactly
      // (251.99999...) but their single product is 252.
      {"largest bin 100", 100.0f, 63.0f / 100.0f, "FC"},
      {"largest bin 3954732800", 3954732800.0f, 63.0f / 3954732800.0f, "FC"},
      // Here the single product itself rounds to 251.999985.
      {"largest bin 1000.00006", 1000.00006f, 63.0f / 1000.00006f, "FB"},
      {"empty bin", 0.0f, 0.5f, "00"},
      {"fraction dropped", 63.99f, 1.0f, "FF"},
      {"only the low 8 bits", 70.0f, 1.0f, "18"},  // 280 = 0x118
      {"an overflowed spectrum", inf, 63.0f / inf, "00"},
  };
  RecordFiles files;
  FakeConsole console;
  const CarrierMask mask{};
  for (const Case& c : cases) {
    SpectrumAccumulator spectrum{};
    // Only bin 1 is set, so each case is read from the first two digits of its record's third
    // line.
    spectrum[1] = c.bin;
    write_record(files, kMarch5.c_str(), frequency_line(1).c_str(), spectrum, c.plot_scale, mask,
                 false, console);
  }
  const auto lines = folder_.lines("SD-Mar05.TXT");
  ASSERT_EQ(lines.size(), 34u * std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    // Record k starts at lines[34 * k]; the 280 case, k = 6, has its code at the start of
    // lines[206].
    EXPECT_EQ(lines[34 * k + 2].substr(0, 2), cases[k].code) << cases[k].what;
  }
}

TEST_F(RecordFileTest, RecordsOfADayShareTheDaysFile) {
  struct Visit {
    const char* calendar;
    const char* file;
  };
  const Visit visits[] = {
      {"Sat Mar 05 21:07:44 1994", "SD-Mar05.TXT"}, {"Sat Mar 05 23:59:59 1994", "SD-Mar05.TXT"},
      {"Sun Mar 06 00:00:03 1994", "SD-Mar06.TXT"}, {"Tue Mar 15 01:00:00 1994", "SD-Mar15.TXT"},
      {"Sat Mar  5 22:00:00 1994", "SD-Mar05.TXT"},  // a blank first day digit reads as 0
      {"Fri Dec 31 23:00:00 1999", "SD-Dec31.TXT"},
  };
  RecordFiles files;
  FakeConsole console;
  const SpectrumAccumulator spectrum{};
  const CarrierMask mask{};
  // Where each record begins in its file, for the alarm: a file is counted when the run
  // comes back to it.
  const std::uint64_t first_lines[] = {1, 35, 1, 1, 69, 1};
  for (std::size_t i = 0; i < std::size(visits); ++i) {
    const std::string line = sky_line(visits[i].calendar);
    write_record(files, line.c_str(), frequency_line(7).c_str(), spectrum, 1.0f, mask, false,
                 console);
    EXPECT_STREQ(files.record_name.data(), visits[i].file);
    EXPECT_EQ(files.last_record_line, first_lines[i]) << visits[i].calendar;
  }
  // Four names for six visits: the blank-padded day made no file of its own.
  EXPECT_EQ(folder_.names(), (std::vector<std::string>{"SD-Dec31.TXT", "SD-Mar05.TXT",
                                                       "SD-Mar06.TXT", "SD-Mar15.TXT"}));
  const auto march5 = folder_.lines("SD-Mar05.TXT");
  ASSERT_EQ(march5.size(), 3u * 34u);
  EXPECT_EQ(march5[0], sky_line("Sat Mar 05 21:07:44 1994"));
  EXPECT_EQ(march5[34], sky_line("Sat Mar 05 23:59:59 1994"));
  // Only the file name gets the 0; the sky line in the record keeps its blank.
  EXPECT_EQ(march5[68], sky_line("Sat Mar  5 22:00:00 1994"));
  EXPECT_EQ(folder_.lines("SD-Mar06.TXT").size(), 34u);
}

TEST_F(RecordFileTest, ARecordBeginsAfterTheLinesAlreadyInTheFile) {
  RecordFiles files;
  FakeConsole console;
  const SpectrumAccumulator spectrum{};
  const CarrierMask mask{};
  // Two whole lines and a cut one: the record goes on from the cut line, the third.
  std::ofstream("SD-Mar05.TXT") << "one\ntwo\nthr";
  write_record(files, kMarch5.c_str(), frequency_line(7).c_str(), spectrum, 1.0f, mask, true,
               console);
  EXPECT_EQ(files.last_record_line, 3u);
  write_record(files, kMarch5.c_str(), frequency_line(7).c_str(), spectrum, 1.0f, mask, true,
               console);
  EXPECT_EQ(files.last_record_line, 3u + 38u);
  EXPECT_EQ(folder_.lines("SD-Mar05.TXT")[40], kMarch5);
}

TEST_F(RecordFileTest, PowerLogGetsOneTwoLineEntryPerCall) {
  RecordFiles files;
  FakeConsole console;
  const std::string sky[] = {kMarch5, sky_line("Sat Mar 05 21:08:10 1994"),
                             sky_line("Sat Mar 05 21:08:36 1994")};
  const std::string frequency[] = {frequency_line(0), frequency_line(12), frequency_line(0)};
  for (int i = 0; i < 3; ++i) {
    write_power_log(files, sky[i].c_str(), frequency[i].c_str(), console);
  }
  EXPECT_EQ(
      folder_.lines(kPowerLogFile),
      (std::vector<std::string>{sky[0], frequency[0], sky[1], frequency[1], sky[2], frequency[2]}));
  // The power log is one file whatever the day, and writing it creates no record file.
  EXPECT_EQ(folder_.names(), std::vector<std::string>{kPowerLogFile});
  EXPECT_TRUE(console.warnings.empty());
}

// Each way a file can fail: the write is skipped, one warning names the file
// and the reason however often it fails, and nothing is left half-written.
TEST_F(RecordFileTest, UnwritableFileIsReportedOnceAndSkipped) {
  struct Failure {
    const char* what;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*arrange)(const std::filesystem::path& folder, const char* name);
    int error;
  };
  const Failure failures[] = {
      {"the folder is gone",
       [](const std::filesystem::path& folder, const char*) { std::filesystem::remove(folder); },
       ENOENT},
      {"a folder has the file's name",
       [](const std::filesystem::path&, const char* name) {
         // A folder cannot be opened for writing, so this case fails at the open.
         std::filesystem::create_directory(name);
       },
       EISDIR},
      {"the disk is full",
       [](const std::filesystem::path&, const char* name) {
         // Opening /dev/full works and writing to it fails, so this case covers an error that
         // comes only after the open.
         std::filesystem::create_symlink("/dev/full", name);
       },
       ENOSPC},
  };
  const SpectrumAccumulator spectrum{};
  const CarrierMask mask{};
  const std::string frequency = frequency_line(3);
  for (const Failure& failure : failures) {
    for (const char* name : {"SD-Mar05.TXT", kPowerLogFile}) {
      SCOPED_TRACE(std::string(failure.what) + ", " + name);
      testing::TempFolder folder;
      failure.arrange(folder.path(), name);
      RecordFiles files;
      FakeConsole console;
      for (int i = 0; i < 3; ++i) {
        // This compares addresses, which works because the loop's list holds kPowerLogFile itself;
        // a copy of the name would not match.
        if (name == kPowerLogFile) {
          write_power_log(files, kMarch5.c_str(), frequency.c_str(), console);
        } else {
          write_record(files, kMarch5.c_str(), frequency.c_str(), spectrum, 1.0f, mask, true,
                       console);
        }
      }
      // ASSERT, because the checks below index the first warning.
      ASSERT_EQ(console.warnings.size(), 1u);
      EXPECT_NE(console.warnings[0].find(name), std::string::npos) << console.warnings[0];
      EXPECT_NE(console.warnings[0].find(std::strerror(failure.error)), std::string::npos)
          << console.warnings[0];
    }
  }
}

TEST_F(RecordFileTest, WarningReturnsWhenTheFileFailsAgain) {
  const SpectrumAccumulator spectrum{};
  const CarrierMask mask{};
  const std::string frequency = frequency_line(3);
  RecordFiles files;
  FakeConsole console;
  // The calls share files and console, so what one call leaves behind affects the next.
  auto record = [&] {
    write_record(files, kMarch5.c_str(), frequency.c_str(), spectrum, 1.0f, mask, false, console);
  };

  std::filesystem::create_directory("SD-Mar05.TXT");
  record();
  record();
  EXPECT_EQ(files.last_record_line, 0u);  // the record was lost
  ASSERT_EQ(console.warnings.size(), 1u);
  EXPECT_EQ(console.warnings[0], std::string("velnard: cannot write SD-Mar05.TXT (") +
                                     std::strerror(EISDIR) +
                                     "); records are skipped until it can be written");

  std::filesystem::remove("SD-Mar05.TXT");
  // The first success reports the two skipped records and the second adds no warning, which makes
  // two warnings in all.
  record();
  record();
  ASSERT_EQ(console.warnings.size(), 2u);
  EXPECT_EQ(console.warnings[1], "velnard: SD-Mar05.TXT written again; 2 records were skipped");
  EXPECT_EQ(folder_.lines("SD-Mar05.TXT").size(), 2u * 34u);
  EXPECT_EQ(files.last_record_line, 35u);

  std::filesystem::remove("SD-Mar05.TXT");
  std::filesystem::create_directory("SD-Mar05.TXT");
  record();
  record();
  // The recovery ended the first failure, so the new one warns again, but only on the first of
  // these two calls.
  EXPECT_EQ(console.warnings.size(), 3u);
}

// Writes two records with the file size limited to one and a half, then exits.
[[noreturn]] void record_twice_on_a_filling_disk() {
  // By default SIGXFSZ ends the process at the limit; ignored, it lets the write fail with EFBIG,
  // which is the error under test.
  std::signal(SIGXFSZ, SIG_IGN);
  // With one-byte line ends a record is 78 + 70 + 32 x 65 = 2228 bytes, so the second is cut off
  // after 772.
  const rlimit limit{3000, 3000};
  setrlimit(RLIMIT_FSIZE, &limit);
  const SpectrumAccumulator spectrum{};
  const CarrierMask mask{};
  RecordFiles files;
  // A real console, because warnings kept in memory would be lost with the child process, while
  // its stderr reaches the parent.
  StdioConsole console;
  for (int i = 0; i < 2; ++i) {
    write_record(files, kMarch5.c_str(), frequency_line(3).c_str(), spectrum, 1.0f, mask, false,
                 console);
  }
  std::exit(0);
}

// A disk that fills up in the middle of a record: the file is cut back to its
// last whole record, so that its records stay 34 lines each.
TEST_F(RecordFileTest, HalfWrittenRecordIsTakenBack) {
  // The child keeps the size limit and the ignored signal to itself. The parentheses are escaped
  // because the expected text is a regular expression.
  EXPECT_EXIT(record_twice_on_a_filling_disk(), ::testing::ExitedWithCode(0),
              "cannot write SD-Mar05.TXT \\(File too large\\)");
  const auto lines = folder_.lines("SD-Mar05.TXT");
  EXPECT_EQ(lines.size(), 34u);
  // A full 64 digits in the last line shows that the cut fell on a record's end.
  EXPECT_EQ(lines.back().size(), 64u);
}

}  // namespace
}  // namespace velnard
