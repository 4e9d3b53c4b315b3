// extract IMAGE DIR: unpacks an Xbox disc image as the launcher does, printing progress.
#include <chrono>
#include <cstdio>

#include "gamefiles/extract.h"
#include "tools/commands.h"

namespace {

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
  // Prints only when the whole percentage changes, however often it is called.
  if (percent != p->last_percent) {
    printf("%3d%%  %.1f of %.1f MiB\n", percent, done / 1048576.0, total / 1048576.0);
    fflush(stdout);
    p->last_percent = percent;
  }
  return 0;
}

}  // namespace

int cmd_extract(int, char** argv) {
  // -1 matches no percentage, so the first call prints even at 0%.
  Progress progress{-1, 0};
  char error[512];
  auto start = std::chrono::steady_clock::now();
  if (extract_image(argv[1], argv[2], print_progress, &progress, error, sizeof error) != 0) {
    fprintf(stderr, "extract: %s\n", error);
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mib = progress.total / 1048576.0;
  printf("Unpacked %.1f MiB into %s in %.2f s (%.1f MiB/s)\n", mib, argv[2], seconds,
         seconds > 0 ? mib / seconds : 0.0);
  return 0;
}
