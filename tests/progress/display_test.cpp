#include "progress/display.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx::progress {
namespace {

using namespace std::chrono_literals;

class FakeClock : public Clock {
 public:
  TimePoint Now() override { return now; }
  // Moves to `t` after the moment the display was created.
  void At(nanoseconds t) { now = origin + t; }

  TimePoint origin{std::chrono::hours(7)};
  TimePoint now = origin;
};

// Keeps every write; fails those that `failIf` picks.
class RecordingSink : public Sink {
 public:
  Error Write(std::string_view text) override {
    std::lock_guard lk(mu);
    if (failIf && failIf(text)) return Error::New("write /dev/stderr: no space left on device");
    writes.emplace_back(text);
    return {};
  }
  void Sync() override {
    std::lock_guard lk(mu);
    ++syncs;
  }
  // The writes since the last call.
  std::vector<std::string> Take() {
    std::lock_guard lk(mu);
    std::vector<std::string> out(writes.begin() + static_cast<long>(taken), writes.end());
    taken = writes.size();
    return out;
  }
  std::vector<std::string> All() {
    std::lock_guard lk(mu);
    return writes;
  }

  std::mutex mu;
  std::vector<std::string> writes;
  size_t taken = 0;
  int syncs = 0;
  std::function<bool(std::string_view)> failIf;
};

std::string Clear(size_t w) { return "\r" + std::string(w, ' ') + "\r"; }

class DisplayTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProgressDisplay> Make() {
    return ProgressDisplay::New({.clock = &clock, .sink = &sink, .timer = false});
  }
  // The first write since the last look: a draw's clear.
  std::string FirstWrite() {
    std::vector<std::string> w = sink.Take();
    return w.empty() ? "<nothing written>" : w.front();
  }
  // The line of the last draw, which must have written something.
  std::string LastLine() {
    std::vector<std::string> w = sink.Take();
    if (w.empty()) return "<nothing written>";
    return w.back() == "\n" && w.size() > 1 ? w[w.size() - 2] : w.back();
  }

  FakeClock clock;
  RecordingSink sink;
};

TEST_F(DisplayTest, ShortRunWritesExactStream) {
  auto d = Make();
  clock.At(100ms);
  d->setDescription("./a");
  EXPECT_FALSE(d->advance(1));  // same instant: throttled
  clock.At(200ms);
  d->setDescription("./b");
  EXPECT_FALSE(d->advance(1));
  clock.At(300ms);
  EXPECT_FALSE(d->complete());

  std::vector<std::string> want = {
      "\r\u280b  (0/-, 0 it/hr) [0s] ",  // 23 columns
      Clear(23),
      "\r\u2819 ./a (0/-, 0 it/hr) [0s] ",  // 26 columns
      Clear(26),
      "\r\u2839 ./b (1/-, 5 it/s) [0s] ",
      Clear(26),
      "\r\u2838 ./b (2/-, 7 it/s) [0s] ",
      "\n",
  };
  EXPECT_EQ(sink.All(), want);
  EXPECT_EQ(sink.syncs, static_cast<int>(want.size()));

  // Finished: nothing more, ever; the timer would end.
  clock.At(2s);
  EXPECT_FALSE(d->Tick());
  d->setDescription("./c");
  EXPECT_FALSE(d->advance(1));
  EXPECT_FALSE(d->complete());
  EXPECT_EQ(sink.All().size(), want.size());
}

// A run that ends with a fatal line: the line stays as it was drawn, and
// neither the timer nor a late call writes behind the fatal line.
TEST_F(DisplayTest, AbandonedDisplayWritesNothingMore) {
  auto d = Make();
  clock.At(100ms);
  d->setDescription("./a");
  d->advance(1);
  size_t before = sink.All().size();
  d->abandon();
  clock.At(1s);
  EXPECT_FALSE(d->Tick());
  d->setDescription("./b");
  EXPECT_FALSE(d->advance(1));
  EXPECT_FALSE(d->complete());
  EXPECT_EQ(sink.All().size(), before);
  EXPECT_NE(sink.All().back(), "\n");
}

TEST_F(DisplayTest, OrdinaryDrawsAreThrottledFinalDrawIsNot) {
  auto d = Make();
  EXPECT_EQ(sink.Take().size(), 1u);  // creation is never throttled

  clock.At(64ms);
  d->setDescription("./a");
  d->advance(1);
  EXPECT_TRUE(d->Tick());
  EXPECT_TRUE(sink.Take().empty());

  clock.At(65ms);
  d->advance(1);
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{Clear(23), "\r\u280b ./a (2/-, 31 it/s) [0s] "}));

  clock.At(129ms);
  EXPECT_TRUE(d->Tick());
  EXPECT_TRUE(sink.Take().empty());
  clock.At(130ms);
  EXPECT_TRUE(d->Tick());
  EXPECT_EQ(LastLine(), "\r\u2819 ./a (2/-, 15 it/s) [0s] ");

  d->complete();  // 0 ms after the last draw
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{Clear(26), "\r\u2819 ./a (2/-, 15 it/s) [0s] ", "\n"}));
}

TEST_F(DisplayTest, ClearsWithTheWidestLineInColumns) {
  auto d = Make();
  clock.At(100ms);
  d->setDescription("./\u65e5\u672c");  // 8 bytes, 6 columns
  clock.At(200ms);
  d->setDescription("./b");
  EXPECT_EQ(sink.Take().at(3), Clear(29));
  clock.At(300ms);
  d->setDescription("./c");
  EXPECT_EQ(FirstWrite(), Clear(29));  // W never shrinks

  // Wider than any console: written whole, and cleared whole afterwards.
  std::string longName(200, 'x');
  clock.At(400ms);
  d->setDescription(longName);
  EXPECT_EQ(LastLine(), "\r\u283c " + longName + " (0/-, 0 it/hr) [0s] ");
  clock.At(500ms);
  d->complete();
  EXPECT_EQ(FirstWrite(), Clear(223));
}

TEST_F(DisplayTest, FailedWriteKeepsWidthAndLastDrawTime) {
  auto d = Make();
  sink.Take();
  auto isClear = [](std::string_view t) { return t.starts_with("\r "); };

  // The clear fails: nothing else is written and the error comes back.
  sink.failIf = isClear;
  clock.At(100ms);
  Error err = d->advance(1);
  EXPECT_EQ(err.Message(), "write /dev/stderr: no space left on device");
  EXPECT_TRUE(sink.Take().empty());

  // 10 ms later is still 110 ms after the last successful draw.
  sink.failIf = nullptr;
  clock.At(110ms);
  EXPECT_FALSE(d->advance(1));
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{Clear(23), "\r\u2819  (2/-, 18 it/s) [0s] "}));

  // The line fails: its width does not count.
  sink.failIf = [&](std::string_view t) { return !isClear(t) && t.find("wide") != t.npos; };
  clock.At(175ms);
  d->setDescription("./a-rather-wide-name");
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{Clear(23)}));
  sink.failIf = nullptr;
  clock.At(185ms);
  EXPECT_FALSE(d->advance(1));
  EXPECT_EQ(FirstWrite(), Clear(23));

  // A failed final line still finishes the display.
  sink.failIf = [](std::string_view t) { return t == "\n"; };
  clock.At(300ms);
  EXPECT_TRUE(d->complete());
  sink.failIf = nullptr;
  sink.Take();
  clock.At(1s);
  EXPECT_FALSE(d->Tick());
  EXPECT_TRUE(sink.Take().empty());
}

TEST_F(DisplayTest, DescriptionIsEscapedAndMeasuredEscaped) {
  auto d = Make();
  clock.At(100ms);
  d->setDescription("a\x1b[2Jb\xff\n");
  EXPECT_EQ(LastLine(), "\r\u2819 a\\x1b[2Jb\\xff\\x0a (0/-, 0 it/hr) [0s] ");
  clock.At(200ms);
  d->advance(1);
  EXPECT_EQ(FirstWrite(), Clear(40));
}

TEST_F(DisplayTest, RateComesFromSamplesWhileRunningAndFromTheWholeRunAtTheEnd) {
  auto d = Make();
  struct Step {
    nanoseconds at;
    int64_t n;
    const char* details;
  } steps[] = {
      {100ms, 1, "(1/-, 10 it/s)"},   // no sample yet: count over elapsed
      {600ms, 1, "(2/-, 3 it/s)"},    // window of exactly 0.5 s: still none
      {700ms, 1, "(3/-, 5 it/s)"},    // sample 3 / 0.6 s
      {1300ms, 9, "(12/-, 10 it/s)"}, // mean of 5 and 9 / 0.6 s
  };
  for (const Step& s : steps) {
    clock.At(s.at);
    d->advance(s.n);
    EXPECT_NE(LastLine().find(s.details), std::string::npos) << s.details;
  }
  clock.At(1400ms);
  d->complete();
  EXPECT_EQ(LastLine(), "\r\u283c  (12/-, 9 it/s) [1s] ");
}

TEST_F(DisplayTest, KeepsTheLastTenSamples) {
  auto d = Make();
  clock.At(1s);
  d->advance(1);
  clock.At(2s);
  d->advance(100);  // first sample: 101 it/s
  for (int k = 1; k <= 10; ++k) {
    clock.At(2s + k * 1s);
    d->advance(2);  // 2 it/s each
    std::string line = LastLine();
    if (k == 9) {
      EXPECT_NE(line.find(", 12 it/s)"), std::string::npos) << line;  // 101 still counts
    }
    if (k == 10) {
      EXPECT_NE(line.find(", 2 it/s)"), std::string::npos) << line;  // 101 has gone
    }
  }
}

TEST_F(DisplayTest, HundredTwentyEntriesInOnePointFourSeconds) {
  auto d = Make();
  for (int i = 1; i <= 120; ++i) {
    clock.At(i * 1400ms / 120 - 1ms);
    d->setDescription("./e" + std::to_string(i));
    d->advance(1);
  }
  clock.At(1400ms);
  d->complete();
  EXPECT_EQ(LastLine(), "\r\u283c ./e120 (120/-, 86 it/s) [1s] ");
}

TEST_F(DisplayTest, TimerKeepsALongEntryMoving) {
  auto d = Make();
  clock.At(10ms);
  d->setDescription("./big");
  d->advance(1);
  sink.Take();
  // The description set within the throttle window shows from the first tick.
  struct Tick {
    nanoseconds at;
    const char* line;
  } ticks[] = {
      {100ms, "\r\u2819 ./big (1/-, 10 it/s) [0s] "},
      {1s, "\r\u280b ./big (1/-, 60 it/min) [1s] "},
      {2500ms, "\r\u2834 ./big (1/-, 24 it/min) [2s] "},
      {61s, "\r\u280b ./big (1/-, 59 it/hr) [1m1s] "},
  };
  for (const Tick& t : ticks) {
    clock.At(t.at);
    EXPECT_TRUE(d->Tick());
    EXPECT_EQ(LastLine(), t.line);
  }
}

TEST(TimerSchedule, DropsTicksThatFellDueWhileBusy) {
  TimePoint due{std::chrono::seconds(3)};
  struct Case {
    nanoseconds endedAfter;
    nanoseconds next;
  } cases[] = {
      {0ms, 100ms},
      {30ms, 100ms},
      {250ms, 300ms},
      {1234ms, 1300ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextTick(due, due + c.endedAfter, 100ms) - due, c.next) << c.endedAfter.count();
  }
}

TEST(LineTexts, RateRoundsHalfToEven) {
  struct Case {
    double r;
    const char* want;
  } cases[] = {
      {12.4, "12 it/s"},      {86.5, "86 it/s"},   {87.5, "88 it/s"},     {2.5, "2 it/s"},
      {1.0000001, "1 it/s"},  {1, "60 it/min"},    {0.5, "30 it/min"},    {1.0 / 60, "60 it/hr"},
      {0.5 / 60, "30 it/hr"}, {0, "0 it/hr"},      {1e-9, "0 it/hr"},     {123456.7, "123457 it/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(RateText(c.r), c.want) << c.r;
}

TEST(LineTexts, ElapsedLeavesOutLeadingZeroUnits) {
  struct Case {
    nanoseconds t;
    const char* want;
  } cases[] = {
      {0s, "0s"},         {999ms, "0s"},        {7s, "7s"},           {59999ms, "59s"},
      {60s, "1m0s"},      {125s, "2m5s"},       {3600s, "1h0m0s"},    {3725s, "1h2m5s"},
      {90189s, "25h3m9s"},
  };
  for (const Case& c : cases) EXPECT_EQ(ElapsedText(c.t), c.want) << c.t.count();
}

TEST(LineTexts, SpinnerStepsEveryHundredMilliseconds) {
  struct Case {
    nanoseconds t;
    const char* want;
  } cases[] = {
      {0ms, "\u280b"},  {99ms, "\u280b"},  {100ms, "\u2819"}, {450ms, "\u283c"},
      {950ms, "\u280f"}, {1s, "\u280b"},    {1250ms, "\u2839"},
  };
  for (const Case& c : cases) EXPECT_EQ(SpinnerFrame(c.t), c.want) << c.t.count();
}

// The one test on the real clock and timer thread.
TEST(ProgressTimer, RedrawsOnItsOwnUntilFinished) {
  RecordingSink sink;
  auto d = ProgressDisplay::New({.sink = &sink});
  std::this_thread::sleep_for(450ms);

  std::vector<std::string> lines;
  for (const std::string& w : sink.All()) {
    if (!w.starts_with("\r ")) lines.push_back(w);
  }
  ASSERT_GE(lines.size(), 3u) << "expected the timer to redraw";
  EXPECT_NE(lines.back().substr(0, 4), lines.front().substr(0, 4)) << "spinner did not move";

  d->complete();
  size_t written = sink.All().size();
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(sink.All().size(), written);
  EXPECT_EQ(sink.All().back(), "\n");
}

}  // namespace
}  // namespace vx::progress
