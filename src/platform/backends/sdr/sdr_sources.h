// The software receiver's input, as VELNARD_SDR chooses it: an SDR or a
// recording, opened before anything else is touched.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/backends/backend_table.h"
#include "platform/backends/sdr/iq_file_reader.h"
#include "platform/backends/sdr/iq_format.h"
#include "platform/backends/sdr/soapy_device.h"

namespace velnard {

struct SdrChoice;

// What was opened: an SDR or a recording, and what it is, as a SigMF
// recording's core:hw names it.
struct SdrInput {
  std::unique_ptr<SoapyDevice> device;
  std::unique_ptr<IqFileReader> recording;
  std::string hardware;
};

struct SdrTraits {
  // A recording, replayed as it was made: the VELNARD_SDR_ variables that set
  // up a device have no place beside it.
  bool recording = false;
};

// `device` holds what the other VELNARD_SDR_ variables ask of an SDR.
using MakeSdr = std::optional<std::string> (*)(const SdrChoice& choice,
                                               const SoapyDeviceOptions& device, SdrInput& input);
using SdrBackend = Backend<SdrChoice, MakeSdr, SdrTraits>;

struct SdrChoice {
  const SdrBackend* backend = nullptr;
  std::string argument;  // device: SoapySDR's device arguments, empty for the first found
  std::string path;      // a recording's
  IqFormat raw_format = IqFormat::cu8;  // a raw capture's, with its centre and rate
  double raw_centre_hz = 0.0;
  double raw_rate_hz = 0.0;
};

extern const std::span<const SdrBackend> kSdrSources;

}  // namespace velnard
