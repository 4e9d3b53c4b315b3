// The time left a progress window shows: none before a few seconds of steady progress, none
// while the work stands still or its pace changes a lot, one that follows the recent pace, and
// the words each window puts it in.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/time_left.h"

namespace {

// Some runs count bytes up to an end such as 2000 * kMB, others a fraction up to 1; both go
// through the same call, since the time left needs only value, end and pace in one unit.
constexpr double kMB = 1e6;

// The negative result makes the check loop ask for exactly -1 instead of a value within a
// tolerance.
double none(double) { return -1; }

// The estimate expected over [from, to] of a run; -1 where none may be shown.
struct Expect {
  // Seconds since the run began, both ends included, without the 100 added to the clock; from
  // equal to to checks a single sample.
  double from, to;
  // Null in the slots of expect that a run leaves out, which the check loop skips.
  double (*left_at)(double);
};

struct Pace {
  const char* what;
  double (*value_at)(double);  // how the progress moves at each time
  double end;
  double seconds;
  double step;  // how often the window asks
  Expect expect[3];
};

// The expected values follow from each run's own numbers. In the run with a jump, 0.3 + 0.16 is
// done at 20 s, so 54 % is left at 1 % a second: 54 s. In the short standstill, 500 MB are done at
// 10.5 s; from the 5 MB at 0.1 s that is 495 MB in 10.4 s, and the remaining 1500 MB take about
// 31.5 s.
const Pace kPaces[] = {
    {"a steady 1 % a second: nothing for the first seconds, then the 80 s that are left",
     [](double t) { return 0.01 * t; }, 1, 20, 0.1,
     {{0, kTimeLeftSettleSeconds - 0.05, none},
      {kTimeLeftSettleSeconds + 0.05, 20, [](double t) { return 100 - t; }}}},
    {"asked once a second, as a window's timer does",
     [](double t) { return 50 * kMB * t; }, 2000 * kMB, 20, 1,
     {{0, kTimeLeftSettleSeconds, none},
      {kTimeLeftSettleSeconds + 1, 20, [](double t) { return 40 - t; }}}},
    {"stalled (a download waiting between tries)",
     [](double t) { return t < 3 ? 0.01 * t : 0.03; }, 1, 20, 0.1, {{20, 20, none}}},
    {"suddenly much faster than it was: not steady",
     [](double t) { return t < 8 ? 0.001 * t : 0.008 + 0.05 * (t - 8); }, 1, 10, 0.1,
     {{10, 10, none}}},
    {"a wait, then a jump to where the stretch begins, then 1 % a second: the pace is the 1 %",
     [](double t) { return t < 4 ? 0.0 : 0.3 + 0.01 * (t - 4); }, 1, 20, 0.1,
     {{8.5, 8.5, none}, {20, 20, [](double) { return 100.0 - 30 - 16; }}}},
    {"stands still for a moment: still shown, at the pace of the whole",
     [](double t) { return 50 * kMB * std::fmin(t, 10); }, 2000 * kMB, 10.5, 0.1,
     {{10.5, 10.5, [](double) { return 1500 / (495 / 10.4); }}}},
    {"stands still too long: taken back; once it moves again, the pace of the last seconds",
     [](double t) { return 50 * kMB * (t < 10 ? t : t < 15 ? 10 : t - 5); }, 2000 * kMB, 30, 0.1,
     {{13.5, 15, none}, {27, 30, [](double t) { return 45 - t; }}}},
    {"work that starts over is timed again, and needs its few seconds anew",
     [](double t) { return 50 * kMB * (t < 10 ? t : t - 10); }, 2000 * kMB, 20, 0.1,
     {{9, 9, [](double t) { return 40 - t; }},
      {10, 10 + kTimeLeftSettleSeconds, none},
      {10 + kTimeLeftSettleSeconds + 0.15, 20, [](double t) { return 50 - t; }}}},
    {"done: nothing left to tell", [](double t) { return t < 5 ? 0.2 * t : 1.0; }, 1, 10, 0.1,
     {{10, 10, none}}},
    {"more done than the total", [](double t) { return 50 * kMB * t; }, 100 * kMB, 10, 0.1,
     {{2.1, 10, none}}},
    {"nothing done yet", [](double) { return 0.0; }, 100 * kMB, 10, 0.1, {{0, 10, none}}},
};

TEST(TimeLeft, OnlyWhileTheProgressIsSteady) {
  for (const Pace& run : kPaces) {
    TimeLeft t{};
    // Adding 0.5 rounds to the nearest count. A quotient just under a whole number would otherwise
    // lose the last sample, the only one that an expectation such as {20, 20} checks.
    const int steps = static_cast<int>(run.seconds / run.step + 0.5);
    for (int i = 0; i <= steps; ++i) {
      // Multiplied rather than summed, so rounding errors don't build up over the run.
      const double at = i * run.step;
      // A clock that doesn't start at 0, as no steady clock does.
      const double left = time_left_update(&t, "the work", 100 + at, run.value_at(at), run.end);
      // Every sample feeds the estimator, even where nothing is expected, because the estimate
      // depends on the calls before it. The 1e-9 keeps samples whose i * step misses a bound by a
      // rounding error.
      for (const Expect& e : run.expect) {
        if (e.left_at == nullptr || at < e.from - 1e-9 || at > e.to + 1e-9) continue;
        const double want = e.left_at(at);
        if (want < 0)
          EXPECT_EQ(left, -1) << run.what << ", at " << at;
        else
          EXPECT_NEAR(left, want, 1.0) << run.what << ", at " << at;
      }
    }
  }
}

TEST(TimeLeft, ANewStretchOrEndStartsOver) {
  TimeLeft t{};
  for (double now = 0; now < 10; now += 0.5) time_left_update(&t, "python.tar.gz", now, now, 25);
  // Shows that an estimate was up just before, so the -1 that follows comes from the change of
  // stretch.
  EXPECT_GT(time_left_update(&t, "python.tar.gz", 10, 10, 25), 0);
  EXPECT_EQ(time_left_update(&t, "capstone.whl", 10.5, 0.1, 1.3), -1);
  TimeLeft u{};
  for (double now = 0; now < 10; now += 0.5) time_left_update(&u, "the build", now, now, 25);
  // The name and the steady pace stay as they were; the new end alone, 30 instead of 25, must drop
  // the estimate.
  EXPECT_EQ(time_left_update(&u, "the build", 10, 10, 30), -1);
}

TEST(TimeLeft, TheUnpackWindowsWords) {
  // The seconds round up to a multiple of five (41 gives 45) and the minutes to a whole one (61 s
  // gives 2); 89 minutes still reads as minutes, 100 as hours. With -1 the sizes stand alone.
  const struct {
    uint64_t done, total;
    double left;
    const char* text;
  } cases[] = {
      {0, 0, -1, "0 MB of 0 MB"},
      {412000000, 1100000000, -1, "412 MB of 1.1 GB"},
      {999000000, 7300000000, 0.2, "999 MB of 7.3 GB, about 5 seconds left"},
      {1000000, 2000000, 41, "1 MB of 2 MB, about 45 seconds left"},
      {1000000, 2000000, 56, "1 MB of 2 MB, about a minute left"},
      {1000000, 2000000, 61, "1 MB of 2 MB, about 2 minutes left"},
      {1000000, 2000000, 89 * 60, "1 MB of 2 MB, about 89 minutes left"},
      {1000000, 2000000, 100 * 60, "1 MB of 2 MB, about 2.0 hours left"},
  };
  for (const auto& c : cases) {
    char text[128];
    describe_size_and_time(text, sizeof text, c.done, c.total, c.left);
    EXPECT_EQ(std::string(text), c.text);
  }
}

TEST(TimeLeft, TheSetupWindowsWords) {
  // Minutes round up, so 60 s is 1 and 61 s is 2, but hours go to the nearest: 5400 s, an hour and
  // a half, gives 2, while 100 s past four hours stays 4.
  const struct {
    double seconds;
    bool download;
    const char* text;
  } cases[] = {
      {-1, false, ""},
      {12, false, "Less than a minute left"},
      {61, false, "About 2 minutes left"},
      {60, true, "About 1 minute left for this download"},
      {3000, false, "About 50 minutes left"},
      {5400, false, "About 2 hours left"},
      {4 * 3600 + 100, false, "About 4 hours left"},
  };
  for (const auto& c : cases) {
    // Left uninitialised, so the row expecting "" passes only if the call itself writes the
    // terminator.
    char text[128];
    format_time_left(text, sizeof text, c.seconds, c.download);
    EXPECT_STREQ(text, c.text) << c.seconds;
  }
}

}  // namespace
