#include "common/time_left.h"

#include <cmath>

#include "common/text.h"

double time_left_update(TimeLeft* t, double now, uint64_t done, uint64_t total) {
  if (!t->started || done < t->last_done) {
    // The first report, or work that started over: the rate is measured from here.
    *t = TimeLeft{true, now, done, now, done};
    return -1;
  }
  if (done > t->last_done) {
    t->moved_at = now;
    t->last_done = done;
  }
  const double spent = now - t->start_at;
  if (spent < kTimeLeftSettleSeconds || now - t->moved_at > kTimeLeftStallSeconds ||
      done <= t->start_done || done > total)
    return -1;
  const double rate = static_cast<double>(done - t->start_done) / spent;
  return static_cast<double>(total - done) / rate;
}

namespace {

void describe_size(char* out, size_t size, uint64_t bytes) {
  const double mb = static_cast<double>(bytes) / 1e6;
  if (mb < 1000)
    format_into(out, size, "%.0f MB", mb);
  else
    format_into(out, size, "%.1f GB", mb / 1000);
}

// Rounded up, in the steps a person reads: 5 seconds under a minute, then minutes, then
// hours and a half.
void describe_time(char* out, size_t size, double seconds) {
  if (seconds < 55) {
    const int s = static_cast<int>(std::ceil(seconds / 5)) * 5;
    format_into(out, size, "about %d seconds left", s < 5 ? 5 : s);
    return;
  }
  const int minutes = static_cast<int>(std::ceil(seconds / 60));
  if (minutes <= 1)
    format_into(out, size, "about a minute left");
  else if (minutes < 90)
    format_into(out, size, "about %d minutes left", minutes);
  else
    format_into(out, size, "about %.1f hours left", std::ceil(minutes / 30.0) / 2);
}

}  // namespace

void describe_size_and_time(char* out, size_t size, uint64_t done, uint64_t total,
                            double seconds_left) {
  char done_text[32], total_text[32], time_text[64] = "";
  describe_size(done_text, sizeof done_text, done);
  describe_size(total_text, sizeof total_text, total);
  if (seconds_left >= 0) describe_time(time_text, sizeof time_text, seconds_left);
  format_into(out, size, "%s of %s%s%s", done_text, total_text, time_text[0] ? ", " : "",
              time_text);
}
