#pragma once
// The smoothing both setup front ends put between the pipeline's progress reports and the
// fraction shown: the display covers 90% of the way to a report's target in the planned time,
// then creeps on toward 99% of it, and never moves back.

struct ProgressGlide {
  double pos;       // fraction shown at time start
  double target;    // fraction the display glides toward
  double duration;  // planned glide in seconds; 0 for none
  double start;     // time of the last update, in seconds
};

// Applies one report (the ProgressSink's from, to, seconds and span_seconds) at time now.
void glide_report(ProgressGlide* glide, double now, double from, double to, double seconds,
                  double span_seconds);

// The fraction to show at time now, held to 0..1. Changes nothing.
double glide_value(const ProgressGlide* glide, double now);
