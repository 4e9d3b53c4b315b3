/*
 * Turns separate progress reports into a fraction that rises with the clock: a report restarts the
 * glide from the value shown at that moment.
 */
#include "setup_ui/glide.h"

double glide_value(const ProgressGlide* glide, double now) {
  double v = glide->pos;
  if (glide->pos < glide->target && glide->duration > 0) {
    double t = (now - glide->start) / glide->duration;
    // t of 0.5 gives 0.45, 1 gives 0.9, 2 gives 0.945.
    double k = t < 1 ? 0.9 * t : 0.9 + 0.09 * (1 - 1 / t);
    v = glide->pos + (glide->target - glide->pos) * k;
  }
  if (v < 0) return 0;
  if (v > 1) return 1;
  return v;
}

void glide_report(ProgressGlide* glide, double now, double from, double to, double seconds,
                  double span_seconds) {
  if (from < 0 && to < 0) return;  // a report that carries only a text
  double shown = glide_value(glide, now);
  double p = from > shown ? from : shown;
  glide->pos = glide->target = p;
  glide->duration = 0;
  glide->start = now;
  if (seconds > 0 && to > p) {
    // 10 of 40 seconds, from 0.2 toward 0.6: the target is 0.3.
    double f = span_seconds > seconds ? seconds / span_seconds : 1;
    glide->target = p + (to - p) * f;
    glide->duration = seconds;
  }
}
