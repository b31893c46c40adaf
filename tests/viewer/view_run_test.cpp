// velnard-view run as a program on folders of hand-made record files; its pictures are read
// back with libpng.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/record_writer.h"
#include "viewer/output_tables.h"
#include "viewer/pictures.h"

namespace velnard::view {
namespace {

namespace fs = std::filesystem;
using testing::append;
using testing::join;

struct ViewResult {
  // Stays -1 unless the command exits normally, so it cannot be mistaken for an exit status.
  int status = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps carriage returns as they are. A file that cannot be opened gives an empty
// string, which then fails the caller's comparison.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The newline at the end of a text adds no empty last line, so a table of n rows gives n + 1 lines
// with its header.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

struct Picture {
  bool ok = false;
  unsigned width = 0;
  unsigned height = 0;
  std::vector<png_byte> rgb;

  // Pixels of this colour or nearly: lines are drawn with anti-aliasing.
  int count(int r, int g, int b) const {
    int n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
      // The differences of the three channels are summed. Against the trace blue (31, 119, 180),
      // the pixel (60, 140, 200) differs by 29 + 21 + 20 = 70 and counts; white differs by 435 and
      // does not.
      n += std::abs(rgb[i] - r) + std::abs(rgb[i + 1] - g) + std::abs(rgb[i + 2] - b) < 100;
    }
    return n;
  }
};

// Uses libpng's simplified reading. On failure the picture is returned with ok still false, so
// callers must test that before the sizes or pixels.
Picture read_png(const fs::path& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  // The format has to be set after the header is read and before the buffer is sized, because
  // PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGB;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return picture;
  picture.ok = true;
  picture.width = image.width;
  picture.height = image.height;
  return picture;
}

// These two differ by 183 + 80 + 140 = 403 over the channels, far beyond the limit in count(), so
// no pixel can count as both.
constexpr int kTraceBlue[] = {31, 119, 180};
constexpr int kCarrierRed[] = {214, 39, 40};

void expect_picture(const fs::path& path, PictureSize size, std::vector<const int*> colours) {
  SCOPED_TRACE(path.string());
  const Picture picture = read_png(path);
  // A failed ASSERT leaves only this function; the calling test goes on with its next picture.
  ASSERT_TRUE(picture.ok);
  EXPECT_EQ(picture.width, static_cast<unsigned>(size.width));
  EXPECT_EQ(picture.height, static_cast<unsigned>(size.height));
  for (const int* c : colours) {
    EXPECT_GT(picture.count(c[0], c[1], c[2]), 20) << c[0] << "," << c[1] << "," << c[2];
  }
}

// Gives each test its own folder tree with an input folder, night, and runs the program on it
// through the shell. The captured output lies beside night, not in it, so it never becomes input
// or shows in a listing of the results.
class ViewRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep tests that run at the same time apart. Anything left under
    // the same name is removed first.
    root_ = fs::temp_directory_path() /
            ("velnard-view-" + std::string(info->name()) + "-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "night");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path night() const { return root_ / "night"; }

  void write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program runs. Binary mode keeps the line endings the test chose.
    std::ofstream(night() / name, std::ios::binary) << text;
  }

  // Arguments are passed in single quotes, so they may hold spaces but no single quote. The files
  // out and err directly under root_ are overwritten by each run, so a test must not use those
  // names for its output folder.
  ViewResult view(const std::vector<std::string>& args) {
    std::string command = VELNARD_VIEW_BINARY;
    for (const std::string& arg : args)
      command += " '" + arg + "'";
    command += " >" + (root_ / "out").string() + " 2>" + (root_ / "err").string();
    ViewResult run;
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, which has to be unpacked first.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(root_ / "out");
    run.err = slurp(root_ / "err");
    return run;
  }

  // Looks at one level only and includes folders. The set puts the names in order, as directory
  // iteration promises none.
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path root_;
};

// Makes a spectrum of low codes, 0 to 39 repeating, with one peak at the carrier bin. Bin k is
// stored at index k - 1, so the carrier must be 1 to 1024; with a map it must be 2 to 1020, since
// the bins from carrier - 2 to carrier + 3 have to fit in 0 to 1023.
testing::TestRecord record(testing::SkyTime time, std::int32_t carrier, bool with_map) {
  testing::TestRecord r;
  r.time = time;
  r.carrier = carrier;
  for (int k = 0; k < 1024; ++k)
    r.codes[k] = static_cast<std::uint8_t>(k % 40);
  r.codes[carrier - 1] = 0xFC;
  if (with_map) {
    for (int bin : {carrier - 2, carrier, carrier + 3})
      testing::mark(r, bin);
  }
  return r;
}

// Two entries per visit, 20 s and 2000 Hz apart, with a visit every ten minutes from 22:00. Visit
// 7 falls at 23:10. Twelve visits end at 23:50; a thirteenth would give hour 24. Odd visits have
// carrier 0, which leaves the carrier field blank.
std::string power_log(int visits) {
  std::vector<std::string> lines;
  for (int i = 0; i < visits; ++i) {
    for (int channel = 0; channel < 2; ++channel) {
      testing::SkyTime t{1994, 3, 31, 22 + i / 6, (i * 10) % 60, channel * 20};
      append(lines,
             testing::power_entry_lines(t, 14200000 + 20 * channel, 127.5f + 0.1f * i,
                                        1000.0f + 50 * channel + i, i % 2 ? 0 : 400 + channel));
    }
  }
  return join(lines, "\r\n");
}

TEST_F(ViewRun, DrawsEveryPictureAndTableOfAFolder) {
  std::vector<std::string> march;
  append(march, testing::record_lines(record({1994, 3, 31, 21, 0, 0}, 512, true)));
  append(march, testing::record_lines(record({1994, 3, 31, 22, 30, 0}, 100, false)));
  append(march, testing::record_lines(record({1994, 3, 31, 23, 59, 59}, 900, true)));
  // This file has CR LF line endings and the next one plain LF; both must read alike.
  write("SD-Mar31.TXT", join(march, "\r\n"));
  write("SD-Apr01.TXT", join(testing::record_lines(record({1994, 4, 1, 0, 10, 0}, 2, true))));
  write("POWRDATA.TXT", power_log(12));
  // A file that is neither a record file nor a power log must pass without a message.
  write("VELNARD.CFG", "RECORD\n");

  const fs::path out = root_ / "pictures";
  const ViewResult run = view({night().string(), "-o", out.string(), "--csv", "--records", "--rate",
                               "11025", "--jobs", "3"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The 7 pictures are four of records, two overviews and one night. The tracks outnumber the four
  // records because three of these carry a map with further marked bins.
  EXPECT_EQ(run.out,
            "velnard-view: 7 tracks (0 sky candidates, 0 interference, 7 unclear), 7 "
            "pictures and 4 tables in " +
                out.string() + " (4 records, 24 power-log entries)\n");
  EXPECT_EQ(
      names_in(out),
      (std::set<std::string>{"SD-Mar31-001.png", "SD-Mar31-002.png", "SD-Mar31-003.png",
                             "SD-Mar31.png", "SD-Apr01-001.png", "SD-Apr01.png", "night-Mar31.png",
                             "candidates.csv", "candidates.dat", "detections.csv", "power.csv"}));
  for (const char* name :
       {"SD-Mar31-001.png", "SD-Mar31-002.png", "SD-Mar31-003.png", "SD-Apr01-001.png"}) {
    expect_picture(out / name, kDetectionPictureSize, {kTraceBlue, kCarrierRed});
  }
  expect_picture(out / "SD-Mar31.png", kOverviewPictureSize, {kTraceBlue});
  expect_picture(out / "SD-Apr01.png", kOverviewPictureSize, {kTraceBlue});
  // The night from 21:00 to 00:10 is one picture, named by its evening: its visits in grey,
  // the stray detections in orange.
  const Rgb unclear = class_colour(TrackClass::kUnclear);
  const int orange[] = {unclear.r, unclear.g, unclear.b};
  expect_picture(out / "night-Mar31.png", kNightPictureSize, {orange});

  // Record files in the order of their records, whatever their names.
  const std::vector<std::string> detections = lines_of(slurp(out / "detections.csv"));
  ASSERT_EQ(detections.size(), 5u);
  EXPECT_TRUE(detections[1].starts_with("1994-03-31T21:00:00+00:00,"));
  EXPECT_TRUE(detections[3].ends_with(",SD-Mar31.TXT,73,SD-Mar31-003.png"));
  // Bin 2 lies one bin above the dial: the card samples at 1000000 / 90 Hz for 11025.
  EXPECT_TRUE(detections[4].starts_with("1994-04-01T00:10:00+00:00,1420000005.4253473,2,"))
      << detections[4];
  const std::vector<std::string> power = lines_of(slurp(out / "power.csv"));
  ASSERT_EQ(power.size(), 25u);
  EXPECT_EQ(power[2], "1994-03-31T22:00:20+00:00,1420002000,127.5000,1050.00,401,POWRDATA.TXT,3");
  EXPECT_EQ(power[4], "1994-03-31T22:10:20+00:00,1420002000,127.6000,1051.00,,POWRDATA.TXT,7");
  // A track per carrier group: each record's strongest one, and those of its map.
  const std::vector<std::string> tracks = lines_of(slurp(out / "candidates.csv"));
  ASSERT_EQ(tracks.size(), 8u);
  EXPECT_TRUE(tracks[1].starts_with("1,unclear,few,,1994-03-31T21:00:00+00:00,"));

  // With --csv, every table of the list, and no other.
  std::set<std::string> tables;
  // Compares the files on disk with the program's own list, so a table added to one but not the
  // other fails here.
  for (const std::string& name : names_in(out)) {
    if (!name.ends_with(".png")) tables.insert(name);
  }
  std::set<std::string> listed;
  for (const OutputTable& table : output_tables())
    listed.insert(table.file);
  EXPECT_EQ(tables, listed);

  // Without --records and --csv: the candidates and the nights only.
  const fs::path plain = root_ / "plain";
  // The candidate tables are written even without --csv.
  ASSERT_EQ(view({night().string(), "-o", plain.string()}).status, 0);
  EXPECT_EQ(names_in(plain),
            (std::set<std::string>{"night-Mar31.png", "candidates.csv", "candidates.dat"}));
}

TEST_F(ViewRun, RecordFilesOfSeveralYearsGoInTheOrderOfTheirSkyLines) {
  // SD-Mar05 holds a day of 1994 and one of 1995; SD-Jan01 follows SD-Dec31 over the new year,
  // in the same night.
  std::vector<std::string> march;
  append(march, testing::record_lines(record({1994, 3, 5, 21, 0, 0}, 512, false)));
  append(march, testing::record_lines(record({1995, 3, 5, 21, 0, 0}, 600, false)));
  write("SD-Mar05.TXT", join(march));
  write("SD-Dec31.TXT", join(testing::record_lines(record({1994, 12, 31, 23, 50, 0}, 300, false))));
  write("SD-Jan01.TXT", join(testing::record_lines(record({1995, 1, 1, 0, 10, 0}, 400, false))));
  const fs::path out = root_ / "years";
  const ViewResult run = view({night().string(), "-o", out.string(), "--csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Only the two nights that would share the name night-Mar05 get their year added. The night of
  // 31 December also takes in the record of 1 January. With --csv, power.csv is written even
  // though there is no power log.
  EXPECT_EQ(names_in(out), (std::set<std::string>{
                               "night-Mar05-1994.png", "night-Mar05-1995.png", "night-Dec31.png",
                               "candidates.csv", "candidates.dat", "detections.csv", "power.csv"}));
  // The tracks by time, whatever the names of their files.
  const std::vector<std::string> tracks = lines_of(slurp(out / "candidates.csv"));
  ASSERT_EQ(tracks.size(), 5u) << slurp(out / "candidates.csv");
  // The 1995 record of SD-Mar05 comes last, after those of the other two files, so tracks are
  // ordered across files and not file by file.
  const char* firsts[] = {"1994-03-05T21:00:00", "1994-12-31T23:50:00", "1995-01-01T00:10:00",
                          "1995-03-05T21:00:00"};
  for (int i = 0; i < 4; ++i) {
    // The empty column before the time ties the match to the track's first time, not to a later
    // time column.
    EXPECT_NE(tracks[i + 1].find(std::string(",,") + firsts[i] + "+00:00,"), std::string::npos)
        << tracks[i + 1];
  }
  const std::vector<std::string> detections = lines_of(slurp(out / "detections.csv"));
  // Unlike the tracks, detections stay together by file, with the files ordered by their first
  // record. Both records of SD-Mar05 therefore come before the one of December 1994.
  ASSERT_EQ(detections.size(), 5u);
  EXPECT_TRUE(detections[1].starts_with("1994-03-05T21:00:00")) << detections[1];
  EXPECT_TRUE(detections[3].starts_with("1994-12-31T23:50:00")) << detections[3];
  EXPECT_TRUE(detections[4].starts_with("1995-01-01T00:10:00")) << detections[4];
}

TEST_F(ViewRun, ReportsDamagedRecordsAndDrawsTheWholeOnes) {
  std::vector<std::string> lines;
  append(lines, testing::record_lines(record({1994, 3, 5, 21, 0, 0}, 512, true)));
  std::vector<std::string> damaged = testing::record_lines(record({1994, 3, 5, 21, 5, 0}, 3, true));
  damaged[6][10] = 'Z';
  append(lines, damaged);
  append(lines, testing::record_lines(record({1994, 3, 5, 21, 10, 0}, 7, false)));
  const std::string cut = join(testing::record_lines(record({1994, 3, 5, 21, 15, 0}, 9, false)));
  write("SD-Mar05.TXT", join(lines) + cut.substr(0, 500));
  std::string log = power_log(2);
  // Inserts the stray text after the second line, between two entries. The next line is a sky line
  // again, so no entry is lost and all four are still counted.
  write("POWRDATA.TXT", log.insert(log.find("\r\n", log.find("\r\n") + 2) + 2, "Sat Mar\r\n"));

  for (int pass = 0; pass < 2; ++pass) {  // the second run replaces the same files
    const ViewResult run = view({night().string(), "--records"});
    // Status 2 means that damaged parts were skipped while the rest was still written; usage and
    // folder errors give 1.
    EXPECT_EQ(run.status, 2);
    const std::string file = (night() / "SD-Mar05.TXT").string();
    EXPECT_EQ(lines_of(run.err),
              (std::vector<std::string>{
                  (night() / "POWRDATA.TXT").string() +
                      ":3: not the start of an entry (has 7 characters, a sky line has 77); "
                      "skipped up to the next sky line",
                  file + ":45: record at line 39: spectrum line 5 of 32: 'Z' in column 11 is not "
                         "a hex digit; record skipped",
                  file + ":118: record at line 111: spectrum line 6 of 32: 27 characters, "
                         "expected 64 (the file ends inside this line); record skipped"}));
    EXPECT_NE(run.out.find("(2 records, 4 power-log entries; 3 damaged parts skipped)"),
              std::string::npos)
        << run.out;
    // Pictures are numbered by whole records only, so the third record in the file becomes 002.
    // The power log, dated 31 March, brings a night picture of its own.
    EXPECT_EQ(names_in(night() / "view"),
              (std::set<std::string>{"SD-Mar05-001.png", "SD-Mar05-002.png", "SD-Mar05.png",
                                     "night-Mar05.png", "night-Mar31.png", "candidates.csv",
                                     "candidates.dat"}));
  }
  expect_picture(night() / "view" / "SD-Mar05-002.png", kDetectionPictureSize,
                 {kTraceBlue, kCarrierRed});
}

TEST_F(ViewRun, ExitStatusOfUsageErrorsAndFolders) {
  write("not-a-folder", "");
  // The out and err texts are fragments to be found in the output, not the whole of it. A folder
  // with nothing to read is reported but still ends with status 0.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"}, 0, "Usage: velnard-view [FOLDER...]", ""},
      {{"--bogus"}, 1, "", "velnard-view: unknown option \"--bogus\"\nTry 'velnard-view --help'."},
      {{(root_ / "missing").string()}, 1, "", "velnard-view: cannot read the folder"},
      {{(night() / "not-a-folder").string()}, 1, "", "not a folder"},
      {{night().string()}, 0, "", "no record files (SD-*.TXT) and no power log"},
  };
  for (const auto& c : cases) {
    const ViewResult run = view(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  // Written only after the loop, because the last case needs a folder without record files.
  write("sd-mar05.txt", join(testing::record_lines(record({1994, 3, 5, 21, 0, 0}, 5, false))));
  // The output path names an ordinary file, so no folder can be made there.
  const ViewResult blocked = view({night().string(), "-o", (night() / "not-a-folder").string()});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("velnard-view: cannot make the folder"), std::string::npos)
      << blocked.err;
  // Nowhere to keep the visits and tracks while they are read.
  ::setenv("TMPDIR", (night() / "not-a-folder").c_str(), 1);
  // The program inherits TMPDIR from this process. The variable is removed straight after the run,
  // or the next run would fail the same way. The fixture's own folder was chosen in SetUp and is
  // not affected.
  const ViewResult no_room = view({night().string()});
  ::unsetenv("TMPDIR");
  EXPECT_EQ(no_room.status, 1);
  EXPECT_NE(no_room.err.find("velnard-view: cannot make a temporary file in "), std::string::npos)
      << no_room.err;
  // File names in lower case, as a DOS disk may give them.
  const ViewResult lower = view({night().string(), "--records"});
  EXPECT_EQ(lower.status, 0) << lower.err;
  // The picture keeps the lower-case stem of its record file.
  EXPECT_TRUE(fs::exists(night() / "view" / "sd-mar05-001.png"));
}

}  // namespace
}  // namespace velnard::view
