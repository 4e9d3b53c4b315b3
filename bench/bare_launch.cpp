// The benchmark's reference: a GUI program that does nothing but start the engine the way the
// launcher does (CreateProcessW, no window) and wait for it.
//   bare_launch ENGINE GAME_FOLDER
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#ifdef TOLV_SAME_IMPORTS
// The same system DLLs as TOLV-PC.exe (its setup window and downloads bring most of them), so
// that the benchmark can tell the launcher's own work from the cost of loading them.
#include <commctrl.h>
#include <objbase.h>
#include <oleauto.h>
#include <setupapi.h>
#include <winhttp.h>
#include <mmsystem.h>
#include <imm.h>
#include <winver.h>
#include <GL/gl.h>
static volatile const void* imports[] = {
    reinterpret_cast<const void*>(&InitCommonControlsEx), reinterpret_cast<const void*>(&CoInitializeEx),
    reinterpret_cast<const void*>(&SysAllocString), reinterpret_cast<const void*>(&SetupDiGetClassDevsW),
    reinterpret_cast<const void*>(&WinHttpOpen), reinterpret_cast<const void*>(&timeGetTime),
    reinterpret_cast<const void*>(&ImmGetContext), reinterpret_cast<const void*>(&GetFileVersionInfoSizeW),
    reinterpret_cast<const void*>(&glGetString), reinterpret_cast<const void*>(&RegCloseKey),
    reinterpret_cast<const void*>(&CreateSolidBrush)};
#endif

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
#ifdef TOLV_SAME_IMPORTS
  if (imports[0] == nullptr) return 3;
#endif
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 2;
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
