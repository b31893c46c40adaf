// The emulated PC: the one owner of every device and backend of a run.
//
// Built from the environment in main(); the program reaches it only through
// the service interfaces. Members are destroyed in reverse order, so the
// terminal and the files are put right on every way out.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/backends/audio/wav_recorder.h"
#include "platform/backends/host/replay_progress.h"
#include "platform/backends/host/shell_command.h"
#include "platform/backends/host/signal_keys.h"
#include "platform/backends/host/stdin_keys.h"
#include "platform/backends/host/stdio_console.h"
#include "platform/backends/sdr/sdr_receiver.h"
#include "platform/backends/sdr/sdr_sources.h"
#include "platform/backends/warn.h"
#include "platform/bios_serial.h"
#include "platform/conventional_memory.h"
#include "platform/devices/dma8237.h"
#include "platform/devices/dsp.h"
#include "platform/environment.h"
#include "platform/framebuffer.h"
#include "platform/pc_clock.h"
#include "platform/pc_keyboard.h"
#include "platform/port_bus.h"
#include "platform/receiver_dial.h"
#include "platform/sample_source.h"
#include "platform/services/scan_services.h"
#include "platform/tapped_source.h"
#include "platform/timebase.h"
#include "platform/unseen_screen.h"

namespace velnard {

class Pc {
 public:
  // The PC with every backend the settings choose, each made by its table's row;
  // else null, with the message of the one that could not be set up.
  static std::unique_ptr<Pc> build(const PcSettings& settings, std::string& error);

  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // The services the program runs on.
  ScanServices services() {
    return {console, keyboard, clock, memory, bus, serial, screen(), command};
  }

  // For tests of the assembly: the calendar time to the fraction of a second,
  // whether the PC lives on a virtual clock, the dial of the first receiver it
  // emulates on a serial port (the simulated or the software one; nullptr
  // without one), and what port 0..3 is wired to (nullptr for none).
  double calendar_time() { return clock.calendar_time(timebase->now()); }
  bool on_virtual_clock() const { return timebase->is_virtual(); }
  const ReceiverDial* receiver_dial() const { return first_dial; }
  const SerialLink* serial_link(int port) const { return serial.link(port); }

  // Opens the device of serial port 0..3 now rather than at the first command,
  // so that one that is missing is told at start.
  void open_serial_port(int port);

 private:
  // The clock, the keyboard and the software receiver (on `sdr`) only; build()
  // wires the serial ports, the Sound Blaster and the screen.
  Pc(const PcSettings& settings, const PcChoices& chosen, SdrInput sdr);
  std::optional<std::string> set_up();
  std::optional<std::string> set_up_serial();
  std::optional<std::string> set_up_screen();
  std::optional<std::string> set_up_sound_blaster();
  // The backends' warnings, on the console.
  Warn warn_on_console() {
    return [this](const std::string& line) { console.warn(line); };
  }

  PcSettings settings;
  PcChoices chosen;
  std::string sdr_hardware;  // what the software receiver's IQ comes from, for VELNARD_SAVE_IQ
  // A replay (wav, or IQ) without VELNARD_CLOCK: when the recording's first sample was
  // taken. The virtual clock starts shortly before, and the first transfer sets
  // the calendar to it.
  std::optional<double> replay_origination;
  std::unique_ptr<Timebase> timebase;
  PcClock clock;
  StdioConsole console;
  // VELNARD_AUDIO=sdr: the CI-V receiver on its port and the card's sample source.
  std::unique_ptr<SdrReceiver> sdr_receiver;
  PcKeyboard keyboard;
  StdinKeys stdin_keys;
  SignalKeys signal_keys;
  ConventionalMemory memory;
  PortBus bus;
  BiosSerial serial;
  const ReceiverDial* first_dial = nullptr;  // its port's link in `serial`, or sdr_receiver
  // The page is drawn only when a presenter shows it: a window or a PNG file.
  Graphics& screen() { return presenter ? static_cast<Graphics&>(graphics) : unseen; }
  Framebuffer graphics;
  UnseenScreen unseen;
  std::unique_ptr<Presenter> presenter;
  ShellCommand command{console};
  // The Sound Blaster: the DSP samples the audio source into DMA channel 1. No
  // DSP when VELNARD_AUDIO is none or its source could not be opened.
  Dma8237 dma{memory};
  std::unique_ptr<SampleSource> audio_source;
  std::unique_ptr<WavRecorder> audio_recorder;      // VELNARD_SAVE_AUDIO
  std::unique_ptr<ReplayProgress> replay_progress;  // a replay with a terminal on stderr
  std::unique_ptr<TappedSource> tapped_source;      // what the DSP reads
  std::unique_ptr<Dsp> dsp;
};

}  // namespace velnard
