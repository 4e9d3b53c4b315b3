// Start-up time of TOLV-PC.exe: from its process start to the engine's first instruction,
// against bare_launch.exe (CreateProcessW on the same stand-in engine, nothing else), in the
// same run and Wine session, alternating. The stand-in engine writes QueryPerformanceCounter at
// its start to the file named by TOLV_STAND_IN_STAMP. Two cases: the game on the command line,
// and the game remembered in the settings (no arguments). Given the TOLV-PC.exe of a plain
// release too, a kit release's launcher is also timed against it: what the kit itself costs.
//   startup_bench TOLV-PC.exe bare_launch.exe ENGINE GAME_FOLDER STAMP_FILE RUNS GOAL [PLAIN]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sample {
  double wall_ms;
};

bool run_once(const std::wstring& exe, const std::wstring& arguments, const std::wstring& stamp,
              Sample* sample) {
  DeleteFileW(stamp.c_str());
  std::wstring line = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  std::vector<wchar_t> command(line.begin(), line.end());
  command.push_back(0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  LARGE_INTEGER start, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  FILE* f = _wfopen(stamp.c_str(), L"rb");
  if (f == nullptr) return false;
  long long engine_start = 0;
  int read = fscanf(f, "%lld", &engine_start);
  fclose(f);
  if (read != 1) return false;
  sample->wall_ms = 1000.0 * static_cast<double>(engine_start - start.QuadPart) /
                    static_cast<double>(frequency.QuadPart);
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Series {
  std::vector<double> wall;
  void add(const Sample& s) { wall.push_back(s.wall_ms); }
};

void print_series(const char* name, const Series& s) {
  printf("    %-16s %8.1f ms  (min %.1f, max %.1f)\n", name, median(s.wall),
         *std::min_element(s.wall.begin(), s.wall.end()), *std::max_element(s.wall.begin(), s.wall.end()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 8) {
    fprintf(stderr, "usage: startup_bench TOLV-PC.exe bare_launch.exe ENGINE GAME STAMP RUNS GOAL [PLAIN]\n");
    return 2;
  }
  std::wstring launcher = argv[1], bare = argv[2], engine = argv[3], game = argv[4], stamp = argv[5];
  const std::wstring plain = argc > 8 ? argv[8] : L"";
  int runs = _wtoi(argv[6]);
  double goal = _wtof(argv[7]);
  SetEnvironmentVariableW(L"TOLV_STAND_IN_STAMP", stamp.c_str());
  const std::wstring quoted_game = L"\"" + game + L"\"";
  const std::wstring bare_arguments = L"\"" + engine + L"\" " + quoted_game;
  struct Case {
    const char* name;
    std::wstring launcher_arguments;
    Series launcher, bare;
  } cases[] = {{"game on the command line", quoted_game, {}, {}},
               {"game remembered (no arguments)", L"", {}, {}}};
  Sample sample;
  // Warm the file cache and the Wine session; the first run also remembers the game.
  run_once(launcher, quoted_game, stamp, &sample);
  run_once(bare, bare_arguments, stamp, &sample);
  if (!plain.empty()) run_once(plain, quoted_game, stamp, &sample);
  Series plain_series;  // against the kit release's runs with the game on the command line
  for (int i = 0; i < runs; ++i) {
    for (Case& c : cases) {
      if (!run_once(launcher, c.launcher_arguments, stamp, &sample)) {
        fprintf(stderr, "TOLV-PC.exe run %d (%s) failed\n", i, c.name);
        return 1;
      }
      c.launcher.add(sample);
      if (!run_once(bare, bare_arguments, stamp, &sample)) {
        fprintf(stderr, "bare_launch.exe run %d failed\n", i);
        return 1;
      }
      c.bare.add(sample);
    }
    if (plain.empty()) continue;
    if (!run_once(plain, quoted_game, stamp, &sample)) {
      fprintf(stderr, "plain release run %d failed\n", i);
      return 1;
    }
    plain_series.add(sample);
  }
  printf("start to engine running, median of %d runs under Wine:\n", runs);
  for (const Case& c : cases) {
    double ratio = median(c.launcher.wall) / median(c.bare.wall);
    printf("  %s\n", c.name);
    print_series("TOLV-PC.exe", c.launcher);
    print_series("bare_launch.exe", c.bare);
    if (&c == &cases[0])
      printf("    ratio TOLV-PC / bare  %5.2f  (goal <= %.2f: %s)\n", ratio, goal,
             ratio <= goal ? "met" : "not met");
    else
      printf("    ratio TOLV-PC / bare  %5.2f\n", ratio);
  }
  if (!plain.empty()) {
    printf("  kit release against a plain one (the same launcher, game on the command line)\n");
    print_series("kit release", cases[0].launcher);
    print_series("plain release", plain_series);
    printf("    ratio kit / plain     %5.2f\n", median(cases[0].launcher.wall) / median(plain_series.wall));
  }
  return 0;
}
