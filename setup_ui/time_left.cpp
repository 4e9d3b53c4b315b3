#include "setup_ui/time_left.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/text.h"

namespace {

constexpr double kSampleSeconds = 0.5;  // samples at most this often: 12 s of history
constexpr char kDownloadPrefix[] = "Downloading the tools: ";

int oldest(const TimeLeft* t) { return t->count < TimeLeft::kSamples ? 0 : t->next; }

constexpr double kRecentSeconds = 3;  // the stretch compared with the whole history
constexpr double kSteadyFactor = 3;   // the pace may differ this much and still be steady

// The sample nearest to kRecentSeconds before now.
int recent(const TimeLeft* t, double now) {
  int best = oldest(t);
  for (int i = 0; i < t->count; ++i)
    if (std::fabs(now - kRecentSeconds - t->times[i]) < std::fabs(now - kRecentSeconds - t->times[best]))
      best = i;
  return best;
}

double rate_since(const TimeLeft* t, int i, double now, double value) {
  const double dt = now - t->times[i];
  return dt > 0 ? (value - t->values[i]) / dt : 0;
}

}  // namespace

double time_left_update(TimeLeft* t, const char* stretch, double now, double value, double end) {
  if (strcmp(t->stretch, stretch) != 0 || t->end != end) {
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
  const int last = (t->next + TimeLeft::kSamples - 1) % TimeLeft::kSamples;
  if (t->count == 0 || now - t->times[last] >= kSampleSeconds) {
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

bool time_left_stretch(const char* status, double fraction, char* stretch, size_t stretch_size,
                       double* value, double* end) {
  const size_t prefix = sizeof kDownloadPrefix - 1;
  if (strncmp(status, kDownloadPrefix, prefix) == 0) {
    const char* name = status + prefix;
    const char* comma = strrchr(name, ',');
    double done = 0, all = 0;
    char unit[4] = "";
    if (comma != nullptr && sscanf(comma, ", %lf of %lf %3s", &done, &all, unit) == 3 &&
        strcmp(unit, "MB") == 0 && all > 0) {
      format_into(stretch, stretch_size, "%.*s", static_cast<int>(comma - name), name);
      *value = done;
      *end = all;
      return true;
    }
  }
  copy_text(stretch, stretch_size, "the build");
  *value = fraction;
  *end = 1;
  return false;
}
