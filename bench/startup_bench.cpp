// Start-up time of TOLV-PC.exe: from its process start to the engine's first instruction,
// against bare_launch.exe doing only CreateProcessW on the same stand-in engine, in the same
// run and Wine session, alternating. The stand-in engine writes QueryPerformanceCounter at its
// start to the file named by TOLV_STAND_IN_STAMP.
// A third exe, bare_launch_imports.exe (bare_launch with TOLV-PC.exe's DLL imports), splits the
// difference into the launcher's own work and the loading of those DLLs.
//   startup_bench TOLV-PC.exe bare_launch.exe bare_launch_imports.exe ENGINE GAME_FOLDER
//                 STAMP_FILE RUNS
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double run_once(const std::wstring& exe, const std::wstring& arguments, const std::wstring& stamp) {
  DeleteFileW(stamp.c_str());
  std::wstring line = L"\"" + exe + L"\" " + arguments;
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
    return -1;
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  FILE* f = _wfopen(stamp.c_str(), L"rb");
  if (f == nullptr) return -1;
  long long engine_start = 0;
  int read = fscanf(f, "%lld", &engine_start);
  fclose(f);
  if (read != 1) return -1;
  return 1000.0 * static_cast<double>(engine_start - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 8) {
    fprintf(stderr, "usage: startup_bench TOLV-PC.exe bare_launch.exe bare_launch_imports.exe ENGINE GAME STAMP RUNS\n");
    return 2;
  }
  std::wstring launcher = argv[1], bare = argv[2], imports = argv[3], engine = argv[4], game = argv[5],
               stamp = argv[6];
  int runs = _wtoi(argv[7]);
  SetEnvironmentVariableW(L"TOLV_STAND_IN_STAMP", stamp.c_str());
  std::wstring quoted_game = L"\"" + game + L"\"";
  std::vector<double> with_launcher, with_bare, with_imports;
  run_once(launcher, quoted_game, stamp);  // warm the file cache and the Wine session
  run_once(bare, L"\"" + engine + L"\" " + quoted_game, stamp);
  for (int i = 0; i < runs; ++i) {
    double a = run_once(launcher, quoted_game, stamp);
    double b = run_once(bare, L"\"" + engine + L"\" " + quoted_game, stamp);
    double c = run_once(imports, L"\"" + engine + L"\" " + quoted_game, stamp);
    if (a < 0 || b < 0 || c < 0) {
      fprintf(stderr, "run %d failed\n", i);
      return 1;
    }
    with_launcher.push_back(a);
    with_bare.push_back(b);
    with_imports.push_back(c);
  }
  double l = median(with_launcher), r = median(with_bare);
  printf("start to engine running, median of %d runs under Wine:\n", runs);
  printf("  TOLV-PC.exe                                %8.1f ms  (min %.1f, max %.1f)\n", l,
         *std::min_element(with_launcher.begin(), with_launcher.end()),
         *std::max_element(with_launcher.begin(), with_launcher.end()));
  printf("  bare_launch.exe                            %8.1f ms  (min %.1f, max %.1f)\n", r,
         *std::min_element(with_bare.begin(), with_bare.end()),
         *std::max_element(with_bare.begin(), with_bare.end()));
  double m = median(with_imports);
  printf("  bare_launch with TOLV-PC.exe's DLL imports  %8.1f ms\n", m);
  printf("  ratio TOLV-PC / bare                 %6.2f  (goal <= 1.3)\n", l / r);
  printf("  ratio TOLV-PC / bare with its DLLs   %6.2f  (the launcher's own work)\n", l / m);
  return 0;
}
