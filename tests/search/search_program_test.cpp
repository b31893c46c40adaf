// velnard-search run as a user runs it: inputs of each kind in, the tables and the spectra out,
// read back with readers written to turboSETI's and blimpy's formats.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "platform/backends/audio/saved_block_list.h"
#include "platform/backends/audio/wav_recorder.h"
#include "search/filterbank.h"
#include "search/tone_spectra.h"
#include "support/csv_reader.h"
#include "support/hit_table_reader.h"
#include "support/run_program.h"
#include "support/sigmf_file.h"
#include "support/temp_folder.h"

#include <nlohmann/json.hpp>

namespace velnard::search {
namespace {

testing::ProgramRun run_search(const testing::TempFolder& folder, std::vector<std::string> args) {
  testing::ProgramOptions options;
  options.folder = folder.path();
  options.args = std::move(args);
  return testing::run_program(options, VELNARD_SEARCH_BINARY);
}

TEST(SearchProgram, FilterbankHitsReadBackAsTurboSetiReadsThem) {
  testing::TempFolder folder;
  const Spectra s = testing::tone_spectra(32, 4096, {{1000, 0, 8}, {2000, 2, 8}, {3000, -1, 8}});
  std::string why;
  ASSERT_TRUE(write_filterbank("tones.fil", s, why)) << why;
  const testing::ProgramRun run =
      run_search(folder, {"tones.fil", "-o", "out", "--max-drift", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const testing::HitTable dat = testing::read_hit_table(folder.read("out/hits.dat"));
  ASSERT_TRUE(dat.ok);
  EXPECT_EQ(dat.file_id, "tones.fil");
  EXPECT_EQ(dat.source, "TONES");
  EXPECT_EQ(dat.mjd.substr(0, 15), "52161.074074074");  // 2001-09-09T01:46:40Z
  EXPECT_EQ(dat.delta_t, "10.000000");
  EXPECT_EQ(dat.delta_f, "2.000000");
  EXPECT_EQ(dat.max_drift_rate, "1.000000");
  EXPECT_EQ(dat.obs_length, "320.000000");
  ASSERT_EQ(dat.hits.size(), 3u);
  // Strongest first; each at its channel, its drift in Hz/s positive when rising, in MHz.
  std::map<long, testing::Hit> by_index;
  for (const testing::Hit& hit : dat.hits)
    by_index[hit.index] = hit;
  ASSERT_EQ(by_index.count(1000) + by_index.count(2000) + by_index.count(3000), 3u);
  EXPECT_NEAR(by_index[1000].drift_rate, 0.0, 1e-9);
  EXPECT_NEAR(by_index[2000].drift_rate, 0.4, 0.01);
  EXPECT_NEAR(by_index[3000].drift_rate, -0.2, 0.01);
  EXPECT_NEAR(by_index[2000].uncorrected_mhz, 1420.004, 1e-9);
  EXPECT_NEAR(by_index[2000].end_mhz, 1420.004 + 0.4 * 310 / 1e6, 2e-6);
  EXPECT_EQ(by_index[2000].hits, 32);
  EXPECT_GT(dat.hits[0].snr, 20);
  EXPECT_EQ(dat.hits[0].top_hit, 1);

  const testing::CsvTable csv = testing::read_csv(folder.read("out/hits.csv"));
  ASSERT_TRUE(csv.rows_match_header);
  ASSERT_EQ(csv.rows.size(), 3u);
  for (const auto& row : csv.rows) {
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "out" / row.at("picture")));
    EXPECT_EQ(row.at("start_time"), "2001-09-09T01:46:40+00:00");
    EXPECT_EQ(row.at("input"), "tones.fil");
  }
}

// A carrier drifting through a SigMF recording and through a WAV file made by sox is found
// at its frequency and drift, and --filterbank leaves the spectra as a file that reads back.
TEST(SearchProgram, SigmfAndWavCarriersAreFoundAndTheirSpectraWritten) {
  testing::TempFolder folder;
  // 120 s at 16 kS/s around 1420 MHz: a carrier from +1000 Hz rising 0.5 Hz/s.
  const double rate = 16000, centre = 1420.0e6;
  std::vector<std::complex<double>> iq(static_cast<std::size_t>(120 * rate));
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0, 0.05);
  for (std::size_t i = 0; i < iq.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double phase = 2 * std::numbers::pi * (1000 * t + 0.25 * t * t);
    iq[i] = std::polar(0.01, phase) + std::complex<double>(noise(random), noise(random));
  }
  testing::write_sigmf(folder.path() / "rec", "cf32_le", rate, centre, iq);
  // 300 s of 8-bit audio at 8192 Hz: a tone falling from 1000 Hz at 0.2 Hz/s in white noise.
  ASSERT_EQ(std::system(("cd " + folder.path().string() +
                         " && sox -m \"|sox -R -n -p synth 300 sine 1000:940 vol 0.03\""
                         " \"|sox -R -n -p synth 300 whitenoise vol 0.2\""
                         " -r 8192 -b 8 -e unsigned audio.wav 2>&1")
                            .c_str()),
            0);

  const testing::ProgramRun run =
      run_search(folder, {"rec.sigmf-meta", "audio.wav", "-o", "out", "--resolution", "2",
                          "--integration", "2", "--filterbank"});
  ASSERT_EQ(run.status, 0) << run.err;

  const testing::CsvTable csv = testing::read_csv(folder.read("out/hits.csv"));
  ASSERT_EQ(csv.rows.size(), 2u) << folder.read("out/hits.csv");
  for (const auto& row : csv.rows) {
    const bool iq_row = row.at("input") == "rec.sigmf-meta";
    EXPECT_NEAR(std::stod(row.at("frequency_hz")), iq_row ? centre + 1000 : 1000, 2.0);
    EXPECT_NEAR(std::stod(row.at("drift_hz_per_s")), iq_row ? 0.5 : -0.2, 0.02);
  }
  // One table per input when there are several.
  EXPECT_TRUE(testing::read_hit_table(folder.read("out/rec.dat")).ok);
  EXPECT_TRUE(testing::read_hit_table(folder.read("out/audio.dat")).ok);

  std::string why;
  const std::optional<Spectra> fil = read_filterbank((folder.path() / "out/rec.fil").string(), why);
  ASSERT_TRUE(fil) << why;
  EXPECT_EQ(fil->channels, 8192u);  // 16000 / 2 Hz, to a power of two
  EXPECT_DOUBLE_EQ(fil->foff_hz, rate / 8192);
  EXPECT_DOUBLE_EQ(fil->fch1_hz, centre - rate / 2);
  EXPECT_DOUBLE_EQ(fil->tsamp_s, 4 * 8192 / rate);  // 2 s to whole FFTs: 4 of them
  EXPECT_EQ(fil->steps, 58u);
  EXPECT_NEAR(fil->start_utc_s, 1000000000, 1e-6);
  const std::optional<Spectra> audio =
      read_filterbank((folder.path() / "out/audio.fil").string(), why);
  ASSERT_TRUE(audio) << why;
  EXPECT_EQ(audio->channels, 2048u);  // 4096-sample FFTs
  EXPECT_DOUBLE_EQ(audio->fch1_hz, 0);
}

// With the station's VELNARD.CFG beside its audio, a carrier falling at the beam's drift is a
// sky candidate and one standing still is interference.
TEST(SearchProgram, HitsAreClassedAgainstTheStationsBeam) {
  testing::TempFolder folder;
  folder.write("VELNARD.CFG",
               "LONGITUDE=-880000\nLATITUDE=400000\nALTITUDE=450000\nAZIMUTH=1800000\n"
               "START=14200000\n");
  // The beam's drift at 1420 MHz is 0.1221 Hz/s, falling: 73.3 Hz over 600 s.
  ASSERT_EQ(std::system(("cd " + folder.path().string() +
                         " && sox -m \"|sox -R -n -p synth 600 sine 1000:926.7 vol 0.01\""
                         " \"|sox -R -n -p synth 600 sine 2000 vol 0.01\""
                         " \"|sox -R -n -p synth 600 whitenoise vol 0.06\""
                         " -r 8192 -b 8 -e unsigned audio.wav 2>&1")
                            .c_str()),
            0);
  const testing::ProgramRun run =
      run_search(folder, {"audio.wav", "--start", "2001-09-09T01:46:40Z", "--max-drift", "0.5"});
  ASSERT_EQ(run.status, 0) << run.err;
  const testing::CsvTable csv = testing::read_csv(folder.read("search/hits.csv"));
  ASSERT_EQ(csv.rows.size(), 2u) << folder.read("search/hits.csv");
  for (const auto& row : csv.rows) {
    const double hz = std::stod(row.at("frequency_hz"));
    if (std::fabs(hz - 1420001000) < 2) {
      EXPECT_EQ(row.at("class"), "sky candidate") << row.at("reason");
      EXPECT_NEAR(std::stod(row.at("predicted_hz_per_s")), -0.1221, 0.001);
    } else {
      EXPECT_NEAR(hz, 1420002000, 2);
      EXPECT_EQ(row.at("class"), "interference") << row.at("reason");
      EXPECT_EQ(row.at("test"), "drift");
    }
    EXPECT_NEAR(std::stod(row.at("dec_degrees")), -5.0, 0.1);
  }
  // The hit table's header gives where the beam pointed at the first spectrum (at most 10 min
  // before the hits' middles, 0.17 h of right ascension).
  const testing::HitTable dat = testing::read_hit_table(folder.read("search/hits.dat"));
  ASSERT_TRUE(dat.ok);
  int ra_h = 0, ra_m = 0, dec_d = 0, dec_m = 0;
  double ra_s = 0, dec_s = 0;
  ASSERT_EQ(std::sscanf(dat.ra.c_str(), "%dh%dm%lfs", &ra_h, &ra_m, &ra_s), 3) << dat.ra;
  ASSERT_EQ(std::sscanf(dat.dec.c_str(), "-%dd%dm%lfs", &dec_d, &dec_m, &dec_s), 3) << dat.dec;
  EXPECT_NEAR(ra_h + ra_m / 60.0 + ra_s / 3600, std::stod(csv.rows[0].at("ra_hours")), 0.17);
  EXPECT_NEAR(dec_d + dec_m / 60.0 + dec_s / 3600, 5.0, 0.1);
}

// With no VELNARD.CFG, a SigMF recording's own description gives the station: its site in
// core:geolocation, where the antenna points in SigMF's antenna annotations. Without the
// pointing the hits are not classed, and the table says why.
TEST(SearchProgram, SigmfDescriptionGivesTheStation) {
  constexpr double kRate = 2048, kCentre = 1420.0e6, kSeconds = 600;
  std::vector<std::complex<double>> iq(static_cast<std::size_t>(kSeconds * kRate));
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0, 0.05);
  double falling = 0, steady = 0;
  for (std::size_t i = 0; i < iq.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    // 1420.001 MHz falling at the beam's 0.1221 Hz/s; 1420.0005 MHz standing still.
    falling += 2 * std::numbers::pi * (1000 - 0.1221 * t) / kRate;
    steady += 2 * std::numbers::pi * 500 / kRate;
    iq[i] = 0.01 * std::polar(1.0, falling) + 0.01 * std::polar(1.0, steady) +
            std::complex<double>(noise(random), noise(random));
  }
  struct Case {
    const char* name;
    bool pointing;
  };
  for (const Case c : {Case{"pointed", true}, Case{"site only", false}}) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    testing::write_sigmf(folder.path() / "rec", "cf32_le", kRate, kCentre, iq);
    nlohmann::json meta = nlohmann::json::parse(folder.read("rec.sigmf-meta"));
    meta["global"]["core:geolocation"] = {{"type", "Point"}, {"coordinates", {-88.0, 40.0, 200}}};
    meta["global"]["antenna:horizontal_beam_width"] = 5.0;
    if (c.pointing) {
      meta["annotations"] = {{{"core:sample_start", 0},
                              {"antenna:azimuth_angle", 180.0},
                              {"antenna:elevation_angle", 45.0}}};
    }
    folder.write("rec.sigmf-meta", meta.dump());
    const testing::ProgramRun run =
        run_search(folder, {"rec.sigmf-meta", "--resolution", "0.5", "--integration", "4",
                            "--max-drift", "0.5", "--no-pictures"});
    ASSERT_EQ(run.status, 0) << run.err;
    const testing::CsvTable csv = testing::read_csv(folder.read("search/hits.csv"));
    ASSERT_EQ(csv.rows.size(), 2u) << folder.read("search/hits.csv");
    for (const auto& row : csv.rows) {
      const bool sky = std::fabs(std::stod(row.at("frequency_hz")) - 1420001000) < 2;
      if (!c.pointing) {
        EXPECT_EQ(row.at("class"), "");
        EXPECT_NE(row.at("reason").find("antenna:azimuth_angle"), std::string::npos);
        continue;
      }
      EXPECT_EQ(row.at("class"), sky ? "sky candidate" : "interference") << row.at("reason");
      EXPECT_NEAR(std::stod(row.at("dec_degrees")), -5.0, 0.1);
    }
  }
}

// The scan's saved audio as a test makes it: night.wav, 8-bit mono, and with `add` the list of
// its blocks beside it (night.wav.blocks), written as the recorder writes it.
class SavedAudio {
 public:
  SavedAudio(const testing::TempFolder& folder, int rate) : folder_(folder) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    wav_ = sf_open((folder.path() / "night.wav").c_str(), SFM_WRITE, &info);
  }
  ~SavedAudio() { close(); }
  SNDFILE* wav() const { return wav_; }
  // A block taken at `utc_s` on `dial_hz`: in the file, and in the list.
  bool add(const std::vector<std::uint8_t>& block, double utc_s, double dial_hz) {
    list_ += saved_block_line({written_, block.size(), utc_s, dial_hz});
    written_ += block.size();
    return sf_write_raw(wav_, block.data(), static_cast<sf_count_t>(block.size())) ==
           static_cast<sf_count_t>(block.size());
  }
  // The file made whole, and the list written if it has a block.
  void close() {
    if (!wav_) return;
    sf_close(wav_);
    wav_ = nullptr;
    if (written_ > 0) folder_.write("night.wav.blocks", list_);
  }

 private:
  const testing::TempFolder& folder_;
  SNDFILE* wav_ = nullptr;
  std::string list_ = kSavedBlockListHead;
  std::uint64_t written_ = 0;
};

// The scan's own saved audio: blocks of two channels taken in turn, with gaps between them,
// listed beside the file with their times and dials. Each dial is searched on its own time
// axis: its carriers are its own (none of the other dial's shows on it), and a carrier that
// falls through the gaps keeps its drift in hertz per second.
TEST(SearchProgram, SavedAudioIsSearchedDialByDialAtEachBlocksTime) {
  testing::TempFolder folder;
  constexpr int kRate = 8192;
  constexpr std::size_t kBlock = 8392;  // SAMPLES + 200
  constexpr double kLow = 1420000000, kHigh = 1420010000, kStart = 1000000000;
  SavedAudio saved(folder, kRate);
  ASSERT_NE(saved.wav(), nullptr);
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0, 10);
  double phase_low = 0, phase_high = 0;
  double t = kStart;
  // Four blocks a channel, 0.3 s between blocks and 0.8 s to tune, for ten minutes.
  for (int visit = 0; t < kStart + 600; ++visit) {
    const bool low = visit % 2 == 0;
    t += 0.8;
    for (int b = 0; b < 4; ++b, t += kBlock / static_cast<double>(kRate) + 0.3) {
      std::vector<std::uint8_t> bytes(kBlock);
      for (std::size_t i = 0; i < kBlock; ++i) {
        const double at = t + static_cast<double>(i) / kRate - kStart;
        // Low dial: 1000 Hz falling at 0.1 Hz/s; high dial: 2000 Hz standing still.
        double& phase = low ? phase_low : phase_high;
        phase = 2 * std::numbers::pi * (low ? 1000 * at - 0.05 * at * at : 2000 * at);
        const double v = 128 + noise(random) + 2.0 * std::sin(phase);
        bytes[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
      ASSERT_TRUE(saved.add(bytes, t, low ? kLow : kHigh));
    }
  }
  // A last visit to a third dial, too brief for a drift: said, and the rest still searched.
  for (int b = 0; b < 4; ++b, t += kBlock / static_cast<double>(kRate))
    ASSERT_TRUE(saved.add(std::vector<std::uint8_t>(kBlock, 128), t, 1420020000));
  saved.close();

  const testing::ProgramRun run = run_search(folder, {"night.wav", "--no-pictures"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "velnard-search: night.wav: on 1420.020000 MHz: holds less than two spectra of 4 s, "
            "not searched\n");
  const testing::CsvTable csv = testing::read_csv(folder.read("search/hits.csv"));
  ASSERT_EQ(csv.rows.size(), 2u) << folder.read("search/hits.csv");
  for (const auto& row : csv.rows) {
    const double hz = std::stod(row.at("frequency_hz"));
    if (row.at("input") == "night.wav on 1420.000000 MHz") {
      EXPECT_NEAR(hz, kLow + 1000, 2);
      EXPECT_NEAR(std::stod(row.at("drift_hz_per_s")), -0.1, 0.01);
    } else {
      EXPECT_EQ(row.at("input"), "night.wav on 1420.010000 MHz");
      EXPECT_NEAR(hz, kHigh + 2000, 2);
      EXPECT_NEAR(std::stod(row.at("drift_hz_per_s")), 0, 0.01);
    }
    // Heard from the first visits to the last.
    EXPECT_LT(row.at("start_time"), "2001-09-09T01:47:10") << row.at("start_time");
    EXPECT_GT(row.at("end_time"), "2001-09-09T01:56:00") << row.at("end_time");
  }
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "search/night-1420.000000MHz.dat"));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "search/night-1420.010000MHz.dat"));
}

// A night of one pass visits every dial once, for less than a spectrum's time: one line says
// so for all of them, and what would give a search, and the run fails.
TEST(SearchProgram, ANightOfOnePassIsOneLineNotOneADial) {
  testing::TempFolder folder;
  SavedAudio saved(folder, 8192);
  ASSERT_NE(saved.wav(), nullptr);
  for (int dial = 0; dial < 50; ++dial) {
    ASSERT_TRUE(saved.add(std::vector<std::uint8_t>(8192, 128), 1000000000 + 2 * dial,
                          1420000000 + 200 * dial));
  }
  saved.close();

  const testing::ProgramRun run = run_search(folder, {"night.wav", "--no-pictures"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "velnard-search: night.wav: 50 of its 50 dials (1420.000000 .. 1420.009800 MHz) hold "
            "less than two spectra of 4 s, not searched; a scan with REPEAT hears each dial "
            "again, --integration makes shorter spectra\n");
}

// The scan's own saved audio, known by its bext chunk as the replay knows it, holds its blocks
// back to back without the time between them: without its list beside it, it is refused in one
// line naming the list, not searched as one continuous stretch (whose drifts would be too fast).
TEST(SearchProgram, SavedAudioWithoutItsListIsRefused) {
  testing::TempFolder folder;
  SavedAudio saved(folder, 8192);
  SNDFILE* wav = saved.wav();
  ASSERT_NE(wav, nullptr);
  SF_BROADCAST_INFO bext = broadcast_info_for(1000000000, 8192);
  ASSERT_EQ(sf_command(wav, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
  const std::vector<std::uint8_t> silence(8192 * 60, 128);
  ASSERT_EQ(sf_write_raw(wav, silence.data(), static_cast<sf_count_t>(silence.size())),
            static_cast<sf_count_t>(silence.size()));
  saved.close();

  const testing::ProgramRun run = run_search(folder, {"night.wav", "--no-pictures"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("velnard-search: night.wav: is the scan's own saved audio", 0), 0u)
      << run.err;
  EXPECT_NE(run.err.find("night.wav.blocks"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST(SearchProgram, InputsItCannotReadAreOneLineEachAndTheRestIsSearched) {
  testing::TempFolder folder;
  folder.write("notes.fil", "not a filterbank");
  folder.write("noise.wav", "RIFF nonsense");
  const Spectra s = testing::tone_spectra(16, 1024, {{100, 0, 10}});
  std::string why;
  ASSERT_TRUE(write_filterbank("good.fil", s, why));
  const testing::ProgramRun run =
      run_search(folder, {"notes.fil", "missing.sigmf-meta", "noise.wav", "good.fil"});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> l;
    std::istringstream in(run.err);
    for (std::string line; std::getline(in, line);)
      l.push_back(line);
    return l;
  }();
  ASSERT_EQ(lines.size(), 3u) << run.err;
  EXPECT_EQ(lines[0].rfind("velnard-search: notes.fil: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("velnard-search: missing.sigmf-meta: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("velnard-search: noise.wav: ", 0), 0u) << lines[2];
  EXPECT_EQ(testing::read_csv(folder.read("search/hits.csv")).rows.size(), 1u);

  const testing::ProgramRun usage = run_search(folder, {"--max-drift", "fast"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_NE(usage.err.find("--max-drift"), std::string::npos) << usage.err;
  EXPECT_EQ(run_search(folder, {}).status, 1);
}

}  // namespace
}  // namespace velnard::search
