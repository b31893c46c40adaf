#include "platform/pc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "platform/backends/audio/alsa_source.h"
#include "platform/backends/audio/sky_source.h"
#include "platform/backends/audio/wav_source.h"
#include "platform/backends/host/host_timebase.h"
#include "platform/backends/host/virtual_timebase.h"
#include "platform/backends/screen/png_writer.h"
#include "platform/backends/screen/psf_font.h"
#include "platform/backends/screen/sdl_window.h"
#include "platform/backends/sdr/sigmf_writer.h"
#include "platform/backends/serial/hamlib_receiver.h"
#include "platform/backends/serial/sim_receiver.h"
#include "platform/backends/serial/tty_link.h"

namespace velnard {

namespace {

// How long before its first transfer a replay's virtual clock starts: the
// start-up's three waits of 3 s, and one second more, so that setting the
// calendar at the first transfer moves it forward.
constexpr double kReplayLead_s = 10.0;

bool replays_a_recording(const PcSettings& settings) {
  return settings.audio == PcSettings::Audio::wav ||
         (settings.audio == PcSettings::Audio::sdr &&
          settings.sdr.source != SdrSettings::Source::device);
}

bool replays_on_its_own_clock(const PcSettings& settings) {
  return replays_a_recording(settings) && !settings.clock_given && !settings.virtual_clock_start;
}

std::optional<double> replay_origination_for(const PcSettings& settings,
                                             const IqFileReader* recording) {
  if (!replays_on_its_own_clock(settings)) return std::nullopt;
  if (recording) return recording->origination();
  return recording_origination(settings.audio_device);
}

// Standard input carries the audio (wav:-, or a path naming the same pipe).
bool stdin_carries_audio(const PcSettings& settings) {
  if (settings.audio != PcSettings::Audio::wav) return false;
  if (settings.audio_device == "-") return true;
  struct stat input {
  }, named{};
  return fstat(STDIN_FILENO, &input) == 0 && stat(settings.audio_device.c_str(), &named) == 0 &&
         input.st_dev == named.st_dev && input.st_ino == named.st_ino;
}

// The keys come from standard input, or from the terminal when the audio does.
int key_input_for(const PcSettings& settings) {
  if (!stdin_carries_audio(settings)) return STDIN_FILENO;
  return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

std::unique_ptr<Timebase> make_timebase(const PcSettings& settings,
                                        std::optional<double> replay_origination) {
  if (settings.virtual_clock_start) {
    return std::make_unique<VirtualTimebase>(static_cast<double>(*settings.virtual_clock_start));
  }
  // A replay runs as fast as it can; one that cannot be read fails at once.
  if (replays_on_its_own_clock(settings)) {
    const double start = replay_origination ? std::floor(*replay_origination) - kReplayLead_s
                                            : std::floor(HostTimebase().now());
    return std::make_unique<VirtualTimebase>(start);
  }
  return std::make_unique<HostTimebase>();
}

}  // namespace

Pc::Pc(const PcSettings& s, SdrInput sdr)
    : settings(s),
      replay_origination(replay_origination_for(s, sdr.recording.get())),
      timebase(make_timebase(s, replay_origination)),
      clock(*timebase),
      keyboard(*timebase),
      stdin_keys(key_input_for(s), stdin_carries_audio(s)) {
  keyboard.add_source(stdin_keys);
  keyboard.add_source(signal_keys);
  auto calendar = [this](double timebase_s) { return clock.calendar_time(timebase_s); };
  if (sdr.device) {
    sdr_receiver =
        std::make_unique<SdrReceiver>(*timebase, std::move(sdr.device), console, calendar);
  } else if (sdr.recording) {
    sdr_receiver =
        std::make_unique<SdrReceiver>(*timebase, std::move(sdr.recording), console, calendar);
  }
}

std::optional<SdrInput> Pc::open_sdr_input(const SdrSettings& sdr, std::string& error) {
  SdrInput input;
  std::string why;
  switch (sdr.source) {
    case SdrSettings::Source::device: {
      SoapyDeviceOptions options;
      options.args = sdr.args;
      options.gain_db = sdr.gain_db;
      options.rate_hz = sdr.rate_hz;
      options.ppm = sdr.ppm;
      options.antenna = sdr.antenna;
      options.dial_hz = SdrReceiver::kPowerOnDialHz;
      input.device = SoapyDevice::open(options, error);
      if (!input.device) return std::nullopt;
      return input;
    }
    case SdrSettings::Source::sigmf:
      input.recording = IqFileReader::open_sigmf(sdr.path, why);
      break;
    case SdrSettings::Source::raw:
      input.recording = IqFileReader::open_raw(sdr.path, *iq_format_from_sigmf(sdr.raw_format),
                                               sdr.raw_centre_hz, sdr.raw_rate_hz, why);
      break;
  }
  const std::string named = sdr.source == SdrSettings::Source::sigmf
                                ? "file:" + sdr.path
                                : sdr.raw_format + ":...:" + sdr.path;
  if (!input.recording) {
    error = "velnard: VELNARD_SDR=" + named + ": " + why;
    return std::nullopt;
  }
  if (!input.recording->damage().empty()) {
    std::fprintf(stderr, "velnard: VELNARD_SDR=%s: %s\n", named.c_str(),
                 input.recording->damage().c_str());
  }
  return input;
}

void Pc::open_serial_port(int port) {
  if (SerialLink* link = serial.link(port)) link->open();
}

std::optional<std::string> Pc::set_up() {
  // A radio that cannot be had stops the run before any other device is touched.
  if (auto problem = set_up_serial()) return problem;
  if (auto problem = set_up_sound_blaster()) return problem;
  if (auto problem = set_up_screen()) return problem;
  return std::nullopt;
}

// Each port as its VELNARD_COMn wires it. A tty is opened at its first use; a
// Hamlib radio now, as it is refused at start when it cannot be had.
std::optional<std::string> Pc::set_up_serial() {
  const Warn warn = warn_on_console();
  for (int port = 0; port < BiosSerial::kPorts; ++port) {
    const std::string name = "COM" + std::to_string(port + 1);
    const std::string variable = "VELNARD_" + name;
    ComChoice choice;
    if (auto problem = parse_com_choice(variable, settings.com[port], choice)) return problem;
    switch (choice.kind) {
      case ComChoice::Kind::sim: {
        auto receiver = std::make_unique<SimReceiver>(*timebase);
        if (!first_dial) first_dial = receiver.get();
        serial.attach(port, std::move(receiver));
        break;
      }
      case ComChoice::Kind::sdr:
        // The settings take sdr on a port only with VELNARD_AUDIO=sdr.
        if (!sdr_receiver)
          return "velnard: " + variable + "=sdr: the software receiver has no input";
        if (!first_dial) first_dial = sdr_receiver.get();
        serial.attach(port, *sdr_receiver);
        break;
      case ComChoice::Kind::tty:
        serial.attach(port, std::make_unique<TtyLink>(choice.device, name, *timebase, warn,
                                                      TtyLinkOptions{.baud = choice.baud}));
        break;
      case ComChoice::Kind::hamlib:
      case ComChoice::Kind::rigctld: {
        const int model = choice.kind == ComChoice::Kind::rigctld ? kNetRigctlModel : choice.model;
        std::string why;
        auto radio = HamlibReceiver::open(model, choice.device, name, *timebase, warn, why);
        if (!radio) return "velnard: " + variable + "=" + settings.com[port] + ": " + why;
        serial.attach(port, std::move(radio));
        break;
      }
    }
  }
  return std::nullopt;
}

// The page is shown in a window, written as PNG, or kept to itself; only a page
// that is shown needs the console font.
std::optional<std::string> Pc::set_up_screen() {
  if (settings.screen == PcSettings::Screen::none) return std::nullopt;
  Font8x16 font{};
  const std::string font_path =
      settings.font_path.empty() ? kDefaultConsoleFont : settings.font_path;
  if (auto problem = load_psf_font(font_path, font)) return problem;
  graphics.set_font(font);
  if (settings.screen == PcSettings::Screen::window) {
    std::string error;
    std::unique_ptr<SdlWindow> window =
        SdlWindow::open(error, std::chrono::steady_clock::now, warn_on_console());
    if (!window) return error;
    keyboard.add_source(*window);
    presenter = std::move(window);
  } else {
    if (auto problem = PngWriter::check_path(settings.png_path)) return problem;
    presenter = std::make_unique<PngWriter>(settings.png_path, warn_on_console());
  }
  graphics.attach(presenter.get());
  return std::nullopt;
}

std::optional<std::string> Pc::set_up_sound_blaster() {
  if (!dma.attach_to(bus)) return "velnard: the DMA controller's ports are taken";
  std::string why;
  if (!settings.save_audio.empty()) {
    audio_recorder = WavRecorder::create(settings.save_audio, console, why);
    if (!audio_recorder) return why;
  }
  SampleSource* source = nullptr;
  switch (settings.audio) {
    case PcSettings::Audio::none:
      return std::nullopt;
    case PcSettings::Audio::sdr: {
      if (!sdr_receiver) return "velnard: VELNARD_AUDIO=sdr: the software receiver has no input";
      if (!settings.sdr.save_iq.empty()) {
        const std::string hardware = settings.sdr.source == SdrSettings::Source::device
                                         ? "SoapySDR " + settings.sdr.args
                                         : "replayed from " + settings.sdr.path;
        auto writer = SigmfWriter::create(settings.sdr.save_iq, sdr_receiver->iq_format(),
                                          sdr_receiver->iq_rate_hz(), hardware, console, why);
        if (!writer) return why;
        sdr_receiver->save_to(std::move(writer));
      }
      if (replays_a_recording(settings) && isatty(STDERR_FILENO)) {
        replay_progress = std::make_unique<ReplayProgress>(*sdr_receiver, console);
      }
      source = sdr_receiver.get();
      break;
    }
    case PcSettings::Audio::sim: {
      SkySettings sky;
      if (auto problem = parse_sky(settings.sky, sky)) return problem;
      // Heard through the simulated receiver's dial; without one (a real receiver,
      // or none) the sky stays at the power-on 1420.0000 MHz.
      audio_source = std::make_unique<SkySource>(sky, receiver_dial());
      break;
    }
    case PcSettings::Audio::wav: {
      std::unique_ptr<WavSource> recording = WavSource::open(settings.audio_device, why);
      if (recording && isatty(STDERR_FILENO)) {
        replay_progress = std::make_unique<ReplayProgress>(*recording, console);
      }
      audio_source = std::move(recording);
      if (!audio_source) {
        console.warn("velnard: VELNARD_AUDIO=wav:" + settings.audio_device +
                     ": the recording cannot be read: " + why +
                     "; the Sound Blaster will not answer");
      }
      break;
    }
    case PcSettings::Audio::alsa:
      audio_source = AlsaSource::open(settings.audio_device, why, warn_on_console());
      if (!audio_source) {
        console.warn("velnard: VELNARD_AUDIO: the ALSA capture device '" + settings.audio_device +
                     "' cannot be opened: " + why + "; the Sound Blaster will not answer");
      }
      break;
  }
  if (!source) source = audio_source.get();
  if (!source) return std::nullopt;
  tapped_source = std::make_unique<TappedSource>(*source, clock);
  if (replay_origination) tapped_source->set_calendar_at_first_transfer(*replay_origination);
  if (audio_recorder) tapped_source->add_tap(*audio_recorder);
  if (replay_progress) tapped_source->add_tap(*replay_progress);
  // The end of a recording presses Escape, so the run ends the way a user ends it.
  dsp = std::make_unique<Dsp>(settings.blaster_base, dma, *timebase, *tapped_source,
                              [this] { keyboard.press(kEscapeKey); });
  if (!dsp->attach_to(bus)) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "velnard: BLASTER: a Sound Blaster at %Xh would share ports with the DMA "
                  "controller; use the card's base port, e.g. A220",
                  static_cast<unsigned>(settings.blaster_base));
    return message;
  }
  return std::nullopt;
}

std::unique_ptr<Pc> Pc::build(const PcSettings& settings, std::string& error) {
  // The SDR, or the recording in its place, is found before anything else is touched.
  SdrInput sdr;
  if (settings.audio == PcSettings::Audio::sdr) {
    std::optional<SdrInput> opened = open_sdr_input(settings.sdr, error);
    if (!opened) return nullptr;
    sdr = std::move(*opened);
  }
  std::unique_ptr<Pc> pc(new Pc(settings, std::move(sdr)));
  if (auto problem = pc->set_up()) {
    error = *problem;
    return nullptr;
  }
  return pc;
}

}  // namespace velnard
