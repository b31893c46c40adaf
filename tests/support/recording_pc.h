// Recording fakes of every platform service, for tests of the scan driver.
//
// Each fake appends what it is asked to one shared event list, so a test can
// check the order of the program's steps (the console, keyboard and clock are
// the common ones of support/fakes.h). The bus holds a minimal Sound Blaster
// whose DSP answers its reset and whose every DMA transfer is complete at once;
// the serial port acknowledges every frame.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "control/scan_driver.h"
#include "display/page_layout.h"
#include "platform/conventional_memory.h"
#include "support/fakes.h"

namespace velnard::testing {

class FakeMemory : public Memory {
 public:
  explicit FakeMemory(EventLog& log) : log_(log) {}
  MemoryBlock allocate(std::uint32_t size) override {
    log_.add("allocate " + std::to_string(size));
    if (++allocations == fail_allocation) return {};
    return memory_.allocate(size);
  }
  void release(MemoryBlock& block) override {
    log_.add("release " + std::to_string(block.size));
    memory_.release(block);
  }
  std::uint8_t* at(std::uint32_t physical) override { return memory_.at(physical); }

  int allocations = 0;
  int fail_allocation = 0;  // 1 = the first allocation fails

 private:
  EventLog& log_;
  ConventionalMemory memory_;
};

class FakeBus : public IoBus {
 public:
  explicit FakeBus(EventLog& log, std::uint16_t base = 0x220) : log_(log), base_(base) {}
  std::uint8_t in(std::uint16_t port) override {
    if (port == 0x03) return 0xFF;            // DMA count: every transfer is already done
    if (port == (base_ ^ 0x0E)) return 0x80;  // data waiting
    if (port == (base_ ^ 0x0A)) return 0xAA;  // reset answer
    if (port == (base_ ^ 0x0C)) return 0x00;  // never busy
    return 0xFF;
  }
  void out(std::uint16_t port, std::uint8_t value) override {
    char text[32];
    std::snprintf(text, sizeof text, "out %03X %02X", port, value);
    log_.add(text);
    if (port != (base_ ^ 0x0C)) return;
    if (data_bytes_ > 0) {
      --data_bytes_;
    } else if (value == 0x40) {
      data_bytes_ = 1;
    } else if (value == 0x24) {
      data_bytes_ = 2;
      log_.add("capture");
    }
  }

 private:
  EventLog& log_;
  std::uint16_t base_;
  int data_bytes_ = 0;  // DSP bytes still due as the last command's data
};

// Acknowledges every frame, unless `silent`; logs each frame as "civ <port> <hex bytes>".
class FakeSerial : public SerialService {
 public:
  explicit FakeSerial(EventLog& log) : log_(log) {}
  std::uint16_t initialise(int, std::uint8_t) override {
    frame_.clear();
    return 0x6000;
  }
  std::uint16_t send(int port, std::uint8_t byte) override {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    frame_ += hex;
    port_ = port;
    return 0x6000;
  }
  std::uint16_t receive(int) override {
    if (!frame_.empty()) {
      log_.add("civ " + std::to_string(port_) + " " + frame_);
      frame_.clear();
    }
    return silent ? 0xE000 : 0x00FB;  // an idle line's time-out, or the acknowledgement
  }
  bool silent = false;

 private:
  EventLog& log_;
  std::string frame_;
  int port_ = 0;
};

class FakeGraphics : public Graphics {
 public:
  explicit FakeGraphics(EventLog& log) : log_(log) {}
  void set_video_mode(int mode) override { log_.add("mode " + std::to_string(mode)); }
  void remap_palette(int, std::uint32_t) override {}
  void set_color(int) override {}
  void set_text_color(int) override {}
  void rectangle(Shape, int, int, int, int) override {}
  void line_to(int, int) override {}
  void lines_to(const Point*, int) override {}
  void lines(const Line*, int) override {}
  void set_pixel(int, int) override {}
  void pixel_row(int, int, const std::uint8_t*, int) override {}
  std::uint32_t image_size(int, int, int, int) override { return 56004; }
  void get_image(int, int, int, int, std::uint8_t*) override {}
  void put_image(int, int, const std::uint8_t*) override {}
  void move_image(int, int, int, int, int, int) override {}
  void set_text_position(int row, int column) override {
    row_ = row;
    column_ = column;
  }
  void output_text(const char* text) override { log_.add(text_event(row_, column_) + text); }
  // How text shown at (row, column) begins in the log.
  static std::string text_event(int row, int column) {
    return "text " + std::to_string(row) + "," + std::to_string(column) + " ";
  }
  void present(Moment moment) override {
    log_.add(moment == Moment::block_done ? "present block" : "present channel");
  }

 private:
  EventLog& log_;
  int row_ = 1, column_ = 1;
};

class FakeCommand : public CommandInterpreter {
 public:
  explicit FakeCommand(EventLog& log) : log_(log) {}
  int run(const char* command_line, const std::vector<CommandVariable>& environment) override {
    log_.add(std::string("command ") + command_line);
    environments.push_back(environment);
    return 0;
  }

  std::vector<std::vector<CommandVariable>> environments;  // of each run, in order

 private:
  EventLog& log_;
};

// All of them, wired as the program's services.
struct RecordingPc {
  EventLog log;
  FakeClock clock;
  FakeConsole console{log};
  FakeKeyboard keyboard;
  FakeMemory memory{log};
  FakeBus bus{log};
  FakeSerial serial{log};
  FakeGraphics graphics{log};
  FakeCommand command{log};
  ScanServices services{console, keyboard, clock, memory, bus, serial, graphics, command};

  int run(std::vector<const char*> args = {}) {
    args.insert(args.begin(), "velnard");
    return run_scan(static_cast<int>(args.size()), args.data(), services);
  }
  // The start ("Freq: 1420000000") of each frequency line the blocks showed, in order.
  std::vector<std::string> frequency_lines() const {
    const std::string shown = FakeGraphics::text_event(kFrequencyTextRow, 1);
    std::vector<std::string> lines;
    for (const std::string& e : log.events) {
      if (e.rfind(shown, 0) == 0) lines.push_back(e.substr(shown.size(), 16));
    }
    return lines;
  }
};

}  // namespace velnard::testing
