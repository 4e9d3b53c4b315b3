// Stand-in for engine\tolv_recomp.exe in tests, the demo and the benchmark. Writes what the
// launcher gave it to standard output and standard error, then ends as the test asks:
//   TOLV_STAND_IN_EXIT   decimal exit code (default 0), or "crash" for a real access violation
//   TOLV_STAND_IN_STAMP  a file that receives QueryPerformanceCounter at start (benchmark)
//   TOLV_STAND_IN_SLEEP_MS  runs this long before it ends (a game being played), then says so
//   TOLV_STAND_IN_UNTIL  a file: runs until it appears (a game played until the test ends it;
//                        a minute at most), then says so
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <initializer_list>

namespace {

void write_utf8(HANDLE out, const wchar_t* text) {
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  char bytes[8192];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
  if (n <= 1) return;
  DWORD written = 0;
  WriteFile(out, bytes, static_cast<DWORD>(n - 1), &written, nullptr);
}

void report(HANDLE out, const wchar_t* stream) {
  wchar_t line[4096];
  _snwprintf(line, 4096, L"stand-in engine on %ls\n", stream);
  write_utf8(out, line);
  _snwprintf(line, 4096, L"command line: %ls\n", GetCommandLineW());
  write_utf8(out, line);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv && i < argc; ++i) {
    _snwprintf(line, 4096, L"argument %d: %ls\n", i, argv[i]);
    write_utf8(out, line);
  }
  if (argv) LocalFree(argv);
  wchar_t folder[1024];
  GetCurrentDirectoryW(1024, folder);
  _snwprintf(line, 4096, L"working folder: %ls\n", folder);
  write_utf8(out, line);
  for (const wchar_t* name : {L"RECOMP_GL_SCALE", L"RECOMP_FULLSCREEN", L"TOLV_GAME_DIR",
                              L"TOLV_SAVE_DIR", L"TOLV_SETTINGS_FILE", L"TOLV_USER_DIR"}) {
    wchar_t value[1024];
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    _snwprintf(line, 4096, L"%ls%ls%ls\n", name, n ? L"=" : L" is not set", n ? value : L"");
    write_utf8(out, line);
  }
}

void write_stamp() {
  wchar_t path[1024];
  if (GetEnvironmentVariableW(L"TOLV_STAND_IN_STAMP", path, 1024) == 0) return;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  FILE* f = _wfopen(path, L"wb");
  if (f == nullptr) return;
  fprintf(f, "%lld\n", static_cast<long long>(now.QuadPart));
  fclose(f);
}

}  // namespace

int wmain() {
  write_stamp();
  report(GetStdHandle(STD_OUTPUT_HANDLE), L"stdout");
  report(GetStdHandle(STD_ERROR_HANDLE), L"stderr");
  wchar_t sleep_text[32];
  if (GetEnvironmentVariableW(L"TOLV_STAND_IN_SLEEP_MS", sleep_text, 32) > 0) {
    const DWORD ms = wcstoul(sleep_text, nullptr, 10);
    Sleep(ms);
    wchar_t line[64];
    _snwprintf(line, 64, L"stand-in engine ran %lu ms\n", static_cast<unsigned long>(ms));
    write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), line);
  }
  wchar_t until[1024];
  if (GetEnvironmentVariableW(L"TOLV_STAND_IN_UNTIL", until, 1024) > 0) {
    for (int waited = 0; waited < 60000 && GetFileAttributesW(until) == INVALID_FILE_ATTRIBUTES; waited += 10)
      Sleep(10);
    write_utf8(GetStdHandle(STD_OUTPUT_HANDLE), L"stand-in engine ran until told to stop\n");
  }
  wchar_t exit_text[64] = L"0";
  GetEnvironmentVariableW(L"TOLV_STAND_IN_EXIT", exit_text, 64);
  if (wcscmp(exit_text, L"crash") == 0) {
    // A real access violation (exit code 0xC0000005): the address is hidden from the compiler,
    // which would otherwise turn a plain null write into a trap instruction.
    volatile uintptr_t address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;
  }
  return static_cast<int>(wcstoul(exit_text, nullptr, 10));
}
