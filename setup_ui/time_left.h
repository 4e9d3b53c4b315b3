#pragma once
// The time a stretch of the setup still needs, told from its own progress: shown only once the
// progress has been steady for a few seconds, and hidden again when it stops being steady (a
// stalled download, a build step that takes longer than its plan). Portable.
#include <cstddef>

struct TimeLeft {
  static constexpr int kSamples = 24;
  char stretch[64];  // what is being measured: a download's file, or the build
  double end;        // the value the stretch ends at
  double times[kSamples], values[kSamples];
  int count;
  int next;
  bool moving;  // the value has moved since the stretch began
};

// At least this long of steady progress before anything is shown.
constexpr double kTimeLeftSettleSeconds = 5;

// Takes the stretch's value at now (seconds) and returns the seconds it still needs, or -1
// while that can't be told. A new stretch name or end starts the measuring over.
double time_left_update(TimeLeft* t, const char* stretch, double now, double value, double end);

// "About 3 minutes left", "Less than a minute left", ""(for -1); for_download adds " for this
// download".
void format_time_left(char* out, size_t size, double seconds, bool for_download);

// What the building screen's status says about the stretch: a download's file name with its
// megabytes done and in all ("Downloading the tools: NAME, X of Y MB"), else the build's shown
// fraction with 1 as its end. True for a download.
bool time_left_stretch(const char* status, double fraction, char* stretch, size_t stretch_size,
                       double* value, double* end);
