// sha256_file on a large file, with each block function, against sha256sum on the same file in
// the same run. Prints GB/s of every contender and the ratio of ours (as the launcher picks it)
// to sha256sum. Run by bench/setup_sha256.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "setup/sha256.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median seconds of `runs` digests; the digest text of the last one goes into out.
double time_ours(const char* path, Sha256Code code, int runs, char* out) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    double start = now();
    if (sha256_file_using(path, out, code) != 0) return -1;
    t.push_back(now() - start);
  }
  return median(t);
}

double time_sha256sum(const char* path, int runs, std::string* out) {
  std::vector<double> t;
  std::string command = std::string("sha256sum '") + path + "'";
  for (int i = 0; i < runs; ++i) {
    double start = now();
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    char line[256] = "";
    if (fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
    if (pclose(p) != 0) return -1;
    t.push_back(now() - start);
    *out = std::string(line).substr(0, 64);
  }
  return median(t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_setup_sha256 FILE [RUNS]\n");
    return 2;
  }
  const char* path = argv[1];
  const int runs = argc > 2 ? atoi(argv[2]) : 5;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return 1;
  fseek(f, 0, SEEK_END);
  const double gb = static_cast<double>(ftell(f)) / 1e9;
  fclose(f);

  std::string reference;
  char auto_digest[65], portable_digest[65], ext_digest[65] = "";
  // Interleaved in one run so that both meet the same page cache and the same neighbours.
  double t_ref = time_sha256sum(path, runs, &reference);
  double t_auto = time_ours(path, kSha256Auto, runs, auto_digest);
  double t_portable = time_ours(path, kSha256Portable, runs, portable_digest);
  double t_ext = sha256_extensions_available() ? time_ours(path, kSha256Extensions, runs, ext_digest) : -1;
  if (t_ref <= 0 || t_auto <= 0 || t_portable <= 0) {
    fprintf(stderr, "a run failed\n");
    return 1;
  }
  bool same = reference == auto_digest && reference == portable_digest &&
              (t_ext < 0 || reference == ext_digest);
  printf("file: %.3f GB, median of %d runs each\n", gb, runs);
  printf("sha256sum:                      %.2f GB/s\n", gb / t_ref);
  printf("sha256_file, portable code:     %.2f GB/s\n", gb / t_portable);
  if (t_ext > 0) printf("sha256_file, SHA extensions:    %.2f GB/s\n", gb / t_ext);
  else printf("sha256_file, SHA extensions:    not on this CPU\n");
  printf("sha256_file as the launcher picks (%s): %.2f GB/s\n",
         sha256_extensions_available() ? "extensions" : "portable", gb / t_auto);
  printf("ratio sha256_file / sha256sum: %.2f (goal >= 1.0)\n", t_ref / t_auto);
  printf("digests agree: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
