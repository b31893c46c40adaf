/*
 * Assembles the emulated machine from its settings, or gives the message of the first piece that
 * fails. build() picks the backends, obtains the SDR or its recording and checks its rate. The
 * constructor then makes what everything else leans on: timebase, clock, keyboard and software
 * receiver. set_up() wires the serial ports, then the sound card, then the screen, and the card's
 * source is given the dial that the serial step found. A failure in set_up() makes build() drop
 * the half-made machine, so its members clean up after themselves.
 */
#include "platform/pc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "platform/backends/host/host_timebase.h"
#include "platform/backends/host/virtual_timebase.h"
#include "platform/backends/screen/psf_font.h"

namespace velnard {

namespace {

// How long before its first transfer a replay's virtual clock starts: the
// start-up's three waits of 3 s, and one second more, so that setting the
// calendar at the first transfer moves it forward.
constexpr double kReplayLead_s = 10.0;

// "0.176 s"
std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

// A recording replayed as the card's audio: from a path, or through the software receiver.
bool replays_a_recording(const PcChoices& chosen, const SdrInput& sdr) {
  // The trait is a function that only backends replaying a path fill in, so its presence alone
  // marks them.
  return chosen.audio.backend->traits.recording_origination || sdr.recording;
}

// With a clock chosen explicitly there is no origination either, so the first transfer leaves the
// calendar alone.
bool replays_on_its_own_clock(const PcChoices& chosen, const SdrInput& sdr) {
  return replays_a_recording(chosen, sdr) && !chosen.clock;
}

std::optional<double> replay_origination_for(const PcChoices& chosen, const SdrInput& sdr) {
  if (!replays_on_its_own_clock(chosen, sdr)) return std::nullopt;
  // The IQ recording is asked first, as the audio backend's function may be null then; past this
  // line it is certainly set.
  if (sdr.recording) return sdr.recording->origination();
  return chosen.audio.backend->traits.recording_origination(chosen.audio.argument);
}

// Standard input carries the audio (wav:-, or a path naming the same pipe).
bool stdin_carries_audio(const AudioChoice& audio) {
  if (!audio.backend->traits.recording_origination) return false;
  if (audio.argument == "-") return true;
  struct stat input {
  }, named{};
  // Device and inode together identify the file, so a FIFO named as the path and also redirected
  // to standard input is recognised. If either call fails, the audio counts as separate.
  return fstat(STDIN_FILENO, &input) == 0 && stat(audio.argument.c_str(), &named) == 0 &&
         input.st_dev == named.st_dev && input.st_ino == named.st_ino;
}

// The keys come from standard input, or from the terminal when the audio does.
int key_input_for(const AudioChoice& audio) {
  if (!stdin_carries_audio(audio)) return STDIN_FILENO;
  // Without a controlling terminal this gives -1, which is passed on as it is. The descriptor is
  // not inherited by shell commands.
  return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

std::unique_ptr<Timebase> make_timebase(const PcChoices& chosen, const SdrInput& sdr,
                                        std::optional<double> replay_origination) {
  if (chosen.clock) return chosen.clock->backend->make(*chosen.clock);
  // A replay runs as fast as it can; one that cannot be read fails at once.
  if (replays_on_its_own_clock(chosen, sdr)) {
    // A first sample at 1000.7 starts the clock at 990. After 9 s of start-up it reads 999, so
    // moving the calendar to 1000.7 is a step forward. A recording that gives no time starts at
    // the host's present whole second.
    const double start = replay_origination ? std::floor(*replay_origination) - kReplayLead_s
                                            : std::floor(HostTimebase().now());
    return std::make_unique<VirtualTimebase>(start);
  }
  return std::make_unique<HostTimebase>();
}

}  // namespace

// Members are initialised in the order the class declares them, and this relies on it: the
// timebase needs replay_origination, and the clock and keyboard need the timebase. `sdr` is moved
// from only in the body, after the initialisers have read it.
Pc::Pc(const PcSettings& s, const PcChoices& choices, SdrInput sdr)
    : settings(s),
      chosen(choices),
      sdr_hardware(sdr.hardware),
      replay_origination(replay_origination_for(choices, sdr)),
      timebase(make_timebase(choices, sdr, replay_origination)),
      clock(*timebase),
      keyboard(*timebase),
      stdin_keys(key_input_for(choices.audio), stdin_carries_audio(choices.audio)) {
  keyboard.add_source(stdin_keys);
  keyboard.add_source(signal_keys);
  // The conversion is made at each call, so a calendar set later, by a replay's first transfer, is
  // followed.
  auto calendar = [this](double timebase_s) { return clock.calendar_time(timebase_s); };
  if (sdr.device) {
    sdr_receiver =
        std::make_unique<SdrReceiver>(*timebase, std::move(sdr.device), console, calendar);
  } else if (sdr.recording) {
    sdr_receiver =
        std::make_unique<SdrReceiver>(*timebase, std::move(sdr.recording), console, calendar);
  }
  if (sdr_receiver) sdr_receiver->swap_iq(settings.sdr.swap_iq);
}

void Pc::open_serial_port(int port) {
  if (SerialLink* link = serial.link(port)) link->open();
}

// The order matters: the sound card's wiring takes first_dial, which the serial ports set. The
// screen comes last, so no window opens for a run that fails earlier.
std::optional<std::string> Pc::set_up() {
  // A radio that cannot be had stops the run before any other device is touched.
  if (auto problem = set_up_serial()) return problem;
  if (auto problem = set_up_sound_blaster()) return problem;
  if (auto problem = set_up_screen()) return problem;
  return std::nullopt;
}

// Each port as its VELNARD_COMn wires it.
std::optional<std::string> Pc::set_up_serial() {
  for (int port = 0; port < BiosSerial::kPorts; ++port) {
    const SerialChoice& choice = chosen.com[port];
    const std::string name = "COM" + std::to_string(port + 1);
    const std::string variable = "VELNARD_" + name;
    const SerialWiring wiring{.variable = variable,
                              .value = settings.com[port],
                              .port = name,
                              .timebase = *timebase,
                              .warn = warn_on_console(),
                              .software_receiver = sdr_receiver.get(),
                              .stop_asked = [this] { return keyboard.escape_waiting(); }};
    SerialMade made;
    if (auto problem = choice.backend->make(choice, wiring, made)) return problem;
    // The lowest port with a dial wins: if COM1 has none and COM2 has one, COM2's is kept.
    if (!first_dial) first_dial = made.dial;
    // An owned link passes to `serial`; a borrowed one stays with its owner, which must outlive
    // `serial`. With neither, the port stays unwired.
    if (made.owned) {
      serial.attach(port, std::move(made.owned));
    } else if (made.borrowed) {
      serial.attach(port, *made.borrowed);
    }
  }
  return std::nullopt;
}

// The page is shown in a window, written as PNG, or kept to itself; only a page
// that is shown needs the console font.
std::optional<std::string> Pc::set_up_screen() {
  const ScreenChoice& choice = chosen.screen;
  // With no presenter set, screen() hands the program the unseen screen.
  if (!choice.backend->make) return std::nullopt;
  Font8x16 font{};
  const std::string font_path =
      settings.font_path.empty() ? kDefaultConsoleFont : settings.font_path;
  if (auto problem = load_psf_font(font_path, font)) return problem;
  graphics.set_font(font);
  ScreenMade made;
  if (auto problem = choice.backend->make(choice, warn_on_console(), made)) return problem;
  // The keyboard keeps a bare pointer, so this source must live as long as keys are polled.
  if (made.keys) keyboard.add_source(*made.keys);
  presenter = std::move(made.presenter);
  graphics.attach(presenter.get());
  return std::nullopt;
}

std::optional<std::string> Pc::set_up_sound_blaster() {
  // The DMA controller claims its ports before the DSP does, so a clash shows up when the DSP
  // attaches.
  if (!dma.attach_to(bus)) return "velnard: the DMA controller's ports are taken";
  std::string why;
  if (!settings.save_audio.empty()) {
    audio_recorder = WavRecorder::create(settings.save_audio, console, why);
    if (!audio_recorder) return why;
    audio_recorder->follow_dial([this] { return serial.commanded_hz(); });
  }
  const AudioChoice& choice = chosen.audio;
  if (!choice.backend->make) return std::nullopt;  // no card
  const AudioWiring wiring{.console = console,
                           .warn = warn_on_console(),
                           .sky = settings.sky,
                           .dial = receiver_dial(),
                           .software_receiver = sdr_receiver.get(),
                           .card_rate_hz = settings.card_rate_hz,
                           .card_rate_setting = settings.card_rate_setting};
  AudioMade made;
  if (auto problem = choice.backend->make(choice, wiring, made)) return problem;
  // The IQ file is created only once the audio backend has been made, so a failure there leaves
  // none behind.
  if (choice.backend->traits.software_receiver && !settings.sdr.save_iq.empty()) {
    auto writer = SigmfWriter::create(settings.sdr.save_iq, sdr_receiver->iq_format(),
                                      sdr_receiver->iq_rate_hz(), sdr_hardware, console, why);
    if (!writer) return why;
    sdr_receiver->save_to(std::move(writer));
  }
  // A progress line is wanted only on a terminal, not in a redirected log.
  if (made.replay && isatty(STDERR_FILENO)) {
    replay_progress = std::make_unique<ReplayProgress>(*made.replay, console);
  }
  audio_source = std::move(made.owned);
  SampleSource* source = made.borrowed ? made.borrowed : audio_source.get();
  if (!source) return std::nullopt;
  // The DSP reads through this wrapper, so the taps see the samples it takes. It refers to the
  // source and the taps, which are declared earlier and therefore destroyed later.
  tapped_source = std::make_unique<TappedSource>(*source, clock);
  if (replay_origination) tapped_source->set_calendar_at_first_transfer(*replay_origination);
  if (audio_recorder) tapped_source->add_tap(*audio_recorder);
  if (replay_progress) tapped_source->add_tap(*replay_progress);
  // The end of a recording presses Escape after its last whole block, so the run
  // ends the way a user ends it; one that holds no whole block is refused.
  const std::string named = choice.backend->traits.software_receiver
                                ? "VELNARD_SDR=" + settings.sdr.source
                                : "VELNARD_AUDIO=" + settings.audio;
  // These callbacks run long after this function returns, so they hold `named` by value; `this`
  // stays valid because a Pc is never copied or moved.
  RecordingEnd on_end;
  on_end.after_last_whole = [this, named](double left_s, double block_s) {
    // With blocks of 3 s, a 10 s recording leaves 1 s and warns; one of 9 s leaves nothing and
    // ends silently.
    if (left_s > 0) {
      console.warn("velnard: " + named + ": the recording's last " + seconds_text(left_s) +
                   " make no whole block of " + seconds_text(block_s) +
                   " and are left unheard; the replay ends after its last whole block");
    }
    keyboard.press(kEscapeKey);
  };
  on_end.before_first = [this, named](double left_s, double block_s) {
    console.warn("velnard: " + named + ": the recording holds " + seconds_text(left_s) +
                 ", less than one block of " + seconds_text(block_s) + "; nothing is heard");
    console.exit(1);
  };
  // A recording that runs out during a transfer ends the run the same way, without a warning.
  on_end.inside_transfer = [this] { keyboard.press(kEscapeKey); };
  dsp = std::make_unique<Dsp>(settings.blaster_base, dma, *timebase, *tapped_source,
                              std::move(on_end));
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
  PcChoices chosen;
  if (auto problem = choose_backends(settings, chosen)) {
    error = *problem;
    return nullptr;
  }
  // The SDR, or the recording in its place, is found before anything else is touched.
  SdrInput sdr;
  // For other audio backends `sdr` stays empty, and the constructor then makes no receiver.
  if (chosen.audio.backend->traits.software_receiver) {
    SoapyDeviceOptions device;
    device.gain_db = settings.sdr.gain_db;
    device.rate_hz = settings.sdr.rate_hz;
    device.ppm = settings.sdr.ppm;
    device.antenna = settings.sdr.antenna;
    device.dial_hz = SdrReceiver::kPowerOnDialHz;
    if (auto problem = chosen.sdr.backend->make(chosen.sdr, device, sdr)) {
      error = *problem;
      return nullptr;
    }
    const double iq_rate_hz = sdr.device ? sdr.device->rate_hz() : sdr.recording->rate_hz();
    // A card rate of zero or below skips this check.
    if (settings.card_rate_hz > 0 && !SdrDemodulator::takes(iq_rate_hz, settings.card_rate_hz)) {
      char message[320];
      // A long source name is cut to fit the buffer.
      std::snprintf(message, sizeof message,
                    "velnard: VELNARD_SDR=%s: its IQ at %.10g samples per second cannot give the "
                    "card's %.2f Hz (%s); %s",
                    settings.sdr.source.c_str(), iq_rate_hz, settings.card_rate_hz,
                    settings.card_rate_setting.c_str(),
                    sdr.device ? "raise VELNARD_SDR_RATE or lower SAMPLERATE"
                               : "the software receiver takes IQ at least as fast as the card");
      error = message;
      return nullptr;
    }
  }
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<Pc> pc(new Pc(settings, chosen, std::move(sdr)));
  if (auto problem = pc->set_up()) {
    error = *problem;
    return nullptr;
  }
  return pc;
}

}  // namespace velnard
