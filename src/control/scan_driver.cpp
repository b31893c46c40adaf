/*
 * Runs a scan from the banner to the closing message: reads and checks the settings, prepares
 * receiver, screen and sound card, then steps through the channels pass by pass. Each channel
 * visit tunes the receiver, captures and accumulates a number of blocks, and then draws and
 * records what the last of them left in the shared scan state. Escape is polled at several levels,
 * so it unwinds from the capture outwards to an orderly shutdown, while a fatal problem leaves
 * through ProgramExit instead. A separate check reads the same settings beforehand without
 * touching any hardware.
 */
#include "control/scan_driver.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "capture/sound_blaster.h"
#include "control/progress_line.h"
#include "control/settings.h"
#include "display/page_layout.h"
#include "display/plots.h"
#include "display/screen_layout.h"
#include "keys/escape.h"
#include "radio/civ_command.h"
#include "records/record_files.h"
#include "sky/doppler.h"
#include "sky/sky_line.h"
#include "spectrum/accumulation.h"
#include "spectrum/detection.h"
#include "spectrum/spectrum_types.h"

namespace velnard {

// Polls the clock until its whole-second reading has advanced by n. The first reading may fall
// late in a second, so a wait of 3 lasts between 2 and 3 seconds. Escape is not looked at here.
void wait_seconds(Clock& clock, int n) {
  const std::int64_t first = clock.calendar_seconds();
  while (clock.calendar_seconds() - first < n) {
  }
}

namespace {

using TextLine = std::array<char, 80>;

// The driver's running values, alive for the whole run.
struct ScanState {
  // Set above 0 only by a start frequency, and put back to 0 after the first pass.
  std::int32_t first_channel = 0;  // where the next pass starts
  std::int32_t channel = 0;
  // The channel's frequency before config_.offset is added. dial_hz adds the offset, takes the
  // magnitude and scales to hertz: with an offset of 0, 14200100 becomes 1420.01 MHz.
  double frequency = 0.0;  // 100 Hz units
  std::uint32_t block = 0;
  SpectrumState spectrum;  // accumulator, block_mean, block_power, plot_scale, drift
  CarrierMask carrier_mask{};
  // A bin number counted from 1, so that 0 can mean that no carrier was found.
  std::int32_t strongest_carrier = 0;
  std::uint16_t waterfall_row = 0;
  TextLine sky_line{};
  TextLine frequency_line{};
  RecordFiles records;
  CivCommands civ;
  CaptureBuffer capture;
  MemoryBlock waterfall_save;
};

constexpr const char* kBanner = "VELNARD V1.05\n";

constexpr const char* kCredit =
    "Drift-scan carrier search for amateur radio-astronomy stations, by the VELNARD developers\n";

// Takes warnings in, and drops the echo, for a reading of the settings file
// that only checks them.
class QuietConsole : public Console {
 public:
  void print(std::string_view) override {}
  // Copies the line, since the view's text need not outlive the call.
  void warn(std::string_view line) override { warnings.emplace_back(line); }
  std::vector<std::string> warnings;
};

// One run of the program. start_up must finish before pass_loop, which relies on the checked
// settings, the DMA window and a DSP that has answered.
class Scan {
 public:
  Scan(ScanServices& services) : s_(services) {}

  int run(int argc, const char* const* argv) {
    start_up(argc, argv);
    pass_loop();
    shut_down();
    return 0;
  }

 private:
  void start_up(int argc, const char* const* argv) {
    // Filled before load_settings is handed the same commands; the other order would overwrite
    // whatever it had put there. check_start keeps this order too.
    fill_civ_commands(state_.civ);
    s_.console.print(kBanner);
    s_.console.print(kCredit);
    s_.console.print("\n\n");
    wait_seconds(s_.clock, 3);
    load_settings(config_, state_.civ, s_.console);
    s_.console.print("Press <ESC> to exit program\n");
    wait_seconds(s_.clock, 3);

    state_.first_channel = 0;
    // The division is in whole numbers: a rate of 8000 gives a width of 3. The carrier's frequency
    // in channel_body is worked out separately, from the card's rate and in floating point.
    state_.spectrum.bin_width =
        static_cast<float>(static_cast<std::uint32_t>(config_.sample_rate) / 2048u);
    state_.spectrum.clock_seconds = processor_seconds(s_.clock);
    const CommandLine command_line = read_command_line(argc, argv);
    if (command_line.refusal) {
      s_.console.warn(*command_line.refusal);
      s_.console.exit(1);
    }
    const std::optional<std::int32_t> start_frequency = command_line.start_frequency;
    // Comes before the channel arithmetic and the first command to the receiver, so refused
    // settings reach neither.
    if (auto problem = check_settings(config_, start_frequency)) {
      s_.console.warn(*problem);
      s_.console.exit(1);
    }
    accumulation_ = accumulation_settings(config_);
    if (start_frequency) {
      // The difference is taken in 64 bits because two 32-bit values can differ by more than 32
      // bits hold. The division drops the remainder: with START=14200000 and STEP=25, a start
      // frequency of 14200110 gives 110 / 25 = channel 4, which is tuned at 14200100.
      state_.first_channel = static_cast<std::int32_t>(
          (static_cast<std::int64_t>(*start_frequency) - config_.start) / config_.step);
      // Only a warning: the channel loop is then not entered in the first pass. With no channels
      // at all there is no last channel to name, so nothing is said.
      if (config_.channels > 0 && state_.first_channel >= config_.channels) {
        warn_start_beyond_last_channel(*start_frequency);
      }
    }

    // escape_seen_ only decides whether the last wait of the start-up is skipped; pass_loop polls
    // the keyboard for itself.
    escape_seen_ = send_civ_command(state_.civ.mode, config_.com_index, s_.serial, s_.keyboard);
    setup_screen(s_.graphics);
    draw_frame(s_.graphics);

    // Twice the size of the window, so that a whole 64 KiB page fits wherever the block begins. A
    // block at physical 2A340h gets its window at 30000h, which ends at 3FFFFh, well inside the
    // block's end at 4A33Fh.
    state_.capture.block = s_.memory.allocate(kCaptureBufferSize);
    if (!state_.capture.block) malloc_error();
    // The waterfall's save area, the memory a scroll through a saved image
    // needs, is held for the whole run; the scroll moves the rows within the
    // page itself.
    state_.waterfall_save = s_.memory.allocate(s_.graphics.image_size(
        kWaterfallSaveX1, kWaterfallSaveY1, kWaterfallSaveX2, kWaterfallSaveY2));
    if (!state_.waterfall_save) malloc_error();
    locate_dma_window(state_.capture, s_.memory);

    set_civ_af_level(state_.civ.af_level, config_.high_volume);
    if (config_.flags & scan_flags::kVolumeOn) {
      // The |= keeps an Escape seen during the mode command, and still sends this one.
      escape_seen_ |=
          send_civ_command(state_.civ.af_level, config_.com_index, s_.serial, s_.keyboard);
    }
    dsp_reset(s_.bus, config_.port, s_.console);
    dsp_set_time_constant(s_.bus, time_constant_for(config_.sample_rate), config_.port);
    // A run stopped while its receiver would not answer ends now, not after the wait.
    if (!escape_seen_) wait_seconds(s_.clock, 3);

    // Bins are numbered from 1 here and in the carrier arithmetic, so element 0 is left alone.
    for (int bin = 1; bin <= kSpectrumBins; ++bin)
      state_.spectrum.accumulator[bin] = 0.0f;
    state_.spectrum.block_power = 0.0f;
  }

  void warn_start_beyond_last_channel(std::int32_t start_frequency) {
    // With START=14200000, STEP=25 and CHANNEL=4 the last channel is number 3, at 14200075.
    const std::int64_t last =
        static_cast<std::int64_t>(config_.channels - 1) * config_.step + config_.start;
    char message[300];
    std::snprintf(message, sizeof message,
                  "velnard: the start frequency %d is channel %d, beyond the last one (channel %d "
                  "at %lld: START=%d STEP=%d CHANNEL=%d); the first pass scans nothing%s",
                  start_frequency, state_.first_channel, config_.channels - 1,
                  static_cast<long long>(last), config_.start, config_.step, config_.channels,
                  (config_.flags & scan_flags::kRepeat) ? ", the next begin at channel 0" : "");
    s_.console.warn(message);
  }

  // The frequency the frequency line shows, in hertz.
  double dial_hz() const { return 100.0 * std::fabs(config_.offset + state_.frequency); }

  // The live line on a terminal; composed only when the console will show it.
  void show_progress() {
    if (!s_.console.status_wanted()) return;
    ScanProgress progress;
    progress.elapsed_ms = s_.clock.processor_ms();
    progress.pass = pass_;
    progress.channel = state_.channel;
    progress.last_channel = config_.channels - 1;
    progress.frequency_hz = dial_hz();
    progress.blocks = blocks_;
    progress.carriers = carriers_;
    progress.last_carrier_hz = last_carrier_hz_;
    s_.console.show_status(progress_line(progress));
  }

  [[noreturn]] void malloc_error() {
    s_.console.print("Malloc Error\n");
    s_.console.exit(1);
  }

  // Escape is asked about again at each level after capture_block has returned on it. With kRepeat
  // set, the run ends only if escape_pressed still reports the key at the top of this loop.
  void pass_loop() {
    for (;;) {
      if (escape_pressed(s_.keyboard)) return;
      if (!(config_.flags & scan_flags::kRun)) return;
      // Without kRepeat the run flag is cleared as the pass begins, so this pass is completed and
      // the next turn of the loop returns.
      if (!(config_.flags & scan_flags::kRepeat)) config_.flags &= ~scan_flags::kRun;
      ++pass_;
      for (state_.channel = state_.first_channel; state_.channel < config_.channels;
           ++state_.channel) {
        channel_body();
        if (escape_pressed(s_.keyboard)) break;
      }
      // The start frequency shortens only the first pass: one begun at channel 4 is followed by
      // passes from channel 0.
      state_.first_channel = 0;
    }
  }

  void channel_body() {
    // In range: check_settings refused any channel outside 0..99999999.
    const std::int32_t f = state_.channel * config_.step + config_.start;
    state_.frequency = f;
    set_civ_frequency(state_.civ.frequency, f);
    send_civ_command(state_.civ.frequency, config_.com_index, s_.serial, s_.keyboard);
    show_progress();
    // Doppler drift grows in proportion to the observed frequency, so it is worked out anew for
    // each channel, from the dial frequency with the offset included.
    state_.spectrum.drift_rate = static_cast<float>(
        dial_hz() * static_cast<double>(doppler_rate_factor(config_.longitude, config_.latitude,
                                                            config_.altitude, config_.azimuth)));
    start_channel_spectrum(state_.channel, accumulation_, state_.spectrum);

    // Escape ends the visit after the block in hand; the drawing and recording below still take
    // place with what has been accumulated so far.
    for (state_.block = 0; state_.block < static_cast<std::uint32_t>(config_.average);
         ++state_.block) {
      block_body();
      if (escape_pressed(s_.keyboard)) break;
    }
    // A visit that ran no block (AVERAGE 0) measured nothing: it draws no
    // waterfall line and writes no record or log entry.
    if (config_.average == 0) return;

    // The mask, the strongest carrier and both text lines come from the visit's last block_body.
    // Had no block run, they would still be those of the previous channel. The row and its label
    // share waterfall_row, so it is advanced only after both are drawn.
    draw_waterfall_row(s_.graphics, state_.spectrum.accumulator, state_.spectrum.plot_scale,
                       state_.carrier_mask, config_.flags & scan_flags::kLogarithmic,
                       state_.waterfall_row);
    draw_time_label(s_.graphics, state_.sky_line.data(), state_.waterfall_row);
    advance_waterfall(s_.graphics, state_.waterfall_row);
    // Bin 1 lies at the dial frequency, hence the subtraction of 1 below. At a card rate of 8192
    // Hz a bin is 4 Hz wide, and bin 257 lies 256 * 4 = 1024 Hz above the dial.
    if (state_.strongest_carrier != 0) {
      // The strongest carrier's bin at the rate the card samples at, as the
      // alarm, velnard-view and velnard-net tell it.
      const double carrier_hz =
          dial_hz() + (state_.strongest_carrier - 1) * card_rate_hz(config_.sample_rate) / 2048;
      ++carriers_;
      last_carrier_hz_ = carrier_hz;
      show_carriers(s_.graphics, state_.spectrum.accumulator, state_.spectrum.plot_scale,
                    state_.carrier_mask, state_.sky_line.data(), state_.frequency_line.data());
      if (config_.flags & scan_flags::kRecord) {
        write_record(state_.records, state_.sky_line.data(), state_.frequency_line.data(),
                     state_.spectrum.accumulator, state_.spectrum.plot_scale, state_.carrier_mask,
                     (config_.flags & scan_flags::kLogCarriers) != 0, s_.console);
      }
      if (config_.flags & scan_flags::kAlarm) {
        const bool recorded = (config_.flags & scan_flags::kRecord) != 0;
        // Runs after write_record, so that the name and line passed on belong to this visit's
        // record. When recording is off they are null and 0.
        run_alarm(s_.command, {state_.sky_line.data(), state_.frequency_line.data(), dial_hz(),
                               state_.strongest_carrier, carrier_hz,
                               recorded ? state_.records.record_name.data() : nullptr,
                               recorded ? state_.records.last_record_line : 0});
        if (config_.flags & scan_flags::kRedraw) draw_frame(s_.graphics);
      }
    }
    // Outside the carrier branch: the power log gets an entry for a visit without a carrier as
    // well.
    if (config_.flags & scan_flags::kLogPower) {
      write_power_log(state_.records, state_.sky_line.data(), state_.frequency_line.data(),
                      s_.console);
    }
    s_.graphics.present(Graphics::Moment::channel_done);
  }

  void block_body() {
    // Moves SAMPLES + 200 bytes, so 2048 samples make a capture of 2248. It also returns on
    // Escape, and the rest of this method runs then too.
    capture_block(s_.bus, s_.keyboard, capture_length(config_.samples), state_.capture.dma_window,
                  config_.port);
    accumulate_block(state_.capture.window, state_.capture.first_sample, accumulation_,
                     state_.spectrum, s_.clock);
    draw_sample_trace(s_.graphics, state_.capture.first_sample, config_.samples);
    draw_spectrum_plot(s_.graphics, state_.spectrum.accumulator, state_.spectrum.plot_scale,
                       kUpperBaseline);
    // Searches the sum of the blocks so far, so each block replaces the previous verdict and the
    // last one stands for the visit. It must precede format_frequency_line, which is given the
    // strongest carrier.
    state_.strongest_carrier = detect_carriers(state_.spectrum.accumulator, config_.bandwidth,
                                               config_.trigger, state_.carrier_mask);
    s_.graphics.set_text_position(kSkyTextRow, 1);
    // Composed again with the clock for every block, so the line that a record or log entry
    // receives is the one from the visit's last block.
    compose_sky_line(state_.sky_line.data(), config_.longitude, config_.latitude, config_.altitude,
                     config_.azimuth, s_.clock);
    s_.graphics.output_text(state_.sky_line.data());
    s_.graphics.set_text_position(kFrequencyTextRow, 1);
    format_frequency_line(state_.frequency_line.data(), state_.frequency, config_.offset,
                          state_.spectrum.block_mean, state_.spectrum.block_power,
                          state_.strongest_carrier);
    s_.graphics.output_text(state_.frequency_line.data());
    s_.graphics.present(Graphics::Moment::block_done);
    ++blocks_;
    show_progress();
  }

  void shut_down() {
    // Must stay ahead of the release: after an Escape in mid-capture the controller may still be
    // writing into the block.
    stop_capture(s_.bus);
    s_.memory.release(state_.capture.block);
    set_civ_af_level(state_.civ.af_level, config_.low_volume);
    if (config_.flags & scan_flags::kVolumeOn) {
      send_civ_command(state_.civ.af_level, config_.com_index, s_.serial, s_.keyboard);
    }
    s_.graphics.set_video_mode(kVideoModeAtStart);
    s_.console.print("End VELNARD\n");
  }

  // Held by reference, so the services must outlive the scan.
  ScanServices& s_;
  ScanConfig config_;
  AccumulationSettings accumulation_;  // what the spectrum reads of config_
  ScanState state_;
  bool escape_seen_ = false;  // a start-up command ended on Escape
  // For the live line only.
  std::int64_t pass_ = 0;
  std::uint64_t blocks_ = 0;
  std::uint64_t carriers_ = 0;  // channel visits that ended with a carrier
  double last_carrier_hz_ = 0.0;
};

}  // namespace

// Goes through the settings as start_up does, but gathers the warnings instead of showing them.
// The first refusal ends the check: the command line, then the settings path, then the settings
// themselves.
StartCheck check_start(const CommandLine& command_line, const char* settings_path) {
  StartCheck check;
  if (command_line.refusal) {
    check.refusal = command_line.refusal;
    return check;
  }
  // Read only once it is known to be a file: a device or a FIFO could be read
  // for ever, or block its reader.
  if (auto problem = settings_file_problem(settings_path)) {
    check.refusal = problem;
    return check;
  }
  CivCommands civ;
  fill_civ_commands(civ);
  QuietConsole quiet;
  load_settings(check.config, civ, quiet, settings_path);
  check.warnings = std::move(quiet.warnings);
  check.refusal = check_settings(check.config, command_line.start_frequency);
  // Set only for accepted settings; after a refusal it keeps its initial value.
  if (!check.refusal) check.card_rate_hz = card_rate_hz(check.config.sample_rate);
  return check;
}

// Returns 0 after a scan that reached shut_down, including one ended by Escape, and otherwise the
// status carried by ProgramExit.
int run_scan(int argc, const char* const* argv, ScanServices& services) {
  try {
    Scan scan(services);
    return scan.run(argc, argv);
  } catch (const ProgramExit& exit) {
    return exit.status;
  }
}

}  // namespace velnard
