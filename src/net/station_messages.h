// The messages of this station: what its VELNARD.CFG says about it, and its records as
// detection messages.
#pragma once

#include <string>

#include "exchange/messages.h"
#include "files/settings_file.h"
#include "net/record_follower.h"

namespace velnard::net {

struct StationDescription {
  std::string name;
  exchange::Site site;
  exchange::Beam beam;
  double card_rate_hz =
      0;  // what SAMPLERATE gives: bin k lies (k - 1) x rate / 2048 above the dial
};

StationDescription describe_station(const std::string& name, const ScanConfig& config);

exchange::DetectionMessage detection_message(const FoundRecord& record,
                                             const StationDescription& station);

// The record's identity, FILE@BYTE: where its sky line begins in its file.
std::string record_id(const std::string& file, std::uint64_t offset);

}  // namespace velnard::net
