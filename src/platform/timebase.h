// Timebase: the time the emulated PC lives in, host time or a virtual clock.
//
// Device models and backends (never the program) use it to learn the time and
// to rest. A poll that finds nothing new calls idle_poll(): the first such poll
// after any device did some work returns at once, a second one in a row rests,
// so a polling loop never spins a host core. On the host timebase resting
// sleeps; on the virtual timebase it moves the clock on and costs no wall time.
#pragma once

#include <cstdint>

namespace velnard {

class Timebase {
 public:
  virtual ~Timebase() = default;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual double now() = 0;
  // Returns once now() >= t.
  virtual void sleep_until(double t) = 0;
  virtual bool is_virtual() const = 0;

  // A device moved data (samples, serial bytes, a key): pollers see something new.
  void note_activity() {
    ++activity_;
    idle_s_ = 0.0;
  }

  // One per polling place; remembers the activity count of its last fruitless poll.
  struct Poller {
    std::uint64_t seen = 0;
  };
  void idle_poll(Poller& poller, double rest_s) {
    if (poller.seen == activity_) {
      idle_s_ += rest_s;
      rest(rest_s, idle_s_ > kIdleBeforeWallTime_s);
    } else {
      poller.seen = activity_;
    }
  }

 protected:
  // Rests for s seconds of this timebase. `long_idle`: nothing has happened for a
  // while, so only the outside world (a key, a signal) can end the wait; a virtual
  // clock then rests in wall time too, so an idle run does not spin a host core.
  virtual void rest(double s, bool long_idle) = 0;

 private:
  static constexpr double kIdleBeforeWallTime_s = 10.0;
  std::uint64_t activity_ = 1;
  double idle_s_ = 0.0;
};

}  // namespace velnard
