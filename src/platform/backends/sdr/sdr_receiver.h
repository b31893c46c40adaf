// The software receiver: one object that is the CI-V receiver on a serial
// port, the dial, and the Sound Blaster's sample source, over an SDR (through
// SoapySDR) or a wideband IQ recording.
//
// CI-V: set frequency moves the dial; set mode takes upper sideband (01) and
// refuses every other mode with FA and one warning line; AF level scales the
// audio (0: silence, 128). It answers whatever address the program uses.
//
// Audio: the upper sideband of the dial, RF dial .. dial + R/2 for the card's
// rate R, through the demodulator, as unsigned 8-bit around 128.
//
// An SDR is tuned by the plan in sdr_span.h: a dial whose band leaves the
// usable span retunes the hardware at once. A transfer at the dial of the one
// before, soon after it, carries on with the demodulator; any other begins
// afresh, the demodulator filled from the samples just before it (they are
// held), so a block starts clean.
//
// Recording: each transfer takes the sample the recording holds at its time
// (the recording's own clock runs with the virtual one from its first sample);
// in a recording VELNARD saved, each transfer takes the next capture and begins
// as that capture says the run began it. A dial whose band the recording does
// not cover is reported once and hears nothing. At the end of the data (also
// where the file is found cut short while it is read: one line says so) the
// source has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/backends/sdr/iq_file_reader.h"
#include "platform/backends/sdr/sdr_demodulator.h"
#include "platform/backends/sdr/sdr_span.h"
#include "platform/backends/sdr/sigmf_writer.h"
#include "platform/backends/sdr/soapy_device.h"
#include "platform/backends/serial/civ_receiver.h"
#include "platform/receiver_dial.h"
#include "platform/replayed_recording.h"
#include "platform/sample_source.h"
#include "platform/services/console.h"

namespace velnard {

class SdrReceiver : public CivReceiver,
                    public ReceiverDial,
                    public SampleSource,
                    public ReplayedRecording {
 public:
  static constexpr double kPowerOnDialHz = 1420000000.0;
  using Calendar = std::function<double(double timebase_s)>;

  // `calendar` turns timebase seconds into calendar seconds (for saved captures).
  SdrReceiver(Timebase& timebase, std::unique_ptr<SoapyDevice> device, Console& console,
              Calendar calendar);
  SdrReceiver(Timebase& timebase, std::unique_ptr<IqFileReader> recording, Console& console,
              Calendar calendar);
  ~SdrReceiver() override;

  // Saves every sample the demodulator takes, transfer by transfer.
  void save_to(std::unique_ptr<SigmfWriter> writer) { writer_ = std::move(writer); }
  // Takes the input's I and Q the other way round (a device that delivers them
  // swapped), before anything hears or saves them.
  void swap_iq(bool swap) { swap_iq_ = swap; }
  IqFormat iq_format() const;
  double iq_rate_hz() const;

  // ReceiverDial
  double tuned_hz() const override { return tuned_hz_.load(); }
  int mode() const override { return mode_.load(); }
  int af_level() const override { return af_level_.load(); }

  // SampleSource
  bool paces_itself() const override { return device_ != nullptr; }
  void start(double rate_hz, double t_s) override;
  std::size_t read(std::uint8_t* out, std::size_t n, double wait_s) override;
  void stop(bool whole) override;
  bool ended() const override;
  bool holds(std::size_t n) override;
  double seconds_left() const override;

  // ReplayedRecording (a recording only)
  bool replays() const { return recording_ != nullptr; }
  double seconds_read() const override;
  std::optional<double> duration_s() const override;

 protected:
  bool carry_out(const CivRequest& request) override;
  bool addressed(std::uint8_t to) const override;

 private:
  SdrReceiver(Timebase& timebase, Console& console, Calendar calendar);
  void pass_on_messages();
  void begin_live();
  void begin_replay(double t_s);
  enum class Start { either, afresh, carrying_on };
  // The transfer's audio begins at IQ sample `transfer`, of a run of samples at
  // one centre from `run_start` on, at calendar time transfer_calendar_s.
  void begin_transfer(std::uint64_t run_start, std::uint64_t transfer, double centre_hz,
                      double transfer_calendar_s, Start how);
  // Whether the demodulator would carry on into such a transfer, at the present dial.
  bool carries_on(std::uint64_t run_start, std::uint64_t transfer, double centre_hz,
                  Start how) const;
  // Whether such a transfer would give n audio samples before the data ends (counted).
  bool gives(std::uint64_t run_start, std::uint64_t transfer, double centre_hz, Start how,
             std::size_t n) const;
  // A recording VELNARD saved: a capture a transfer.
  bool saved_transfers() const;
  // After a transfer: whether a transfer of n samples begun from now on is whole.
  bool next_gives(std::size_t n) const;
  std::size_t fetch(double wait_s);
  // The device is gone: from now on silence at the card's rate.
  void go_silent();
  std::size_t silence(std::uint8_t* out, std::size_t n, double wait_s);
  bool band_heard(double centre_hz) const;

  Console& console_;
  Calendar calendar_;
  std::unique_ptr<SoapyDevice> device_;
  std::unique_ptr<IqFileReader> recording_;
  std::unique_ptr<SigmfWriter> writer_;
  std::unique_ptr<SdrDemodulator> demodulator_;

  std::atomic<double> tuned_hz_{kPowerOnDialHz};
  std::atomic<int> mode_{0x01};
  std::atomic<int> af_level_{255};
  std::set<int> refused_modes_;

  // The running transfer.
  bool waiting_for_samples_ = false;  // an SDR: the transfer begins once samples are held
  double start_t_s_ = 0.0;
  double dial_hz_ = kPowerOnDialHz;
  double centre_hz_ = 0.0;
  bool heard_ = true;    // the band lies in the span
  bool silent_ = false;  // the device is gone: silence at the card's rate
  std::uint64_t silence_given_ = 0;
  double silence_from_s_ = 0.0;
  std::uint64_t cursor_ = 0;  // the next IQ sample to take
  std::size_t discard_ = 0;   // audio samples still to drop (made from the lead)
  // The demodulator since its last reset: it began at IQ sample origin_ and has
  // made made_ audio samples; flowing_ while it may carry on at flow_dial_hz_.
  bool flowing_ = false;
  double flow_dial_hz_ = 0.0;
  std::uint64_t origin_ = 0;
  std::uint64_t made_ = 0;
  std::uint64_t transfer_iq_ = 0;  // the IQ sample where the transfer's audio begins
  bool transfer_running_ = false;
  std::size_t last_length_ = 0;    // audio samples of the last whole transfer
  std::uint64_t audio_given_ = 0;  // in this transfer
  std::vector<float> audio_;       // made, not yet read
  std::size_t taken_ = 0;
  std::vector<std::uint8_t> raw_;  // from the device, or the recording's put right
  bool swap_iq_ = false;

  // A recording.
  std::optional<double> epoch_s_;  // the first transfer's timebase time
  std::uint64_t position_ = 0;     // where the next transfer may begin at the earliest
  std::optional<std::size_t> capture_used_;
  bool data_done_ = false;
  bool outside_reported_ = false;
  double card_rate_hz_ = 0.0;
};

}  // namespace velnard
