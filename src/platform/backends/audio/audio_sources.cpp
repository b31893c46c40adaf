/*
 * Holds the table of audio sources that can be chosen, with the function that makes each. A maker
 * fills in AudioMade: owned for a source it created, borrowed for one that belongs elsewhere, and
 * replay when the source plays a recording. It returns a text for a choice that is refused, and
 * nothing otherwise. A device or recording that fails to open is not refused: it gets a warning
 * and leaves AudioMade empty, which means a card that does not answer.
 */
#include "platform/backends/audio/audio_sources.h"

#include <cstdio>
#include <string>

#include "platform/backends/audio/alsa_source.h"
#include "platform/backends/audio/resampler.h"
#include "platform/backends/audio/sky_source.h"
#include "platform/backends/audio/wav_source.h"
#include "platform/backends/sdr/sdr_receiver.h"

namespace velnard {

namespace {

// A device that cannot be opened is a card whose DSP does not answer; one line says why.
std::optional<std::string> make_alsa(const AudioChoice& choice, const AudioWiring& wiring,
                                     AudioMade& made) {
  std::string why;
  made.owned = AlsaSource::open(choice.argument, why, wiring.warn);
  // why is filled in by open() and goes into the warning; the function still returns nothing, so
  // the choice stands without a source.
  if (!made.owned) {
    wiring.console.warn("velnard: VELNARD_AUDIO: the ALSA capture device '" + choice.argument +
                        "' cannot be opened: " + why + "; the Sound Blaster will not answer");
  }
  return std::nullopt;
}

std::optional<std::string> make_wav(const AudioChoice& choice, const AudioWiring& wiring,
                                    AudioMade& made) {
  std::string why;
  std::unique_ptr<WavSource> recording = WavSource::open(choice.argument, why);
  if (!recording) {
    wiring.console.warn("velnard: VELNARD_AUDIO=wav:" + choice.argument +
                        ": the recording cannot be read: " + why +
                        "; the Sound Blaster will not answer");
    return std::nullopt;
  }
  // Converted to the card's rate, if it is not near it: as far as a converter goes.
  const double rate = recording->file_rate_hz();
  // A card rate of 0 skips the check. Otherwise a file at 48000 Hz for a card at 150 Hz is 320
  // times apart and is refused, while rates that match need no converter and pass.
  if (wiring.card_rate_hz > 0 && !rates_match(rate, wiring.card_rate_hz) &&
      !Resampler::converts(wiring.card_rate_hz / rate)) {
    char why[200];
    std::snprintf(why, sizeof why,
                  "its rate of %.10g Hz cannot be converted to the card's %.2f Hz (%s), more "
                  "than 256 times apart",
                  rate, wiring.card_rate_hz, std::string(wiring.card_rate_setting).c_str());
    // Unlike an unreadable file, this is returned as a problem and not just warned about.
    return "velnard: VELNARD_AUDIO=wav:" + choice.argument + ": " + why;
  }
  // The plain pointer has to be taken before the move empties recording. It does not own the
  // source, so it is good only as long as made.owned keeps it.
  made.replay = recording.get();
  made.owned = std::move(recording);
  return std::nullopt;
}

// Heard through the first emulated receiver's dial; without one (a real
// receiver, or none) the sky stays at the power-on 1420.0000 MHz.
std::optional<std::string> make_sky(const AudioChoice&, const AudioWiring& wiring,
                                    AudioMade& made) {
  SkySettings sky;
  // The sky's settings are parsed first; if they are wrong, the problem is returned and no source
  // is made.
  if (auto problem = parse_sky(std::string(wiring.sky), sky)) return problem;
  made.owned = std::make_unique<SkySource>(sky, wiring.dial);
  return std::nullopt;
}

std::optional<std::string> make_software_receiver(const AudioChoice&, const AudioWiring& wiring,
                                                  AudioMade& made) {
  SdrReceiver* receiver = wiring.software_receiver;
  if (!receiver) return "velnard: VELNARD_AUDIO=sdr: the software receiver has no input";
  // The receiver is lent by the wiring and must outlive its use here. It counts as a replay only
  // when its own input is a recording.
  made.borrowed = receiver;
  if (receiver->replays()) made.replay = receiver;
  return std::nullopt;
}

// Fields a row leaves out keep their defaults. The "none" row names no maker, so code that walks
// the table has to allow for that before calling make.
constexpr AudioBackend kRows[] = {
    {.name = "alsa",
     .takes = Takes::word_or_argument,
     .forms = {"alsa", "alsa:DEVICE"},
     .help = "an ALSA capture device (arecord -l lists them)",
     .default_argument = "default",
     .make = make_alsa},
    {.name = "wav",
     .takes = Takes::argument,
     .forms = {"wav:PATH", "wav:-"},
     .uses = {"wav:PATH (wav:- for standard input)"},
     .help = "a recording to replay (WAV, FLAC, anything libsndfile reads; the run ends at its "
             "end; - or a FIFO for a stream, the keys then from the terminal)",
     .make = make_wav,
     .traits = {.recording_origination = recording_origination}},
    {.name = "sim", .forms = {"sim"}, .help = "the simulated sky", .make = make_sky},
    {.name = "sdr",
     .forms = {"sdr"},
     .help = "the software receiver (VELNARD_SDR)",
     .make = make_software_receiver,
     .traits = {.software_receiver = true}},
    {.name = "none", .forms = {"none"}, .help = "no card"},
};

}  // namespace

// The span only points at kRows, which lives as long as the program, so copies of it stay valid.
const std::span<const AudioBackend> kAudioSources(kRows);

}  // namespace velnard
