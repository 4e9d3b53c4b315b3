#pragma once
// The size done and the time left of a long piece of work, as a progress window shows them
// beside its bar. The time left is an honest one: it appears only after a few seconds of
// steady progress, and goes again while the work stands still.
#include <cstddef>
#include <cstdint>

struct TimeLeft {
  bool started;        // some work was done since the reset
  double start_at;     // seconds, when the first work was seen
  uint64_t start_done;
  double moved_at;     // seconds, when done last grew
  uint64_t last_done;
};

constexpr double kTimeLeftSettleSeconds = 3;  // of progress before a first estimate
constexpr double kTimeLeftStallSeconds = 3;   // without progress before it is taken back

// The next report (now in seconds on any steady clock). Seconds left, or -1 while there is no
// honest estimate.
double time_left_update(TimeLeft* t, double now, uint64_t done, uint64_t total);

// "412 MB of 1.1 GB", then ", about 3 minutes left" when seconds_left is 0 or more.
void describe_size_and_time(char* out, size_t size, uint64_t done, uint64_t total,
                            double seconds_left);
