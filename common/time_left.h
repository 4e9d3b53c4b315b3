#pragma once
// The time a long piece of work still needs, told from its own progress, and the words a
// progress window shows for it. The estimate is an honest one: it appears only once the
// progress has been steady for a few seconds, follows a pace that changes slowly, and goes
// again while the work stands still or its pace changes a lot (a stalled download, an unpack
// held up by the disc, a build step that takes longer than its plan). Portable.
#include <cstddef>
#include <cstdint>

struct TimeLeft {
  static constexpr int kSamples = 24;
  char stretch[64];  // what is being measured: a download's file, the build, an unpack
  double end;        // the value the stretch ends at
  double times[kSamples], values[kSamples];
  int count;
  int next;
  bool moving;  // the value has moved since the stretch began
};

// At least this long of steady progress before anything is shown.
constexpr double kTimeLeftSettleSeconds = 5;

// Takes the stretch's value at now (seconds on any steady clock) and returns the seconds it
// still needs, or -1 while that can't be told. A new stretch name or end, or a value that goes
// back (work that started over), starts the measuring over.
double time_left_update(TimeLeft* t, const char* stretch, double now, double value, double end);

// The unpack window's line beside Cancel: "412 MB of 1.1 GB", then ", about 3 minutes left"
// when seconds_left is 0 or more.
void describe_size_and_time(char* out, size_t size, uint64_t done, uint64_t total,
                            double seconds_left);

// The setup window's line under the status: "About 3 minutes left", "Less than a minute left",
// "" (for -1); for_download adds " for this download".
void format_time_left(char* out, size_t size, double seconds, bool for_download);
