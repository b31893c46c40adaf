/*
 * Carries a program's serial-port calls to a tty and answers with status words: the byte low, line
 * status bits above it. The first call that needs the device opens it; after a failure or a loss
 * only initialise tries again. Input goes from poll and read into input_, from which
 * decode_marked_byte takes one character per receive. Waits for the device run on the steady
 * clock, and a receive that times out moves timebase_ on as well. Received words and the status of
 * a successful initialise pass through watch_answer, which warns when acknowledgements stay away.
 */
#include "platform/backends/serial/tty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/services/serial.h"

namespace velnard {

namespace {

constexpr std::uint16_t kTransmitterEmpty =
    line_status::kShiftRegisterEmpty | line_status::kHoldingRegisterEmpty;
constexpr std::uint16_t kIdleTimeOut = line_status::kTimeOut | kTransmitterEmpty;
// A line that went away under us: reported once, as a time-out with a break.
constexpr std::uint16_t kLineLost = line_status::kTimeOut | line_status::kBreak;
// What the program waits for after each CI-V frame: FB received cleanly.
constexpr std::uint16_t kAcknowledgement = 0x00FB;

using SteadyClock = std::chrono::steady_clock;

// termios takes its own constants, which need not equal the rate as a number. A rate outside the
// table, such as 31250, falls back to 9600.
speed_t speed_for(int baud) {
  struct Rate {
    int baud;
    speed_t speed;
  };
  static constexpr Rate kRates[] = {{110, B110},     {150, B150},     {300, B300},
                                    {600, B600},     {1200, B1200},   {2400, B2400},
                                    {4800, B4800},   {9600, B9600},   {19200, B19200},
                                    {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const Rate& rate : kRates) {
    if (rate.baud == baud) return rate.speed;
  }
  return B9600;
}

tcflag_t size_for(int data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

// Modem status as the BIOS gives it in the low byte: CTS 10h, DSR 20h, RI 40h, DCD 80h.
std::uint8_t modem_status(int fd) {
  int lines = 0;
  // A device without modem lines, such as a pseudo-terminal, may refuse this request; it then
  // counts as having none raised. CTS and DSR together give 30h.
  if (ioctl(fd, TIOCMGET, &lines) != 0) return 0;
  return static_cast<std::uint8_t>(
      ((lines & TIOCM_CTS) ? 0x10 : 0) | ((lines & TIOCM_DSR) ? 0x20 : 0) |
      ((lines & TIOCM_RNG) ? 0x40 : 0) | ((lines & TIOCM_CAR) ? 0x80 : 0));
}

int milliseconds_until(SteadyClock::time_point deadline) {
  auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  // Rounded up, so that 0.2 ms left gives a wait of 1. Rounded down it would be 0, which the
  // callers take as the deadline having passed.
  return static_cast<int>(std::ceil(std::chrono::duration<double, std::milli>(left).count()));
}

}  // namespace

// Returns how many bytes the character took, or 0 when the buffer is empty or ends inside a mark
// and more must be read first; word is then left alone. Under PARMRK a real FF comes doubled, a
// bad character X as FF 00 X and a break as FF 00 00. With parity 'E', FF 00 41 gives the parity
// error bit with 41h and returns 3.
std::size_t decode_marked_byte(const unsigned char* bytes, std::size_t n, char parity,
                               std::uint16_t& word) {
  if (n == 0) return 0;
  if (bytes[0] != 0xFF) {
    word = bytes[0];
    return 1;
  }
  if (n < 2) return 0;
  if (bytes[1] != 0x00) {
    word = 0x00FF;  // FF FF; any other follower cannot come from the line discipline
    return bytes[1] == 0xFF ? 2 : 1;
  }
  if (n < 3) return 0;
  if (bytes[2] == 0x00) {
    word = line_status::kBreak;
  } else {
    // The line discipline does not tell the two apart; without parity it can only
    // have been the framing.
    word = static_cast<std::uint16_t>(
        (parity == 'N' ? line_status::kFramingError : line_status::kParityError) | bytes[2]);
  }
  return 3;
}

TtyLink::TtyLink(std::string path, std::string name, Timebase& timebase, Warn warn,
                 TtyLinkOptions options)
    : path_(std::move(path)),
      name_(std::move(name)),
      timebase_(timebase),
      warn_(std::move(warn)),
      baud_(options.baud),
      fixed_timeout_s_(options.receive_timeout_s),
      silence_warning_(options.silence_warning_s) {
  // Gives line_ and timeout_s_ their values before the first call; the device is not touched yet.
  take_line(LineSettings{});
}

void TtyLink::take_line(LineSettings line) {
  // A rate chosen by the user wins over the program's: with 19200 set, a request for 1200 7E1 runs
  // as 19200 7E1. The time-out is worked out after this, so it follows the rate really used.
  if (baud_) line.baud = *baud_;
  line_ = line;
  timeout_s_ = fixed_timeout_s_ ? *fixed_timeout_s_ : receive_timeout_s(line_);
}

void TtyLink::open() {
  if (!used_) open_device();
}

// Wall time, as the user waiting for the receiver sees it, on a virtual clock too.
void TtyLink::watch_answer(std::uint16_t word) {
  if (word == kAcknowledgement) {
    if (silence_told_)
      warn_("velnard: " + name_ + " device " + path_ + ": the receiver answers now");
    unanswered_since_.reset();
    silence_told_ = false;
    return;
  }
  const auto now = SteadyClock::now();
  // The count starts at the first word that is not a clean FB, and later ones, timed out or not,
  // do not restart it. Only an acknowledgement clears it.
  if (!unanswered_since_) unanswered_since_ = now;
  // A device that is not open has had its own warning.
  if (silence_told_ || fd_ < 0 || now - *unanswered_since_ < silence_warning_) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.0f", silence_warning_.count());
  warn_("velnard: " + name_ + " device " + path_ + ": no acknowledgement from the receiver in " +
        seconds +
        " s; the command is sent again until it answers (check the cable, the receiver's CI-V "
        "rate of " +
        std::to_string(line_.baud) + " baud and its address, RADIO)");
  silence_told_ = true;
}

TtyLink::~TtyLink() {
  // lose() and the failed paths of open_device() leave -1 here, so a descriptor is not closed
  // twice.
  if (fd_ >= 0) close(fd_);
}

void TtyLink::open_device() {
  // Set before the outcome is known, so send() and receive() do not retry a failed open for each
  // byte.
  used_ = true;
  // O_NONBLOCK keeps the open from waiting for a carrier and lets write() return EAGAIN instead of
  // blocking past the time-out. O_NOCTTY keeps the line from becoming the controlling terminal.
  fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    // Kept at once, as building the message may change errno.
    int error = errno;
    if (!warned_) {
      warn_("velnard: " + name_ + " device " + path_ + " cannot be opened (" +
            std::strerror(error) + "); the receiver will not answer");
      warned_ = true;
    }
    return;
  }
  termios settings{};
  // Serves as the test for a terminal: an ordinary file opens well but fails here with ENOTTY.
  if (tcgetattr(fd_, &settings) != 0) {
    int error = errno;
    close(fd_);
    fd_ = -1;
    if (!warned_) {
      warn_("velnard: " + name_ + " device " + path_ + " is not a serial line (" +
            std::strerror(error) + "); the receiver will not answer");
      warned_ = true;
    }
    return;
  }
  if (!apply_line()) {
    lose("cannot take the line settings", errno);
    return;
  }
  // warned_ is still set here only if an earlier failure was reported. Clearing it afterwards lets
  // the next loss be reported again.
  if (warned_) warn_("velnard: " + name_ + " device " + path_ + " is open now");
  warned_ = false;
}

bool TtyLink::apply_line() {
  termios settings{};
  if (tcgetattr(fd_, &settings) != 0) return false;
  // Has to come before the flags below, since it clears PARMRK and sets eight data bits without
  // parity.
  cfmakeraw(&settings);
  // IGNBRK, BRKINT and IGNPAR would swallow breaks and bad characters or turn them into signals,
  // instead of the marks decode_marked_byte expects. Flow control is off because 11h and 13h are
  // data here.
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNBRK | BRKINT | IGNPAR);
  settings.c_iflag |= INPCK | PARMRK;  // errors come marked in the byte stream
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem lines, so a cable without a carrier signal still works.
  settings.c_cflag |= CLOCAL | CREAD | size_for(line_.data_bits);
  if (line_.parity != 'N') settings.c_cflag |= PARENB;
  if (line_.parity == 'O') settings.c_cflag |= PARODD;
  if (line_.stop_bits == 2) settings.c_cflag |= CSTOPB;
  // With both at 0 a read does not wait; the waiting is done by poll(), which can keep to a
  // deadline.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, speed_for(line_.baud));
  cfsetospeed(&settings, speed_for(line_.baud));
  return tcsetattr(fd_, TCSANOW, &settings) == 0;
}

// Needs an open descriptor. Buffered input is dropped with it, and used_ stays set, so the line
// comes back only through initialise().
void TtyLink::lose(const char* what, int error) {
  close(fd_);
  fd_ = -1;
  input_begin_ = input_end_ = 0;
  if (!warned_) {
    warn_("velnard: " + name_ + " device " + path_ + " " + what + " (" + std::strerror(error) +
          "); the receiver will not answer until it is back");
    warned_ = true;
  }
}

void TtyLink::wait_out_time_out(double started) {
  // Counted from the start of the call, not from now: started at 10.0 with a time-out of 1.0, it
  // sleeps until 11.0 on the timebase, whatever wall time poll() has used.
  timebase_.sleep_until(started + timeout_s_);
}

std::uint16_t TtyLink::initialise(std::uint8_t parameters) {
  // Goes before the open, because open_device() applies line_.
  take_line(decode_line_parameters(parameters));
  if (fd_ < 0) {
    open_device();
    if (fd_ < 0) return line_status::kTimeOut;
  } else if (!apply_line()) {
    lose("cannot take the line settings", errno);
    return line_status::kTimeOut;
  }
  const auto status = static_cast<std::uint16_t>(kTransmitterEmpty | modem_status(fd_));
  watch_answer(status);
  return status;
}

std::uint16_t TtyLink::send(std::uint8_t byte) {
  if (!used_) open_device();
  const auto failed = static_cast<std::uint16_t>(line_status::kTimeOut | byte);
  if (fd_ < 0) return failed;
  // On the steady clock because poll() waits in wall time, even when the timebase is virtual.
  const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(timeout_s_));
  for (;;) {
    ssize_t n = write(fd_, &byte, 1);
    if (n == 1) {
      timebase_.note_activity();
      return static_cast<std::uint16_t>(kTransmitterEmpty | byte);
    }
    // An interrupted call is made again against the same deadline, so signals do not stretch the
    // time-out.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      lose("cannot be written", errno);
      return failed;
    }
    // Output is backed up: wait for room, up to the time-out.
    int wait_ms = milliseconds_until(deadline);
    if (wait_ms == 0) return failed;
    pollfd pfd{fd_, POLLOUT, 0};
    if (poll(&pfd, 1, wait_ms) < 0 && errno != EINTR) return failed;
  }
}

std::uint16_t TtyLink::receive() {
  // One wrapper around the many returns of receive_word(), so that time-outs and lost lines reach
  // watch_answer() too.
  const std::uint16_t word = receive_word();
  watch_answer(word);
  return word;
}

std::uint16_t TtyLink::receive_word() {
  if (!used_) open_device();
  // Two clocks are read: this one for moving the timebase on after a time-out, the steady one for
  // poll().
  const double started = timebase_.now();
  const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(timeout_s_));
  if (fd_ < 0) {
    // A line that never answers: the time-out passes in wall time too.
    for (int ms = milliseconds_until(deadline); ms > 0; ms = milliseconds_until(deadline))
      poll(nullptr, 0, ms);
    wait_out_time_out(started);
    return kIdleTimeOut;
  }
  for (;;) {
    std::uint16_t word = 0;
    // Buffered bytes are tried before the device is polled, since one read may bring several
    // characters and each call hands out one.
    std::size_t used = decode_marked_byte(input_.data() + input_begin_, input_end_ - input_begin_,
                                          line_.parity, word);
    if (used > 0) {
      input_begin_ += used;
      timebase_.note_activity();
      return word;
    }
    // What is left is at most an unfinished mark, FF or FF 00. Moving it to the front gives read()
    // the rest of the buffer and keeps the mark joined to its next byte.
    if (input_begin_ > 0) {
      std::memmove(input_.data(), input_.data() + input_begin_, input_end_ - input_begin_);
      input_end_ -= input_begin_;
      input_begin_ = 0;
    }
    pollfd pfd{fd_, POLLIN, 0};
    int ready = poll(&pfd, 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) break;
    if (ready < 0) {
      lose("cannot be read", errno);
      return kLineLost;
    }
    // Only an error or hang-up was flagged. When input is flagged beside a hang-up, it is read
    // first.
    if (!(pfd.revents & POLLIN)) {
      // poll() succeeded and left no errno to report, so EIO is given.
      lose("hung up", EIO);
      return kLineLost;
    }
    ssize_t n = read(fd_, input_.data() + input_end_, input_.size() - input_end_);
    if (n > 0) {
      input_end_ += static_cast<std::size_t>(n);
    } else if (n == 0) {
      lose("hung up", EIO);
      return kLineLost;
    } else if (errno != EAGAIN && errno != EINTR) {
      lose("cannot be read", errno);
      return kLineLost;
    }
  }
  // The deadline passed with FF or FF 00 waiting. Only the FF is taken, so a 00 behind it comes
  // out of the next call.
  if (input_end_ > input_begin_) {
    // A mark that never completed: the FF is a character of its own.
    ++input_begin_;
    timebase_.note_activity();
    return 0x00FF;
  }
  wait_out_time_out(started);
  return kIdleTimeOut;
}

}  // namespace velnard
