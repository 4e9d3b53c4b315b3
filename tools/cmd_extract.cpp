// extract IMAGE DIR: unpacks an Xbox disc image as the launcher does, its progress on standard
// error.
#include <chrono>
#include <cstdio>

#include "common/text.h"
#include "gamefiles/extract.h"
#include "tools/commands.h"

namespace {

struct SizeUnit {
  const char* name;
  double bytes;
};

// The unit a size reads best in: a small image's "612 bytes", a large one's "3.4 GiB".
SizeUnit unit_for(uint64_t size) {
  if (size >= (uint64_t{1} << 30)) return {"GiB", 1073741824.0};
  if (size >= (uint64_t{1} << 20)) return {"MiB", 1048576.0};
  if (size >= 1024) return {"KiB", 1024.0};
  return {"bytes", 1.0};
}

void format_amount(char* out, size_t cap, uint64_t size, SizeUnit unit) {
  if (unit.bytes == 1.0) format_into(out, cap, "%llu", static_cast<unsigned long long>(size));
  else format_into(out, cap, "%.1f", size / unit.bytes);
}

// Runs one extraction and reports on it: print_progress is handed to extract_image as a callback,
// and both functions share the Progress on cmd_extract's stack, which holds back repeated
// percentages and keeps the total for the closing summary.
struct Progress {
  int last_percent;
  uint64_t total;
};

int print_progress(void* data, uint64_t done, uint64_t total) {
  auto* p = static_cast<Progress*>(data);
  p->total = total;
  int percent = total ? static_cast<int>(done * 100 / total) : 0;
  if (percent != p->last_percent) {
    // Both in the total's unit: "  40%  1.2 of 3.0 MiB".
    const SizeUnit unit = unit_for(total);
    char a[32], b[32];
    format_amount(a, sizeof a, done, unit);
    format_amount(b, sizeof b, total, unit);
    fprintf(stderr, "%3d%%  %s of %s %s\n", percent, a, b, unit.name);
    fflush(stderr);
    p->last_percent = percent;
  }
  return 0;
}

}  // namespace

int cmd_extract(int, char** argv) {
  Progress progress{-1, 0};
  char error[512];
  auto start = std::chrono::steady_clock::now();
  if (extract_image(argv[1], argv[2], print_progress, &progress, error, sizeof error) != 0)
    return tool_error_sentence(argv[0], error);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const SizeUnit unit = unit_for(progress.total);
  char amount[32];
  format_amount(amount, sizeof amount, progress.total, unit);
  const double mib = progress.total / 1048576.0;
  printf("Unpacked %s %s into %s in %.2f s (%.1f MiB/s)\n", amount, unit.name, argv[2], seconds,
         seconds > 0 ? mib / seconds : 0.0);
  return 0;
}
