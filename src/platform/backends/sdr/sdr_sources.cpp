/*
 * Lists the kinds of IQ source a setting can name and turns the chosen one into an open input. A
 * row's parse step, where it has one, checks the text and fills an SdrChoice; its make step then
 * opens the device or recording into an SdrInput, so parse must run first. Both return nothing on
 * success and otherwise the message to show. Both recording kinds end in take_recording(), which
 * turns down rates the demodulator cannot take.
 */
#include "platform/backends/sdr/sdr_sources.h"

#include <cstdio>

#include "platform/backends/sdr/sdr_demodulator.h"
#include "text/number_text.h"

namespace velnard {

namespace {

std::optional<std::string> parse_sigmf(const Value& value, SdrChoice& choice) {
  // Only an empty path is caught here; whether the file can be read shows when open_sigmf() opens
  // it.
  if (choice.argument.empty()) {
    return "velnard: " + std::string(value.variable) + "=" + std::string(value.text) +
           " names no recording; use " + value.uses;
  }
  choice.path = choice.argument;
  return std::nullopt;
}

// A raw capture begins with one of the IQ forms' SigMF names.
bool names_raw_capture(std::string_view text) {
  // "cu8:1420000000:..." is claimed by its "cu8", while "driver=rtlsdr" has no colon and is not.
  const std::size_t colon = text.find(':');
  return colon != std::string_view::npos && iq_format_from_sigmf(text.substr(0, colon));
}

// DATATYPE:CENTRE_HZ:RATE_HZ:PATH; the path comes last, so it may hold colons.
std::optional<std::string> parse_raw(const Value& value, SdrChoice& choice) {
  // Relies on names_raw_capture() having claimed the text: the first colon must exist, and the
  // format is dereferenced below without a test.
  const std::string_view text = value.text;
  const std::size_t colon = text.find(':');
  const std::string_view datatype = text.substr(0, colon);
  const std::string_view rest = text.substr(colon + 1);
  const std::size_t first = rest.find(':');
  // In "1420000000:2400000:night.cu8" first is 10 and second 18, so the path starts at 19. A
  // missing first colon is passed on in second, so one test below covers both.
  const std::size_t second = first == std::string::npos ? first : rest.find(':', first + 1);
  // The second test refuses an empty path. The rate need only be positive here; rate_problem()
  // holds it to the demodulator's range once the file is open. On failure choice may already hold
  // the numbers that did parse.
  if (second == std::string::npos || second + 1 >= rest.size() ||
      !parse_number(rest.substr(0, first), choice.raw_centre_hz) ||
      !parse_number(rest.substr(first + 1, second - first - 1), choice.raw_rate_hz) ||
      choice.raw_centre_hz <= 0 || choice.raw_centre_hz > IqFileReader::kHighestFrequencyHz ||
      choice.raw_rate_hz <= 0) {
    return "velnard: " + std::string(value.variable) + "=" + std::string(text) +
           " is not usable; a raw capture is " + std::string(datatype) +
           ":CENTRE_HZ:RATE_HZ:PATH, e.g. cu8:1420000000:2400000:night.cu8";
  }
  choice.raw_format = *iq_format_from_sigmf(datatype);
  choice.path = std::string(rest.substr(second + 1));
  return std::nullopt;
}

std::optional<std::string> open_device(const SdrChoice& choice, const SoapyDeviceOptions& device,
                                       SdrInput& input) {
  // Works on a copy, since the caller's options are const and only the arguments come from the
  // choice.
  SoapyDeviceOptions options = device;
  options.args = choice.argument;
  std::string error;
  input.device = SoapyDevice::open(options, error);
  if (!input.device) return error;
  input.hardware = "SoapySDR " + choice.argument;
  return std::nullopt;
}

std::string number_text(double value) {
  char text[32];
  // Ten digits keep a rate readable: 2400000 stays as it is, where plain %g would print 2.4e+06.
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// A rate the demodulator cannot take, in the words of the field that gave it.
std::optional<std::string> rate_problem(double rate_hz, const std::string& field) {
  // field names where the rate was given, RATE_HZ or the metadata file's core:sample_rate, so the
  // user knows what to change.
  if (SdrDemodulator::takes_rate(rate_hz)) return std::nullopt;
  return field + " " + number_text(rate_hz) + " is not a rate the software receiver takes: " +
         number_text(SdrDemodulator::kLowestIqRateHz) + " to " +
         number_text(SdrDemodulator::kHighestIqRateHz) + " samples per second";
}

// A recording that can be replayed only up to where it is cut short says so on one line.
std::optional<std::string> take_recording(const std::string& named, const std::string& why,
                                          const std::string& rate_field, const SdrChoice& choice,
                                          SdrInput& input) {
  // why is used only when no recording was opened.
  if (!input.recording) return "velnard: VELNARD_SDR=" + named + ": " + why;
  if (auto wrong = rate_problem(input.recording->rate_hz(), rate_field)) {
    // Let go, so that a refused recording does not stay behind in input next to an error.
    input.recording.reset();
    return "velnard: VELNARD_SDR=" + named + ": " + *wrong;
  }
  // Damage is only a warning: the part before the cut can be replayed, so the opening still
  // succeeds.
  if (!input.recording->damage().empty()) {
    std::fprintf(stderr, "velnard: VELNARD_SDR=%s: %s\n", named.c_str(),
                 input.recording->damage().c_str());
  }
  input.hardware = "replayed from " + choice.path;
  return std::nullopt;
}

std::optional<std::string> open_sigmf(const SdrChoice& choice, const SoapyDeviceOptions&,
                                      SdrInput& input) {
  std::string why;
  input.recording = IqFileReader::open_sigmf(choice.path, why);
  // meta_path() needs an open recording. The empty field is never shown, because take_recording()
  // returns before using it when there is none.
  const std::string rate_field =
      input.recording ? input.recording->meta_path() + ": core:sample_rate" : "";
  return take_recording("file:" + choice.path, why, rate_field, choice, input);
}

std::optional<std::string> open_raw(const SdrChoice& choice, const SoapyDeviceOptions&,
                                    SdrInput& input) {
  std::string why;
  input.recording = IqFileReader::open_raw(choice.path, choice.raw_format, choice.raw_centre_hz,
                                           choice.raw_rate_hz, why);
  // Messages name the capture in short, as in cu8:...:night.cu8, leaving out centre and rate.
  return take_recording(std::string(sigmf_datatype(choice.raw_format)) + ":...:" + choice.path, why,
                        "RATE_HZ", choice, input);
}

// The device row has no parse step, so open_device() takes choice.argument as given. The raw row
// is recognised by its claims function, as its prefix is a datatype and not one fixed word.
constexpr SdrBackend kRows[] = {
    {.name = "device",
     .takes = Takes::anything_else,
     .forms = {"DEVICE_ARGS"},
     .uses = {"SoapySDR device arguments (driver=rtlsdr, driver=remote,remote=HOST)"},
     .help = "an SDR in SoapySDR's device arguments (driver=rtlsdr, driver=airspy,serial=..., "
             "driver=remote,remote=HOST)",
     .make = open_device},
    {.name = "file",
     .takes = Takes::argument,
     .forms = {"file:PATH"},
     .uses = {"file:PATH for a SigMF recording"},
     .help = "a SigMF recording (its .sigmf-meta)",
     .parse = parse_sigmf,
     .make = open_sigmf,
     .traits = {.recording = true}},
    {.name = "raw",
     .forms = {"cu8:CENTRE_HZ:RATE_HZ:PATH"},
     .uses = {"cu8:CENTRE_HZ:RATE_HZ:PATH for a raw capture"},
     .help = "a raw capture as rtl_sdr -f CENTRE_HZ -s RATE_HZ PATH writes it",
     .claims = names_raw_capture,
     .parse = parse_raw,
     .make = open_raw,
     .traits = {.recording = true}},
};

}  // namespace

// Only a view: kRows has static storage, so the span holds for the whole run of the program.
const std::span<const SdrBackend> kSdrSources(kRows);

}  // namespace velnard
