#include "common/time_left.h"

#include <cmath>
#include <cstring>

#include "common/text.h"

namespace {

constexpr double kSampleSeconds = 0.5;  // samples at most this often: 12 s of history

int oldest(const TimeLeft* t) { return t->count < TimeLeft::kSamples ? 0 : t->next; }

constexpr double kRecentSeconds = 3;  // the stretch compared with the whole history
constexpr double kSteadyFactor = 3;   // the pace may differ this much and still be steady

// The sample nearest to kRecentSeconds before now.
int recent(const TimeLeft* t, double now) {
  int best = oldest(t);
  const double at = now - kRecentSeconds;
  for (int i = 0; i < t->count; ++i)
    if (std::fabs(at - t->times[i]) < std::fabs(at - t->times[best])) best = i;
  return best;
}

double rate_since(const TimeLeft* t, int i, double now, double value) {
  const double dt = now - t->times[i];
  return dt > 0 ? (value - t->values[i]) / dt : 0;
}

}  // namespace

double time_left_update(TimeLeft* t, const char* stretch, double now, double value, double end) {
  const int newest = (t->next + TimeLeft::kSamples - 1) % TimeLeft::kSamples;
  // A value that goes back is work that started over: its pace is measured anew.
  if (strcmp(t->stretch, stretch) != 0 || t->end != end ||
      (t->count > 0 && value < t->values[newest])) {
    memset(t, 0, sizeof *t);
    copy_text(t->stretch, sizeof t->stretch, stretch);
    t->end = end;
  }
  // The clock starts at the first move: the wait before it, and the jump from where the bar
  // stood to where the stretch begins, say nothing about the pace.
  if (!t->moving) {
    if (t->count == 0 || value != t->values[0]) {
      t->moving = t->count > 0;
      t->times[0] = now;
      t->values[0] = value;
      t->count = 1;
      t->next = 1;
    }
    return -1;
  }
  if (now - t->times[newest] >= kSampleSeconds) {
    t->times[t->next] = now;
    t->values[t->next] = value;
    t->next = (t->next + 1) % TimeLeft::kSamples;
    if (t->count < TimeLeft::kSamples) ++t->count;
  }
  const int first = oldest(t);
  if (now - t->times[first] < kTimeLeftSettleSeconds) return -1;
  const double overall = rate_since(t, first, now, value);
  const double lately = rate_since(t, recent(t, now), now, value);
  // Steady: the last seconds move at about the pace of the whole.
  if (!(overall > 0) || !(lately > 0) || lately * kSteadyFactor < overall ||
      lately > overall * kSteadyFactor)
    return -1;
  const double left = (end - value) / overall;
  return left > 0 ? left : -1;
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

void format_time_left(char* out, size_t size, double seconds, bool for_download) {
  const char* tail = for_download ? " for this download" : "";
  if (seconds < 0) {
    copy_text(out, size, "");
  } else if (seconds < 60) {
    format_into(out, size, "Less than a minute left%s", tail);
  } else if (seconds < 90 * 60) {
    const int minutes = static_cast<int>(std::ceil(seconds / 60));
    format_into(out, size, "About %d minute%s left%s", minutes, minutes == 1 ? "" : "s", tail);
  } else {
    const int hours = static_cast<int>(seconds / 3600 + 0.5);
    format_into(out, size, "About %d hours left%s", hours < 2 ? 2 : hours, tail);
  }
}
