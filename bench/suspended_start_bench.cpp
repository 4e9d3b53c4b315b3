// How much of the engine's start a suspended creation covers, under Wine: the stand-in engine
// started plainly (creation to its first instruction), and started with CREATE_SUSPENDED, held
// for HOLD ms while this thread works (a busy loop, as the walk of the game's files is) or
// sleeps, then resumed (resume to its first instruction). What the suspended start saves is
// the plain figure less the resumed one. Medians of RUNS.
//   suspended_start_bench ENGINE GAME STAMP RUNS HOLD_MS
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/win_timing.h"

namespace {

// The engine's stamp, in the same milliseconds as now_ms; -1 when it wrote none.
double engine_started(const wchar_t* stamp) {
  FILE* f = _wfopen(stamp, L"rb");
  if (f == nullptr) return -1;
  long long counter = 0;
  const int read = fscanf(f, "%lld", &counter);
  fclose(f);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return read == 1 ? 1000.0 * static_cast<double>(counter) / static_cast<double>(frequency.QuadPart) : -1;
}

enum class Hold { kNone, kBusy, kSleep };

// Milliseconds from the engine's creation (or its resumption) to its first instruction.
double start_once(const wchar_t* engine, const wchar_t* game, const wchar_t* stamp, Hold hold,
                  double hold_ms) {
  DeleteFileW(stamp);
  wchar_t command[1560];
  _snwprintf(command, 1560, L"\"%ls\" \"%ls\"", engine, game);
  command[1559] = 0;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const DWORD flags = CREATE_NO_WINDOW | (hold == Hold::kNone ? 0 : CREATE_SUSPENDED);
  double from = now_ms();
  if (!CreateProcessW(engine, command, nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                      &process))
    return -1;
  if (hold != Hold::kNone) {
    if (hold == Hold::kSleep) {
      Sleep(static_cast<DWORD>(hold_ms));
    } else {
      volatile unsigned spin = 0;
      while (now_ms() - from < hold_ms) spin = spin + 1;
    }
    from = now_ms();
    ResumeThread(process.hThread);
  }
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const double started = engine_started(stamp);
  return started < 0 ? -1 : started - from;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: suspended_start_bench ENGINE GAME STAMP RUNS HOLD_MS\n");
    return 2;
  }
  const wchar_t *engine = argv[1], *game = argv[2], *stamp = argv[3];
  const int runs = _wtoi(argv[4]) > 0 ? _wtoi(argv[4]) : 15;
  const double hold = _wtof(argv[5]);
  SetEnvironmentVariableW(L"TOLV_STAND_IN_STAMP", stamp);
  start_once(engine, game, stamp, Hold::kNone, 0);  // warm
  std::vector<double> plain, busy, slept;
  for (int i = 0; i < runs; ++i) {
    plain.push_back(start_once(engine, game, stamp, Hold::kNone, 0));
    busy.push_back(start_once(engine, game, stamp, Hold::kBusy, hold));
    slept.push_back(start_once(engine, game, stamp, Hold::kSleep, hold));
  }
  const double p = median(plain), b = median(busy), s = median(slept);
  printf("engine start, median of %d runs under Wine (held %.0f ms when suspended):\n", runs, hold);
  printf("    created plainly, creation to first instruction   %7.1f ms\n", p);
  printf("    suspended, this thread busy; resume to first    %7.1f ms  (covered %.1f ms)\n", b, p - b);
  printf("    suspended, this thread asleep; resume to first  %7.1f ms  (covered %.1f ms)\n", s, p - s);
  return 0;
}
