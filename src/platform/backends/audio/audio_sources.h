// The sources of the Sound Blaster's audio, as VELNARD_AUDIO chooses them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/backends/backend_table.h"
#include "platform/backends/warn.h"
#include "platform/receiver_dial.h"
#include "platform/replayed_recording.h"
#include "platform/sample_source.h"
#include "platform/services/console.h"

namespace velnard {

class SdrReceiver;
struct AudioChoice;

// What the PC hands an audio source as it is made.
struct AudioWiring {
  Console& console;
  Warn warn;
  std::string_view sky;                      // VELNARD_SKY
  const ReceiverDial* dial;                  // the first emulated receiver's; null: none
  SdrReceiver* software_receiver = nullptr;  // opened for the row that is it
  double card_rate_hz = 0;                   // what SAMPLERATE sets the card to; 0: unknown
  std::string_view card_rate_setting = {};   // "SAMPLERATE=8192"
};

// What it made: the samples the DSP reads, its own or the software receiver's
// (neither: a card that does not answer), and the recording they replay, for
// the progress line.
struct AudioMade {
  std::unique_ptr<SampleSource> owned;
  SampleSource* borrowed = nullptr;
  const ReplayedRecording* replay = nullptr;
};

struct AudioTraits {
  // The argument is the path of a recording ("-": standard input), replayed on
  // its own time: this reads when its first sample was taken, before the PC is
  // built. Null for a live source.
  std::optional<double> (*recording_origination)(const std::string& path) = nullptr;
  // The software receiver, opened from VELNARD_SDR before anything else;
  // VELNARD_COMn=sdr and the VELNARD_SDR variables go with it.
  bool software_receiver = false;
};

// Null: no card.
using MakeAudio = std::optional<std::string> (*)(const AudioChoice& choice,
                                                 const AudioWiring& wiring, AudioMade& made);
using AudioBackend = Backend<AudioChoice, MakeAudio, AudioTraits>;

struct AudioChoice {
  const AudioBackend* backend = nullptr;
  std::string argument;  // the ALSA device, or the recording's path
};

extern const std::span<const AudioBackend> kAudioSources;

}  // namespace velnard
