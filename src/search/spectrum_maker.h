// Spectra made from samples, as rawspec makes them from voltages: FFTs of N samples under a
// Hann window, the powers of those in M x N samples added into one spectrum, the next M x N
// after it. The FFTs overlap by half (2M - 1 of them a spectrum): the window's tapered ends
// would otherwise leave a third of the samples nearly unheard.
//
//   IQ (SigMF)   N complex samples give N channels, fch1 = centre - rate / 2, foff = rate / N
//   audio (WAV)  N real samples give N / 2 channels from 0 Hz up (the dial's frequency added)
//
// N is the power of two nearest rate / --resolution, M the whole number nearest
// --integration x rate / N (at least 1).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/backends/audio/saved_block_list.h"
#include "search/spectra.h"

namespace velnard::search {

struct SpectrumSettings {
  std::optional<double> resolution_hz;  // none: the defaults below
  std::optional<double> integration_s;
  unsigned jobs = 1;
};

// For 4 Hz channel visits of receiver audio a half-hertz channel and 4 s spectra: a carrier
// at the beam's drift (0.16 Hz/s at most) moves under a channel from one spectrum to the next.
inline constexpr double kAudioResolutionHz = 0.5;
inline constexpr double kAudioIntegrationS = 4.0;
// Wideband IQ: a million channels and 16 s spectra, an hour in 225 of them.
inline constexpr double kIqChannels = 1 << 20;
inline constexpr double kIqIntegrationS = 16.0;

std::size_t fft_length_for(double rate_hz, double resolution_hz);

// Null, with the reason in `why`, when the recording cannot be read. `progress` hears the
// fraction done.
std::optional<Spectra> spectra_from_sigmf(const std::string& path, const SpectrumSettings& settings,
                                          std::string& why,
                                          const std::function<void(double)>& progress = {});
// The spectra of the scan's own saved audio, from the blocks listed beside it
// (read_saved_blocks) of one dial, each FFT placed by its own capture time: the
// k-th spectrum adds the FFTs whose middle falls in [start + k x S, start + (k + 1) x S) for
// S = --integration (default kAudioIntegrationS), start the first block's time. The FFTs are
// the resolution's length, at most the shortest block's (a power of two), overlapped by half
// inside each block. Spectra no block reaches hold none (Spectra::ffts). A dial heard for
// less than two spectra gives its steps (0 or 1) and channels without any power.
std::optional<Spectra> spectra_from_saved_blocks(const std::string& path,
                                                 const std::vector<SavedBlock>& blocks,
                                                 double dial_hz, const SpectrumSettings& settings,
                                                 std::string& why,
                                                 const std::function<void(double)>& progress = {});

// A continuous recording; `dial_hz` is added to every channel's audio frequency. The scan's own
// saved audio (WavSource::gapless) is refused: without its list its blocks have no times.
std::optional<Spectra> spectra_from_wav(const std::string& path, double dial_hz,
                                        const SpectrumSettings& settings, std::string& why,
                                        const std::function<void(double)>& progress = {});

}  // namespace velnard::search
