// The benchmark's reference: the least a launcher can be. A console program, statically
// linked, that starts the engine with the game folder the way the launcher does
// (CreateProcessW, CREATE_NO_WINDOW) and waits for it: nothing else.
//   bare_launch ENGINE GAME_FOLDER
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  wchar_t command[1560];
  _snwprintf(command, 1560, L"\"%ls\" \"%ls\"", argv[1], argv[2]);
  command[1559] = 0;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[1], command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process))
    return 1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
