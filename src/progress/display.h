// The extraction's progress line: one console line on standard error, redrawn
// in place with carriage returns, showing a spinner, the entry being worked
// on, the count so far, the rate and the elapsed time. An archive has no
// entry count, so there is no bar and no estimate.
//
// Redraws come from setDescription/advance (at most one per 65 ms) and from a
// timer every 100 ms, so the line moves while one large entry is decoded.
// complete() writes the final line and a newline. A display that is never
// completed is abandoned as it stands: no final line, no newline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace vx::progress {

using TimePoint = std::chrono::steady_clock::time_point;
using std::chrono::nanoseconds;

// A monotonic clock; tests substitute one they move by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
};
// steady_clock.
std::unique_ptr<Clock> NewSystemClock();

// Where the display writes. Write takes all of `text` or fails. Sync asks for
// the data to reach the device; whether it could is of no interest.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Error Write(std::string_view text) = 0;
  virtual void Sync() = 0;
};
// The standard error descriptor itself, past stdio and the logger; Sync is
// fsync.
std::unique_ptr<Sink> NewStderrSink();

struct DisplayOptions {
  Clock* clock = nullptr;  // a system clock of the display's own when null
  Sink* sink = nullptr;    // standard error, held by the display, when null
  bool timer = true;       // false: no timer thread; the owner calls Tick()
};

// All operations may be called from any thread; one lock serialises them and
// every write.
class ProgressDisplay {
 public:
  static constexpr nanoseconds TimerInterval = std::chrono::milliseconds(100);
  static constexpr nanoseconds Throttle = std::chrono::milliseconds(65);
  static constexpr nanoseconds RateWindow = std::chrono::milliseconds(500);
  static constexpr size_t MaxRateSamples = 10;

  // Draws the first line (count 0, no description), then starts the timer.
  // The clock and sink must outlive the display.
  static std::unique_ptr<ProgressDisplay> New(DisplayOptions opts = {});

  // Stops the timer without drawing anything more.
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // Shows `text` (control characters and invalid UTF-8 as \xNN) and draws.
  void setDescription(std::string_view text);
  // Counts n more entries, updates the rate and draws. Reports a failed write.
  Error advance(int64_t n);
  // Draws the final line and "\n"; afterwards nothing is written any more.
  Error complete();
  // Leaves the line as it stands and writes nothing more, ever; for a run
  // that ends with a fatal line. When it returns no draw is under way.
  void abandon();

  // One timer tick: draws unless finished. False once finished, which ends
  // the timer.
  bool Tick();

 private:
  ProgressDisplay(std::unique_ptr<Clock> ownClock, std::unique_ptr<Sink> ownSink, Clock* clock, Sink* sink)
      : ownClock_(std::move(ownClock)),
        ownSink_(std::move(ownSink)),
        clock_(clock ? *clock : *ownClock_),
        sink_(sink ? *sink : *ownSink_) {}

  Error draw();                          // lock held
  std::string composeLine(TimePoint now) const;  // lock held
  Error write(std::string_view text);    // lock held
  void runTimer();

  std::unique_ptr<Clock> ownClock_;  // when none was given
  std::unique_ptr<Sink> ownSink_;
  Clock& clock_;
  Sink& sink_;

  mutable std::mutex mu_;
  std::string description_;  // already escaped
  int64_t count_ = 0;
  bool atEnd_ = false;
  bool finished_ = false;
  bool started_ = false;
  TimePoint start_{};
  TimePoint lastDraw_{};
  size_t widest_ = 0;
  std::deque<double> samples_;
  bool windowStarted_ = false;
  TimePoint windowStart_{};
  int64_t windowCount_ = 0;

  std::condition_variable timerWake_;
  bool stopTimer_ = false;
  std::thread timer_;
};

// The rate as shown: "%0.0f it/s", else per minute, else per hour; halves
// round to even.
std::string RateText(double perSecond);
// Whole seconds as 0s, 1m0s, 1h2m5s; hours are not carried into days.
std::string ElapsedText(nanoseconds elapsed);
// The spinner frame shown `elapsed` after the start: one step per 100 ms.
std::string_view SpinnerFrame(nanoseconds elapsed);
// The timer's next tick after one that was due at `due` and has just ended
// at `now`: the first one on the grid after `now`, so ticks missed while busy
// are dropped.
TimePoint NextTick(TimePoint due, TimePoint now, nanoseconds interval);

}  // namespace vx::progress
