// The game files list's two costs outside a start (game_files.sh runs both):
//   game_files_bench unpack IMAGE LIST OUT RUNS   an unpack without and with the list's check of
//                                                 what is written, alternating; medians and ratio
//   game_files_bench check DIR LIST RUNS          the one-time check's hashing (the workers the
//                                                 check window runs, on as many threads): MB/s
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "gamefiles/extract.h"
#include "gamefiles/game_files_check.h"
#include "gamefiles/game_files_list.h"

namespace {

constexpr size_t kPiece = 1 << 20;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool load(const char* path, GameFilesList* list) {
  char error[512];
  if (load_game_files_list(path, list, error, sizeof error) == 0) return true;
  fprintf(stderr, "game_files_bench: %s: %s\n", path, error);
  return false;
}

// One unpack into out (removed first), checked against list when given; seconds, or -1.
double unpack_once(const char* image, const char* out, const GameFilesList* list) {
  std::filesystem::remove_all(out);
  static GameFilesCheck check;
  UnpackCheck unpack;
  if (list != nullptr) {
    init_game_files_check(&check, list);
    init_unpack_check(&unpack, &check, out);
  }
  char error[512];
  const auto start = std::chrono::steady_clock::now();
  const int r = extract_image_watched(image, out, nullptr, nullptr, list ? &unpack.watch : nullptr,
                                      error, sizeof error);
  const double took = seconds_since(start);
  if (list != nullptr) free_game_files_check(&check);
  if (r != 0) fprintf(stderr, "game_files_bench: unpack: %s\n", error);
  return r == 0 ? took : -1;
}

int bench_unpack(const char* image, const char* list_path, const char* out, int runs) {
  GameFilesList list;
  if (!load(list_path, &list)) return 1;
  std::vector<double> plain, checked;
  for (int i = 0; i < runs; ++i) {
    const double a = unpack_once(image, out, nullptr), b = unpack_once(image, out, &list);
    if (a < 0 || b < 0) return 1;
    plain.push_back(a);
    checked.push_back(b);
  }
  const double p = median(plain), c = median(checked);
  printf("unpack without the list  %7.3f s\n", p);
  printf("unpack with the list     %7.3f s  (%zu files hashed as written)\n", c, list.count);
  printf("ratio with / without     %7.3f  (goal <= 1.05: %s)\n", c / p, c / p <= 1.05 ? "met" : "not met");
  free_game_files_list(&list);
  return 0;
}

int bench_check(const char* folder, const char* list_path, int runs) {
  GameFilesList list;
  if (!load(list_path, &list)) return 1;
  // As many as the check window runs on this machine.
  const int workers_used = hash_worker_count(static_cast<int>(std::thread::hardware_concurrency()));
  std::vector<double> rates;
  uint64_t bytes = 0;
  size_t problems = 0;
  for (int i = 0; i < runs; ++i) {
    static GameFilesCheck check;
    init_game_files_check(&check, &list);
    for (size_t e = 0; e < list.count; ++e) check.state[e] = kGameFileToHash;  // the walk's verdict
    plan_hashing(&check);
    bytes = check.bytes_total;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < workers_used; ++w)
      workers.emplace_back([&check, folder] {
        std::vector<uint8_t> buffer(kPiece);
        hash_planned_files(&check, folder, buffer.data(), buffer.size());
      });
    for (auto& w : workers) w.join();
    rates.push_back(static_cast<double>(bytes) / 1e6 / seconds_since(start));
    problems = count_game_file_problems(&check);
    free_game_files_check(&check);
  }
  printf("one-time check: %.0f MB/s  (%d workers, %llu MB in %zu files, %zu not as listed, median of %d)\n",
         median(rates), workers_used, static_cast<unsigned long long>(bytes / 1000000), list.count, problems,
         runs);
  // The floor: one file's SHA-256 runs on one thread, so the check can't end before the
  // largest file alone is read and hashed.
  size_t largest = 0;
  for (size_t e = 1; e < list.count; ++e)
    if (list.entries[e].size > list.entries[largest].size) largest = e;
  std::vector<double> alone;
  std::vector<uint8_t> buffer(kPiece);
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", folder, listed_path(&list, list.entries[largest]));
  for (int i = 0; i < runs; ++i) {
    static GameFilesCheck check;
    init_game_files_check(&check, &list);
    const auto start = std::chrono::steady_clock::now();
    hash_listed_file(&check, largest, path, buffer.data(), buffer.size());
    alone.push_back(seconds_since(start));
    free_game_files_check(&check);
  }
  const double a = median(alone);
  printf("largest file alone: %llu MB in %.3f s on one thread (%.0f MB/s): the check's ceiling is %.0f MB/s\n",
         static_cast<unsigned long long>(list.entries[largest].size / 1000000), a,
         static_cast<double>(list.entries[largest].size) / 1e6 / a, static_cast<double>(bytes) / 1e6 / a);
  free_game_files_list(&list);
  return problems == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "unpack") == 0) return bench_unpack(argv[2], argv[3], argv[4], atoi(argv[5]));
  if (argc == 5 && strcmp(argv[1], "check") == 0) return bench_check(argv[2], argv[3], atoi(argv[4]));
  fprintf(stderr, "usage: game_files_bench unpack IMAGE LIST OUT RUNS | check DIR LIST RUNS\n");
  return 2;
}
