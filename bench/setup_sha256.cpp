// sha256_file on a large file against two references measured in the same run: the compute
// limit (the SHA extensions hashing 16 KiB blocks that stay in the cache: `openssl speed` when
// it is there, and our own block function on a 16 KiB buffer), and the plain 64 KiB read loop.
// Rounds alternate between the contenders so that all meet the same neighbours; the median of
// each is printed. Run by bench/setup_sha256.sh, natively and under Wine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/sha256.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The best round: on a shared machine the one least disturbed by the neighbours.
double lowest(const std::vector<double>& v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }
double highest(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

// Bytes per second of the block function on one 16 KiB buffer, for about a quarter second.
double in_cache_rate() {
  static uint8_t block[16384];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i * 131);
  Sha256 ctx;
  sha256_init(&ctx, kSha256Auto);
  double start = now(), elapsed = 0;
  size_t bytes = 0;
  while ((elapsed = now() - start) < 0.25) {
    for (int i = 0; i < 64; ++i) sha256_update(&ctx, block, sizeof block);
    bytes += 64 * sizeof block;
  }
  return static_cast<double>(bytes) / elapsed;
}

// `openssl speed -evp sha256` with 16 KiB blocks for one second of wall time (as ours is
// timed), in bytes per second; -1 when there is no openssl (under Wine).
double openssl_rate() {
#ifdef _WIN32
  return -1;
#else
  FILE* p = popen("openssl speed -elapsed -evp sha256 -bytes 16384 -seconds 1 2>/dev/null", "r");
  if (p == nullptr) return -1;
  char line[512];
  double rate = -1;
  while (fgets(line, sizeof line, p)) {
    if (strncmp(line, "sha256 ", 7) != 0) continue;
    const char* last = strrchr(line, ' ');
    if (last) rate = atof(last + 1) * 1000;  // the figure is in thousands of bytes per second
  }
  if (pclose(p) != 0) return -1;
  return rate;
#endif
}

// The loop this replaced: 64 KiB freads, each hashed before the next read.
int loop_64k(const char* path, char* out) {
  static uint8_t buffer[65536];
  Sha256 ctx;
  sha256_init(&ctx, kSha256Auto);
  FILE* f = open_utf8(path, "rb");
  if (f == nullptr) return -1;
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) sha256_update(&ctx, buffer, n);
  fclose(f);
  sha256_final_text(&ctx, out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_setup_sha256 FILE [ROUNDS] [GOAL_RATIO]\n");
    return 2;
  }
  const char* path = argv[1];
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;
  const double goal = argc > 3 ? atof(argv[3]) : 0.9;
  FILE* f = open_utf8(path, "rb");
  if (f == nullptr) return 1;
  fseek(f, 0, SEEK_END);
  const double bytes = static_cast<double>(ftell(f));
  fclose(f);

  char ours[65] = "", loop[65] = "", portable[65] = "";
  std::vector<double> t_ours, t_loop, r_openssl, r_cache;
  for (int i = 0; i < rounds; ++i) {
    double rate = openssl_rate();
    if (rate > 0) r_openssl.push_back(rate);
    r_cache.push_back(in_cache_rate());
    double start = now();
    if (sha256_file(path, ours) != 0) return 1;
    t_ours.push_back(now() - start);
    start = now();
    if (loop_64k(path, loop) != 0) return 1;
    t_loop.push_back(now() - start);
  }
  double start = now();
  sha256_file_using(path, portable, kSha256Portable);
  const double t_portable = now() - start;

  const double mb = bytes / 1e6;
  const double ours_rate = bytes / median(t_ours);
  printf("file: %.0f MB, median of %d rounds; SHA extensions: %s\n", mb, rounds,
         sha256_extensions_available() ? "yes" : "no");
  if (!r_openssl.empty())
    printf("compute limit, openssl speed -evp sha256, 16 KiB blocks: %7.0f MB/s\n", median(r_openssl) / 1e6);
  printf("compute limit, our block function on one 16 KiB buffer:  %7.0f MB/s\n", median(r_cache) / 1e6);
  printf("sha256_file:                        %7.0f MB/s  %7.1f ms\n", ours_rate / 1e6, 1000 * median(t_ours));
  printf("the 64 KiB read loop (before):      %7.0f MB/s  %7.1f ms\n", bytes / median(t_loop) / 1e6, 1000 * median(t_loop));
  printf("sha256_file, portable code (once):  %7.0f MB/s\n", bytes / t_portable / 1e6);
  const double limit = r_openssl.empty() ? median(r_cache) : median(r_openssl);
  printf("ratio sha256_file / compute limit (%s): median %.2f, best rounds %.2f (goal >= %.2f)\n",
         r_openssl.empty() ? "our block function" : "openssl", ours_rate / limit,
         bytes / lowest(t_ours) / (r_openssl.empty() ? highest(r_cache) : highest(r_openssl)), goal);
  printf("ratio 64 KiB loop time / sha256_file time: median %.2f, best rounds %.2f\n",
         median(t_loop) / median(t_ours), lowest(t_loop) / lowest(t_ours));
  const bool same = strcmp(ours, loop) == 0 && strcmp(ours, portable) == 0;
  printf("digests agree: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
