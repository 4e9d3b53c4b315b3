// The size and time left a progress window shows: no estimate before a few seconds of steady
// work, none while the work stands still, and words a person reads at a glance.
#include <gtest/gtest.h>

#include <string>

#include "common/time_left.h"

namespace {

constexpr uint64_t kMB = 1000000;

TEST(TimeLeft, OnlyAfterSteadyProgress) {
  const struct {
    const char* what;
    double at;
    uint64_t done;
    double left;  // -1: none shown
  } steps[] = {
      {"the first report", 10.0, 0, -1},
      {"too soon to tell", 11.0, 100 * kMB, -1},
      {"still settling", 12.9, 290 * kMB, -1},
      {"100 MB/s for 3 s, 700 MB to go", 13.0, 300 * kMB, 7},
      {"stands still, but not for long", 15.5, 300 * kMB, 700 / (300 / 5.5)},
      {"stands still too long", 16.5, 300 * kMB, -1},
      {"moves again: rate over the whole run", 18.0, 400 * kMB, 600.0 / 50},
      {"work that starts over is timed again", 19.0, 10 * kMB, -1},
      {"and needs its few seconds anew", 21.0, 200 * kMB, -1},
  };
  TimeLeft t = {};
  for (const auto& s : steps) {
    const double left = time_left_update(&t, s.at, s.done, 1000 * kMB);
    if (s.left < 0)
      EXPECT_LT(left, 0) << s.what;
    else
      EXPECT_NEAR(left, s.left, 0.01) << s.what;
  }
}

TEST(TimeLeft, NeverOnNonsense) {
  TimeLeft t = {};
  time_left_update(&t, 0, 0, 0);
  EXPECT_LT(time_left_update(&t, 10, 5, 0), 0) << "more done than the total";
  TimeLeft u = {};
  time_left_update(&u, 0, 0, 100);
  EXPECT_LT(time_left_update(&u, 10, 0, 100), 0) << "nothing done yet";
}

TEST(TimeLeft, Words) {
  const struct {
    uint64_t done, total;
    double left;
    const char* text;
  } cases[] = {
      {0, 0, -1, "0 MB of 0 MB"},
      {412 * kMB, 1100 * kMB, -1, "412 MB of 1.1 GB"},
      {999 * kMB, 7300 * kMB, 0.2, "999 MB of 7.3 GB, about 5 seconds left"},
      {1 * kMB, 2 * kMB, 41, "1 MB of 2 MB, about 45 seconds left"},
      {1 * kMB, 2 * kMB, 56, "1 MB of 2 MB, about a minute left"},
      {1 * kMB, 2 * kMB, 61, "1 MB of 2 MB, about 2 minutes left"},
      {1 * kMB, 2 * kMB, 89 * 60, "1 MB of 2 MB, about 89 minutes left"},
      {1 * kMB, 2 * kMB, 100 * 60, "1 MB of 2 MB, about 2.0 hours left"},
  };
  for (const auto& c : cases) {
    char text[128];
    describe_size_and_time(text, sizeof text, c.done, c.total, c.left);
    EXPECT_EQ(std::string(text), c.text);
  }
}

}  // namespace
