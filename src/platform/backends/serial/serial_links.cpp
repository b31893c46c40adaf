/*
 * Turns the value of a serial-port variable into a link. A row of kRows pairs the forms a value
 * may take with a parse function, where it needs one, that fills SerialChoice, and a make function
 * that reads that choice and the wiring and fills SerialMade. Both kinds return an error message,
 * or nothing on success, and parsing has to come first because make relies on the fields it
 * filled. The hamlib and rigctld rows differ in parsing but share make_hamlib.
 */
#include "platform/backends/serial/serial_links.h"

#include <algorithm>
#include <vector>

#include "platform/backends/sdr/sdr_receiver.h"
#include "platform/backends/serial/hamlib_receiver.h"
#include "platform/backends/serial/sim_receiver.h"
#include "platform/backends/serial/tty_link.h"
#include "text/number_text.h"

namespace velnard {

namespace {

// "300, 600, ... 57600 or 115200"
std::string civ_line_rates() {
  std::vector<std::string> rates;
  for (int rate : kCivLineRates)
    rates.push_back(std::to_string(rate));
  // The views point into rates, which stays alive until the returned text has been made.
  return alternatives(std::vector<std::string_view>(rates.begin(), rates.end()));
}

// PATH or PATH@BAUD.
std::optional<std::string> parse_tty(const Value& value, SerialChoice& choice) {
  if (value.text.empty()) {
    return "velnard: " + std::string(value.variable) + " is empty; use " + value.uses;
  }
  // Without an '@' the whole argument is the path and baud stays unset, which leaves the rate to
  // the line settings the program asks for.
  choice.device = choice.argument;
  // The last '@' is the one that counts, so a path may hold an earlier one as long as a rate
  // follows the last: /dev/ttyUSB0@19200 splits at 12 into /dev/ttyUSB0 and 19200.
  if (const std::size_t at = choice.argument.rfind('@'); at != std::string::npos) {
    int baud = 0;
    const bool known =
        parse_whole(std::string_view(choice.argument).substr(at + 1), baud) &&
        std::find(kCivLineRates.begin(), kCivLineRates.end(), baud) != kCivLineRates.end();
    // An '@' in first place leaves no path before it, and is refused even when the rate is a known
    // one.
    if (!known || at == 0) {
      return value.not_usable("PATH@SPEED takes a rate a CI-V radio offers: " + civ_line_rates());
    }
    choice.device = choice.argument.substr(0, at);
    choice.baud = baud;
  }
  return std::nullopt;
}

// MODEL[:DEVICE[:SPEED]]
std::optional<std::string> parse_hamlib(const Value& value, SerialChoice& choice) {
  const std::string& rest = choice.argument;
  const std::size_t colon = rest.find(':');
  // With no colon, substr(0, npos) takes the whole argument as the model number.
  if (!parse_whole(std::string_view(rest).substr(0, colon), choice.model) || choice.model <= 0) {
    return value.not_usable("MODEL is a rig model number as `rigctl -l` lists it; use " +
                            value.uses);
  }
  // Only the first colon splits: 3073:/dev/ttyUSB0:19200 gives model 3073 and device
  // /dev/ttyUSB0:19200, whose speed is left for HamlibReceiver::open to tell apart.
  if (colon != std::string::npos) choice.device = rest.substr(colon + 1);
  return std::nullopt;
}

// HOST[:PORT], an IPv6 address in brackets: [::1]:4532
std::optional<std::string> parse_rigctld(const Value& value, SerialChoice& choice) {
  const std::string& rest = choice.argument;
  const bool bracketed = !rest.empty() && rest[0] == '[';
  // For [::1]:4532 the bracket is at 4, so the host is [::1] and the tail :4532. A missing ']'
  // makes npos + 1 wrap to 0, which leaves the host empty and has it refused below. With neither
  // bracket nor colon host_end is npos, and the whole argument is the host.
  const std::size_t host_end = bracketed ? rest.find(']') + 1 : rest.find(':');
  const std::string host = rest.substr(0, host_end);
  const std::string tail = host_end < rest.size() ? rest.substr(host_end) : "";
  if (host.empty() || host == "[]") {
    return value.not_usable("HOST is a name or an address ([ADDRESS] for IPv6); use " + value.uses);
  }
  int port = kRigctldPort;
  if (!tail.empty() && (tail[0] != ':' || !parse_whole(std::string_view(tail).substr(1), port) ||
                        port < 1 || port > 65535)) {
    return value.not_usable("PORT is a TCP port 1..65535 (rigctld's own is 4532); use " +
                            value.uses);
  }
  // The port is written out even when it was not given, so radio.local becomes radio.local:4532.
  // With the model set as well, make_hamlib needs no case of its own for rigctld.
  choice.device = host + ":" + std::to_string(port);
  choice.model = kNetRigctlModel;
  return std::nullopt;
}

// A tty is opened at its first use (or when the PC opens the receiver's port at start).
std::optional<std::string> make_tty(const SerialChoice& choice, const SerialWiring& wiring,
                                    SerialMade& made) {
  // Nothing can fail here: a path that cannot be opened shows up later, as a warning from the
  // link.
  made.owned = std::make_unique<TtyLink>(choice.device, std::string(wiring.port), wiring.timebase,
                                         wiring.warn, TtyLinkOptions{.baud = choice.baud});
  return std::nullopt;
}

std::optional<std::string> make_sim(const SerialChoice&, const SerialWiring& wiring,
                                    SerialMade& made) {
  auto receiver = std::make_unique<SimReceiver>(wiring.timebase);
  // Taken before the move, which empties receiver; the object itself stays where it is, so the
  // pointer holds for as long as made.owned keeps it.
  made.dial = receiver.get();
  made.owned = std::move(receiver);
  return std::nullopt;
}

std::optional<std::string> make_software_receiver(const SerialChoice&, const SerialWiring& wiring,
                                                  SerialMade& made) {
  // The environment takes sdr on a port only with VELNARD_AUDIO=sdr.
  if (!wiring.software_receiver) {
    return "velnard: " + std::string(wiring.variable) + "=sdr: the software receiver has no input";
  }
  // Only lent: owned stays empty, so SerialMade does not delete the receiver. Link and dial are
  // two sides of the same object.
  made.borrowed = wiring.software_receiver;
  made.dial = wiring.software_receiver;
  return std::nullopt;
}

// Opened now: a radio that cannot be had is refused at start.
std::optional<std::string> make_hamlib(const SerialChoice& choice, const SerialWiring& wiring,
                                       SerialMade& made) {
  std::string why;
  // An empty device is passed on as it is and means the model's own default.
  made.owned = HamlibReceiver::open(choice.model, choice.device, std::string(wiring.port),
                                    wiring.timebase, wiring.warn, why, wiring.stop_asked);
  if (!made.owned) {
    return "velnard: " + std::string(wiring.variable) + "=" + std::string(wiring.value) + ": " +
           why;
  }
  return std::nullopt;
}

// The sim and sdr rows have no parse function, as their forms carry no argument. A new kind of
// link needs its row here and, if it takes an argument, fields in SerialChoice to hold it.
constexpr SerialBackend kRows[] = {
    {.name = "tty",
     .takes = Takes::anything_else,
     .forms = {"PATH[@SPEED]"},
     .uses = {"a serial device path (/dev/ttyUSB0, /dev/ttyUSB0@19200)"},
     .help = "a CI-V line (1200 baud 8N1 unless @SPEED says)",
     .parse = parse_tty,
     .make = make_tty},
    {.name = "sim",
     .forms = {"sim"},
     .help = "a simulated receiver at address 34h",
     .make = make_sim},
    {.name = "sdr",
     .forms = {"sdr"},
     .help = "the software receiver (with VELNARD_AUDIO=sdr)",
     .make = make_software_receiver,
     .traits = {.software_receiver = true}},
    {.name = "hamlib",
     .takes = Takes::argument,
     .forms = {"hamlib:MODEL[:DEVICE[:SPEED]]"},
     .help = "a radio Hamlib drives (MODEL as rigctl -l lists it)",
     .parse = parse_hamlib,
     .make = make_hamlib},
    {.name = "rigctld",
     .takes = Takes::argument,
     .forms = {"rigctld:HOST[:PORT]"},
     .help = "one a running rigctld shares (port 4532 when not given)",
     .parse = parse_rigctld,
     .make = make_hamlib},
};

}  // namespace

// A view of kRows, not a copy; the extern declaration in the header is what makes this const
// visible to other source files.
const std::span<const SerialBackend> kSerialLinks(kRows);

}  // namespace velnard
