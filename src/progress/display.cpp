/*
 * Keeps one console line up to date by blanking what was drawn before and writing a newly composed
 * line over it. Callers' updates and the timer thread all reach draw() with mu_ held, and draw()
 * skips redraws that come too soon. Once finished_ is set, draws write nothing and the timer loop
 * ends at its next tick.
 */
#include "progress/display.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "base/io.h"
#include "base/log.h"
#include "base/thread.h"
#include "progress/width.h"

namespace vx::progress {
namespace {

using std::chrono::duration;
using std::chrono::duration_cast;

class steadyClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
};

class stderrSink : public Sink {
 public:
  Error Write(std::string_view text) override { return fd_.Write(text); }
  void Sync() override { SyncStderr(); }

 private:
  FdWriter fd_{kStderrFd, "/dev/stderr"};
};

std::string formatValue(const char* fmt, double v, const char* unit) {
  int n = std::snprintf(nullptr, 0, fmt, v, unit);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own closing null.
  if (n > 0) std::snprintf(out.data(), out.size() + 1, fmt, v, unit);
  return out;
}

size_t lineWidth(std::string_view line) {
  std::string text;
  text.reserve(line.size());
  for (char c : line) {
    if (c != '\r') text += c;
  }
  return DisplayWidth(text);
}

}  // namespace

std::unique_ptr<Clock> NewSystemClock() { return std::make_unique<steadyClock>(); }

std::unique_ptr<Sink> NewStderrSink() { return std::make_unique<stderrSink>(); }

// Both limits are strict: exactly 1 per second shows as "60 it/min", and 0.01 per second, being
// 0.6 per minute, as "36 it/hr". Zero gives "0 it/hr".
std::string RateText(double r) {
  // glibc's %.0f rounds an exact half to the even neighbour.
  if (r > 1) return formatValue("%0.0f %s/s", r, "it");
  if (60 * r > 1) return formatValue("%0.0f %s/min", 60 * r, "it");
  return formatValue("%0.0f %s/hr", 3600 * r, "it");
}

std::string ElapsedText(nanoseconds elapsed) {
  int64_t secs = duration_cast<std::chrono::seconds>(elapsed).count();
  int64_t h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
  std::string out;
  if (h > 0) out += std::to_string(h) + "h";
  // Zero minutes are kept once there are hours: 3605 seconds give "1h0m5s".
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s) + "s";
  return out;
}

std::string_view SpinnerFrame(nanoseconds elapsed) {
  static constexpr std::string_view frames[] = {
      "\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
      "\u2834", "\u2826", "\u2827", "\u2807", "\u280f",
  };
  int64_t step = elapsed / ProgressDisplay::TimerInterval;
  // The second modulo keeps the index within 0 to 9 for a negative time too: step -1 gives frame
  // 9.
  return frames[((step % 10) + 10) % 10];
}

TimePoint NextTick(TimePoint due, TimePoint now, nanoseconds interval) {
  // With due at 100 ms, now at 350 and an interval of 100, missed is 2 and the next tick is at
  // 400. A now before due gives due plus one interval.
  int64_t missed = now > due ? (now - due) / interval : 0;
  return due + (missed + 1) * interval;
}

std::unique_ptr<ProgressDisplay> ProgressDisplay::New(DisplayOptions opts) {
  std::unique_ptr<ProgressDisplay> d(new ProgressDisplay(opts.clock ? nullptr : NewSystemClock(),
                                                         opts.sink ? nullptr : NewStderrSink(), opts.clock,
                                                         opts.sink));
  {
    std::lock_guard lk(d->mu_);
    (void)d->draw();
  }
  // Without a thread of its own, it draws only when told of progress.
  if (opts.timer) (void)StartThread(d->timer_, [p = d.get()] { p->runTimer(); });
  return d;
}

ProgressDisplay::~ProgressDisplay() {
  {
    // Set under the lock, so the timer cannot test stopTimer_, miss the notification and then go
    // to sleep.
    std::lock_guard lk(mu_);
    stopTimer_ = true;
  }
  timerWake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void ProgressDisplay::setDescription(std::string_view text) {
  std::lock_guard lk(mu_);
  // Entry paths come from the archive: keep terminal controls inert.
  description_ = log::EscapeAllControls(text);
  (void)draw();
}

Error ProgressDisplay::advance(int64_t n) {
  std::lock_guard lk(mu_);
  TimePoint now = clock_.Now();
  count_ += n;
  if (!windowStarted_) {
    windowStarted_ = true;
    windowStart_ = now;
  }
  windowCount_ += n;
  // A window closes only when a call comes after its time is up, so the count is divided by the
  // real span: 30 entries over 600 ms make a sample of 50 per second.
  if (now - windowStart_ > RateWindow) {
    double secs = duration<double>(now - windowStart_).count();
    samples_.push_back(static_cast<double>(windowCount_) / secs);
    if (samples_.size() > MaxRateSamples) samples_.pop_front();
    windowStart_ = now;
    windowCount_ = 0;
  }
  return draw();
}

Error ProgressDisplay::complete() {
  {
    // The lock is given up before advance, which takes the same non-recursive mutex. atEnd_ lets
    // the final draw past the throttle.
    std::lock_guard lk(mu_);
    atEnd_ = true;
  }
  return advance(0);
}

void ProgressDisplay::abandon() {
  {
    std::lock_guard lk(mu_);
    finished_ = true;
    stopTimer_ = true;
  }
  timerWake_.notify_all();
  // A fatal line ends the process right after: no thread may be left.
  if (timer_.joinable() && timer_.get_id() != std::this_thread::get_id()) timer_.join();
}

bool ProgressDisplay::Tick() {
  {
    std::lock_guard lk(mu_);
    if (finished_) return false;
  }
  // If the display finishes between the two locks, draw() sees finished_ and writes nothing; the
  // next tick then returns false.
  std::lock_guard lk(mu_);
  (void)draw();
  return true;
}

Error ProgressDisplay::write(std::string_view text) {
  if (Error err = sink_.Write(text)) return err;
  sink_.Sync();
  return {};
}

// A failed write ends the draw where it stands; W and the last-draw time then
// keep their old values, so the next draw clears and redraws as if this one
// had not happened.
Error ProgressDisplay::draw() {
  TimePoint now = clock_.Now();
  if (!started_) {
    started_ = true;
    start_ = now;
  } else if (now - lastDraw_ < Throttle && !atEnd_) {
    // A skipped redraw counts as success: the count and description are already stored and appear
    // at the next draw.
    return {};
  }
  if (finished_) return {};
  if (widest_ > 0) {
    // Built in place: GCC 12 misreads "\r" + std::string&& as an overlapping
    // copy (-Wrestrict).
    std::string clear(widest_ + 2, ' ');
    // A widest_ of 20 gives 22 bytes: return to the left edge, blank 20 columns, return again.
    clear.front() = clear.back() = '\r';
    if (Error err = write(clear)) return err;
  }
  if (atEnd_) {
    // Set before composing, so that composeLine shows the average over the whole run instead of
    // the recent samples.
    finished_ = true;
    if (Error err = write(composeLine(now))) return err;
    return write("\n");
  }
  std::string line = composeLine(now);
  if (Error err = write(line)) return err;
  widest_ = std::max(widest_, lineWidth(line));
  // The clock is read again so that the throttle counts from the end of a slow write, not from its
  // start.
  lastDraw_ = clock_.Now();
  return {};
}

std::string ProgressDisplay::composeLine(TimePoint now) const {
  nanoseconds since = now - start_;
  double rate;
  if (finished_ || samples_.empty()) {
    double secs = duration<double>(since).count();
    // Until a first window closes, the average since the start stands in. The first draw has no
    // time elapsed, hence the guard against dividing by zero.
    rate = secs > 0 ? static_cast<double>(count_) / secs : 0;
  } else {
    double sum = std::accumulate(samples_.begin(), samples_.end(), 0.0);
    rate = sum / static_cast<double>(samples_.size());
  }
  std::string line = "\r";
  line += SpinnerFrame(since);
  line += ' ';
  line += description_;
  line += " (";
  line += formatValue("%.0f/%s", static_cast<double>(count_), "-");
  line += ", ";
  line += RateText(rate);
  line += ") [";
  line += ElapsedText(since);
  line += "] ";
  return line;
}

void ProgressDisplay::runTimer() {
  const auto interval = TimerInterval;
  // Ticks follow the real steady clock even when clock_ is a substitute, since the wait below
  // needs time that passes by itself.
  auto due = std::chrono::steady_clock::now() + interval;
  for (;;) {
    {
      // The lock must end with this block, because Tick takes mu_ itself. The wait returns true
      // for a stop and false when the tick is due.
      std::unique_lock lk(mu_);
      if (timerWake_.wait_until(lk, due, [&] { return stopTimer_; })) return;
    }
    // complete() leaves stopTimer_ unset, so after it the thread ends here.
    if (!Tick()) return;
    due = NextTick(due, std::chrono::steady_clock::now(), interval);
  }
}

}  // namespace vx::progress
